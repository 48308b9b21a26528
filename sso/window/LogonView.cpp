// The sign-in window: run, end, the browser's events and the capture.
#include "LogonView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>

#include "CaptureRules.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "SsoInternal.h"
#include "WebBrowserFactory.h"
#include "tvplatform/tv_log.h"

namespace Sso::Window {

namespace {

// The window's size at 96 dots per inch.
constexpr int kBaseWidth = 800;
constexpr int kBaseHeight = 600;
constexpr double kBaseDpi = 96.0;
// A sign-in page is neither kept in a history nor cached.
constexpr int kNavigateFlags = Tavela::Web::WebBrowser::NoHistory | Tavela::Web::WebBrowser::NoReadFromCache |
                               Tavela::Web::WebBrowser::NoWriteToCache;

std::string logged(const QUrl& url) { return redactUrl(url.toString(QUrl::FullyEncoded).toStdString()); }

// The certificate the user accepted for host, as the library's own HTTP
// requests are told it; "" for none.
std::string acceptedCertificate(const std::string& host) {
    using Tavela::Foundation::ServiceLocator;
    using Tavela::Http::IHttpSecurityHandler;
    if (host.empty() || !ServiceLocator::isRegistered<IHttpSecurityHandler>()) return std::string();
    const auto handler = ServiceLocator::resolveNamed<IHttpSecurityHandler>();
    return handler ? handler->acceptedCertificate(host) : std::string();
}

// The window exists only where Qt widgets may: with a QApplication, on its
// thread.
bool widgetsAvailable() {
    QCoreApplication* app = QCoreApplication::instance();
    return qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

}  // namespace

// The dialog: its close button and Escape end the run with 2.
class CLogonView::Dialog : public QDialog {
public:
    explicit Dialog(CLogonView* view) : m_view(view) {}
    void reject() override { close(); }

protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        m_view->endRun(kClosed);
    }

private:
    CLogonView* m_view;
};

CLogonView::CLogonView(const SsoInputRecord& in, Tavela::Web::WebBrowser* browser)
    : m_startUrl(QUrl(QString::fromUtf8(in.serverUrl ? in.serverUrl : ""))),
      m_mode(in.hostType),
      m_titleName(QString::fromUtf8(in.displayName ? in.displayName
                                    : in.accountId ? in.accountId
                                                   : "")),
      m_redirect(QUrl(QString::fromUtf8(in.redirectUri ? in.redirectUri : ""))) {
    m_startState = QUrlQuery(m_startUrl).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (in.proxyProvider) m_proxy = static_cast<Tavela::Http::IProxyProvider*>(in.proxyProvider)->getProxySettings();
    if (!widgetsAvailable()) {
        tv_log_err("CLogonView: there is no application object on this thread; no sign-in window.");
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    m_initialSize = screen ? initialSize(static_cast<int>(screen->logicalDotsPerInchX()),
                                         static_cast<int>(screen->logicalDotsPerInchY()))
                           : QSize(kBaseWidth, kBaseHeight);
    if (!browser) {
        QString whyNot;
        m_ownBrowser = Tavela::Web::createWebBrowser(&whyNot);
        if (!m_ownBrowser) {
            tv_log_err("CLogonView: the sign-in window has no browser: %s", qUtf8Printable(whyNot));
            m_noBrowser = true;
            return;
        }
        browser = m_ownBrowser.get();
    }
    m_browser = browser;
    m_dialog = std::make_unique<Dialog>(this);
    auto* layout = new QVBoxLayout(m_dialog.get());
    layout->setContentsMargins(0, 0, 0, 0);
    if (QWidget* view = m_browser->widget()) layout->addWidget(view);

    using Tavela::Web::WebBrowser;
    connect(m_browser, &WebBrowser::beforeNavigate, this, &CLogonView::onBeforeNavigate);
    connect(m_browser, &WebBrowser::navigateComplete, this, &CLogonView::onNavigateComplete);
    connect(m_browser, &WebBrowser::documentComplete, this, &CLogonView::onDocumentComplete);
    connect(m_browser, &WebBrowser::navigateError, this, &CLogonView::onNavigateError);
    connect(m_browser, &WebBrowser::titleChanged, this, &CLogonView::onTitleChanged);
    // The request watcher may report from the browser's IO thread.
    connect(m_browser, &WebBrowser::requestSeen, this, &CLogonView::onUrl, Qt::QueuedConnection);
    m_browser->setCertificateCheck(
        [this](const Tavela::Web::UntrustedCertificate& certificate) { return onUntrustedCertificate(certificate); });
    m_browser->setCaptureCheck([this](const QUrl& url) { return isPostedCapture(url); });
}

CLogonView::~CLogonView() {
    if (m_browser) {
        disconnect(m_browser, nullptr, this, nullptr);
        m_browser->setCertificateCheck(nullptr);
        m_browser->setCaptureCheck(nullptr);
    }
    restoreProxy();
    // The browser's widget is the browser's own: out of the dialog before
    // the dialog takes its children along.
    if (m_browser && m_browser->widget()) m_browser->widget()->setParent(nullptr);
    m_ownBrowser.reset();
    m_dialog.reset();
}

QSize CLogonView::initialSize(int dpiX, int dpiY) {
    return QSize(static_cast<int>(dpiX * kBaseWidth / kBaseDpi), static_cast<int>(dpiY * kBaseHeight / kBaseDpi));
}

int CLogonView::runModal(void* owner, intptr_t) {
    if (m_running) return kAlreadyRunning;
    if (!m_dialog || !widgetsAvailable()) {
        tv_log_err("CLogonView::runModal: Could not create the sign-in window.");
        return kNotShown;
    }
    QWidget* parent = static_cast<QWidget*>(owner);
    if (!parent) parent = QApplication::activeWindow();
    m_endCode = kAlreadyRunning;
    m_failure.clear();
    m_certificateRefusal.clear();
    m_running = true;
    applyProxy();
    m_browser->clearCache();
    m_dialog->setWindowTitle(QStringLiteral("Account: ") + m_titleName);
    m_dialog->resize(m_initialSize);
    const QRect area = parent
                           ? parent->frameGeometry()
                           : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                               : QRect(QPoint(0, 0), m_initialSize));
    m_dialog->move(area.center() - QPoint(m_initialSize.width() / 2, m_initialSize.height() / 2));
    m_dialog->setWindowModality(Qt::ApplicationModal);
    m_dialog->show();
    m_dialog->raise();
    m_dialog->activateWindow();
    tv_log_dbg("CLogonView::runModal: start URL %s", logged(m_startUrl).c_str());
    m_browser->navigate(m_startUrl, kNavigateFlags, QByteArray(), {});
    // An application quit wakes this loop too; the run goes on until it
    // ends, and the quit still ends the outer loop afterwards.
    m_loop = std::make_unique<QEventLoop>();
    while (m_running) m_loop->exec();
    restoreProxy();
    return m_endCode;
}

void CLogonView::closeWindow() {
    if (!m_running) return;
    if (m_dialog && m_dialog->isVisible()) {
        m_dialog->close();
    } else {
        endRun(kClosed);
    }
}

void CLogonView::endRun(int code) {
    // A run that ended keeps its code: what comes after it changes nothing.
    if (!m_running) return;
    m_endCode = code;
    m_running = false;
    if (m_dialog) m_dialog->hide();
    if (m_loop) m_loop->quit();
}

void CLogonView::endCheck() {
    if (m_result.empty() || !m_running) return;
    m_browser->stop();
    endRun(kCaptured);
}

void CLogonView::applyProxy() {
    if (!m_proxy.httpUse || !m_proxy.manual || m_proxy.httpHost.empty()) return;
    m_previousProxy = QNetworkProxy::applicationProxy();
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(m_proxy.httpHost),
                                                     static_cast<quint16>(m_proxy.httpPort)));
    // The password goes to the browser only when the proxy asks for it.
    m_browser->setProxyCredentials(QString::fromStdString(m_proxy.httpUser),
                                   QString::fromStdString(m_proxy.httpPassword));
    m_proxyApplied = true;
}

void CLogonView::restoreProxy() {
    if (!m_proxyApplied) return;
    QNetworkProxy::setApplicationProxy(m_previousProxy);
    m_proxyApplied = false;
}

// ---- the browser's events ----

void CLogonView::onBeforeNavigate(const QUrl& url, const QByteArray& postData) {
    tv_log_dbg("CLogonView::BeforeNavigate2Iwebbrowser2 URL: %s", logged(url).c_str());
    if (m_mode != SSO_HOST_CRATEO && m_mode != SSO_HOST_OFFICE365 && m_mode != SSO_HOST_SHARES) return;
    if (m_mode == SSO_HOST_CRATEO && isSamlLogin(url, m_startUrl)) {
        m_idpUri = url.toString(QUrl::FullyEncoded).toStdString();
        return;
    }
    if (!postData.isEmpty() && isPostedCapture(url)) {
        const std::string captured =
            m_mode == SSO_HOST_OFFICE365 ? office365PostedCode(postData, m_startState) : samlResponseOf(postData);
        if (!captured.empty()) m_result = captured;
    }
    endCheck();
}

bool CLogonView::isPostedCapture(const QUrl& url) const {
    switch (m_mode) {
    case SSO_HOST_OFFICE365: return isRedirectTarget(url, m_redirect);
    case SSO_HOST_CRATEO:
    case SSO_HOST_SHARES: return isSamlCallback(url, m_startUrl);
    default: return false;
    }
}

void CLogonView::onNavigateComplete(const QUrl& url) {
    tv_log_dbg("CLogonView::NavigateComplete2Iwebbrowser2 URL: %s", logged(url).c_str());
    if (m_mode != SSO_HOST_SHARES2) return;
    const std::string token = shares2Token(url, m_redirect, m_startUrl);
    if (!token.empty()) m_result = token;
    endCheck();
}

void CLogonView::onDocumentComplete(const QUrl& url) {
    tv_log_dbg("CLogonView::DocumentCompleteIWebBrowser2 URL: %s", logged(url).c_str());
    std::string code;
    if (m_mode == SSO_HOST_FILES) code = filesCode(url, m_redirect, m_startState);
    if (m_mode == SSO_HOST_OFFICE365) code = office365Code(url, m_redirect, m_startState);
    if (!code.empty()) m_result = code;
    const bool codeFlow = m_mode == SSO_HOST_FILES || m_mode == SSO_HOST_OFFICE365;
    if (code.empty() && m_result.empty() && codeFlow &&
        refusedForState(url, m_redirect, m_startState, m_mode == SSO_HOST_OFFICE365))
        showRefusedRedirect();
    // A failed load told its navigateError first: what is refused from now
    // on belongs to the next load.
    m_certificateRefusal.clear();
    endCheck();
}

void CLogonView::showRefusedRedirect() {
    tv_log_err("CLogonView: the redirect's state is not this sign-in's; its code is not taken.");
    // The user is told, and may start again from the provider's first page.
    const QString start = m_startUrl.toString(QUrl::FullyEncoded).toHtmlEscaped();
    const QString page = QStringLiteral(
                             "<html><head><meta charset='utf-8'><title>Sign-in not completed</title></head>"
                             "<body style='font-family:sans-serif'><h2>The sign-in could not be completed.</h2>"
                             "<p>The answer that came back does not belong to this sign-in, so it was not taken.</p>"
                             "<p><a href='%1'>Try again</a></p></body></html>")
                             .arg(start);
    m_browser->loadDocument(page.toUtf8(), QUrl(QStringLiteral("about:blank")));
}

void CLogonView::onNavigateError(const QUrl& url, int status) {
    tv_log_err("CLogonView::NavigateErrorIwebbrowser2: Error navigating URL %s, status code:%d", logged(url).c_str(),
               status);
    // The page failed for a certificate nobody accepted: the user could only
    // look at the browser's error page, so the sign-in ends and says why. A
    // value already captured ends the run as usual.
    if (m_certificateRefusal.empty() || !m_result.empty() || !m_running) return;
    m_failure = m_certificateRefusal;
    m_browser->stop();
    endRun(kRefused);
}

bool CLogonView::onUntrustedCertificate(const Tavela::Web::UntrustedCertificate& certificate) {
    const std::string host = certificate.url.host(QUrl::FullyDecoded).toStdString();
    const std::string presented = certificate.sha256.toStdString();
    const std::string accepted = acceptedCertificate(host);
    if (certificate.trustOnly && !presented.empty() && presented == accepted) {
        tv_log_msg("CLogonView: %s shows the certificate the user accepted for it; its page loads.", host.c_str());
        return true;
    }
    const char* acceptance = accepted.empty()        ? ""
                             : presented != accepted ? ", and it is not the one the user accepted for that host"
                                                     : ", and an acceptance does not cover its problem";
    tv_log_err("CLogonView: the certificate of %s is not trusted (%s)%s; %s is not loaded.", host.c_str(),
               qUtf8Printable(certificate.problem), acceptance, logged(certificate.url).c_str());
    QString problem = certificate.problem.trimmed();
    if (problem.endsWith(QLatin1Char('.'))) problem.chop(1);
    m_certificateRefusal = "The sign-in page of " + host +
                           " could not be opened: its security certificate is not trusted (" + problem.toStdString() +
                           ").";
    return false;
}

void CLogonView::onTitleChanged(const QString& title) {
    if (m_dialog) m_dialog->setWindowTitle(QStringLiteral("Account: ") + m_titleName + QStringLiteral(" - ") + title);
}

void CLogonView::onUrl(const QUrl& url) {
    tv_log_dbg("HttpSink::BeginningTransaction - %s", logged(url).c_str());
    if (m_mode != SSO_HOST_FILES) return;
    const std::string code = filesCode(url, m_redirect, m_startState);
    if (!code.empty()) m_result = code;
}

}  // namespace Sso::Window

#include "moc_LogonView.cpp"
