// The account check base (see AccountCheck.h).
#include "AccountCheck.h"

#include <QMutex>
#include <QMutexLocker>

#include "AccountManagerTexts.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"

namespace Core {

namespace {

QMutex g_factoryLock;
AccountCheckFactory g_factory;

}  // namespace

AccountCheck::AccountCheck(const QVariantMap& account, QObject* parent)
    : QThread(parent), m_account(new AccountProperties(account)) {
    m_host = m_account->host();
    m_password = m_account->password();
    // A signed-on account's token and user come from the sign-on library,
    // which may ask the provider: they are read on the check's own thread,
    // so the main thread never waits on the network.
    m_signedOn = m_account->authenticationType() == AccountProperties::kOAuth;
    if (!m_signedOn) m_user = m_account->effectiveUser();
}

AccountCheck::~AccountCheck() {
    if (isTraceLogging())
        logTrace(QStringLiteral("\n  id: %1\n  host: %2\n  user: %3\n  errorString: %4")
                     .arg(accountId(), m_host, m_user, m_error));
}

void AccountCheck::cancel() { setCancelled(true); }
void AccountCheck::setCancelled(bool cancelled) { m_cancelled.store(cancelled); }
bool AccountCheck::isCancelled() const { return m_cancelled.load(); }
QString AccountCheck::errorString() const { return m_error; }
CrateoServiceDiscovery AccountCheck::crateoServiceDiscovery() const { return m_crateo; }
FilesServiceDiscovery AccountCheck::filesServiceDiscovery() const { return m_files; }
QString AccountCheck::accountId() const { return m_account->id(); }
NodeApiCaps AccountCheck::nodeApiCaps() const { return m_caps; }

bool AccountCheck::signOn() {
    if (!m_signedOn) return true;
    // Sign-on tokens are kept per account id, so two accounts of one name
    // never share a sign-in. The token is refreshed first, so the user
    // lookup goes out with a token the provider still takes.
    const QString id = m_account->id();
    const auto sso = getSsoAdapter();
    m_ssoToken = sso->refreshToken(id, m_account->ssoHostType(), false);
    if (m_ssoToken.isEmpty()) {
        const QString name = m_account->name();
        logError(QStringLiteral("Account name(%1) id(%2) authentication token is empty.").arg(name, id));
        m_error = AccountTexts::signOnRefusal(name, id);
        return false;
    }
    m_user = m_account->effectiveUser();
    return true;
}

void AccountCheck::run() {
    // Nothing may leave the thread's body: an escaping exception would end
    // the process.
    try {
        if (!signOn()) return;
        if (m_body)
            m_error = m_body(accountId());
        else
            work();
    } catch (const Exception& e) {
        m_error = e.toString();
    } catch (const std::exception& e) {
        m_error = QString::fromUtf8(e.what());
    } catch (...) {
        m_error = QStringLiteral("The account check failed.");
    }
}

void AccountCheck::work() { m_error = QStringLiteral("This account check is not available."); }

void setAccountCheckFactory(AccountCheckFactory factory) {
    QMutexLocker hold(&g_factoryLock);
    g_factory = std::move(factory);
}

AccountCheck* createAccountCheck(AccountCheck::Kind kind, const QVariantMap& account) {
    AccountCheckFactory factory;
    {
        QMutexLocker hold(&g_factoryLock);
        factory = g_factory;
    }
    AccountCheck* check = factory ? factory(kind, account) : nullptr;
    return check ? check : new AccountCheck(account);
}

}  // namespace Core

#include "moc_AccountCheck.cpp"
