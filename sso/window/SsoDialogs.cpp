// SsoInternalWin's construction and its two window operations: the sign-in
// window run modally on the application object's thread.
#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include "LogonView.h"
#include "SsoInternal.h"
#include "SsoSetup.h"
#include "tvplatform/tv_log.h"

namespace Sso {

namespace {
const char kNoWindow[] = "Could not create the sign-in window.";
const char kNoBrowser[] = "Could not create the sign-in window: its web browser could not be loaded.";
}  // namespace

SsoInternalWin::SsoInternalWin() { registerHttpServices(); }

SsoInternalWin::SsoInternalWin(const SsoInputRecord& in) : SsoInternalBase(in) { registerHttpServices(); }

int SsoInternalWin::runWindow(const SsoInputRecord& in, std::string& result, std::string& idpUri) {
    m_windowFailure.clear();
    // Qt widgets live on the application object's thread only. A caller on
    // another thread (a program that keeps its own window responsive while
    // the provider is asked) has the window run there and waits; the rest of
    // the call (token exchange, user lookup, store) stays on its thread.
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(app) && QThread::currentThread() != app->thread()) {
        // An application object that goes before the window ran drops the
        // call and lets this thread go: no window.
        int end = Window::CLogonView::kNotShown;
        bool ran = false;
        QMetaObject::invokeMethod(
            app,
            [&] {
                ran = true;
                end = runWindowHere(in, result, idpUri);
            },
            Qt::BlockingQueuedConnection);
        if (!ran) m_windowFailure = kNoWindow;
        return end;
    }
    return runWindowHere(in, result, idpUri);
}

int SsoInternalWin::runWindowHere(const SsoInputRecord& in, std::string& result, std::string& idpUri) {
    Window::CLogonView view(in, windowBrowser());
    const int end = view.runModal(nullptr, 0);
    if (end == Window::CLogonView::kNotShown) m_windowFailure = view.noBrowser() ? kNoBrowser : kNoWindow;
    if (end == Window::CLogonView::kRefused) m_windowFailure = view.failure();
    result = view.getResult();
    idpUri = view.getIdpUri();
    return end;
}

std::string SsoInternalWin::getTokenFromDialog(const SsoInputRecord& in) {
    std::string result;
    std::string idpUri;
    const int end = runWindow(in, result, idpUri);
    if (end == Window::CLogonView::kClosed)
        tv_log_msg("SsoInternalWin::getTokenFromDialog: LOGON View has been closed by user.");
    if (end != Window::CLogonView::kCaptured) return std::string();
    return result;
}

std::string SsoInternalWin::getSamlResponseFromDialog(const SsoInputRecord& in) {
    std::string result;
    std::string idpUri;
    const int end = runWindow(in, result, idpUri);
    if (end == Window::CLogonView::kClosed)
        tv_log_msg("SsoInternalWin::getSamlResponseFromDialog: LOGON View has been closed by user.");
    if (end != Window::CLogonView::kCaptured) return std::string();
    return makeSamlResult(result, idpUri.empty() ? std::string(in.serverUrl ? in.serverUrl : "") : idpUri);
}

}  // namespace Sso
