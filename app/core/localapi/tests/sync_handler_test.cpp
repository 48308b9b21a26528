// The "/v5/sync" paths over a real loopback client: every path 404 until
// the sync module has loaded its tasks, the list, one task, its state by
// account id in any case, the three actions (a refused one answers 409 with
// the task's error), everything else 404, and the key on every path.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include "Registry.h"
#include "SyncHttpHandler.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "localapi_support.h"
#include "model/Account.h"
#include "model/SyncProperties.h"

using localapi::Answer;

namespace {

using tavelamirra::SyncError;
using tavelamirra::SyncTask;

// The module as the handler sees it: real tasks, and whether it has
// loaded them.
class ApiModule : public tavelamirra::SyncModule {
public:
    // The overrides answer from two plain members, so a test turns a module that has not loaded
    // its tasks into one that has by setting a flag; no storage or signals take part.
    bool isInitialized() const override { return ready; }
    QList<QSharedPointer<SyncTask>> taskItems() const override { return list; }
    // The comparison is exact and case sensitive. The match of /v5/sync/ACCT-1 with the account
    // acct-1 therefore cannot come from this method; the caller's side has to provide it. An id
    // without a task gives a null pointer.
    QSharedPointer<SyncTask> findTaskForAccount(const QString& accountId) const override {
        for (const auto& t : list)
            if (t->accountId() == accountId) return t;
        return {};
    }
    // False at first, so a test that expects answers other than 404 has to set it.
    bool ready = false;
    QList<QSharedPointer<SyncTask>> list;
};

// A task whose state refuses to start.
class RefusingTask : public SyncTask {
public:
    using SyncTask::SyncTask;
    // Refuses without calling the base method, so the task's state is left as it was. The text
    // must stay the one the 409 check in ActionsAndWhatIsNotServed looks for.
    SyncError start() override {
        return SyncError(SyncError::InvalidParameters, QStringLiteral("Local directory is not specified"), 0, QString(),
                         QString(), QString(), false);
    }
};

// Puts one ApiModule behind a loopback server. The test and the handler share that object, so a
// task added or a flag set between two requests shows in the next answer.
class SyncApi : public localapi::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // A new module for each test, so neither the tasks nor the ready flag carry over from the
        // one before.
        module.reset(new ApiModule());
        // Both factory arguments are ignored: whoever asks gets the fixture's own module, not a
        // second one whose tasks the test could not reach.
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
        // One registration under the prefix serves the deeper paths too, such as
        // /v5/sync/acct-2/status.
        server->registerHandler(QStringLiteral("/v5/sync"), new Core::SyncHttpHandlerFactory());
    }
    void TearDown() override {
        // The module is a member and outlives TearDown, so its tasks are dropped here, before the
        // base fixture takes down what SetUp built first.
        module->list.clear();
        ServerFixture::TearDown();
    }
    Answer call(const std::string& method, const std::string& target, bool withKey = true) {
        // Without the key the header line is left out altogether; it is not sent with an empty
        // value.
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, std::string(), header));
    }
    // A task of the account: running when the account can sync and the
    // task is not stopped.
    QSharedPointer<SyncTask> addTask(const QString& accountId, bool running, bool refusing = false) {
        // addTask("acct-1", true) gives the id "task-acct-1" and stopped = false. Task id and
        // account id differ on purpose, so an answer that mixed them up would fail a check.
        QVariantMap values{{"id", "task-" + accountId}, {"account_id", accountId}, {"stopped", !running}};
        QSharedPointer<SyncTask> task(refusing ? new RefusingTask(values) : new SyncTask(values));
        auto account = std::make_shared<Core::Account>(QVariantMap{{"id", accountId}, {"name", accountId}});
        Core::NodeApiCaps caps;
        // The account gets a node API entry and the sync capability. Both belong to the "can sync"
        // condition above, so a task with stopped = false comes out as "Running".
        caps.fromVariantMap(QVariantMap{
            {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", "https://n.example"}}}},
            {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
        account->setNodeApiCaps(caps);
        task->setAccount(nullptr, account);
        // Appended whether or not the module is ready, which lets a test hold tasks the handler
        // must not serve yet.
        module->list.append(task);
        return task;
    }

    QSharedPointer<ApiModule> module;
};

TEST_F(SyncApi, NothingBeforeTheModuleHasItsTasks) {
    // A task is in the list while ready is still false, so the 404s below depend on the flag and
    // not on an empty list.
    addTask("acct-1", true);
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/v5/sync"},
                                                          {"GET", "/v5/sync/acct-1"},
                                                          {"GET", "/v5/sync/acct-1/status"},
                                                          {"POST", "/v5/sync/acct-1/stop"}}) {
        const Answer a = call(method, target);
        EXPECT_EQ(404, a.status) << method << " " << target;
        // A missing JSON member reads as an empty string through this chain, so the check holds
        // both for an answer without an error object and for one whose message is empty.
        EXPECT_EQ("", a.json().value("error").toObject().value("user_message").toString().toStdString());
    }
    // Now the reverse case: loaded, but without tasks. That is a valid state and answers 200 with
    // an empty array, not 404.
    module->list.clear();
    module->ready = true;
    const Answer empty = call("GET", "/v5/sync");
    ASSERT_EQ(200, empty.status);
    EXPECT_EQ(QJsonArray(), empty.json().value("data").toArray());
}

TEST_F(SyncApi, TasksAndTheirStates) {
    module->ready = true;
    addTask("acct-1", true);
    addTask("acct-2", false);
    const Answer list = call("GET", "/v5/sync");
    ASSERT_EQ(200, list.status);
    // An assertion and not an expectation, because the next line reads element 0.
    ASSERT_EQ(2, list.json().value("data").toArray().size());
    EXPECT_EQ("acct-1", list.json().value("data").toArray().at(0).toObject().value("account_id").toString());

    const Answer one = call("GET", "/v5/sync/acct-2");
    ASSERT_EQ(200, one.status);
    // The path names the account, while the "id" in the answer is the task's own.
    EXPECT_EQ("task-acct-2", one.json().value("data").toObject().value("id").toString());

    struct Case {
        const char* target;
        const char* state;
    };
    // The second case differs from the stored id in letter case, the last one has a trailing
    // slash; both must reach the same task as the plain form.
    for (const Case& c : {Case{"/v5/sync/acct-1/status", "Running"}, Case{"/v5/sync/ACCT-1/status", "Running"},
                          Case{"/v5/sync/acct-2/status", "Stopped"}, Case{"/v5/sync/acct-2/status/", "Stopped"}}) {
        const Answer a = call("GET", c.target);
        ASSERT_EQ(200, a.status) << c.target;
        // The state sits at the top level of this answer, unlike the list and the single task,
        // which are wrapped in "data".
        EXPECT_EQ(c.state, a.json().value("state").toString().toStdString()) << c.target;
    }
}

// The state carries the task's last failure, its text and time, while it
// lasts; a task without one answers the state alone.
TEST_F(SyncApi, TheStateCarriesTheLastFailure) {
    module->ready = true;
    const auto task = addTask("acct-2", false);
    const QDateTime when = QDateTime::fromString(QStringLiteral("2026-03-01T10:00:00Z"), Qt::ISODate);
    // Fixed clocks make the failure's time predictable: the second one supplies the date that
    // comes back as the error's "time" below.
    task->setClocks([] { return qint64(5000); }, [when] { return when; });
    // Asked before the event, so the error found later can only stem from that event.
    EXPECT_FALSE(call("GET", "/v5/sync/acct-2/status").json().contains("error"));

    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    event->setTaskId(task->id());
    event->setStatsType(tavelamirra::SyncEvent::Setup);
    event->addError(SyncError(SyncError::ConfigureFailed, QStringLiteral("The server folder /Q is missing"), 404,
                              QString(), QString(), QString(), true));
    // The event is handed straight to the task. The module holds the same object, so the next
    // request sees the failure without any waiting.
    task->processSyncEvent(event);
    const Answer a = call("GET", "/v5/sync/acct-2/status");
    ASSERT_EQ(200, a.status);
    // The failure is reported beside the state and does not replace it: the task was stopped and
    // stays "Stopped".
    EXPECT_EQ("Stopped", a.json().value("state").toString().toStdString());
    const QJsonObject error = a.json().value("error").toObject();
    EXPECT_EQ("The server folder /Q is missing", error.value("message").toString().toStdString());
    EXPECT_EQ("2026-03-01T10:00:00Z", error.value("time").toString().toStdString());
}

TEST_F(SyncApi, ActionsAndWhatIsNotServed) {
    module->ready = true;
    // The pointer is kept so that the effect of an action can be read from the task itself and not
    // just from the answer's status.
    const auto stopped = addTask("acct-2", false);
    addTask("acct-3", false, true);

    const Answer resumed = call("POST", "/v5/sync/acct-2/resume");
    EXPECT_EQ(200, resumed.status);
    EXPECT_EQ("Running", stopped->stateName().toStdString());
    // Pause follows the resume and stop follows the pause, so stop is also accepted on a task that
    // was just paused.
    EXPECT_EQ(200, call("POST", "/v5/sync/acct-2/pause").status);
    EXPECT_EQ(200, call("POST", "/v5/sync/acct-2/stop").status);
    EXPECT_EQ("Stopped", stopped->stateName().toStdString());
    // The stored property is checked as well as the state name, since a stop has to be recorded in
    // the task's properties.
    EXPECT_TRUE(stopped->properties()->stopped());

    const Answer refused = call("POST", "/v5/sync/acct-3/resume");
    EXPECT_EQ(409, refused.status);
    // indexOf gives -1 when the text is absent, so the message may have other words around the
    // task's error.
    EXPECT_NE(-1, refused.json()
                      .value("error")
                      .toObject()
                      .value("user_message")
                      .toString()
                      .indexOf("Local directory is not specified"));

    // The rows cover an unknown action, an action asked for with GET, a POST without an action, an
    // unknown account, a surplus path segment and an unserved method. A wrong method gets 404 here
    // too, not 405.
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"POST", "/v5/sync/acct-2/start"},
                                                          {"GET", "/v5/sync/acct-2/stop"},
                                                          {"POST", "/v5/sync/acct-2"},
                                                          {"POST", "/v5/sync/nobody/stop"},
                                                          {"GET", "/v5/sync/nobody"},
                                                          {"GET", "/v5/sync/acct-2/status/more"},
                                                          {"DELETE", "/v5/sync/acct-2"}}) {
        EXPECT_EQ(404, call(method, target).status) << method << " " << target;
    }
    EXPECT_EQ("Stopped", stopped->stateName().toStdString());
}

TEST_F(SyncApi, EveryPathNeedsTheKey) {
    module->ready = true;
    const auto stopped = addTask("acct-2", false);
    // The resume request is the telling one: carried out, it would turn the task to "Running",
    // which the last check of this test rules out.
    for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/v5/sync"}, {"GET", "/v5/sync/acct-2/status"}, {"POST", "/v5/sync/acct-2/resume"}}) {
        const Answer a = call(method, target, false);
        EXPECT_EQ(401, a.status) << method << " " << target;
    }
    EXPECT_EQ("Stopped", stopped->stateName().toStdString());
}

}  // namespace
