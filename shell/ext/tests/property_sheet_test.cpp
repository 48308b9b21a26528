// The property sheet handler over real namespace folders (the in-memory
// tree behind the framework's own folder, bound from shell items through
// the desktop), the page's dialog procedure and callback on real windows,
// and the root's volume page in a real sheet: its labels and values, the
// used share and the pie as recorded and as painted; one screenshot.
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "GuiTest.h"
#include "IconOverlay.h"
#include "NseMemTree.h"
#include "PropertySheet.h"
#include "TaskMemFixture.h"
#include "VolumePage.h"
#include "WidgetControls.h"
#include "com_runtime.h"
#include "shell_idlist.h"
#include "ui_window_qt.h"

using namespace nsetest;
using tvcom::ComPtr;

// Sectors compare and print by their three figures.
bool operator==(const NsePieSector& a, const NsePieSector& b) {
    // The floats are compared without tolerance, so the sectors in the case table must be exactly
    // what the page draws, such as 90 and 270.
    return a.start == b.start && a.sweep == b.sweep && a.color == b.color;
}
// GoogleTest calls this when sectors differ. The stream is set back to decimal, because the base
// would otherwise stick for whatever is printed next.
void PrintTo(const NsePieSector& s, std::ostream* out) {
    *out << "(" << s.start << ", " << s.sweep << ", 0x" << std::hex << s.color << std::dec << ")";
}

namespace {

constexpr UINT kTestTemplate = 32401;
constexpr LRESULT kBrush = 0x5A5A;
// Differs from TRUE, so that the dialog procedure's return value and the answer in the message
// result cannot be mistaken for each other.
constexpr LRESULT kCommandAnswer = 7;
constexpr int kCapacityLabel = 32326;
constexpr int kUsedLabel = 32324;
constexpr int kNameValue = 32321;
constexpr int kUsedValue = 32327;
constexpr int kFreeValue = 32328;
constexpr int kCapacityValue = 32329;
constexpr LONGLONG kMB = 1024 * 1024;

// A page that records what its message map saw.
class TestPage : public CNsePropertyPage {
public:
    // The result is what AddPages returns once the page has been added. The default S_OK lets most
    // tests ignore it.
    explicit TestPage(HRESULT result = S_OK) {
        m_templateId = kTestTemplate;
        m_title = u"Test";
        m_result = result;
    }
    bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result, DWORD) override {
        seen.push_back(message);
        // Read during the dispatch and kept next to the message argument, so a test can check that
        // both agree.
        current.push_back(currentMessage());
        if (message == WM_CTLCOLORSTATIC) {
            result = kBrush;
            return true;
        }
        if (message == WM_COMMAND) {
            result = kCommandAnswer;
            return true;
        }
        // Other messages, WM_INITDIALOG among them, are recorded but reported as not handled.
        return false;
    }
    std::vector<UINT> seen, current;
};

// The namespace root with the volume figures a test gives.
class VolumeRoot : public MemItem {
public:
    // The figures are copied when the root is made, so a test has to fill them in before the
    // handler's Initialize leads to the root.
    VolumeRoot(Node* node, CShellFolder* folder, std::vector<std::pair<PROPERTYKEY, LONGLONG>> figures)
        : MemItem(node, folder, nullptr, nullptr, FALSE), figures_(std::move(figures)) {}
    // The test's figures come first, so they could also replace the two fixed texts. A key found
    // nowhere gives an empty value with S_OK, which is how a case leaves out a capacity or the
    // free space.
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override {
        for (const auto& f : figures_)
            if (f.first == key) return InitPropVariantFromInt64(f.second, value);
        if (key == PKEY_ItemNameDisplay) return InitPropVariantFromString(u"Tavela Didez", value);
        if (key == PKEY_Volume_FileSystem) return InitPropVariantFromString(u"Remote", value);
        PropVariantInit(value);
        return S_OK;
    }
    HRESULT GetPropertyPage(CNsePropertyPage** page) override {
        ++pagesAsked;
        *page = new CNseFileRootPropertyPage;
        return S_OK;
    }
    // Shared by all roots because the module makes them out of the tests' reach. SetUp sets it
    // back to 0.
    static inline int pagesAsked = 0;

private:
    std::vector<std::pair<PROPERTYKEY, LONGLONG>> figures_;
};

BOOL collectPage(HPROPSHEETPAGE page, LPARAM data) {
    // The data is the address of the test's own vector, passed through AddPages unchanged. TRUE
    // means the handle was taken, so from then on the test or a sheet has to destroy it.
    reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(data)->push_back(page);
    return TRUE;
}
// FALSE leaves the handle with AddPages, which then has to get rid of it.
BOOL refusePage(HPROPSHEETPAGE, LPARAM) { return FALSE; }

using exttest::control;

// Builds a small namespace of one folder and two files behind a root the desktop can bind to. A
// test selects items by name, hands their data object to a CPropSheetExt and looks at the pages it
// adds. TearDown compares the live windows and pages with the counts from SetUp, so a test that
// leaves one behind fails.
class PropertySheetTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        tvshell::setShellNamer(pathNamer);
        // This count and the next are static and would carry over from the test before.
        MemItem::resetCounters();
        VolumeRoot::pagesAsked = 0;
        tree.add("A", true);
        tree.add("a.txt", false);
        tree.add("b.txt", false);
        // Captures the fixture and reads figures at the time of the call, so a test can set them
        // after SetUp has run.
        module.makeRoot = [this](CShellFolder* f) -> CNseItem* { return new VolumeRoot(&tree, f, figures); };
        NseSetModule(&module);
        // The desktop makes the root's folder by its class, as the file
        // manager's would.
        ASSERT_EQ(S_OK, classes.getClassObject(CLSID_ShellFolder, IID_IClassFactory, factory.putVoid()));
        ASSERT_EQ(S_OK, CoRegisterClassObject(CLSID_ShellFolder, factory.get(), CLSCTX_ALL, 0, &cookie));
        rootList = tvshell::makeClassItemId(CLSID_ShellFolder);
        tvui::DialogTemplate t;
        t.caption = u"Test";
        t.cx = 100;
        t.cy = 50;
        tvui::registerDialogTemplate(Didez::extensionInstance(), kTestTemplate, t);
        // Taken at the end of SetUp, so that TearDown sees only what the test itself added.
        windows = tvui::liveWindows();
        pages = tvui::livePages();
    }
    void TearDown() override {
        // The runner's lambda refers to locals of a test body that has already ended, so it must
        // not be called again.
        tvui::setModalRunner(nullptr);
        EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
        factory.reset();
        // Both waits come before the module and the namer are taken away, since work still running
        // might use them.
        CEnumIDList::WaitAllEnded();
        tvshell::waitShellThreads();
        ILFree(rootList);
        NseSetModule(nullptr);
        tvshell::setShellNamer(nullptr);
        MemItem::resetCounters();
        CoUninitialize();
        // Compared only after everything above has been released, so that late releases still
        // count.
        EXPECT_EQ(windows, tvui::liveWindows());
        EXPECT_EQ(pages, tvui::livePages());
        TaskMemFixture::TearDown();
    }

    // The selection's data object: children of the root by name, or, with
    // no names, the root itself as the desktop shows it.
    ComPtr<IDataObject> selection(const std::vector<std::string>& names) {
        ComPtr<IDataObject> data;
        std::vector<PITEMID_CHILD> ids;
        for (const std::string& n : names) ids.push_back(id(n));
        if (names.empty()) {
            // The root is a child of the desktop, so its own list is the only child and the folder
            // argument is null.
            PCUITEMID_CHILD root[1] = {rootList};
            EXPECT_EQ(S_OK, SHCreateDataObject(nullptr, 1, root, nullptr, IID_IDataObject, data.putVoid()));
        } else {
            EXPECT_EQ(S_OK, SHCreateDataObject(rootList, static_cast<UINT>(ids.size()), ids.data(), nullptr,
                                               IID_IDataObject, data.putVoid()));
        }
        // The lists are freed before the data object is returned, so it cannot depend on them.
        for (PITEMID_CHILD i : ids) ILFree(i);
        return data;
    }
    PITEMID_CHILD id(const std::string& name) {
        Node* n = tree.find(name);
        // A name that is not in the tree still gets an identifier, of the file kind. That is how
        // "gone.txt" becomes a selected item that cannot be found.
        return tvshell::makeNamedItemId(n && n->folder ? kFolderKind : kFileKind, name);
    }
    // Reads the names back through each item's find data. The root has an empty name, which is why
    // its case expects one empty string.
    static std::vector<std::string> names(const CPropSheetExt& ext) {
        std::vector<std::string> out;
        for (const auto& item : ext.items()) {
            WIN32_FIND_DATAW found{};
            item->GetFindData(&found);
            out.push_back(tvcom::utf16ToUtf8(found.cFileName));
        }
        return out;
    }

    Node tree;
    TestModule module;
    std::vector<std::pair<PROPERTYKEY, LONGLONG>> figures;
    tvcom::ComModule classes{{{CLSID_ShellFolder, &NseCreateShellFolder, true}}};
    ComPtr<IClassFactory> factory;
    DWORD cookie = 0;
    PIDLIST_ABSOLUTE rootList = nullptr;
    long windows = 0, pages = 0;
};

TEST_F(PropertySheetTest, InitializeFindsTheItemBehindEverySelectedShellItem) {
    const struct {
        const char* what;
        std::vector<std::string> selected;
        HRESULT hr;
        std::vector<std::string> items;
    } cases[] = {
        {"remote files", {"a.txt", "b.txt"}, S_OK, {"a.txt", "b.txt"}},
        {"a folder", {"A"}, S_OK, {"A"}},
        // The root on the desktop: made through a root folder of its own.
        {"the root", {}, S_OK, {""}},
        // The first item stays when the second cannot be found.
        {"a vanished file", {"a.txt", "gone.txt"}, E_FAIL, {"a.txt"}},
    };
    for (const auto& c : cases) {
        // A new handler for each case, so that items from one selection cannot show up in the
        // next.
        auto ext = tvcom::makeCom<CPropSheetExt>();
        EXPECT_EQ(c.hr, ext->Initialize(nullptr, selection(c.selected).get(), nullptr)) << c.what;
        EXPECT_EQ(c.items, names(*ext.get())) << c.what;
    }
    // An empty selection, and no data object at all.
    auto ext = tvcom::makeCom<CPropSheetExt>();
    ComPtr<IDataObject> none;
    ASSERT_EQ(S_OK, SHCreateDataObject(rootList, 0, nullptr, nullptr, IID_IDataObject, none.putVoid()));
    EXPECT_EQ(E_INVALIDARG, ext->Initialize(nullptr, none.get(), nullptr));
    EXPECT_TRUE(FAILED(ext->Initialize(nullptr, nullptr, nullptr)));
    EXPECT_TRUE(ext->items().empty());
}

TEST_F(PropertySheetTest, OnlyTheFirstItemIsAskedForAPageAndOnlyOnce) {
    std::vector<std::string> asked;
    TestPage* made = nullptr;
    MemItem::pages = [&](const std::string& name, CNsePropertyPage** page) {
        asked.push_back(name);
        *page = made = new TestPage(S_OK);
        return S_OK;
    };
    auto ext = tvcom::makeCom<CPropSheetExt>();
    // "b.txt" is selected first although "a.txt" comes first in the tree, so the item asked below
    // shows that the order of the selection counts.
    ASSERT_EQ(S_OK, ext->Initialize(nullptr, selection({"b.txt", "a.txt"}).get(), nullptr));
    std::vector<HPROPSHEETPAGE> handles;
    EXPECT_EQ(S_OK, ext->AddPages(collectPage, reinterpret_cast<LPARAM>(&handles)));
    ASSERT_EQ(1u, handles.size());
    EXPECT_EQ(std::vector<std::string>{"b.txt"}, asked);
    // The page sees the whole selection and its handler.
    ASSERT_EQ(made, ext->page());
    // The page reaches the selection through its owner, the handler that holds the items.
    EXPECT_EQ(ext.get(), made->owner());
    EXPECT_EQ(u"Test", made->title());
    const PROPSHEETPAGEW* record = tvui::pageRecord(handles[0]);
    ASSERT_TRUE(record);
    // The record carries the page's address. The dialog procedure receives this record with
    // WM_INITDIALOG and finds its page there.
    EXPECT_EQ(reinterpret_cast<LPARAM>(made), record->lParam);
    // PSP_USECALLBACK makes the sheet call the page callback, and PSP_USETITLE makes it take the
    // title from the record instead of the template's caption.
    EXPECT_EQ(static_cast<DWORD>(PSP_USECALLBACK | PSP_USETITLE), record->dwFlags);
    EXPECT_EQ(MAKEINTRESOURCEW(kTestTemplate), record->pszTemplate);

    // A second call adds nothing and asks nobody.
    EXPECT_EQ(E_UNEXPECTED, ext->AddPages(collectPage, reinterpret_cast<LPARAM>(&handles)));
    EXPECT_EQ(1u, handles.size());
    EXPECT_EQ(1u, asked.size());
    EXPECT_EQ(E_NOTIMPL, ext->ReplacePage(0, collectPage, 0));
    // No sheet took the handle over, so the test destroys it. Otherwise the page count in TearDown
    // would not match.
    EXPECT_TRUE(DestroyPropertySheetPage(handles[0]));
}

TEST_F(PropertySheetTest, AddPagesAnswersEachWayASheetCanGo) {
    const struct {
        const char* what;
        // Without Initialize the handler has no item to ask, so the page on offer is never
        // requested and AddPages fails.
        bool initialise;
        bool offersPage;
        LPFNADDPROPSHEETPAGE add;
        HRESULT hr;
        size_t added;
    } cases[] = {
        {"no items", false, true, collectPage, E_UNEXPECTED, 0},
        {"an item without a page", true, false, collectPage, S_OK, 0},
        {"the sheet refuses the page", true, true, refusePage, E_FAIL, 0},
        {"the page's own result", true, true, collectPage, static_cast<HRESULT>(3), 1},
    };
    for (const auto& c : cases) {
        MemItem::pages = [&](const std::string&, CNsePropertyPage** page) {
            *page = nullptr;
            // An item that has no page is not an error for the sheet: AddPages turns this into
            // S_OK and adds nothing.
            if (!c.offersPage) return E_NOTIMPL;
            *page = new TestPage(3);
            return S_OK;
        };
        auto ext = tvcom::makeCom<CPropSheetExt>();
        if (c.initialise) {
            ASSERT_EQ(S_OK, ext->Initialize(nullptr, selection({"a.txt"}).get(), nullptr)) << c.what;
        }
        std::vector<HPROPSHEETPAGE> handles;
        // The 3 given to TestPage comes back only if the page was really added. When the sheet
        // refuses it, E_FAIL takes its place.
        EXPECT_EQ(c.hr, ext->AddPages(c.add, reinterpret_cast<LPARAM>(&handles))) << c.what;
        EXPECT_EQ(c.added, handles.size()) << c.what;
        // Destroyed within the round, so the count below can be compared with the one from SetUp
        // in every case.
        for (HPROPSHEETPAGE h : handles) DestroyPropertySheetPage(h);
        // A refused page's handle is gone again.
        EXPECT_EQ(pages, tvui::livePages()) << c.what;
    }
}

TEST_F(PropertySheetTest, TheDialogProcedureDispatchesToThePagesMessageMap) {
    TestPage page;
    PROPSHEETPAGEW record{};
    record.dwSize = sizeof record;
    // Plays the part of the sheet, which passes the page's record with WM_INITDIALOG.
    record.lParam = reinterpret_cast<LPARAM>(&page);
    tvui::WindowSpec spec;
    spec.dialogProc = &CNsePropertyPage::DialogProc;
    const HWND hwnd = tvui::createWindow(spec, nullptr);
    ASSERT_TRUE(hwnd);
    // Nothing reaches a page before WM_INITDIALOG names it.
    EXPECT_EQ(FALSE, SendMessageW(hwnd, WM_COMMAND, 0, 0));
    EXPECT_TRUE(page.seen.empty());
    SendMessageW(hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&record));
    EXPECT_EQ(hwnd, page.window());
    // The static-colour answer is the brush itself, not the message result.
    SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, 0);
    EXPECT_EQ(kBrush, SendMessageW(hwnd, WM_CTLCOLORSTATIC, 0, 0));
    // The slot was set to 0 just before, so 0 here shows that the brush went out only as the
    // return value.
    EXPECT_EQ(0, GetWindowLongPtrW(hwnd, DWLP_MSGRESULT));
    // Any other handled message: TRUE, its answer in the message result.
    EXPECT_EQ(TRUE, SendMessageW(hwnd, WM_COMMAND, 0, 0));
    EXPECT_EQ(kCommandAnswer, GetWindowLongPtrW(hwnd, DWLP_MSGRESULT));
    // Compared before the window is destroyed, so messages sent by the destruction cannot get into
    // the list.
    EXPECT_EQ((std::vector<UINT>{WM_INITDIALOG, WM_CTLCOLORSTATIC, WM_COMMAND}), page.seen);
    EXPECT_EQ(page.seen, page.current);
    // Outside a dispatch there is no current message, even though the last one was handled.
    EXPECT_EQ(0u, page.currentMessage());
    EXPECT_TRUE(DestroyWindow(hwnd));
    // The page forgets its window when that is destroyed, so it does not keep a dead handle.
    EXPECT_EQ(nullptr, page.window());
}

TEST_F(PropertySheetTest, ThePageCallbackKeepsTheHandlerAliveWhileTheSheetHoldsThePage) {
    MemItem::pages = [](const std::string&, CNsePropertyPage** page) {
        *page = new TestPage;
        return S_OK;
    };
    auto ext = tvcom::makeCom<CPropSheetExt>();
    ASSERT_EQ(S_OK, ext->Initialize(nullptr, selection({"a.txt"}).get(), nullptr));
    std::vector<HPROPSHEETPAGE> handles;
    ASSERT_EQ(S_OK, ext->AddPages(collectPage, reinterpret_cast<LPARAM>(&handles)));
    ASSERT_EQ(1u, handles.size());
    PROPSHEETPAGEW* record = tvui::pageRecord(handles[0]);
    // For PSPCB_CREATE a nonzero answer lets the sheet create the page, while 0 would prevent it.
    EXPECT_EQ(1u, CNsePropertyPage::PageCallback(nullptr, PSPCB_CREATE, record));
    // The page handle holds one reference: the handler outlives ours.
    CPropSheetExt* raw = ext.get();
    raw->AddRef();
    // The pair only reads the count: our reference and the page handle's make two, AddRef raises
    // that to three and Release reports two again.
    EXPECT_EQ(2u, raw->Release());
    ext.reset();
    // The bare pointer is still good here only because the page handle holds its reference. After
    // the handle is destroyed below, it must not be used.
    ASSERT_EQ(raw, static_cast<CPropSheetExt*>(raw->page()->owner()));
    EXPECT_EQ(1u, raw->items().size());
    // Destroying the handle lets the handler, its page and its items go.
    EXPECT_TRUE(DestroyPropertySheetPage(handles[0]));
    // Without a page the callback answers nothing.
    PROPSHEETPAGEW empty{};
    EXPECT_EQ(0u, CNsePropertyPage::PageCallback(nullptr, PSPCB_CREATE, &empty));
}

TEST_F(PropertySheetTest, LabelsComeFromPropertyDescriptionsOrStayAsTheTemplateHasThem) {
    TestPage page;
    tvui::WindowSpec spec;
    spec.dialogProc = &CNsePropertyPage::DialogProc;
    const HWND hwnd = tvui::createWindow(spec, nullptr);
    tvui::WindowSpec label;
    label.parent = hwnd;
    label.controlId = kUsedLabel;
    // Stands in for the text a template would give the label, so a failed lookup can be seen to
    // leave it alone.
    label.text = u"Used space:";
    tvui::createWindow(label, nullptr);
    PROPSHEETPAGEW record{};
    record.lParam = reinterpret_cast<LPARAM>(&page);
    // Ties the page to the window. The label calls below look for their controls in it.
    SendMessageW(hwnd, WM_INITDIALOG, 0, reinterpret_cast<LPARAM>(&record));
    WCHAR text[256];
    // A key without a description leaves the label.
    EXPECT_FALSE(page.SetLabelFromProperty(kUsedLabel, PKEY_UsedSpace, u"", u":"));
    GetDlgItemTextW(hwnd, kUsedLabel, text, 256);
    EXPECT_EQ(u"Used space:", std::u16string(text));
    // The text is put together from the prefix, the description's name and the suffix, here
    // nothing, "Capacity" and a colon.
    EXPECT_TRUE(page.SetLabelFromProperty(kUsedLabel, PKEY_Capacity, u"", u":"));
    GetDlgItemTextW(hwnd, kUsedLabel, text, 256);
    EXPECT_EQ(u"Capacity:", std::u16string(text));
    // At most 199 units.
    const std::u16string prefix(250, u'x');
    // The prefix alone has 250 units, so the name and the colon are cut off as well, and the call
    // still reports success.
    EXPECT_TRUE(page.SetLabelFromProperty(kUsedLabel, PKEY_Capacity, prefix.c_str(), u":"));
    EXPECT_EQ(199, GetWindowTextLengthW(GetDlgItem(hwnd, kUsedLabel)));
    // A control that is not there.
    EXPECT_FALSE(page.SetLabelFromProperty(4711, PKEY_Capacity, u"", u":"));
    tvshell::ScopedPropVariant v;
    // 3 * kMB / 2 is 1572864 bytes, one and a half megabytes, which the key's format shows as
    // "1.50 MB".
    InitPropVariantFromInt64(3 * kMB / 2, &v.v);
    EXPECT_TRUE(page.SetValueText(kUsedLabel, PKEY_Size, v.v));
    GetDlgItemTextW(hwnd, kUsedLabel, text, 256);
    EXPECT_EQ(u"1.50 MB", std::u16string(text));
    DestroyWindow(hwnd);
}

// The file manager's way: the sheet host asks the handler for its pages
// and opens the sheet on the root's volume page.
TEST_F(PropertySheetTest, TheSheetHostShowsTheRootsVolumePage) {
    figures = {{PKEY_UsedSpace, 3 * kMB}, {PKEY_Size, 3 * kMB}, {PKEY_Capacity, 12 * kMB}};
    auto ext = tvcom::makeCom<CPropSheetExt>();
    ASSERT_EQ(S_OK, ext->Initialize(nullptr, selection({}).get(), nullptr));
    bool shown = false;
    // Runs in place of the sheet's modal loop and must close the sheet itself through a button.
    tvui::setModalRunner([&](HWND, QWidget* sheet) {
        ASSERT_TRUE(Tavela::Testing::showAndWait(sheet));
        auto* tabs = sheet->findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        EXPECT_EQ(0, tabs->currentIndex());
        EXPECT_EQ("Tavela Volume", tabs->tabText(0));
        EXPECT_EQ("3.00 MB", control<QLabel>(tabs->widget(0), kUsedValue)->text());
        Tavela::Testing::keepScreenshot(sheet, "shell/property_sheet");
        // A failed ASSERT in the lambda leaves only the lambda, so the test checks this flag to
        // know that the body ran to its end.
        shown = true;
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    });
    // Starts at a value the sheet does not give here, so the 0 below has to come from Cancel.
    INT_PTR answer = -1;
    EXPECT_EQ(S_OK, tvui::showPropertySheet(nullptr, u"Tavela Didez Properties", {ext->identity()}, &answer));
    EXPECT_TRUE(shown);
    EXPECT_EQ(0, answer);
    EXPECT_EQ(1, VolumeRoot::pagesAsked);
    auto* page = dynamic_cast<CNseFileRootPropertyPage*>(ext->page());
    ASSERT_TRUE(page);
    // 3 MB used out of 12 MB is 25 percent.
    EXPECT_EQ(25u, page->usedPercent());
    // The sheet let the page's window go.
    EXPECT_EQ(nullptr, page->window());
}

// The figures go into the root, and the rest is what the page should make of them: the percentage,
// the three texts and the sectors of one paint, used share first.
struct VolumeCase {
    const char* what;
    std::vector<std::pair<PROPERTYKEY, LONGLONG>> figures;
    unsigned percent;
    const char* used;
    const char* free;
    const char* capacity;
    std::vector<NsePieSector> sectors;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second copy of the
// test base class next to the fixture's own.
class VolumePageTest : public PropertySheetTest, public ::testing::WithParamInterface<VolumeCase> {};

constexpr COLORREF kBlue = CNseFileRootPropertyPage::kUsedColor;
constexpr COLORREF kMagenta = CNseFileRootPropertyPage::kFreeColor;

TEST_P(VolumePageTest, TheRootsPageShowsItsSpaceAndDrawsItsShare) {
    const VolumeCase& c = GetParam();
    // Has to come before Initialize, during which the root is made with a copy of these figures.
    figures = c.figures;
    auto ext = tvcom::makeCom<CPropSheetExt>();
    ASSERT_EQ(S_OK, ext->Initialize(nullptr, selection({}).get(), nullptr));
    std::vector<HPROPSHEETPAGE> handles;
    // The root's page is added with result 1: the sheet opens on it.
    ASSERT_EQ(1, ext->AddPages(collectPage, reinterpret_cast<LPARAM>(&handles)));
    ASSERT_EQ(1u, handles.size());
    EXPECT_EQ(1, VolumeRoot::pagesAsked);
    auto* page = dynamic_cast<CNseFileRootPropertyPage*>(ext->page());
    ASSERT_TRUE(page);
    EXPECT_EQ(u"Tavela Volume", page->title());
    // drawn grows with every paint, while onePaint keeps the sectors of a single one.
    std::vector<NsePieSector> drawn, onePaint;
    page->setPieRecorder([&](const NsePieSector& s) { drawn.push_back(s); });

    tvui::setModalRunner([&](HWND, QWidget* sheet) {
        ASSERT_TRUE(Tavela::Testing::showAndWait(sheet));
        auto* tabs = sheet->findChild<QTabWidget*>();
        ASSERT_TRUE(tabs);
        ASSERT_EQ(1, tabs->count());
        EXPECT_EQ("Tavela Volume", tabs->tabText(0));
        QWidget* body = tabs->widget(0);
        EXPECT_EQ("Tavela Didez", control<QLineEdit>(body, kNameValue)->text());
        EXPECT_EQ("Capacity:", control<QLabel>(body, kCapacityLabel)->text());
        EXPECT_EQ("Used space:", control<QLabel>(body, kUsedLabel)->text());
        EXPECT_EQ(c.used, control<QLabel>(body, kUsedValue)->text()) << c.what;
        EXPECT_EQ(c.free, control<QLabel>(body, kFreeValue)->text()) << c.what;
        EXPECT_EQ(c.capacity, control<QLabel>(body, kCapacityValue)->text()) << c.what;
        // What one paint of the chart draws.
        QWidget* chart = control<QWidget>(body, CNseFileRootPropertyPage::kChart);
        // Showing the sheet has already painted the chart, so those sectors are thrown away first.
        drawn.clear();
        // repaint draws before it returns, whereas update would only queue the paint and leave
        // drawn empty here.
        chart->repaint();
        // Copied before grab, which paints the chart once more and would add its sectors a second
        // time.
        onePaint = drawn;
        // The painted pie: the upper right quarter is used from 25 % on,
        // the lower left is free below 75 %.
        const QImage pie = chart->grab().toImage();
        // The samples lie on the diagonals, well inside their quarters. In a chart 100 by 100 the
        // centre is 50 and r is 25, so the points are 12 pixels off the centre each way.
        const int cx = pie.width() / 2, cy = pie.height() / 2, r = std::min(cx, cy) / 2;
        const QColor upperRight = pie.pixelColor(cx + r / 2, cy - r / 2);
        const QColor lowerLeft = pie.pixelColor(cx - r / 2, cy + r / 2);
        // The used share starts at the top and runs clockwise, so 25 percent, or 90 degrees, just
        // fills the upper right quarter.
        EXPECT_EQ(c.percent >= 25 ? QColor(0, 0, 255) : QColor(255, 0, 255), upperRight) << c.what;
        // The lower left quarter spans 180 to 270 degrees and is wholly used only from 75 percent
        // on.
        EXPECT_EQ(c.percent >= 75 ? QColor(0, 0, 255) : QColor(255, 0, 255), lowerLeft) << c.what;
        const QImage swatch = control<QWidget>(body, CNseFileRootPropertyPage::kFreeSwatch)->grab().toImage();
        EXPECT_EQ(QColor(255, 0, 255), swatch.pixelColor(swatch.width() / 2, swatch.height() / 2));
        // All cases would write to the same name, so only one of them keeps its picture.
        if (c.percent == 25) Tavela::Testing::keepScreenshot(body, "shell/volume_page");
        // Closing with OK is what makes PropertySheetW return 1 below. Cancel would give 0.
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    PROPSHEETHEADERW header{};
    header.dwSize = sizeof header;
    header.pszCaption = u"Tavela Didez Properties";
    header.nPages = 1;
    // With no flags in the header, phpage is read as an array of handles. The sheet takes them
    // over, so the test does not destroy them.
    header.phpage = handles.data();
    EXPECT_EQ(1, PropertySheetW(&header));
    // The page can still be read after the sheet has closed because ext keeps the handler and its
    // page alive.
    EXPECT_EQ(c.percent, page->usedPercent()) << c.what;
    // Fails as well if the runner stopped early, since onePaint is then still empty.
    EXPECT_EQ(c.sectors, onePaint) << c.what;
}

// One percent is 3.6 degrees: 256 MB of 1024 MB is 25 percent, so the used sector sweeps 90 and
// the free one starts there and sweeps 270. Both sectors are expected even when one sweeps 0. With
// a capacity but no free space given, the free text stays empty.
INSTANTIATE_TEST_SUITE_P(Space, VolumePageTest,
                         ::testing::Values(VolumeCase{"a quarter used",
                                                      {{PKEY_UsedSpace, 256 * kMB},
                                                       {PKEY_Size, 256 * kMB},
                                                       {PKEY_FreeSpace, 768 * kMB},
                                                       {PKEY_Capacity, 1024 * kMB}},
                                                      25,
                                                      "256 MB",
                                                      "768 MB",
                                                      "1.00 GB",
                                                      {{0.0f, 90.0f, kBlue}, {90.0f, 270.0f, kMagenta}}},
                                           // More used than there is room for: capped at all of it.
                                           VolumeCase{"used beyond capacity",
                                                      {{PKEY_UsedSpace, 150}, {PKEY_Size, 150}, {PKEY_Capacity, 100}},
                                                      100,
                                                      "150 bytes",
                                                      "",
                                                      "100 bytes",
                                                      {{0.0f, 360.0f, kBlue}, {360.0f, 0.0f, kMagenta}}},
                                           // No room at all: nothing is used, the whole pie is free.
                                           VolumeCase{"capacity 0",
                                                      {{PKEY_UsedSpace, 10}, {PKEY_Size, 10}, {PKEY_Capacity, 0}},
                                                      0,
                                                      "10 bytes",
                                                      "",
                                                      "0 bytes",
                                                      {{0.0f, 0.0f, kBlue}, {0.0f, 360.0f, kMagenta}}},
                                           // Without a capacity the path names no drive: free 0, capacity = used.
                                           VolumeCase{"no capacity",
                                                      {{PKEY_UsedSpace, 750 * kMB}, {PKEY_Size, 750 * kMB}},
                                                      100,
                                                      "750 MB",
                                                      "0 bytes",
                                                      "750 MB",
                                                      {{0.0f, 360.0f, kBlue}, {360.0f, 0.0f, kMagenta}}}),
                         [](const ::testing::TestParamInfo<VolumeCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must differ. "capacity 0" becomes "capacity_0".
                             std::string name = info.param.what;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

}  // namespace
