// The extension library as the loader sees it: loaded with dlopen, its
// exports called by name. The registry stand-in, the data file and the links
// folder live in a temporary folder per test.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "DataFile.h"
#include "DynamicSymbols.h"
#include "ExtensionFixture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "com_base.h"
#include "com_guid.h"
#include "com_ids.h"
#include "com_object.h"
#include "plat_links.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "shell_nsapi.h"
#include "ui_window.h"

namespace {

using HresultFn = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
using FavListFn = HRESULT (*)(WCHAR**, int);

// Compared as a whole set, so a missing name fails the test just as an extra one does: a new
// export has to be added here too, in any position.
const std::set<std::string> kExports = {"tvdrive_attach",    "tvdrive_detach",     "DllCanUnloadNow",
                                        "DllGetClassObject", "DllRegisterServer",  "DllUnregisterServer",
                                        "DllInstall",        "GetFavLinkFileList", "RemoveFavlinks"};

std::string classKey() { return std::string("Software\\Classes\\CLSID\\") + PLAT_SHELL_ROOT_ID; }
std::string serverKey() { return classKey() + "\\InprocServer32"; }

// A return of 0 means the key is there. Only the class key itself is asked for, not the values or
// the server key below it.
bool registered(plat_reg_root root) { return plat_reg_key_exists(root, PLAT_REG_VIEW_64, classKey().c_str()) == 0; }

std::string textValue(plat_reg_root root, const std::string& key, const char* name) {
    char buf[4096];
    size_t len = sizeof buf;
    if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, nullptr, buf, &len) != 0) return "<none>";
    return std::string(buf);
}

// An object that aggregates another: it only holds the inner unknown.
struct Outer : tvcom::ComObject<IObjectWithSite> {
    // The two methods exist only to make the type concrete; the tests use nothing but the object's
    // identity.
    HRESULT SetSite(IUnknown*) override { return S_OK; }
    HRESULT GetSite(REFIID, void**) override { return E_FAIL; }
};

// The library loaded for one test and closed after it (detached first when
// the test attached it).
class Library : public ExtensionFixture {
protected:
    // Loads without attaching, so that a test can look at the exports of a library that is not
    // attached yet; those that need the module call attach() themselves.
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        load(TVDRIVE64_PATH);
    }

    // Must stay the first member: the variables below take their paths from it while they are
    // constructed. They are set before SetUp() loads the library and still stand when TearDown()
    // detaches it.
    TempDir dir_;
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.file("config")};
};

TEST_F(Library, ExportsOnlyItsEntryPoints) { EXPECT_EQ(kExports, tvtest::definedDynamicSymbols(TVDRIVE64_PATH)); }

TEST_F(Library, InstallScopesWriteOneHiveEach) {
    attach();
    EXPECT_EQ(S_OK, install(TRUE, u"machine"));
    EXPECT_TRUE(registered(PLAT_REG_LOCAL_MACHINE));
    EXPECT_FALSE(registered(PLAT_REG_CURRENT_USER));
    // The loader built beside the library is the classes' server.
    const std::string library = TVDRIVE64_PATH;
    // The text up to the last slash is kept and the file name replaced: "/b/libtvdrive64.so" gives
    // "/b/libtavela_loader64.so". The registered server is thus the loader, not the library under
    // test.
    EXPECT_EQ(library.substr(0, library.rfind('/')) + "/libtavela_loader64.so",
              textValue(PLAT_REG_LOCAL_MACHINE, serverKey(), ""));
    EXPECT_EQ("Apartment", textValue(PLAT_REG_LOCAL_MACHINE, serverKey(), "ThreadingModel"));
    EXPECT_EQ("Tavela Shell Extension", textValue(PLAT_REG_LOCAL_MACHINE, classKey(), ""));

    // Only the exact text "machine" selects the machine hive. A capital letter, a trailing blank,
    // an empty text and a null pointer all mean per user.
    for (const WCHAR* scope : {u"Machine", u"", static_cast<const WCHAR*>(nullptr), u"machine "}) {
        // Clears what the last machine install wrote; otherwise the check that the machine hive is
        // empty would find that old key and say nothing about this scope.
        ASSERT_EQ(0, plat_reg_delete_key(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, classKey().c_str()));
        EXPECT_EQ(S_OK, install(TRUE, scope));
        EXPECT_TRUE(registered(PLAT_REG_CURRENT_USER));
        EXPECT_FALSE(registered(PLAT_REG_LOCAL_MACHINE));
        EXPECT_EQ(0, plat_reg_delete_key(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, classKey().c_str()));
        // Puts the machine key back for the next round, whose first step requires a key it can
        // delete.
        ASSERT_EQ(S_OK, install(TRUE, u"machine"));
    }
}

TEST_F(Library, UninstallRemovesOnlyItsScope) {
    attach();
    ASSERT_EQ(S_OK, install(TRUE, u"machine"));
    // Both hives now hold the class, so the removal below can show that it touches one and spares
    // the other.
    ASSERT_EQ(S_OK, install(TRUE, u""));
    EXPECT_EQ(S_OK, install(FALSE, u"machine"));
    EXPECT_FALSE(registered(PLAT_REG_LOCAL_MACHINE));
    EXPECT_TRUE(registered(PLAT_REG_CURRENT_USER));
    EXPECT_EQ(S_OK, install(FALSE, u"machine"));  // nothing left to remove
}

TEST_F(Library, UnregisterServerClearsBothScopes) {
    attach();
    ASSERT_EQ(S_OK, install(TRUE, u"machine"));
    ASSERT_EQ(S_OK, install(TRUE, nullptr));
    EXPECT_EQ(S_OK, fn<HresultFn>("DllUnregisterServer")());
    EXPECT_FALSE(registered(PLAT_REG_LOCAL_MACHINE));
    EXPECT_FALSE(registered(PLAT_REG_CURRENT_USER));
    // A second call finds both scopes empty and still succeeds, so an uninstall can be repeated.
    EXPECT_EQ(S_OK, fn<HresultFn>("DllUnregisterServer")());
}

// Runs without attach(): the export answers S_OK without reaching for the module at all.
TEST_F(Library, RegisterServerWritesNothing) {
    EXPECT_EQ(S_OK, fn<HresultFn>("DllRegisterServer")());
    EXPECT_FALSE(registered(PLAT_REG_LOCAL_MACHINE));
    EXPECT_FALSE(registered(PLAT_REG_CURRENT_USER));
}

TEST_F(Library, AHiveThatCannotBeWrittenFailsTheInstall) {
    attach();
    // The store's folder lies under a plain file, so no hive can be written.
    std::ofstream(dir_.file("plain")) << "x";
    // Set after attach(), so the test needs the registry's location to be looked up when the
    // install writes, not remembered from the start.
    ScopedEnv broken("TV_REGISTRY_DIR", dir_.file("plain") + "/registry");
    EXPECT_TRUE(FAILED(install(TRUE, u"machine")));
    EXPECT_TRUE(FAILED(install(TRUE, u"")));
    // The same broken store that fails DllInstall does not fail this call: it goes through both
    // scopes and answers S_OK whatever became of each.
    EXPECT_EQ(S_OK, fn<HresultFn>("DllUnregisterServer")());
}

TEST_F(Library, ClassObjectsAndUnloading) {
    auto getClassObject = fn<GetClassObjectFn>("DllGetClassObject");
    auto canUnload = fn<HresultFn>("DllCanUnloadNow");
    GUID root{};
    ASSERT_TRUE(tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root));
    void* out = nullptr;
    // The same class is served further down; before the attach the request fails as a whole,
    // without a look at which class it names.
    EXPECT_EQ(E_FAIL, getClassObject(root, IID_IClassFactory, &out));
    // S_FALSE does not by itself mean that an object is alive: a library that was not attached
    // gives this answer too.
    EXPECT_EQ(S_FALSE, canUnload());
    attach();
    const GUID unknown = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    // Once attached, an unknown class gets an answer of its own, distinct from the E_FAIL above,
    // and leaves the out pointer null.
    EXPECT_EQ(static_cast<HRESULT>(0x80040111u), getClassObject(unknown, IID_IClassFactory, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(E_POINTER, getClassObject(root, IID_IClassFactory, nullptr));
    // The refused requests above left nothing counted, so this is the baseline that the later
    // checks return to.
    EXPECT_EQ(S_OK, canUnload());

    // The framework's classes: the namespace root, the context-menu handler
    // and the property sheet handler, each made plain or inside an outer
    // object.
    tvcom::ComPtr<IUnknown> outer(tvcom::makeCom<Outer>()->identity());
    for (const CLSID& clsid : {root, CLSID_ContextMenu, CLSID_PropertySheet}) {
        tvcom::ComPtr<IClassFactory> factory;
        ASSERT_EQ(S_OK, getClassObject(clsid, IID_IClassFactory, factory.putVoid())) << tvcom::formatGuid(clsid);
        tvcom::ComPtr<IUnknown> plain, inner, refused;
        EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, plain.putVoid()));
        EXPECT_EQ(S_FALSE, canUnload()) << "a live object holds the library";
        EXPECT_EQ(S_OK, factory->CreateInstance(outer.get(), IID_IUnknown, inner.putVoid()));
        // COM lets an outer object ask for IUnknown only when it aggregates, since it needs the
        // inner object's own unknown to control its lifetime. The line above asks for that and
        // succeeds; any other interface is refused.
        EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IObjectWithSite, refused.putVoid()));
        plain.reset();
        inner.reset();
    }
    tvcom::ComPtr<IClassFactory> menus;
    ASSERT_EQ(S_OK, getClassObject(CLSID_ContextMenu, IID_IClassFactory, menus.putVoid()));
    tvcom::ComPtr<IShellExtInit> handler;
    ASSERT_EQ(S_OK, menus->CreateInstance(nullptr, IID_IShellExtInit, handler.putVoid()));
    // With no folder and no data object there is no selection to read, and the handler reports
    // that as a failure instead of accepting an empty one.
    EXPECT_EQ(static_cast<HRESULT>(0x8007000D), handler->Initialize(nullptr, nullptr, nullptr));
    handler.reset();
    // A sheet handler that saw no selection has no page to add.
    tvcom::ComPtr<IClassFactory> sheets;
    ASSERT_EQ(S_OK, getClassObject(CLSID_PropertySheet, IID_IClassFactory, sheets.putVoid()));
    tvcom::ComPtr<IShellPropSheetExt> sheet;
    ASSERT_EQ(S_OK, sheets->CreateInstance(nullptr, IID_IShellPropSheetExt, sheet.putVoid()));
    // The callback would accept any page, so the failure can only come from the handler, which was
    // never initialized.
    EXPECT_EQ(E_UNEXPECTED, sheet->AddPages([](HPROPSHEETPAGE, LPARAM) { return TRUE; }, 0));
    sheet.reset();
    // The factories in menus and sheets are still held here, so a factory does not keep the
    // library loaded; only the objects made from it do.
    EXPECT_EQ(S_OK, canUnload());

    // The preview pane's handler: made plain only, with its interfaces; it
    // has no window before a page is shown.
    tvcom::ComPtr<IClassFactory> previews;
    ASSERT_EQ(S_OK, getClassObject(CLSID_Preview, IID_IClassFactory, previews.putVoid()));
    tvcom::ComPtr<IUnknown> preview;
    // Refused even for IUnknown, which the classes in the loop above accept:
    // registerClassObjects() enters this class as one that cannot be aggregated.
    EXPECT_EQ(CLASS_E_NOAGGREGATION, previews->CreateInstance(outer.get(), IID_IUnknown, preview.putVoid()));
    ASSERT_EQ(S_OK, previews->CreateInstance(nullptr, IID_IUnknown, preview.putVoid()));
    for (const IID& iid : {IID_IPreviewHandler, IID_IInitializeWithStream, IID_IObjectWithSite}) {
        tvcom::ComPtr<IUnknown> part;
        EXPECT_EQ(S_OK, preview->QueryInterface(iid, part.putVoid())) << tvcom::formatGuid(iid);
    }
    tvcom::ComPtr<IOleWindow> window;
    ASSERT_EQ(S_OK, preview->QueryInterface(IID_IOleWindow, window.putVoid()));
    HWND shown = nullptr;
    EXPECT_EQ(E_FAIL, window->GetWindow(&shown));
    EXPECT_EQ(S_FALSE, canUnload()) << "a live handler holds the library";
    // Both pointers refer to the same handler, so both must be let go before the library can
    // report that it is free.
    window.reset();
    preview.reset();
    EXPECT_EQ(S_OK, canUnload());
}

// The library stays mapped once loaded: a host that closes it after the
// detach and loads the same file again finds it, detached, and attaches it
// again; its classes are then served and counted as before.
TEST_F(Library, ALoadAfterTheCloseFindsTheLibraryAndAttachesItAgain) {
    GUID root{};
    ASSERT_TRUE(tvcom::parseGuid(PLAT_SHELL_ROOT_ID, &root));
    attach();
    fn<DetachFn>("tvdrive_detach")();
    // Detached by hand, so the flag is cleared: if an assertion ends the test before the second
    // attach(), TearDown() must not detach again.
    attached_ = false;
    ASSERT_EQ(0, dlclose(handle_));
    // RTLD_NOLOAD never loads anything: it gives a handle only if the library is still mapped, and
    // null otherwise. A handle it gives counts as an open, which the dlclose() in TearDown()
    // balances.
    handle_ = dlopen(TVDRIVE64_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle_) << "the close unmapped the library";
    auto getClassObject = fn<GetClassObjectFn>("DllGetClassObject");
    tvcom::ComPtr<IClassFactory> factory;
    EXPECT_EQ(E_FAIL, getClassObject(root, IID_IClassFactory, factory.putVoid())) << "still detached";
    attach();
    ASSERT_EQ(S_OK, getClassObject(root, IID_IClassFactory, factory.putVoid()));
    tvcom::ComPtr<IUnknown> folder;
    EXPECT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IUnknown, folder.putVoid()));
    EXPECT_EQ(S_FALSE, fn<HresultFn>("DllCanUnloadNow")());
    folder.reset();
    // The count falls back to zero after the second attach, so nothing from the first round was
    // carried over.
    EXPECT_EQ(S_OK, fn<HresultFn>("DllCanUnloadNow")());
}

// The favourite-link exports over the data file the program leaves.
class FavLinkExports : public Library {
protected:
    void SetUp() override {
        Library::SetUp();
        ASSERT_EQ(0, plat_links_make_dir());
        char links[PLAT_LINK_PATH_MAX];
        ASSERT_EQ(0, plat_links_dir(links, sizeof links));
        links_ = links;
        // Only the folder is made; each test writes its own data file or leaves it out. The path
        // holds a blank, hence the quotes in the shell command below.
        const std::string var = dir_.file("data") + "/Tavela/Tavela Didez/var";
        ASSERT_EQ(0, std::system(("mkdir -p '" + var + "'").c_str()));
        dataFile_ = var + "/taveladrive.data";
        attach();
    }
    // Goes through the export's two steps: 0 fetches an allocated text, 1 frees it and nulls the
    // pointer. The text is copied in between because the release ends its life. A call that yields
    // no text gives "<null>", which differs from the empty text of a list without links.
    std::u16string list(HRESULT expected = S_OK) {
        WCHAR* text = nullptr;
        EXPECT_EQ(expected, fn<FavListFn>("GetFavLinkFileList")(&text, 0));
        if (!text) return u"<null>";
        std::u16string copy(text);
        EXPECT_EQ(S_OK, fn<FavListFn>("GetFavLinkFileList")(&text, 1));
        EXPECT_EQ(nullptr, text);
        return copy;
    }

    std::string links_;
    std::string dataFile_;
};

TEST_F(FavLinkExports, ListsTheInboxLinkFollowedByACarriageReturn) {
    const std::string acme = links_ + "/Acme.lnk";
    ASSERT_TRUE(shelltest::writeTable(dataFile_, "crateo_inbox",
                                      {{"i1", ("{\"last_favlink\":\"" + acme + "\",\"other\":1}").c_str()}}));
    // An empty path adds nothing, not even a bare carriage return: the expected text below holds
    // the inbox link alone.
    ASSERT_TRUE(shelltest::writeTable(dataFile_, "sync", {{"s1", R"({"last_favlink":""})"}}));
    std::u16string expected;
    // Widening one char at a time is right only while the path is plain ASCII.
    for (char c : acme) expected += static_cast<char16_t>(c);
    expected += u'\r';
    EXPECT_EQ(expected, list());
}

// A stored path holding a carriage return would read as two paths: it is
// left out, the others stay.
TEST_F(FavLinkExports, ALinkPathHoldingACarriageReturnIsLeftOut) {
    const std::string good = links_ + "/Good.lnk";
    // The source's "\\r" is stored as the JSON escape \r and becomes a real carriage return only
    // when the row is parsed. Listed as it is, the path would split into one ending in "/a" and a
    // second one, "/etc/x.lnk".
    ASSERT_TRUE(shelltest::writeTable(dataFile_, "crateo_inbox",
                                      {{"i1", ("{\"last_favlink\":\"" + links_ + "/a\\r/etc/x.lnk\"}").c_str()},
                                       {"i2", ("{\"last_favlink\":\"" + good + "\"}").c_str()}}));
    std::u16string expected;
    for (char c : good) expected += static_cast<char16_t>(c);
    expected += u'\r';
    EXPECT_EQ(expected, list());
}

TEST_F(FavLinkExports, WithoutTheSyncTableTheInboxLinksStay) {
    // No "sync" table is written, and its absence counts as no links, not as a failure. The path
    // lies outside the links folder and is listed all the same: only the removal cares where a
    // link lies.
    ASSERT_TRUE(shelltest::writeTable(dataFile_, "crateo_inbox", {{"i1", R"({"last_favlink":"/x/Y.lnk"})"}}));
    EXPECT_EQ(u"/x/Y.lnk\r", list());
}

TEST_F(FavLinkExports, NoDataFileGivesAnEmptyTextAndCreatesNone) {
    // The empty text is still an allocation, holding just the terminator, so list() returns ""
    // here and not "<null>".
    EXPECT_EQ(u"", list());
    EXPECT_EQ(S_OK, fn<HresultFn>("RemoveFavlinks")());
    // Probed after both exports have run: SQLite creates a missing file when it is opened in the
    // default way, and neither call may leave one behind.
    std::ifstream probe(dataFile_);
    EXPECT_FALSE(probe.good());
}

TEST_F(FavLinkExports, ReleaseFreesAndNullsTheText) {
    auto getList = fn<FavListFn>("GetFavLinkFileList");
    WCHAR* text = nullptr;
    // Releasing a null text is allowed, and so is releasing through a null pointer below; only a
    // fetch needs somewhere to put its result.
    EXPECT_EQ(S_OK, getList(&text, 1));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(S_OK, getList(nullptr, 1));
    EXPECT_EQ(E_POINTER, getList(nullptr, 0));
}

TEST_F(FavLinkExports, ADataFileThatIsNotSqliteFails) {
    std::ofstream(dataFile_) << "plain text, long enough to be no database header at all, not even close";
    // A marker that is never dereferenced. The export stores its result as the very last step, so
    // a failed fetch must leave the caller's pointer exactly as it was.
    WCHAR* text = reinterpret_cast<WCHAR*>(this);
    EXPECT_EQ(E_FAIL, fn<FavListFn>("GetFavLinkFileList")(&text, 0));
    EXPECT_EQ(reinterpret_cast<WCHAR*>(this), text);
    EXPECT_EQ(E_FAIL, fn<HresultFn>("RemoveFavlinks")());
}

TEST_F(FavLinkExports, RemoveDeletesTheLinkAndKeepsAFileOutside) {
    const std::string acme = links_ + "/Acme.lnk";
    ASSERT_EQ(0, plat_link_create(acme.c_str(), dir_.path().c_str(), "", 0));
    // It has a link's file name and content, so what spares it is its place outside the links
    // folder, not its looks.
    const std::string outside = dir_.file("Keep.lnk");
    std::ofstream(outside) << "[TavelaLink]\nTarget=/\n";
    ASSERT_TRUE(
        shelltest::writeTable(dataFile_, "crateo_inbox", {{"i1", ("{\"last_favlink\":\"" + acme + "\"}").c_str()}}));
    // The two links are spread over both tables, so the removal has to read each of them to meet
    // both paths.
    ASSERT_TRUE(shelltest::writeTable(dataFile_, "sync", {{"s1", ("{\"last_favlink\":\"" + outside + "\"}").c_str()}}));
    EXPECT_EQ(S_OK, fn<HresultFn>("RemoveFavlinks")());
    // Opened only after the removal, as a plain test of whether each file still exists.
    std::ifstream gone(acme), kept(outside);
    EXPECT_FALSE(gone.good());
    EXPECT_TRUE(kept.good());
}

}  // namespace
