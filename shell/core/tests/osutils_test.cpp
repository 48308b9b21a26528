// The extension's system utilities: process names, centring, the PNG
// pictures, the log file's place, and the window walk over the scripted
// shell (which windows are notified, closed or turned to a path).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ListedAccounts.h"
#include "OsUtils.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "com_text.h"
#include "os_facts.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

namespace {

using namespace Didez;
using tvshell::ScriptedShell;

// Every name goes through both checks, so a row also shows that neither check answers for the
// other's process. The match covers the whole name: a prefix as in "myexplorer.exe" or a suffix as
// in "explorer.exe.bak" fails it, and the drive's name is expected without ".exe".
TEST(OsNames, ProcessNamesAreWholeNamesWithoutLetterCase) {
    const struct {
        const char* name;
        bool explorer;
        bool drive;
    } cases[] = {
        {"explorer.exe", true, false},
        {"EXPLORER.EXE", true, false},
        {"myexplorer.exe", false, false},
        {"explorer.exe.bak", false, false},
        {"", false, false},
        {"TavelaDrive", false, true},
        {"taveladrive", false, true},
        {"TavelaDrive.exe", false, false},
        {"TavelaDrive2", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.explorer, OS::isExplorerProcessName(c.name)) << c.name;
        EXPECT_EQ(c.drive, OS::isDriveProcessName(c.name)) << c.name;
    }
}

// In the first row the reference's middle is (600, 500); half of 300 by 200 taken off gives the
// corner (450, 400). In the fourth, 500 - 1000 = -500 is first raised to 0, and the right edge at
// 2000 then pulls the window back by 80. The near edge must be handled before the far one, or a
// window wider than the screen would end at 0 instead of -80.
TEST(OsCenter, CentredThenKeptOnTheScreen) {
    const struct {
        OS::Rect window, reference;
        int32_t screenWidth, screenHeight;
        OS::Rect expected;
    } cases[] = {
        {{0, 0, 300, 200}, {100, 100, 1100, 900}, 1920, 1080, {450, 400, 750, 600}},
        {{0, 0, 300, 200}, {-400, -300, 0, 0}, 1920, 1080, {0, 0, 300, 200}},               // off the origin
        {{0, 0, 300, 200}, {1800, 1000, 1900, 1060}, 1920, 1080, {1620, 880, 1920, 1080}},  // past the far edges
        {{0, 0, 2000, 200}, {0, 0, 1000, 800}, 1920, 1080, {-80, 300, 1920, 500}},          // wider than the screen
        {{0, 0, 301, 201}, {0, 0, 1000, 800}, 1920, 1080, {349, 299, 650, 500}},            // halves toward zero
    };
    // The size must survive the move. In the last row (1000 - 301) / 2 = 349.5 becomes 349, and
    // the right edge is 349 + 301 = 650.
    for (const auto& c : cases) {
        const OS::Rect got = OS::centerWindow(c.window, c.reference, c.screenWidth, c.screenHeight);
        EXPECT_TRUE(got == c.expected) << got.left << "," << got.top << " " << got.right << "," << got.bottom;
    }
}

TEST(OsPictures, PngResourcesAsBase64) {
    const std::string folder = OS::loadPngResourceBase64(147);
    EXPECT_EQ(0u, folder.rfind("iVBORw0KGgo", 0));                // the PNG signature
    EXPECT_EQ(folder, OS::loadPngResourceBase64(147 + 0x10000));  // only the low 16 bits count
    // An id without a picture gives empty text, not an error.
    EXPECT_EQ("", OS::loadPngResourceBase64(999));
}

TEST(OsLog, TheLogFileLiesUnderTheDataFolderOrItsLowCounterpart) {
    TempDir dir("tvdrive_os");
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    EXPECT_EQ(dir.file("data") + "/Tavela/Tavela Didez/var/log/tavelaexplorer.log", OS::logFilePath());
    // Asking for the path also makes the folder: nothing else in this test creates it, so this
    // check has to follow the call above.
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("data") + "/Tavela/Tavela Didez/var/log"));
    tvos::setIntegrityLevel(tvos::Integrity::Low);
    // "Low" is appended to the data folder's own name, so the result is a sibling of that folder
    // and not a folder inside it.
    EXPECT_EQ(dir.file("data") + "Low/Tavela/Tavela Didez/var/log/tavelaexplorer.log", OS::logFilePath());
    // The level outlives this test unless it is set back, and later tests in the same process
    // would then get the "Low" path.
    tvos::setIntegrityLevel(tvos::Integrity::Medium);
}

// Gives each test an empty scripted shell and an account list that holds only "acc1". A namespace
// window whose first name below the root is anything else therefore belongs to a vanished account.
class ShellWindowsTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        ScriptedShell::registerClass();
        ScriptedShell::reset();
        accounts_ = std::make_shared<shelltest::ListedAccounts>(std::vector<std::string>{"acc1"});
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
    }
    void TearDown() override {
        ScriptedShell::reset();
        TaskMemFixture::TearDown();
    }

    static std::string root() { return OS::rootParsingName(); }
    // Opens a scripted window and returns its number. Numbers count from 1 in order of creation
    // after a reset, so the third window of a test is 3.
    static int window(const std::string& name) {
        HRESULT hr = S_OK;
        const int w = ScriptedShell::addWindow(name, &hr);
        EXPECT_TRUE(SUCCEEDED(hr)) << name;
        return w;
    }
    // Turns a parsing name into the bytes of its item list, so that lists can be compared by
    // content and not by pointer. The bytes are copied out before the list is freed.
    static std::vector<BYTE> listOf(const std::string& name) {
        PIDLIST_ABSOLUTE list = nullptr;
        EXPECT_TRUE(SUCCEEDED(ScriptedShell::parse(name, &list))) << name;
        std::vector<BYTE> bytes = tvshell::ilBytes(list);
        ILFree(list);
        return bytes;
    }
    // Returns the notified folders in the order they were sent, and checks on the way that each
    // was a directory update.
    static std::vector<std::vector<BYTE>> notified() {
        std::vector<std::vector<BYTE>> out;
        for (const tvshell::ShellNotify& n : ScriptedShell::notifications()) {
            EXPECT_EQ(SHCNE_UPDATEDIR, n.event);
            out.push_back(n.item1);
        }
        return out;
    }

    std::shared_ptr<shelltest::ListedAccounts> accounts_;
};

TEST_F(ShellWindowsTest, RefreshClosesOnlyWindowsOfVanishedAccounts) {
    const int known = window(root() + "\\acc1\\docs");
    const int gone = window(root() + "\\gone\\docs");
    const int local = window("/home/u");
    const int top = window(root());
    EXPECT_EQ(S_OK, OS::refreshTavelaShellWindows());
    // Only the window below "gone" is closed. The root window names no account and "/home/u" lies
    // outside the namespace, so both stay open.
    EXPECT_EQ(std::vector<int>{gone}, ScriptedShell::quits());
    // The root first, then every window from the last to the first.
    EXPECT_EQ((std::vector<std::vector<BYTE>>{listOf(root()), listOf(root()), listOf("/home/u"),
                                              listOf(root() + "\\gone\\docs"), listOf(root() + "\\acc1\\docs")}),
              notified());
    (void)known;
    (void)local;
    (void)top;
}

// A failed read says nothing about which accounts exist, so "gone" must not be taken for vanished;
// otherwise one failed read would close the user's windows. The refresh itself still happens: one
// notice for the root and one for each of the two windows make three.
TEST_F(ShellWindowsTest, AfterAFailedAccountReadNoWindowIsClosed) {
    window(root() + "\\gone\\docs");
    window(root() + "\\acc1");
    accounts_->failing = true;
    EXPECT_EQ(S_OK, OS::refreshTavelaShellWindows());
    EXPECT_TRUE(ScriptedShell::quits().empty());
    EXPECT_EQ(3u, notified().size());
}

TEST_F(ShellWindowsTest, AFailingWindowEndsTheWalkWithItsResult) {
    const int first = window(root() + "\\gone\\a");
    const int middle = window("/home/u");
    window(root() + "\\gone\\c");
    // The fault sits in the middle window, so the walk has one window behind it and one still
    // ahead when it breaks off.
    ScriptedShell::failAt(middle, tvshell::ShellStep::FolderView, E_NOINTERFACE);
    EXPECT_EQ(E_NOINTERFACE, OS::refreshTavelaShellWindows());
    // The last window was walked first; the first one is never reached.
    EXPECT_EQ(std::vector<int>{3}, ScriptedShell::quits());
    // These are the root and window 3. The middle window fails before its own notice is sent.
    EXPECT_EQ(2u, notified().size());
    (void)first;
}

// The walk starts at the newest window, so the one opened last is taken although "acc1" also has a
// namespace window. The file name is dropped from the path: "acc1\docs\report.txt" leads to the
// folder "acc1\docs".
TEST_F(ShellWindowsTest, NavigationTurnsTheFirstNamespaceWindowToThePathsFolder) {
    window(root() + "\\acc1");
    const int other = window("/home/u");
    const int ns = window(root() + "\\acc1\\docs");
    (void)other;
    EXPECT_EQ(S_OK, OS::navigateToPath(u"acc1\\docs\\report.txt"));
    const std::vector<tvshell::ShellWindowRecord> browses = ScriptedShell::browses();
    ASSERT_EQ(1u, browses.size());
    EXPECT_EQ(ns, browses[0].window);
    // The flag makes the found window itself change folder instead of opening another one.
    EXPECT_EQ(SBSP_SAMEBROWSER, browses[0].flags);
    ASSERT_EQ(1u, browses[0].lists.size());
    EXPECT_EQ(listOf(root() + "\\acc1\\docs"), browses[0].lists[0]);
}

// Having no window to turn counts as success, so the caller gets S_OK and the local window is left
// where it was.
TEST_F(ShellWindowsTest, NavigationWithoutANamespaceWindowDoesNothing) {
    window("/home/u");
    EXPECT_EQ(S_OK, OS::navigateToPath(u"acc1\\docs\\report.txt"));
    EXPECT_TRUE(ScriptedShell::browses().empty());
}

}  // namespace
