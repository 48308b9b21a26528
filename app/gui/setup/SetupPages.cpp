#include "SetupPages.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "AccountManager.h"
#include "AccountPages.h"
#include "Application.h"
#include "LocalText.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "WizardFlow.h"
#include "model/Account.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "model/Utils.h"
#include "transfers/CrateoInboxTask.h"

namespace Coregui {

namespace {
// The read-only folder edits hold at most this many characters.
constexpr int kFolderMaxLength = 520;
constexpr int kFinishImageSize = 64;

WizardFlow accountFlow(const WizardAccount& account) {
    WizardFlow flow;
    if (account) {
        flow.sync = account->supportsSync();
        flow.packages = account->supportsPackages();
    }
    return flow;
}
}  // namespace

bool folderHasVisibleEntries(const QString& path) {
    // Without QDir::Hidden and QDir::System, dot-files and special files are
    // left out, as the question is about what the user put there.
    const QDir dir(path);
    return dir.exists() && !dir.entryList(QDir::AllEntries | QDir::Drives | QDir::NoDotAndDotDot).isEmpty();
}

RadioPair groupRadios(QWidget* form, QWidget* page) {
    RadioPair pair;
    pair.first = requireControl<QRadioButton>(form, "_radio1");
    pair.second = requireControl<QRadioButton>(form, "_radio2");
    auto* group = new QButtonGroup(page);
    group->addButton(pair.first);
    group->addButton(pair.second);
    return pair;
}

// ---- folder choice (Crateo1, Sync1) ----

FolderChoicePage::FolderChoicePage(const QString& formPath, QWidget* parent) : MyWizardPage(true, parent) {
    QWidget* form = loadWizardForm(formPath, this);
    localiseForm(form);
    setContentWidget(form);
    m_radios = groupRadios(form, this);
    m_edit = requireControl<QLineEdit>(form, "_destinationEdt");
    m_browse = requireControl<QPushButton>(form, "_destinationBtn");
    m_edit->setMaxLength(kFolderMaxLength);
    connect(m_radios.first, &QRadioButton::clicked, this, &FolderChoicePage::onRadio1Clicked);
    connect(m_radios.second, &QRadioButton::clicked, this, &FolderChoicePage::onRadio2Clicked);
    connect(m_browse, &QPushButton::clicked, this, &FolderChoicePage::onBrowseClicked);
}

void FolderChoicePage::onRadio1Clicked() {
    setSkipped(false);
    m_edit->setEnabled(true);
    m_browse->setEnabled(true);
}

void FolderChoicePage::onRadio2Clicked() {
    setSkipped(true);
    m_edit->setEnabled(false);
    m_browse->setEnabled(false);
}

void FolderChoicePage::onBrowseClicked() {
    QString start = m_edit->text();
    if (start.isEmpty()) start = Core::Settings::getDownloadsLastSavedDir();
    const QString chosen = Core::getUtils()->chooseFolder(start, this);
    if (chosen.isEmpty()) return;
    m_edit->setText(QDir::toNativeSeparators(chosen));
    Core::Settings::setDownloadsLastSavedDir(m_edit->text());
}

void FolderChoicePage::reset() {
    m_radios.first->click();
    MyWizardPage::reset();
}

bool FolderChoicePage::folderAccepted(QWidget* questionParent) {
    if (!folderHasVisibleEntries(QDir::fromNativeSeparators(m_edit->text()))) return true;
    return Core::getUtils()->confirm(localText("The folder selected is not empty. Do you want to continue?"),
                                     questionParent);
}

// ---- Crateo1 ----

Crateo1WizardPage::Crateo1WizardPage(QWidget* parent)
    : FolderChoicePage(QStringLiteral(":/forms/crateo1wizard.ui"), parent) {
    setTitle(localText("Inbox Setup"));
}

void Crateo1WizardPage::setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) {
    inbox = std::make_shared<Core::CrateoInboxTask>(QVariantMap());
    if (account) inbox->setAccount(account);
    FolderChoicePage::setContext(account, inbox, sync);
}

void Crateo1WizardPage::updateWidgets() {
    if (!m_inbox) return;
    m_inbox->refreshNameAndFolder();
    m_edit->setText(QDir::toNativeSeparators(m_inbox->properties()->downloadDir()));
}

bool Crateo1WizardPage::validatePage() {
    if (isSkipped()) return true;
    if (!folderAccepted(this)) return false;
    if (m_inbox) m_inbox->properties()->setDownloadDir(m_edit->text());
    return true;
}

int Crateo1WizardPage::nextId() const {
    WizardFlow flow = accountFlow(m_account);
    flow.inboxSkipped = isSkipped();
    return wizardNextId(kCrateo1Page, flow);
}

// ---- combo choice (Crateo2, Crateo3) ----

ComboChoicePage::ComboChoicePage(const QString& formPath, const char* comboName, int defaultIndex, QWidget* parent)
    : MyWizardPage(true, parent), m_defaultIndex(defaultIndex) {
    setTitle(localText("Inbox Setup"));
    QWidget* form = loadWizardForm(formPath, this);
    localiseForm(form);
    setContentWidget(form);
    m_radios = groupRadios(form, this);
    m_combo = requireControl<QComboBox>(form, comboName);
    connect(m_radios.first, &QRadioButton::clicked, this, &ComboChoicePage::onRadio1Clicked);
    connect(m_radios.second, &QRadioButton::clicked, this, &ComboChoicePage::onRadio2Clicked);
}

void ComboChoicePage::onRadio1Clicked() { m_combo->setEnabled(true); }
void ComboChoicePage::onRadio2Clicked() { m_combo->setEnabled(false); }

void ComboChoicePage::updateWidgets() { reset(); }

void ComboChoicePage::reset() {
    m_radios.first->click();
    m_combo->setCurrentIndex(m_defaultIndex);
    m_combo->setEnabled(true);
    MyWizardPage::reset();
}

Crateo2WizardPage::Crateo2WizardPage(QWidget* parent)
    : ComboChoicePage(QStringLiteral(":/forms/crateo2wizard.ui"), "_startFromCb", 0, parent) {}

bool Crateo2WizardPage::validatePage() {
    if (!m_inbox) return true;
    m_inbox->properties()->setStartFrom(
        inboxStartFrom(!m_radios.first->isChecked(), m_combo->currentIndex(), QDateTime::currentMSecsSinceEpoch()));
    return true;
}

int Crateo2WizardPage::nextId() const { return wizardNextId(kCrateo2Page, accountFlow(m_account)); }

Crateo3WizardPage::Crateo3WizardPage(QWidget* parent)
    : ComboChoicePage(QStringLiteral(":/forms/crateo3wizard.ui"), "_checkIntervalCb", kDefaultCheckIntervalIndex,
                      parent) {}

bool Crateo3WizardPage::validatePage() {
    if (!m_inbox) return true;
    const auto properties = m_inbox->properties();
    if (m_radios.first->isChecked()) {
        properties->setCheckIntervalSeconds(inboxCheckIntervalSeconds(m_combo->currentIndex()));
        properties->setAutoStart(true);
    } else {
        properties->setAutoStart(false);
    }
    return true;
}

int Crateo3WizardPage::nextId() const { return wizardNextId(kCrateo3Page, accountFlow(m_account)); }

// ---- Sync1 ----

Sync1WizardPage::Sync1WizardPage(QWidget* parent) : FolderChoicePage(QStringLiteral(":/forms/sync1wizard.ui"), parent) {
    setTitle(localText("Sync Setup"));
}

void Sync1WizardPage::setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) {
    // The task made by the sync module's seam, shared with the wizard.
    std::shared_ptr<tavelamirra::SyncTask> made = tavelamirra::SyncTask::create(account, nullptr);
    sync = WizardSync(made.get(), [made](tavelamirra::SyncTask*) mutable { made.reset(); });
    FolderChoicePage::setContext(account, inbox, sync);
}

void Sync1WizardPage::updateWidgets() {
    if (!m_sync) return;
    if (m_account) tavelamirra::applyAccountDefaults(m_sync->properties(), *m_account);
    m_edit->setText(QDir::toNativeSeparators(m_sync->properties()->localdir()));
}

bool Sync1WizardPage::validatePage() {
    if (isSkipped()) return true;
    if (m_sync && Core::hasSyncModule()) {
        const QString nested = Core::getSyncModule()->nestedFolderConflict(m_edit->text(), m_sync->id());
        if (!nested.isEmpty()) {
            Core::getUtils()->showMessage(nested);
            return false;
        }
    }
    if (!folderAccepted(parentWidget())) return false;
    if (m_sync) m_sync->properties()->setLocaldir(m_edit->text());
    return true;
}

int Sync1WizardPage::nextId() const {
    WizardFlow flow = accountFlow(m_account);
    flow.syncSkipped = isSkipped();
    return wizardNextId(kSync1Page, flow);
}

// ---- Finish ----

FinishWizardPage::FinishWizardPage(QWidget* parent) : MyWizardPage(true, parent) {
    setTitle(localText("Completing the Account Setup"));
    setDescription(localText("Your account is almost complete. Press finish to create your account."));
    auto* content = new QWidget(this);
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* image = new QLabel(content);
    image->setMaximumSize(kFinishImageSize, kFinishImageSize);
    image->setScaledContents(true);
    image->setPixmap(QPixmap(QStringLiteral(":/images/setup_finish.png")));
    layout->addWidget(image, 0, Qt::AlignCenter);
    setContentWidget(content);
    setFinalPage(true);
}

bool FinishWizardPage::validatePage() {
    Core::Application* app = Core::Application::instance();
    if (!app || !m_account) return false;
    // Only the tasks the account can use are handed over.
    // An account that could not be stored (a full disk, say) is not taken,
    // and the account manager tells the user why: the wizard then stays on
    // this page for another try instead of closing as if it were saved.
    bool notSaved = false;
    const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
    const QMetaObject::Connection watch =
        accounts ? connect(accounts.data(), &Core::AccountManager::error, this, [&notSaved] { notSaved = true; })
                 : QMetaObject::Connection();
    app->importAccount(m_account, m_account->supportsPackages() ? m_inbox : WizardInbox(),
                       m_account->supportsSync() ? m_sync : WizardSync(), true);
    disconnect(watch);
    return !notSaved;
}

int FinishWizardPage::nextId() const { return wizardNextId(kFinishPage, WizardFlow()); }

}  // namespace Coregui

#include "moc_SetupPages.cpp"
