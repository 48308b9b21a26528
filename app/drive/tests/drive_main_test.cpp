// The program's entry run in this process through its seams, in a temporary
// user's folders (restored afterwards) with boxes recorded to the log (the
// log file is the process's first one, so the lines are read from the
// logger from the start-up seam on): how
// each kind of failure of start-up is reported and which exit code it gives,
// a refused protocol registration, the environment lines of the log, and the
// restart road after a complete start-up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreAppFixture.h"
#include "DriveDialogServices.h"
#include "DriveMain.h"
#include "Registry.h"
#include "ScopedEnv.h"
#include "SmallDisk.h"
#include "StderrCapture.h"
#include "SyncPaths.h"
#include "TempDir.h"
#include "ZarurOzidevovide.h"
#include "model/ConnectionInfo.h"
#include "model/Exceptions.h"
#include "model/NodeFileSystemModel.h"
#include "plat_registry.h"

namespace {

using Didez::DriveMainSeams;
using Didez::ZarurOzidevovide;

class DriveMainTest : public ::testing::Test {
protected:
    void TearDown() override {
        Core::setSyncModuleFactory(nullptr);
        tavelamirra::SyncPaths::instance().clear();
    }

    int run(const std::vector<std::string>& arguments, const DriveMainSeams& seams) {
        std::vector<std::string> args{"drive_main_tests"};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        return Didez::driveMain(static_cast<int>(args.size()), argv.data(), seams);
    }

    // From now on the logger's lines are kept (the program's log start
    // replaces the appender, so this runs from the start-up seam).
    void capture() {
        {
            std::lock_guard<std::mutex> hold(linesLock);
            lines.clear();
        }
        Qk::Core::Logger::instance()->setAppender(new Recorder(&lines, &linesLock));
    }
    std::string log() const {
        std::lock_guard<std::mutex> hold(linesLock);
        return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString();
    }
    bool logged(const std::string& text) const { return log().find(text) != std::string::npos; }
    DriveMainSeams capturing() {
        DriveMainSeams seams;
        seams.beforeInitialize = [this](ZarurOzidevovide&) { capture(); };
        return seams;
    }

    TempDir tmp{"drive_main"};
    ScopedEnv home{"HOME", tmp.path() + "/home"};
    ScopedEnv data{"XDG_DATA_HOME", tmp.path() + "/data"};
    ScopedEnv config{"XDG_CONFIG_HOME", tmp.path() + "/config"};
    ScopedEnv cache{"XDG_CACHE_HOME", tmp.path() + "/cache"};
    std::vector<std::string> made = tvtest::userFolderEnvironment(tmp.path());  // makes the runtime folder
    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
    ScopedEnv registry{"TV_REGISTRY_DIR", tmp.path() + "/registry"};
    ScopedEnv keys{"TV_DATAPROTECT_DIR", tmp.path() + "/keys"};
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
    ScopedEnv boxes{Didez::kRecordBoxesVariable, "1"};
    QStringList lines;
    mutable std::mutex linesLock;
};

struct FailureCase {
    const char* name;
    std::function<void()> raise;
    bool quiet;
    int exitCode;
    std::string logged;  // the whole report line
    bool boxed;
};

TEST_F(DriveMainTest, EveryKindOfStartUpFailureIsReportedOnce) {
    const Core::InternalException internal(7, QStringLiteral("inner"));
    const std::string internalLine =
        "ERROR: Unexpected Exception: [" + internal.category().toStdString() + "] inner (code 7)";
    const std::vector<FailureCase> cases{
        {"standard exception", [] { throw std::runtime_error("boom"); }, false, 1,
         "ERROR: Unexpected Exception: [boom]", true},
        {"standard exception, quiet", [] { throw std::runtime_error("boom"); }, true, 1,
         "ERROR: Unexpected Exception: [boom]", false},
        {"other core exception", [&] { throw internal; }, true, 1, internalLine, false},
        {"configuration written", [] { throw Core::ConfigException(0, QString()); }, false, 0,
         "INFO: Reading/Writing configuration file succeeded", false},
        {"configuration refused", [] { throw Core::ConfigException(1, QStringLiteral("bad file")); }, true, 1,
         "ERROR: bad file", false},
        {"configuration, other code", [] { throw Core::ConfigException(5, QStringLiteral("odd")); }, true, 1,
         "ERROR: Unexpected ConfigException: odd (code 5)", false},
        {"application refusal", [] { throw Core::ApplicationException(2, QStringLiteral("refused")); }, false, 1,
         "ERROR: refused", true},
        {"request without text", [] { throw Core::ArgsException(0, QString()); }, false, 0, "", false},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        DriveMainSeams seams;
        bool loopRan = false;
        seams.beforeInitialize = [&](ZarurOzidevovide&) {
            capture();
            c.raise();
        };
        seams.runLoop = [&](ZarurOzidevovide&) {
            loopRan = true;
            return 0;
        };
        StderrCapture err;
        EXPECT_EQ(c.exitCode, run(c.quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, seams));
        const std::string errText = err.Take();
        EXPECT_FALSE(loopRan);
        if (!c.logged.empty()) {
            EXPECT_TRUE(logged(c.logged + "\n")) << log();
        }
        // A start that fails says so on standard error too, quiet or not.
        const std::string errorPrefix = "ERROR: ";
        if (c.exitCode != 0 && c.logged.rfind(errorPrefix, 0) == 0) {
            EXPECT_NE(std::string::npos, errText.find(c.logged.substr(errorPrefix.size()) + "\n")) << errText;
        }
        EXPECT_EQ(c.boxed, logged("Recorded box (warning): ")) << log();
        // Shutdown always follows.
        EXPECT_TRUE(logged("Shutdown finished.")) << log();
    }
}

// A data folder that cannot be written ends the start before anything is
// read from it, with one line on standard error that names the folder and
// the system's reason: a full disk and a read-only folder (a small disk the
// test fills, or mounts read-only; without the right to mount one the test
// has nothing to show).
TEST_F(DriveMainTest, ADataFolderThatCannotBeWrittenIsNamedOnStandardError) {
    struct Case {
        const char* name;
        bool fullDisk;
    } cases[] = {{"a full disk", true}, {"a read-only folder", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<SmallDisk> disk;
        std::string named;
        bool initialized = false;
        DriveMainSeams seams;
        seams.beforeInitialize = [&](ZarurOzidevovide&) {
            capture();
            const QString folder = QFileInfo(Core::kvDatabasePath()).absolutePath();
            ASSERT_TRUE(QDir().mkpath(folder));
            disk = std::make_unique<SmallDisk>(folder.toStdString());
            if (!disk->mounted()) return;
            if (c.fullDisk) {
                ASSERT_TRUE(disk->fill());
            } else {
                ASSERT_TRUE(disk->makeReadOnly());
            }
            named = folder.toStdString() + ": " + std::strerror(c.fullDisk ? ENOSPC : EROFS);
        };
        seams.runLoop = [&](ZarurOzidevovide&) {
            initialized = true;
            return 0;
        };
        StderrCapture err;
        const int code = run({"-q"}, seams);
        const std::string said = err.Take();
        if (!disk || !disk->mounted()) continue;
        EXPECT_EQ(1, code);
        EXPECT_FALSE(initialized);
        EXPECT_NE(std::string::npos, said.find("Cannot write " + named + "\n")) << said;
        EXPECT_TRUE(logged("ERROR: Cannot write " + named)) << log();
        disk.reset();
    }
}

TEST_F(DriveMainTest, AFailureAmongTheFirstStepsIsReportedToo) {
    for (const bool quiet : {true, false}) {
        SCOPED_TRACE(quiet ? "quiet" : "with box");
        DriveMainSeams seams;
        bool initialized = false;
        seams.firstSteps = [this] {
            capture();
            throw std::runtime_error("early");
        };
        seams.beforeInitialize = [&](ZarurOzidevovide&) { initialized = true; };
        StderrCapture err;
        EXPECT_EQ(1, run(quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{}, seams));
        EXPECT_NE(std::string::npos, err.Take().find("Unexpected Exception: [early]"));
        EXPECT_FALSE(initialized);
        EXPECT_TRUE(logged("ERROR: Unexpected Exception: [early]\n")) << log();
        EXPECT_EQ(!quiet, logged("Recorded box (warning): Unexpected Exception: [early]")) << log();
    }
}

TEST_F(DriveMainTest, RefusedSystemRegistrationIsAnError) {
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 0);
    const int code = run({"--register-protocol-system", "-q"}, capturing());
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 1);
    EXPECT_EQ(1, code);
    EXPECT_TRUE(logged("ERROR: ")) << log();
    EXPECT_FALSE(logged("Recorded box")) << log();
}

TEST_F(DriveMainTest, EnvironmentLinesShowOnlyHarmlessValues) {
    const QStringList lines = Didez::environmentLogLines(
        {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HTTPS_PROXY=http://user:secret@proxy:8080"),
         QStringLiteral("QT_PROXY=http://user:secret@proxy:8080"), QStringLiteral("XDG_DATA_HOME=/home/u/.local"),
         QStringLiteral("API_TOKEN=abc"), QStringLiteral("ODD")});
    ASSERT_EQ(6, lines.size());
    EXPECT_EQ(QStringLiteral("PATH=/usr/bin:/bin"), lines[0]);
    EXPECT_EQ(QStringLiteral("HTTPS_PROXY"), lines[1]);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("QT_PROXY=")));
    EXPECT_FALSE(lines[2].contains(QStringLiteral("secret"))) << lines[2].toStdString();
    EXPECT_EQ(QStringLiteral("XDG_DATA_HOME=/home/u/.local"), lines[3]);
    EXPECT_EQ(QStringLiteral("API_TOKEN"), lines[4]);
    EXPECT_EQ(QStringLiteral("ODD"), lines[5]);
}

// The only test here that runs a complete start-up.
TEST_F(DriveMainTest, RestartLaunchesTheProgramOnceAfterShutdown) {
    const std::string uri = tmp.path() + "/data/Tavela/Tavela Didez/var/run/http.uri";
    const QString lock = QString::fromStdString(tmp.path() + "/run/tavela/TavelaDrive.lock");
    QString program;
    bool publishedDuringRun = false;
    struct Launch {
        QString path;
        bool uriGone;
        bool lockFree;
        bool shutdownLogged;
    };
    std::vector<Launch> launches;

    DriveMainSeams seams = capturing();
    seams.runLoop = [&](ZarurOzidevovide&) {
        // Start-up restarted the log with the settings it read.
        capture();
        program = QCoreApplication::applicationFilePath();
        publishedDuringRun = tvtest::fileExists(uri);
        return Didez::kRestartExitCode;
    };
    seams.launchAgain = [&](const QString& path) {
        QLockFile probe(lock);
        const bool free = probe.tryLock(0);
        launches.push_back({path, !tvtest::fileExists(uri), free, logged("Shutdown finished.")});
        return true;
    };
    EXPECT_EQ(0, run({}, seams));
    EXPECT_TRUE(publishedDuringRun) << log();
    ASSERT_EQ(1u, launches.size());
    EXPECT_EQ(program, launches[0].path);
    EXPECT_TRUE(launches[0].uriGone);
    EXPECT_TRUE(launches[0].lockFree);
    EXPECT_TRUE(launches[0].shutdownLogged);
}

// Start-up installs the program's own dialog services, so the sync
// windows' folder checks are the utilities' (a missing folder is warned
// about); shutdown puts the default back before the utilities go.
TEST_F(DriveMainTest, WhileTheProgramRunsTheWindowsAskItsUtilities) {
    bool installed = false;
    QStringList problems;
    DriveMainSeams seams = capturing();
    seams.runLoop = [&](ZarurOzidevovide&) {
        installed = dynamic_cast<Coregui::DriveDialogServices*>(&Coregui::dialogServices()) != nullptr;
        // The account's top folder, listed and empty.
        Core::NodeFileSystemModel model(nullptr, tavelamirra::ConnectionInfo(), QStringLiteral("Acme"), nullptr, true);
        auto* top = new Core::NodeFileModelItem(model.rootItem(), false, false);
        Core::FileRepresentation file;
        file.setPath(QStringLiteral("/"));
        file.setName(QStringLiteral("/"));
        file.setType(Core::FileRepresentation::Directory);
        top->setFileRepresentation(file);
        top->setLoaded(true);
        model.rootItem()->appendChild(top);
        problems = Coregui::dialogServices().checkFoldersExist(&model, {QStringLiteral("/Nowhere")}, 0);
        return 0;
    };
    EXPECT_EQ(0, run({}, seams));
    EXPECT_TRUE(installed);
    EXPECT_EQ(QStringList{"Folder /Nowhere does not exist"}, problems);
    EXPECT_EQ(nullptr, dynamic_cast<Coregui::DriveDialogServices*>(&Coregui::dialogServices()));
}

}  // namespace
