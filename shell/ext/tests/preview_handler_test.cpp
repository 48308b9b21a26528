// The preview handler on a scripted browser and a virtual clock, in real
// widgets: what it reads from the item's stream, what the browser is asked
// to show and with which settings, the wait for the blank page and its
// limit, and the order of DoPreview and Unload.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "HtmlPreviewHandler.h"
#include "LogCapture.h"
#include "PreviewTestSupport.h"
#include "ScriptedBrowser.h"
#include "TaskMemFixture.h"
#include "ui_window.h"

namespace {

using previewtest::TextStream;
using previewtest::VirtualClock;
using Tavela::Web::ScriptedBrowser;

// Each test gets a fresh handler with no data and no window. The handler is given a factory for
// browsers and the virtual clock, so a test can script page completion and count pauses instead of
// really waiting.
class PreviewHandlerTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        pane_ = std::make_unique<QWidget>();
        pane_->resize(400, 300);
        paneWindow_ = tvui::windowOf(pane_.get());
        handler_ = tvcom::ComPtr<Didez::HtmlPreviewHandler>::adopt(new Didez::HtmlPreviewHandler(
            [this] {
                auto browser = std::make_unique<ScriptedBrowser>();
                browser->onNavigate = [this](ScriptedBrowser& b, const ScriptedBrowser::Navigation& n) {
                    // completes_ is read when the navigation happens, not when the browser is
                    // made, so a test can still clear it after SetUp.
                    if (completes_) b.fireDocumentComplete(n.url);
                };
                // The handler owns the browser and this list keeps a bare pointer to it, so an
                // entry must not be followed once the handler has been unloaded.
                browsers_.push_back(browser.get());
                return browser;
            },
            &clock_));
    }
    void TearDown() override {
        // The handler goes before the pane: its host widget is a child of the pane, and Qt deletes
        // children along with their parent.
        handler_.reset();
        pane_.reset();
        TaskMemFixture::TearDown();
    }

    void initialize(const std::string& text) {
        auto stream = tvcom::ComPtr<TextStream>::adopt(new TextStream(text));
        EXPECT_EQ(S_OK, handler_->Initialize(stream.get(), 0));
    }
    void setWindow() {
        // A RECT holds edges, not sizes: 10, 20, 210, 170 is a rectangle of 200 by 150 at (10,
        // 20).
        const RECT rect{10, 20, 210, 170};
        EXPECT_EQ(S_OK, handler_->SetWindow(paneWindow_, &rect));
    }

    std::unique_ptr<QWidget> pane_;
    HWND paneWindow_ = nullptr;
    VirtualClock clock_;
    bool completes_ = true;
    std::vector<ScriptedBrowser*> browsers_;
    tvcom::ComPtr<Didez::HtmlPreviewHandler> handler_;
};

TEST_F(PreviewHandlerTest, ShowsExactlyThePageOfTheRecordWithActiveContentOff) {
    const std::string html = "<p>x</p>";
    // Longer than one read piece, so the stream is read to its end.
    const std::string padded = R"({"__type__":"struct Didez::HtmlPreviewData","context":")" + std::string(3000, 'c') +
                               R"(","html":"<p>x</p>"})";
    // One handler takes all three texts in turn, so a later Initialize also has to work after an
    // earlier preview was unloaded.
    for (const std::string& text : {std::string(R"({"html":"<p>x</p>"})"), padded, previewtest::recordText(html)}) {
        SCOPED_TRACE(text.substr(0, 40));
        initialize(text);
        setWindow();
        ASSERT_NE(nullptr, handler_->previewData());
        EXPECT_EQ(S_OK, handler_->DoPreview());
        ScriptedBrowser* browser = browsers_.back();
        ASSERT_EQ(1u, browser->navigations.size());
        // The page itself is never navigated to. The browser goes to the blank page first, and the
        // HTML is then handed over as a document.
        EXPECT_EQ(QUrl("about:blank"), browser->navigations[0].url);
        EXPECT_TRUE(browser->navigations[0].postData.isEmpty());
        ASSERT_EQ(1u, browser->documents.size());
        EXPECT_EQ(QByteArray("<p>x</p>"), browser->documents[0]);
        EXPECT_TRUE(browser->activeContentDisabled);

        // The browser sits in the pane at the rectangle it was given.
        QWidget* host = handler_->hostWidget();
        ASSERT_NE(nullptr, host);
        EXPECT_EQ(pane_.get(), host->parentWidget());
        EXPECT_EQ(QRect(10, 20, 200, 150), host->geometry());
        HWND window = nullptr;
        EXPECT_EQ(S_OK, handler_->GetWindow(&window));
        EXPECT_EQ(paneWindow_, window);
        // The next round depends on this, since DoPreview refuses while a preview is still shown.
        EXPECT_EQ(S_OK, handler_->Unload());
    }
}

TEST_F(PreviewHandlerTest, AStreamWithoutAPageShowsNothing) {
    struct Case {
        const char* what;
        std::string text;
        // Whether the text yields a record at all. A JSON object does even when its page is empty
        // or absent, but DoPreview refuses in both situations.
        bool record;
    };
    const Case cases[] = {
        {"an array", "[1]", false},
        {"not JSON", "<html>", false},
        {"nothing", "", false},
        {"an empty page", R"({"html":""})", true},
        {"no page member", R"({"context":"x"})", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        initialize(c.text);
        setWindow();
        EXPECT_EQ(c.record, handler_->previewData() != nullptr);
        // Capturing starts after Initialize, so the message found below comes from DoPreview.
        LogCapture log;
        EXPECT_EQ(E_UNEXPECTED, handler_->DoPreview());
        EXPECT_NE(std::string::npos, log.Text().find("HtmlPreviewHandler::DoPreview called before data loaded"));
        EXPECT_EQ(nullptr, handler_->hostWindow());
    }
    // The factory was not called once: the missing page is noticed before a browser is made.
    EXPECT_TRUE(browsers_.empty());
}

TEST_F(PreviewHandlerTest, AnUnknownTypeNameStillGivesThePage) {
    // Neither the unknown type name nor the extra member keeps the known members from being read.
    initialize(R"({"__type__":"NoSuchRecord","context":"c","html":"<p>y</p>","extra":1})");
    ASSERT_NE(nullptr, handler_->previewData());
    EXPECT_EQ("<p>y</p>", handler_->previewData()->html);
    EXPECT_EQ("c", handler_->previewData()->context);
}

TEST_F(PreviewHandlerTest, WindowCallsFailUntilAPageIsShown) {
    HWND window = nullptr;
    MSG message{};
    EXPECT_EQ(E_FAIL, handler_->GetWindow(&window));
    EXPECT_EQ(E_FAIL, handler_->TranslateAccelerator(&message));

    initialize(R"({"html":"<p>x</p>"})");
    // Without a window to show in.
    EXPECT_EQ(E_UNEXPECTED, handler_->DoPreview());
    const RECT early{0, 0, 50, 40};
    // A rectangle set before there is a window is kept. SetWindow with a null rectangle leaves it
    // alone, so the host opens at 50 by 40.
    EXPECT_EQ(S_OK, handler_->SetRect(&early));
    EXPECT_EQ(S_OK, handler_->SetWindow(paneWindow_, nullptr));
    EXPECT_EQ(S_OK, handler_->DoPreview());
    EXPECT_EQ(QRect(0, 0, 50, 40), handler_->hostWidget()->geometry());
    // No site to pass the key on to.
    EXPECT_EQ(S_FALSE, handler_->TranslateAccelerator(&message));
    const RECT later{5, 5, 105, 55};
    // With a preview showing, SetRect moves the host at once: 5, 5, 105, 55 becomes 100 by 50 at
    // (5, 5).
    EXPECT_EQ(S_OK, handler_->SetRect(&later));
    EXPECT_EQ(QRect(5, 5, 100, 50), handler_->hostWidget()->geometry());
}

TEST_F(PreviewHandlerTest, ShowsAgainAfterUnloadButNotTwiceAtOnce) {
    initialize(R"({"html":"<p>x</p>"})");
    setWindow();
    // The pane's window already exists here, so an equal count after Unload means that the windows
    // made by the preview are gone.
    const long windowsBefore = tvui::liveWindows();
    EXPECT_EQ(S_OK, handler_->DoPreview());
    HWND first = handler_->hostWindow();
    EXPECT_NE(nullptr, first);
    // The refused call must leave the running preview untouched: no second browser and the same
    // host window.
    EXPECT_EQ(E_UNEXPECTED, handler_->DoPreview());
    EXPECT_EQ(1u, browsers_.size());
    EXPECT_EQ(first, handler_->hostWindow());

    EXPECT_EQ(S_OK, handler_->Unload());
    EXPECT_EQ(nullptr, handler_->hostWindow());
    EXPECT_EQ(nullptr, handler_->browser());
    EXPECT_EQ(windowsBefore, tvui::liveWindows());
    EXPECT_FALSE(IsWindow(first));

    // Unload drops the browser and the window but not the record, so no new Initialize is needed.
    EXPECT_EQ(S_OK, handler_->DoPreview());
    ASSERT_EQ(2u, browsers_.size());
    EXPECT_EQ(1u, browsers_[1]->documents.size());
    EXPECT_EQ(S_OK, handler_->Unload());
    // Unload with nothing shown is no error.
    EXPECT_EQ(S_OK, handler_->Unload());
}

TEST_F(PreviewHandlerTest, ABlankPageThatNeverCompletesAbortsAfterTheLimit) {
    completes_ = false;
    initialize(R"({"html":"<p>x</p>"})");
    setWindow();
    const uint64_t start = clock_.now;
    EXPECT_EQ(E_ABORT, handler_->DoPreview());
    // The figures fit pauses of 100: thirty of them reach 3000, which is not yet past the limit,
    // and the thirty-first ends at 3100.
    EXPECT_GT(clock_.now - start, 3000u);
    EXPECT_LE(clock_.now - start, 3100u);
    EXPECT_EQ(31, clock_.sleeps);
    // The document is written only once the blank page is complete, so here none was.
    EXPECT_TRUE(browsers_[0]->documents.empty());
    // The window stays as far as it was built; Unload takes it away.
    EXPECT_NE(nullptr, handler_->hostWindow());
    EXPECT_EQ(S_OK, handler_->Unload());
    EXPECT_EQ(nullptr, handler_->hostWindow());
}

TEST_F(PreviewHandlerTest, TheWaitLastsAtLeastOnePoll) {
    // Complete at the first look, and still one pause.
    initialize(R"({"html":"<p>x</p>"})");
    setWindow();
    EXPECT_EQ(S_OK, handler_->DoPreview());
    EXPECT_EQ(1, clock_.sleeps);
}

}  // namespace
