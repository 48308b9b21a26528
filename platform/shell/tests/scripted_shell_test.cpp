// The scripted shell driven the way the extension walks the file manager's
// windows: the walk from the last window to the first, faults that stop it,
// the recorders of notifications, browses, quits, selections, view
// messages and columns, child parsing, and the one collection shared with
// the desktop program's window requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TaskMemFixture.h"
#include "com_guid.h"
#include "com_text.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;
using tvshell::ScriptedShell;
using tvshell::ShellStep;

namespace {

class ScriptedShellTest : public TaskMemTest {
protected:
    void SetUp() override { ScriptedShell::reset(); }
    void TearDown() override {
        ScriptedShell::reset();
        TaskMemTest::TearDown();
    }
};

// What a walk saw: the windows visited (newest first) with their folders'
// names, and the walk's result.
struct Walk {
    HRESULT hr = S_OK;
    std::vector<int> visited;
    std::vector<std::string> folders;
};

// The extension's walk: every window from the last to the first, through
// browser app, service provider, top-level browser, active view, folder view
// and folder; any failing step ends the walk with its result.
Walk walkWindows() {
    Walk w;
    ComPtr<IShellWindows> windows;
    w.hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_ALL, IID_IShellWindows, windows.putVoid());
    if (FAILED(w.hr)) return w;
    LONG count = 0;
    if (FAILED(w.hr = windows->get_Count(&count))) return w;
    for (LONG i = count - 1; i >= 0; --i) {
        VARIANT index;
        InitVariantFromInt32(i, &index);
        ComPtr<IDispatch> disp;
        if (windows->Item(index, disp.put()) != S_OK || !disp) break;
        ComPtr<IWebBrowserApp> app;
        ComPtr<IServiceProvider> sp;
        ComPtr<IShellBrowser> browser;
        ComPtr<IShellView> view;
        ComPtr<IFolderView> fv;
        ComPtr<IPersistFolder2> pf;
        if (FAILED(w.hr = disp.as(&app)) || FAILED(w.hr = app.as(&sp)) ||
            FAILED(w.hr = sp->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid())) ||
            FAILED(w.hr = browser->QueryActiveShellView(view.put())) || FAILED(w.hr = view.as(&fv)) ||
            FAILED(w.hr = fv->GetFolder(IID_IPersistFolder2, pf.putVoid())))
            return w;
        intptr_t hwnd = 0;
        app->get_HWND(&hwnd);
        w.visited.push_back(static_cast<int>(hwnd));
        PIDLIST_ABSOLUTE folder = nullptr;
        if (FAILED(pf->GetCurFolder(&folder))) continue;
        w.folders.push_back(ScriptedShell::displayName(folder));
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST, folder, nullptr);
        ILFree(folder);
    }
    w.hr = S_OK;
    return w;
}

const std::string kRoot = std::string("::") + PLAT_SHELL_ROOT_ID;

TEST_F(ScriptedShellTest, WalkVisitsEveryWindowFromTheLast) {
    ASSERT_EQ(1, ScriptedShell::addWindow(kRoot + "\\acct"));
    ASSERT_EQ(2, ScriptedShell::addWindow("/home/ann/Documents"));
    ASSERT_EQ(3, ScriptedShell::addWindow(kRoot));
    const Walk w = walkWindows();
    EXPECT_EQ(S_OK, w.hr);
    EXPECT_EQ((std::vector<int>{3, 2, 1}), w.visited);
    EXPECT_EQ((std::vector<std::string>{kRoot, "/home/ann/Documents", kRoot + "\\acct"}), w.folders);
    EXPECT_EQ(3u, ScriptedShell::notifications().size());
}

TEST_F(ScriptedShellTest, FailingStepStopsTheWalkWithItsResult) {
    const struct {
        ShellStep step;
        HRESULT hr;
    } cases[] = {
        {ShellStep::QueryService, E_NOINTERFACE}, {ShellStep::WebBrowserApp, E_NOINTERFACE},
        {ShellStep::ServiceProvider, E_FAIL},     {ShellStep::ActiveView, E_FAIL},
        {ShellStep::FolderView, E_NOINTERFACE},   {ShellStep::GetFolder, E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        ScriptedShell::reset();
        ScriptedShell::addWindow(kRoot + "\\a");
        const int middle = ScriptedShell::addWindow(kRoot + "\\b");
        ScriptedShell::addWindow(kRoot + "\\c");
        ScriptedShell::failAt(middle, c.step, c.hr);
        const Walk w = walkWindows();
        EXPECT_EQ(c.hr, w.hr) << static_cast<int>(c.step);
        EXPECT_EQ((std::vector<int>{3}), w.visited) << "the walk ends at the failing window";
        EXPECT_EQ(1u, ScriptedShell::notifications().size());
    }
}

TEST_F(ScriptedShellTest, CollectionFaultsAndUnreadableFolders) {
    ScriptedShell::addWindow(kRoot);
    ScriptedShell::failAt(tvshell::kCollection, ShellStep::Create, E_OUTOFMEMORY);
    EXPECT_EQ(E_OUTOFMEMORY, walkWindows().hr);
    ScriptedShell::failAt(tvshell::kCollection, ShellStep::Create, S_OK);
    ScriptedShell::failAt(tvshell::kCollection, ShellStep::Count, E_FAIL);
    EXPECT_EQ(E_FAIL, walkWindows().hr);
    ScriptedShell::failAt(tvshell::kCollection, ShellStep::Count, S_OK);

    // A folder that cannot be read is passed over; a window that cannot be
    // fetched ends the walk with success.
    const int second = ScriptedShell::addWindow("/tmp");
    ScriptedShell::failAt(second, ShellStep::GetCurFolder, E_FAIL);
    Walk w = walkWindows();
    EXPECT_EQ(S_OK, w.hr);
    EXPECT_EQ((std::vector<int>{2, 1}), w.visited);
    EXPECT_EQ((std::vector<std::string>{kRoot}), w.folders);
    ScriptedShell::failAt(second, ShellStep::Item, E_FAIL);
    w = walkWindows();
    EXPECT_EQ(S_OK, w.hr);
    EXPECT_TRUE(w.visited.empty());
}

TEST_F(ScriptedShellTest, ChangeNotificationsKeepEventFlagsAndBytes) {
    PITEMID_CHILD item = tvshell::makeNamedItemId(0xC1, "42");
    SHChangeNotify(SHCNE_UPDATEITEM, SHCNF_IDLIST | SHCNF_FLUSH, item, nullptr);
    SHChangeNotify(SHCNE_RENAMEITEM, SHCNF_PATHW, u"/a/ü", u"/a/b");
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    const auto n = ScriptedShell::notifications();
    ASSERT_EQ(3u, n.size());
    EXPECT_EQ(SHCNE_UPDATEITEM, n[0].event);
    EXPECT_EQ(SHCNF_IDLIST | SHCNF_FLUSH, n[0].flags);
    EXPECT_EQ(tvshell::ilBytes(item), n[0].item1);
    EXPECT_TRUE(n[0].item2.empty());
    EXPECT_EQ(std::string("/a/ü"), std::string(n[1].item1.begin(), n[1].item1.end()));
    EXPECT_EQ(std::string("/a/b"), std::string(n[1].item2.begin(), n[1].item2.end()));
    EXPECT_EQ(SHCNE_ASSOCCHANGED, n[2].event);
    EXPECT_TRUE(n[2].item1.empty());
    ILFree(item);
}

TEST_F(ScriptedShellTest, WindowRequestsRecordWhatTheExtensionAsked) {
    const int w = ScriptedShell::addWindow(kRoot + "\\acct");
    ScriptedShell::setChildren(w, {"report.txt"});
    ComPtr<IShellWindows> windows;
    ASSERT_EQ(S_OK, ScriptedShell::createWindows(windows.put()));
    VARIANT index;
    InitVariantFromInt32(0, &index);
    ComPtr<IDispatch> disp;
    ASSERT_EQ(S_OK, windows->Item(index, disp.put()));
    ComPtr<IServiceProvider> sp;
    ASSERT_EQ(S_OK, disp.as(&sp));
    ComPtr<IShellBrowser> browser;
    ASSERT_EQ(S_OK, sp->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.putVoid()));
    ComPtr<IShellView> view;
    ASSERT_EQ(S_OK, browser->QueryActiveShellView(view.put()));
    ComPtr<IFolderView> fv;
    ASSERT_EQ(S_OK, view.as(&fv));
    ComPtr<IShellFolder> folder;
    ASSERT_EQ(S_OK, fv->GetFolder(IID_IShellFolder, folder.putVoid()));

    // The folder parses its children only.
    std::u16string name = u"report.txt";
    PIDLIST_RELATIVE child = nullptr;
    ASSERT_EQ(S_OK, folder->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &child, nullptr));
    std::u16string missing = u"other.txt";
    PIDLIST_RELATIVE none = nullptr;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
              folder->ParseDisplayName(nullptr, nullptr, missing.data(), nullptr, &none, nullptr));
    EXPECT_EQ(nullptr, none);

    PCUITEMID_CHILD items[] = {child};
    const POINT at{0, 0};
    ASSERT_EQ(S_OK, fv->SelectAndPositionItems(1, items, &at, 0));
    ASSERT_EQ(1u, ScriptedShell::selections().size());
    EXPECT_EQ(tvshell::ilBytes(child), ScriptedShell::selections()[0].lists.at(0));

    PIDLIST_ABSOLUTE target = nullptr;
    ASSERT_EQ(S_OK, ScriptedShell::parse(kRoot + "\\acct\\sub", &target));
    ASSERT_EQ(S_OK, browser->BrowseObject(target, SBSP_SAMEBROWSER));
    ASSERT_EQ(1u, ScriptedShell::browses().size());
    EXPECT_EQ(SBSP_SAMEBROWSER, ScriptedShell::browses()[0].flags);
    EXPECT_EQ(tvshell::ilBytes(target), ScriptedShell::windows()[0].folder) << "the window now shows the target";

    ComPtr<IColumnManager> columns;
    ASSERT_EQ(S_OK, view.as(&columns));
    CM_COLUMNINFO info{};
    info.cbSize = sizeof info;
    info.dwMask = CM_MASK_WIDTH;
    info.uWidth = 120;
    ASSERT_EQ(S_OK, columns->SetColumnInfo(PKEY_ItemNameDisplay, &info));
    ASSERT_EQ(1u, ScriptedShell::columnInfos().size());
    EXPECT_EQ(PKEY_ItemNameDisplay, ScriptedShell::columnInfos()[0].key);
    EXPECT_EQ(120u, ScriptedShell::columnInfos()[0].info.uWidth);

    HWND hwnd = nullptr;
    browser->GetWindow(&hwnd);
    SHShellFolderView_Message(hwnd, SFVM_REMOVEOBJECT, reinterpret_cast<LPARAM>(child));
    ASSERT_EQ(1u, ScriptedShell::viewMessages().size());
    EXPECT_EQ(w, ScriptedShell::viewMessages()[0].window);
    EXPECT_EQ(SFVM_REMOVEOBJECT, ScriptedShell::viewMessages()[0].flags);

    ComPtr<IWebBrowserApp> app;
    ASSERT_EQ(S_OK, disp.as(&app));
    ASSERT_EQ(S_OK, app->Quit());
    EXPECT_EQ((std::vector<int>{w}), ScriptedShell::quits());
    LONG count = -1;
    windows->get_Count(&count);
    EXPECT_EQ(0, count) << "a closed window leaves the collection";
    ILFree(child);
    ILFree(target);
}

TEST_F(ScriptedShellTest, OneCollectionWithTheProgramsWindowRequests) {
    EXPECT_EQ(0, plat_shellwin_browse(PLAT_SHELL_ROOT_ID));
    auto windows = ScriptedShell::windows();
    ASSERT_EQ(1u, windows.size());
    EXPECT_EQ(kRoot, ScriptedShell::displayName(reinterpret_cast<PCIDLIST_ABSOLUTE>(windows[0].folder.data())));

    ScriptedShell::reset();
    EXPECT_EQ(0, plat_shellwin_has_window(PLAT_SHELL_ROOT_ID));
    ScriptedShell::addWindow(kRoot);
    EXPECT_EQ(1, plat_shellwin_has_window(PLAT_SHELL_ROOT_ID));
    EXPECT_EQ(1u, ScriptedShell::windows().size()) << "the window is not counted twice";
}

TEST_F(ScriptedShellTest, ParsingNamesAndAnInstalledParser) {
    const struct {
        std::string name;
        HRESULT hr;
        UINT elements;
    } cases[] = {
        {kRoot, S_OK, 1},
        {kRoot + "\\a\\b", S_OK, 3},
        {"/a/b/c", S_OK, 3},
        {"::{not-a-guid}", E_INVALIDARG, 0},
        {"relative/path", E_INVALIDARG, 0},
        {"/" + std::string(300, 'x'), E_INVALIDARG, 0},
    };
    for (const auto& c : cases) {
        PIDLIST_ABSOLUTE list = nullptr;
        EXPECT_EQ(c.hr, SHParseDisplayName(tvcom::utf8ToUtf16(c.name).c_str(), nullptr, &list, 0, nullptr)) << c.name;
        EXPECT_EQ(c.elements, tvshell::ilCount(list)) << c.name;
        if (SUCCEEDED(c.hr)) {
            EXPECT_EQ(c.name, ScriptedShell::displayName(list));
        }
        ILFree(list);
    }
    ScriptedShell::setParser([](const std::string&, PIDLIST_ABSOLUTE* list) {
        *list = tvshell::makeNumericItemId(0xC9, 1);
        return S_OK;
    });
    HRESULT hr = E_FAIL;
    const int w = ScriptedShell::addWindow("anything", &hr);
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(0xC9, tvshell::ilKind(reinterpret_cast<PCUIDLIST_RELATIVE>(ScriptedShell::windows()[0].folder.data())));
    EXPECT_EQ(1, w);
}

}  // namespace
