// What the started program holds in memory, on a real X display (the test
// runs under xvfb-run): TavelaDrive started in a fresh user's folders, past
// its published local API and the first-run wizard (whose forms are loaded
// then), maps no Qt Designer plugin, no web engine (Qt WebEngine, the old
// Qt WebKit), no Qt Quick and no OpenGL driver. The sign-in window brings
// the web engine and OpenGL along when it opens; the idle program has no use
// for them. Nor does a start that checks the token of a single-sign-on
// account: run from an install tree with the built sign-on library and its
// browser module beside it, the program loads the library for the check and
// still maps no web engine.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "ApiStub.h"
#include "DriveProcess.h"
#include "ProcessMaps.h"
#include "SsoAdapter.h"
#include "TempDir.h"
#include "model/Account.h"
#include "model/ServiceDiscovery.h"
#include "qk/KVDatabase.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

using tvtest::kGlDriver;
using tvtest::mappedFiles;
using tvtest::mappedWith;

// The program on the test's display rather than offscreen.
std::vector<std::string> displayEnvironment() {
    std::vector<std::string> display{"QT_QPA_PLATFORM=xcb", std::string("DISPLAY=") + std::getenv("DISPLAY")};
    if (const char* authority = std::getenv("XAUTHORITY")) display.push_back(std::string("XAUTHORITY=") + authority);
    return display;
}

// The web engine's libraries, Qt's and the browser module.
const std::vector<std::string> kWebEngines{"libQt5WebEngine", "libQt5WebKit", "libQt5Quick", "libQt5Qml",
                                           "/libtvwebengine.so"};

TEST(DriveStartLibraries, TheStartedProgramMapsNoDesignerPluginWebEngineOrOpenGlDriver) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    TempDir tmp{"drive_start_libraries"};
    DriveUser user{tmp.path()};
    DriveProcess run(user);
    ASSERT_TRUE(run.start({}, displayEnvironment()));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    // The first-run wizard, answered by the box recorder, was made with its
    // forms: the start has done what it does.
    ASSERT_TRUE(tvtest::waitFor([&] { return user.logCount("Recorded box") > 0; })) << user.log();

    const std::vector<std::string> files = mappedFiles(run.pid());
    // The maps were read: the program's own file and Qt's are in them.
    ASSERT_NE("", mappedWith(files, {"/TavelaDrive"}));
    ASSERT_NE("", mappedWith(files, {"libQt5Widgets"}));
    EXPECT_EQ("", mappedWith(files, {"/plugins/designer/"}));
    EXPECT_EQ("", mappedWith(files, kWebEngines));
    EXPECT_EQ("", mappedWith(files, kGlDriver));
    EXPECT_TRUE(run.running()) << run.errors();
    EXPECT_EQ(0, run.stop()) << run.errors();
}

// An account signed on through the sign-on library (as a Files one), its
// server the API stand-in, written to the data file as an earlier run left it; it has no
// token yet. The records are written with the program's own classes, which
// want an application object.
bool writeSignOnAccount(const DriveUser& user, const std::string& server) {
    static int argc = 1;
    static char name[] = "drive_start_libraries_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    const Core::SAccount account = Core::AccountManager::createAccount("Cloud", QString::fromStdString(server), "", "",
                                                                       Core::AccountProperties::kOAuth);
    account->properties()->setSsoHostType(Core::SsoAdapter::Files);
    // A Node server without packages or sync: nothing but the token makes
    // the account valid or not.
    Core::NodeApiCaps caps;
    caps.fromVariantMap(QVariantMap{
        {"apis",
         QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", QString::fromStdString(server)}}}}});
    account->setNodeApiCaps(caps);
    std::filesystem::create_directories(std::filesystem::path(user.dataFile()).parent_path());
    Qk::Database::SqliteKVDatabase db(QString::fromStdString(user.dataFile()));
    return db.open() == 0 && db.createTable(QStringLiteral("account")) == 0 &&
           db.put(QStringLiteral("account"), account->id(), QVariant(account->values())) == 0;
}

TEST(DriveStartLibraries, AStartThatChecksASignOnTokenMapsNoWebEngine) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "runs under xvfb-run";
    TempDir tmp{"drive_start_libraries"};
    // The install tree: the program (its folder is where it loads the
    // sign-on library from), the built library and its browser module.
    const std::filesystem::path bin = tmp.file("install/bin");
    const std::string program = drivetest::installedProgram(bin, drivetest::signOnLibraries());

    Tavela::Testing::ApiStub server;
    DriveUser user{tmp.file("user")};
    ASSERT_TRUE(writeSignOnAccount(user, server.baseUrl()));
    DriveProcess run(user);
    run.setProgram(program);
    ASSERT_TRUE(run.start({}, displayEnvironment()));
    ASSERT_TRUE(run.waitPublished()) << run.errors() << user.log();
    // The start asked the library whether the account's token is still
    // good: it is not (there is none), so the program offers to review the
    // account, and the library made its token store beside the data file.
    ASSERT_TRUE(tvtest::waitFor([&] {
        return user.logCount("Recorded box (question): You have invalid accounts") > 0;
    })) << user.log();
    EXPECT_TRUE(std::filesystem::exists(user.dataRoot() + "/var/taveladrive-sso.data"));

    const std::vector<std::string> files = mappedFiles(run.pid());
    ASSERT_NE("", mappedWith(files, {(bin / "liblogonview.so").string()})) << user.log();
    EXPECT_EQ("", mappedWith(files, kWebEngines));
    EXPECT_TRUE(run.running()) << run.errors();
    EXPECT_EQ(0, run.stop()) << run.errors();
}

}  // namespace
