// The activity query: the status name of every state, which transfers a
// poll lists with token 0 and with a later token, the error fields of failed
// transfers (also once removed), the rate, time and progress conversions,
// the next token, and the refusals, on handlers without a connection and
// the transfer manager's real table.
#include <gtest/gtest.h>

#include <QDateTime>

#include "TransfersTestSupport.h"
#include "model/TaskProperties.h"

using transferstest::jsonOf;
using transferstest::TransfersFixture;

namespace {

// A transfer whose worker's estimate the test chooses.
class EstimatedTransfer : public Core::Transfer {
public:
    // The properties are moved on to the base class, so the parameter is empty afterwards; use the
    // transfer's own properties instead.
    EstimatedTransfer(std::shared_ptr<Core::TransferProperties> p, int seconds)
        : Core::Transfer(std::move(p)), m_seconds(seconds) {}
    // Replaces the worker's estimate, so a poll can be checked without a running transfer: 5000
    // seconds here must come out as 5000000000 in "remaining_usec".
    int estimatedSecondsRemaining() const override { return m_seconds; }

private:
    int m_seconds;
};

// Each poll goes through a new handler while the transfers stay in the manager, so whatever one
// poll knows of an earlier one comes from the token or from the manager's table.
class TransferActivityTest : public TransfersFixture {
protected:
    // Adds a transfer of the application through the manager; its id.
    QString add(const QString& appId, const QVariantMap& more = {}, int secondsLeft = 0) {
        // A complete set of values for an upload, so a test names just what it cares about. The
        // password starts with "pw-", as does the one in the input record below, and one text
        // search covers both.
        QVariantMap values{{"operation", "push"},
                           {"host", "files.example.test"},
                           {"host_user", "bob"},
                           {"host_password", "pw-never-shown"},
                           {"app_id", appId},
                           {"source_root", "/data"},
                           {"destination_root", "/inbox"},
                           {"paths", QVariantList{QVariantMap{{"source", "a.txt"}}}}};
        // QVariantMap::insert replaces the value of an existing key, so the test's values win over
        // the defaults.
        for (auto it = more.begin(); it != more.end(); ++it) values.insert(it.key(), it.value());
        auto p = std::make_shared<Core::TransferProperties>(values);
        // The record repeats the transfer's id, so it can be built only once the properties exist.
        // It also carries an app_id of its own, which the answer shows under
        // "tavela_connect_settings".
        p->setInput(jsonOf(
            QVariantMap{{"uuid", p->id()},
                        {"tavela_connect_settings", QVariantMap{{"app_id", appId}}},
                        {"transfer_spec", QVariantMap{{"direction", "send"}, {"remote_password", "pw-in-record"}}}}));
        auto t = std::make_shared<EstimatedTransfer>(p, secondsLeft);
        // Adding through the manager admits the transfer, so it has already left "new" when the id
        // is returned.
        manager->addTransfer(t);
        return t->id();
    }
    // Writes the state into the properties directly; no worker has to reach it.
    void setState(const QString& id, const QString& state) { manager->item(id)->properties()->setState(state); }

    // One poll; the answer's map (status checked).
    QVariantMap poll(const QString& appId, const QVariant& token = QVariant(), int expectStatus = 200) {
        auto h = handler();
        QVariantMap body{{"tavela_connect_settings", QVariantMap{{"app_id", appId}}}};
        // A default QVariant is invalid and leaves the member out of the request. The number 0 and
        // the text "soon" are valid variants and are sent, so the three cases stay distinct.
        if (token.isValid()) body.insert("iteration_token", token);
        // The return value and the status have to agree: true goes with 200, false with a refusal.
        EXPECT_EQ(h->activity(jsonOf(body)), expectStatus == 200);
        EXPECT_EQ(sent.status, expectStatus);
        // The answer is written member by member; its text is exactly what
        // the variant writer makes of the same tree (key order, spacing,
        // numbers).
        EXPECT_EQ(sent.body.toUtf8().toStdString(),
                  qvariant_json_serialize(qvariant_json_parse(sent.body)).toStdString());
        return sent.map();
    }
    // Sorted, because the order of the entries is not under test; callers sort the expected ids
    // the same way before they compare.
    static QStringList ids(const QVariantMap& answer) {
        QStringList out;
        for (const QVariant& e : answer.value("transfers").toList()) out << e.toMap().value("uuid").toString();
        out.sort();
        return out;
    }
    // An id that is not listed gives an empty map. A test that goes on to check many fields should
    // first assert that the map is not empty, as EntryConversions does.
    static QVariantMap entry(const QVariantMap& answer, const QString& id) {
        for (const QVariant& e : answer.value("transfers").toList())
            if (e.toMap().value("uuid").toString() == id) return e.toMap();
        return QVariantMap();
    }
};

TEST_F(TransferActivityTest, StatusNamesForEveryState) {
    auto h = handler();
    // Several states share one public name: the four before "running" are all "initiating", and
    // "stopping" still counts as "running". A state without a public name gives an empty string,
    // and case matters, so "Running" is not "running".
    const std::pair<const char*, const char*> cases[] = {
        {"new", "initiating"},
        {"initializing", "initiating"},
        {"authenticating", "initiating"},
        {"measuring", "initiating"},
        {"running", "running"},
        {"retrying", "willretry"},
        {"stopping", "running"},
        {"stopped", "cancelled"},
        {"failed", "failed"},
        {"queued", "queued"},
        {"finished", "completed"},
        {"removed", ""},
        {"checking", ""},
        {"Running", ""},
        {"", ""},
    };
    // The name is asked for directly, without a transfer, so states that a poll would not list can
    // be checked too.
    for (const auto& c : cases) EXPECT_EQ(h->statusName(c.first).toStdString(), c.second) << c.first;
}

TEST_F(TransferActivityTest, TokenZeroThenALaterToken) {
    const QString running = add("web");
    const QString failed = add("web");
    const QString fresh = add("web");
    const QString finished = add("web");
    const QString other = add("other");
    // Admission queues a transfer; this one goes back to "new".
    setState(fresh, "new");
    setState(running, "running");
    // Sets the code and text along with the failed state; setState alone would leave nothing to
    // check in the error fields.
    manager->item(failed)->properties()->setFailed(42, "Disk full");
    setState(finished, "finished");
    setState(other, "running");

    QVariantMap answer = poll("web");
    // "new" is never listed, another application's transfers neither.
    QStringList listed{running, failed, finished};
    listed.sort();
    EXPECT_EQ(ids(answer), listed);
    // Five transfers were added. One is "new" and one belongs to another application, which leaves
    // three.
    EXPECT_EQ(answer.value("result_count").toInt(), 3);
    // The answer hands out the manager's next token, so a client that sends it back asks for what
    // changes after this poll.
    EXPECT_EQ(answer.value("iteration_token").toULongLong(), manager->nextIterationToken());
    EXPECT_FALSE(ids(answer).contains(fresh));
    QVariantMap e = entry(answer, failed);
    EXPECT_EQ(e.value("status").toString(), "failed");
    EXPECT_EQ(e.value("error_code").toInt(), 42);
    EXPECT_EQ(e.value("error_desc").toString(), "Disk full");
    // A transfer that did not fail has no error members at all, not a code of 0.
    EXPECT_FALSE(entry(answer, running).contains("error_code"));
    EXPECT_EQ(entry(answer, finished).value("status").toString(), "completed");

    // A later token: what changed since, and every running transfer.
    const quint64 token = answer.value("iteration_token").toULongLong();
    answer = poll("web", token);
    // Nothing has changed since the token, so the failed and the finished transfer drop out. The
    // running one stays in, so a client can follow it from poll to poll.
    EXPECT_EQ(ids(answer), QStringList{running});
    // The removal counts as a change, which is why the failed transfer comes back in the next poll
    // although it was absent from the last one.
    manager->remove(failed);
    setState(fresh, "queued");
    // The same token sent as text instead of a number has to give the same result.
    answer = poll("web", QString::number(token));
    QStringList expected{running, failed, fresh};
    expected.sort();
    EXPECT_EQ(ids(answer), expected);
    e = entry(answer, failed);
    // "removed" has no public name, so the status is empty. The client learns from previous_status
    // what the transfer was, and the error code and text survive the removal.
    EXPECT_EQ(e.value("status").toString(), "");
    EXPECT_EQ(e.value("previous_status").toString(), "failed");
    EXPECT_EQ(e.value("error_code").toInt(), 42);
    EXPECT_EQ(e.value("error_desc").toString(), "Disk full");
    EXPECT_EQ(entry(answer, fresh).value("status").toString(), "queued");
    // The transfer went from "new" to "queued". The previous state is passed through the same
    // naming, so "new" reads "initiating".
    EXPECT_EQ(entry(answer, fresh).value("previous_status").toString(), "initiating");

    // Token 0 again: the removed one is gone; a token that is no number
    // counts as 0.
    expected = QStringList{running, fresh, finished};
    expected.sort();
    // fresh is listed now because it is "queued" and no longer "new"; finished is back because
    // token 0 asks for everything listable, changed or not.
    EXPECT_EQ(ids(poll("web", 0)), expected);
    EXPECT_EQ(ids(poll("web", "soon")), expected);
    // An application without transfers is a normal question: status 200, a count of 0 and an empty
    // list, not a refusal.
    EXPECT_EQ(ids(poll("nobody")), QStringList());
    EXPECT_EQ(poll("nobody").value("result_count").toInt(), 0);
    EXPECT_EQ(poll("nobody").value("transfers").toList().size(), 0);
}

TEST_F(TransferActivityTest, EntryConversions) {
    // Both times end in odd milliseconds, 123 and 999, so a conversion that kept or rounded the
    // fraction would show in the text.
    const quint64 ended = 1500000000123ULL;
    const quint64 added = 1400000000999ULL;
    const QString id = add("web",
                           {{"added_time", added},
                            {"target_rate", 1500},
                            {"minimum_rate", 999},
                            {"bandwidth_cap", 10000000000000ULL},
                            {"bit_rate", 4096000},
                            {"rate_policy", "fair"},
                            {"rate_policy_locked", true},
                            {"minimum_locked", true},
                            {"bytes_written", 5000000000ULL},
                            {"bytes_expected", 6000000000ULL},
                            {"progress", 0.5},
                            {"micro_seconds_elapsed", 7000000000ULL},
                            {"current_file", "/data/a.txt"}},
                           5000);
    setState(id, "running");
    // Set after the state change, so that the times checked below are these two, whatever the
    // change itself may have written.
    manager->item(id)->properties()->setEndTime(ended);
    manager->item(id)->properties()->setStartTime(0);

    const QVariantMap e = entry(poll("web"), id);
    ASSERT_FALSE(e.isEmpty());
    // Rates are divided by 1000 as whole numbers and the rest is dropped: 1500 gives 1, and the
    // 999 on the next line gives 0.
    EXPECT_EQ(e.value("target_rate_kbps").toULongLong(), 1u);
    EXPECT_EQ(e.value("min_rate_kbps").toULongLong(), 0u);
    // 10^13 / 1000 = 10^10 does not fit 32 bits: its low 32 bits are sent.
    EXPECT_EQ(e.value("target_rate_cap_kbps").toULongLong(), quint64(quint32(10000000000ULL)));
    // 4096000 / 1000 = 4096. The cap before it wraps instead: 10000000000 less twice 4294967296
    // leaves 1410065408.
    EXPECT_EQ(e.value("calculated_rate_kbps").toULongLong(), 4096u);
    EXPECT_EQ(e.value("rate_policy").toString(), "fair");
    EXPECT_TRUE(e.value("lock_rate_policy").toBool());
    // The test set the other two locks but not this one, so the three flags must be read
    // independently of each other.
    EXPECT_FALSE(e.value("lock_target_rate").toBool());
    EXPECT_TRUE(e.value("lock_min_rate").toBool());
    // Both byte counts lie above 4294967296, so they would come out wrong if they were cut to 32
    // bits the way the cap is.
    EXPECT_EQ(e.value("bytes_written").toULongLong(), 5000000000ULL);
    EXPECT_EQ(e.value("bytes_expected").toULongLong(), 6000000000ULL);
    // Despite the member's name this is the fraction as stored: half way is 0.5, not 50.
    EXPECT_DOUBLE_EQ(e.value("percentage").toDouble(), 0.5);
    // The stored value is already in microseconds and passes unchanged, whereas the estimate below
    // comes in seconds and is multiplied.
    EXPECT_EQ(e.value("elapsed_usec").toULongLong(), 7000000000ULL);
    // Seconds times a million, past 32 bits.
    EXPECT_EQ(e.value("remaining_usec").toULongLong(), 5000000000ULL);
    EXPECT_EQ(e.value("current_file").toString(), "/data/a.txt");
    // A start time of 0 means there is none and gives an empty text, not a date in 1970.
    EXPECT_EQ(e.value("start_time").toString(), "");
    EXPECT_EQ(e.value("end_time").toString(),
              QDateTime::fromMSecsSinceEpoch(qint64(ended), Qt::LocalTime).toString(Qt::ISODate));
    EXPECT_EQ(e.value("add_time").toString(),
              QDateTime::fromMSecsSinceEpoch(qint64(added), Qt::LocalTime).toString(Qt::ISODate));
    // Ten characters of date, the "T" and eight of time make 19, so there are no milliseconds and
    // no offset from UTC.
    EXPECT_EQ(e.value("add_time").toString().size(), 19);
    EXPECT_EQ(e.value("transfer_iteration_token").toULongLong(), manager->item(id)->properties()->iterationToken());
    EXPECT_EQ(e.value("tavela_connect_settings").toMap().value("app_id").toString(), "web");
    EXPECT_EQ(e.value("transfer_spec").toMap().value("direction").toString(), "send");
    EXPECT_FALSE(e.value("title").toString().isEmpty());
    // No secret at any depth.
    EXPECT_FALSE(sent.body.contains("pw-"));
    // The text search above covers the secret values; the collected keys show that the members
    // themselves are gone and not just blanked.
    QStringList keys;
    transferstest::collectKeys(e, &keys);
    EXPECT_FALSE(keys.contains("remote_password"));
    EXPECT_FALSE(keys.contains("host_password"));

    // A changed input record is shown as it is now, never as first read.
    manager->item(id)->properties()->setInput(
        jsonOf(QVariantMap{{"tavela_connect_settings", QVariantMap{{"app_id", "web"}}},
                           {"transfer_spec", QVariantMap{{"direction", "receive"}, {"token", "tk-never-shown"}}}}));
    const QVariantMap changed = entry(poll("web"), id);
    EXPECT_EQ(changed.value("transfer_spec").toMap().value("direction").toString(), "receive");
    // The new record has its secret under another member name, "token", which must be left out as
    // well.
    EXPECT_FALSE(sent.body.contains("tk-never-shown"));
}

// A transfer is stamped with the time it was added, which the query shows
// and the store keeps.
TEST_F(TransferActivityTest, AddTimeIsSetWhenAddedAndStored) {
    // Two clock readings around the call bracket the stamp, so the test needs no fixed clock. No
    // added_time is passed here; EntryConversions passes one and gets it back.
    const quint64 before = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    const QString id = add("web");
    const quint64 after = static_cast<quint64>(QDateTime::currentMSecsSinceEpoch());
    const quint64 added = manager->item(id)->properties()->addedTime();
    EXPECT_GE(added, before);
    EXPECT_LE(added, after);
    setState(id, "running");
    const QVariantMap e = entry(poll("web"), id);
    EXPECT_EQ(e.value("add_time").toString(),
              QDateTime::fromMSecsSinceEpoch(qint64(added), Qt::LocalTime).toString(Qt::ISODate));

    // A second manager on the same database starts with nothing in memory, so the time it reports
    // has been read from the store.
    Core::TransferManager reader(Core::getKVDatabase());
    ASSERT_EQ(0, reader.load().code());
    // A missing transfer has to end the test here, since the next line dereferences it.
    ASSERT_TRUE(reader.item(id));
    EXPECT_EQ(added, reader.item(id)->properties()->addedTime());
}

TEST_F(TransferActivityTest, Refusals) {
    // Text that cannot be parsed as JSON, empty text included, gets 406. Valid JSON without a
    // usable application id gets 404, and an id made of blanks counts as not found.
    struct Case {
        const char* body;
        int status;
        QString message;
    } cases[] = {
        {"{", 406,
         "An error occurred parsing json request: The request body is not valid JSON (error at character 1)."},
        {"", 406, "An error occurred parsing json request: The request body is empty."},
        {"{}", 404, "\"tavela_connect_settings\" not found or is empty in json request."},
        {R"({"tavela_connect_settings":{}})", 404,
         "\"tavela_connect_settings\" not found or is empty in json request."},
        {R"({"tavela_connect_settings":{"app_id":"  "}})", 404,
         "\"tavela_connect_settings.app_id\" not found in json request."},
        {R"({"tavela_connect_settings":{"other":1}})", 404,
         "\"tavela_connect_settings.app_id\" not found in json request."},
    };
    // Taken before the loop to show at the end that refused requests neither added nor removed a
    // transfer.
    const int before = transferCount();
    for (const auto& c : cases) {
        auto h = handler();
        EXPECT_FALSE(h->activity(QString::fromUtf8(c.body)));
        EXPECT_EQ(sent.status, c.status) << c.body;
        EXPECT_EQ(sent.userMessage(), c.message) << c.body;
        // A refusal must not carry a list, not even an empty one, which a client could take for
        // "no transfers".
        EXPECT_FALSE(sent.map().contains("transfers")) << c.body;
    }
    EXPECT_EQ(transferCount(), before);
}

}  // namespace
