// The transfer object: its state questions, the signals and the log line a
// change of its record gives, retry and resume by error code, the error
// line, and the worker it owns for each transfer mode.
#include <QSignalSpy>

#include "CoreAppFixture.h"
#include "NodeTransferWorker.h"
#include "Transfer.h"
#include "TransferWorker.h"

namespace {

using Core::Transfer;
using Core::TransferProperties;

class TransferObject : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
    }
    static QVariantMap values(const QString& mode = "normal") {
        return {{"id", "0f6c1d2e-obj"}, {"transfer_mode", mode}, {"host", "files.example.test"}};
    }
};

TEST_F(TransferObject, StateQuestionsFollowTheRecordsState) {
    struct Case {
        const char* state;
        bool active, open, removed;
    } cases[] = {
        {"new", true, true, false},          {"queued", true, true, false},
        {"initializing", true, true, false}, {"authenticating", true, true, false},
        {"measuring", true, true, false},    {"running", true, true, false},
        {"retrying", true, true, false},     {"stopping", true, true, false},
        {"stopped", false, false, false},    {"finished", false, false, false},
        {"failed", false, false, false},     {"removed", false, false, true},
    };
    Transfer t(values());
    EXPECT_EQ(t.state(), "new");
    for (const Case& c : cases) {
        t.properties()->setState(c.state);
        EXPECT_EQ(t.isActive(), c.active) << c.state;
        EXPECT_EQ(t.isOpen(), c.open) << c.state;
        EXPECT_EQ(t.isRemoved(), c.removed) << c.state;
    }
    t.properties()->setOperation("pull");
    EXPECT_TRUE(t.isDownload());
    EXPECT_FALSE(t.isUpload());
    t.properties()->setOperation("push");
    EXPECT_TRUE(t.isUpload());
    t.properties()->setMicroSecondsElapsed(7999999);
    EXPECT_EQ(t.elapsedSeconds(), 7);
}

TEST_F(TransferObject, RecordChangesBecomeSignalsInOrder) {
    Transfer t(values());
    QStringList order;
    QObject::connect(&t, &Transfer::propertyChanged, [&](QString id, QString key, QVariant value) {
        order << QStringLiteral("property %1 %2 %3").arg(id, key, value.toString());
    });
    QObject::connect(&t, &Transfer::statusChanged,
                     [&](QString id, QString state) { order << QStringLiteral("status %1 %2").arg(id, state); });
    QObject::connect(&t, &Transfer::ratesChanged, [&](QString id) { order << QStringLiteral("rates %1").arg(id); });

    t.properties()->setState("queued");
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order.at(0), "property 0f6c1d2e-obj state queued");
    EXPECT_EQ(order.at(1), "status 0f6c1d2e-obj queued");

    order.clear();
    t.properties()->setBandwidthCap(5000);
    EXPECT_EQ(order, QStringList{"property 0f6c1d2e-obj bandwidth_cap 5000"});
    for (const char* key : {"minimum_rate", "target_rate", "rate_policy"}) {
        order.clear();
        t.properties()->setValue(key, key == QString("rate_policy") ? QVariant("fixed") : QVariant(quint64(7000)));
        ASSERT_EQ(order.size(), 2) << key;
        EXPECT_EQ(order.at(1), "rates 0f6c1d2e-obj") << key;
    }
    // Setting the same state again changes nothing and says nothing.
    order.clear();
    t.properties()->setState("queued");
    EXPECT_TRUE(order.isEmpty());
}

TEST_F(TransferObject, StateLogLineCarriesTheRecordWithoutSecrets) {
    record();
    QVariantMap v = values();
    v.insert("host_password", "pw-hunter2");
    v.insert("passphrase", "pp-correct-horse");
    v.insert("token", "tk-abcdef");
    v.insert("cookie", "ck-123456");
    v.insert("input", "drex://bob:url-secret@files.example.test/x");
    v.insert("tags", QVariantMap{{"tavela", QVariantMap{{"xfer_id", "x-1"}, {"token", "tag-token-9"}}}});
    Transfer t(v);
    t.properties()->setState("running");
    QString line;
    for (const QString& l : lines)
        if (l.contains("TRANSFER RUNNING ")) line = l;
    ASSERT_FALSE(line.isEmpty()) << lines.join('\n').toStdString();
    EXPECT_TRUE(line.startsWith("INFO: ")) << line.toStdString();
    EXPECT_TRUE(line.contains("files.example.test"));
    EXPECT_TRUE(line.contains("x-1"));
    for (const char* secret : {"pw-hunter2", "pp-correct-horse", "tk-abcdef", "ck-123456", "url-secret", "tag-token-9"})
        EXPECT_FALSE(lines.join('\n').contains(secret)) << secret;
}

TEST_F(TransferObject, RetryResumeAndErrorTextByCode) {
    struct Case {
        int code;
        bool retry, resume;
    } cases[] = {
        {-1, false, true},    {0, false, true},     {12, true, true},     {19, false, true},  {28, false, true},
        {37, true, true},     {47, true, true},     {1001, false, true},  {1002, true, true}, {1003, true, true},
        {1004, false, false}, {1005, false, false}, {1009, false, false}, {1010, true, true}, {1011, true, true},
        {1012, false, true},  {1013, false, true},  {1014, false, true},
    };
    Transfer t(values());
    for (const Case& c : cases) {
        t.properties()->setState("new");
        t.setFailed(c.code, "went wrong");
        EXPECT_EQ(t.state(), "failed");
        EXPECT_EQ(t.canRetry(), c.retry) << c.code;
        EXPECT_EQ(t.canResume(), c.resume) << c.code;
        EXPECT_EQ(t.errorText(), c.code == 19 ? QString("Error: Authentication failed.") : QString("Error: went wrong"))
            << c.code;
    }
    // Only a failed transfer is retried or resumed, whatever its code.
    t.properties()->setState("stopped");
    EXPECT_FALSE(t.canRetry());
    EXPECT_FALSE(t.canResume());
    t.properties()->setErrorMessage(QString());
    EXPECT_TRUE(t.errorText().isEmpty());
}

TEST_F(TransferObject, TheTransferModeChoosesTheWorker) {
    Transfer normal(values("normal"));
    EXPECT_NE(qobject_cast<Core::TransferWorker*>(normal.worker()), nullptr);
    Transfer empty(values(""));
    EXPECT_NE(qobject_cast<Core::TransferWorker*>(empty.worker()), nullptr);

    Transfer other(values("carrier-pigeon"));
    EXPECT_EQ(other.worker(), nullptr);
    other.updateRates();
    EXPECT_TRUE(other.rateHistory().isEmpty());
    EXPECT_EQ(other.estimatedSecondsRemaining(), 0);
    other.properties()->setInHttpFallbackMode(true);
    EXPECT_FALSE(other.inHttpFallbackMode());

    // A Node transfer gets the Node worker; with no account to run it on,
    // its start fails plainly rather than going through the local program.
    Transfer node(values("node"));
    ASSERT_NE(qobject_cast<Core::NodeTransferWorker*>(node.worker()), nullptr);
    EXPECT_EQ(qobject_cast<Core::TransferWorker*>(node.worker()), nullptr);
    node.worker()->requestStart();
    EXPECT_EQ(node.state(), "failed");
    EXPECT_FALSE(node.properties()->errorMessage().isEmpty());
}

TEST_F(TransferObject, TheWorkerGoesWithTheTransferAndTheRecordStays) {
    auto record = std::make_shared<TransferProperties>(values());
    QPointer<Core::ITransferWorker> worker;
    {
        Transfer t(record);
        worker = t.worker();
        ASSERT_TRUE(worker);
        EXPECT_EQ(worker->properties(), record);
        QSignalSpy results(&t, &Transfer::testCredentialsResult);
        emit worker->testCredentialsResult(true);
        ASSERT_EQ(results.count(), 1);
        EXPECT_TRUE(results.at(0).at(0).toBool());
    }
    EXPECT_TRUE(worker.isNull());
    // The record outlives the transfer and no longer reaches it.
    record->setState("running");
    EXPECT_EQ(record->state(), "running");
}

}  // namespace
