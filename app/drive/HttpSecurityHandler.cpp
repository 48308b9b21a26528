// The certificate questions: decisions of this run and of the settings, the
// accepted certificates, and the hand-over of the question to the main
// thread and of the answer back.
#include "HttpSecurityHandler.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QMetaMethod>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include "GuiUtils.h"
#include "Registry.h"
#include "Settings.h"
#include "WindowRegistry.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

const char kQuestion[] =
    "There is a problem with the server's security certificate. Security certificate problems may indicate an "
    "attempt to fool you or intercept any data you send to the server. We recommend that you do not "
    "continue.\n\n%s\n\nDo you wish to trust the following server? %s";

bool onMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs on the main thread: now when already there, else queued to it. The
// settings are changed and stored on the main thread only.
void onMain(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || onMainThread())
        work();
    else
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

QString localisedQuestion(const QString& problem, const QString& url) {
    const std::string translated = TVLOCAL::localisation_table_instance().lookup(problem.toStdString());
    return QString::fromStdString(TVLOCAL::format(kQuestion, translated.c_str(), url.toUtf8().constData()));
}

}  // namespace

HttpSecurityHandler::HttpSecurityHandler(QObject* parent) : QObject(parent) {}

HttpSecurityHandler::~HttpSecurityHandler() { shutdown(); }

QString HttpSecurityHandler::certificatesKey() { return QStringLiteral("security.hostCertificates"); }

QString HttpSecurityHandler::hostOf(const QString& url) {
    return QUrl::fromUserInput(url.trimmed()).host(QUrl::FullyDecoded);
}

// ---- decisions ----

bool HttpSecurityHandler::isHostTrusted(const QString& url) {
    const QString host = hostOf(url);
    if (host.isEmpty()) return false;
    {
        QMutexLocker hold(&m_stateLock);
        auto it = m_runTrust.constFind(host);
        if (it != m_runTrust.constEnd()) return it.value();
    }
    return Core::getSettings()->isHostProfileSet(host);
}

bool HttpSecurityHandler::isKnown(const QString& host) {
    {
        QMutexLocker hold(&m_stateLock);
        if (m_decided.contains(host)) return true;
    }
    return isHostTrusted(host);
}

QString HttpSecurityHandler::pinnedCertificate(const QString& host) {
    {
        QMutexLocker hold(&m_stateLock);
        auto it = m_accepted.constFind(host);
        if (it != m_accepted.constEnd()) return it.value();
    }
    return Core::getSettings()->value(certificatesKey()).toMap().value(host).toString();
}

void HttpSecurityHandler::storeDecision(const QString& host, bool trusted, const QString& sha256,
                                        bool keepCertificate) {
    {
        QMutexLocker hold(&m_stateLock);
        m_decided.removeAll(host);
        m_runTrust.insert(host, trusted);
        if (!trusted)
            m_accepted.insert(host, QString());
        else if (!keepCertificate)
            m_accepted.insert(host, sha256);
        m_decided.append(host);
    }
    onMain([host, trusted, sha256, keepCertificate] {
        QSharedPointer<Core::Settings> settings = Core::getSettings();
        QVariantMap certificates = settings->value(certificatesKey()).toMap();
        if (!trusted || (!keepCertificate && sha256.isEmpty()))
            certificates.remove(host);
        else if (!keepCertificate)
            certificates.insert(host, sha256);
        settings->setValue(certificatesKey(), certificates);
        // Writes the flag and stores both.
        settings->setSecurityHostProfile(host, trusted);
    });
}

// ---- the clients' interface ----

bool HttpSecurityHandler::isTrusted(const std::string& url) {
    const QString host = hostOf(QString::fromStdString(url));
    return !host.isEmpty() && isKnown(host);
}

bool HttpSecurityHandler::skipVerification(const std::string&) { return false; }

std::string HttpSecurityHandler::acceptedCertificate(const std::string& host) {
    const QString name = hostOf(QString::fromStdString(host));
    if (name.isEmpty() || !isHostTrusted(name)) return std::string();
    return pinnedCertificate(name).toStdString();
}

void HttpSecurityHandler::removeTrust(const std::string& url) {
    const QString host = hostOf(QString::fromStdString(url));
    QMutexLocker hold(&m_stateLock);
    m_decided.removeAll(host);
    m_runTrust.remove(host);
    m_accepted.remove(host);
}

void HttpSecurityHandler::setHostProfile(const std::string& url, int profile) {
    const QString host = hostOf(QString::fromStdString(url));
    if (host.isEmpty()) {
        Core::logWarning(QStringLiteral("HttpSecurityHandler: a decision without a host is not stored."));
        return;
    }
    storeDecision(host, profile != 0, QString(), true);
}

bool HttpSecurityHandler::confirmCertificate(const std::string& host, const std::string& error, bool interactive) {
    return confirmPresentedCertificate(host, error, interactive, std::string());
}

bool HttpSecurityHandler::confirmPresentedCertificate(const std::string& host, const std::string& error,
                                                      bool interactive, const std::string& sha256) {
    const QString url = QString::fromStdString(host);
    const QString name = hostOf(url);
    // Nothing to decide about, and nothing to store, without a host.
    if (name.isEmpty()) {
        Core::logWarning(QStringLiteral("HttpSecurityHandler: certificate question without a host refused."));
        return false;
    }
    if (isShutDown()) return false;
    const QString presented = QString::fromStdString(sha256);
    const QString question = localisedQuestion(QString::fromStdString(error), url);

    // One question at a time. The main thread keeps its events going while
    // it waits, since the question open now may need it to show its box.
    if (onMainThread()) {
        while (!m_decisionLock.tryLock(20)) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } else {
        m_decisionLock.lock();
    }

    bool result = false;
    bool decided = false;
    if (isKnown(name)) {
        if (!isHostTrusted(name)) {
            decided = true;  // refused in this run: no second question
        } else {
            const QString pinned = pinnedCertificate(name);
            // The certificate accepted for the host (maybe just now, by the
            // question another thread was waiting for), or a client that
            // cannot tell which certificate it saw.
            if (presented.isEmpty() || presented == pinned) {
                result = true;
                decided = true;
            }
            // Otherwise a trusted host shows another certificate: asked again.
        }
    }
    if (!decided && interactive && !isShutDown()) {
        result = ask(question) == kYes;
        if (!isShutDown()) storeDecision(name, result, presented, false);
    }
    m_decisionLock.unlock();
    return result;
}

int HttpSecurityHandler::ask(const QString& question) {
    {
        QMutexLocker hold(&m_answerLock);
        if (m_shutDown) return kNo;
        m_answer = 0;
    }
    if (!isSignalConnected(QMetaMethod::fromSignal(&HttpSecurityHandler::securityFail))) {
        Core::logWarning(QStringLiteral("HttpSecurityHandler: nobody can answer the certificate question."));
        return kNo;
    }
    emit securityFail(question);
    QMutexLocker hold(&m_answerLock);
    // On the main thread the box ran inside the emit; waiting here would
    // wait for this very thread.
    if (!onMainThread())
        while (m_answer == 0 && !m_shutDown) m_answered.wait(&m_answerLock);
    const int answer = m_answer != 0 && !m_shutDown ? m_answer : kNo;
    m_answer = 0;
    return answer;
}

void HttpSecurityHandler::continueWithResult(int answer) {
    QMutexLocker hold(&m_answerLock);
    // A box closed without a button still answers: anything but Yes refuses.
    m_answer = answer != 0 ? answer : kNo;
    m_answered.wakeOne();
}

void HttpSecurityHandler::shutdown() {
    QMutexLocker hold(&m_answerLock);
    m_shutDown = true;
    m_answered.wakeAll();
}

bool HttpSecurityHandler::isShutDown() const {
    QMutexLocker hold(&m_answerLock);
    return m_shutDown;
}

// ---- the event pipe ----

void HttpSecurityHandler::setIpcEvents(QSharedPointer<Core::IpcEvents> events) {
    QMutexLocker hold(&m_stateLock);
    m_ipcEvents = std::move(events);
}

QSharedPointer<Core::IpcEvents> HttpSecurityHandler::ipcEvents() const {
    QMutexLocker hold(&m_stateLock);
    return m_ipcEvents;
}

// ---- the question box ----

BackgroundSecurityNotification::BackgroundSecurityNotification(QObject* parent) : QObject(parent) {}

void BackgroundSecurityNotification::setHandler(std::shared_ptr<HttpSecurityHandler> handler) {
    if (m_handler) {
        disconnect(m_handler.get(), nullptr, this, nullptr);
        disconnect(this, nullptr, m_handler.get(), nullptr);
    }
    m_handler = std::move(handler);
    if (!m_handler) return;
    connect(m_handler.get(), &HttpSecurityHandler::securityFail, this, &BackgroundSecurityNotification::onSecurityFail);
    connect(this, &BackgroundSecurityNotification::result, m_handler.get(), &HttpSecurityHandler::continueWithResult);
}

void BackgroundSecurityNotification::onSecurityFail(QString question) {
    if (!m_handler) return;
    ModalRequest request;
    request.kind = ModalRequest::Question;
    request.title = QString::fromStdString(
        TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup("Security problem").c_str()));
    request.text = question;
    request.icon = QMessageBox::Critical;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.defaultButton = QMessageBox::No;
    request.parent = QApplication::activeWindow();
    if (!request.parent) request.parent = activityWindowWidget();
    const int answer = GuiUtils::instance()->runBox(request);
    emit result(answer == HttpSecurityHandler::kYes ? HttpSecurityHandler::kYes : HttpSecurityHandler::kNo);
}

}  // namespace Coregui

#include "moc_HttpSecurityHandler.cpp"
