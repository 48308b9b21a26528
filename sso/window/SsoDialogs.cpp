// SsoInternalWin's construction and its two window operations: the sign-in
// window run modally on the caller's thread.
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
