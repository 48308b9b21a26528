// The desktop program's answer to server certificates that do not verify.
// Coregui::HttpSecurityHandler answers the HTTP clients from the user's
// earlier decisions or asks the user, on the main thread, through its
// companion Coregui::BackgroundSecurityNotification, while the requesting
// thread waits. Decisions persist in "security.hostProfiles" (host to a
// trusted flag) and, for a trusted host, the SHA-256 of the certificate the
// user accepted in "security.hostCertificates": only that certificate
// passes later, a different one is asked about again, and the host name is
// always checked. Verification is never switched off.
//
// Thread rule: the interface operations run on any thread; one question is
// open at a time (the decision lock). The answer comes from the main thread
// through continueWithResult. A question asked on the main thread opens its
// box inline and never waits for itself; shutdown answers No to a waiting
// thread and to every later question.
#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <memory>
#include <string>

#include "HttpSecurity.h"

namespace Core {
class IpcEvents;
}

namespace Coregui {

class HttpSecurityHandler : public QObject, public Tavela::Http::IHttpSecurityHandler {
    Q_OBJECT
public:
    // The button answers of the question box.
    static constexpr int kYes = 0x4000;
    static constexpr int kNo = 0x10000;

    explicit HttpSecurityHandler(QObject* parent = nullptr);
    ~HttpSecurityHandler() override;

    // ---- the HTTP clients' interface ----
    // The host was decided in this run, or the settings mark it trusted.
    bool isTrusted(const std::string& url) override;
    // Never: verification stays on; the accepted certificate passes through
    // acceptedCertificate instead.
    bool skipVerification(const std::string& host) override;
    bool confirmCertificate(const std::string& host, const std::string& error, bool interactive) override;
    bool confirmPresentedCertificate(const std::string& host, const std::string& error, bool interactive,
                                     const std::string& sha256) override;
    // Forgets the host's decisions of this run.
    void removeTrust(const std::string& url) override;
    // Stores the decision (non-zero: trusted) and adds the host to the run's
    // list; an untrusted host loses its accepted certificate.
    void setHostProfile(const std::string& url, int profile) override;
    std::string acceptedCertificate(const std::string& host) override;

    // The settings' trusted flag of the URL's host.
    bool isHostTrusted(const QString& url);
    // The settings key beside "security.hostProfiles".
    static QString certificatesKey();
    // The host as the settings key it: taken from a URL as a user would type it.
    static QString hostOf(const QString& url);

    // Answers No to a waiting question and to every later one.
    void shutdown();
    bool isShutDown() const;

    // ---- the event pipe ----
    // The program's pipe event broadcaster, handed over once the shell
    // integration is set up; the handler keeps a shared reference to it.
    // Any thread.
    void setIpcEvents(QSharedPointer<Core::IpcEvents> events);
    QSharedPointer<Core::IpcEvents> ipcEvents() const;

signals:
    void securityFail(QString question);

public slots:
    void continueWithResult(int answer);

private:
    // Records the decision for the run and stores it on the main thread.
    // keepCertificate leaves a trusted host's accepted certificate as it is.
    void storeDecision(const QString& host, bool trusted, const QString& sha256, bool keepCertificate);
    bool isKnown(const QString& host);
    QString pinnedCertificate(const QString& host);
    // Emits the question and waits for its answer (or shutdown).
    int ask(const QString& question);

    QMutex m_decisionLock;
    mutable QMutex m_answerLock;
    QWaitCondition m_answered;
    int m_answer = 0;
    bool m_shutDown = false;
    // The run's decisions: host names, duplicates allowed.
    mutable QMutex m_stateLock;
    QStringList m_decided;
    // The run's trusted flags, ahead of the settings write on the main thread.
    QHash<QString, bool> m_runTrust;
    // Certificates accepted in this run before the settings have them.
    QHash<QString, QString> m_accepted;
    // The event pipe (guarded by m_stateLock).
    QSharedPointer<Core::IpcEvents> m_ipcEvents;
};

// Shows the handler's question on the main thread and hands back the
// button that closed it.
class BackgroundSecurityNotification : public QObject {
    Q_OBJECT
public:
    explicit BackgroundSecurityNotification(QObject* parent = nullptr);
    // Connects the handler's question to this object and the answer back.
    void setHandler(std::shared_ptr<HttpSecurityHandler> handler);
    std::shared_ptr<HttpSecurityHandler> handler() const { return m_handler; }

signals:
    void result(int answer);

public slots:
    void onSecurityFail(QString question);

private:
    std::shared_ptr<HttpSecurityHandler> m_handler;
};

}  // namespace Coregui
