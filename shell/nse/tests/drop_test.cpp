// The drop target: the effect shown while dragging with and without
// modifiers, and drops onto the folder and its children, whose effect and
// data-object marks tell what really happened.
#include "DropTarget.h"
#include "NseTestTree.h"
#include "shell_clipboard.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// Takes a drop target through DragEnter, DragOver, DragLeave and Drop with a data object that
// lists two files, then compares the effect handed back, the commands MemItem recorded and the
// marks written on the data object. Targets come from the folder's background, from a child, or
// directly from NseCreateDropTarget. DragEnter has to come before Drop, because a drop without an
// accepted effect from the drag runs no command.
class DropTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        ASSERT_EQ(S_OK, tvshell::createDataObject(data.put()));
        STGMEDIUM medium{TYMED_HGLOBAL, tvshell::makeHDrop({"/home/u/report.pdf", "/home/u/notes.txt"}), nullptr};
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        // TRUE hands the medium to the data object on success, so the test must not free the
        // global block itself.
        ASSERT_EQ(S_OK, data->SetData(&format, &medium, TRUE));
    }
    ComPtr<IDropTarget> background() {
        ComPtr<IDropTarget> target;
        EXPECT_EQ(S_OK, folder->CreateViewObject(nullptr, IID_IDropTarget, target.putVoid()));
        return target;
    }
    // The 4-byte value of a named format on the data object; -1 when absent.
    long mark(const char16_t* name) {
        std::vector<BYTE> bytes;
        const CLIPFORMAT format = static_cast<CLIPFORMAT>(RegisterClipboardFormatW(name));
        // A value of any other size also counts as absent. A stored 0 stays distinct from -1,
        // which lets tests tell a drop that failed from one that never ran.
        if (FAILED(tvshell::getDataBytes(data.get(), format, &bytes)) || bytes.size() != 4) return -1;
        DWORD value = 0;
        std::memcpy(&value, bytes.data(), 4);
        return static_cast<long>(value);
    }
    ComPtr<IDataObject> data;
    POINTL at{0, 0};
};

TEST_F(DropTest, ModifiersSwapCopyAndMoveAndRefuseEverythingElse) {
    // accepted is what the item allows and shown is what the caller sees. Either key swaps a lone
    // copy with a lone move; anything else becomes none. Copy and move together with Shift
    // therefore give none, not the pair swapped, while a link survives only without keys.
    const struct {
        DWORD accepted;
        DWORD keys;
        DWORD shown;
    } cases[] = {
        {DROPEFFECT_COPY, 0, DROPEFFECT_COPY},
        {DROPEFFECT_COPY, MK_CONTROL, DROPEFFECT_MOVE},
        {DROPEFFECT_COPY, MK_SHIFT, DROPEFFECT_MOVE},
        {DROPEFFECT_MOVE, MK_SHIFT, DROPEFFECT_COPY},
        {DROPEFFECT_LINK, 0, DROPEFFECT_LINK},
        {DROPEFFECT_LINK, MK_CONTROL, DROPEFFECT_NONE},
        {DROPEFFECT_COPY | DROPEFFECT_MOVE, MK_SHIFT, DROPEFFECT_NONE},
        {DROPEFFECT_NONE, MK_CONTROL, DROPEFFECT_NONE},
    };
    ComPtr<IDropTarget> target = background();
    for (const auto& c : cases) {
        MemItem::forcedDropEffect = static_cast<int>(c.accepted);
        // 0xFF matches no expected effect, so a call that leaves the value untouched fails the
        // check.
        DWORD effect = 0xFF;
        ASSERT_EQ(S_OK, target->DragEnter(data.get(), c.keys, at, &effect));
        EXPECT_EQ(c.shown, effect) << c.accepted << " with keys " << c.keys;
        effect = 0xFF;
        ASSERT_EQ(S_OK, target->DragOver(c.keys, at, &effect));
        EXPECT_EQ(c.shown, effect) << c.accepted << " with keys " << c.keys;
    }
}

TEST_F(DropTest, WithoutDataOrAfterLeavingNothingIsAcceptedOrRun) {
    ComPtr<IDropTarget> target = background();
    DWORD effect = 0xFF;
    ASSERT_EQ(S_OK, target->DragEnter(nullptr, 0, at, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    ASSERT_EQ(S_OK, target->DragEnter(data.get(), 0, at, &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    ASSERT_EQ(S_OK, target->DragLeave());
    // Leaving forgets the accepted copy, so the same target now shows none until another
    // DragEnter.
    ASSERT_EQ(S_OK, target->DragOver(0, at, &effect));
    EXPECT_EQ(DROPEFFECT_NONE, effect);
    // A link is neither the copy accepted earlier nor none, so any write by Drop would show.
    effect = DROPEFFECT_LINK;
    EXPECT_EQ(S_OK, target->Drop(data.get(), 0, at, &effect));
    EXPECT_EQ(DROPEFFECT_LINK, effect) << "the caller's effect is left alone";
    EXPECT_TRUE(MemItem::commands.empty());
    // Here -1 means the format was never written; a drop that ran and failed leaves 0.
    EXPECT_EQ(-1, mark(u"Performed DropEffect"));
}

TEST_F(DropTest, ASuccessfulDropCopiesAndMarksTheData) {
    ComPtr<IDropTarget> target = background();
    DWORD effect = 0;
    // The item accepts a copy, which Shift turns into a move.
    ASSERT_EQ(S_OK, target->DragEnter(data.get(), MK_SHIFT, at, &effect));
    EXPECT_EQ(DROPEFFECT_MOVE, effect);
    effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
    ASSERT_EQ(S_OK, target->Drop(data.get(), MK_SHIFT, at, &effect));
    // The item is told to move, yet the caller gets a copy. In OLE a source that sees a move
    // normally removes its originals, so this result leaves them in place.
    EXPECT_EQ(DROPEFFECT_COPY, effect) << "a drop never reports a move";
    EXPECT_EQ(1, mark(u"Performed DropEffect"));
    EXPECT_EQ(1, mark(u"Paste Succeeded"));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_EQ("", MemItem::commands[0].item) << "the folder's own item takes the paste";
    EXPECT_EQ(kNseCmdPaste, MemItem::commands[0].commandId);
    EXPECT_EQ(DROPEFFECT_MOVE, MemItem::commands[0].dropEffect);
    EXPECT_TRUE(MemItem::commands[0].hadData);
    EXPECT_NE(nullptr, tree.find("report.pdf"));
    EXPECT_NE(nullptr, tree.find("notes.txt"));
}

TEST_F(DropTest, ADropNoItemCarriedOutReportsNoEffect) {
    // A failure code passes through unchanged, but E_NOTIMPL, meaning that the item left the
    // command alone, becomes S_FALSE. In all three cases the effect is none.
    const struct {
        HRESULT answer;
        HRESULT result;
    } cases[] = {{E_FAIL, E_FAIL}, {E_NOTIMPL, S_FALSE}, {E_ACCESSDENIED, E_ACCESSDENIED}};
    for (const auto& c : cases) {
        // Marks stay on the object they were written to, so each case needs a new one. It goes
        // into the member because mark() reads from there.
        ComPtr<IDataObject> fresh;
        ASSERT_EQ(S_OK, tvshell::createDataObject(fresh.put()));
        data = fresh;
        MemItem::answers[""] = c.answer;
        // The new object carries no file list, so the accepted effect is set by hand; without one
        // the drop would not run.
        MemItem::forcedDropEffect = DROPEFFECT_COPY;
        ComPtr<IDropTarget> target = background();
        DWORD effect = 0;
        ASSERT_EQ(S_OK, target->DragEnter(data.get(), 0, at, &effect));
        effect = DROPEFFECT_COPY;
        EXPECT_EQ(c.result, target->Drop(data.get(), 0, at, &effect));
        EXPECT_EQ(DROPEFFECT_NONE, effect);
        EXPECT_EQ(0, mark(u"Performed DropEffect"));
        EXPECT_EQ(-1, mark(u"Paste Succeeded"));
    }
}

TEST_F(DropTest, AChildFolderTakesThePasteAsItsOwnItem) {
    IdHolder a(id("A", true));
    PCUITEMID_CHILD ids[1] = {a.p};
    ComPtr<IDropTarget> target;
    // The target is asked of the parent folder, but the paste is recorded for A itself and
    // report.pdf lands under A.
    ASSERT_EQ(S_OK, folder->GetUIObjectOf(nullptr, 1, ids, IID_IDropTarget, nullptr, target.putVoid()));
    DWORD effect = 0;
    ASSERT_EQ(S_OK, target->DragEnter(data.get(), 0, at, &effect));
    EXPECT_EQ(DROPEFFECT_COPY, effect);
    ASSERT_EQ(S_OK, target->Drop(data.get(), 0, at, &effect));
    ASSERT_EQ(1u, MemItem::commands.size());
    EXPECT_EQ("A", MemItem::commands[0].item);
    EXPECT_NE(nullptr, tree.find("A")->find("report.pdf"));
}

TEST_F(DropTest, AFileChildHasNoDropTargetAndItsDropGoesToTheFolder) {
    IdHolder file(id("top.txt", false));
    PCUITEMID_CHILD ids[1] = {file.p};
    ComPtr<IDropTarget> target;
    // The refusal shows that the folder offers drop targets for folder children but not for this
    // file.
    EXPECT_EQ(E_FAIL, folder->GetUIObjectOf(nullptr, 1, ids, IID_IDropTarget, nullptr, target.putVoid()));
    // One made for the file all the same binds no sub-folder for it.
    ASSERT_EQ(S_OK, NseCreateDropTarget(root(), file.p, nullptr, IID_IDropTarget, target.putVoid()));
    MemItem::forcedDropEffect = DROPEFFECT_COPY;
    DWORD effect = 0;
    ASSERT_EQ(S_OK, target->DragEnter(data.get(), 0, at, &effect));
    ASSERT_EQ(S_OK, target->Drop(data.get(), 0, at, &effect));
    ASSERT_EQ(1u, MemItem::commands.size());
    // With no sub-folder bound, the paste falls to the root folder's own item rather than to
    // top.txt.
    EXPECT_EQ("", MemItem::commands[0].item);
}

TEST_F(DropTest, PersistenceNamesItsClassAndNeedsAFolderForItsFile) {
    auto bare = tvcom::makeCom<CDropTarget>();
    // A non-null start value proves that GetCurFile clears the pointer even when it fails for lack
    // of a folder.
    LPWSTR path = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_UNEXPECTED, bare->GetCurFile(&path));
    EXPECT_EQ(nullptr, path);
    CLSID clsid{};
    ASSERT_EQ(S_OK, bare->GetClassID(&clsid));
    EXPECT_EQ(CLSID_DropTarget, clsid);
    EXPECT_EQ(E_NOTIMPL, bare->Save(u"x", TRUE));
    ComPtr<IDropTarget> target = background();
    ComPtr<IPersistFile> persist;
    ASSERT_EQ(S_OK, target.as(&persist));
    ASSERT_EQ(S_OK, persist->GetCurFile(&path));
    EXPECT_EQ(std::u16string(), std::u16string(path)) << "a namespace folder has no local path";
    // Even the empty path is a task-allocated string owned by the caller; left unfreed, it would
    // show up in the fixture's block count.
    CoTaskMemFree(path);
}

}  // namespace
