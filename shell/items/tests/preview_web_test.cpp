// A package's preview page shown by the preview handler in Qt WebEngine:
// the page the item builds is what the engine shows, a script inside it
// does not run, and a screenshot of the pane is kept.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <ctime>
#include <memory>
#include <string>

#include "CrateoRecords.h"
#include "GuiTest.h"
#include "HtmlPreviewHandler.h"
#include "PreviewPages.h"
#include "PreviewTestSupport.h"
#include "ScopedEnv.h"
#include "SerializationRegistry.h"
#include "WebBrowserFactory.h"
#include "ui_window_qt.h"

namespace {

using previewtest::TextStream;

using Tavela::Crateo::V2::CrateoPackage;
using Tavela::Crateo::V2::PackageRecipient;

std::string packagePage() {
    CrateoPackage package;
    package.authorName = "Carl Example";
    package.authorEmail = "carl@x.test";
    auto ann = std::make_shared<PackageRecipient>();
    ann->name = "Ann";
    ann->email = "ann@x.test";
    auto bob = std::make_shared<PackageRecipient>();
    bob->name = "Bob";
    package.recipients = {ann, bob};
    // A script in server text: shown as text, and scripts are off anyway.
    package.content = "<b>Signed copies</b><script>document.title='ran'</script>";
    return Didez::crateoPackagePage(package, "Quarterly report", "2024-03-05T10:00:00");
}

// Runs the event loop until the page's text satisfies the test or a
// generous bound passes (the engine is slow on a loaded machine).
QString pageText(QWebEnginePage* page) {
    QString text;
    QEventLoop loop;
    page->toPlainText([&](const QString& t) {
        text = t;
        loop.quit();
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return text;
}

// Starts the engine's processes once, outside the handler's limit for the
// blank page: a cold start on a loaded machine can take longer than that.
void warmUpEngine() {
    const auto browser = Tavela::Web::createWebBrowser();
    ASSERT_NE(nullptr, browser);
    QSignalSpy done(browser.get(), &Tavela::Web::WebBrowser::documentComplete);
    browser->navigate(QUrl(QStringLiteral("about:blank")), 0, QByteArray(), {});
    EXPECT_TRUE(done.wait(60000));
}

// The handler's clock at a twentieth of real time: the blank page's limit
// then covers a minute of a loaded machine, and the pauses still run the
// event loop the engine works through.
class PatientClock final : public Didez::PreviewClock {
public:
    static constexpr uint64_t kSlowdown = 20;
    uint64_t ticks() override { return static_cast<uint64_t>(started.elapsed()) / kSlowdown; }
    void sleep(uint32_t milliseconds) override {
        QEventLoop pause;
        QTimer::singleShot(milliseconds, &pause, &QEventLoop::quit);
        pause.exec();
    }

private:
    QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
};

TEST(PreviewWebTest, ShowsAPackagePageWithScriptsOff) {
    // The page's date under a known zone and the C locale.
    ScopedEnv zone("TZ", "UTC");
    ScopedEnv locale("LC_ALL", "C");
    tzset();
    warmUpEngine();
    QWidget pane;
    pane.resize(520, 420);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&pane));
    HWND paneWindow = tvui::windowOf(&pane);

    auto record = std::make_shared<Didez::HtmlPreviewData>();
    record->html = packagePage();
    record->html.insert(record->html.find("<script></script>"), "<script>document.title='page ran';</script>");
    auto stream = tvcom::ComPtr<TextStream>::adopt(new TextStream(Tavela::Foundation::toJsonString(record, true)));
    PatientClock clock;
    auto handler = tvcom::ComPtr<Didez::HtmlPreviewHandler>::adopt(new Didez::HtmlPreviewHandler(nullptr, &clock));
    ASSERT_EQ(S_OK, handler->Initialize(stream.get(), 0));
    const RECT rect{0, 0, 520, 420};
    ASSERT_EQ(S_OK, handler->SetWindow(paneWindow, &rect));
    ASSERT_EQ(S_OK, handler->DoPreview());

    auto* view = qobject_cast<QWebEngineView*>(handler->browser()->widget());
    ASSERT_NE(nullptr, view);
    QSignalSpy loaded(view->page(), &QWebEnginePage::loadFinished);
    ASSERT_TRUE(loaded.wait(30000));
    const QString text = pageText(view->page());
    EXPECT_TRUE(text.contains("Quarterly report")) << text.toStdString();
    EXPECT_TRUE(text.contains("Ann (ann@x.test); Bob")) << text.toStdString();
    // The note's markup and script arrive as text.
    EXPECT_TRUE(text.contains("<b>Signed copies</b><script>document.title='ran'</script>")) << text.toStdString();
    EXPECT_NE(QStringLiteral("ran"), view->title());
    EXPECT_NE(QStringLiteral("page ran"), view->title());
    EXPECT_FALSE(view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    EXPECT_FALSE(view->page()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    EXPECT_FALSE(view->page()->settings()->testAttribute(QWebEngineSettings::PluginsEnabled));

    // Let the engine paint before the picture is taken.
    QTest::qWait(500);
    Tavela::Testing::keepScreenshot(&pane, QStringLiteral("shell/preview-package"));
    EXPECT_EQ(S_OK, handler->Unload());
}

}  // namespace
