// The "Load more..." placeholder's fixed answers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ExtTestSupport.h"
#include "FileSystem.h"
#include "LoadingItem.h"
#include "OpenContextMenu.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "com_text.h"
#include "os_facts.h"
#include "os_process.h"
#include "shell_scripted.h"
#include "ui_menu.h"

namespace {

using Tavela::Foundation::ServiceLocator;

// A folder view with a window of its own.
class View final : public tvcom::ComObject<IFolderView2, IOleWindow> {
public:
    explicit View(HWND window) : window_(window) {}
    // The comma form clears the out pointer first and then yields the code, so a caller that
    // ignores the failure still finds null. Items and GetWindow are written the same way.
    HRESULT GetFolder(REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
    HRESULT ItemCount(UINT, int*) override { return E_NOTIMPL; }
    HRESULT SelectAndPositionItems(UINT, PCUITEMID_CHILD_ARRAY, const POINT*, DWORD) override { return E_NOTIMPL; }
    HRESULT Items(UINT, REFIID, void** ppv) override { return *ppv = nullptr, E_NOTIMPL; }
    // Answers the window given at construction. The Open test builds the view with 9 and compares
    // it with the owner 7, so the number in the record tells which of the two windows was used.
    HRESULT GetWindow(HWND* hwnd) override { return *hwnd = window_, S_OK; }

private:
    HWND window_;
};

// A site that offers a folder view, or only a service provider without one.
class Site final : public tvcom::ComObject<IServiceProvider> {
public:
    Site(bool withView, HWND viewWindow) : withView_(withView), viewWindow_(viewWindow) {}
    HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override {
        *ppv = nullptr;
        // One code covers both refusals: a service other than the folder view, and a site built to
        // have none.
        if (service != SID_SFolderView || !withView_) return E_NOINTERFACE;
        // A new View is made for each request, and its own QueryInterface resolves the interface
        // the caller named.
        return tvcom::makeCom<View>(viewWindow_)->QueryInterface(riid, ppv);
    }

private:
    bool withView_;
    HWND viewWindow_;
};

// Makes a handle that serves only as an identity to compare; no window is created for it.
HWND window(intptr_t n) { return reinterpret_cast<HWND>(n); }

// A module configured as in an application: the services an item takes.
// Its own program: a module is configured once per process, and the root
// tests count what the first configuration does.
class PlaceholderTest : public shelltest::TaskMemFixture {
protected:
    // The account provider, the directories, the library path and the process name are all in
    // place before initialize runs, so new setup the module depends on belongs above that call.
    void SetUp() override {
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(std::make_shared<exttest::MapAccounts>());
        std::filesystem::create_directories(dir_.file("root/bin"));
        // The environment members are built before SetUp runs, so this path is asked for with HOME
        // and XDG_DATA_HOME already pointing into dir_. Only the parent directory is made, not the
        // file.
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        module_.setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
        tvos::setCurrentProcessName("app.exe");
        module_.initialize();
        // Makes the C library take up the TZ value that zone_ has set; a change of the variable
        // alone need not reach the local time functions.
        tzset();
    }
    void TearDown() override {
        tvos::setCurrentProcessName("");
        tzset();
        TaskMemFixture::TearDown();
    }
    std::unique_ptr<Didez::LoadingItem> makeItem() {
        // The id bytes live in the fixture, so the pointer given to the item outlasts this call. A
        // second call writes over the bytes an earlier item was given.
        id_ = {16, 0, Didez::LoadingItem::kItemType};
        return std::make_unique<Didez::LoadingItem>(nullptr, nullptr, reinterpret_cast<PCITEMID_CHILD>(id_.data()),
                                                    FALSE);
    }
    static std::string text(const PROPVARIANT& value) {
        // A value of another type becomes "?", so it fails the comparison instead of being read
        // through the wrong union member.
        return value.vt == VT_LPWSTR ? tvcom::utf16ToUtf8(value.pwszVal) : "?";
    }

    // Declared first because the initialisers below call dir_.file(), and members are built in the
    // order of their declaration.
    TempDir dir_{"tvdrive_items_placeholder"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    // Berlin is one hour ahead of universal time in January, so a true conversion of its midnight
    // would differ from the expected date by 36000000000 ticks of 100 nanoseconds.
    ScopedEnv zone_{"TZ", "Europe/Berlin"};
    Didez::ShellModule module_;
    std::vector<BYTE> id_;
};

TEST_F(PlaceholderTest, AnswersWithFixedValues) {
    auto item = makeItem();
    EXPECT_EQ(0xCF, item->GetItemType());
    EXPECT_EQ("Load more...", item->getDisplayName());
    EXPECT_EQ("", item->getPreviewHtml());
    // The mask goes from all bits to none and the answer stays the same: the item does not narrow
    // its attributes to the bits asked for.
    EXPECT_EQ(static_cast<SFGAOF>(0x40000), item->GetSFGAOF(0xFFFFFFFF));
    EXPECT_EQ(static_cast<SFGAOF>(0x40000), item->GetSFGAOF(0));
    // Starts at 7, so the zero checked below must have been written by the call.
    DWORD effect = 7;
    EXPECT_EQ(S_OK, item->GetDropEffect(nullptr, &effect));
    EXPECT_EQ(0u, effect);

    WIN32_FIND_DATAW find;
    // Fills the structure with a pattern, so a field the item leaves alone reads as 0xABABABAB and
    // fails the zero checks below.
    std::memset(&find, 0xAB, sizeof find);
    item->GetFindData(&find);
    EXPECT_EQ("Load more...", tvcom::utf16ToUtf8(find.cFileName));
    EXPECT_EQ(0x21u, find.dwFileAttributes);
    // This is 11644473600 seconds times 10000000 ticks, the file time of 1 January 1970.
    EXPECT_EQ(116444736000000000ull, tvshell::fileTimeValue(find.ftLastWriteTime));
    EXPECT_EQ(0u, find.nFileSizeHigh);
    EXPECT_EQ(0u, find.nFileSizeLow);
    EXPECT_EQ(0u, find.dwReserved1);

    // Starts as a non-null value to show that the refusal itself clears the out pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_FAIL, item->GetExtractIcon(IID_IExtractIconA, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(S_OK, item->Delete());
    EXPECT_EQ(S_OK, item->CreateFolder());
}

TEST_F(PlaceholderTest, PropertiesNameThePlaceholderAndDateItAtTheCentury) {
    auto item = makeItem();
    const PROPERTYKEY names[] = {PKEY_ItemName, PKEY_ParsingName, PKEY_ItemNameDisplay, PKEY_FileName,
                                 PKEY_ItemPathDisplay};
    for (const PROPERTYKEY& key : names) {
        SCOPED_TRACE(key.pid);
        tvshell::ScopedPropVariant value;
        ASSERT_EQ(S_OK, item->GetProperty(key, &value.v));
        EXPECT_EQ("Load more...", text(value.v));
    }
    tvshell::ScopedPropVariant type;
    ASSERT_EQ(S_OK, item->GetProperty(PKEY_ItemType, &type.v));
    EXPECT_EQ("Placeholder", text(type.v));

    // Midnight of 1 January 2000 in Berlin, written as the local clock
    // reads it: the file time of 2000-01-01 00:00:00 taken as universal.
    const PROPERTYKEY sent = {{0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 19};
    for (const PROPERTYKEY& key : {PKEY_DateCreated, sent}) {
        tvshell::ScopedPropVariant date;
        ASSERT_EQ(S_OK, item->GetProperty(key, &date.v));
        // Asserted rather than expected, because the next line reads the union's filetime member,
        // which holds a value only under this type.
        ASSERT_EQ(VT_FILETIME, date.v.vt);
        // 946684800 counts the seconds from 1970 to 2000 and 11644473600 those from 1601 to 1970;
        // together they give 125911584000000000 ticks. The real instant of Berlin's midnight would
        // use 946681200.
        EXPECT_EQ((946684800ull + 11644473600ull) * 10000000ull, tvshell::fileTimeValue(date.v.filetime));
    }
}

TEST_F(PlaceholderTest, ItsMenuInsertsOneDefaultOpenWhereAsked) {
    auto item = makeItem();
    void* object = nullptr;
    // The wide icon interface is refused here although GetExtractIcon serves it; GetObjectOf gives
    // out the menu.
    EXPECT_EQ(E_FAIL, item->GetObjectOf(0, nullptr, 0, nullptr, IID_IExtractIconW, &object));
    EXPECT_EQ(nullptr, object);
    ASSERT_EQ(S_OK, item->GetObjectOf(0, nullptr, 0, nullptr, IID_IContextMenu, &object));
    auto menu = tvcom::ComPtr<IContextMenu>::adopt(static_cast<IContextMenu*>(object));

    HMENU popup = CreatePopupMenu();
    // The ids 900 to 906 lie outside the range 40 to 60 offered below, so none of them can be
    // mistaken for the inserted entry.
    for (UINT i = 0; i < 7; ++i) AppendMenuW(popup, MF_STRING, 900 + i, u"other");
    // The result is a count carried in a success code: one id used, at offset 0. Position 5 puts
    // the entry before the sixth of the seven.
    EXPECT_EQ(static_cast<HRESULT>(1), menu->QueryContextMenu(popup, 5, 40, 60, 0));
    ASSERT_EQ(8, GetMenuItemCount(popup));
    EXPECT_EQ(40u, GetMenuItemID(popup, 5));
    WCHAR text[32] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.dwTypeData = text;
    info.cch = 32;
    // TRUE makes 5 a position; with FALSE it would be looked up as a command id.
    ASSERT_TRUE(GetMenuItemInfoW(popup, 5, TRUE, &info));
    EXPECT_EQ(u"Open", std::u16string(text));
    EXPECT_EQ(static_cast<UINT>(MFS_DEFAULT), info.fState & MFS_DEFAULT);
    // Only the offset handed out has a command; no text is written.
    EXPECT_EQ(S_OK, menu->GetCommandString(0, 0, nullptr, nullptr, 0));
    // Offset 1 would be id 41, which the menu did not hand out.
    EXPECT_EQ(S_FALSE, menu->GetCommandString(1, 0, nullptr, nullptr, 0));
    DestroyMenu(popup);
}

TEST_F(PlaceholderTest, OpenAsksTheFolderViewOfItsOwnMenuForOneMoreEntry) {
    std::vector<BYTE> request = {0x04, 0x01, 0xCC, 0x00};
    // The first two bytes are the element's size, low byte first: 0x0104 is 260. The two bytes
    // added after it are the zero size that ends an id list, 262 bytes in all.
    request.resize(260 + 2, 0);
    struct Case {
        const char* what;
        HWND owner;
        // Says whether the menu gets a site at all; view says whether that site has a folder view
        // to offer.
        bool site;
        bool view;
        std::vector<int> windows;  // the windows that got the request
    };
    const Case cases[] = {
        {"owner and view", window(7), true, true, {7}},
        {"no owner: the view's own window", nullptr, true, true, {9}},
        {"a site without a folder view", window(7), true, false, {}},
        {"no site", window(7), false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The records are shared by the whole process, so each case clears them to count only its
        // own requests.
        tvshell::ScriptedShell::clearRecords();
        auto site = tvcom::makeCom<Site>(c.view, window(9));
        auto menu =
            tvcom::ComPtr<IContextMenu>::adopt(Didez::createOpenContextMenu(c.owner, c.site ? site.get() : nullptr));
        HMENU popup = CreatePopupMenu();
        ASSERT_EQ(static_cast<HRESULT>(1), menu->QueryContextMenu(popup, 0, 100, 110, 0));
        CMINVOKECOMMANDINFO invoke{};
        invoke.cbSize = sizeof(invoke);
        // A verb whose value fits in the low word is an offset from the first id, not a text.
        // Offset 0 stands for id 100 here.
        invoke.lpVerb = reinterpret_cast<const char*>(static_cast<uintptr_t>(0));
        // Success is reported even where no view gets a request, so only the recorded windows tell
        // the cases apart.
        EXPECT_EQ(S_OK, menu->InvokeCommand(&invoke));
        std::vector<int> windows;
        for (const auto& record : tvshell::ScriptedShell::viewMessages()) {
            EXPECT_EQ(SFVM_ADDOBJECT, record.flags);
            ASSERT_EQ(1u, record.lists.size());
            EXPECT_EQ(request, record.lists[0]);
            windows.push_back(record.window);
        }
        EXPECT_EQ(c.windows, windows);
        // A verb given as text runs nothing.
        invoke.lpVerb = "open";
        EXPECT_EQ(E_FAIL, menu->InvokeCommand(&invoke));
        // The records were not cleared in between, so a request sent for the text verb would raise
        // the count.
        EXPECT_EQ(c.windows.size(), tvshell::ScriptedShell::viewMessages().size());
        DestroyMenu(popup);
    }
}

TEST_F(PlaceholderTest, ItsIconIsTheModulesOwnResourceDrawnEachTime) {
    auto item = makeItem();
    void* object = nullptr;
    ASSERT_EQ(S_OK, item->GetExtractIcon(IID_IExtractIconW, &object));
    auto icon = tvcom::ComPtr<IExtractIconW>::adopt(static_cast<IExtractIconW*>(object));
    WCHAR path[4096] = {};
    int index = 7;
    UINT flags = 0;
    EXPECT_EQ(S_OK, icon->GetIconLocation(0, path, 4096, &index, &flags));
    EXPECT_EQ(tvOwnModuleFile(), tvcom::utf16ToUtf8(path));
    EXPECT_EQ(0, index);
    EXPECT_EQ(0x1Au, flags);
    // Without the out pointers only the path is written, cut to the buffer.
    WCHAR small[5];
    // Filled beforehand so that the zero at the end must come from the call: of the five places
    // four hold the path and the last ends it.
    std::fill(std::begin(small), std::end(small), u'x');
    EXPECT_EQ(S_OK, icon->GetIconLocation(0, small, 5, nullptr, nullptr));
    EXPECT_EQ(tvcom::utf8ToUtf16(tvOwnModuleFile()).substr(0, 4), std::u16string(small));

    // Only the handles asked for are made, both at the low word's size.
    HICON smallIcon = nullptr;
    // The high word asks for 16 and the low word for 48, and the small icon still comes out at 48.
    // The null pointer means that no large icon is wanted.
    EXPECT_EQ(S_OK, icon->Extract(path, 0, nullptr, &smallIcon, (16u << 16) | 48u));
    ASSERT_NE(nullptr, smallIcon);
    EXPECT_EQ(48, tvui::iconImage(smallIcon).width());
    // The caller owns an extracted icon and has to destroy it.
    DestroyIcon(smallIcon);
}

}  // namespace
