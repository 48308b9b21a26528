// The sync module over the recording stand-in engine, a real data file and
// a real account manager: the engine's parameter block and program path,
// one task per syncable account kept in step with the accounts, the order
// of a removal (also from another thread), the global properties in the
// settings, engine reports reaching their session, and the start-up and
// shutdown rules (a failed engine, a table that could not be read).
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <atomic>
#include <memory>
#include <thread>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "FailingDatabase.h"
#include "FakeEngine.h"
#include "Session.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncPaths.h"
#include "SyncTask.h"
#include "SyncTasks.h"
#include "TaskTestSupport.h"
#include "model/Exceptions.h"
#include "qk/KVDatabase.h"

namespace {

using Tavela::Testing::FakeEngine;
using tavelamirra::SyncError;
using tavelamirra::SyncModule;

bool waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Generous: the loop ends as soon as the condition holds.
    while (!done() && timer.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

std::string text(const std::string& block) {
    std::string out = block;
    for (char& c : out)
        if (c == '\0') c = '|';
    return out;
}

class SyncModuleTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        record();
        Core::setSsoAdapter(std::make_shared<Core::ISsoAdapter>());
        auto& paths = tavelamirra::SyncPaths::instance();
        paths.setTransferProgramFolder(dir("bin"));
        paths.setTransferConfigPath(dir("etc") + "/tavela.conf");
        ASSERT_TRUE(paths.setStateFolder(dir("var/sync")));
        ASSERT_TRUE(paths.setLogFolder(dir("var/log")));
        QDir().mkpath(dir("var"));
        real = std::make_shared<Qk::Database::SqliteKVDatabase>(dir("var") + "/tavela.data");
        ASSERT_EQ(0, real->open().code());
        db = std::make_shared<synctest::FailingDatabase>(real);
        accounts.reset(new Core::AccountManager(db, true));
        accounts->setAllowDuplicateHosts(true);
    }
    void TearDown() override {
        if (module) {
            module->shutdown();
            module.reset();
        }
        accounts.reset();
        Core::setSsoAdapter(nullptr);
        AppFixture::TearDown();
    }
    SyncModule& make() {
        module.reset(new SyncModule(db, accounts, Core::getSettings()));
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
        return *module;
    }
    std::vector<FakeEngine::Call> callsNamed(const std::string& name) {
        std::vector<FakeEngine::Call> out;
        for (const FakeEngine::Call& c : engine.calls())
            if (c.name == name) out.push_back(c);
        return out;
    }
    Core::SAccount addAccount(const QString& name, bool sync) {
        Core::SAccount account = tasktest::nodeAccount(name, sync);
        accounts->insert(account);
        return account;
    }

    FakeEngine engine;
    std::shared_ptr<Qk::Database::SqliteKVDatabase> real;
    std::shared_ptr<synctest::FailingDatabase> db;
    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<SyncModule> module;
};

TEST_F(SyncModuleTest, EngineParameterBlockAndProgramPath) {
    struct Case {
        const char* what;
        QVariant storedAltLogDir;  // invalid: nothing stored
        std::string block;
    };
    const std::string bin = dir("bin").toStdString();
    const std::string conf = dir("etc").toStdString() + "/tavela.conf";
    const std::string tail = "tvcp_dir=" + bin + '\0' + "conf_file=" + conf + '\0' + '\0';
    const std::vector<Case> cases = {
        {"the log folder by default", QVariant(), "altlogdir=" + dir("var/log").toStdString() + '\0' + tail},
        {"a stored folder overrides it", QString("/elsewhere"), std::string("altlogdir=/elsewhere") + '\0' + tail},
        {"an empty stored value leaves it out", QString(""), tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.storedAltLogDir.isValid()) Core::getSettings()->setValue("sync.altlogdir", c.storedAltLogDir);
        const size_t before = callsNamed("sync_initialize").size();
        SyncModule& m = make();
        m.initialize();
        m.initialize();
        const auto inits = callsNamed("sync_initialize");
        ASSERT_EQ(before + 1, inits.size());
        EXPECT_EQ(text(c.block), text(inits.back().block));
        EXPECT_EQ(bin + "/tvcp", inits.back().program);
        EXPECT_TRUE(m.isInitialized());
        m.shutdown();
        EXPECT_FALSE(m.isInitialized());
        const auto names = engine.callNames();
        EXPECT_EQ("sync_terminate", names.back());
        EXPECT_EQ("deregister_callback", names[names.size() - 2]);
        module.reset();
    }
}

// The stand-in engine, except that sync_initialize fails.
int32_t failingInitialize(void**, const char*, int32_t, tv_feed*, const char*, char* errors, int32_t size) {
    std::snprintf(errors, static_cast<size_t>(size), "%s", "no transfer program");
    return 7;
}

TEST_F(SyncModuleTest, AnEngineThatCannotStartThrowsOnce) {
    tavelamirra::EngineApi failing = tavelamirra::engineApi();
    failing.syncInitialize = failingInitialize;
    tavelamirra::setEngineApi(&failing);
    SyncModule& m = make();
    try {
        m.initialize();
        ADD_FAILURE() << "no exception";
    } catch (const Core::Exception& e) {
        EXPECT_EQ(93012, e.code());
        EXPECT_EQ("no transfer program", e.message());
    }
    EXPECT_FALSE(m.isInitialized());
    EXPECT_EQ(nullptr, m.tasks());
    m.initialize();  // nothing: no second attempt, no throw
    EXPECT_EQ(nullptr, m.tasks());
    m.shutdown();
    tavelamirra::setEngineApi(nullptr);
    // The stand-in's own table again for the fixture's engine.
    module.reset();
}

TEST_F(SyncModuleTest, OneTaskPerSyncableAccount) {
    SyncModule& m = make();
    m.initialize();
    QStringList order;
    QObject::connect(&m, &SyncModule::added, [&](QString) { order.append("added"); });
    QObject::connect(&m, &SyncModule::updated, [&](QString) { order.append("updated"); });
    const Core::SAccount work = addAccount("Work", true);
    const Core::SAccount plain = addAccount("Plain", false);
    ASSERT_TRUE(m.findTaskForAccount(work->id()));
    EXPECT_FALSE(m.findTaskForAccount(plain->id()));
    EXPECT_EQ(QStringList({"added", "updated"}), order);

    // The account later offers sync: its task comes, added then updated.
    order.clear();
    plain->setNodeApiCaps(tasktest::nodeAccount("x", true)->nodeApiCaps());
    emit accounts->servicesChanged(plain->id(), "node_services", QVariant());
    ASSERT_TRUE(m.findTaskForAccount(plain->id()));
    EXPECT_EQ(QStringList({"added", "updated"}), order);
    // Another key changes nothing; a second "added" makes no second task.
    order.clear();
    emit accounts->servicesChanged(plain->id(), "crateo_services", QVariant());
    emit accounts->added(plain->id());
    EXPECT_TRUE(order.isEmpty());
    int tasksOfPlain = 0;
    for (const auto& task : m.taskItems()) tasksOfPlain += task->accountId() == plain->id();
    EXPECT_EQ(1, tasksOfPlain);

    // Every task got the global intervals.
    const auto task = m.findTaskForAccount(work->id());
    EXPECT_EQ(m.properties()->sessionRestartIntervalMs(), task->sessionRestartIntervalMs());
    m.properties()->setSessionRestartIntervalMs(1234);
    EXPECT_EQ(1234u, task->sessionRestartIntervalMs());
}

// A link made after the set-up puts one sync's folder inside another's: each
// start refuses it (the two would mix their server folders) until the link
// goes, naming the folder as the user wrote it.
TEST_F(SyncModuleTest, AStartRefusesAFolderThatALinkPutsInsideAnotherSyncs) {
    SyncModule& m = make();
    m.initialize();
    const Core::SAccount work = addAccount("Work", true);
    const Core::SAccount home = addAccount("Home", true);
    const QString first = QFileInfo(dir("first")).absoluteFilePath();
    ASSERT_TRUE(QDir().mkpath(first + "/A"));
    const QString linked = QFileInfo(dir("linked")).absoluteFilePath();
    m.findTaskForAccount(work->id())->properties()->setLocaldir(first);
    const QSharedPointer<tavelamirra::SyncTask> second = m.findTaskForAccount(home->id());
    second->properties()->setLocaldir(linked + "/A");
    ASSERT_EQ(SyncError::NoError, second->startSetup().type());  // nothing there yet
    ASSERT_TRUE(QFile::link(first, linked));
    const SyncError refused = second->startSetup();
    EXPECT_EQ(SyncError::InvalidParameters, refused.type());
    EXPECT_EQ(QDir::toNativeSeparators(linked + "/A") + " lies inside the local folder " +
                  QDir::toNativeSeparators(first) + " of the sync of Work",
              refused.message().mid(QStringLiteral("The local folder ").size()));
    EXPECT_FALSE(second->setupInProgress());
    ASSERT_TRUE(QFile::remove(linked));
    EXPECT_EQ(SyncError::NoError, second->startSetup().type());
}

TEST_F(SyncModuleTest, RemovalRunsOnTheMainThreadBeforeTheAccountGoes) {
    SyncModule& m = make();
    m.initialize();
    for (bool otherThread : {false, true}) {
        SCOPED_TRACE(otherThread ? "from a request thread" : "on the main thread");
        const Core::SAccount account = addAccount(otherThread ? "Api" : "Main", true);
        const QString taskId = m.findTaskForAccount(account->id())->id();
        QStringList order;
        std::atomic<bool> onMain{true};
        QObject listener;
        QObject::connect(&m, &SyncModule::willBeRemoved, &listener, [&](QString id) {
            order.append("willBeRemoved " + id);
            onMain = onMain && QThread::currentThread() == m.thread();
        });
        QObject::connect(&m, &SyncModule::removed, &listener, [&](QString id) { order.append("removed " + id); });
        QObject::connect(
            accounts.data(), &Core::AccountManager::removed, &listener,
            [&](QString id) { order.append("account removed " + id); }, Qt::DirectConnection);
        if (otherThread) {
            std::atomic<bool> done{false};
            std::thread request([&] {
                accounts->remove(account->id());
                done = true;
            });
            EXPECT_TRUE(waitFor([&] { return done.load(); }));
            request.join();
        } else {
            accounts->remove(account->id());
        }
        EXPECT_TRUE(onMain);
        ASSERT_EQ(3, order.size());
        EXPECT_EQ("willBeRemoved " + taskId, order[0]);
        EXPECT_EQ("removed " + taskId, order[1]);
        EXPECT_EQ("account removed " + account->id(), order[2]);
        EXPECT_FALSE(m.findTaskForAccount(account->id()));
    }
}

TEST_F(SyncModuleTest, GlobalPropertiesInTheSettingsWithoutTheirId) {
    Core::getSettings()->setValue("sync.id", "stored-id");
    Core::getSettings()->setValue("sync.session_restart_interval_ms", 4000);
    SyncModule& m = make();
    // Shut down before start-up: no engine, and the stored values stay
    // (the defaults the module holds then are not the user's).
    m.shutdown();
    EXPECT_TRUE(engine.callNames().empty());
    EXPECT_EQ(4000, Core::getSettings()->value("sync.session_restart_interval_ms").toInt());
    m.initialize();
    // Loading completes the stored properties.
    EXPECT_TRUE(Core::getSettings()->value("sync.error_restart_interval_ms").isValid());
    EXPECT_EQ(4000u, m.properties()->sessionRestartIntervalMs());
    EXPECT_NE("stored-id", m.properties()->id());
    m.storeProperties();
    EXPECT_EQ("stored-id", Core::getSettings()->value("sync.id").toString());
    // The template of new tasks is complete: a task property has its default.
    EXPECT_TRUE(m.properties()->defaultSyncParameters().contains("direction"));
    EXPECT_FALSE(m.properties()->defaultSyncParameters().contains("id"));
}

TEST_F(SyncModuleTest, EngineReportsReachTheirSession) {
    SyncModule& m = make();
    m.initialize();
    const Core::SAccount work = addAccount("Work", true);
    const Core::SAccount other = addAccount("Other", true);
    for (const Core::SAccount& a : {work, other}) {
        const auto task = m.findTaskForAccount(a->id());
        const QString name = "session-" + a->name();
        task->addSession(LocalRemotePair("/l", "/" + a->name()),
                         new tavelamirra::Session(engine.instance(),
                                                  tasktest::startSpec(task->id(), "/" + a->name(), {{"name", name}})));
    }
    QList<tavelamirra::SSyncEvent> seen;
    QObject::connect(&m, &SyncModule::syncEvent, [&](tavelamirra::SSyncEvent e) {
        if (e->reportType() == SYNC_EVENT_SESSION_STATS) seen.append(e);
    });
    engine.post(SYNC_EVENT_SESSION_STATS, FakeEngine::sessionReport("session-Other"));
    engine.post(SYNC_EVENT_SESSION_STATS, FakeEngine::sessionReport("nobody"));
    engine.drain();
    ASSERT_TRUE(waitFor([&] { return !seen.isEmpty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(1, seen.size());
    EXPECT_EQ(m.findTaskForAccount(other->id())->id(), seen[0]->taskId());
    EXPECT_EQ("session-Other", seen[0]->session());
    EXPECT_TRUE(waitFor([&] { return logged("Session not found for"); }));
}

TEST_F(SyncModuleTest, ATableThatCouldNotBeReadIsNeverSaved) {
    // A stored task whose account exists.
    const Core::SAccount work = addAccount("Work", true);
    ASSERT_EQ(0, real->createTable("sync").code());
    ASSERT_EQ(0, real->put("sync", "t1", QVariantMap{{"id", "t1"}, {"account_id", work->id()}}).code());
    db->failListTable = "sync";
    SyncModule& m = make();
    EXPECT_THROW(m.initialize(), Core::Exception);
    EXPECT_FALSE(m.isInitialized());
    // Readable again by shutdown: a save now would drop the row.
    db->failListTable.clear();
    m.shutdown();
    QVariant row;
    EXPECT_EQ(0, real->get("sync", "t1", row).code());
    EXPECT_EQ("t1", row.toMap().value("id").toString());
    // The engine still ends.
    EXPECT_EQ("sync_terminate", engine.callNames().back());
}

}  // namespace
