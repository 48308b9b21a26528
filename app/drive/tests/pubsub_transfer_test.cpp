// The transfer reports of other local programs on the publish-subscribe
// exchange: real Qt local-socket clients write the frames to the exchange
// the program object answers, and the mirrored transfers are looked at in
// the real transfer manager and its table in the data file.
#include <QSignalSpy>
#include <QVariantMap>

#include "MessagesFixture.h"
#include "Pubsub.h"
#include "model/CoreServices.h"
#include "qk/KVDatabase.h"
#include "transfers/ExternalTransfer.h"

namespace {

using Core::ExternalTransferInfo;
using msgtest::FrameClient;
using msgtest::reportText;

// The transfer id follows the trailing space directly, so a report without a usable id must log
// exactly this text with nothing after it.
const QString kNotFound = QStringLiteral("ZarurOzidevovide::onPubsubMessage: Could not find transfer id ");

// Fields other than id and status keep their defaults, and toJson leaves out unset ones, so each
// test sends only what it sets.
ExternalTransferInfo info(const QString& id, const QString& status = QString()) {
    ExternalTransferInfo i;
    i.id = id;
    i.status = status;
    return i;
}

// Reports go in by two routes. report() sends them through the socket and the exchange, where the
// reply shows only type, id and data. answer() calls the program object directly, which is the
// only way here to see the error flag and the error text. The effects are then read through
// mirror() and storedRow().
class PubsubTransferTest : public msgtest::DriveFixture {
protected:
    PubsubTransferTest() : DriveFixture("pubsub_transfer") {}

    void SetUp() override {
        DriveFixture::SetUp();
        // The base SetUp runs first because registering the publisher below needs app.
        exchange = std::make_shared<Core::Pubsub>();
        // A failed assertion here ends SetUp and the test body is skipped, but TearDown still
        // runs. That works with a null client, because reset() on an empty pointer does nothing.
        ASSERT_TRUE(exchange->registerPublisher(QLatin1String(Didez::ZarurOzidevovide::kPubsubName), app.get()));
        client = std::make_unique<FrameClient>(exchange->socketPath());
        ASSERT_TRUE(client->connected());
    }
    void TearDown() override {
        // Takes down in the reverse order of SetUp: the client leaves the exchange first, and the
        // exchange goes before the base class cleans up, since it was given a plain pointer to
        // app.
        client.reset();
        exchange.reset();
        DriveFixture::TearDown();
    }

    // Sends a report and checks the plain answer: a "RESPONSE" with the
    // message's id and empty "data".
    void report(const QString& type, const ExternalTransferInfo& state) {
        // Each report gets a fresh id, m-1, m-2 and so on, so a leftover answer to an earlier
        // message cannot pass the id check below.
        const QString messageId = QStringLiteral("m-%1").arg(++sent);
        const QJsonObject answer = client->ask(reportText(type, messageId, state));
        EXPECT_EQ("RESPONSE", answer.value("type").toString().toStdString()) << type.toStdString();
        EXPECT_EQ(messageId, answer.value("id").toString());
        // toString() gives an empty string for an absent key too, so an answer without "data" also
        // passes.
        EXPECT_TRUE(answer.value("data").toString().isEmpty());
    }
    // The program object's own answer to a text, without the exchange.
    std::shared_ptr<Core::PubsubResponse> answer(const QString& text) {
        const auto response = std::dynamic_pointer_cast<Core::PubsubResponse>(
            app->onSubscriberMessage(Core::PubsubMessage::fromJson(text.toStdString())));
        // EXPECT does not stop the test: with no response, or one of another class, the failure is
        // recorded and a null pointer is returned.
        EXPECT_TRUE(response);
        return response;
    }
    // Null in two cases: no transfer has this id, or the one that has it is not an
    // ExternalTransfer. The second case is what shows that an own transfer was not replaced by a
    // mirror.
    std::shared_ptr<Core::ExternalTransfer> mirror(const QString& id) {
        return std::dynamic_pointer_cast<Core::ExternalTransfer>(transfers->item(id));
    }
    // The transfer's row in the data file's "transfer" table.
    QVariantMap storedRow(const QString& id) {
        QVariant row;
        Core::getKVDatabase()->get(QStringLiteral("transfer"), id, row);
        // An invalid QVariant becomes an empty map, so a row that was never stored shows up as an
        // empty value in the comparison.
        return row.toMap();
    }
    // A transfer of the program's own, stopped.
    Core::STransfer ownTransfer(const QString& id) {
        // A plain Core::Transfer, so mirror() gives null for it. Stopped at 0.25 differs from what
        // the reports claim, which makes any change visible.
        auto transfer = std::make_shared<Core::Transfer>(
            QVariantMap{{"id", id}, {"host", "files.example.test"}, {"state", "stopped"}, {"progress", 0.25}});
        transfers->insert(transfer);
        return transfer;
    }

    std::shared_ptr<Core::Pubsub> exchange;
    std::unique_ptr<FrameClient> client;
    int sent = 0;
};

}  // namespace

TEST_F(PubsubTransferTest, AStartReportMakesOneMirroredTransferEvenWhenSentTwice) {
    // The spy counts only signals sent after it is made, so it has to exist before the first
    // report.
    QSignalSpy added(transfers.data(), &Core::TransferManager::transferAdded);
    ExternalTransferInfo start = info("e1");
    start.path = "/src";
    start.title = "T";
    // Another program writes its flag as a text.
    QString text = reportText("TRANSFER_START", "m-start", start);
    // The replacement relies on the exact spacing that reportText writes. If that changes, nothing
    // is replaced, and the assertion below stops the test before it runs without the flag. start
    // leaves isUpload unset, so the key is not written twice.
    text.replace(QStringLiteral("\"properties\": {"), QStringLiteral("\"properties\": {\"is_upload\": \"TRUE\","));
    ASSERT_TRUE(text.contains("\"TRUE\"")) << text.toStdString();

    for (int round = 0; round < 2; ++round) {
        const QJsonObject reply = client->ask(text);
        EXPECT_EQ("m-start", reply.value("id").toString().toStdString());
        EXPECT_EQ("RESPONSE", reply.value("type").toString().toStdString());
    }

    EXPECT_EQ(1, added.count());
    EXPECT_EQ(1, transfers->count());
    const auto transfer = mirror("e1");
    ASSERT_TRUE(transfer);
    const Core::TransferProperties& p = *transfer->properties();
    EXPECT_EQ("external", p.type().toStdString());
    // The inserted "TRUE" becomes the operation "push"; below, the path becomes the source root
    // and the title the destination root.
    EXPECT_EQ("push", p.operation().toStdString());
    EXPECT_EQ("/src", p.sourceRoot().toStdString());
    EXPECT_EQ("T", p.destinationRoot().toStdString());
    EXPECT_EQ(Core::TaskState::Initializing, transfer->state());
    EXPECT_TRUE(transfer->watchdogActive());
    // The manager wrote the row.
    EXPECT_EQ("external", storedRow("e1").value("type").toString().toStdString());
}

TEST_F(PubsubTransferTest, UpdatesFollowTheReportedStatus) {
    struct Case {
        const char* name;
        const char* status;
        bool stoppedBefore;
        QString state;     // the state afterwards
        // Filled from statusChanged in order. An empty list means that no signal came at all, not
        // even one repeating Initializing.
        QStringList seen;  // the states the transfer went through
    } cases[] = {
        {"start changes only the counters", "STATUS_START", false, Core::TaskState::Initializing, {}},
        {"an unknown status is like start", "STATUS_PAUSED", false, Core::TaskState::Initializing, {}},
        {"running", "STATUS_RUNNING", false, Core::TaskState::Running, {Core::TaskState::Running}},
        {"running restarts a stopped mirror first",
         "STATUS_RUNNING",
         true,
         Core::TaskState::Running,
         {Core::TaskState::Initializing, Core::TaskState::Running}},
        {"finished", "STATUS_FINISHED", false, Core::TaskState::Finished, {Core::TaskState::Finished}},
        {"stopped", "STATUS_STOPPED", false, Core::TaskState::Stopped, {Core::TaskState::Stopped}},
        {"error", "STATUS_ERROR", false, Core::TaskState::Failed, {Core::TaskState::Failed}},
    };
    // Each case uses its own transfer, u1, u2 and so on, so no state carries over from the case
    // before.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString id = QStringLiteral("u%1").arg(++n);
        report("TRANSFER_START", info(id));
        const auto transfer = mirror(id);
        ASSERT_TRUE(transfer);
        if (c.stoppedBefore) transfer->stop();
        // Made after the optional stop(), so the Stopped change of the preparation is not counted
        // in seen.
        QSignalSpy states(transfer.get(), &Core::Transfer::statusChanged);

        // Every case sends the same counters and the same error 28, so only the status can explain
        // a different outcome.
        ExternalTransferInfo update = info(id, c.status);
        update.progress = 0.5;
        update.bitRate = 800000;
        update.bytesWritten = 4096;
        update.bytesExpected = 8192;
        update.elapsedUSecs = 1500000;
        update.errorCode = 28;
        update.errorMessage = "disk full";
        report("TRANSFER_UPDATE", update);

        const Core::TransferProperties& p = *transfer->properties();
        EXPECT_FLOAT_EQ(0.5f, p.progress());
        EXPECT_EQ(800000u, p.bitRate());
        EXPECT_EQ(4096u, p.bytesWritten());
        EXPECT_EQ(8192u, p.bytesExpected());
        EXPECT_EQ(1500000u, p.microSecondsElapsed());
        EXPECT_EQ(c.state, transfer->state());
        QStringList seen;
        for (const QList<QVariant>& s : states) seen << s.at(1).toString();
        EXPECT_EQ(c.seen, seen);
        // The error is taken over only for an error report.
        const bool error = QLatin1String(c.status) == QLatin1String("STATUS_ERROR");
        EXPECT_EQ(error ? 28 : 0, p.errorCode());
        EXPECT_EQ(error ? "disk full" : "", p.errorMessage().toStdString());
        // State changes reach the data file.
        EXPECT_EQ(c.state, storedRow(id).value("state").toString());
    }
}

TEST_F(PubsubTransferTest, AFinishReportFinishesWithTheLastCounters) {
    report("TRANSFER_START", info("f1"));
    // The status says running, yet the transfer must end as Finished: for TRANSFER_FINISH the
    // message type decides.
    ExternalTransferInfo finish = info("f1", "STATUS_RUNNING");
    finish.progress = 1;
    finish.bytesWritten = finish.bytesExpected = 10;
    report("TRANSFER_FINISH", finish);

    const auto transfer = mirror("f1");
    ASSERT_TRUE(transfer);
    EXPECT_EQ(Core::TaskState::Finished, transfer->state());
    EXPECT_EQ(10u, transfer->properties()->bytesWritten());
    // A start report turns the watchdog on, and the finish must turn it off again.
    EXPECT_FALSE(transfer->watchdogActive());
}

TEST_F(PubsubTransferTest, ReportsOfUnknownTransfersChangeNothingAndAreNoError) {
    struct Case {
        const char* name;
        QString text;
        // Empty for the last two cases, because the id is taken from "properties" only: the "x"
        // inside "data" is not used, and an array holds no id.
        QString logged;  // the id the error line names
    } cases[] = {
        {"update", reportText("TRANSFER_UPDATE", "m1", info("nobody", "STATUS_RUNNING")), "nobody"},
        {"finish", reportText("TRANSFER_FINISH", "m2", info("nobody")), "nobody"},
        {"no properties", R"({"id":"m3","type":"TRANSFER_UPDATE","data":"{\"id\":\"x\"}"})", ""},
        {"properties not an object", R"({"id":"m4","type":"TRANSFER_FINISH","properties":["nobody"]})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared in each round, or the count of exactly one below would include lines from
        // earlier cases.
        lines.clear();
        const auto response = answer(c.text);
        ASSERT_TRUE(response);
        EXPECT_FALSE(response->error);
        EXPECT_EQ(1, count(kNotFound)) << lines.join('\n').toStdString();
        EXPECT_TRUE(logged(kNotFound + c.logged)) << lines.join('\n').toStdString();
        EXPECT_EQ(0, transfers->count());
    }
    // Other types are only answered.
    lines.clear();
    const auto other = answer(R"({"id":"m5","type":"HELLO","properties":{"id":"x"}})");
    EXPECT_FALSE(other->error);
    EXPECT_EQ(0, count("onPubsubMessage"));
    // A start without an id could never be followed: refused.
    const auto nameless = answer(R"({"id":"m6","type":"TRANSFER_START"})");
    EXPECT_TRUE(nameless->error);
    EXPECT_EQ(0, transfers->count());
}

TEST_F(PubsubTransferTest, TheProgramsOwnTransfersAreNotAnotherProgramsToChange) {
    const Core::STransfer own = ownTransfer("t-own");
    // A copy of all values, so the comparison at the end also covers properties the reports do not
    // mention.
    const QVariantMap before = own->properties()->values();
    const char* types[] = {"TRANSFER_START", "TRANSFER_UPDATE", "TRANSFER_FINISH"};
    // A start is refused as well, since the id is already taken by an own transfer.
    for (const char* type : types) {
        SCOPED_TRACE(type);
        ExternalTransferInfo attack = info("t-own", "STATUS_FINISHED");
        attack.progress = 1;
        attack.path = "/elsewhere";
        const auto response = answer(reportText(type, "m", attack));
        ASSERT_TRUE(response);
        EXPECT_TRUE(response->error);
        EXPECT_NE(std::string::npos, response->errorText.find("t-own")) << response->errorText;
        EXPECT_EQ("RESPONSE", response->type);
        // Over the socket the answer is a plain response with the id.
        report(type, attack);
    }
    EXPECT_EQ(before, own->properties()->values());
    EXPECT_EQ(Core::TaskState::Stopped, own->state());
    EXPECT_FALSE(mirror("t-own"));
}

TEST_F(PubsubTransferTest, SeveralClientsEachGetTheirOwnAnswers) {
    FrameClient second(exchange->socketPath());
    ASSERT_TRUE(second.connected());
    // Both reports are sent before either answer is read, so a mix-up between the two connections
    // would show in the ids.
    ASSERT_TRUE(client->send(reportText("TRANSFER_START", "a-1", info("c1"))));
    ASSERT_TRUE(second.send(reportText("TRANSFER_START", "b-1", info("c2"))));
    QString first, other;
    ASSERT_TRUE(client->read(&first));
    ASSERT_TRUE(second.read(&other));
    EXPECT_EQ("a-1", QJsonDocument::fromJson(first.toUtf8()).object().value("id").toString().toStdString());
    EXPECT_EQ("b-1", QJsonDocument::fromJson(other.toUtf8()).object().value("id").toString().toStdString());
    EXPECT_TRUE(mirror("c1"));
    EXPECT_TRUE(mirror("c2"));
    // A text that is no JSON object gets no answer, and the channel stays open.
    ASSERT_TRUE(client->send(QStringLiteral("not json")));
    // Leaves time for a wrong answer to arrive; checking pending() at once could pass too early.
    client->idle(100);
    EXPECT_TRUE(client->pending().isEmpty());
    // Uses the same client again. A late answer to the bad text would be read here and fail the id
    // check in report().
    report("TRANSFER_UPDATE", info("c1", "STATUS_RUNNING"));
    EXPECT_EQ(Core::TaskState::Running, mirror("c1")->state());
}

// Reading is strict about types. The flag accepts true or the text "true" in any letter case, so
// "yes" and the number 1 give false. A byte count of -5 or 2.5 gives 0 instead of wrapping or
// being cut to 2, and the error code "7", being text, gives 0.
TEST(ExternalTransferInfoTest, ReadsWhatOtherProgramsWriteAndWritesOnlyWhatIsSet) {
    struct Case {
        const char* json;
        bool upload;
        // The largest case, 9007199254740992, is 2 to the power of 53; a double holds every whole
        // number up to there exactly, so it must come through unchanged.
        quint64 bytes;
        int code;
    } cases[] = {
        {R"({"is_upload":true,"bytes_written":5,"error_code":-3})", true, 5, -3},
        {R"({"is_upload":"tRuE"})", true, 0, 0},
        {R"({"is_upload":"yes"})", false, 0, 0},
        {R"({"is_upload":1,"bytes_written":-5})", false, 0, 0},
        {R"({"bytes_written":2.5,"error_code":"7"})", false, 0, 0},
        {R"({"bytes_written":9007199254740992})", false, 9007199254740992ULL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const ExternalTransferInfo i = ExternalTransferInfo::fromJson(QJsonDocument::fromJson(c.json).object());
        EXPECT_EQ(c.upload, i.isUpload);
        EXPECT_EQ(c.bytes, i.bytesWritten);
        EXPECT_EQ(c.code, i.errorCode);
    }
    EXPECT_EQ("{}", ExternalTransferInfo().toJson().toStdString());
    ExternalTransferInfo full = info("x", "STATUS_ERROR");
    full.title = "T";
    full.isUpload = true;
    full.bytesExpected = 3;
    full.errorMessage = "e";
    // The text is compared as a whole, so key order counts. It is not alphabetical, as QJsonObject
    // would write it, and bytes_written is absent because it is still zero.
    EXPECT_EQ(
        R"({"id":"x","title":"T","is_upload":true,"status":"STATUS_ERROR","bytes_expected":3,"error_message":"e"})",
        full.toJson().toStdString());
}
