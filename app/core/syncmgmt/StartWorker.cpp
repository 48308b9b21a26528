// tavelamirra::StartWorker and tavelamirra::SyncFeed (see StartWorker.h).
#include "StartWorker.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <exception>

#include "HostKeyPins.h"
#include "HttpRequest.h"
#include "HttpUrl.h"
#include "LogAddress.h"
#include "MaskSecrets.h"
#include "Registry.h"
#include "Settings.h"
#include "StringUtils.h"
#include "SyncPaths.h"
#include "TransferWorker.h"
#include "model/CoreServices.h"
#include "model/EngineApi.h"
#include "model/Exceptions.h"
#include "node/DnatProxyController.h"
#include "qk/Utils.h"
#include "sync_setup.h"
#include "tvplatform/tv_err.h"

namespace tavelamirra {

// login hands this to the SSH connect as the command to run on the server. The preamble and then
// the engine's traffic go over that same connection, so whatever it starts has to be the engine's
// peer.
const char* const StartWorker::kRemoteCommand = "mirra -q -S -s-";
// login also passes this name to the message for a refused host, so renaming the setting changes
// both places together.
const QString StartWorker::kPinOnFirstUseKey = QStringLiteral("sync.pinHostKeyOnFirstUse");

namespace {

// Compared as a whole, so the colon and the closing space count: a prompt matches with exactly
// these 10 characters and a promptLength of 10.
const char kPasswordPrompt[] = "Password: ";
// What the password callback answers when it has nothing to give.
constexpr int kNoAnswer = 1;
constexpr int kAnswerTooSmall = 122;
const QString kMasked = QStringLiteral("***");

// Made on first use, safely between threads: a worker also runs without a
// sync module having made them.
QMutex& loginMutex() {
    static QMutex mutex;
    return mutex;
}

std::atomic<StartWorker::LoginHook> g_loginHook{nullptr};
std::atomic<void*> g_loginHookContext{nullptr};

// The login section: the process-wide mutex, with the test's hook told on
// entering and before leaving.
class LoginSection {
public:
    // m_hold is initialised before the constructor body and destroyed after the destructor body,
    // so both notifications run while the mutex is held. A hook that counts entries and exits
    // therefore needs no lock of its own against other workers, and a hook that logs in itself
    // would deadlock.
    LoginSection() : m_hold(&loginMutex()) { notify(true); }
    ~LoginSection() { notify(false); }
    LoginSection(const LoginSection&) = delete;
    LoginSection& operator=(const LoginSection&) = delete;

private:
    static void notify(bool entering) {
        // The hook is read before its context, the reverse of the order in which setLoginHook
        // stores them.
        const StartWorker::LoginHook hook = g_loginHook.load();
        if (hook) hook(g_loginHookContext.load(), entering);
    }
    QMutexLocker m_hold;
};

// The block's entries that carry a secret show "***" in the log.
bool isSecretParameter(const QString& name) {
    return name == QLatin1String("token") || name == QLatin1String("cookie") || name == QLatin1String("pass") ||
           Tavela::Foundation::isSecretName(name.toStdString());
}

QString masked(const QString& line) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(line.toStdString()));
}

// Two layers of masking: a value whose name is secret is replaced entirely, then the finished line
// goes through masked() for secrets inside an ordinary value. The suffix lets the log show a
// pattern as it stands in the block while the caller passes the bare entry.
void logParam(const QString& name, const QString& value, const QString& suffix = QString()) {
    if (!Core::isDebugLogging()) return;
    Core::logDebug(masked(QStringLiteral("tavelamirra::StartWorker::_start() [param %1=%2%3]")
                              .arg(name, isSecretParameter(name) ? kMasked : value, suffix)));
}

// One entry is name, '=', value and a NUL, all in UTF-8: append(block, "reset", "1") adds 8 bytes,
// the last of them the NUL. Entries are told apart by that NUL alone, so a value must not contain
// one.
void append(QByteArray& block, const QString& name, const QString& value) {
    block += name.toUtf8() + '=' + value.toUtf8() + '\0';
}

}  // namespace

int StartWorker::passwordCallback(const char* prompt, int promptLength, char* answer, int size, void* context) {
    const auto* password = static_cast<const QByteArray*>(context);
    if (!password || !prompt || !answer) return kNoAnswer;
    if (QByteArray(prompt, promptLength) != QByteArray(kPasswordPrompt)) return kNoAnswer;
    Core::logInfo(QStringLiteral("Setting  TAVELA_SCP_PASS - token authentication"));
    // The terminator needs room too: a password of 8 bytes needs a size of at least 9. The check
    // comes before the copy, so a short buffer is left untouched.
    if (size < password->size() + 1) return kAnswerTooSmall;
    // QByteArray keeps a NUL after its data, so copying size + 1 bytes brings the terminator
    // along.
    std::memcpy(answer, password->constData(), static_cast<size_t>(password->size()) + 1);
    return 0;
}

namespace {

QString systemText(int code) {
    // Starts empty, so that a code for which no description is written gives an empty string
    // instead of stray bytes.
    char text[1024] = "";
    tv_err_desc(static_cast<tv_err_t>(code), text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// The controller closes its forwarding when its last owner lets it go; a
// close before that would send a second close to the node.
void closeProxy(std::shared_ptr<Tavela::Node::DnatProxyController>& proxy) {
    // After openProxy returns, the feed normally holds the one reference, and reset() alone ends
    // the forwarding. With a count of 2 or more, reset() would leave it open for the other owner,
    // so it is closed explicitly first.
    if (proxy && proxy.use_count() > 1) proxy->close();
    proxy.reset();
}

}  // namespace

SyncFeed::~SyncFeed() = default;

// ---- the process-wide parts ----

const QStringList& StartWorker::parameterNames() {
    // buildBlock walks this list, so its order is the order of the entries, and a spec value whose
    // name is missing here does not reach the engine this way. "sshfp" is such a name: login reads
    // it directly. "include" and "exclude" are listed but are written after the walk.
    static const QStringList names = {"assume_no_mods",
                                      "checksum",
                                      "cipher",
                                      "continuous",
                                      "cooloff",
                                      "create_dir",
                                      "dedup",
                                      "direction",
                                      "exclude",
                                      "host",
                                      "ignore_delete",
                                      "include",
                                      "localdbdir",
                                      "localdir",
                                      "minrate",
                                      "name",
                                      "no_scan",
                                      "no_scan_dir_rename",
                                      "overwritemethod",
                                      "preserve_access_time",
                                      "preserve_root_attrs",
                                      "preserve_creation_time",
                                      "preservegid",
                                      "preserve_modification_time",
                                      "preserveuid",
                                      "privatekeypath",
                                      "ratelimit",
                                      "ratepolicy",
                                      "remotedir",
                                      "reset",
                                      "scanintensity",
                                      "symlinks",
                                      "tcpport",
                                      "token",
                                      "udpport",
                                      "user",
                                      "cookie",
                                      "tags"};
    return names;
}

void StartWorker::setLoginHook(LoginHook hook, void* context) {
    // The context goes in first: a worker that already sees the new hook then also sees the
    // context meant for it. Stored the other way round, a login between the two lines could call
    // the new hook with the old context.
    g_loginHookContext.store(context);
    g_loginHook.store(hook);
}

// ---- life ----

StartWorker::StartWorker() {
    const SyncPaths& paths = SyncPaths::instance();
    m_localDbDirPath = paths.stateFolder();
    m_privateKeyFilePath = paths.sshKeyPath();
    m_secondKeyFilePath = paths.tokenKeyPath();
    // The settings are read here, on the main thread, once per attempt.
    const QSharedPointer<Core::Settings> settings = Core::getSettings();
    // Without a settings object the worker still gets a usable password, the built-in default.
    // start falls back to this value when m_password is empty.
    m_fixedPassword = settings ? settings
                                     ->value(Core::TransferWorker::kTokenAuthPasswordSetting,
                                             Core::TransferWorker::kTokenAuthPasswordDefault)
                                     .toString()
                               : Core::TransferWorker::kTokenAuthPasswordDefault;
    // Like ssh's "accept-new": a host the server names no key for is trusted
    // on first use unless the user turned that off.
    m_pinOnFirstUse = !settings || settings->value(kPinOnFirstUseKey, kPinOnFirstUseDefault).toBool();
    // A snapshot: a change to the proxy settings after construction reaches the next worker, not
    // this one. With the proxy off the other fields keep their defaults, and start does not read
    // them.
    m_proxy.use = Core::Settings::getProxyDrexUse();
    if (m_proxy.use) {
        m_proxy.address = Core::Settings::getProxyDrexHost();
        m_proxy.port = Core::Settings::getProxyDrexPort();
        m_proxy.user = Core::Settings::getProxyDrexUser();
        m_proxy.password = Core::Settings::getProxyDrexPassword();
        m_proxy.scheme = Core::Settings::getDrexProxyScheme();
    }
    Core::logDebug(
        QStringLiteral("tavelamirra::StartWorker::StartWorker() [this=%1] Constructing").arg(logAddress(this)));
}

StartWorker::~StartWorker() {
    if (!m_finished) emit finished();
    Core::logDebug(
        QStringLiteral("tavelamirra::StartWorker::~StartWorker() [this=%1] Destructing").arg(logAddress(this)));
}

// ---- the run ----

void StartWorker::handleStart() {
    Core::logDebug(
        QStringLiteral("tavelamirra::StartWorker::handleStart() [session=%1] emit started").arg(description()));
    emit started();
    // On the heap because it outlives this method on success: syncStarted passes it to the
    // session, which must end it with closeFeed. On failure release frees it here. Exactly one of
    // the two happens.
    auto* feed = new SyncFeed();
    const SyncError error = start(*feed);
    if (error.type() != SyncError::NoError) {
        // Released before the signal, so a receiver that tries again at once does not meet this
        // attempt's socket or forwarding. syncFailed carries no feed, and the pointer is dead from
        // here on.
        release(feed);
        Core::logDebug(
            QStringLiteral("tavelamirra::StartWorker::handleStart() [session=%1] emit syncFailed").arg(description()));
        emit syncFailed(error);
    } else {
        Core::logDebug(QStringLiteral("tavelamirra::StartWorker::handleStart() [session=%1 Sync_session=%2 "
                                      "tv_ssh_feed_t=%3] emit syncStarted")
                           .arg(description(), logAddress(m_engineSession), logAddress(feed->sshFeed)));
        // The socket belongs to the SSH feed, the feed record to the session.
        m_socket.fd = -1;
        emit syncStarted(m_engineSession, feed);
    }
    Core::logDebug(
        QStringLiteral("tavelamirra::StartWorker::handleStart() [session=%1] emit finished ").arg(description()));
    // Set before the signal: if finished leads to the worker's deletion, the destructor sees the
    // flag and does not emit finished a second time.
    m_finished = true;
    emit finished();
}

// Whatever the failed attempt acquired goes.
void StartWorker::release(SyncFeed* feed) {
    // How far start came decides who owns the socket. With sshFeed set the login succeeded,
    // m_loginFeed is already null, and closeFeed does everything including the delete, hence the
    // early return. Otherwise the login feed, the socket, the forwarding and the record are
    // released one by one, each step doing nothing if its part was not acquired.
    if (feed->sshFeed) {
        m_socket.fd = -1;  // the SSH feed's own
        closeFeed(feed);
        return;
    }
    if (m_loginFeed) {
        // A login that failed after taking the socket closes it with the feed.
        if (m_loginFeed->sock.fd == m_socket.fd) m_socket.fd = -1;
        tv_ssh_disconnect_and_free(m_loginFeed);
        m_loginFeed = nullptr;
    }
    closeSocket(m_socket);
    m_socket.fd = -1;
    closeProxy(feed->proxy);
    delete feed;
}

// The host reported is the one from the spec, even when the connection went to a resolved address
// or to the proxy.
SyncError StartWorker::fail(int type, const QString& message, int code, bool recoverable) const {
    return SyncError(type, message, code, QString(), m_spec.host(), description(), recoverable);
}

// Returns at the first failing step and cleans up nothing itself: what it acquired stays in
// m_socket, m_loginFeed and feed, where release finds it. A new step that acquires something must
// store it in one of these places or free it before returning. Success is the default SyncError,
// whose type is NoError.
SyncError StartWorker::start(SyncFeed& feed) {
    Core::logInfo(QStringLiteral("[Sync session %1] Starting").arg(description()));
    Core::logDebug(QStringLiteral("tavelamirra::StartWorker::_start() [_localDbDirPath=%1 _privateKeyFilePath=%2 "
                                  "_resetDb=%3]")
                       .arg(m_localDbDirPath, m_privateKeyFilePath)
                       .arg(m_resetDb ? 1 : 0));
    const QString localdir = m_spec.localdir();
    if (localdir.isEmpty())
        return fail(SyncError::InvalidParameters, QStringLiteral("Missing local directory"), 0, false);
    // Without the state folder the engine would put its databases at the
    // root of the file system.
    if (m_localDbDirPath.isEmpty())
        return fail(SyncError::InvalidParameters, QStringLiteral("Missing sync state directory"), 0, false);
    // Only a sync that has not synced yet makes its folders: at a later
    // start an empty folder in place of a missing one would read to the
    // engine as the removal of every file it synced.
    const bool firstSession = !QFileInfo(SyncPaths::databaseFolder(m_localDbDirPath, m_spec.name())).isDir();
    if (firstSession) {
        Tav::Core::Utils::makeDirectory(localdir);
    } else if (!QFileInfo(localdir).isDir()) {
        return fail(SyncError::InvalidParameters, QStringLiteral("The local folder %1 is missing").arg(localdir), 0,
                    false);
    }

    // This one value serves three times and has to be the same in each: as the block's "pass"
    // entry, for the SSH login and for the engine's start.
    const QString password = m_password.toUtf8().isEmpty() ? m_fixedPassword : m_password;
    QString sshHost = m_spec.host();
    // sshHost may come back changed: buildBlock replaces the name with its first IPv4 address and
    // leaves the name if nothing resolves. With a proxy, openProxy then overwrites both host and
    // port with those of the forwarding.
    QByteArray block = buildBlock(password, sshHost, firstSession);
    QString sshPort = m_spec.value(QStringLiteral("tcpport")).toString();
    if (m_proxy.use) {
        const SyncError proxyError = openProxy(feed, block, sshHost, sshPort);
        if (proxyError.type() != SyncError::NoError) return proxyError;
    }
    // Added after openProxy so that "proxy_uri" still falls inside the list. Since the last entry
    // has its own NUL, the block ends with two in a row; it is never empty before this, because
    // "reset" is always written.
    block += '\0';

    Core::logInfo(QStringLiteral("[Sync session %1] Opening SSH connection to %2@%3:%4")
                      .arg(description(), m_spec.user(), sshHost, sshPort));
    // IPv4 only, in line with the IPv4 address buildBlock looks up. The descriptor lands in
    // m_socket, so that release can close it if a later step fails.
    const tv_err_t connected = tv_sock_connect(sshHost.toUtf8().constData(), sshPort.toUtf8().constData(), TV_AF_INET,
                                               TV_SOCK_STREAM, &m_socket);
    if (connected != TV_OK)
        return fail(SyncError::ConnectionFailed, systemText(connected), connected, isRecoverableSocketError(connected));

    // Kept in a member until the login succeeds, which is how release can tell a feed that may or
    // may not have taken the socket from one that surely has.
    m_loginFeed = tv_ssh_create_feed();
    if (!m_loginFeed) return fail(SyncError::ConnectionFailed, systemText(TV_ENOMEM), TV_ENOMEM, false);
    Core::logDebug(QStringLiteral("tavelamirra::StartWorker::_start() [session=%1 tv_socket_t=%2 tv_ssh_feed_t=%3]")
                       .arg(description())
                       .arg(m_socket.fd)
                       .arg(logAddress(m_loginFeed)));
    const SyncError loginError = login(m_loginFeed, password);
    if (loginError.type() != SyncError::NoError) return loginError;

    // The handover: the feed moves to the record and the member is cleared, so that it has one
    // owner. From here a failure is cleaned up through closeFeed.
    feed.sshFeed = m_loginFeed;
    m_loginFeed = nullptr;
    // Switched after the login. The preamble write that follows brings its own limit of 30000 ms,
    // so a server that stops reading cannot hold the worker for longer.
    tv_ssh_set_nonblocking(feed.sshFeed);
    // Sent in network byte order, so the peer reads the same number whatever the byte order of
    // this machine. It has to be on the wire before syncStart, because from then on the engine
    // writes to the same feed.
    const uint32_t preamble = htonl(SYNC_SETUP_PREAMBLE);
    size_t written = 0;
    const tv_err_t sent =
        tv_feed_write_tmout(&feed.sshFeed->feed, &preamble, sizeof preamble, &written, kPreambleTimeoutMs);
    // One test decides both the type and the retry flag: a recoverable socket error is reported as
    // ConnectionFailed, anything else as SendFailed.
    if (sent != TV_OK)
        return fail(isRecoverableSocketError(sent) ? SyncError::ConnectionFailed : SyncError::SendFailed, QString(),
                    sent, isRecoverableSocketError(sent));

    // Empty at the start so that the failure branch can tell whether the engine wrote a text. If
    // not, the general text for the code is used, and if that is null too, the message stays
    // empty.
    char engineText[kEngineErrorBufferSize] = "";
    const QByteArray passwordBytes = password.toUtf8();
    const int32_t rc = engineApi().syncStart(m_engineInstance, &m_engineSession, &feed.sshFeed->feed, block.constData(),
                                             static_cast<int32_t>(block.size()), passwordBytes.constData(), engineText,
                                             sizeof engineText);
    if (rc != 0) {
        QString text = QString::fromUtf8(engineText);
        if (text.isEmpty()) {
            const char* known = engineApi().syncErrorText(rc, nullptr);
            text = known ? QString::fromUtf8(known) : QString();
        }
        // A handle from a failed start is dropped, whatever the call left in it.
        m_engineSession = nullptr;
        return fail(SyncError::StartFailed, text, rc, isRecoverableEngineError(rc));
    }
    return SyncError();
}

QByteArray StartWorker::buildBlock(const QString& password, QString& sshHost, bool makeFolders) const {
    QByteArray block;
    const bool bidi = m_spec.direction() == QLatin1String("bidi");
    for (const QString& name : parameterNames()) {
        // With direction "bidi" the overwrite method is left out even if the spec sets it.
        if (name == QLatin1String("overwritemethod") && bidi) continue;
        if (name == QLatin1String("exclude") || name == QLatin1String("include")) continue;
        QVariant value = m_spec.value(name);
        // The worker's own path wins over the spec's; the spec's value counts only when the worker
        // has none.
        if (name == QLatin1String("localdbdir") && !m_localDbDirPath.isEmpty()) value = m_localDbDirPath;
        if (name == QLatin1String("privatekeypath") && !m_privateKeyFilePath.isEmpty()) {
            value = m_privateKeyFilePath;
            // With a second key the block gets three entries in this order: privatekeypath with
            // the second key, pass, then privatekeypath with the first key, which is written at
            // the end of this pass of the loop. Without a second key neither the extra path nor
            // "pass" is written.
            if (!m_secondKeyFilePath.isEmpty()) {
                append(block, name, m_secondKeyFilePath);
                logParam(name, m_secondKeyFilePath);
                append(block, QStringLiteral("pass"), password);
                logParam(QStringLiteral("pass"), password);
            }
        }
        // Written from the worker's flag in either case, so a "reset" in the spec has no effect.
        if (name == QLatin1String("reset")) value = m_resetDb ? QStringLiteral("1") : QStringLiteral("0");

        const int type = value.userType();
        // A map has no plain text form, so it goes in as compact JSON on one line. It must be
        // handled before the next test, which would drop it as not convertible to a string.
        if (type == QMetaType::QVariantMap) {
            const QByteArray json = QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact);
            if (!json.isEmpty()) {
                append(block, name, QString::fromUtf8(json));
                logParam(name, QString::fromUtf8(json));
            }
            continue;
        }
        // Lists are refused by type and not left to canConvert, because Qt counts a string list as
        // convertible to a string, and toString() gives its content only for a list of one.
        if (!value.isValid() || type == QMetaType::QVariantList || type == QMetaType::QStringList ||
            !value.canConvert<QString>()) {
            if (Core::isDebugLogging())
                Core::logDebug(
                    QStringLiteral("tavelamirra::StartWorker::_start() [missing parameter for %1=/**]").arg(name));
            continue;
        }
        // toString() would turn a bool into "true" or "false"; the block carries 1 or 0.
        const QString text =
            type == QMetaType::Bool ? (value.toBool() ? QStringLiteral("1") : QStringLiteral("0")) : value.toString();
        if (name == QLatin1String("host")) {
            // "host_ip" comes just before "host" and holds the very address the direct SSH
            // connection will use, so a name with several addresses cannot send the two to
            // different machines. If nothing resolves, the entry is omitted and the name itself is
            // kept for the connection.
            const std::vector<std::string> addresses = Tavela::Foundation::resolveIPv4(text.toStdString());
            if (!addresses.empty()) {
                sshHost = QString::fromStdString(addresses.front());
                append(block, QStringLiteral("host_ip"), sshHost);
                logParam(QStringLiteral("host_ip"), sshHost);
            }
        }
        // An empty value leaves the name out altogether; the block gets no "name=" entry from this
        // loop.
        if (!text.isEmpty()) {
            append(block, name, text);
            logParam(name, text);
        }
    }
    for (const QString& pattern : m_spec.exclude()) {
        append(block, QStringLiteral("exclude"), pattern);
        logParam(QStringLiteral("exclude"), pattern);
    }
    const QStringList includes = m_spec.include();
    if (!includes.isEmpty()) {
        const QString localdir = m_spec.localdir();
        for (const QString& entry : includes) {
            append(block, QStringLiteral("include"), entry + QStringLiteral("/**"));
            logParam(QStringLiteral("include"), entry, QStringLiteral("/**"));
            // Joined without a separator, so an entry must begin with a slash: "/data" and "/docs"
            // give "/data/docs".
            if (makeFolders) Tav::Core::Utils::makeDirectory(localdir + entry);
        }
        append(block, QStringLiteral("exclude"), QStringLiteral("/**"));
        logParam(QStringLiteral("exclude"), QStringLiteral("/**"));
    }
    // These entries are already in "name=value" form and go in unchanged, with just the NUL added.
    // They come last and may repeat a name written above.
    for (const QString& entry : m_spec.additionalParams()) {
        block += entry.toUtf8() + '\0';
        if (Core::isDebugLogging())
            Core::logDebug(masked(QStringLiteral("tavelamirra::StartWorker::_start() [param %1]").arg(entry)));
    }
    return block;
}

// block, sshHost, sshPort and feed are changed only once the proxy has answered. On a failure the
// local controller goes out of scope and the caller's values are as before.
SyncError StartWorker::openProxy(SyncFeed& feed, QByteArray& block, QString& sshHost, QString& sshPort) const {
    Core::logDebug(QStringLiteral("tavelamirra::StartWorker::use drex proxy() "));
    std::shared_ptr<Tavela::Node::V2::DnatProxyResp> answer;
    std::shared_ptr<Tavela::Node::DnatProxyController> controller;
    try {
        const Tavela::Http::HttpUrl url(
            (m_proxy.address + QLatin1Char(':') + QString::number(m_proxy.port)).toStdString());
        const Tavela::Http::HttpRequest request(url, m_proxy.user.toStdString(), m_proxy.password.toStdString(),
                                                std::string(), std::string());
        controller = std::make_shared<Tavela::Node::DnatProxyController>(request);
        auto open = std::make_shared<Tavela::Node::V2::DnatProxyOpen>();
        open->hostSpec = "IPv4";
        // The proxy is given the host as the spec names it, not the address buildBlock resolved,
        // so the name is looked up from the proxy's side.
        open->host = m_spec.host().toStdString();
        open->tcpPort = static_cast<uint64_t>(m_spec.value(QStringLiteral("tcpport")).toLongLong());
        open->udpPort = static_cast<uint64_t>(m_spec.value(QStringLiteral("udpport")).toLongLong());
        answer = controller->open(open);
    } catch (const std::exception& e) {
        Core::logWarning(QStringLiteral("[Sync session %1] DNAT proxy failed: %2")
                             .arg(description(), masked(QString::fromUtf8(e.what()))));
        return fail(SyncError::ConnectionFailed, QString(), kProxyFailureCode, false);
    }
    if (!answer) {
        // Connecting directly would bypass the proxy the user configured.
        return fail(SyncError::ConnectionFailed, QStringLiteral("The DNAT proxy opened no forwarding"), 0, true);
    }
    const QString proxyAddress = QString::fromStdString(answer->proxyAddr);
    Core::logInfo(QStringLiteral("dnat settings [param %1], [param %2]").arg(proxyAddress).arg(answer->proxyTcpPort));
    sshHost = proxyAddress;
    sshPort = QString::number(answer->proxyTcpPort);
    // From here the forwarding lives as long as the feed record: closeFeed ends it with the
    // session, or release does if a later step of start fails.
    feed.proxy = controller;
    const QString head = m_proxy.scheme + m_proxy.user + QLatin1Char(':');
    const QString tail = QLatin1Char('@') + proxyAddress + QLatin1Char(':') + QString::number(m_proxy.port);
    // The block gets the real password, while the log line below is put together from head and
    // tail with the mask in between, so it does not depend on masked() recognising the password.
    // The port here is the configured one of the proxy; the SSH connection uses the forwarded port
    // in sshPort.
    append(block, QStringLiteral("proxy_uri"), head + m_proxy.password + tail);
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("tavelamirra::StartWorker::_start() [param proxy_uri=%1]").arg(head + kMasked + tail));
    return SyncError();
}

SyncError StartWorker::login(tv_ssh_feed_t* sshFeed, const QString& password) {
    const QString sshfp = m_spec.value(QStringLiteral("sshfp")).toString();
    const QByteArray user = m_spec.user().toUtf8();
    QByteArray passwordBytes = password.toUtf8();
    // Built from the spec and not from the address connected to. Behind the proxy, address and
    // port belong to the forwarding, and a pin under those would not be found again once they
    // change.
    const QString hostPort = HostKeyPins::hostPort(m_spec.host(), m_spec.value(QStringLiteral("tcpport")).toString());
    HostKeyPins pins(m_localDbDirPath);

    tv_err_t rc;
    HostKeyCheck check;
    // All zero, and the copy below writes at most 246 of the 247 bytes, so the text is terminated
    // whatever its length.
    char fingerprint[kFingerprintBufferSize] = "";
    {
        // Read, checked and pinned in one section: two first logins to one
        // host cannot both pin.
        LoginSection section;
        check = hostKeyCheck(sshfp, pins.pinned(hostPort), m_pinOnFirstUse);
        // Refused before any handshake, so neither the password nor a key is offered. The return
        // leaves the section through its destructor.
        if (check.kind == HostKeyCheck::Refused)
            return fail(SyncError::AuthenticationFailed, unverifiedHostKeyMessage(hostPort, kPinOnFirstUseKey),
                        TV_ECONNINSECURE, false);
        std::strncpy(fingerprint, check.expected.toLocal8Bit().constData(), sizeof fingerprint - 1);
        const QByteArray first = m_privateKeyFilePath.toUtf8();
        const QByteArray second = m_secondKeyFilePath.toUtf8();
        // Points into the two byte arrays above, which therefore have to stay alive until the
        // connect returns.
        const char* keys[2] = {first.constData(), second.constData()};
        // An empty second path is not counted, so the SSH layer is not asked to open a key file
        // without a name.
        const uint16_t keyCount = second.isEmpty() ? 1 : 2;
        rc = tv_ssh_connect_multi_pkfiles(sshFeed, m_socket, fingerprint, user.constData(), passwordBytes.constData(),
                                          keys, keyCount, passwordCallback, &passwordBytes, kRemoteCommand,
                                          kKeepAliveSeconds, 0);
        // A pin is written only after a complete login; a failed one leaves the store as it was.
        // If the pin cannot be saved, the login still stands and the failure is only logged.
        if (rc == TV_OK && check.kind == HostKeyCheck::PinOnFirstLogin) {
            // The SSH layer filled the empty buffer with the key it accepted.
            const QString accepted = QString::fromLatin1(fingerprint);
            if (pins.pin(hostPort, accepted))
                Core::logWarning(QStringLiteral("[Sync session %1] Pinned the host key of %2 at its first login: %3")
                                     .arg(description(), hostPort, accepted));
            else
                Core::logWarning(QStringLiteral("[Sync session %1] Could not pin the host key of %2 in %3")
                                     .arg(description(), hostPort, m_localDbDirPath));
        }
    }
    if (rc == TV_OK) return SyncError();
    const QString presented = QString::fromLatin1(sshFeed->host_fingerprint);
    // The message about a changed key needs all three: the insecure code, a check against a pin,
    // and a key that really differs. A mismatch with the spec's "sshfp" is not about a pin and
    // gets the SSH layer's own text below.
    if (rc == TV_ECONNINSECURE && check.kind == HostKeyCheck::PinnedKey && presented != check.expected)
        return fail(SyncError::AuthenticationFailed, changedHostKeyMessage(hostPort, check.expected, presented), rc,
                    false);
    // Network trouble is reported as ConnectionFailed and may be retried; anything else, such as a
    // rejected password, is AuthenticationFailed and not recoverable.
    const bool network = isRecoverableSocketError(rc);
    return fail(network ? SyncError::ConnectionFailed : SyncError::AuthenticationFailed,
                QString::fromUtf8(sshFeed->feed.err_text), rc, network);
}

// ---- closing ----

void StartWorker::closeSocket(tv_sock& socket) {
    if (socket.fd == -1) return;
    Core::logDebug(QStringLiteral("[tv_socket_t=%1]").arg(socket.fd));
    // A failed close is logged and not reported. The caller marks the socket as gone, as release
    // does by setting fd to -1.
    const tv_err_t rc = tv_sock_close(&socket);
    if (rc != TV_OK) Core::logWarning(QStringLiteral("Error closing SSH socket: %1 (%2)").arg(systemText(rc)).arg(rc));
}

void StartWorker::closeFeed(SyncFeed* feed) {
    if (!feed) return;
    Core::logDebug(QStringLiteral("[tv_ssh_feed_t=%1]").arg(logAddress(feed)));
    // The forwarding is let go before the SSH feed is disconnected. The disconnect may then fail,
    // which is only logged: the record is deleted in any case, and the caller must not use the
    // pointer again.
    closeProxy(feed->proxy);
    if (feed->sshFeed) {
        const tv_err_t rc = tv_ssh_disconnect_and_free(feed->sshFeed);
        if (rc != TV_OK)
            Core::logWarning(QStringLiteral("Error closing SSH feed: %1 (%2)").arg(systemText(rc)).arg(rc));
        feed->sshFeed = nullptr;
    }
    delete feed;
}

}  // namespace tavelamirra

#include "moc_StartWorker.cpp"
