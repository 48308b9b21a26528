#include "AddAccountWizard2.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>

#include "AccountPages.h"
#include "GuiShow.h"
#include "LocalText.h"
#include "SetupPages.h"
#include "SetupResources.h"
#include "Sync2WizardPage.h"
#include "VerifyingPages.h"
#include "WizardFlow.h"
#include "model/Account.h"
#include "model/CoreServices.h"

namespace Coregui {

namespace {
constexpr int kWidth = 500;
constexpr int kHeight = 450;
}  // namespace

AddAccountWizard2::AddAccountWizard2(QWidget* parent) : QWizard(parent) {
    addCloseKey(this);
    initSetupResources();
    setObjectName(QStringLiteral("AddAccountWizard2"));
    setPage(kWelcomePage, new WelcomeWizardPage);
    setPage(kAccountPage, new AccountWizardPage);
    setPage(kAccount2Page, new Account2WizardPage);
    setPage(kAccount2BasicPage, new Account2BasicWizardPage);
    setPage(kAccount3StoragePage, new Account3StorageWizardPage);
    setPage(kVerifyingServicesPage, new VerifyingServicesWizardPage);
    setPage(kVerifyingStoragePage, new VerifyingStorageWizardPage);
    setPage(kVerifyingSsoPage, new VerifyingSSOWizardPage);
    setPage(kCrateo1Page, new Crateo1WizardPage);
    setPage(kCrateo2Page, new Crateo2WizardPage);
    setPage(kCrateo3Page, new Crateo3WizardPage);
    setPage(kSync1Page, new Sync1WizardPage);
    setPage(kSync2Page, new Sync2WizardPage);
    setPage(kFinishPage, new FinishWizardPage);

    setWindowTitle(localText("Account Wizard - %s", QCoreApplication::applicationName()));
    setWizardStyle(QWizard::ModernStyle);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setModal(false);
    setOption(QWizard::ExtendedWatermarkPixmap, true);
    setOption(QWizard::HaveHelpButton, false);
    setOption(QWizard::HaveCustomButton1, true);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setOption(QWizard::NoCancelButton, false);
    setOption(QWizard::CancelButtonOnLeft, true);
    resize(kWidth, kHeight);
    setContentsMargins(0, 0, 0, 0);
    connect(this, &QWizard::rejected, this, &AddAccountWizard2::onCancelled);

    const QString back = QStringLiteral("< ") + localText("Back");
    setButtonText(QWizard::CustomButton1, back);
    setButtonText(QWizard::BackButton, back);
    setButtonText(QWizard::NextButton, localText("Next") + QStringLiteral(" >"));
    setButtonText(QWizard::FinishButton, localText("Finish"));
    setButtonText(QWizard::CancelButton, localText("Cancel"));
    button(QWizard::CustomButton1)->setObjectName(QStringLiteral("_customBackBtn"));
    connect(this, &QWizard::customButtonClicked, this, &AddAccountWizard2::onCustomButtonClicked);
    connect(this, &QWizard::currentIdChanged, this, &AddAccountWizard2::onCurrentIdChanged);
    setButtonLayout(
        {QWizard::CancelButton, QWizard::Stretch, QWizard::CustomButton1, QWizard::NextButton, QWizard::FinishButton});
}

AddAccountWizard2::~AddAccountWizard2() = default;

bool AddAccountWizard2::run(bool showWelcome) {
    if (isShown()) {
        bringWindowToFront(this);
        return false;
    }
    prepare(showWelcome);
    show();
    bringWindowToFront(this);
    QEventLoop loop;
    connect(this, &QWizard::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return result() == QDialog::Accepted;
}

void AddAccountWizard2::prepare(bool showWelcome) {
    m_startedWithWelcome = showWelcome;
    setStartId(showWelcome ? kWelcomePage : kAccountPage);
    reset();
    restart();
}

bool AddAccountWizard2::isShown() const { return !isHidden(); }

void AddAccountWizard2::reset() {
    m_account.reset();
    m_inbox.reset();
    m_sync.reset();
    for (int id = 0; id < kWizardResetBound; ++id)
        if (auto* p = qobject_cast<MyWizardPage*>(page(id))) p->reset();
}

void AddAccountWizard2::initializePage(int id) {
    if (auto* p = qobject_cast<MyWizardPage*>(page(id))) {
        p->setContext(m_account, m_inbox, m_sync);
        p->updateWidgets();
    }
    QWizard::initializePage(id);
}

void AddAccountWizard2::dropToken() {
    if (m_account) Core::getSsoAdapter()->deleteToken(m_account->id());
}

void AddAccountWizard2::onCancelled() {
    // The account was never registered: only its sign-on token is left.
    if (m_account && !m_account->name().simplified().isEmpty()) dropToken();
}

void AddAccountWizard2::onCustomButtonClicked(int which) {
    if (which != QWizard::CustomButton1) return;
    if (wizardBackRestarts(currentId(), visitedIds().contains(kSync1Page))) {
        dropToken();
        restart();
    } else {
        back();
    }
}

void AddAccountWizard2::onCurrentIdChanged(int id) {
    const bool atStart = id == kWelcomePage || (id == kAccountPage && !m_startedWithWelcome);
    button(QWizard::CustomButton1)->setEnabled(!atStart);
}

void AddAccountWizard2::closeEvent(QCloseEvent* event) {
    // The account is dropped first, so the rejection that follows deletes
    // no token.
    reset();
    // The reset's new layout (the error line gone) is applied while the
    // window is still shown: each widget has a native window of its own, and
    // one resized while hidden would keep its old size on the screen when
    // the wizard is shown again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    hideInsteadOfClosing(this, event);
}

}  // namespace Coregui

#include "moc_AddAccountWizard2.cpp"
