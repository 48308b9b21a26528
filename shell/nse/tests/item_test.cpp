// The item contract: the base item's properties on the in-memory tree, id
// ownership for ids at odd addresses, and the copy command's file
// operation.
#include <cstring>

#include "DataObject.h"
#include "NseTestTree.h"
#include "shell_propsys.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

using Prop = tvshell::ScopedPropVariant;

// Ids in kept_ are raw allocations owned by the fixture, because an item made from an aligned id
// points at the caller's id and does not free it.
class ItemTest : public NseTest {
protected:
    void TearDown() override {
        // TearDown runs after the test body has returned, so items held in its locals are already
        // destroyed when the ids they point at are freed.
        for (PITEMID_CHILD p : kept_) ILFree(p);
        NseTest::TearDown();
    }
    // A child of the sub-folder "A"; its id (not owned by the child) lives
    // to the end of the test.
    std::unique_ptr<CNseItem> childOfA(const std::string& name, bool isFolder, ComPtr<CShellFolder>* sub) {
        IdHolder a(id("A", true));
        EXPECT_EQ(S_OK, root()->BindSubFolder(a.p, sub));
        // The vector stores pointers, so its growth moves the pointers and not the ids; an item
        // made earlier keeps a valid id.
        kept_.push_back(id(name, isFolder));
        return (*sub)->ChildFor(kept_.back());
    }
    std::vector<PITEMID_CHILD> kept_;
};

TEST_F(ItemTest, VolumeIsRootIsTrueOnlyForTheRootItem) {
    Prop rootValue, childValue;
    // The property is a VARIANT_BOOL, whose true value is -1, so the test compares with
    // VARIANT_TRUE and not with 1.
    ASSERT_EQ(S_OK, root()->GetFolderItem()->GetProperty(PKEY_Volume_IsRoot, &rootValue.v));
    EXPECT_EQ(VT_BOOL, rootValue.v.vt);
    EXPECT_EQ(VARIANT_TRUE, rootValue.v.boolVal);
    EXPECT_TRUE(root()->GetFolderItem()->IsEmptyId());
    IdHolder a(id("A", true));
    // The child points into a.p. The holder is declared first and therefore destroyed last, which
    // keeps the id alive for as long as the item.
    auto child = root()->ChildFor(a.p);
    ASSERT_TRUE(child);
    // A child answers this key with S_OK and a false value; it does not fail, so callers must read
    // the value as well as the result.
    ASSERT_EQ(S_OK, child->GetProperty(PKEY_Volume_IsRoot, &childValue.v));
    EXPECT_EQ(VARIANT_FALSE, childValue.v.boolVal);
    EXPECT_FALSE(child->IsEmptyId());
}

TEST_F(ItemTest, ItemTypeSucceedsEmptyAndUnknownKeysFail) {
    IdHolder t(id("top.txt", false));
    auto child = root()->ChildFor(t.p);
    ASSERT_TRUE(child);
    Prop type, text, unknown;
    // For the two type keys success does not mean there is a value: the variant stays VT_EMPTY. An
    // unhandled key such as PKEY_Size differs only by its E_FAIL, so both result and type are
    // checked.
    EXPECT_EQ(S_OK, child->GetProperty(PKEY_ItemType, &type.v));
    EXPECT_EQ(VT_EMPTY, type.v.vt);
    EXPECT_EQ(S_OK, child->GetProperty(PKEY_ItemTypeText, &text.v));
    EXPECT_EQ(VT_EMPTY, text.v.vt);
    EXPECT_EQ(E_FAIL, child->GetProperty(PKEY_Size, &unknown.v));
    EXPECT_EQ(VT_EMPTY, unknown.v.vt);
}

TEST_F(ItemTest, FolderPathNarrowPutsTheLastPartFirst) {
    // A child of A\B: the folder path has a backslash.
    ComPtr<CShellFolder> a, b;
    IdHolder ida(id("A", true)), idb(id("B", true)), idf(id("deep.txt", false));
    // The folders are bound one level at a time, A from the root and B from A, so that the item's
    // folder path has two parts.
    ASSERT_EQ(S_OK, root()->BindSubFolder(ida.p, &a));
    ASSERT_EQ(S_OK, a->BindSubFolder(idb.p, &b));
    auto deep = b->ChildFor(idf.p);
    ASSERT_TRUE(deep);
    Prop narrow, pathNarrow, folderPath;
    // The folder path A\B is split at the backslash: the last part B comes first and the rest
    // follows in brackets, giving "B (A)". PKEY_ItemPathDisplayNarrow instead puts the item's name
    // first and the whole folder path in the brackets.
    ASSERT_EQ(S_OK, deep->GetProperty(PKEY_ItemFolderPathDisplayNarrow, &narrow.v));
    EXPECT_EQ("B (A)", tvshell::propVariantToUtf8(narrow.v));
    ASSERT_EQ(S_OK, deep->GetProperty(PKEY_ItemPathDisplayNarrow, &pathNarrow.v));
    EXPECT_EQ("deep.txt (A\\B)", tvshell::propVariantToUtf8(pathNarrow.v));
    ASSERT_EQ(S_OK, deep->GetProperty(PKEY_ItemFolderPathDisplay, &folderPath.v));
    EXPECT_EQ("A\\B", tvshell::propVariantToUtf8(folderPath.v));

    // A child of A: no backslash, the path itself.
    IdHolder at(id("a.txt", false));
    auto inA = a->ChildFor(at.p);
    ASSERT_TRUE(inA);
    Prop plain;
    // With the single part A there is nothing to put in brackets, and no empty pair is added.
    ASSERT_EQ(S_OK, inA->GetProperty(PKEY_ItemFolderPathDisplayNarrow, &plain.v));
    EXPECT_EQ("A", tvshell::propVariantToUtf8(plain.v));
}

TEST_F(ItemTest, DescriptionIdHoldsTheOtherKindAndTheRootClass) {
    IdHolder t(id("top.txt", false));
    auto child = root()->ChildFor(t.p);
    Prop v;
    ASSERT_EQ(S_OK, child->GetProperty(PKEY_DescriptionID, &v.v));
    ASSERT_EQ(VT_VECTOR | VT_UI1, v.v.vt);
    // The value is the raw structure as bytes: a 4-byte kind followed by a 16-byte class id, 20 in
    // all. Type and count are asserted first because the comparisons below read through pElems.
    ASSERT_EQ(20u, v.v.caub.cElems);
    SHDESCRIPTIONID expected{SHDID_FS_OTHER, CLSID_ShellFolder};
    EXPECT_EQ(0, std::memcmp(&expected, v.v.caub.pElems, 20));
    // The whole-structure comparison takes the kind from the header's constant. These literal
    // bytes also pin its value, 4 in little-endian order, so a changed constant would be noticed.
    const BYTE head[4] = {4, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(head, v.v.caub.pElems, 4));
}

TEST_F(ItemTest, StandardKeysFromTheFindRecordAndAttributes) {
    IdHolder a(id("A", true)), t(id("top.txt", false));
    auto folderItem = root()->ChildFor(a.p);
    auto fileItem = root()->ChildFor(t.p);
    // The table borrows plain pointers from the two unique_ptr locals above, which outlive it.
    // Numeric values are listed as decimal text so that one column serves numbers and strings.
    const struct {
        CNseItem* item;
        PROPERTYKEY key;
        std::string text;
    } cases[] = {
        {folderItem.get(), PKEY_SFGAOFlags,
         std::to_string(SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME | SFGAO_DROPTARGET)},
        {fileItem.get(), PKEY_SFGAOFlags, std::to_string(SFGAO_STREAM | SFGAO_CANCOPY | SFGAO_CANRENAME)},
        {fileItem.get(), PKEY_FileName, "top.txt"},
        {fileItem.get(), PKEY_ParsingName, "top.txt"},
        {folderItem.get(), PKEY_FileAttributes, std::to_string(FILE_ATTRIBUTE_DIRECTORY)},
        {fileItem.get(), PKEY_PerceivedType, "0"},
        {fileItem.get(), PKEY_ItemPathDisplay, "top.txt"},
    };
    for (const auto& c : cases) {
        // A fresh variant for each case keeps an earlier value from standing in for one that was
        // not written.
        Prop v;
        ASSERT_EQ(S_OK, c.item->GetProperty(c.key, &v.v)) << c.text;
        EXPECT_EQ(c.text, tvshell::propVariantToUtf8(v.v));
    }
    Prop sfgao;
    // The text comparison hides the variant's type, so the flags are read again to check that they
    // are a VT_UI4.
    ASSERT_EQ(S_OK, fileItem->GetProperty(PKEY_SFGAOFlags, &sfgao.v));
    EXPECT_EQ(VT_UI4, sfgao.v.vt);
    Prop fd;
    ASSERT_EQ(S_OK, fileItem->GetProperty(PKEY_FindData, &fd.v));
    // This is the size of WIN32_FIND_DATAW with 2-byte characters: 44 bytes of attributes, times
    // and sizes, 520 for the 260-character name and 28 for the 14-character short name.
    EXPECT_EQ(592u, fd.v.caub.cElems);
}

TEST_F(ItemTest, OddAddressIdsAreCopiedAndFreedByTheItem) {
    PITEMID_CHILD aligned = id("top.txt", false);
    // The same id one byte into a buffer: never on an 8-byte boundary.
    std::vector<BYTE> buffer(1 + tvshell::kNamedItemSize + 2);
    // The copy takes the item and its 2-byte terminator, so the bytes at offset 1 form a complete
    // id list.
    std::memcpy(buffer.data() + 1, aligned, tvshell::kNamedItemSize + 2);
    auto odd = reinterpret_cast<PCUITEMID_CHILD>(buffer.data() + 1);
    // The baseline is taken while the aligned id is already allocated, so that id is part of the
    // count and any difference comes from the items made below.
    const long before = tvcom::CoTaskMemOutstanding();
    {
        auto child = root()->ChildFor(odd);
        ASSERT_TRUE(child);
        // The item cannot use an odd address directly, so it owns a copy: one more owned id,
        // another address and one more allocation. Leaving the block destroys the item and brings
        // the count back.
        EXPECT_EQ(1, MemItem::ownedIds);
        EXPECT_NE(static_cast<const void*>(odd), static_cast<const void*>(child->GetItemId()));
        EXPECT_EQ(before + 1, tvcom::CoTaskMemOutstanding());
    }
    EXPECT_EQ(before, tvcom::CoTaskMemOutstanding());
    {
        auto child = root()->ChildFor(aligned);
        ASSERT_TRUE(child);
        // The counter stays at 1 because this item takes no copy. It returns the caller's own
        // pointer, so the caller must keep the id alive and free it.
        EXPECT_EQ(1, MemItem::ownedIds);
        EXPECT_EQ(static_cast<const void*>(aligned), static_cast<const void*>(child->GetItemId()));
    }
    EXPECT_EQ(before, tvcom::CoTaskMemOutstanding());
    // An odd id that names nothing: the copy is freed all the same.
    PITEMID_CHILD missing = id("none", false);
    std::memcpy(buffer.data() + 1, missing, tvshell::kNamedItemSize + 2);
    // Its bytes are already in the buffer. Freeing it before the count is compared leaves the
    // aligned id as the only one held by the test, as in the baseline.
    ILFree(missing);
    EXPECT_FALSE(root()->ChildFor(odd));
    EXPECT_EQ(before, tvcom::CoTaskMemOutstanding());
    ILFree(aligned);
}

TEST_F(ItemTest, CreateItemIdListWritesTheSize) {
    BYTE buffer[12] = {0, 0, 0xC3, 0, 7, 0, 0, 0, 0, 0, 0, 0};
    IdHolder list(NseCreateItemIdList(buffer, sizeof buffer));
    ASSERT_TRUE(list.p);
    // The size is written into the caller's buffer too, whose first two bytes were zero. The list
    // is then 14 bytes long: the 12-byte item plus the 2-byte terminator.
    EXPECT_EQ(12u, buffer[0]);
    EXPECT_EQ(14u, ILGetSize(list.p));
    EXPECT_EQ(1u, tvshell::ilCount(list.p));
    EXPECT_EQ(0xC3, tvshell::ilKind(list.p));
}

// The copy command: what it queues, and that a move deletes the originals
// only after a whole copy.
class CopyTest : public ItemTest {
protected:
    void SetUp() override {
        ItemTest::SetUp();
        IdHolder t(id("top.txt", false));
        PCUITEMID_CHILD ids[1] = {t.p};
        // A fatal failure in SetUp makes the test framework skip the body, so the tests can use
        // data without checking it.
        ASSERT_EQ(S_OK, folder->GetUIObjectOf(nullptr, 1, ids, IID_IDataObject, nullptr, data.putVoid()));
    }
    void TearDown() override {
        // The data object is released before the base fixture takes down the tree it was made
        // from.
        data.reset();
        ItemTest::TearDown();
    }
    // Lists the recorded calls in order, with queued steps and "perform" in one sequence, so a
    // test can check what came before what.
    std::vector<std::string> verbs() {
        std::vector<std::string> out;
        for (const auto& r : tvshell::ScriptedFileOperations::records()) out.push_back(r.verb);
        return out;
    }
    HRESULT run(DWORD effect) {
        NseCommand cmd;
        cmd.dataObject = data.get();
        cmd.dropEffect = effect;
        auto* item = static_cast<CNseBaseItem*>(root()->GetFolderItem());
        HRESULT hr = item->CopyItemsHere(&cmd);
        // CopyItemsHere queues the work and reports NSE_S_COMMAND_DONE; NsePerformCommand then
        // carries it out. Any other answer is returned as it is and nothing is performed.
        if (hr == NSE_S_COMMAND_DONE) hr = NsePerformCommand(&cmd);
        // The command holds the operation as a plain pointer, so the reference is given back here
        // whether or not the copy succeeded.
        if (cmd.fileOperation) cmd.fileOperation->Release();
        return hr;
    }
    ComPtr<IDataObject> data;
};

TEST_F(CopyTest, WithoutDataObjectFailsAndMakesNoOperation) {
    NseCommand cmd;
    EXPECT_EQ(E_FAIL, static_cast<CNseBaseItem*>(root()->GetFolderItem())->CopyItemsHere(&cmd));
    EXPECT_EQ(nullptr, cmd.fileOperation);
    EXPECT_TRUE(verbs().empty());
}

TEST_F(CopyTest, CopyQueuesOneCopyIntoTheFolder) {
    EXPECT_EQ(S_OK, run(DROPEFFECT_COPY));
    EXPECT_EQ((std::vector<std::string>{"copy", "perform"}), verbs());
    const auto r = tvshell::ScriptedFileOperations::records();
    EXPECT_EQ(std::vector<std::string>{"top.txt"}, r[0].items);
    EXPECT_EQ(FOFX_NOSKIPJUNCTIONS | FOF_NOCOPYSECURITYATTRIBS | FOF_NOCONFIRMMKDIR, r[0].flags);
}

TEST_F(CopyTest, MoveDeletesOnlyAfterAWholeCopy) {
    EXPECT_EQ(S_OK, run(DROPEFFECT_MOVE));
    // The delete has a perform of its own. Queued together with the copy, it could not depend on
    // how the copy ended.
    EXPECT_EQ((std::vector<std::string>{"copy", "perform", "delete", "perform"}), verbs());

    // A failed copy and an aborted one keep the originals.
    tvshell::ScriptedFileOperations::reset();
    tvshell::ScriptedFileOperations::failNextPerform(E_FAIL, false);
    EXPECT_EQ(E_FAIL, run(DROPEFFECT_MOVE));
    EXPECT_EQ((std::vector<std::string>{"copy", "perform"}), verbs());
    tvshell::ScriptedFileOperations::reset();
    // Here the perform itself returns S_OK and only the aborted flag is set. Success alone must
    // not lead to the delete, and the run reports E_ABORT.
    tvshell::ScriptedFileOperations::failNextPerform(S_OK, true);
    EXPECT_EQ(E_ABORT, run(DROPEFFECT_MOVE));
    EXPECT_EQ((std::vector<std::string>{"copy", "perform"}), verbs());
}

TEST_F(ItemTest, ShowPropertiesRunsThePropertiesVerbOnTheFolder) {
    NseCommand cmd;
    EXPECT_EQ(NSE_S_COMMAND_DONE, static_cast<CNseBaseItem*>(root()->GetFolderItem())->ShowProperties(&cmd));
    const auto r = tvshell::ShellObjectRecords::records();
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ("execute", r[0].what);
    EXPECT_EQ("properties", r[0].texts[0]);
    // The record joins mask and show command as "mask/show". The mask makes the shell look the
    // verb up through the item's id list.
    EXPECT_EQ(std::to_string(SEE_MASK_INVOKEIDLIST) + "/" + std::to_string(SW_SHOW), r[0].texts[1]);
}

TEST_F(ItemTest, NotifyItemChangedNamesTheItem) {
    // Declared before the item, so the item is destroyed before the reference to its folder is
    // dropped.
    ComPtr<CShellFolder> sub;
    auto file = childOfA("a.txt", false, &sub);
    ASSERT_TRUE(file);
    EXPECT_EQ(S_OK, static_cast<CNseBaseItem*>(file.get())->NotifyItemChanged());
    const auto n = tvshell::ScriptedShell::notifications();
    ASSERT_EQ(1u, n.size());
    EXPECT_EQ(SHCNE_RENAMEITEM, n[0].event);
    EXPECT_EQ(SHCNF_IDLIST | SHCNF_FLUSH, n[0].flags);
    // Two ids show that the notification carries a path to the item and not its lone child id.
    EXPECT_EQ(2u, tvshell::ilCount(reinterpret_cast<PCIDLIST_ABSOLUTE>(n[0].item1.data())));
}

}  // namespace
