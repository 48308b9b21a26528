/*
 * Runs wizard pages that start an asynchronous check on entry and move on without a click. The
 * base class holds the loader, the status line and the visit token. A derived page sets its text,
 * calls beginVisit(), registers its connections through keep() and starts its query last, so that
 * the slots and the token exist before a result can arrive. A result that passes the visit test
 * either ends in setErrorText(), which leaves the user on the page, or ends the visit and calls
 * next(). nextId() then turns what the check learned into a WizardFlow and lets wizardNextId()
 * pick the page.
 */
#include "VerifyingPages.h"

#include <QLabel>
#include <QMovie>
#include <QSpacerItem>
#include <QThread>
#include <QVBoxLayout>
#include <QWizard>

#include <atomic>

#include "AccountManager.h"
#include "Application.h"
#include "HttpSecurity.h"
#include "LocalText.h"
#include "Registry.h"
#include "Settings.h"
#include "SetupResources.h"
#include "WizardFlow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "widgets/ElidedLabel.h"

namespace Coregui {

namespace {
constexpr int kSpacerSize = 20;

// Returns a new item per call because a layout takes ownership of the item it is given. One above
// and one below the labels share the spare height, which keeps the labels in the middle.
QSpacerItem* expandingSpacer() {
    return new QSpacerItem(kSpacerSize, kSpacerSize, QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// What the graph needs of an account once its services are known.
WizardFlow servicesFlow(const WizardAccount& account) {
    WizardFlow flow;
    // Without an account the flow keeps its default flags, so nextId() can be asked before an
    // account is set.
    if (!account) return flow;
    flow.azureCloud = account->isAzureCloudHost();
    flow.sync = account->supportsSync();
    flow.packages = account->supportsPackages();
    return flow;
}
}  // namespace

// ---- common ----

VerifyingWizardPage::VerifyingWizardPage(QWidget* parent)
    : MyWizardPage(true, parent),
      m_movie(new QMovie(this)),
      m_loader(new QLabel(this)),
      m_status(new QLabel(this)),
      m_elided(new Tav::Gui::ElidedLabel(this)) {
    initSetupResources();
    setTitle(localText("Connecting..."));
    m_movie->setFileName(QStringLiteral(":/images/loaderAnimated.gif"));
    m_loader->setMovie(m_movie);
    m_status->setWordWrap(true);
    m_status->setObjectName(QStringLiteral("_statusLbl"));
    m_loader->setObjectName(QStringLiteral("_loaderLbl"));
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addItem(expandingSpacer());
    // The cast gives the braced list a single element type; with ElidedLabel* and QLabel* mixed,
    // the loop would not compile.
    for (QLabel* label : {static_cast<QLabel*>(m_elided), m_status, m_loader}) {
        label->setParent(content);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
    }
    layout->addItem(expandingSpacer());
    setContentWidget(content);
}

// Needed for single sign-on: those connections have the adapter as context object, so Qt would not
// drop them when the page dies.
VerifyingWizardPage::~VerifyingWizardPage() { endVisit(); }

void VerifyingWizardPage::setStatusText(const QString& text) { m_status->setText(text); }
QString VerifyingWizardPage::statusText() const { return m_status->text(); }
// A hidden loader is the mark of a failed check. isHidden() asks about the label itself, so the
// answer does not depend on the page being on screen.
QString VerifyingWizardPage::errorText() const { return m_loader->isHidden() ? m_status->text() : QString(); }
bool VerifyingWizardPage::isLoaderRunning() const { return m_movie->state() == QMovie::Running; }

// Does not end the visit: the connections stay until the page is left or entered again.
void VerifyingWizardPage::setErrorText(const QString& text) {
    m_status->setText(text);
    m_movie->stop();
    m_loader->hide();
}

// Brings back the loader that an error or cleanupPage() stopped and hid. Derived pages call this
// first and then set their own status text.
void VerifyingWizardPage::initializePage() {
    m_movie->start();
    m_loader->show();
    MyWizardPage::initializePage();
}

void VerifyingWizardPage::cleanupPage() {
    endVisit();
    m_movie->stop();
    m_loader->hide();
    MyWizardPage::cleanupPage();
}

bool VerifyingWizardPage::isComplete() const { return false; }

// Tokens come from m_lastVisit, which is not reset, so they do not repeat. Example: the first
// entry gets 1, Back sets m_visit to 0, the next entry gets 2; a result still queued with 1 then
// fails isCurrentVisit().
quint64 VerifyingWizardPage::beginVisit() {
    endVisit();
    m_visit = ++m_lastVisit;
    return m_visit;
}

// Disconnecting does not recall a call that is already queued, so the token is cleared as well: 0
// stands for no visit and isCurrentVisit() refuses it. Calling this twice does no harm.
void VerifyingWizardPage::endVisit() {
    for (const QMetaObject::Connection& connection : m_connections) disconnect(connection);
    m_connections.clear();
    m_visit = 0;
}

// ---- services and storage ----

VerifyingAccountPage::VerifyingAccountPage(Check check, int id, QWidget* parent)
    : VerifyingWizardPage(parent), m_check(check), m_id(id) {}

void VerifyingAccountPage::initializePage() {
    VerifyingWizardPage::initializePage();
    const bool services = m_check == Check::Services;
    setStatusText(localText(services ? "Looking up services..." : "Verifying storage..."));
    const auto accounts = Core::getAccountManager();
    if (!accounts || !m_account) return;
    const quint64 visit = beginVisit();
    // The results carry the account id only; the visit token tells this
    // visit's from a late one of an earlier visit.
    auto finished = [this, visit](QString id) {
        if (isCurrentVisit(visit)) onQueryFinished(id);
    };
    auto failed = [this, visit](QString id, QString message) {
        if (isCurrentVisit(visit)) onQueryError(id, message);
    };
    Core::AccountManager* manager = accounts.data();
    if (services) {
        // With the page as context object, a signal emitted on a worker thread is queued to the
        // page's thread, so the lambda may read m_visit without a lock.
        keep(connect(manager, &Core::AccountManager::queryAccountServicesFinished, this, finished));
        keep(connect(manager, &Core::AccountManager::queryAccountServicesError, this, failed));
        manager->queryAccountServices(m_account);
    } else {
        keep(connect(manager, &Core::AccountManager::queryAccountStorageFinished, this, finished));
        keep(connect(manager, &Core::AccountManager::queryAccountStorageError, this, failed));
        manager->queryAccountStorage(m_account);
    }
}

void VerifyingAccountPage::cleanupPage() {
    // The check of the visit being left has no one to report to.
    if (m_account)
        if (const auto accounts = Core::getAccountManager()) accounts->cancelQuery(m_account->id());
    VerifyingWizardPage::cleanupPage();
}

// The manager's signals are not bound to one account, so a result for another id is ignored here
// even when the visit is current.
void VerifyingAccountPage::onQueryError(QString id, QString message) {
    if (!m_account || m_account->id() != id) return;
    setErrorText(verifyErrorText(m_account->host(), message));
}

void VerifyingAccountPage::onQueryFinished(QString id) {
    if (!m_account || m_account->id() != id) return;
    // A finished query is not enough: validate() returns a text when the account cannot be used.
    // That case takes the error path with the same id, so it passes the id test there.
    if (!m_account->validate().isEmpty()) {
        onQueryError(id, localText("Account is invalid."));
        return;
    }
    // Ended before moving on, so that a second result of the same check cannot advance the wizard
    // twice.
    endVisit();
    next();
}

// Computed from the account at each call, so it reflects the services known at that moment; m_id
// tells wizardNextId() which of the two pages is asking.
int VerifyingAccountPage::nextId() const { return wizardNextId(m_id, servicesFlow(m_account)); }

VerifyingServicesWizardPage::VerifyingServicesWizardPage(QWidget* parent)
    : VerifyingAccountPage(Check::Services, kVerifyingServicesPage, parent) {}

VerifyingStorageWizardPage::VerifyingStorageWizardPage(QWidget* parent)
    : VerifyingAccountPage(Check::Storage, kVerifyingStoragePage, parent) {}

// ---- single sign-on ----

VerifyingSSOWizardPage::VerifyingSSOWizardPage(QWidget* parent) : VerifyingWizardPage(parent) {}

void VerifyingSSOWizardPage::initializePage() {
    if (m_account) {
        // Any certificate question about the host is asked again.
        const QString host = m_account->host();
        // Has a second use: with the old profile removed, a profile that onSsoHostQueryFinished()
        // finds dates from after this point and not from an earlier answer.
        if (const auto settings = Core::getSettings()) settings->removeHostProfile(host);
        if (Core::Application* app = Core::Application::instance())
            if (const auto handler = app->httpSecurityHandler()) handler->removeTrust(host.toStdString());
    }
    VerifyingWizardPage::initializePage();
    // Reset before the early return below, because nextId() reads these fields and would otherwise
    // write an earlier host's answer into the account.
    m_isSsoHost = false;
    m_samlUrl.clear();
    m_hostType = 0;
    setStatusText(localText("Looking up host..."));
    // The shared pointer keeps the adapter alive after this function, for cleanupPage(). The cast
    // gives null for another ISsoAdapter implementation, and then no check starts.
    m_adapterHold = Core::getSsoAdapter();
    m_adapter = dynamic_cast<Core::SsoAdapter*>(m_adapterHold.get());
    if (!m_adapter || !m_account) return;
    const quint64 visit = beginVisit();
    // The adapter's results name no test; they are taken only from the
    // test thread this visit started (any thread when the adapter runs its
    // tests otherwise) and handed to the page queued.
    QPointer<VerifyingSSOWizardPage> self(this);
    // Shared by both lambdas and filled in after the query has started; atomic because the lambdas
    // read it on the emitting thread. While it is null, a result from any thread passes.
    auto expected = std::make_shared<std::atomic<QThread*>>(nullptr);
    auto fromThisTest = [expected] {
        QThread* test = expected->load();
        return !test || QThread::currentThread() == test;
    };
    // The direct connection runs the lambda on the emitting thread, which is what gives the
    // currentThread() test its meaning. The visit is tested only after the hop to the page's
    // thread, since m_visit belongs to that thread.
    keep(connect(
        m_adapter.data(), &Core::SsoAdapter::querySsoHostFinished, m_adapter.data(),
        [self, visit, fromThisTest](bool found, Core::SsoAdapter::HostType type, QString url) {
            if (!fromThisTest() || !self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, visit, found, type, url] {
                    if (self && self->isCurrentVisit(visit)) self->onSsoHostQueryFinished(found, type, url);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection));
    keep(connect(
        m_adapter.data(), &Core::SsoAdapter::querySsoHostError, m_adapter.data(),
        [self, visit, fromThisTest](QString id, QString message) {
            if (!fromThisTest() || !self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, visit, id, message] {
                    if (self && self->isCurrentVisit(visit)) self->onQueryError(id, message);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection));
    m_adapter->querySsoHost(m_account);
    // The test thread can be asked for only once the query has been started, hence the store after
    // the call.
    expected->store(m_adapter->currentTestThread());
}

void VerifyingSSOWizardPage::cleanupPage() {
    // Comes before the abort, so that whatever the abort emits finds no connection and no current
    // visit.
    endVisit();
    if (m_adapter) m_adapter->abortQuerySsoHostTest();
    VerifyingWizardPage::cleanupPage();
}

void VerifyingSSOWizardPage::onQueryError(QString id, QString message) {
    if (!m_account || m_account->id() != id) return;
    setErrorText(verifyErrorText(m_account->host(), message));
}

void VerifyingSSOWizardPage::onSsoHostQueryFinished(bool isSsoHost, Core::SsoAdapter::HostType hostType,
                                                    QString samlUrl) {
    if (!m_account) return;
    const QString host = m_account->host();
    const auto settings = Core::getSettings();
    // Ended before either way out, back() or next(), so no further result of this check can move
    // the wizard.
    endVisit();
    // No profile, or a profile that is set, lets the wizard go on; a profile that exists but is
    // not set sends it back.
    if (settings && settings->hasHostProfile(host) && !settings->isHostProfileSet(host)) {
        // The user refused the host's certificate during the check.
        back();
        return;
    }
    // Stored before next(), which asks nextId() for the target page, and that reads these fields.
    m_isSsoHost = isSsoHost;
    m_samlUrl = samlUrl;
    m_hostType = static_cast<int>(hostType);
    next();
}

// Although const, it changes the account's properties; repeated calls write the same values.
// Without single sign-on the properties stay untouched. The other flags of the flow keep their
// defaults, as this page learns nothing about services.
int VerifyingSSOWizardPage::nextId() const {
    WizardFlow flow;
    flow.ssoHost = m_isSsoHost;
    if (m_isSsoHost && m_account) {
        m_account->properties()->setSsoAuthUrl(m_samlUrl);
        m_account->properties()->setSsoHostType(m_hostType);
    }
    return wizardNextId(kVerifyingSsoPage, flow);
}

}  // namespace Coregui

#include "moc_VerifyingPages.cpp"
