// The folder's smaller interfaces, the info-tip, identity and thumbnail
// objects, property stores and the category provider, on the in-memory tree.
#include "InfoObjects.h"
#include "NseTestTree.h"
#include "PropertyStore.h"

using namespace nsetest;
using tvcom::ComPtr;

namespace {

using ObjectsTest = NseTest;

// Maps a null string to "(none)", so a missing name shows up as a readable mismatch instead of a
// null dereference. It only converts; freeing the string stays with the caller.
std::string text(LPCWSTR p) { return p ? tvcom::utf16ToUtf8(p) : "(none)"; }

TEST_F(ObjectsTest, InfoTipsComeFromTheChildWhileKeyNineteenIsOn) {
    IdHolder top(id("top.txt", false));
    PCUITEMID_CHILD ids[1] = {top.p};
    ComPtr<IQueryInfo> info;
    // The id is valid and the key is still off, so the failure comes from the key alone; the same
    // call succeeds once the key is set.
    EXPECT_EQ(E_FAIL, folder->GetUIObjectOf(nullptr, 1, ids, IID_IQueryInfo, nullptr, info.putVoid()));
    module.bools[kNseCfgInfoTips] = true;
    ASSERT_EQ(S_OK, folder->GetUIObjectOf(nullptr, 1, ids, IID_IQueryInfo, nullptr, info.putVoid()));
    // Starts at a non-zero value so that the 0 checked below proves the failing call wrote its
    // output.
    DWORD flags = 5;
    EXPECT_EQ(E_FAIL, info->GetInfoFlags(&flags));
    EXPECT_EQ(0u, flags);
    LPWSTR tip = nullptr;
    ASSERT_EQ(S_OK, info->GetInfoTip(0, &tip));
    EXPECT_EQ("tip:top.txt", text(tip));
    CoTaskMemFree(tip);
    // The info object outlives the node it describes. Its next tip request must fail, which shows
    // that the child is looked up at each call and not remembered from creation.
    tree.remove(tree.find("top.txt"));
    // A junk non-null pointer shows that the failing call clears its output, so a caller that
    // frees it regardless does no harm.
    tip = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(E_UNEXPECTED, info->GetInfoTip(0, &tip));
    EXPECT_EQ(nullptr, tip);
}

TEST_F(ObjectsTest, IdentityNamesNeedKeySeventeenAndTheLastOneNamesBoundItems) {
    IdHolder a(id("top.txt", false)), b(id("A", true));
    ComPtr<IIdentityName> identity;
    EXPECT_EQ(E_FAIL, folder->BindToObject(a.p, nullptr, IID_IIdentityName, identity.putVoid()));
    module.bools[kNseCfgIdentityPath] = true;
    // The folder A is bound first and top.txt second, because the recorded path must be that of
    // the latest bind. In the other order the path below would name A.
    ASSERT_EQ(S_OK, folder->BindToObject(b.p, nullptr, IID_IIdentityName, identity.putVoid()));
    ASSERT_EQ(S_OK, folder->BindToObject(a.p, nullptr, IID_IIdentityName, identity.putVoid()));
    EXPECT_EQ("/local/top.txt", tvcom::utf16ToUtf8(NseLastIdentityPath()));
    // The path need not exist for its shell item.
    ComPtr<IShellItem> item;
    ASSERT_EQ(S_OK, identity->GetItem(item.put()));
    LPWSTR name = nullptr;
    ASSERT_EQ(S_OK, item->GetDisplayName(SIGDN_NORMALDISPLAY, &name));
    // The shell item's name drops the leading slash and joins the parts with a backslash:
    // /local/top.txt becomes local\top.txt.
    EXPECT_EQ("local\\top.txt", text(name));
    CoTaskMemFree(name);
    PIDLIST_ABSOLUTE list = nullptr;
    ASSERT_EQ(S_OK, identity->GetItemIDList(&list));
    // One id for "local" and one for "top.txt".
    EXPECT_EQ(2u, tvshell::ilCount(list));
    ILFree(list);
    // The id is well formed but no node carries the name. With the key on, the bind reports the
    // missing item as not found, unlike the plain E_FAIL above.
    IdHolder gone(id("nothing", false));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              folder->BindToObject(gone.p, nullptr, IID_IIdentityName, identity.putVoid()));

    // An item parsing made from bind data is named by that local file.
    MemItem::makesPending = true;
    ComPtr<IBindCtx> bind;
    ASSERT_EQ(S_OK, CreateBindCtx(0, bind.put()));
    // The third field, grfMode, carries STGM_CREATE, the usual way to tell a parser that the name
    // may be one about to be created.
    BIND_OPTS options{sizeof(BIND_OPTS), 0, STGM_CREATE, 0};
    ASSERT_EQ(S_OK, bind->SetBindOptions(&options));
    PIDLIST_RELATIVE made = nullptr;
    // ParseDisplayName takes a writable string, so the name lives in a string object and not in a
    // literal.
    std::u16string newName = u"new.txt";
    ASSERT_EQ(S_OK, folder->ParseDisplayName(nullptr, bind.get(), &newName[0], nullptr, &made, nullptr));
    // The parsed name was new.txt, yet both answers carry top.txt: they come from the path
    // recorded by the last successful bind, which the failed bind to "nothing" did not replace.
    // The in-folder form keeps only the last part of that path.
    const struct {
        SHGDNF flags;
        const char* name;
    } cases[] = {{SHGDN_FORPARSING, "/local/top.txt"}, {SHGDN_FORPARSING | SHGDN_INFOLDER, "top.txt"}};
    for (const auto& c : cases) {
        STRRET out{};
        ASSERT_EQ(S_OK, folder->GetDisplayNameOf(made, c.flags, &out));
        // The string is read straight from pOleStr, so these names must come back in the
        // wide-string form of STRRET, which the caller frees.
        EXPECT_EQ(c.name, text(out.pOleStr));
        CoTaskMemFree(out.pOleStr);
    }
    ILFree(made);
}

TEST_F(ObjectsTest, ThumbnailsAreNeverMade) {
    IdHolder top(id("top.txt", false));
    ComPtr<IUnknown> object;
    // An interface other than the provider's is refused at creation, and the output stays null.
    EXPECT_EQ(E_NOTIMPL, NseCreateThumbnailProvider(root(), top.p, IID_IExtractImage, object.putVoid()));
    EXPECT_EQ(nullptr, object.get());
    ComPtr<IThumbnailProvider> provider;
    ASSERT_EQ(S_OK, NseCreateThumbnailProvider(root(), top.p, IID_IThumbnailProvider, provider.putVoid()));
    HBITMAP bitmap = nullptr;
    DWORD alpha = 0;
    // Creating the provider succeeds; only the request for a bitmap fails. Callers therefore learn
    // that there is no thumbnail here and not when they ask for the object.
    EXPECT_EQ(E_FAIL, provider->GetThumbnail(96, &bitmap, &alpha));
}

TEST_F(ObjectsTest, NameLimitsByNameAndKind) {
    module.ints[kNseCfgMaxNameLength] = 260;
    module.ints[kNseCfgMaxPathLength] = 0x8000;
    ComPtr<IItemNameLimits> limits;
    ASSERT_EQ(S_OK, folder.as(&limits));
    const std::u16string longName(300, u'x');
    // The answer is the room left after the given name. Ten characters leave 260 - 10 = 250. A
    // backslash makes the text a path, measured against the path limit: 32768 - 3 = 32765. A null
    // name gets the whole 260, and 300 characters give 0 instead of -40.
    const struct {
        const char16_t* name;
        int length;
    } cases[] = {{u"0123456789", 250}, {u"a\\b", 32765}, {nullptr, 260}, {longName.c_str(), 0}};
    for (const auto& c : cases) {
        int length = -1;
        ASSERT_EQ(S_OK, limits->GetMaxLength(c.name, &length));
        EXPECT_EQ(c.length, length) << text(c.name);
    }
    module.ints[kNseCfgMaxNameLength] = 0;
    // With the limit taken as 260, the three characters of "abc" leave 257.
    int length = -1;
    ASSERT_EQ(S_OK, limits->GetMaxLength(u"abc", &length));
    EXPECT_EQ(257, length) << "a limit below 1 counts as 260";

    module.texts[kNseCfgValidChars] = u"abc";
    // The second pointer starts as junk to show that a call with no invalid characters to report
    // still sets it to null.
    LPWSTR valid = nullptr, invalid = reinterpret_cast<LPWSTR>(1);
    ASSERT_EQ(S_OK, limits->GetValidCharacters(&valid, &invalid));
    EXPECT_EQ("abc", text(valid));
    EXPECT_EQ(nullptr, invalid);
    CoTaskMemFree(valid);
    EXPECT_EQ(S_OK, limits->GetValidCharacters(nullptr, &invalid)) << "a copy nobody takes is freed";
}

TEST_F(ObjectsTest, ViewCallbackAndSite) {
    ComPtr<IShellFolderViewCB> callback;
    ASSERT_EQ(S_OK, folder.as(&callback));
    PCIDLIST_ABSOLUTE list = nullptr;
    LONG events = 0;
    // The callback answers through both message parameters: the id list through the first and the
    // event mask through the second. The list is only borrowed, so it is compared with the root's
    // and not freed.
    ASSERT_EQ(S_OK, callback->MessageSFVCB(SFVM_GETNOTIFY, reinterpret_cast<WPARAM>(&list),
                                           reinterpret_cast<LPARAM>(&events)));
    EXPECT_EQ(0x2381F, events);
    EXPECT_TRUE(ILIsEqual(rootList, list));
    EXPECT_EQ(S_OK, callback->MessageSFVCB(SFVM_WINDOWCREATED, 0, 0));
    EXPECT_EQ(S_OK, callback->MessageSFVCB(16, 0, 0));
    // An unsupported message must be refused with E_NOTIMPL and not accepted like the two above,
    // since the host takes that answer as leave to do its default handling.
    EXPECT_EQ(E_NOTIMPL, callback->MessageSFVCB(99, 0, 0));

    ComPtr<IObjectWithSite> withSite;
    ASSERT_EQ(S_OK, folder.as(&withSite));
    void* site = &withSite;  // anything but null, to be cleared
    EXPECT_EQ(E_FAIL, withSite->GetSite(IID_IUnknown, &site));
    EXPECT_EQ(nullptr, site);
    ComPtr<IDataObject> anySite;
    // Any COM object can serve as a site; a data object is handy because asking for it back by its
    // own interface allows a pointer comparison.
    ASSERT_EQ(S_OK, tvshell::createDataObject(anySite.put()));
    ASSERT_EQ(S_OK, withSite->SetSite(anySite.get()));
    ComPtr<IDataObject> back;
    ASSERT_EQ(S_OK, withSite->GetSite(IID_IDataObject, back.putVoid()));
    EXPECT_EQ(anySite.get(), back.get());
    // Passing null is the standard way to detach a site, after which the folder no longer holds
    // the data object.
    EXPECT_EQ(S_OK, withSite->SetSite(nullptr));
}

TEST_F(ObjectsTest, IconsAndOverlaysOnlyWithTheirKeys) {
    IdHolder top(id("top.txt", false));
    ComPtr<IShellIcon> icons;
    ComPtr<IShellIconOverlay> overlays;
    ASSERT_EQ(S_OK, folder.as(&icons));
    ASSERT_EQ(S_OK, folder.as(&overlays));
    int index = -1;
    // With the keys off the calls answer S_FALSE, which is not a failure code: SUCCEEDED is true
    // for it, so a caller has to compare with S_OK before using the index.
    EXPECT_EQ(S_FALSE, icons->GetIconOf(top.p, 0, &index));
    EXPECT_EQ(S_FALSE, overlays->GetOverlayIndex(top.p, &index));
    EXPECT_EQ(S_FALSE, overlays->GetOverlayIconIndex(top.p, &index));
    EXPECT_EQ(0, MemItem::generated) << "no child is built while the keys are off";
    module.bools[kNseCfgIconIndex] = true;
    module.bools[kNseCfgOverlays] = true;
    ASSERT_EQ(S_OK, icons->GetIconOf(top.p, 0, &index));
    EXPECT_EQ(7, index);
    ASSERT_EQ(S_OK, overlays->GetOverlayIndex(top.p, &index));
    EXPECT_EQ(3, index);
    ASSERT_EQ(S_OK, overlays->GetOverlayIconIndex(top.p, &index));
    // The icon index is the overlay index moved up by eight bits, the shell's overlay mask form: 3
    // becomes 768.
    EXPECT_EQ(3 << 8, index);
    // The key is on here, so this S_FALSE is due to the null item alone.
    EXPECT_EQ(S_FALSE, icons->GetIconOf(nullptr, 0, &index));
}

TEST_F(ObjectsTest, PanesHiddenByConfiguration) {
    ComPtr<IExplorerPaneVisibility> panes;
    ASSERT_EQ(S_OK, folder.as(&panes));
    // Each row gives the state expected once its key is on. The preview pane's value lacks the
    // 0x10000 bit that the other two have. The last row pairs an unknown pane with a live key and
    // still expects 0, so a key affects only its own pane.
    const struct {
        const GUID& pane;
        int key;
        DWORD state;
    } cases[] = {
        {EP_NavPane, kNseCfgNoNavigationPane, 0x30002},
        {EP_DetailsPane, kNseCfgNoDetailsPane, 0x30002},
        {EP_PreviewPane, kNseCfgNoPreviewPane, 0x20002},
        {GUID_NULL, kNseCfgNoPreviewPane, 0},
    };
    for (const auto& c : cases) {
        // Non-zero at the start, so that the 0 below must have been written by the call.
        DWORD state = 77;
        ASSERT_EQ(S_OK, panes->GetPaneState(c.pane, &state));
        EXPECT_EQ(0u, state);
        module.bools[c.key] = true;
        ASSERT_EQ(S_OK, panes->GetPaneState(c.pane, &state));
        EXPECT_EQ(c.state, state);
        EXPECT_EQ(c.state, MemItem::paneStates.back()) << "the item sees the value first";
        // Switched off again so that each row begins with its pane unhidden; the last two rows
        // share one key.
        module.bools[c.key] = false;
    }
}

TEST_F(ObjectsTest, CopyHookOfAFolderNeverInitialised) {
    ComPtr<ICopyHookW> hook;
    // Made straight by the factory and not taken from the fixture, because the shell may ask a
    // copy hook without ever giving the folder a location.
    ASSERT_EQ(S_OK, NseCreateShellFolder(nullptr, IID_ICopyHookW, hook.putVoid()));
    // With the key off the hook approves the operation by itself, and the zero count shows that
    // the module was not asked.
    EXPECT_EQ(IDYES, hook->CopyCallback(nullptr, 1, 0, u"/a", 0, u"/b", 0));
    EXPECT_EQ(0, module.copyCalls);
    module.bools[kNseCfgCopyHook] = true;
    // Differs from IDYES, which is 6, so the result below can only be the module's own answer
    // passed through.
    module.copyAnswer = 2;
    EXPECT_EQ(2u, hook->CopyCallback(nullptr, 1, 0, u"/a", 0, u"/b", 0));
    EXPECT_EQ(1, module.copyCalls);
}

TEST_F(ObjectsTest, TheFolderAsAStorageOfItsChildren) {
    IdHolder a(id("A", true));
    ComPtr<IStorage> storage;
    ASSERT_EQ(S_OK, folder->BindToObject(a.p, nullptr, IID_IStorage, storage.putVoid()));
    STATSTG st{};
    // STATFLAG_NONAME leaves the name null, so there is nothing to free. The default form below
    // allocates it for the caller.
    ASSERT_EQ(S_OK, storage->Stat(&st, STATFLAG_NONAME));
    EXPECT_EQ(nullptr, st.pwcsName);
    EXPECT_EQ(STGTY_STORAGE, st.type);
    EXPECT_EQ(STGM_READWRITE, st.grfMode);
    ASSERT_EQ(S_OK, storage->Stat(&st, STATFLAG_DEFAULT));
    EXPECT_EQ("A", text(st.pwcsName));
    CoTaskMemFree(st.pwcsName);

    // The content is set after the storage was bound, and the read below still finds it.
    tree.find("A")->find("a.txt")->content = "alpha";
    ComPtr<IStream> stream;
    ASSERT_EQ(S_OK, storage->OpenStream(u"a.txt", nullptr, 0, 0, stream.put()));
    char buffer[8] = {};
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream->Read(buffer, sizeof buffer, &read));
    // Five bytes arrive in an eight-byte buffer and the read still answers S_OK, so the count, not
    // the buffer size, bounds the string.
    EXPECT_EQ("alpha", std::string(buffer, read));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), storage->OpenStream(u"none", nullptr, 0, 0, stream.put()));
    // The rename and the delete show in the tree at once, before Commit. The storage is therefore
    // not transacted, which fits Revert being unimplemented. The delete relies on the new name, so
    // the two must stay in this order.
    ASSERT_EQ(S_OK, storage->RenameElement(u"a.txt", u"b.txt"));
    EXPECT_NE(nullptr, tree.find("A")->find("b.txt"));
    ASSERT_EQ(S_OK, storage->DestroyElement(u"b.txt"));
    EXPECT_EQ(nullptr, tree.find("A")->find("b.txt"));
    EXPECT_EQ(S_OK, storage->Commit(0));
    EXPECT_EQ(E_NOTIMPL, storage->CreateStream(u"x", 0, 0, 0, stream.put()));
    EXPECT_EQ(E_NOTIMPL, storage->Revert());
}

TEST_F(ObjectsTest, ViewSettingsThatAreZeroAreNotImplemented) {
    ComPtr<IFolderViewSettings> settings;
    ASSERT_EQ(S_OK, folder.as(&settings));
    PROPERTYKEY key{};
    BOOL ascending = FALSE;
    int mode = 0;
    UINT size = 0;
    DWORD mask = 0, values = 0;
    // No view setting was configured, so each getter reports E_NOTIMPL and leaves the choice to
    // the host instead of handing out a zero as if it were a real value.
    EXPECT_EQ(E_NOTIMPL, settings->GetGroupByProperty(&key, &ascending));
    EXPECT_EQ(E_NOTIMPL, settings->GetViewMode(&mode));
    EXPECT_EQ(E_NOTIMPL, settings->GetIconSize(&size));
    EXPECT_EQ(E_NOTIMPL, settings->GetFolderFlags(&mask, &values));
    EXPECT_EQ(E_NOTIMPL, settings->GetGroupSubsetCount(&size));
    EXPECT_EQ(E_NOTIMPL, settings->GetSortColumns(nullptr, 0, &size));
}

// ---- property stores ----

class StoreTest : public NseTest {
protected:
    void SetUp() override {
        NseTest::SetUp();
        // One column for each mix of fast or slow and writable or read-only: 10 is fast and
        // writable, 12 slow and read-only, 14 slow and writable, 4 fast and read-only. Each flag
        // thus selects a different subset, and changing a column changes the key lists expected
        // below.
        MemItem::columns = {
            {PKEY_ItemNameDisplay, SHCOLSTATE_ONBYDEFAULT, kNseColumnWritable},
            {PKEY_Size, SHCOLSTATE_SLOW, 0},
            {PKEY_DateModified, SHCOLSTATE_SLOW, kNseColumnWritable},
            {PKEY_ItemTypeText, 0, 0},
        };
        IdHolder top(id("top.txt", false));
        ASSERT_EQ(S_OK, folder->BindToObject(top.p, nullptr, IID_IPropertyStoreFactory, factory.putVoid()));
    }
    void TearDown() override {
        // Released before the base teardown, the reverse of the set-up order. Left to the
        // destructor, it would outlive whatever the base takes down.
        factory.reset();
        NseTest::TearDown();
    }
    // Lists the store's keys in order by their pid alone, which is enough because the keys used
    // here have distinct pids. It uses EXPECT because the ASSERT macros return void and cannot
    // stand in a function with a result.
    static std::vector<DWORD> keysOf(IPropertyStore* store) {
        DWORD count = 0;
        EXPECT_EQ(S_OK, store->GetCount(&count));
        std::vector<DWORD> out;
        for (DWORD i = 0; i < count; ++i) {
            PROPERTYKEY key{};
            EXPECT_EQ(S_OK, store->GetAt(i, &key));
            out.push_back(key.pid);
        }
        return out;
    }
    ComPtr<IPropertyStoreFactory> factory;
};

TEST_F(StoreTest, FlagsChooseTheColumns) {
    // Read-write drops the read-only 12 and 4, fast-only drops the slow 12 and 14, and both
    // together leave 10. Delayed creation changes when values are read, not which keys are listed.
    const struct {
        GETPROPERTYSTOREFLAGS flags;
        HRESULT result;
        std::vector<DWORD> keys;
    } cases[] = {
        {GPS_DEFAULT, S_OK, {10, 12, 14, 4}},       {GPS_READWRITE, S_OK, {10, 14}},
        {GPS_FASTPROPERTIESONLY, S_OK, {10, 4}},    {GPS_READWRITE | GPS_FASTPROPERTIESONLY, S_OK, {10}},
        {GPS_DELAYCREATION, S_OK, {10, 12, 14, 4}}, {GPS_TEMPORARY, E_INVALIDARG, {}},
    };
    for (const auto& c : cases) {
        ComPtr<IPropertyStore> store;
        ASSERT_EQ(c.result, factory->GetPropertyStore(c.flags, nullptr, IID_IPropertyStore, store.putVoid()))
            << c.flags;
        if (c.result == S_OK) {
            EXPECT_EQ(c.keys, keysOf(store.get())) << c.flags;
        }
    }
    // Changed after the factory was made, and the empty result shows that the columns are
    // consulted again for each new store.
    MemItem::columns = {{PKEY_ItemNameDisplay, 0, 0}};
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(S_OK, factory->GetPropertyStore(GPS_READWRITE, nullptr, IID_IPropertyStore, store.putVoid()));
    EXPECT_TRUE(keysOf(store.get()).empty()) << "no writable column, no key";
}

TEST_F(StoreTest, RequestedKeysKeepOrderAndDuplicatesUnlessFlagsSelect) {
    // PKEY_Kind, pid 3, has no column here. It goes only when handler properties alone are wanted;
    // the other flags remove a key because of what its column says, so read-write and fast-only
    // drop just Size, 12.
    const PROPERTYKEY requested[] = {PKEY_ItemNameDisplay, PKEY_Kind, PKEY_ItemNameDisplay, PKEY_Size};
    const struct {
        GETPROPERTYSTOREFLAGS flags;
        std::vector<DWORD> keys;
    } cases[] = {
        {GPS_DEFAULT, {10, 3, 10, 12}},
        {GPS_HANDLERPROPERTIESONLY, {10, 10, 12}},
        {GPS_READWRITE, {10, 3, 10}},
        {GPS_FASTPROPERTIESONLY, {10, 3, 10}},
    };
    for (const auto& c : cases) {
        // SelectRequestedKeys is not part of the interface, so the test reaches for the concrete
        // class. The cast holds only while the folder hands out this class as its factory.
        auto* concrete = static_cast<CPropertyStoreFactory*>(factory.get());
        std::vector<PROPERTYKEY> keys;
        ASSERT_EQ(S_OK, concrete->SelectRequestedKeys(c.flags, requested, 4, &keys));
        std::vector<DWORD> pids;
        for (const PROPERTYKEY& k : keys) pids.push_back(k.pid);
        EXPECT_EQ(c.keys, pids) << c.flags;
        ComPtr<IPropertyStore> store;
        ASSERT_EQ(S_OK, factory->GetPropertyStoreForKeys(requested, 4, c.flags | GPS_DELAYCREATION, IID_IPropertyStore,
                                                         store.putVoid()));
    }
}

TEST_F(StoreTest, DelayedCreationAsksTheItemOncePerKey) {
    ComPtr<IPropertyStore> store;
    // The counter is shared by all items, so only its growth from here on is compared.
    const int before = MemItem::propertyReads;
    ASSERT_EQ(S_OK, factory->GetPropertyStore(GPS_DELAYCREATION, nullptr, IID_IPropertyStore, store.putVoid()));
    EXPECT_EQ(before, MemItem::propertyReads) << "nothing is read at creation";
    // Three reads of one key must cost the item a single request: the first value is kept and
    // served again.
    for (int i = 0; i < 3; ++i) {
        tvshell::ScopedPropVariant v;
        ASSERT_EQ(S_OK, store->GetValue(PKEY_ItemNameDisplay, &v.v));
        EXPECT_EQ("top.txt", tvshell::propVariantToUtf8(v.v));
    }
    EXPECT_EQ(before + 1, MemItem::propertyReads);
    // A key without a column is no error: the call succeeds and the value stays empty.
    tvshell::ScopedPropVariant absent;
    EXPECT_EQ(S_OK, store->GetValue(PKEY_FileOwner, &absent.v));
    EXPECT_EQ(VT_EMPTY, absent.v.vt);
}

TEST_F(StoreTest, WritesReachTheItemOnlyOnCommitOncePerDirtyKey) {
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(S_OK, factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, store.putVoid()));
    tvshell::ScopedPropVariant name, when;
    ASSERT_EQ(S_OK, InitPropVariantFromString(u"renamed", &name.v));
    // The number is no meaningful date. Only the keys that reach the item are checked, not their
    // values.
    ASSERT_EQ(S_OK, InitPropVariantFromInt64(42, &when.v));
    ASSERT_EQ(S_OK, store->SetValue(PKEY_ItemNameDisplay, name.v));
    ASSERT_EQ(S_OK, store->SetValue(PKEY_DateModified, when.v));
    EXPECT_TRUE(MemItem::propertyWrites.empty());
    ASSERT_EQ(S_OK, store->Commit());
    EXPECT_EQ((std::vector<DWORD>{10, 14}), MemItem::propertyWrites);
    // No value was set since the last commit, yet both keys are written again, making 2 + 2 = 4
    // writes.
    ASSERT_EQ(S_OK, store->Commit());
    EXPECT_EQ(4u, MemItem::propertyWrites.size()) << "the marks stay after a commit";
    tree.remove(tree.find("top.txt"));
    // Both the store and the factory were made while the item existed. Each looks it up again when
    // used, so the commit and the new store fail alike.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), store->Commit());
    ComPtr<IPropertyStore> late;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStore, late.putVoid()));
}

TEST_F(StoreTest, WritableNeedsAWritableColumnAndAClearStateBit) {
    ComPtr<IPropertyStoreCapabilities> store;
    ASSERT_EQ(S_OK, factory->GetPropertyStore(GPS_DEFAULT, nullptr, IID_IPropertyStoreCapabilities, store.putVoid()));
    EXPECT_EQ(S_OK, store->IsPropertyWritable(PKEY_ItemNameDisplay));
    // Size has a read-only column and Kind has none; both count as not writable.
    EXPECT_EQ(S_FALSE, store->IsPropertyWritable(PKEY_Size));
    EXPECT_EQ(S_FALSE, store->IsPropertyWritable(PKEY_Kind));
    // Set after the store was made, and it still turns a writable key into S_FALSE, so the state
    // is asked for at each call.
    MemItem::stateWord = 1;
    EXPECT_EQ(S_FALSE, store->IsPropertyWritable(PKEY_ItemNameDisplay));
}

TEST_F(StoreTest, ThePropertyStoreBindAndGrouping) {
    IdHolder top(id("top.txt", false));
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(S_OK, folder->BindToObject(top.p, nullptr, IID_IPropertyStore, store.putVoid()));
    // Binding directly to a property store gives the same keys as the factory does with default
    // flags.
    EXPECT_EQ((std::vector<DWORD>{10, 12, 14, 4}), keysOf(store.get()));
    ComPtr<ICategoryProvider> categories;
    ASSERT_EQ(S_OK, folder->CreateViewObject(nullptr, IID_ICategoryProvider, categories.putVoid()));
    const SHCOLUMNID name{PKEY_ItemNameDisplay.fmtid, PKEY_ItemNameDisplay.pid};
    const SHCOLUMNID path{PKEY_ItemPathDisplay.fmtid, PKEY_ItemPathDisplay.pid};
    const SHCOLUMNID unknown{PKEY_FindData.fmtid, PKEY_FindData.pid};
    // Neither the path nor the find data is among the fixture's columns, yet one answers S_FALSE
    // and the other fails. A caller has to tell "known but not for grouping" from "unknown".
    EXPECT_EQ(S_OK, categories->CanCategorizeOnSCID(&name));
    EXPECT_EQ(S_FALSE, categories->CanCategorizeOnSCID(&path));
    EXPECT_EQ(TYPE_E_ELEMENTNOTFOUND, categories->CanCategorizeOnSCID(&unknown));
    GUID category{};
    EXPECT_EQ(E_NOTIMPL, categories->GetCategoryForSCID(&name, &category));
    ComPtr<IUnknown> made;
    EXPECT_EQ(E_NOINTERFACE, categories->CreateCategory(&category, IID_IUnknown, made.putVoid()));
}

}  // namespace
