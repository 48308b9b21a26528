// The "/v4/windows" paths of the local API (see WindowsHttpHandler.h).
#include "WindowsHttpHandler.h"

#include <QVariantMap>

#include "DriveHandlerFactories.h"
#include "GuiApplication.h"
#include "HttpStatus.h"
#include "TransferMonitorRequest.h"
#include "TrayHandler.h"
#include "activity/ActivityWindow.h"
#include "activity/DrexTransferInspectorWindow.h"
#include "model/TaskProperties.h"
#include "transfers/Transfer.h"
#include "transfers/TransferManager.h"

namespace Coregui {

namespace {

using namespace Core::HttpStatus;

// Serves the window requests in two steps: route decides from method and path whether a request is
// accepted, and processPath then carries it out. Both use the same path table, prefixes and id
// extraction, so a new path has to be added to both. Most actions send the answer first and queue
// the window work on the application. Opening the monitor of a started transfer is different,
// since the answer carries the new window's handle.
const QString kPost = QStringLiteral("POST");
const QString kDelete = QStringLiteral("DELETE");
const QString kMonitorMethods = QStringLiteral("POST, DELETE");
const QString kFinderPrefix = QStringLiteral("/finder/");
const QString kMonitorPrefix = QStringLiteral("/transfer-monitor/");
const QString kWindowHandle = QStringLiteral("window_handle");

// The windows opened by a whole path (with or without one trailing "/").
struct WindowPath {
    const char* path;
    void (*open)(GuiApplication&);
};
// Lambdas without captures convert to plain function pointers, so the table needs no setup and its
// entries live as long as the program. Callers may therefore keep a pointer to an entry.
const WindowPath kWindowPaths[] = {
    {"/transfer-manager", [](GuiApplication& app) { app.showActivityWindow(ActivityWindow::TRANSFERS); }},
    {"/sync-manager", [](GuiApplication& app) { app.showActivityWindow(ActivityWindow::SYNCS); }},
    {"/inbox-manager", [](GuiApplication& app) { app.showActivityWindow(ActivityWindow::INBOXES); }},
    {"/preferences", [](GuiApplication& app) { app.showPreferencesWindow(); }},
    {"/about", [](GuiApplication& app) { app.showAboutWindow(); }},
};

const WindowPath* windowPathOf(const QString& path) {
    for (const WindowPath& entry : kWindowPaths) {
        const QString bare = QString::fromLatin1(entry.path);
        // Both forms are compared whole: "/about" and "/about/" match, while "/about//" and
        // "/about/x" do not.
        if (path == bare || path == bare + QLatin1Char('/')) return &entry;
    }
    return nullptr;
}

// The last segment, empty ones kept: "/finder/" names no transfer.
QString transferIdOf(const QString& path) { return path.split(QLatin1Char('/')).last(); }

Core::STransfer findTransfer(const QString& id) {
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    // Checks for an empty id, a missing manager and an unknown id before asking for the item, so
    // callers have one null result to test.
    if (id.isEmpty() || !transfers || !transfers->contains(id)) return nullptr;
    return transfers->item(id);
}

}  // namespace

WindowsHttpHandler::WindowsHttpHandler(QObject* parent) : Core::HttpHandler(parent) {}

WindowsHttpHandler::~WindowsHttpHandler() = default;

Core::HttpHandler::Route WindowsHttpHandler::route(const QString& method, const QString& path) const {
    // The method is not looked at here. "/finder/" without an id is also accepted, and gets its
    // 404 later from reveal.
    if (windowPathOf(path) || path.startsWith(kFinderPrefix)) return keyed();
    if (path.startsWith(kMonitorPrefix)) {
        // A POST with an empty id passes as well; openMonitor answers it with 404 when the lookup
        // fails.
        if (method == kPost) return keyed();
        if (method != kDelete) return wrongMethod(kMonitorMethods);
        // A close without a transfer id names nothing.
        return transferIdOf(path).isEmpty() ? notFound() : keyed();
    }
    return notFound();
}

void WindowsHttpHandler::processPath(QString method, QString path, QString requestString) {
    logShellRequest("Window", method, path, requestString);
    if (const WindowPath* window = windowPathOf(path)) {
        // Answering first keeps the caller from waiting while the window is built.
        sendJson(QVariantMap(), kStatusOk);
        queueOnApplication(window->open);
        return;
    }
    if (path.startsWith(kFinderPrefix)) {
        reveal(transferIdOf(path));
        return;
    }
    if (path.startsWith(kMonitorPrefix) && method == kPost) {
        openMonitor(transferIdOf(path), requestString);
        return;
    }
    if (path.startsWith(kMonitorPrefix) && method == kDelete) {
        closeMonitor(transferIdOf(path));
        return;
    }
    sendJson(QVariantMap(), kStatusNotFound);
}

void WindowsHttpHandler::reveal(const QString& transferId) {
    if (!findTransfer(transferId)) {
        sendJson(QVariantMap(), kStatusNotFound);
        return;
    }
    sendJson(QVariantMap(), kStatusOk);
    // The id is captured by value because the queued call can run after this request's strings are
    // gone.
    queueOnApplication([transferId](GuiApplication& app) { app.exploreTransfer(transferId); });
}

void WindowsHttpHandler::openMonitor(const QString& transferId, const QString& body) {
    const Core::STransfer transfer = findTransfer(transferId);
    if (!transfer) {
        sendJson(QVariantMap(), kStatusNotFound);
        return;
    }
    const std::shared_ptr<TransferMonitorRequest> request = TransferMonitorRequest::fromJson(body.toStdString());
    GuiApplication* app = guiApplication();
    const QString state = transfer->state();
    // A transfer that has not started gets a message box instead of a
    // window; the answer does not wait for the box.
    if (!app || state == Core::TaskState::New || state == Core::TaskState::Queued) {
        sendJson(QVariantMap(), kStatusOk);
        queueOnApplication([transferId](GuiApplication& a) { a.showTransferMonitor(transferId); });
        return;
    }
    QVariantMap answer;
    // Called directly, not queued, because the handle must be known before the answer is sent.
    // With no window the answer stays an empty object, still with status 200.
    if (DrexTransferInspectorWindow* window = app->showTransferMonitor(transferId)) {
        // In Qt, winId() creates the native window if there is none yet, so the handle can be used
        // at once. The cast gives QVariant an integer type of fixed meaning on every platform.
        answer.insert(kWindowHandle, static_cast<qulonglong>(window->winId()));
        // A null request leaves the window's own setting as it is; the body does not affect the
        // status.
        if (request) window->setCloseWhenDone(request->close_when_done);
    }
    sendJson(answer, kStatusOk);
}

void WindowsHttpHandler::closeMonitor(const QString& transferId) {
    // Neither the transfer nor an open monitor is checked for, so closing an unknown id is also
    // answered with 200.
    if (GuiApplication* app = guiApplication()) app->closeTransferMonitor(transferId);
    sendJson(QVariantMap(), kStatusOk);
}

Qk::Net::Http::IHandler* WindowsHttpHandlerFactory::create() { return new WindowsHttpHandler(); }

}  // namespace Coregui

#include "moc_WindowsHttpHandler.cpp"
