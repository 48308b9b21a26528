// Core::SsoAdapterWin (see SsoAdapterWin.h).
#include "SsoAdapterWin.h"

#include <QDir>
#include <QFile>

#include <openssl/crypto.h>

#include <vector>

#include "AccountManager.h"
#include "ApplicationBase.h"
#include "HttpSecurity.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "model/CoreServices.h"
#include "qk/Utils.h"

namespace Core {

const QString SsoAdapterWin::kLibraryFileName = QStringLiteral("liblogonview.so");
const QString SsoAdapterWin::kFilesClientCredentialKey = QStringLiteral("sso.files.clientCredential");
const QString SsoAdapterWin::kFilesClientIdKey = QStringLiteral("sso.files.clientId");
const QString SsoAdapterWin::kFilesRedirectUriKey = QStringLiteral("sso.files.redirectUri");
const QString SsoAdapterWin::kOffice365ClientIdKey = QStringLiteral("sso.hostType3.clientId");
const QString SsoAdapterWin::kOffice365RedirectUriKey = QStringLiteral("sso.hostType3.redirectUri");
const QString SsoAdapterWin::kOffice365ResourceKey = QStringLiteral("sso.hostType3.resource");

namespace {

// A zero-filled buffer for one call, wiped before its memory goes back: it
// may hold a token.
class CallBuffer {
public:
    explicit CallBuffer(int size) : m_bytes(static_cast<size_t>(size), '\0') {}
    ~CallBuffer() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
    CallBuffer(const CallBuffer&) = delete;
    CallBuffer& operator=(const CallBuffer&) = delete;

    char* data() { return m_bytes.data(); }
    uint32_t capacity() const { return static_cast<uint32_t>(m_bytes.size()); }
    // The NUL-terminated text at the start; the library always leaves a NUL
    // inside the buffer, the last byte is checked all the same.
    QString text() const {
        if (m_bytes.empty() || m_bytes.back() != '\0') return QString();
        return QString::fromUtf8(m_bytes.data());
    }

private:
    std::vector<char> m_bytes;
};

// One text field of the request: null when the text is absent.
class Utf8Field {
public:
    Utf8Field() = default;
    explicit Utf8Field(const QString& text) : m_set(true), m_bytes(text.toUtf8()) {}
    const char* get() const { return m_set ? m_bytes.constData() : nullptr; }
    void wipe() {
        if (!m_bytes.isEmpty()) OPENSSL_cleanse(m_bytes.data(), static_cast<size_t>(m_bytes.size()));
    }

private:
    bool m_set = false;
    QByteArray m_bytes;
};

// A setting's text; absent when it is empty.
Utf8Field constant(const QString& key) {
    const QString value = getSettings()->value(key).toString();
    return value.isEmpty() ? Utf8Field() : Utf8Field(value);
}

// The library's reason for the calling thread's last record call that
// failed; the calls run on the caller's thread, any thread.
thread_local QString t_lastRefusal;

QString dataFilePath() {
    ApplicationBase* app = ApplicationBase::instance();
    return app ? app->dataFilePath() : QString();
}

QString logFilePath() {
    ApplicationBase* app = ApplicationBase::instance();
    return app ? app->logFilePath() : QString();
}

// The account's name as the account manager knows it, read from the copy
// it keeps for other threads: the sign-on calls run on pooled threads too.
Utf8Field displayNameOf(const QString& accountId) {
    const auto accounts = getAccountManager();
    const QVariantMap copy = accounts ? accounts->accountCopy(accountId) : QVariantMap();
    if (copy.isEmpty()) return Utf8Field();
    return Utf8Field(AccountProperties(copy).name());
}

template <class Fn>
void lookUp(tv_lib& library, const char* name, Fn& entry, bool& complete) {
    void* address = nullptr;
    if (tv_lib_symbol(&library, name, &address) == TV_OK && address)
        entry = reinterpret_cast<Fn>(address);
    else
        complete = false;
}

}  // namespace

SsoAdapterWin::SsoAdapterWin() {
    TV_IGNORE_RESULT(tv_lib_init(&m_library), "fails only for a null argument, never passed here");
    bind();
}

SsoAdapterWin::~SsoAdapterWin() {
    TV_IGNORE_RESULT(tv_lib_unload(&m_library), "releasing memory or a library: nothing to recover");
}

void SsoAdapterWin::bind() {
    const QString folder = Tav::Core::Utils::programFolder();
    // Only an absolute path names one file; anything else would let the
    // system's search (or the current folder) pick the library.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder)) return;
    m_libraryPath = QDir(folder).absoluteFilePath(kLibraryFileName);
    const QByteArray path = QFile::encodeName(m_libraryPath);
    if (tv_lib_load(&m_library, path.constData()) != TV_OK) return;

    bool complete = true;
    lookUp(m_library, SSO_EXPORT_GET_TOKEN, m_getToken, complete);
    lookUp(m_library, SSO_EXPORT_REFRESH_TOKEN, m_refreshToken, complete);
    lookUp(m_library, SSO_EXPORT_DELETE_TOKEN, m_deleteToken, complete);
    lookUp(m_library, SSO_EXPORT_ACCOUNT_EXISTS, m_accountExists, complete);
    lookUp(m_library, SSO_EXPORT_USER_NAME, m_userName, complete);
    lookUp(m_library, SSO_EXPORT_RENAME_ACCOUNT, m_renameAccount, complete);
    lookUp(m_library, SSO_EXPORT_TOKEN_EXPIRED, m_tokenExpired, complete);
    // A library that lacks an export is not the one we were built against.
    if (!complete) TV_IGNORE_RESULT(tv_lib_unload(&m_library), "releasing memory or a library: nothing to recover");
}

QString SsoAdapterWin::callRecordExport(SsoRecordExport entry, const QString& accountId, const QString* serverUrl,
                                        int hostType, bool showWindow, int resultSize) {
    t_lastRefusal.clear();
    if (!isBound()) return QString();

    CallBuffer result(resultSize);
    CallBuffer error(kErrorBufferSize);
    SsoOutputRecord response{};
    response.buffer = result.data();
    response.capacity = result.capacity();
    response.errorText = error.data();
    response.errorTextCapacity = error.capacity();

    const Utf8Field account(accountId);
    const Utf8Field name = displayNameOf(accountId);
    const Utf8Field url = serverUrl ? Utf8Field(*serverUrl) : Utf8Field();
    const Utf8Field dataFile(dataFilePath());
    const Utf8Field logFile(logFilePath());

    SsoInputRecord request{};
    request.accountId = account.get();
    request.displayName = name.get();
    request.serverUrl = url.get();
    request.hostType = serverUrl ? hostType : 0;
    request.tokenDbPath = dataFile.get();
    request.logPath = logFile.get();
    request.logLevel = qMax(0, loggingLevel());  // -1 is "no log yet"
    request.showUI = showWindow ? 1 : 0;
    // The container keeps the provider alive; the library only borrows it
    // for the call. No registration fails with the container's error.
    const auto proxy = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Http::IProxyProvider>();
    request.proxyProvider = proxy.get();

    Utf8Field credential, clientId, redirectUri, resource;
    if (hostType == HostType::Files) {
        credential = constant(kFilesClientCredentialKey);
        clientId = constant(kFilesClientIdKey);
        redirectUri = constant(kFilesRedirectUriKey);
    } else if (hostType == HostType::Office365) {
        clientId = constant(kOffice365ClientIdKey);
        redirectUri = constant(kOffice365RedirectUriKey);
        resource = constant(kOffice365ResourceKey);
    }
    request.clientCredential = credential.get();
    request.clientId = clientId.get();
    request.redirectUri = redirectUri.get();
    request.resource = resource.get();

    const int32_t ok = entry(&request, &response);
    credential.wipe();
    // The library's reason (a fixed text, never a token) goes to the log and
    // to the caller, whose message to the user says why a sign-on failed.
    if (!ok) {
        t_lastRefusal = error.text();
        logError(QStringLiteral("The sign-on library refused the call for account %1: %2 (%3)")
                     .arg(accountId, t_lastRefusal, QString::number(response.errorCode)));
    }
    return ok ? result.text() : QString();
}

QString SsoAdapterWin::lastRefusal() const { return t_lastRefusal; }

QString SsoAdapterWin::getToken(const QString& serverUrl, int hostType, const QString& accountId) {
    return callRecordExport(m_getToken, accountId, &serverUrl, hostType, false, kTokenBufferSize);
}

QString SsoAdapterWin::refreshToken(const QString& accountId, int hostType, bool showWindow) {
    return callRecordExport(m_refreshToken, accountId, nullptr, hostType, showWindow, kTokenBufferSize);
}

QString SsoAdapterWin::authenticatedUserName(const QString& accountId, int hostType) {
    if (accountId.isEmpty()) return QString();
    return callRecordExport(m_userName, accountId, nullptr, hostType, false, kUserNameBufferSize);
}

void SsoAdapterWin::deleteToken(const QString& accountId) {
    if (!isBound()) return;
    m_deleteToken(accountId.toUtf8().constData(), dataFilePath().toUtf8().constData());
}

bool SsoAdapterWin::accountExists(const QString& accountId) {
    if (!isBound() || accountId.isEmpty()) return false;
    return m_accountExists(accountId.toUtf8().constData(), dataFilePath().toUtf8().constData()) != 0;
}

bool SsoAdapterWin::renameAccount(const QString& oldAccountId, const QString& newAccountId) {
    if (!isBound()) return false;
    m_renameAccount(oldAccountId.toUtf8().constData(), newAccountId.toUtf8().constData(),
                    dataFilePath().toUtf8().constData());
    return true;
}

bool SsoAdapterWin::isTokenExpired(const QString& accountId) {
    if (!isBound() || accountId.isEmpty()) return false;
    return m_tokenExpired(accountId.toUtf8().constData(), dataFilePath().toUtf8().constData()) != 0;
}

}  // namespace Core

#include "moc_SsoAdapterWin.cpp"
