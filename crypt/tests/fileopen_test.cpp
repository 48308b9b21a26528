// The tool's application object and the file-open event: a process of its
// own, since the event handler belongs to the one application object.
#include <gtest/gtest.h>

#include <QFileOpenEvent>
#include <QSettings>

#include <cstdlib>

#include "CryptApplication.h"
#include "CryptTestSupport.h"
#include "DecryptManager.h"
#include "TaskManager.h"

namespace {

// Builds the application on the first call and returns the same one afterwards. The configuration
// folder is set before the object exists, so the settings land in the temporary folder and not in
// the user's own.
Application* ensureApplication() {
    static TempDir config("crypt_fileopen_config");
    static Application* app = [] {
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        Crypt::nameApplication();
        // QApplication keeps references to argc and argv, so both are static and last as long as
        // it does. The count of 3 leaves out the closing null.
        static int argc = 3;
        static char name[] = "tavelacrypt_fileopen_tests";
        static char platform[] = "-platform";
        static char offscreen[] = "offscreen";
        static char* argv[] = {name, platform, offscreen, nullptr};
        return new Application(argc, argv);
    }();
    return app;
}

class FileOpen : public ::testing::Test {
protected:
    void SetUp() override {
        app = ensureApplication();
        // The lambda holds this fixture, so the connection is tied to the TaskManager that
        // TearDown releases.
        QObject::connect(TaskManager::instance(), &TaskManager::error, TaskManager::instance(),
                         [this](const QString& msg) { errors << msg; });
    }
    void TearDown() override {
        TaskManager::instance()->releaseInstance();
        DecryptManager::instance()->releaseInstance();
    }
    bool post(const QString& path) {
        QFileOpenEvent event(path);
        // sendEvent() delivers at once, so the event can live on the stack and the result is the
        // handler's own answer.
        return QCoreApplication::sendEvent(app, &event);
    }
    QString putEncrypted(const std::string& name) {
        crypttest::writeFile(dir.file(name), crypttest::encrypt(crypttest::pattern(3000), "secret"));
        return QString::fromStdString(dir.file(name));
    }

    Application* app = nullptr;
    TempDir dir{"crypt_fileopen"};
    QStringList errors;
};

TEST_F(FileOpen, NamesTheSettingsStore) {
    EXPECT_EQ(QStringLiteral("Tavela"), QCoreApplication::organizationName());
    EXPECT_EQ(QStringLiteral("Crypt"), QCoreApplication::applicationName());
}

TEST_F(FileOpen, EmptyPathIsRefused) {
    EXPECT_FALSE(post(QString()));
    EXPECT_FALSE(TaskManager::instance()->isRunning());
    EXPECT_EQ(0, DecryptManager::instance()->pendingCount());
}

TEST_F(FileOpen, FileIsLoadedWhileIdle) {
    const QString path = putEncrypted("opened.tavela-env");
    EXPECT_TRUE(post(path));
    // The load runs as a task, so the pending list is complete only once the manager is idle
    // again.
    ASSERT_TRUE(crypttest::waitUntil([] { return !TaskManager::instance()->isRunning(); }));
    EXPECT_EQ(QStringList{path}, DecryptManager::instance()->pendingPaths());
}

TEST_F(FileOpen, DuringAJobTheEventIsTakenAndTheLoadRefused) {
    const QString path = putEncrypted("opened.tavela-env");
    crypttest::JobGate gate;
    TaskManager::instance()->setJobObserver(gate.observer());
    // The failed list is empty; the reload serves only to start a job that the gate can hold open.
    ASSERT_TRUE(TaskManager::instance()->reloadFailed());
    ASSERT_TRUE(gate.waitEntered());
    // True says that the event was handled, not that the file was loaded: the refusal arrives
    // through the error signal.
    EXPECT_TRUE(post(path));
    EXPECT_EQ(QStringList{QStringLiteral("A task is in progress, try again later.")}, errors);
    gate.release();
    ASSERT_TRUE(crypttest::waitUntil([] { return !TaskManager::instance()->isRunning(); }));
    // A refused load is dropped, not kept for when the job ends.
    EXPECT_EQ(0, DecryptManager::instance()->pendingCount());
}

}  // namespace
