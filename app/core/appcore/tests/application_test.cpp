// The application object's building blocks: the authorization key, library
// start and clean-up with a failing step, the start-up banner, the
// system-proxy query, quit and restart.
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "CoreAppFixture.h"
#include "LogCapture.h"
#include "ServiceContainer.h"
#include "model/Exceptions.h"
#include "qk/Utils.h"
#include "tv_ssh.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_tls_lock.h"

namespace {

// Drives the fixture's application object through library start, banner, proxy query and restart,
// and checks the flags, settings and log lines that result. Library start-up keeps one flag per
// step, so the clean-up can follow a start that stopped halfway. A proxy query runs a replaceable
// lookup whose future is watched; the finish handler deals with the result, and
// finishedSystemProxy tells the test that it is done. Those tests therefore set the lookup,
// connect the watcher and create the spy before calling querySystemProxy(). The program folder and
// the injected fault are process-wide, so tests that change them put them back.
class ApplicationFrame : public AppFixture {};

TEST_F(ApplicationFrame, TheAuthorizationKeyIsARandomUuidFixedPerObject) {
    // The fixed 4 and the [89ab] position are the version and variant digits of a random UUID;
    // braces or capitals would fail the match.
    const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    const QString key = app->authorizationKey();
    EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
    EXPECT_EQ(app->authorizationKey(), key);
    Tavela::Testing::CoreTestApplication second(0, nullptr);
    EXPECT_TRUE(form.match(second.authorizationKey()).hasMatch());
    EXPECT_NE(second.authorizationKey(), key);
    // Makes the fixture's object the current application again, because `second` is a local that
    // is gone once the test ends.
    Core::setApplication(app.get());
    QSet<QString> keys;
    // A set drops duplicates, so a size of 200 means that no two of the 200 keys were equal.
    for (int i = 0; i < 200; ++i) keys.insert(Core::newAuthorizationKey());
    EXPECT_EQ(keys.size(), 200);
}

TEST_F(ApplicationFrame, AFailingSshStartStopsTheSequenceAndFiniUndoesTheRest) {
    record();
    // The fault stays in force until it is set to 0 again, which happens right after the try block
    // and before the checks, so that neither the clean-up nor later tests run into it.
    tv_ssh_set_init_fault(TV_EIO);
    // Without this flag a start that does not throw would skip the checks in the handler and pass
    // unnoticed.
    bool thrown = false;
    try {
        app->initLibraries();
    } catch (const Core::Exception& e) {
        thrown = true;
        EXPECT_EQ(e.category(), "");
        EXPECT_EQ(e.code(), TV_EIO);
        EXPECT_EQ(e.message(), "Failed to initialize tv_ssh");
    }
    tv_ssh_set_init_fault(0);
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(logged(QStringLiteral("ERROR: tv_ssh_init() failed (tv_err_t %1)").arg(TV_EIO)));
    // The three steps ahead of ssh keep their flags after the exception: initLibraries() does not
    // roll back by itself, and the caller has to run finiLibraries().
    EXPECT_TRUE(app->tlsStarted());
    EXPECT_TRUE(app->lockingStarted());
    EXPECT_TRUE(app->socketsStarted());
    EXPECT_FALSE(app->sshStarted());
    EXPECT_NE(tv_tls_slots_get_locking(), nullptr);

    app->finiLibraries();
    EXPECT_FALSE(app->tlsStarted() || app->lockingStarted() || app->socketsStarted() || app->sshStarted());
    EXPECT_EQ(tv_tls_slots_get_locking(), nullptr);  // our one start was undone
    // The one error is the failed ssh start from above; a clean-up that also tried to end ssh
    // could add a second.
    EXPECT_EQ(count("ERROR: "), 1);                  // nothing failed on the way back
    // A second clean-up has nothing left to undo.
    app->finiLibraries();
    // Asks the locking layer directly instead of trusting the flags: TV_EEND says that no start is
    // left to undo.
    EXPECT_EQ(tv_openssl_locking_fini(), TV_EEND);
}

TEST_F(ApplicationFrame, AFullStartIsUndoneCompletely) {
    record();
    app->initLibraries();
    EXPECT_TRUE(app->tlsStarted() && app->lockingStarted() && app->socketsStarted() && app->sshStarted());
    app->finiLibraries();
    EXPECT_FALSE(app->sshStarted() || app->lockingStarted());
    EXPECT_EQ(tv_tls_slots_get_locking(), nullptr);
    EXPECT_EQ(count("ERROR: "), 0);
}

TEST_F(ApplicationFrame, TheBannerListsTheFactsInOrderWithoutTheProxyPasswords) {
    // The runtime log file is set up once per process; the capture takes
    // its lines wherever it was pointed.
    Tav::Core::LogAppender().init(dir("first.log"));
    app->setReleaseVersion("9.8.7");
    // Both passwords are distinctive strings, so a plain search of the captured text is enough to
    // show a leak.
    Core::Settings::setHttpProxyPassword("banner-http-pw");
    Core::Settings::setDrexProxyPassword("banner-drex-pw");
    Core::getSettings()->setValue("proxy.http.user", "u");
    LogCapture capture;
    app->logBanner();
    const std::string text = capture.Text();
    const char* inOrder[] = {"Initializing Frame Test",
                             "Release Version: 9.8.7",
                             "Internal Version: 3.1.5.163173",
                             "User-Agent: TavelaTest/1.0",
                             "Appplication file path: ",
                             "tvcp path: ",
                             "Log folder path: ",
                             "Ca Bundle folder path: ",
                             "Log level: 0",
                             "Settings: "};
    size_t at = 0;
    // Each search begins where the previous line was found, so a line that is present but printed
    // too early counts as missing. The assertion also keeps npos from becoming the next start
    // position.
    for (const char* line : inOrder) {
        const size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << text;
        at = found;
    }
    // Proves that the settings really were listed; otherwise the two password checks below would
    // also pass on an empty list.
    EXPECT_NE(text.find("proxy.http.user"), std::string::npos);
    EXPECT_EQ(text.find("banner-http-pw"), std::string::npos);
    EXPECT_EQ(text.find("banner-drex-pw"), std::string::npos);
    ASSERT_NE(Core::processLog(), nullptr);
    EXPECT_TRUE(Core::processLog()->isRunning());
}

TEST_F(ApplicationFrame, AMissingProductFileGivesAnEmptyReleaseVersion) {
    // Nothing has been created under this folder, so there is no product file to read the version
    // from.
    Tav::Core::Utils::setProgramFolder(dir("install/program"));
    record();
    EXPECT_EQ(app->releaseVersion(), "");
    Tav::Core::Utils::setProgramFolder(QString());
}

TEST_F(ApplicationFrame, MissingTranslationsAreLoggedAndStartUpGoesOn) {
    Tav::Core::Utils::setProgramFolder(dir("install/program"));
    record();
    app->initLocale();
    Tav::Core::Utils::setProgramFolder(QString());
    EXPECT_TRUE(logged("INFO: Initializing Locale: "));
    // The locales folder is looked for beside the program folder: install/program leads to
    // install/locales.
    EXPECT_TRUE(logged(dir("install") + "/locales"));
    EXPECT_TRUE(logged("WARNING: Error initializing translations: "));
}

// A lookup that waits until the test lets it answer.
class GatedLookup {
public:
    // Counts the call before blocking, so a lookup that is still waiting is already included. The
    // predicate covers spurious wake-ups and a release() that came before the wait began.
    QNetworkProxy operator()() {
        ++calls;
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [this] { return open; });
        return answer;
    }
    // Sets the flag under the lock, so a lookup between testing the flag and going to sleep cannot
    // miss the notification. The gate never closes again; later calls answer at once.
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
    // Atomic because the test reads it without taking the lock.
    std::atomic<int> calls{0};
    QNetworkProxy answer;

private:
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
};

TEST_F(ApplicationFrame, OneSystemProxyLookupAtATimeAndItsResultIsApplied) {
    // The lookup's lambda shares ownership, so the gate outlives the test body if an assertion
    // returns while a lookup is still using it.
    auto gate = std::make_shared<GatedLookup>();
    gate->answer = QNetworkProxy(QNetworkProxy::HttpProxy, "sys.example", 3128, "su", "sys-pw");
    app->setProxyLookup([gate] { return (*gate)(); });
    // The slot is found by its name at run time, so renaming it would still compile and only show
    // up here as a signal that never comes.
    QObject::connect(&app->proxyWatcher(), &QFutureWatcherBase::finished, app.get(),
                     [this] { QMetaObject::invokeMethod(app.get(), "onProxyWatcherFinished"); });
    QSignalSpy finished(app.get(), &Core::Application::finishedSystemProxy);
    record();
    app->querySystemProxy();
    // The gate is still closed, so the first lookup cannot have finished, however the threads are
    // scheduled.
    app->querySystemProxy();  // the first still runs
    gate->release();
    // Runs the event loop for up to 30 seconds; the assertion stops the test before it reads
    // settings that were never applied.
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(gate->calls.load(), 1);
    EXPECT_EQ(Core::Settings::getProxyProvider(), "system");
    EXPECT_TRUE(Core::Settings::getProxyHttpUse());
    EXPECT_EQ(Core::Settings::getProxyHttpHost(), "sys.example");
    EXPECT_EQ(Core::Settings::getProxyHttpPort(), 3128);
    EXPECT_EQ(Core::Settings::getProxyHttpUser(), "su");
    EXPECT_EQ(Core::Settings::getProxyHttpPassword(), "sys-pw");
    EXPECT_TRUE(logged("DEBUG: System proxy found: sys.example:3128"));
}

TEST_F(ApplicationFrame, WithAManualProviderTheResultIsOnlyAnnounced) {
    Core::Settings::setProxyProvider("manual");
    Core::Settings::setProxyHttpHost("mine.example");
    app->setProxyLookup([] { return QNetworkProxy(QNetworkProxy::NoProxy); });
    QObject::connect(&app->proxyWatcher(), &QFutureWatcherBase::finished, app.get(),
                     [this] { QMetaObject::invokeMethod(app.get(), "onProxyWatcherFinished"); });
    QSignalSpy finished(app.get(), &Core::Application::finishedSystemProxy);
    // Created after the two setters above, so their own changes are not counted and any signal
    // must come from the query.
    QSignalSpy changed(Core::getSettings().data(), &Core::Settings::settingsChanged);
    app->querySystemProxy();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(Core::Settings::getProxyHttpHost(), "mine.example");
}

TEST_F(ApplicationFrame, NoSystemProxyClearsTheHttpProxySettings) {
    // Starts from a stored host, so that the empty host checked below is the result of clearing.
    Core::Settings::setProxyHttpHost("old.example");
    Core::Settings::setProxyProvider("system");
    app->setProxyLookup([] { return QNetworkProxy(QNetworkProxy::NoProxy); });
    QObject::connect(&app->proxyWatcher(), &QFutureWatcherBase::finished, app.get(),
                     [this] { QMetaObject::invokeMethod(app.get(), "onProxyWatcherFinished"); });
    QSignalSpy finished(app.get(), &Core::Application::finishedSystemProxy);
    record();
    app->querySystemProxy();
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(logged("DEBUG: System proxy not found."));
    EXPECT_FALSE(Core::Settings::getProxyHttpUse());
    EXPECT_EQ(Core::Settings::getProxyHttpHost(), "");
    EXPECT_EQ(Core::Settings::getProxyHttpPort(), 0);
}

TEST_F(ApplicationFrame, RestartEndsTheEventLoopWith111) {
    // The zero timer fires only once exec() is running; an exit requested before that would have
    // no effect on the loop.
    QTimer::singleShot(0, app.get(), [this] { app->restart(); });
    EXPECT_EQ(QCoreApplication::exec(), 111);
    EXPECT_EQ(app->quitCodes, QList<int>{111});
    app->showAccountsConfiguration("acc-1");
    EXPECT_EQ(app->shownAccounts, QStringList{"acc-1"});
}

TEST_F(ApplicationFrame, DirectoriesAreRemovedInTheBackground) {
    QDir().mkpath(dir("doomed/a/b"));
    app->removeDirectoryInBackground(dir("doomed"));
    // Removal runs on the global thread pool, so the check has to wait until the pool is idle.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(QFileInfo::exists(dir("doomed")));
}

}  // namespace
