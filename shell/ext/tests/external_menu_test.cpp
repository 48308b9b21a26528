// The file manager's context menu of every file and folder, reached through
// the framework's registered handler: its layout for the cached accounts,
// the ids it hands out, and the picked entries' requests as the loopback
// stand-in of the desktop program receives them from their own threads.
#include <chrono>
#include <thread>

#include "AppError.h"
#include "ContextMenu.h"
#include "CoreApiFixture.h"
#include "ExtServices.h"
#include "ExtTestSupport.h"
#include "ExternalContextMenu.h"
#include "NseModule.h"
#include "shell_clipboard.h"
#include "shell_idlist.h"

namespace {

using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::StubRequest;
using tvcom::ComPtr;

// The first id the file manager offers. The handler numbers its entries upwards from here, and a
// pick comes back as the offset from it: id 102 is picked as 2.
constexpr UINT kFirstId = 100;
constexpr UINT kLastId = 0x7FFF;
constexpr UINT kTextMax = 128;

// What one menu item shows.
struct Row {
    std::u16string text;
    UINT id;
    bool separator;
    bool popup;
    bool grayed;
};

// Reads a menu back through the menu calls, by position, since separators and sub-menus have no
// command id to look them up with.
std::vector<Row> rowsOf(HMENU menu) {
    std::vector<Row> rows;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        // The buffer and the structure are set up anew for every item, because the call writes the
        // length and type it found into them; a reused structure would offer the next item too
        // small a buffer.
        WCHAR text[kTextMax] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_SUBMENU | MIIM_FTYPE | MIIM_STATE | MIIM_ID;
        info.dwTypeData = text;
        info.cch = kTextMax;
        EXPECT_TRUE(GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
        // For an item that opens a sub-menu GetMenuItemID gives no command id, which the tests
        // compare with kMenuNoItem.
        rows.push_back({text, GetMenuItemID(menu, i), info.fType == MFT_SEPARATOR, info.hSubMenu != nullptr,
                        (info.fState & MFS_GRAYED) != 0});
    }
    return rows;
}

class ExternalMenuTest : public shelltest::CoreApiFixture {
protected:
    // The prompts are reset and the services registered before any handler exists, because a
    // handler looks them up through the process-wide locator and module. The three routes answer
    // the program calls that the picked entries make.
    void SetUp() override {
        CoreApiFixture::SetUp();
        // The user interface's services, as the library registers them when
        // it is loaded: a picked entry's error reaches the user through them.
        Didez::registerExtensionUi();
        tvui::Prompts::reset();
        programRuns();
        core = std::make_shared<Didez::CoreApi>(options());
        ServiceLocator::registerInstance<Didez::CoreApi>(core);
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts);
        NseSetModule(&module);
        stub_.route("POST", Didez::CoreApi::kSendPackageDialog, 200, "{}");
        stub_.route("GET", Didez::CoreApi::kTransferManager, 200, "{}");
        stub_.route("GET", Didez::CoreApi::kPreferences, 200, "{}");
    }
    // The module is a member of the fixture, so the global pointer to it is cleared before the
    // fixture is destroyed.
    void TearDown() override {
        NseSetModule(nullptr);
        tvui::Prompts::reset();
        CoreApiFixture::TearDown();
    }

    // An account with a files service, which the handler lists under "Send files...".
    void addFiles(const std::string& id, const std::string& name) {
        auto a = accounts->add(id, "files.example");
        a->name = name;
        a->filesServices = std::make_shared<Tavela::FileSystem::FilesServices>();
        a->filesServices->apiUrl = "https://files.example/api";
    }
    // An account with only a node service. It takes no files, so it must get neither an entry nor
    // an id.
    void addNode(const std::string& id, const std::string& name) {
        auto a = accounts->add(id, "node.example");
        a->name = name;
        a->nodeServices = std::make_shared<Tavela::Node::V2::NodeInfo>();
        a->nodeServices->application = "node";
    }
    // The other kind that takes files: an account with a package address.
    void addPackages(const std::string& id, const std::string& name) {
        auto a = accounts->add(id, "packages.example");
        a->name = name;
        a->crateoServices = std::make_shared<Tavela::FileSystem::CrateoServices>();
        a->crateoServices->pkgAccess = "https://packages.example/srv/pkgaccess";
    }

    // A handler initialised with plain files, as for a selection in an
    // ordinary folder.
    ComPtr<IContextMenu> handler(const std::vector<std::string>& paths) {
        ComPtr<IDataObject> data;
        EXPECT_EQ(S_OK, tvshell::createDataObject(data.put()));
        // With no paths the data object stays without any file list, which stands for a selection
        // that holds no files.
        if (!paths.empty()) {
            STGMEDIUM medium{TYMED_HGLOBAL, tvshell::makeHDrop(paths), nullptr};
            FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            EXPECT_EQ(S_OK, data->SetData(&format, &medium, TRUE));
        }
        ComPtr<IShellExtInit> init;
        EXPECT_EQ(S_OK, tvcom::createAggregatable<CContextMenu>(nullptr, IID_IShellExtInit, init.putVoid()));
        EXPECT_EQ(S_OK, init->Initialize(nullptr, data.get(), nullptr));
        ComPtr<IContextMenu> menu;
        EXPECT_EQ(S_OK, init.as(&menu));
        return menu;
    }
    // The file manager's own items before the handler adds its own.
    static HMENU explorerMenu() {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 1, u"Open");
        AppendMenuW(menu, MF_STRING, 2, u"Cut");
        AppendMenuW(menu, MF_STRING, 3, u"Copy");
        return menu;
    }
    // Takes either a textual verb or, through MAKEINTRESOURCEA, the offset of an entry.
    // InvokeCommand returns before the entry's work is done, so S_OK says only that the pick was
    // accepted.
    static HRESULT invoke(IContextMenu* menu, const char* verb, HWND owner = nullptr) {
        CMINVOKECOMMANDINFO info{};
        info.cbSize = sizeof info;
        info.hwnd = owner;
        info.lpVerb = verb;
        return menu->InvokeCommand(&info);
    }
    // The requests the stand-in received, once count of them are there (the
    // actions run on threads of their own; the cap only ends a broken run).
    std::vector<StubRequest> requestsOnce(size_t count) {
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<StubRequest> seen = stub_.requests();
        while (seen.size() < count && std::chrono::steady_clock::now() < cap) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            seen = stub_.requests();
        }
        return seen;
    }

    // The prompts shown, once one is there (an entry's error is shown from
    // its own thread; the cap only ends a broken run).
    static std::vector<tvui::PromptRecord> promptsOnce() {
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (tvui::Prompts::records().empty() && std::chrono::steady_clock::now() < cap)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return tvui::Prompts::records();
    }

    std::shared_ptr<Didez::CoreApi> core;
    std::shared_ptr<exttest::MapAccounts> accounts = std::make_shared<exttest::MapAccounts>();
    exttest::MenuModule module;
};

TEST_F(ExternalMenuTest, AccountsThatTakeFilesGetEntriesAndTheCountCoversEveryId) {
    addFiles("a", "A Files");
    addNode("b", "B Node");
    addPackages("c", "C Packages");
    ComPtr<IContextMenu> menu = handler({"/home/u/report.pdf"});
    HMENU shown = explorerMenu();
    // Inserted at position 3, right after Open, Cut and Copy. Two of the three accounts take
    // files, so 2 + 3 fixed entries make the 5 ids reported.
    EXPECT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 3, kFirstId, kLastId, CMF_NORMAL));
    EXPECT_EQ(0, accounts->reloads()) << "the cached list is read, the database is not";

    const std::vector<Row> top = rowsOf(shown);
    // The three items of the file manager, then separator, product entry and separator.
    ASSERT_EQ(6u, top.size());
    EXPECT_TRUE(top[3].separator);
    EXPECT_EQ(u"Tavela Didez", top[4].text);
    EXPECT_TRUE(top[4].popup);
    EXPECT_TRUE(top[5].separator);

    HMENU product = GetSubMenu(shown, 4);
    const std::vector<Row> rows = rowsOf(product);
    // The ids 100 and 101 go to the accounts in the inner sub-menu, so Activity starts at 102.
    // "Send files..." only opens that sub-menu and uses up no id.
    const struct {
        const char16_t* text;
        UINT id;
        bool separator;
        bool popup;
    } expected[] = {
        {u"Send files...", kMenuNoItem, false, true}, {u"", 0, true, false},
        {u"Activity", kFirstId + 2, false, false},    {u"Refresh", kFirstId + 3, false, false},
        {u"Preferences", kFirstId + 4, false, false},
    };
    ASSERT_EQ(std::size(expected), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(expected[i].text, rows[i].text) << i;
        EXPECT_EQ(expected[i].separator, rows[i].separator) << i;
        EXPECT_EQ(expected[i].popup, rows[i].popup) << i;
        // The id of a separator means nothing, so it is left out of the comparison.
        if (!expected[i].separator) {
            EXPECT_EQ(expected[i].id, rows[i].id) << i;
        }
    }
    // The node account between the two is skipped without leaving a gap: the ids run on from 100
    // to 101.
    const std::vector<Row> send = rowsOf(GetSubMenu(product, 0));
    ASSERT_EQ(2u, send.size());
    EXPECT_EQ(u"A Files", send[0].text);
    EXPECT_EQ(kFirstId, send[0].id);
    EXPECT_EQ(u"C Packages", send[1].text);
    EXPECT_EQ(kFirstId + 1, send[1].id);
    DestroyMenu(shown);
}

TEST_F(ExternalMenuTest, SendFilesIsGrayedWithoutAnAccountOrWithoutFiles) {
    // The two reasons for a grayed entry differ in their ids. Without a suitable account Activity
    // gets 100 and 3 ids are used. With an account but no file the account still takes up 100, so
    // Activity moves to 101 and the count is 4.
    const struct {
        const char* what;
        bool withAccount;
        std::vector<std::string> paths;
        HRESULT result;
        UINT activityId;
    } cases[] = {
        {"no account takes files", false, {"/home/u/report.pdf"}, MAKE_HRESULT(0, 0, 3), kFirstId},
        {"no file selected", true, {}, MAKE_HRESULT(0, 0, 4), kFirstId + 1},
    };
    addNode("b", "B Node");
    for (const auto& c : cases) {
        // The account stays in the list for the cases after it, so the case without one has to
        // come first.
        if (c.withAccount) addFiles("a", "A Files");
        ComPtr<IContextMenu> menu = handler(c.paths);
        HMENU shown = CreatePopupMenu();
        EXPECT_EQ(c.result, menu->QueryContextMenu(shown, 0, kFirstId, kLastId, CMF_NORMAL)) << c.what;
        // The menu was empty before, so the leading separator is at 0 and the product entry at 1.
        const std::vector<Row> rows = rowsOf(GetSubMenu(shown, 1));
        ASSERT_EQ(5u, rows.size()) << c.what;
        EXPECT_EQ(u"Send files...", rows[0].text) << c.what;
        // When grayed it is a plain item with no sub-menu to open.
        EXPECT_FALSE(rows[0].popup) << c.what;
        EXPECT_TRUE(rows[0].grayed) << c.what;
        EXPECT_EQ(c.activityId, rows[2].id) << c.what;
        EXPECT_EQ(c.activityId + 2, rows[4].id) << c.what;
        DestroyMenu(shown);
    }
}

TEST_F(ExternalMenuTest, AnEarlierProductMenuIsReplacedAndTwinNamesKeepTheirEntries) {
    addFiles("a", "Same");
    addFiles("b", "Same");
    HMENU shown = explorerMenu();
    // Counted after the file manager's menu was made, so that the difference shows only the
    // handler's own sub-menus.
    const long before = tvui::liveMenus();
    // A new handler each round on the same menu: the second one cannot know the first, so it has
    // to find the earlier product entry in the menu itself.
    for (int round = 0; round < 2; ++round) {
        ComPtr<IContextMenu> menu = handler({"/home/u/report.pdf"});
        EXPECT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 0, kFirstId, kLastId, CMF_NORMAL));
    }
    int products = 0;
    for (const Row& r : rowsOf(shown)) products += r.text == u"Tavela Didez";
    EXPECT_EQ(1, products);
    // The product and account sub-menus of the last round only.
    EXPECT_EQ(before + 2, tvui::liveMenus()) << "the replaced sub-menus are gone";
    // Looked up by its text, since replacing the entry may leave it at another position. -1 means
    // not found and stops the test below.
    const int at = [&] {
        const std::vector<Row> rows = rowsOf(shown);
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].text == u"Tavela Didez") return static_cast<int>(i);
        return -1;
    }();
    ASSERT_GE(at, 0);
    const std::vector<Row> send = rowsOf(GetSubMenu(GetSubMenu(shown, at), 0));
    // Two accounts share a name and both must be listed; entries collected by name would lose one
    // of them.
    ASSERT_EQ(2u, send.size());
    EXPECT_EQ(send[0].text, send[1].text);
    DestroyMenu(shown);
}

TEST_F(ExternalMenuTest, PickedEntriesReachTheProgramFromTheirOwnThreads) {
    addFiles("a", "A Files");
    addNode("b", "B Node");
    addPackages("c", "C Packages");
    ComPtr<IContextMenu> menu = handler({"/home/u/report.pdf", "/home/u/notes.txt"});
    HMENU shown = CreatePopupMenu();
    // The query comes before any pick, because it gives the offsets their meaning: 0 and 1 for the
    // accounts, 2 for Activity, 3 for Refresh and 4 for Preferences. The menu itself can be
    // destroyed afterwards; the picks go through the handler.
    ASSERT_EQ(MAKE_HRESULT(0, 0, 5), menu->QueryContextMenu(shown, 0, kFirstId, kLastId, CMF_NORMAL));
    DestroyMenu(shown);

    // Refused and ignored picks reach nothing.
    EXPECT_EQ(E_FAIL, invoke(menu.get(), "open"));
    EXPECT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(99)));

    ASSERT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(0)));
    std::vector<StubRequest> seen = requestsOnce(1);
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ("POST", seen[0].method);
    EXPECT_EQ(Didez::CoreApi::kSendPackageDialog, seen[0].path);
    // The request names the account by its id, not by the name shown in the menu, and carries both
    // selected files.
    EXPECT_NE(std::string::npos, seen[0].body.find("\"a\"")) << seen[0].body;
    EXPECT_NE(std::string::npos, seen[0].body.find("/home/u/report.pdf")) << seen[0].body;
    EXPECT_NE(std::string::npos, seen[0].body.find("/home/u/notes.txt")) << seen[0].body;

    ASSERT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(2)));
    // Each pick is waited for before the next one: the entries run on separate threads, and
    // without the wait their requests could arrive in any order.
    seen = requestsOnce(2);
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("GET", seen[1].method);
    EXPECT_EQ(Didez::CoreApi::kTransferManager, seen[1].path);

    // The menu can go while an entry runs: the action holds what it needs.
    ASSERT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(4)));
    menu.reset();
    seen = requestsOnce(3);
    ASSERT_EQ(3u, seen.size());
    EXPECT_EQ(Didez::CoreApi::kPreferences, seen[2].path);
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

// A selected file whose name is no UTF-8 cannot go into the request's JSON
// text: "Send files" names it in an error and asks the program nothing.
TEST_F(ExternalMenuTest, SendingAFileWhoseNameIsNoUtf8IsRefusedNamingIt) {
    addFiles("a", "A Files");
    // One good file beside the bad one: the whole request is refused, not just the file that
    // cannot be written as JSON. The escapes end at the dot, which is no hexadecimal digit, so the
    // name holds exactly the bytes FF and FE there.
    ComPtr<IContextMenu> menu = handler({"/home/u/ok.pdf", "/home/u/\xFF\xFE.pdf"});
    HMENU shown = CreatePopupMenu();
    ASSERT_EQ(MAKE_HRESULT(0, 0, 4), menu->QueryContextMenu(shown, 0, kFirstId, kLastId, CMF_NORMAL));
    DestroyMenu(shown);
    ASSERT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(0)));
    // Waiting for the error box first gives the later check its meaning, since the entry has then
    // run far enough to report its refusal. The box shows the two bytes as readable escapes.
    const std::vector<tvui::PromptRecord> boxes = promptsOnce();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_NE(std::string::npos,
              boxes[0].text.find("This file's name is not UTF-8 text and cannot be sent: /home/u/\\xFF\\xFE.pdf"))
        << boxes[0].text;
    EXPECT_TRUE(stub_.requestsTo(Didez::CoreApi::kSendPackageDialog).empty());
}

TEST_F(ExternalMenuTest, AFailingEntryIsReportedOnceOwnedByThePickingWindow) {
    // Replaces the good answer set up by the fixture, so that opening the transfer list fails.
    stub_.route("GET", Didez::CoreApi::kTransferManager, 500, "{\"error\":\"busy\"}");
    ComPtr<IContextMenu> menu = handler({});
    HMENU shown = CreatePopupMenu();
    // No accounts and no files leave only the three fixed entries, so offset 0 is Activity, the
    // entry that makes the failing call.
    ASSERT_EQ(MAKE_HRESULT(0, 0, 3), menu->QueryContextMenu(shown, 0, kFirstId, kLastId, CMF_NORMAL));
    DestroyMenu(shown);
    HWND owner = reinterpret_cast<HWND>(0x77);
    ASSERT_EQ(S_OK, invoke(menu.get(), MAKEINTRESOURCEA(0), owner));
    const std::vector<tvui::PromptRecord> boxes = promptsOnce();
    ASSERT_EQ(1u, boxes.size());
    // The window passed with the pick has to travel along to the entry's thread, so that the error
    // box belongs to the window the user picked from.
    EXPECT_EQ(owner, boxes[0].owner);
}

}  // namespace
