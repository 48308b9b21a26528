// DoPreview to document loaded: a package page shown by the preview
// handler in Qt WebEngine, timed from DoPreview until the engine reports
// the page loaded. Run under xvfb-run -a.
#include <QApplication>
#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CrateoRecords.h"
#include "HtmlPreviewHandler.h"
#include "PreviewPages.h"
#include "PreviewTestSupport.h"
#include "ui_window_qt.h"

int main(int argc, char** argv) {
    // Qt WebEngine reads both variables as it starts, so they are set before any engine object
    // exists; the last argument replaces values already in the environment.
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    // Qt requires this attribute to be set before the application object is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;

    QWidget pane;
    pane.resize(520, 420);
    pane.show();
    HWND paneWindow = tvui::windowOf(&pane);
    // The record is built and serialised once, outside the timing; each run reads the same JSON
    // through a new stream.
    auto record = std::make_shared<Didez::HtmlPreviewData>();
    record->html = Didez::crateoPackagePage({}, "Quarterly", "2024-03-05T10:00:00");
    const std::string text = Tavela::Foundation::toJsonString(record, true);

    double total = 0, first = 0;
    // Runs one time more than asked: with the default 10 there are 11 loads, the first reported
    // alone and the other 10 averaged.
    for (int i = 0; i <= runs; ++i) {
        auto stream = tvcom::ComPtr<previewtest::TextStream>::adopt(new previewtest::TextStream(text));
        auto handler = tvcom::ComPtr<Didez::HtmlPreviewHandler>::adopt(new Didez::HtmlPreviewHandler());
        // Initialize and SetWindow come before the clock starts, so only DoPreview and the page
        // load are counted.
        handler->Initialize(stream.get(), 0);
        const RECT rect{0, 0, 520, 420};
        handler->SetWindow(paneWindow, &rect);
        const auto start = std::chrono::steady_clock::now();
        if (handler->DoPreview() != S_OK) {
            std::printf("DoPreview failed\n");
            return 1;
        }
        auto* view = qobject_cast<QWebEngineView*>(handler->browser()->widget());
        QSignalSpy loaded(view->page(), &QWebEnginePage::loadFinished);
        // wait runs the event loop, which the load needs to progress, and gives up after 30
        // seconds.
        if (!loaded.wait(30000)) {
            std::printf("page not loaded\n");
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        // The first run starts the engine's processes.
        if (i == 0)
            first = ms;
        else
            total += ms;
        // Unloading falls outside the measured time.
        handler->Unload();
    }
    std::printf("DoPreview to document loaded: first (engine start) %.0f ms, then %.0f ms mean over %d runs\n", first,
                total / runs, runs);
    return 0;
}
