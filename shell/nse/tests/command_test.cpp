// The folder's command routine on the in-memory tree: verbs to command ids,
// the clipboard's data object and preferred effect, the order in which the
// selected items are asked, and the file operation an item queued.
#include <cstdlib>

#include "DataObject.h"
#include "NseTestTree.h"
#include "NseUtil.h"
#include "shell_clipboard.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// Sends command records through the root folder's RunCommand and judges them by the returned code,
// by what MemItem::commands saw, and by changes to the tree or to the scripted file operations.
// MemItem::answers sets, by item name, the code an item returns. Both are static, so tests that
// loop over cases clear or replace them between runs.
class CommandTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        for (const char* n : {"f1", "f2", "f3"}) tree.add(n, false);
    }
    // A selection of root children (absolute lists), as the file manager
    // hands one over.
    ComPtr<IShellItemArray> select(const std::vector<std::string>& names) {
        // Each list is a combined copy that the test owns; the child id is freed by its holder on
        // every pass. The combined lists are freed once the array exists, so the returned
        // selection must not depend on them.
        std::vector<PIDLIST_ABSOLUTE> lists;
        for (const std::string& n : names) {
            IdHolder child(id(n, false));
            lists.push_back(ILCombine(rootList, child.p));
        }
        ComPtr<IShellItemArray> out;
        EXPECT_EQ(S_OK, SHCreateShellItemArrayFromIDLists(static_cast<UINT>(lists.size()), lists.data(), out.put()));
        for (PIDLIST_ABSOLUTE l : lists) ILFree(l);
        return out;
    }
    // Names come in the order the items were asked, so comparing the whole vector checks order as
    // well as membership.
    std::vector<std::string> asked() const {
        std::vector<std::string> out;
        for (const CommandSeen& c : MemItem::commands) out.push_back(c.item);
        return out;
    }
    // Lists every operation recorded since the last reset, in order; a caller that wants one run's
    // verbs resets first.
    static std::vector<std::string> verbs() {
        std::vector<std::string> out;
        for (const auto& r : tvshell::ScriptedFileOperations::records()) out.push_back(r.verb);
        return out;
    }
};

TEST_F(CommandTest, VerbsBecomeFrameworkIdsOnlyOnAnExactMatch) {
    // id goes into the record and seen is what the item receives. The match is case-sensitive:
    // NewFolder gets its id while newfolder stays 0. A verb is looked up only when the id is 0, so
    // paste with 42 arrives as 42.
    const struct {
        const char* verb;
        int id;
        int seen;
    } cases[] = {
        {"copy", 0, kNseCmdCopy},
        {"paste", 0, kNseCmdPaste},
        {"delete", 0, kNseCmdDelete},
        {"properties", 0, kNseCmdProperties},
        {"NewFolder", 0, kNseCmdNewFolder},
        {"newfolder", 0, 0},
        {"open", 0, 0},
        {"paste", 42, 42},  // an id given keeps its own
        {nullptr, 0, 0},
    };
    MemItem::answers[""] = E_NOTIMPL;  // the root item leaves every command
    for (const auto& c : cases) {
        MemItem::commands.clear();
        NseCommand cmd;
        cmd.verb = c.verb;
        cmd.commandId = c.id;
        // With no selection the root's own item is asked once, even for an unknown or null verb.
        // Its E_NOTIMPL reaches the caller as S_FALSE.
        EXPECT_EQ(S_FALSE, root()->RunCommand(&cmd)) << (c.verb ? c.verb : "(none)");
        ASSERT_EQ(1u, MemItem::commands.size());
        EXPECT_EQ(c.seen, MemItem::commands[0].commandId) << (c.verb ? c.verb : "(none)");
    }
}

TEST_F(CommandTest, SelectedItemsAreAskedWhileTheyAnswerPlainly) {
    // E_NOTIMPL counts by position. From f1 it ends the round with S_FALSE, but after f1 has said
    // S_OK the same answer from f2 is passed over and f3 is still asked. NSE_S_COMMAND_DONE stops
    // early as S_OK, while S_FALSE or a failure stops and is returned as it is.
    const struct {
        std::vector<HRESULT> answers;
        std::vector<std::string> asked;
        HRESULT result;
    } cases[] = {
        {{S_OK, E_NOTIMPL, S_OK}, {"f1", "f2", "f3"}, S_OK}, {{E_NOTIMPL, S_OK, S_OK}, {"f1"}, S_FALSE},
        {{NSE_S_COMMAND_DONE, S_OK, S_OK}, {"f1"}, S_OK},    {{S_OK, E_FAIL, S_OK}, {"f1", "f2"}, E_FAIL},
        {{S_OK, S_FALSE, S_OK}, {"f1", "f2"}, S_FALSE},
    };
    for (const auto& c : cases) {
        MemItem::commands.clear();
        // A set answer replaces the item's own work: f1 says S_OK to delete in the first case and
        // is still there to be asked in the second.
        MemItem::answers = {{"f1", c.answers[0]}, {"f2", c.answers[1]}, {"f3", c.answers[2]}};
        ComPtr<IShellItemArray> selection = select({"f1", "f2", "f3"});
        NseCommand cmd;
        cmd.verb = "delete";
        cmd.selection = selection.get();
        EXPECT_EQ(c.result, root()->RunCommand(&cmd));
        EXPECT_EQ(c.asked, asked());
    }
}

TEST_F(CommandTest, ShellItemsOutsideTheFolderAreSkipped) {
    // Neither a grandchild nor an item of an unknown name maps to a child.
    std::vector<PIDLIST_ABSOLUTE> lists;
    // The three lists name A/B, which is two levels down, then ghost, which is not in the tree,
    // and last f2. The valid one comes last to show that the skipped ones do not end the round.
    IdHolder a(id("A", true)), b(id("B", true)), f2(id("f2", false)), ghost(id("ghost", false));
    IdHolder ab(ILCombine(a.p, b.p));
    lists.push_back(ILCombine(rootList, ab.p));
    lists.push_back(ILCombine(rootList, ghost.p));
    lists.push_back(ILCombine(rootList, f2.p));
    ComPtr<IShellItemArray> selection;
    ASSERT_EQ(S_OK, SHCreateShellItemArrayFromIDLists(3, lists.data(), selection.put()));
    for (PIDLIST_ABSOLUTE l : lists) ILFree(l);
    NseCommand cmd;
    cmd.commandId = kNseCmdDelete;
    cmd.selection = selection.get();
    // No answer is set, so f2's item really deletes its node, and the two skipped entries leave
    // the result at S_OK.
    EXPECT_EQ(S_OK, root()->RunCommand(&cmd));
    EXPECT_EQ(std::vector<std::string>{"f2"}, asked());
    EXPECT_EQ(nullptr, tree.find("f2"));
}

TEST_F(CommandTest, TheClipboardLendsItsObjectAndPreferredEffectForTheCall) {
    // With nothing on the clipboard the paste is still sent, without data, and the link effect
    // given in the record arrives unchanged.
    NseCommand empty;
    empty.verb = "paste";
    empty.dropEffect = DROPEFFECT_LINK;
    MemItem::answers[""] = S_OK;
    EXPECT_EQ(S_OK, root()->RunCommand(&empty));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_FALSE(MemItem::commands[0].hadData);
    EXPECT_EQ(DROPEFFECT_LINK, MemItem::commands[0].dropEffect);

    // The S_OK set above would keep the root item from doing the paste; without it the item adds
    // new.txt to the tree.
    MemItem::answers.clear();
    MemItem::commands.clear();
    ComPtr<IDataObject> data;
    ASSERT_EQ(S_OK, tvshell::createDataObject(data.put()));
    HGLOBAL drop = tvshell::makeHDrop({"/somewhere/new.txt"});
    ASSERT_EQ(S_OK, NseSetDataGlobal(data.get(), CF_HDROP, drop));
    const DWORD move = DROPEFFECT_MOVE;
    ASSERT_EQ(S_OK, NseSetDataBytes(data.get(), NseGetFormats().preferredDropEffect, &move, sizeof move));
    ASSERT_EQ(S_OK, OleSetClipboard(data.get()));
    // AddRef returns the new count, so one less is the count before the call. It is taken after
    // OleSetClipboard, so that any reference the clipboard holds is already included and only one
    // left by RunCommand would show.
    const ULONG held = data->AddRef() - 1;
    data->Release();
    NseCommand paste;
    // No effect is set here, so the move seen below has to come from the clipboard's preferred
    // effect.
    paste.verb = "paste";
    EXPECT_EQ(S_OK, root()->RunCommand(&paste));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_TRUE(MemItem::commands[0].hadData);
    EXPECT_EQ(DROPEFFECT_MOVE, MemItem::commands[0].dropEffect);
    EXPECT_NE(nullptr, tree.find("new.txt"));
    // The record gives the object back, with no reference left behind.
    EXPECT_EQ(nullptr, paste.dataObject);
    EXPECT_EQ(held, data->AddRef() - 1);
    data->Release();
}

// A file operation queued in the record: a move runs before the routine
// returns and reports an abort; a copy with the data formats on runs on a
// worker; the record is emptied either way.
TEST_F(CommandTest, QueuedFileOperationsRunByEffect) {
    ComPtr<IDataObject> data;
    ASSERT_EQ(S_OK, tvshell::createDataObject(data.put()));
    // A move is a copy followed by a separate delete, each with its own perform; when the first
    // perform aborts, the delete is never issued. The third case shows that a copy with the
    // formats off also finishes before the return, since its abort reaches the caller as E_ABORT.
    const struct {
        DWORD effect;
        bool formats;
        bool aborted;
        HRESULT result;
        std::vector<std::string> verbs;
    } cases[] = {
        {DROPEFFECT_MOVE, true, false, S_OK, {"copy", "perform", "delete", "perform"}},
        {DROPEFFECT_MOVE, true, true, E_ABORT, {"copy", "perform"}},
        {DROPEFFECT_COPY, false, true, E_ABORT, {"copy", "perform"}},
        {DROPEFFECT_COPY, true, false, S_OK, {"copy", "perform"}},
    };
    MemItem::answers[""] = S_OK;
    for (const auto& c : cases) {
        // verbs() returns the whole record, so without this the previous case's verbs would be
        // compared too.
        tvshell::ScriptedFileOperations::reset();
        if (c.aborted) tvshell::ScriptedFileOperations::failNextPerform(S_OK, true);
        module.bools[kNseCfgDataFormats] = c.formats;
        NseCommand cmd;
        cmd.commandId = kNseCmdPaste;
        cmd.dataObject = data.get();
        cmd.dropEffect = c.effect;
        // The test frees neither this block nor the file operation. RunCommand takes over both and
        // must leave null pointers in the record.
        cmd.scratch = std::malloc(16);
        ASSERT_EQ(S_OK, NseCreateFileOperation(nullptr, 0, &cmd.fileOperation));
        ComPtr<IShellItem> target;
        ASSERT_EQ(S_OK, SHCreateItemFromIDList(rootList, IID_IShellItem, target.putVoid()));
        ASSERT_EQ(S_OK, cmd.fileOperation->CopyItems(data.get(), target.get()));
        cmd.deleteAfterCopy = c.effect == DROPEFFECT_MOVE;
        EXPECT_EQ(c.result, root()->RunCommand(&cmd));
        EXPECT_EQ(nullptr, cmd.fileOperation);
        EXPECT_EQ(nullptr, cmd.scratch);
        // The last case may still be performing on its worker when RunCommand returns; reading the
        // verbs earlier would race with it.
        tvshell::waitShellThreads();
        EXPECT_EQ(c.verbs, verbs());
    }
}

}  // namespace
