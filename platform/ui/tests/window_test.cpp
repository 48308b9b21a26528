// The window table without widgets: messages to procedures, texts of
// dialog items, destruction order, long values, where posted messages go,
// and the records of property sheet pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com_text.h"
#include "ui_window.h"

namespace {

struct Seen {
    HWND hwnd;
    UINT message;
    WPARAM wparam;
};
std::vector<Seen> g_seen;

INT_PTR recordingProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM) {
    g_seen.push_back({hwnd, message, wparam});
    // Handles its own messages only; the record answers the rest.
    return message >= WM_USER ? static_cast<INT_PTR>(wparam * 2) : FALSE;
}

// A host that only records what the table tells it.
class RecordingHost final : public tvui::WindowHost {
public:
    std::vector<std::string> events;
    void textChanged(const std::u16string& text) override { events.push_back("text " + tvcom::utf16ToUtf8(text)); }
    void stateChanged(bool enabled, bool visible) override {
        events.push_back(std::string("state ") + (enabled ? "on" : "off") + (visible ? " shown" : " hidden"));
    }
    bool post(UINT message, WPARAM, LPARAM) override {
        events.push_back("post " + std::to_string(message));
        return true;
    }
    void endDialog(INT_PTR result) override { events.push_back("end " + std::to_string(result)); }
    void windowDestroyed() override { events.push_back("destroyed"); }
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen.clear();
        baseline = tvui::liveWindows();
    }
    void TearDown() override { EXPECT_EQ(baseline, tvui::liveWindows()) << "windows left"; }
    HWND dialog(tvui::WindowHost* host = nullptr) {
        tvui::WindowSpec spec;
        spec.text = u"Dialog";
        spec.dialogProc = recordingProc;
        return tvui::createWindow(spec, host);
    }
    HWND control(HWND parent, int id, const char16_t* text) {
        tvui::WindowSpec spec;
        spec.parent = parent;
        spec.controlId = id;
        spec.text = text;
        spec.dialogProc = recordingProc;
        return tvui::createWindow(spec, nullptr);
    }
    long baseline = 0;
};

TEST_F(WindowTest, MessagesReachTheProcedureAndTextsTheRecord) {
    HWND d = dialog();
    HWND name = control(d, 11, u"old");
    EXPECT_EQ(14, SendMessageW(d, WM_USER + 1, 7, 0));
    EXPECT_EQ(0, SendMessageW(reinterpret_cast<HWND>(0x1234), WM_USER, 1, 0));  // no such window
    EXPECT_EQ(name, GetDlgItem(d, 11));
    EXPECT_EQ(nullptr, GetDlgItem(d, 12));
    EXPECT_EQ(d, GetParent(name));
    EXPECT_EQ(11, GetDlgCtrlID(name));

    EXPECT_TRUE(SetDlgItemTextW(d, 11, u"new name"));
    WCHAR buffer[5];
    // A short buffer gets what fits and a terminator.
    EXPECT_EQ(4u, GetDlgItemTextW(d, 11, buffer, 5));
    EXPECT_EQ(u"new ", std::u16string(buffer));
    EXPECT_EQ(0u, GetDlgItemTextW(d, 99, buffer, 5));
    EXPECT_EQ(u"", std::u16string(buffer));
    // WM_SETTEXT and WM_GETTEXT left by the procedure use the record.
    EXPECT_TRUE(SendMessageW(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u"by message")));
    WCHAR all[32];
    EXPECT_EQ(10, SendMessageW(name, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(all)));
    EXPECT_EQ(u"by message", std::u16string(all));
    EXPECT_EQ(10, GetWindowTextLengthW(name));
    EXPECT_TRUE(DestroyWindow(d));
}

TEST_F(WindowTest, DestroyingEndsChildrenBetweenTheParentsTwoMessages) {
    HWND d = dialog();
    HWND a = control(d, 1, u"a");
    EXPECT_EQ(0, SetWindowLongPtrW(d, GWLP_USERDATA, 42));
    EXPECT_EQ(42, SetWindowLongPtrW(d, GWLP_USERDATA, 43));
    EXPECT_EQ(43, GetWindowLongPtrW(d, GWLP_USERDATA));
    EXPECT_EQ(0, GetWindowLongPtrW(d, DWLP_MSGRESULT));
    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(d));
    ASSERT_EQ(4u, g_seen.size());
    const Seen expected[] = {{d, WM_DESTROY, 0}, {a, WM_DESTROY, 0}, {a, WM_NCDESTROY, 0}, {d, WM_NCDESTROY, 0}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(expected[i].hwnd, g_seen[i].hwnd) << i;
        EXPECT_EQ(expected[i].message, g_seen[i].message) << i;
    }
    EXPECT_FALSE(IsWindow(d));
    EXPECT_FALSE(IsWindow(a));
    EXPECT_FALSE(DestroyWindow(d));
}

TEST_F(WindowTest, TheHostIsToldOfTextStateEndingAndPostedMessages) {
    auto* host = new RecordingHost;  // the table owns it until destruction
    std::vector<std::string>* events = &host->events;
    HWND d = dialog(host);
    HWND bare = control(d, 5, u"x");
    EXPECT_TRUE(SetWindowTextW(d, u"Title"));
    // Both answer the state before: enabled (FALSE, "was not disabled"), shown.
    EXPECT_FALSE(EnableWindow(d, FALSE));
    EXPECT_FALSE(IsWindowEnabled(d));
    EXPECT_TRUE(ShowWindow(bare, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(bare));
    EXPECT_TRUE(PostMessageW(d, WM_USER + 3, 0, 0));
    EXPECT_TRUE(EndDialog(d, 6));
    // A window without widgets keeps posted messages in the thread's queue.
    EXPECT_TRUE(PostMessageW(bare, WM_USER + 4, 9, 0));
    MSG m{};
    ASSERT_TRUE(PeekMessageW(&m, bare, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 4, m.message);
    EXPECT_FALSE(EndDialog(bare, 1));
    const std::vector<std::string> before = *events;
    EXPECT_EQ((std::vector<std::string>{"text Title", "state off shown", "post 1027", "end 6"}), before);
    EXPECT_TRUE(DestroyWindow(d));
    delete host;  // told "destroyed" last; a widget host deletes itself there
}

struct PageLog {
    std::vector<UINT> messages;
};

UINT pageCallback(HWND, UINT message, PROPSHEETPAGEW* page) {
    reinterpret_cast<PageLog*>(page->lParam)->messages.push_back(message);
    return 1;
}

TEST_F(WindowTest, PageHandlesCopyTheRecordAndTellTheCallback) {
    PageLog log;
    PROPSHEETPAGEW page{};
    page.dwSize = sizeof page;
    page.dwFlags = PSP_USECALLBACK | PSP_USETITLE;
    page.pszTitle = u"General";
    page.lParam = reinterpret_cast<LPARAM>(&log);
    page.pfnCallback = pageCallback;
    const long pages = tvui::livePages();
    HPROPSHEETPAGE handle = CreatePropertySheetPageW(&page);
    ASSERT_NE(nullptr, handle);
    page.pszTitle = u"changed after";
    EXPECT_EQ(u"General", std::u16string(tvui::pageRecord(handle)->pszTitle));
    EXPECT_EQ(std::vector<UINT>{PSPCB_ADDREF}, log.messages);
    EXPECT_TRUE(DestroyPropertySheetPage(handle));
    EXPECT_EQ((std::vector<UINT>{PSPCB_ADDREF, PSPCB_RELEASE}), log.messages);
    EXPECT_FALSE(DestroyPropertySheetPage(handle));
    EXPECT_EQ(pages, tvui::livePages());
    // A record smaller than the one this layer reads is refused.
    page.dwSize = 40;
    EXPECT_EQ(nullptr, CreatePropertySheetPageW(&page));
    EXPECT_EQ(nullptr, CreatePropertySheetPageW(nullptr));
}

}  // namespace
