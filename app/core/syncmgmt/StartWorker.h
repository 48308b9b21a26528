// The start of one sync session on a thread of its own:
//   tavelamirra::SyncFeed     what a started session's connection is made of:
//                             the DNAT forwarding opened for it (if any) and
//                             the SSH feed that carries the peer link; the
//                             session closes it with StartWorker::closeFeed;
//   tavelamirra::StartWorker  checks the start spec, builds the engine's
//                             parameter block, connects to the server (through
//                             the DNAT proxy when one is configured), logs in
//                             over SSH running "mirra -q -S -s-", writes the
//                             connection preamble and starts the engine
//                             session; it reports through its signals.
//
// SSH logins of all workers are serialised by one process-wide mutex, held
// only around the handshake. The fixed transfer password is the one the
// transfer launcher uses ("transfers.tokenAuthPassword"); it never reaches a
// log line, and the password callback gives it only to a password prompt.
// Host keys (HostKeyPins.h): the spec's "sshfp" must match; without one,
// the key pinned for the host and port must, and a host without either has
// the key of its first successful login pinned (with a warning) unless the
// setting kPinOnFirstUseKey is false. A key that differs from the pinned one
// is refused with both fingerprints and the way to forget the pin.
//
// Thread rule: made and configured on the main thread, then moved to its
// own thread where handleStart runs once; the signals reach the session
// queued. closeFeed and closeSocket may run on any thread.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "model/StartSpec.h"
#include "model/SyncError.h"
#include "tv_ssh.h"

namespace Tavela {
namespace Node {
class DnatProxyController;
}
}  // namespace Tavela

namespace tavelamirra {

class SyncFeed {
public:
    SyncFeed() = default;
    SyncFeed(const SyncFeed&) = delete;
    SyncFeed& operator=(const SyncFeed&) = delete;
    // Releases the proxy pointer; closes nothing (closeFeed does).
    virtual ~SyncFeed();

    std::shared_ptr<Tavela::Node::DnatProxyController> proxy;
    tv_ssh_feed_t* sshFeed = nullptr;
};

class StartWorker : public QObject {
    Q_OBJECT
public:
    static const char* const kRemoteCommand;  // "mirra -q -S -s-"
    static constexpr int kKeepAliveSeconds = 5;
    static constexpr unsigned kPreambleTimeoutMs = 30000;
    static constexpr int kFingerprintBufferSize = 247;
    static constexpr int kEngineErrorBufferSize = 256;
    // The answer to a DNAT open that raised: not worth retrying.
    static constexpr int kProxyFailureCode = 5;
    // Whether a host without "sshfp" and without a pinned key has its key
    // pinned at the first login (HostKeyPins); false refuses such a login.
    static const QString kPinOnFirstUseKey;
    static constexpr bool kPinOnFirstUseDefault = true;

    // The three paths from the sync path record, the fixed password and the
    // DNAT proxy settings as they are now.
    StartWorker();
    // A worker that never ran still emits finished, so that its session
    // stops waiting for it and gives its queue place back.
    ~StartWorker() override;

    void setResetDb(bool reset) { m_resetDb = reset; }
    void setEngineInstance(void* instance) { m_engineInstance = instance; }
    void setSpec(const StartSpec& spec) { m_spec = spec; }

    // Closes the forwarding and the SSH feed (socket included) and frees the
    // record; nothing for null.
    static void closeFeed(SyncFeed* feed);
    // Closes a socket no SSH feed owns; nothing for -1.
    static void closeSocket(tv_sock& socket);

    // The SSH layer's questions: only the password prompt ("Password: ")
    // gets the password (context: its UTF-8 bytes, a QByteArray); a key
    // passphrase or any other question is left unanswered (1), and a
    // buffer too small for it gets nothing (122).
    static int passwordCallback(const char* prompt, int promptLength, char* answer, int size, void* context);

    // The process-wide names of the block, in order (made on first use).
    static const QStringList& parameterNames();

    // A test's view of the login section: called on entering (true) and
    // leaving (false) it, on the worker's thread. Null for none.
    using LoginHook = void (*)(void* context, bool entering);
    static void setLoginHook(LoginHook hook, void* context);

public slots:
    void handleStart();

signals:
    void finished();
    void started();
    void syncStarted(void* syncSession, void* sshFeed);
    void syncFailed(tavelamirra::SyncError error);

private:
    struct ProxySettings {
        bool use = false;
        QString address;  // "http://host" as the settings normalise it
        quint16 port = 0;
        QString user;
        QString password;
        QString scheme;
    };

    SyncError start(SyncFeed& feed);
    SyncError fail(int type, const QString& message, int code, bool recoverable) const;
    // makeFolders: the include folders are made (a first session only).
    QByteArray buildBlock(const QString& password, QString& sshHost, bool makeFolders) const;
    SyncError openProxy(SyncFeed& feed, QByteArray& block, QString& sshHost, QString& sshPort) const;
    SyncError login(tv_ssh_feed_t* sshFeed, const QString& password);
    void release(SyncFeed* feed);
    QString description() const { return m_spec.description(); }

    QString m_localDbDirPath;
    QString m_password;
    QString m_privateKeyFilePath;
    QString m_secondKeyFilePath;
    bool m_resetDb = false;
    tv_sock m_socket{-1};
    void* m_engineInstance = nullptr;
    void* m_engineSession = nullptr;
    StartSpec m_spec;

    QString m_fixedPassword;
    ProxySettings m_proxy;
    bool m_pinOnFirstUse = kPinOnFirstUseDefault;
    tv_ssh_feed_t* m_loginFeed = nullptr;  // an SSH feed not yet handed to the record
    bool m_finished = false;
};

}  // namespace tavelamirra
