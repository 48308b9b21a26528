// A fresh application frame for each test of the application core: HOME,
// the XDG folders, the registry stand-in, the data protection keys and the
// password store in a temporary folder, a Qt application object, and the
// test application registered; afterwards the managers, the log and the
// registrations are let go again.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <mutex>

#include "CoreTestApplication.h"
#include "Log.h"
#include "Registry.h"
#include "ScopedEnv.h"
#include "Settings.h"
#include "SyncPaths.h"
#include "TempDir.h"
#include "model/CoreServices.h"
#include "qk/Keychain.h"
#include "qk/Logger.h"

inline QCoreApplication* ensureQtApp() {
    static int argc = 1;
    static char name[] = "appcore_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}

// The category logger's lines, kept while the object lives. Workers log
// from their own threads, several at once, so every append takes the lock.
class Recorder : public Qk::Core::Appender {
public:
    Recorder(QStringList* out, std::mutex* lock) : out_(out), lock_(lock) {}
    void append(const QString& line) override {
        std::lock_guard<std::mutex> hold(*lock_);
        out_->append(line);
    }

private:
    QStringList* out_;
    std::mutex* lock_;
};

// What every application test shares, whatever its application object: the
// temporary home with the XDG folders, the registry stand-in and the data
// protection keys (environment set for the test's life), the password store
// in it, the log recorder, and letting the managers, the log and the
// registrations go again. App is the test's application object; the
// fixture's SetUp makes it (newApp).
template <class App>
class AppFrame : public ::testing::Test {
protected:
    explicit AppFrame(const char* tmpName) : tmp(tmpName) {}

    // The test's application object, made after the names and the password
    // store are set.
    virtual App* newApp() = 0;

    void SetUp() override {
        QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
        QCoreApplication::setApplicationName(QStringLiteral("Frame Test"));
        Qk::Core::Keychain::instance()->setStoreFolder(dir("keychain"));
        app.reset(newApp());
    }

    void TearDown() override {
        Core::releaseManagers();
        Core::destroyLog();
        Core::setSyncModuleFactory(nullptr);
        tavelamirra::SyncPaths::instance().clear();
        app.reset();
        Core::setKVDatabasePathSource(nullptr);
        Qk::Core::Keychain::instance()->setStoreFolder(QString());
        stopRecording();
    }

    // Records the log functions' lines at trace level. Read them through
    // logged() and count() while workers may still log; `lines` directly
    // only once they are done.
    void record() {
        Qk::Core::Logger::instance()->setAppender(new Recorder(&lines, &linesLock));
        Core::setLogState(2, Qk::Core::LevelTrace);
    }
    void stopRecording() {
        Core::setLogState(-1, Qk::Core::LevelWarning);
        Qk::Core::Logger::instance()->setAppender(nullptr);
    }
    bool logged(const QString& text) const { return count(text) > 0; }
    int count(const QString& text) const {
        std::lock_guard<std::mutex> hold(linesLock);
        int n = 0;
        for (const QString& line : lines)
            if (line.contains(text)) ++n;
        return n;
    }

    QString dir(const char* name) const { return QString::fromStdString(tmp.path()) + QLatin1Char('/') + name; }
    // The data root the application computes from XDG_DATA_HOME.
    QString dataRoot() const { return dir("data") + QStringLiteral("/Tavela/Frame Test"); }

    TempDir tmp;
    ScopedEnv home{"HOME", tmp.path() + "/home"};
    ScopedEnv data{"XDG_DATA_HOME", tmp.path() + "/data"};
    ScopedEnv config{"XDG_CONFIG_HOME", tmp.path() + "/config"};
    ScopedEnv registry{"TV_REGISTRY_DIR", tmp.path() + "/registry"};
    ScopedEnv keys{"TV_DATAPROTECT_DIR", tmp.path() + "/keys"};
    std::unique_ptr<App> app;
    QStringList lines;
    mutable std::mutex linesLock;
};

// The application core's tests: the test application over a plain Qt
// application object.
class AppFixture : public AppFrame<Tavela::Testing::CoreTestApplication> {
protected:
    AppFixture() : AppFrame("appcore") {}
    Tavela::Testing::CoreTestApplication* newApp() override {
        ensureQtApp();
        return new Tavela::Testing::CoreTestApplication(0, nullptr);
    }
};
