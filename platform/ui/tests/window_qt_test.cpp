// Windows as real widgets on the test's X server: a dialog built from its
// template and driven by the modal runner (typing, buttons, Escape),
// messages posted from another thread arriving on the widgets' thread, a
// property sheet of page handles with its page callbacks and notifications,
// the host that asks a sheet handler for its pages, and owner drawing; one
// screenshot of the sheet.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <string>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "com_text.h"
#include "ui_window_qt.h"

namespace {

// Templates registered under one module handle are turned into widgets by the dialog and property
// sheet calls. A modal runner, set by the test, gets the shown widget and acts as the user, while
// the window procedures write what they receive into a log. The test compares that log and the
// result once the call has returned. Dialogs log into the global g_log; pages log into a PageState
// whose address travels in the page's lParam. The fixture registers the templates first and checks
// at the end that no window or page is left over.
HINSTANCE module() {
    // Only the address matters: it is the same on each call, so templates registered under it are
    // found again when dialogs and pages are created.
    static int anchor;
    return reinterpret_cast<HINSTANCE>(&anchor);
}

constexpr UINT kRenameDialog = 115;
constexpr UINT kVolumePage = 32400;
constexpr UINT kOtherPage = 32401;
constexpr int kNameEdit = 11;
constexpr int kUsedSwatch = 32351;
constexpr int kChart = 32332;

// Runs before each test, so the same ids are registered repeatedly within one process.
void registerTemplates() {
    tvui::DialogTemplate rename;
    rename.caption = u"Rename";
    rename.cx = 180;
    rename.cy = 60;
    // Each row gives id, kind and text, then x, y, width and height. The edit ends at 40 + 133 =
    // 173, which leaves a margin of 7 in the width of 180.
    rename.controls = {{10, tvui::ControlKind::Static, u"Name:", 7, 9, 30, 8},
                       {kNameEdit, tvui::ControlKind::Edit, u"", 40, 7, 133, 12},
                       {12, tvui::ControlKind::CheckBox, u"Keep a copy", 7, 26, 100, 10},
                       {IDOK, tvui::ControlKind::DefPushButton, u"OK", 69, 42, 50, 14},
                       {IDCANCEL, tvui::ControlKind::PushButton, u"Cancel", 123, 42, 50, 14}};
    tvui::registerDialogTemplate(module(), kRenameDialog, rename);
    tvui::DialogTemplate volume;
    volume.caption = u"Volume";
    volume.cx = 226;
    volume.cy = 120;
    volume.controls = {{32320, tvui::ControlKind::Static, u"Name:", 7, 8, 60, 8},
                       {32321, tvui::ControlKind::ReadOnlyEdit, u"", 70, 8, 140, 10},
                       {32324, tvui::ControlKind::Static, u"Used space:", 7, 24, 60, 8},
                       {32327, tvui::ControlKind::Static, u"", 70, 24, 100, 8},
                       {kUsedSwatch, tvui::ControlKind::OwnerDraw, u"", 7, 40, 10, 10},
                       {kChart, tvui::ControlKind::OwnerDraw, u"", 33, 56, 160, 57}};
    tvui::registerDialogTemplate(module(), kVolumePage, volume);
    tvui::DialogTemplate other;
    other.caption = u"Other";
    other.cx = 100;
    other.cy = 50;
    tvui::registerDialogTemplate(module(), kOtherPage, other);
}

// What renameProc saw, kept outside the dialog so that it can be read after the window is gone.
// The typed text stays empty if no OK or Cancel command arrives.
struct DialogLog {
    LPARAM initParam = 0;
    std::vector<UINT> messages;
    std::u16string typed;
    std::vector<std::pair<UINT, WPARAM>> posted;
};
DialogLog g_log;

INT_PTR renameProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    g_log.messages.push_back(message);
    switch (message) {
    case WM_INITDIALOG:
        g_log.initParam = lparam;
        SetDlgItemTextW(hwnd, kNameEdit, u"report");
        return TRUE;
    case WM_COMMAND: {
        // The check box sends WM_COMMAND too, with its id 12; only OK and Cancel may end the
        // dialog.
        if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
        WCHAR text[64];
        GetDlgItemTextW(hwnd, kNameEdit, text, 64);
        g_log.typed = text;
        // 100 and 200 differ from the button ids, so the tests can tell a value passed to
        // EndDialog from the IDCANCEL of a run that nobody ended.
        EndDialog(hwnd, LOWORD(wparam) == IDOK ? 100 : 200);
        return TRUE;
    }
    default:
        if (message >= WM_USER) {
            g_log.posted.emplace_back(message, wparam);
            return TRUE;
        }
        return FALSE;
    }
}

// Finds a control by its object name, which is the id in decimal: 11 is looked up as "11". The
// result is null if no descendant of type W has that name, so the type asked for must fit the
// template's control kind.
template <class W>
W* child(QWidget* shown, int id) {
    return shown->findChild<W*>(QString::number(id));
}

// Compares the counts of live windows and pages with those taken before the test, not with zero,
// so a test answers only for what it left behind itself.
class WindowQtTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerTemplates();
        g_log = DialogLog();
        windows = tvui::liveWindows();
        pages = tvui::livePages();
    }
    void TearDown() override {
        // The runners capture locals of the test by reference. Clearing the runner here, which
        // also happens after a failed ASSERT, keeps a later test from calling into them.
        tvui::setModalRunner(nullptr);
        EXPECT_EQ(windows, tvui::liveWindows());
        EXPECT_EQ(pages, tvui::livePages());
    }
    long windows = 0, pages = 0;
};

TEST_F(WindowQtTest, ATemplateDialogRunsUntilItsProcedureEndsIt) {
    const struct {
        const char* how;
        std::function<void(QWidget*)> act;
        INT_PTR result;
        std::u16string typed;
    } cases[] = {
        {"typing then OK",
         [](QWidget* shown) {
             QLineEdit* edit = child<QLineEdit>(shown, kNameEdit);
             EXPECT_EQ("report", edit->text());
             // The edit already holds "report"; with the cursor at its end, the typed ".txt" makes
             // "report.txt".
             edit->end(false);
             QTest::keyClicks(edit, ".txt");
             child<QPushButton>(shown, IDOK)->click();
         },
         100, u"report.txt"},
        {"Escape", [](QWidget* shown) { QTest::keyClick(shown, Qt::Key_Escape); }, 200, u"report"},
        {"Cancel", [](QWidget* shown) { child<QPushButton>(shown, IDCANCEL)->click(); }, 200, u"report"},
        // Walking away is not an answer: the run ends as cancelled.
        {"nothing", [](QWidget*) {}, IDCANCEL, u""},
    };
    for (const auto& c : cases) {
        // Without a fresh log the last row would still find the "report" left by the Cancel row,
        // where it expects an empty text.
        g_log = DialogLog();
        // Takes the place of the user's part in the modal run: when it returns, the run is over,
        // whether or not the procedure called EndDialog.
        tvui::setModalRunner([&](HWND hwnd, QWidget* shown) {
            EXPECT_EQ(hwnd, tvui::windowOf(shown));
            EXPECT_EQ("Rename", shown->windowTitle());
            EXPECT_EQ("Name:", child<QLabel>(shown, 10)->text());
            c.act(shown);
        });
        EXPECT_EQ(c.result, DialogBoxParamW(module(), MAKEINTRESOURCEW(kRenameDialog), nullptr, renameProc, 77))
            << c.how;
        EXPECT_EQ(77, g_log.initParam) << c.how;
        EXPECT_EQ(c.typed, g_log.typed) << c.how;
        ASSERT_FALSE(g_log.messages.empty());
        // WM_NCDESTROY as the last message shows that the window was torn down before
        // DialogBoxParamW returned.
        EXPECT_EQ(WM_NCDESTROY, g_log.messages.back()) << c.how;
    }
    // No template has the id 999, so the call fails with -1.
    EXPECT_EQ(-1, DialogBoxParamW(module(), MAKEINTRESOURCEW(999), nullptr, renameProc, 0));
}

TEST_F(WindowQtTest, MessagesPostedFromAnotherThreadArriveOnTheWidgetsThread) {
    // This dialog is modeless and lives until DestroyWindow below; left open, it would fail the
    // window count in TearDown.
    HWND dialog = CreateDialogParamW(module(), MAKEINTRESOURCEW(kRenameDialog), nullptr, renameProc, 5);
    ASSERT_NE(nullptr, dialog);
    const std::thread::id gui = std::this_thread::get_id();
    std::thread poster([dialog] { PostMessageW(dialog, WM_USER + 7, 3, 0); });
    // After the join the message has been posted for certain, so the empty log below means it is
    // waiting, not that it is still to be sent.
    poster.join();
    EXPECT_TRUE(g_log.posted.empty());  // not before the widgets' loop runs
    QCoreApplication::processEvents();
    ASSERT_EQ(1u, g_log.posted.size());
    EXPECT_EQ(WM_USER + 7, g_log.posted[0].first);
    EXPECT_EQ(3u, g_log.posted[0].second);
    EXPECT_EQ(gui, std::this_thread::get_id());
    // The user's check reaches the procedure as a command of its id.
    child<QCheckBox>(tvui::widgetOf(dialog), 12)->click();
    EXPECT_EQ(WM_COMMAND, g_log.messages.back());
    EXPECT_TRUE(DestroyWindow(dialog));
}

// ---- property sheets ----

struct PageState {
    // The callback and the procedure share this one list, so their order relative to each other
    // can be checked.
    std::vector<std::string> log;
    // The reply to PSPCB_CREATE; 0 refuses the page.
    UINT createAnswer = 1;
    // The record's lParam as WM_INITDIALOG saw it (the record itself is the
    // sheet's copy, gone with the sheet).
    LPARAM initParam = 0;
    int percent = 0;
};

UINT pageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    auto* state = reinterpret_cast<PageState*>(page->lParam);
    // Indexed by the message value, so the order must follow the PSPCB constants: 0 addref, 1
    // release, 2 create.
    const char* names[] = {"addref", "release", "create"};
    state->log.push_back(names[message]);
    return message == PSPCB_CREATE ? state->createAnswer : 0;
}

void drawPie(const DRAWITEMSTRUCT* item, int percent) {
    const int cx = (item->rcItem.right - item->rcItem.left) / 2, cy = (item->rcItem.bottom - item->rcItem.top) / 2;
    // The smaller half keeps the whole circle inside a rectangle that is not square.
    const DWORD radius = static_cast<DWORD>(cx < cy ? cx : cy);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255)), magenta = CreateSolidBrush(RGB(255, 0, 255));
    HGDIOBJ old = SelectObject(item->hDC, blue);
    BeginPath(item->hDC);
    // AngleArc first draws a line from the current position to the start of the arc. Starting at
    // the centre and returning there with LineTo closes the wedge.
    MoveToEx(item->hDC, cx, cy, nullptr);
    AngleArc(item->hDC, cx, cy, radius, 0.0f, percent * 3.6f);
    LineTo(item->hDC, cx, cy);
    EndPath(item->hDC);
    StrokeAndFillPath(item->hDC);
    SelectObject(item->hDC, magenta);
    BeginPath(item->hDC);
    MoveToEx(item->hDC, cx, cy, nullptr);
    // One percent is 3.6 degrees, and the last two arguments are start and sweep. At 75 percent
    // blue sweeps 270 degrees from 0, and magenta starts at 270 and sweeps the other 90.
    AngleArc(item->hDC, cx, cy, radius, percent * 3.6f, 360.0f - percent * 3.6f);
    LineTo(item->hDC, cx, cy);
    EndPath(item->hDC);
    StrokeAndFillPath(item->hDC);
    // The brushes have to be out of the device context before they are deleted.
    SelectObject(item->hDC, old);
    DeleteObject(blue);
    DeleteObject(magenta);
}

INT_PTR volumeProc(HWND hwnd, UINT message, WPARAM, LPARAM lparam) {
    // WM_INITDIALOG stores this pointer, as later messages do not carry the page record. Until
    // then it is null, hence the check at WM_NCDESTROY.
    auto* state = reinterpret_cast<PageState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_INITDIALOG: {
        auto* record = reinterpret_cast<PROPSHEETPAGEW*>(lparam);
        state = reinterpret_cast<PageState*>(record->lParam);
        state->initParam = record->lParam;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, record->lParam);
        SetDlgItemTextW(hwnd, 32321, u"Tavela Didez");
        SetDlgItemTextW(hwnd, 32327, u"750 MB");
        state->log.push_back("init");
        return TRUE;
    }
    case WM_NOTIFY:
        // Any code other than PSN_APPLY is logged as "reset", so an unexpected notification would
        // show up as an extra entry.
        state->log.push_back(reinterpret_cast<NMHDR*>(lparam)->code == PSN_APPLY ? "apply" : "reset");
        return TRUE;
    case WM_DRAWITEM: {
        const auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
        state->log.push_back("draw " + std::to_string(item->CtlID));
        if (item->CtlID == static_cast<UINT>(kUsedSwatch)) {
            SetBkColor(item->hDC, RGB(0, 0, 255));
            // With ETO_OPAQUE and no text, this just fills the rectangle with the background
            // colour.
            ExtTextOutW(item->hDC, 0, 0, ETO_OPAQUE, &item->rcItem, nullptr, 0, nullptr);
        } else {
            drawPie(item, state->percent);
        }
        return TRUE;
    }
    case WM_NCDESTROY:
        if (state) state->log.push_back("ncdestroy");
        return FALSE;
    default: return FALSE;
    }
}

// Both the callback and the procedure reach the state through lParam. It must outlive the page,
// because the release is still logged into it.
HPROPSHEETPAGE makePage(UINT templateId, const char16_t* title, PageState* state) {
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USECALLBACK | PSP_USETITLE;
    page.hInstance = module();
    page.pszTemplate = MAKEINTRESOURCEW(templateId);
    page.pszTitle = title;
    page.pfnDlgProc = volumeProc;
    page.lParam = reinterpret_cast<LPARAM>(state);
    page.pfnCallback = pageCallback;
    return CreatePropertySheetPageW(&page);
}

TEST_F(WindowQtTest, APropertySheetShowsTheAcceptedPagesAndNotifiesThem) {
    const struct {
        const char* how;
        int button;
        INT_PTR result;
        const char* notified;
    } cases[] = {
        {"OK", QDialogButtonBox::Ok, 1, "apply"},
        {"Cancel", QDialogButtonBox::Cancel, 0, "reset"},
    };
    for (const auto& c : cases) {
        PageState shown, refused;
        refused.createAnswer = 0;
        HPROPSHEETPAGE handles[2] = {makePage(kVolumePage, u"Tavela Volume", &shown),
                                     makePage(kOtherPage, u"Refused", &refused)};
        tvui::setModalRunner([&](HWND, QWidget* sheet) {
            QTabWidget* tabs = sheet->findChild<QTabWidget*>();
            // A failed ASSERT leaves only this lambda; the test function itself goes on.
            ASSERT_TRUE(tabs);
            ASSERT_EQ(1, tabs->count());
            EXPECT_EQ("Tavela Volume", tabs->tabText(0));
            EXPECT_EQ("750 MB", child<QLabel>(tabs->widget(0), 32327)->text());
            sheet->findChild<QDialogButtonBox*>()
                ->button(static_cast<QDialogButtonBox::StandardButton>(c.button))
                ->click();
        });
        PROPSHEETHEADERW header{};
        header.dwSize = sizeof header;
        header.pszCaption = u"Properties";
        header.nPages = 2;
        header.phpage = handles;
        // The sheet takes over both page handles, shown or refused, so the test does not destroy
        // them.
        EXPECT_EQ(c.result, PropertySheetW(&header)) << c.how;
        // The notification has to come before "ncdestroy", while the page's controls still exist.
        EXPECT_EQ((std::vector<std::string>{"addref", "create", "init", c.notified, "ncdestroy", "release"}), shown.log)
            << c.how;
        // A refused page gets no "init" and no "ncdestroy", but its "addref" is still matched by a
        // "release".
        EXPECT_EQ((std::vector<std::string>{"addref", "create", "release"}), refused.log) << c.how;
        EXPECT_EQ(reinterpret_cast<LPARAM>(&shown), shown.initParam);
    }
}

// A sheet handler as the namespace's will be: it adds one page per call.
class VolumeSheet final : public tvcom::ComObject<IShellPropSheetExt> {
public:
    explicit VolumeSheet(PageState* state) : state_(state) {}
    HRESULT AddPages(LPFNADDPROPSHEETPAGE addPage, LPARAM data) override {
        HPROPSHEETPAGE page = makePage(kVolumePage, u"Tavela Volume", state_);
        if (!page) return E_OUTOFMEMORY;
        if (addPage(page, data)) return S_OK;
        // Until addPage accepts it, the page belongs to this method; without this call a refused
        // page would stay alive and raise the live count.
        DestroyPropertySheetPage(page);
        return E_FAIL;
    }
    HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return E_NOTIMPL; }

private:
    // Borrowed from the test, which declares it before the handler so that it lives longer.
    PageState* state_;
};

TEST_F(WindowQtTest, TheSheetHostShowsAHandlersPagesAndDrawsTheOwnerDrawnOnes) {
    PageState state;
    state.percent = 75;
    auto handler = tvcom::makeCom<VolumeSheet>(&state);
    tvui::setModalRunner([&](HWND, QWidget* sheet) {
        ASSERT_TRUE(Tavela::Testing::showAndWait(sheet));
        QWidget* page = sheet->findChild<QTabWidget*>()->widget(0);
        // repaint draws at once instead of waiting for the event loop, so the draw messages are
        // logged before OK closes the sheet.
        child<QWidget>(page, kUsedSwatch)->repaint();
        child<QWidget>(page, kChart)->repaint();
        // The swatch is the blue it was filled with.
        const QImage swatch = child<QWidget>(page, kUsedSwatch)->grab().toImage();
        EXPECT_EQ(QColor(0, 0, 255), swatch.pixelColor(swatch.width() / 2, swatch.height() / 2));
        Tavela::Testing::keepScreenshot(sheet, "ui/propsheet");
        sheet->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    // -1 is neither of the sheet results 0 and 1 used above, so a 1 afterwards must have been
    // written by the call.
    INT_PTR result = -1;
    EXPECT_EQ(S_OK, tvui::showPropertySheet(nullptr, u"Tavela Didez Properties", {handler->identity()}, &result));
    EXPECT_EQ(1, result);
    // Looks for one entry instead of comparing the whole log, since the number of paints is not
    // fixed.
    EXPECT_NE(state.log.end(), std::find(state.log.begin(), state.log.end(), "draw " + std::to_string(kChart)));
    // No handler with pages: nothing shown.
    EXPECT_EQ(S_FALSE, tvui::showPropertySheet(nullptr, u"none", {}, &result));
}

}  // namespace
