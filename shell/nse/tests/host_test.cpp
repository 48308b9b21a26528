// The shell host lists the test extension's three-level in-memory tree end
// to end: the library is found through the registry stand-in, loaded, bound
// and walked by script, as the file manager would; then it acts on the tree
// through the folder's menus and drop targets, which reach the items through
// the framework's command routine.
#include <gtest/gtest.h>

#include <sstream>

#include "ScopedEnv.h"
#include "ShellHost.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "shell_clipboard.h"
#include "shell_idlist.h"

namespace {

class HostWalkTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv registry{"TV_REGISTRY_DIR", dir.path()};
    ScopedEnv temp{"TMPDIR", dir.path()};

    void SetUp() override {
        const std::string key = std::string("Software\\Classes\\CLSID\\") + PLAT_SHELL_ROOT_ID + "\\InprocServer32";
        ASSERT_EQ(
            0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key.c_str(), "", PLAT_REG_SZ, NSE_TESTEXT));
    }
    std::string run(const std::string& script, int* exit) {
        std::istringstream in(script);
        std::ostringstream out, err;
        char program[] = "tvshellhost";
        char* argv[] = {program, nullptr};
        *exit = tvhost::hostMain(1, argv, in, out, err);
        return out.str() + err.str();
    }
};

// Rows escape "\\" as "\\\\".
std::string escaped(const std::string& text) { return tvhost::escapeText(text); }

std::string hexBytes(PCUITEMID_CHILD id) {
    std::string out;
    char buf[3];
    for (UINT i = 0; i < id->mkid.cb; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", reinterpret_cast<const BYTE*>(id)[i]);
        out += buf;
    }
    return out;
}

TEST_F(HostWalkTest, ListsThreeLevelsWithAttributesAndNames) {
    PITEMID_CHILD work = tvshell::makeNamedItemId(kItemKindFolder, "Work");
    const std::string workHex = hexBytes(work);
    ILFree(work);
    int exit = -1;
    const std::string out =
        run("bind\n"
            "enum \\ 60\n"
            "enum Docs 60\n"
            "enum Docs\\Work 60\n"
            "attrs Docs 20000000\n"
            "attrs Docs\\Work\\plan.txt\n"
            "name Docs\\Work\\plan.txt 0\n"
            "name Docs\\Work\\plan.txt 8001\n"
            "prop Docs\\Work\\plan.txt ItemFolderPathDisplay\n"
            "idchild Docs " +
                workHex +
                "\n"
                "idchild Docs 0400C300\n"
                "rename readme.txt info.txt\n"
                "enum \\ 40\n"
                "copy Docs\\notes.txt Docs\\Work\n"
                "name missing 0\n",
            &exit);
    EXPECT_EQ(0, exit) << out;
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    const std::string expected = "bind 0x00000000\t" + root +
                                 "\n"
                                 "  Docs\t0x20000000\n"
                                 "  readme.txt\t0x00400000\n"
                                 "enum 0x00000000\t2\n"
                                 "  Work\t0x20000000\n"
                                 "  notes.txt\t0x00400000\n"
                                 "enum 0x00000000\t2\n"
                                 "  plan.txt\t0x00400000\n"
                                 "enum 0x00000000\t1\n"
                                 "attrs 0x00000000\t0x20000000\n"
                                 "attrs 0x00000000\t0x00400011\n"
                                 "name 0x00000000\tplan.txt\n"
                                 "name 0x00000000\tplan.txt\n"
                                 "prop 0x00000000\t" +
                                 escaped(root) + "\\\\Docs\\\\Work\n" +
                                 "idchild 0x00000000\tWork\n"
                                 "idchild 0x80070002\n"
                                 "rename 0x00000000\tinfo.txt\n"
                                 "  Docs\t0x20000000\n"
                                 "  info.txt\t0x00400000\n"
                                 "enum 0x00000000\t2\n"
                                 "copy 0x00000000\t2\n"
                                 "name 0x80070002\n";
    EXPECT_EQ(expected, out);
    // The copy's data object runs the library's code: it left the clipboard
    // before the library was unloaded, so the next run never calls into it.
    tvcom::ComPtr<IDataObject> left;
    EXPECT_EQ(E_FAIL, OleGetClipboard(left.put()));
}

TEST_F(HostWalkTest, CommandsBeforeBindAndBadArgumentsFail) {
    int exit = -1;
    const std::string out = run("enum \\ 60\nbind\nenum \\ zz\nattrs\n", &exit);
    EXPECT_EQ(0, exit);
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    EXPECT_EQ("enum 0x8000FFFF\nbind 0x00000000\t" + root + "\nenum 0x80070057\nattrs 0x80070057\n", out);
}

// New folders, deletes, drops, pastes and menu verbs go through the
// folders' context menus and drop targets to the items.
TEST_F(HostWalkTest, ActsOnTheTreeThroughMenusAndDropTargets) {
    const std::string a = dir.path() + "/a.txt", b = dir.path() + "/b.txt";
    int exit = -1;
    const std::string out =
        run("bind\n"
            "menu Docs\\notes.txt #1\n"
            "newfolder Docs\n"
            "newfolder Docs\n"
            "delete Docs\\notes.txt readme.txt\n"
            "delete Docs\\notes.txt\n"
            "enum Docs 60\n"
            "drop Docs\\Work 3 " +
                a + " " + b +
                "\n"
                "drop readme.txt 1 " +
                a +
                "\n"
                "enum Docs\\Work 40\n"
                "copy Docs\\Work\\plan.txt\n"
                "paste \\ move\n"
                "menu \\ #1\n"
                "menu readme.txt #7\n"
                "enum \\ 60\n",
            &exit);
    EXPECT_EQ(0, exit) << out;
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    const std::string expected = "bind 0x00000000\t" + root +
                                 "\n"
                                 // Properties reaches the item, which leaves it: nothing handled it.
                                 "  0\tDelete\t0x00000000\n"
                                 "  1\tProperties\t0x00000000\n"
                                 "menu 0x00000001\t2\n"
                                 "newfolder 0x00000000\n"
                                 "newfolder 0x00000000\n"
                                 // One selection is one folder's items.
                                 "delete 0x80070057\n"
                                 "delete 0x00000000\t1\n"
                                 "  Work\t0x20000000\n"
                                 "  New folder\t0x20000000\n"
                                 "  New folder (2)\t0x20000000\n"
                                 "enum 0x00000000\t3\n"
                                 "drop 0x00000000\t0x00000001\t0x00000001\n"
                                 // A file takes no drop: no command runs.
                                 "drop 0x00000000\t0x00000000\t0x00000001\n"
                                 "  plan.txt\t0x00400000\n"
                                 "  a.txt\t0x00400000\n"
                                 "  b.txt\t0x00400000\n"
                                 "enum 0x00000000\t3\n"
                                 "copy 0x00000000\t1\n"
                                 "paste 0x00000000\n"
                                 "  0\tPaste\t0x00000000\n"
                                 "  1\tNew folder\t0x00000000\n"
                                 "menu 0x00000000\t2\n"
                                 "  0\tDelete\t0x00000000\n"
                                 "  1\tProperties\t0x00000000\n"
                                 "menu 0x80070057\t2\n"
                                 "  Docs\t0x20000000\n"
                                 "  readme.txt\t0x00400000\n"
                                 "  plan.txt\t0x00400000\n"
                                 "  New folder\t0x20000000\n"
                                 "enum 0x00000000\t4\n";
    EXPECT_EQ(expected, out);
}

// The copy engine makes a new file and a new folder through the transfer
// destination of a folder that answers a name it does not hold with a
// failure rather than success and no item (Docs\Work): the name is free,
// and both are made, the folder at once and announced. A file name the
// folder holds is refused without leave to overwrite.
TEST_F(HostWalkTest, TheCopyEngineMakesNewItemsInAFolderWhoseLookUpFailsForAFreeName) {
    int exit = -1;
    const std::string out =
        run("bind\n"
            "create Docs\\Work new.txt 80\n"
            "create Docs\\Work Made 10\n"
            "create Docs\\Work plan.txt 80\n"
            "enum Docs\\Work 60\n"
            "notify\n",
            &exit);
    EXPECT_EQ(0, exit) << out;
    const std::string work = escaped(std::string("::") + PLAT_SHELL_ROOT_ID + "\\Docs\\Work\\");
    const std::string expected = "bind 0x00000000\t::" + std::string(PLAT_SHELL_ROOT_ID) +
                                 "\n"
                                 "create 0x00000000\t" +
                                 work +
                                 "new.txt\t0x00000080\n"
                                 "create 0x00000000\t" +
                                 work +
                                 "Made\t0x00000010\n"
                                 // ERROR_FILE_EXISTS
                                 "create 0x80070050\n"
                                 "  plan.txt\t0x00400000\n"
                                 "  Made\t0x20000000\n"
                                 "enum 0x00000000\t2\n"
                                 "  0x00000008\t0x00001000\t" +
                                 work + "Made\n" + "notify 0x00000000\n";
    EXPECT_EQ(expected, out);
}

// The command bar of a folder: its item's "CommandMenu" listed as the
// file manager's command bar shows it, and one command invoked through the
// folder's command routine.
TEST_F(HostWalkTest, ListsAndRunsTheCommandBar) {
    int exit = -1;
    const std::string out =
        run("bind\n"
            "commands \\\n"
            "commands Docs 0\n"
            "enum Docs 20\n"
            "commands Docs 3\n"
            "commands Docs\\notes.txt\n",
            &exit);
    EXPECT_EQ(0, exit) << out;
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    const std::string rows =
        "  New folder\t0x00000000\t0x00000000\t{D440A552-EFFE-0006-8271-54B50C4E250D}\n"
        "  \t0x00000008\t0x00000000\t{D440A552-EFFE-0000-8271-54B50C4E250D}\n"
        "  View\t0x00000001\t0x00000000\t{D440A552-EFFE-0002-8271-54B50C4E250D}\n";
    const std::string expected = "bind 0x00000000\t" + root + "\n" + rows + "commands 0x00000000\t3\n" + rows +
                                 "commands 0x00000000\t3\n"
                                 "  Work\t0x20000000\n"
                                 "  notes.txt\t0x00400000\n"
                                 "  New folder\t0x20000000\n"
                                 "enum 0x00000000\t3\n" +
                                 rows +
                                 "commands 0x80070057\t3\n"
                                 // A file is no folder: it has no command bar.
                                 "commands 0x80070057\n";
    EXPECT_EQ(expected, out);
}

}  // namespace
