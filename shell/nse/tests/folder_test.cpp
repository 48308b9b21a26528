// The shell folder on the in-memory tree (compare, attributes, parsing,
// names, renaming, view objects), the data object's formats, and the
// helpers' window search, sub-menu lookup and id-list building.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "DataObject.h"
#include "NseTestTree.h"
#include "NseUtil.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "os_process.h"
#include "plat_shellsvc.h"
#include "shell_clipboard.h"
#include "shell_paths.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

// The expectations below rest on a tree whose root holds the folder A and the file top.txt, with B
// and a.txt inside A. Tests that need other names add them first, and "none" stands for a name the
// tree does not hold.
class FolderTest : public NseTest {};

TEST_F(FolderTest, CompareIdsTable) {
    // An id is built from the name and kind alone, so "none" gets a well-formed id too. It fails
    // only when the folder has to find the item behind it, which is the E_FAIL row below.
    IdHolder a(id("A", true)), t(id("top.txt", false)), none(id("none", false));
    IdHolder empty(ILAppendID(nullptr, nullptr, TRUE));
    // A comparison result is a success HRESULT whose low word is a signed 16-bit number:
    // 0x0000FFFF reads as -1 (first before second), 1 as after and 0 as equal. An empty list goes
    // before a list with an item. The pairs are tried in both orders to show that the sign turns
    // round.
    const struct {
        PCUIDLIST_RELATIVE one;
        PCUIDLIST_RELATIVE two;
        HRESULT expected;
    } cases[] = {
        {empty.p, empty.p, 0}, {empty.p, t.p, 0x0000FFFF}, {t.p, empty.p, 1}, {none.p, t.p, E_FAIL},
        {t.p, t.p, 0},         {a.p, t.p, 0x0000FFFF},  // the folder first
        {t.p, a.p, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, folder->CompareIDs(0, c.one, c.two));
}

TEST_F(FolderTest, FolderBeforeFileUnlessTheColumnSortsWithout) {
    // "A" sorts after "B.txt"... by name only when folders are not first.
    tree.add("0.txt", false);
    // '0' (0x30) is below 'A' (0x41), so by name alone the file goes first and by kind the folder
    // does. The two rules disagree on this pair, which lets the result show which one was used.
    IdHolder a(id("A", true)), f(id("0.txt", false));
    EXPECT_EQ(0x0000FFFF, folder->CompareIDs(0, a.p, f.p));
    MemItem::columnState = SHCOLSTATE_ONBYDEFAULT | SHCOLSTATE_NOSORTBYFOLDERNESS;
    EXPECT_EQ(1, folder->CompareIDs(0, a.p, f.p));
    // The rank decides before everything else.
    tree.find("0.txt")->rank = -1;
    // The column state is static and still holds the value set above. It must go back to folders
    // first here: under the other state the name order alone already gives 1, and the check would
    // not show that the rank decided.
    MemItem::columnState = SHCOLSTATE_ONBYDEFAULT;
    EXPECT_EQ(1, folder->CompareIDs(0, a.p, f.p));
}

TEST_F(FolderTest, CompareIdsGoesDownBothLists) {
    // The inner holders live until the end of the full expression, so ILCombine can read both ids
    // before they are freed. The combined list is a separate allocation, owned by the outer
    // holder.
    IdHolder aB(ILCombine(IdHolder(id("A", true)).p, IdHolder(id("B", true)).p));
    IdHolder aTxt(ILCombine(IdHolder(id("A", true)).p, IdHolder(id("a.txt", false)).p));
    // The first ids are both A and compare equal, so the result comes from the second level, where
    // the folder B goes before the file a.txt.
    EXPECT_EQ(0x0000FFFF, folder->CompareIDs(0, aB.p, aTxt.p));
    EXPECT_EQ(0, folder->CompareIDs(0x12340000, aB.p, aB.p));  // high bits ignored
}

TEST_F(FolderTest, AttributesWithAZeroMaskAreEveryBitButValidate) {
    IdHolder a(id("A", true)), t(id("top.txt", false));
    PCUITEMID_CHILD both[2] = {a.p, t.p};
    // The mask is an in and out value. Zero on entry asks for all attributes, so it has to be
    // cleared again before the second call; otherwise the first answer would act as the request.
    SFGAOF attrs = 0;
    ASSERT_EQ(S_OK, folder->GetAttributesOf(1, both, &attrs));
    // 0xFEFFFFFF lacks only bit 24, SFGAO_VALIDATE. None of the four flags has that bit, so the
    // masking leaves them as they are.
    EXPECT_EQ(0xFEFFFFFF & (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME | SFGAO_DROPTARGET), attrs);
    attrs = 0;
    ASSERT_EQ(S_OK, folder->GetAttributesOf(2, both, &attrs));
    // For several items the answer is what they have in common. The folder alone gave four flags,
    // and with the file beside it only SFGAO_CANRENAME is left.
    EXPECT_EQ(SFGAO_CANRENAME, attrs);
    attrs = SFGAO_FOLDER;
    IdHolder none(id("none", false));
    // The request does not include SFGAO_VALIDATE, yet the call fails: an id for which no child
    // can be built is an error in any case. Validation matters only for an id that still builds a
    // child, as in the next test.
    PCUITEMID_CHILD missing[1] = {none.p};
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder->GetAttributesOf(1, missing, &attrs));
}

TEST_F(FolderTest, ValidateFailsForANameThatVanished) {
    // The item's lookup fails once the name is gone, though the id still
    // builds a child (its data source was changed behind the view).
    static bool vanished = false;
    // Members of a local class cannot use the automatic variables of the enclosing function, so
    // the flag they read has to be static. It therefore outlives the test, and is set explicitly
    // before each use and cleared at the end.
    class Strict : public MemItem {
    public:
        using MemItem::MemItem;
        // Only the look-up by name is changed, and only for top.txt. The child pointer is cleared
        // on failure, and every other name goes to the base class.
        HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override {
            if (vanished && tvcom::utf16ToUtf8(name) == "top.txt") {
                *child = nullptr;
                return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
            }
            return MemItem::GetChild(name, flags, child);
        }
    };
    // The fixture's SetUp has already given the folder a root item. Changing the factory has no
    // effect on that one; the second Initialize below makes the folder take a Strict item instead.
    module.makeRoot = [this](CShellFolder* f) { return new Strict(&tree, f, nullptr, nullptr, FALSE); };
    ComPtr<IPersistFolder> persist;
    ASSERT_EQ(S_OK, folder.as(&persist));
    ASSERT_EQ(S_OK, persist->Initialize(rootList));
    IdHolder t(id("top.txt", false));
    PCUITEMID_CHILD ids[1] = {t.p};
    vanished = false;
    SFGAOF attrs = SFGAO_VALIDATE | SFGAO_STREAM;
    EXPECT_EQ(S_OK, folder->GetAttributesOf(1, ids, &attrs));
    vanished = true;
    // The previous call wrote its answer into attrs, so the request is set afresh. SFGAO_VALIDATE
    // is what makes the folder look the name up again and notice that it is gone.
    attrs = SFGAO_VALIDATE | SFGAO_STREAM;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), folder->GetAttributesOf(1, ids, &attrs));
    attrs = SFGAO_STREAM;  // without validation the stale id still answers
    EXPECT_EQ(S_OK, folder->GetAttributesOf(1, ids, &attrs));
    vanished = false;
}

TEST_F(FolderTest, BindToObjectTable) {
    IdHolder a(id("A", true)), t(id("top.txt", false)), none(id("none", false));
    IdHolder ab(ILCombine(a.p, IdHolder(id("B", true)).p));
    // The code tells the reason for a refusal: E_INVALIDARG for a file asked to act as a folder,
    // ERROR_FILE_NOT_FOUND for an id without an item, E_NOINTERFACE or E_NOTIMPL for an interface
    // that the target does not supply.
    const struct {
        PCUIDLIST_RELATIVE list;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {a.p, IID_IShellFolder, S_OK},         {a.p, IID_IShellFolder2, S_OK},
        {ab.p, IID_IShellFolder, S_OK},  // level by level
        {t.p, IID_IShellFolder, E_INVALIDARG}, {none.p, IID_IShellFolder, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {a.p, IID_IMoniker, E_NOINTERFACE},  // a folder has none
        {t.p, IID_IMoniker, E_NOTIMPL},      // the item's own answer
        {t.p, IID_IDataObject, E_NOINTERFACE},
    };
    for (const auto& c : cases) {
        // A new pointer for each row, so that the null check below cannot see an object left by
        // the row before.
        ComPtr<IUnknown> out;
        EXPECT_EQ(c.expected, folder->BindToObject(c.list, nullptr, c.iid, out.putVoid()));
        EXPECT_EQ(SUCCEEDED(c.expected), out.get() != nullptr);
    }
    // The sub-folder of A\B lists what B holds.
    ComPtr<IShellFolder> b;
    ASSERT_EQ(S_OK, folder->BindToObject(ab.p, nullptr, IID_IShellFolder, b.putVoid()));
    ComPtr<IPersistFolder2> persist;
    ASSERT_EQ(S_OK, b.as(&persist));
    PIDLIST_ABSOLUTE cur = nullptr;
    ASSERT_EQ(S_OK, persist->GetCurFolder(&cur));
    // The check is on the folder's own id list, not on its contents: one id for each of the two
    // levels that were bound, A and B. The caller owns the list and frees it.
    EXPECT_EQ(2u, tvshell::ilCount(cur));
    ILFree(cur);
}

TEST_F(FolderTest, ParseDisplayNameBindsDownAndCountsWhatItAte) {
    tree.add("ab", true)->add("c", false);
    // ParseDisplayName takes a writable string, so the name is held in a buffer of its own instead
    // of being passed as a literal.
    std::u16string name = u"ab\\c";
    ULONG eaten = 0;
    PIDLIST_RELATIVE list = nullptr;
    ASSERT_EQ(S_OK, folder->ParseDisplayName(nullptr, nullptr, &name[0], &eaten, &list, nullptr));
    IdHolder held(list);
    // All of "ab\c" was used: two characters, the separator and one more make 4, and the two
    // elements give two ids.
    EXPECT_EQ(4u, eaten);
    EXPECT_EQ(2u, tvshell::ilCount(list));
    std::u16string missing = u"nothing";
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              folder->ParseDisplayName(nullptr, nullptr, &missing[0], &eaten, &list, nullptr));
    // The variable still held the first list before this call, so null here shows that a failed
    // parse clears the output. The first list is not lost, as the holder above keeps its own
    // pointer to it.
    EXPECT_EQ(nullptr, list);
    // An element longer than a name buffer is refused, not copied.
    std::u16string longName(400, u'x');
    EXPECT_TRUE(FAILED(folder->ParseDisplayName(nullptr, nullptr, &longName[0], &eaten, &list, nullptr)));
}

// Key 12 strips a leading "<protocol>:" (string 207, any case) and up to
// two '/' before parsing; the stripped part is not counted as eaten.
TEST_F(FolderTest, ProtocolPrefixIsStrippedOnlyWhenKeyTwelveSaysSo) {
    tree.add("ab", true)->add("c", false);
    const struct {
        bool strip;
        const char16_t* name;
        HRESULT hr;
        ULONG eaten;
        UINT ids;
    } cases[] = {
        {true, u"xxx:ab", S_OK, 2, 1},
        {true, u"XxX://ab\\c", S_OK, 4, 2},
        {true, u"xxx:/ab", S_OK, 2, 1},
        {true, u"xxx:///ab", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, 0},  // a third '/' stays
        {true, u"xxxab", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, 0},
        {true, u"xx:ab", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, 0},
        {true, u"ab", S_OK, 2, 1},
        {false, u"xxx:ab", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), 0, 0},
    };
    for (const auto& c : cases) {
        // The same folder serves all rows, so the setting has to take effect at the next parse and
        // not only when the folder is made.
        module.bools[kNseCfgStripProtocol] = c.strip;
        std::u16string name = c.name;
        // 99 is a value no row expects. It shows that the count is written on failure too, where 0
        // is expected.
        ULONG eaten = 99;
        PIDLIST_RELATIVE list = nullptr;
        EXPECT_EQ(c.hr, folder->ParseDisplayName(nullptr, nullptr, &name[0], &eaten, &list, nullptr))
            << tvcom::utf16ToUtf8(c.name);
        IdHolder held(list);
        EXPECT_EQ(c.eaten, eaten) << tvcom::utf16ToUtf8(c.name);
        EXPECT_EQ(c.ids, list ? tvshell::ilCount(list) : 0u) << tvcom::utf16ToUtf8(c.name);
    }
}

// An object that aggregates a root folder: it answers IUnknown itself and
// hands every other request to the folder's inner unknown.
class Aggregator final : public tvcom::ComObject<IPersist> {
public:
    // IUnknown and IPersist are answered here, through the base class by its qualified name
    // because an unqualified call would recurse. Anything else goes to the inner unknown, or fails
    // while none has been set.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPersist) return ComObject::QueryInterface(riid, ppv);
        return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
    }
    HRESULT GetClassID(CLSID* clsid) override {
        *clsid = GUID_NULL;
        return S_OK;
    }
    // The reference that the creation call stored in inner is given back here. It must be the
    // folder's own unknown: an ordinary interface of an aggregated object counts on the outer
    // object, which is already being destroyed at this point.
    ~Aggregator() override {
        if (inner) inner->Release();
    }
    IUnknown* inner = nullptr;
};

TEST_F(FolderTest, AnAggregatedRootCountsOnItsOuterObject) {
    auto outer = tvcom::makeCom<Aggregator>();
    ComPtr<IShellFolder> direct;
    // The outer object may ask for the inner unknown only.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, NseCreateShellFolder(outer->identity(), IID_IShellFolder, direct.putVoid()));
    EXPECT_EQ(nullptr, direct.get());
    // The inner unknown is written straight into the outer object. From here on the outer object
    // can forward requests, which the next query for IPersistFolder depends on.
    ASSERT_EQ(S_OK, NseCreateShellFolder(outer->identity(), IID_IUnknown, reinterpret_cast<void**>(&outer->inner)));
    ComPtr<IPersistFolder> persist;
    ASSERT_EQ(S_OK, outer.as(&persist));
    ASSERT_EQ(S_OK, persist->Initialize(rootList));
    ComPtr<IShellFolder> shellFolder;
    // This request starts at an interface of the folder, goes to the outer object, is not one it
    // answers itself, and so comes back to the folder's inner unknown.
    ASSERT_EQ(S_OK, persist.as(&shellFolder));
    // Every interface of the folder leads back to the outer identity.
    ComPtr<IUnknown> identity;
    ASSERT_EQ(S_OK, shellFolder.as(&identity));
    EXPECT_EQ(outer->identity(), identity.get());
    ComPtr<IPersist> outerOwn;
    EXPECT_EQ(S_OK, shellFolder.as(&outerOwn));
    // Taken after all the interface pointers of this test have been fetched, since each of them
    // holds a reference on the outer object. Only the enumerator can change the count from here
    // on.
    const ULONG before = outer->refCount();
    {
        ComPtr<IEnumIDList> items;
        ASSERT_EQ(S_OK, shellFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, items.put()));
        EXPECT_LT(before, outer->refCount());  // the enumerator holds the folder through the outer
        PITEMID_CHILD ids[3] = {};
        ULONG fetched = 0;
        // Three ids are asked for and the root holds two, so the call gives S_FALSE together with
        // the two that exist. The caller owns and frees both.
        EXPECT_EQ(S_FALSE, items->Next(3, ids, &fetched));
        EXPECT_EQ(2u, fetched);
        for (ULONG i = 0; i < fetched; ++i) ILFree(ids[i]);
    }
    // Releasing the enumerator does not wait for its worker, which may hold the folder a little
    // longer. Comparing the count without this wait would depend on thread timing.
    CEnumIDList::WaitAllEnded();
    EXPECT_EQ(before, outer->refCount());
}

TEST_F(FolderTest, ParseOfAnExistingNameForCreationFails) {
    // The bind context keeps its default options. Passing it is what differs from the parses
    // above, which use a null context and succeed for names that exist. The eaten count is left
    // out here, which the call accepts.
    ComPtr<IBindCtx> bind;
    ASSERT_EQ(S_OK, CreateBindCtx(0, bind.put()));
    std::u16string name = u"top.txt";
    PIDLIST_RELATIVE list = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_EXISTS),
              folder->ParseDisplayName(nullptr, bind.get(), &name[0], nullptr, &list, nullptr));
}

TEST_F(FolderTest, DisplayNamesByFlags) {
    ComPtr<IShellFolder> a;
    IdHolder ida(id("A", true)), idt(id("a.txt", false));
    ASSERT_EQ(S_OK, folder->BindToObject(ida.p, nullptr, IID_IShellFolder, a.putVoid()));
    // Only SHGDN_FORPARSING without SHGDN_INFOLDER gives the path from the root, "A\a.txt". Adding
    // SHGDN_INFOLDER cuts it back to the name within the folder.
    const struct {
        SHGDNF flags;
        std::string name;
    } cases[] = {{SHGDN_NORMAL, "a.txt"},
                 {SHGDN_INFOLDER, "a.txt"},
                 {SHGDN_FORPARSING, "A\\a.txt"},
                 {SHGDN_FORPARSING | SHGDN_INFOLDER, "a.txt"}};
    for (const auto& c : cases) {
        STRRET s{};
        ASSERT_EQ(S_OK, a->GetDisplayNameOf(idt.p, c.flags, &s));
        EXPECT_EQ(c.name, tvcom::utf16ToUtf8(s.pOleStr)) << c.flags;
        CoTaskMemFree(s.pOleStr);
    }
}

TEST_F(FolderTest, SetNameOfWithAnEmptyNameCallsNoItem) {
    IdHolder t(id("top.txt", false));
    PITEMID_CHILD out = nullptr;
    EXPECT_EQ(static_cast<HRESULT>(0x800700CE), folder->SetNameOf(nullptr, t.p, u"", SHGDN_NORMAL, &out));
    // No rename reached an item, so the empty name is refused by the folder itself. A null name is
    // refused as well, with a different code.
    EXPECT_EQ(0, MemItem::renames);
    EXPECT_EQ(E_INVALIDARG, folder->SetNameOf(nullptr, t.p, nullptr, SHGDN_NORMAL, &out));
}

TEST_F(FolderTest, SetNameOfNotifiesOnlyWhenTheNewIdIsWanted) {
    IdHolder t(id("top.txt", false));
    EXPECT_EQ(S_OK, folder->SetNameOf(nullptr, t.p, u"renamed.txt", SHGDN_NORMAL, nullptr));
    EXPECT_TRUE(tvshell::ScriptedShell::notifications().empty());
    // The first rename took effect in the tree, so the old id no longer names an item and the
    // second rename needs an id built from the new name.
    IdHolder r(id("renamed.txt", false));
    PITEMID_CHILD out = nullptr;
    EXPECT_EQ(S_OK, folder->SetNameOf(nullptr, r.p, u"again.txt", SHGDN_NORMAL, &out));
    IdHolder held(out);
    BYTE kind;
    std::string text;
    ASSERT_TRUE(tvshell::readNamedItemId(out, &kind, &text));
    EXPECT_EQ("again.txt", text);
    const auto n = tvshell::ScriptedShell::notifications();
    // Both notifications come from the second rename, as the list was empty after the first. The
    // order matters: the item's rename is announced before the update of its directory.
    ASSERT_EQ(2u, n.size());
    EXPECT_EQ(SHCNE_RENAMEITEM, n[0].event);
    EXPECT_EQ(SHCNE_UPDATEDIR, n[1].event);
}

TEST_F(FolderTest, TransferSourceInsideTheFileManagerIsTheFolders) {
    // The process name is shared by the whole test program, so it is saved here and put back after
    // the loop.
    const std::string before = tvos::currentProcessName();
    for (const char* host : {"explorer.exe", "Explorer.EXE", "other.exe"}) {
        tvos::setCurrentProcessName(host);
        ComPtr<IUnknown> out;
        // Under explorer.exe, in any letter case, the folder gives the answer itself and it is
        // E_NOINTERFACE. Under another name the request goes on to the item, so the two codes show
        // which of them answered.
        const HRESULT hr = folder->CreateViewObject(nullptr, IID_ITransferSource, out.putVoid());
        // The folder does not offer it itself; the base item answers E_NOTIMPL.
        EXPECT_EQ(std::string(host) == "other.exe" ? E_NOTIMPL : E_NOINTERFACE, hr) << host;
    }
    tvos::setCurrentProcessName(before);
    ComPtr<IUnknown> self;
    EXPECT_EQ(S_OK, folder->CreateViewObject(nullptr, CLSID_ShellFolder, self.putVoid()));
    ComPtr<IShellView> view;
    EXPECT_EQ(S_OK, folder->CreateViewObject(reinterpret_cast<HWND>(7), IID_IShellView, view.putVoid()));
    // 7 is no real window, just a value to recognize. Creating the view has to pass the window on
    // to the root item as its owner.
    EXPECT_EQ(reinterpret_cast<HWND>(7), root()->GetOwnerWindow());
}

TEST_F(FolderTest, ColumnsMapToKeysUnlessMarkedWithout) {
    SHCOLUMNID scid{};
    EXPECT_EQ(S_OK, folder->MapColumnToSCID(0, &scid));
    EXPECT_EQ(PKEY_ItemNameDisplay.pid, scid.pid);
    // Columns without a property key give E_FAIL, not an empty key.
    EXPECT_EQ(E_FAIL, folder->MapColumnToSCID(1, &scid));
    EXPECT_EQ(E_FAIL, folder->MapColumnToSCID(2, &scid));
    SHELLDETAILS header{};
    // A null id asks for the column's heading; with an id the same call gives that item's text.
    // Both strings are allocated for the caller, who frees them.
    ASSERT_EQ(S_OK, folder->GetDetailsOf(nullptr, 0, &header));
    EXPECT_EQ("Name", tvcom::utf16ToUtf8(header.str.pOleStr));
    CoTaskMemFree(header.str.pOleStr);
    IdHolder t(id("top.txt", false));
    SHELLDETAILS row{};
    ASSERT_EQ(S_OK, folder->GetDetailsOf(t.p, 0, &row));
    EXPECT_EQ("top.txt", tvcom::utf16ToUtf8(row.str.pOleStr));
    CoTaskMemFree(row.str.pOleStr);
}

// ---- the data object ----

class DataTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        // The placeholder for a file drop is made on disk below the temporary directory. Pointing
        // TMPDIR at this test's own directory keeps it away from other runs and lets a test see it
        // being created.
        env = std::make_unique<ScopedEnv>("TMPDIR", temp.path());
        IdHolder t(id("top.txt", false));
        PCUITEMID_CHILD ids[1] = {t.p};
        inner = tvcom::makeCom<CDataObject>();
        ASSERT_EQ(S_OK, inner->SetUp(root(), nullptr, nullptr, 1, ids));
    }
    void TearDown() override {
        // The data object goes first: the base fixture checks at its end that nothing stays
        // allocated, so a reference still held here would make that check fail.
        inner.reset();
        env.reset();
        NseTest::TearDown();
    }
    // Fetches one format as global memory and copies it out before the medium is released. The
    // size is that of the whole block, so comparisons with the result check the length too. On
    // failure the result is empty and hr holds the code.
    std::vector<BYTE> get(CLIPFORMAT cf, HRESULT* hr) {
        FORMATETC fe{cf, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        *hr = inner->GetData(&fe, &m);
        std::vector<BYTE> out;
        if (SUCCEEDED(*hr)) {
            const auto* p = static_cast<const BYTE*>(GlobalLock(m.hGlobal));
            out.assign(p, p + GlobalSize(m.hGlobal));
            GlobalUnlock(m.hGlobal);
            ReleaseStgMedium(&m);
        }
        return out;
    }
    TempDir temp;
    std::unique_ptr<ScopedEnv> env;
    ComPtr<CDataObject> inner;
};

TEST_F(DataTest, FileListReadsBackAsWritten) {
    // The array has 9 bytes: "p1", "p2" and "t" with a NUL each make 8, and the literal adds one
    // more. The last string is the tail and those before it are the paths.
    const char list[] = "p1\0p2\0t\0";  // and the literal's own NUL
    ASSERT_EQ(S_OK, NseSetDataBytes(inner.get(), NseGetFormats().fileList, list, sizeof list));
    EXPECT_EQ((std::vector<std::string>{"p1", "p2"}), inner->FileList());
    EXPECT_EQ("t", inner->ListTail());
    HRESULT hr;
    EXPECT_EQ(std::vector<BYTE>(list, list + 9), get(NseGetFormats().fileList, &hr));

    const char only[] = "only\0";
    // A single string leaves no path before the tail. The call reports E_NOTIMPL and the earlier
    // paths are dropped, yet the 6 raw bytes (4 letters and 2 NULs) are stored and can be read
    // back.
    EXPECT_EQ(E_NOTIMPL, NseSetDataBytes(inner.get(), NseGetFormats().fileList, only, sizeof only));
    EXPECT_TRUE(inner->FileList().empty());
    EXPECT_EQ(std::vector<BYTE>(only, only + 6), get(NseGetFormats().fileList, &hr));
}

TEST_F(DataTest, RecycleBinTargetStopsThePlaceholderDrop) {
    ASSERT_EQ(S_OK, NseSetDataBytes(inner.get(), NseGetFormats().targetClsid, &CLSID_RecycleBin, sizeof(GUID)));
    HRESULT hr;
    get(CF_HDROP, &hr);
    EXPECT_EQ(E_NOTIMPL, hr);
    FORMATETC fe{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // The query still offers the format, because the target matters only when the data is actually
    // fetched.
    EXPECT_EQ(S_OK, inner->QueryGetData(&fe));
}

TEST_F(DataTest, QueryGetDataByKeyAndMedium) {
    FORMATETC fe{NseGetFormats().preferredDropEffect, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(S_OK, inner->QueryGetData(&fe));
    module.bools[3] = false;
    EXPECT_EQ(DV_E_FORMATETC, inner->QueryGetData(&fe));
    constexpr DWORD kStreamOnly = 4;  // TYMED_ISTREAM
    fe.tymed = kStreamOnly;
    // The setting is still off, yet the code is no longer DV_E_FORMATETC: the medium is checked
    // before the setting of the format.
    EXPECT_EQ(static_cast<HRESULT>(0x80040069), inner->QueryGetData(&fe));
    fe.cfFormat = NseGetFormats().rootClass;
    fe.tymed = TYMED_HGLOBAL;
    // The same setting is still off, so it governs the drop effect format and not this one.
    EXPECT_EQ(S_OK, inner->QueryGetData(&fe));
}

TEST_F(DataTest, PlaceholderDropMakesItsFoldersAndNamesThem) {
    char dir[4096];
    ASSERT_EQ(0, plat_shell_copy_dir(dir, sizeof dir));
    const std::string marker = std::string(dir) + "/CopyHook";
    struct stat st;
    // The marker must not exist yet; otherwise the check after the fetch could not show that the
    // fetch made it.
    ASSERT_NE(0, stat(marker.c_str(), &st));
    for (int round = 0; round < 2; ++round) {  // the second finds them in place
        HRESULT hr;
        const std::vector<BYTE> block = get(CF_HDROP, &hr);
        ASSERT_EQ(S_OK, hr);
        // DROPFILES takes 20 bytes, so the block must have at least that many before the header is
        // copied out.
        ASSERT_GE(block.size(), 20u);
        DROPFILES header;
        std::memcpy(&header, block.data(), sizeof header);
        EXPECT_EQ(20u, header.pFiles);
        EXPECT_EQ(TRUE, header.fWide);
        const std::u16string path = tvcom::utf8ToUtf16(marker);
        // The path is UTF-16, closed by its own NUL and by a second one that ends the list. A path
        // of 10 characters gives 20 + (10 + 2) * 2 = 44 bytes.
        ASSERT_EQ(20 + (path.size() + 2) * 2, block.size());
        EXPECT_EQ(0, std::memcmp(block.data() + 20, path.data(), path.size() * 2));
        // The last four bytes are those two NULs; joined by "or", they give 0 only if each of them
        // is 0.
        EXPECT_EQ(
            0, block[block.size() - 1] | block[block.size() - 2] | block[block.size() - 3] | block[block.size() - 4]);
        EXPECT_EQ(0, stat(marker.c_str(), &st));
    }
}

TEST_F(DataTest, FolderDataObjectOffersTheFormatsInsideTheShells) {
    IdHolder t(id("top.txt", false));
    PCUITEMID_CHILD ids[1] = {t.p};
    ComPtr<IDataObject> data;
    ASSERT_EQ(S_OK, folder->GetUIObjectOf(nullptr, 1, ids, IID_IDataObject, nullptr, data.putVoid()));
    DWORD effect = 0;
    EXPECT_EQ(S_OK, NseGetDataBytes(data.get(), NseGetFormats().preferredDropEffect, &effect, sizeof effect));
    // 1 is DROPEFFECT_COPY.
    EXPECT_EQ(1u, effect);
    ASSERT_EQ(S_OK, NseSetDataGlobal(data.get(), NseGetFormats().transferRequest, NseStringToGlobal("{\"a\":1}")));
    std::string request;
    EXPECT_EQ(S_OK, NseGetTransferRequest(data.get(), &request));
    EXPECT_EQ("{\"a\":1}", request);
    std::vector<std::string> paths;
    EXPECT_EQ(S_OK, NseGetDroppedFiles(data.get(), &paths));
    ASSERT_EQ(1u, paths.size());
    // No real file stands behind the item, so the one path offered is the placeholder marker,
    // which the receiver can recognize as such.
    EXPECT_TRUE(tvshell::isCopyHookMarker(paths[0]));
    EXPECT_TRUE(NseHasFileFormats(data.get()));
    // A selection of no items is refused even though the array pointer is valid.
    EXPECT_EQ(E_INVALIDARG, folder->GetUIObjectOf(nullptr, 0, ids, IID_IDataObject, nullptr, data.putVoid()));
}

// ---- helpers ----

TEST(NseUtilTest, WindowSearchStartsAtTheLastWindow) {
    tvshell::ScriptedShell::registerClass();
    // The scripted shell is shared state, so the test clears it at the start and again at the end.
    // Windows left behind would change what later searches find.
    tvshell::ScriptedShell::reset();
    const int first = tvshell::ScriptedShell::addWindow(std::string("::") + PLAT_SHELL_ROOT_ID);
    const int second = tvshell::ScriptedShell::addWindow(std::string("::") + PLAT_SHELL_ROOT_ID);
    const HWND firstWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(first));
    ComPtr<IShellBrowser> browser;
    ASSERT_EQ(S_OK, NseFindBrowserForWindow(firstWindow, browser.put()));
    browser.reset();
    // A fault in the second window ends the search for the first: the
    // second is examined first.
    tvshell::ScriptedShell::failAt(second, tvshell::ShellStep::QueryService, E_ACCESSDENIED);
    EXPECT_EQ(E_ACCESSDENIED, NseFindBrowserForWindow(firstWindow, browser.put()));
    EXPECT_EQ(nullptr, browser.get());
    // Setting S_OK for the step takes the fault away. The E_FAIL that follows is then the plain
    // answer for a window that is not in the list.
    tvshell::ScriptedShell::failAt(second, tvshell::ShellStep::QueryService, S_OK);
    EXPECT_EQ(E_FAIL, NseFindBrowserForWindow(reinterpret_cast<HWND>(99), browser.put()));
    ComPtr<IColumnManager> columns;
    EXPECT_EQ(E_FAIL, NseFindColumnManagerForWindow(nullptr, columns.put()));
    tvshell::ScriptedShell::reset();
}

TEST(NseUtilTest, SubMenuByTextTakesTheFirstMatch) {
    HMENU menu = CreatePopupMenu();
    HMENU one = CreatePopupMenu();
    HMENU two = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 10, u"CommandMenu"));  // no sub-menu
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<uintptr_t>(one), u"Other"));
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<uintptr_t>(two), u"Other"));
    // The text matches, but the entry is a command and has no sub-menu to return.
    EXPECT_EQ(nullptr, NseFindSubMenuByText(menu, u"CommandMenu"));
    EXPECT_EQ(one, NseFindSubMenuByText(menu, u"Other"));
    EXPECT_EQ(nullptr, NseFindSubMenuByText(menu, u"Missing"));
    // A handle that is no menu gives null as well, just as a missing text does.
    EXPECT_EQ(nullptr, NseFindSubMenuByText(reinterpret_cast<HMENU>(12345), u"Other"));
    DestroyMenu(menu);
    // Destroying a menu destroys its sub-menus with it, so the two pop-ups must not be destroyed
    // separately.
    EXPECT_FALSE(IsMenu(two));
}

TEST(NseUtilTest, BuildIdListWithNoIdsFreesAndAnswersFalse) {
    PIDLIST_RELATIVE list = tvshell::makeNamedItemId(kFileKind, "x");
    // With no ids the list passed in is freed and its pointer set to null, so the caller must not
    // free it again.
    EXPECT_FALSE(NseBuildIdList(&list, nullptr, 0));
    EXPECT_EQ(nullptr, list);
    PITEMID_CHILD a = tvshell::makeNamedItemId(kFileKind, "a");
    PITEMID_CHILD b = tvshell::makeNumericItemId(kFileKind, 3);
    PCUITEMID_CHILD ids[2] = {a, b};
    EXPECT_TRUE(NseBuildIdList(&list, ids, 2));
    EXPECT_EQ(2u, tvshell::ilCount(list));
    // The new list and the two source ids are freed separately, so building the list takes over
    // neither of them.
    ILFree(list);
    ILFree(a);
    ILFree(b);
    // The count includes the list passed to the first call: it would not be 0 if that call had
    // cleared the pointer without freeing the memory.
    EXPECT_EQ(0, tvcom::CoTaskMemOutstanding());
}

}  // namespace
