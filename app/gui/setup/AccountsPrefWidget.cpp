#include "AccountsPrefWidget.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>

#include "AccountManager.h"
#include "AccountRemoval.h"
#include "AccountsModel.h"
#include "AddAccountWizard2.h"
#include "Application.h"
#include "LocalText.h"
#include "PrefPaneParts.h"
#include "PreferenceTexts.h"
#include "Registry.h"
#include "SendToSupport.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncSettingsDialog.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SignedOnUsers.h"
#include "model/SyncProperties.h"
#include "model/Utils.h"
#include "qk/Error.h"
#include "transfers/CrateoInboxManager.h"

namespace Coregui {

namespace {

PreferencesServices& services() {
    static PreferencesServices s;
    return s;
}

const char kAzure[] = "Windows Azure";
const char kAzureSas[] = "Windows Azure SAS";
const char kOAuth[] = "OAUTH";
const char kBasic[] = "BASIC";
const char kLinkTarget[] = "clicked";

}  // namespace

void setPreferencesServices(const PreferencesServices& s) { services() = s; }
const PreferencesServices& preferencesServices() { return services(); }

}  // namespace Coregui

namespace Ui {

using namespace Coregui;

namespace {

QLineEdit* formRow(QGridLayout* grid, QWidget* parent, int at, QLabel** label, const char* labelName,
                   const char* fieldName) {
    *label = named(new QLabel(parent), labelName);
    auto* field = named(new QLineEdit(parent), fieldName);
    (*label)->setBuddy(field);
    grid->addWidget(*label, at, 0);
    grid->addWidget(field, at, 1);
    return field;
}

QLineEdit* formRow(QFormLayout* form, QWidget* parent, QLabel** label, const char* labelName, const char* fieldName) {
    *label = named(new QLabel(parent), labelName);
    auto* field = named(new QLineEdit(parent), fieldName);
    (*label)->setBuddy(field);
    form->addRow(*label, field);
    return field;
}

// A services row: image, name, stretch, "Settings..." button.
QWidget* serviceRow(QWidget* parent, const char* frameName, const char* imageName, const char* image, QLabel** label,
                    const char* labelName, QPushButton** button, const char* buttonName) {
    auto* frame = named(new QWidget(parent), frameName);
    auto* line = new QHBoxLayout(frame);
    line->setContentsMargins(0, 0, 0, 0);
    auto* picture = named(new QLabel(frame), imageName);
    picture->setFixedSize(16, 16);
    picture->setPixmap(QPixmap(QString::fromLatin1(image)));
    *label = named(new QLabel(frame), labelName);
    *button = named(new QPushButton(frame), buttonName);
    line->addWidget(picture);
    line->addWidget(*label);
    line->addStretch();
    line->addWidget(*button);
    return frame;
}

}  // namespace

void AccountsPrefWidget::setupUi(QWidget* pane) {
    pane->setObjectName(QStringLiteral("AccountsPrefWidget"));
    pane->resize(550, 585);
    pane->setMinimumWidth(550);
    auto* verticalLayout_2 = named(new QVBoxLayout(pane), "verticalLayout_2");
    verticalLayout_2->setSpacing(20);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    _contentWidget = named(new QWidget(pane), "_contentWidget");
    verticalLayout_2->addWidget(_contentWidget);
    _contentLayout = named(new QVBoxLayout(_contentWidget), "_contentLayout");

    auto* container = named(new QWidget(_contentWidget), "_accountsContainer");
    auto* accountsLayout = named(new QHBoxLayout(container), "_accountsLayout");
    accountsLayout->setContentsMargins(0, 0, 0, 0);
    _accountList = named(new QListView(container), "_accountList");
    _accountList->setMinimumWidth(150);
    _accountList->setMaximumWidth(160);
    _accountList->setContextMenuPolicy(Qt::ActionsContextMenu);
    _accountList->setFrameShape(QFrame::StyledPanel);
    _accountList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _accountList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _accountList->setSelectionBehavior(QAbstractItemView::SelectRows);
    accountsLayout->addWidget(_accountList);
    _infoFrame = named(new QFrame(container), "_infoFrame");
    _infoFrame->setFrameShape(QFrame::Box);
    _infoFrame->setFrameShadow(QFrame::Sunken);
    _infoFrame->setAutoFillBackground(false);
    _infoFrame->setStyleSheet(QStringLiteral("#_infoWidget{border:1px;border-radius:9;}"));
    accountsLayout->addWidget(_infoFrame);
    auto* info = named(new QVBoxLayout(_infoFrame), "verticalLayout");
    info->setContentsMargins(8, 8, 8, 8);
    _contentLayout->addWidget(container);

    PaneSection account =
        makeSection<QLabel>(_infoFrame, info, "_accountGroup", "_accountTitleGroup", "_accountTitle", QString());
    _accountTitleGroup = account.titleGroup;
    _accountTitle = account.title;
    auto* transfer = named(new QWidget(account.group), "_transferGb");
    auto* grid = named(new QGridLayout(transfer), "gridLayout");
    grid->setVerticalSpacing(12);
    grid->setContentsMargins(25, 12, 0, 0);
    _nameEdt = formRow(grid, transfer, 0, &_nameLbl, "_nameLbl", "_nameEdt");
    _nameLbl->setMinimumWidth(100);
    _hostEdt = formRow(grid, transfer, 1, &_hostLbl, "_hostLbl", "_hostEdt");
    _userEdt = formRow(grid, transfer, 2, &_userLbl, "_userLbl", "_userEdt");
    _passwordEdt = formRow(grid, transfer, 3, &_passwordLbl, "_passwordLbl", "_passwordEdt");
    _passwordEdt->setEchoMode(QLineEdit::Password);
    _insecureChk = named(new QCheckBox(transfer), "_insecureChk");
    _unverifiedLbl = named(new QLabel(transfer), "_unverifiedLbl");
    _unverifiedLbl->setStyleSheet(QStringLiteral("QLabel{color : red;}"));
    auto* insecureLine = new QHBoxLayout();
    insecureLine->addWidget(_insecureChk);
    insecureLine->addWidget(_unverifiedLbl);
    insecureLine->addStretch();
    grid->addLayout(insecureLine, 4, 0, 1, 2);
    account.content->addWidget(transfer);

    PaneSection storage =
        makeSection<QLabel>(_infoFrame, info, "_storageGroup", "_storageTitleGroup", "_storageTitle", QString());
    _storageGroup = storage.group;
    _storageTitleGroup = storage.titleGroup;
    _storageTitle = storage.title;
    _storageTypeLbl = named(new QLabel(_storageGroup), "_storageTypeLbl");
    _storageTypeLbl->setAlignment(Qt::AlignCenter);
    storage.content->setContentsMargins(25, 0, 0, 0);
    storage.content->addWidget(_storageTypeLbl);
    _storageStackWidget = named(new QStackedWidget(_storageGroup), "_storageStackWidget");
    _storageStackWidget->addWidget(named(new QWidget(_storageStackWidget), "_default"));
    auto* azure = named(new QWidget(_storageStackWidget), "_windowsAzure");
    auto* azureForm = named(new QFormLayout(azure), "formLayout_2");
    _azureHostEdt = formRow(azureForm, azure, &_azureHostLbl, "_azureHostLbl", "_azureHostEdt");
    _azureKeyEdt = formRow(azureForm, azure, &_azureKeyLbl, "_azureKeyLbl", "_azureKeyEdt");
    _azureKeyEdt->setEchoMode(QLineEdit::Password);
    _azurePathEdt = formRow(azureForm, azure, &_azurePathLbl, "_azurePathLbl", "_azurePathEdt");
    _storageStackWidget->addWidget(azure);
    auto* sas = named(new QWidget(_storageStackWidget), "_windowsAzureSas");
    auto* sasForm = named(new QFormLayout(sas), "formLayout");
    _sasUrlEdt = formRow(sasForm, sas, &_sasUrlLbl, "_sasUrlLbl", "_sasUrlEdt");
    _sasPathEdt = formRow(sasForm, sas, &_sasPathLbl, "_sasPathLbl", "_sasPathEdt");
    _storageStackWidget->addWidget(sas);
    _storageStackWidget->setCurrentIndex(1);
    storage.content->addWidget(_storageStackWidget);

    PaneSection servicesSection =
        makeSection<QLabel>(_infoFrame, info, "_servicesGroup", "_servicesTitleGroup", "_servicesTitle", QString());
    _servicesGroup = servicesSection.group;
    _servicesTitleGroup = servicesSection.titleGroup;
    _servicesTitle = servicesSection.title;
    servicesSection.content->setContentsMargins(25, 12, 12, 0);
    _crateoFrm = serviceRow(_servicesGroup, "_crateoFrm", "_crateoImg", ":/images/activity-inbox.png", &_crateoLbl,
                            "_crateoLbl", &_crateoBtn, "_crateoBtn");
    _fileSyncFrm = serviceRow(_servicesGroup, "_fileSyncFrm", "_fileSyncImg", ":/images/activity-sync.png",
                              &_fileSyncLbl, "_fileSyncLbl", &_fileSyncBtn, "_fileSyncBtn");
    servicesSection.content->addWidget(_crateoFrm);
    servicesSection.content->addWidget(_fileSyncFrm);

    auto* statusBox = named(new QWidget(_infoFrame), "widget_3");
    auto* statusLayout = named(new QVBoxLayout(statusBox), "verticalLayout_8");
    statusLayout->setContentsMargins(25, 0, 0, 0);
    _statusLbl = named(new QLabel(statusBox), "_statusLbl");
    _statusLbl->setTextFormat(Qt::RichText);
    _statusLbl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    _statusLbl->setWordWrap(true);
    statusLayout->addWidget(_statusLbl);
    info->addWidget(statusBox);
    info->addStretch();

    auto* buttons = named(new QWidget(_contentWidget), "widget_5");
    auto* buttonsLayout = named(new QHBoxLayout(buttons), "horizontalLayout_3");
    buttonsLayout->setContentsMargins(0, 0, 0, 0);
    _addBtn = named(new QToolButton(buttons), "_addBtn");
    _removeBtn = named(new QToolButton(buttons), "_removeBtn");
    _addBtn->setMinimumSize(20, 20);
    _removeBtn->setMinimumSize(20, 20);
    buttonsLayout->addWidget(_addBtn);
    buttonsLayout->addWidget(_removeBtn);
    buttonsLayout->addStretch();
    _contentLayout->addWidget(buttons);

    chainTabOrder({_accountList, _addBtn, _removeBtn, _nameEdt, _hostEdt, _userEdt, _passwordEdt});
    retranslateUi(pane);
}

void AccountsPrefWidget::retranslateUi(QWidget* pane) {
    const char* c = "AccountsPrefWidget";
    pane->setWindowTitle(QCoreApplication::translate(c, "Form"));
    _accountTitle->setText(QCoreApplication::translate(c, "Account"));
    _nameLbl->setText(QCoreApplication::translate(c, "Description"));
    _hostLbl->setText(QCoreApplication::translate(c, "Server address"));
    _userLbl->setText(QCoreApplication::translate(c, "Username"));
    _passwordLbl->setText(QCoreApplication::translate(c, "Password"));
    _insecureChk->setText(QCoreApplication::translate(c, "Do not verify host's SSL certificate"));
    _unverifiedLbl->setText(QCoreApplication::translate(c, "unverified"));
    _storageTitle->setText(QCoreApplication::translate(c, "Storage"));
    _storageTypeLbl->setText(QCoreApplication::translate(c, "Microsoft Azure"));
    _azureHostLbl->setText(QCoreApplication::translate(c, "Storage account"));
    _azureKeyLbl->setText(QCoreApplication::translate(c, "Access key"));
    _azurePathLbl->setText(QCoreApplication::translate(c, "Path"));
    _sasUrlLbl->setText(QCoreApplication::translate(c, "Shared URL"));
    _sasPathLbl->setText(QCoreApplication::translate(c, "Path"));
    _servicesTitle->setText(QCoreApplication::translate(c, "Services"));
    _crateoLbl->setText(QCoreApplication::translate(c, "Packages"));
    _crateoBtn->setText(QCoreApplication::translate(c, "Settings..."));
    _fileSyncLbl->setText(QCoreApplication::translate(c, "Sync"));
    _fileSyncBtn->setText(QCoreApplication::translate(c, "Settings..."));
    _statusLbl->setText(QCoreApplication::translate(c, "Status"));
    _addBtn->setText(QCoreApplication::translate(c, "+"));
    _removeBtn->setText(QCoreApplication::translate(c, "-"));
}

}  // namespace Ui

namespace Coregui {

AccountsPrefWidget::AccountsPrefWidget(QWidget* parent) : PreferencesWidget(parent) {
    if (Core::hasSyncModule()) m_sync = Core::getSyncModule();
    m_inboxes = Core::getCrateoInboxManager();
    setupUi(this);
    _nameEdt->setMaxLength(Core::getUtils()->maxDescriptionLength());
    applyPaneBackground(_accountTitleGroup);
    applyPaneBackground(_storageTitleGroup);
    applyPaneBackground(_servicesTitleGroup);
    _contentLayout->setContentsMargins(kPaneMarginLeft, kPaneMarginTop, kPaneMarginRight, kPaneMarginBottom);

    m_accounts = Core::getAccountManager();
    m_model = services().accountsModel ? services().accountsModel() : nullptr;
    if (!m_model) m_model = new AccountsModel(this);
    _accountList->setModel(m_model);
    _accountList->setSelectionBehavior(QAbstractItemView::SelectRows);

    connectSelection();
    connect(_statusLbl, &QLabel::linkActivated, this, &AccountsPrefWidget::queryServices);
    connect(_addBtn, &QToolButton::clicked, this, &AccountsPrefWidget::onAddButtonClicked);
    connect(_removeBtn, &QToolButton::clicked, this, &AccountsPrefWidget::onRemoveButtonClicked);
    connect(_fileSyncBtn, &QPushButton::clicked, this, &AccountsPrefWidget::onFileSyncButtonClicked);
    connect(_crateoBtn, &QPushButton::clicked, this, &AccountsPrefWidget::onCrateoButtonClicked);
    for (QLineEdit* field : {_nameEdt, _hostEdt, _userEdt, _passwordEdt, _azureHostEdt, _azureKeyEdt, _azurePathEdt,
                             _sasUrlEdt, _sasPathEdt})
        connect(field, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
    connect(_insecureChk, &QCheckBox::clicked, this, &AccountsPrefWidget::onInsecureClicked);
    connect(_insecureChk, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    connect(&Core::signedOnUsers(), &Core::SignedOnUsers::learned, this, &AccountsPrefWidget::onUserLearned,
            Qt::QueuedConnection);
    connect(this, &AccountsPrefWidget::switchBackToIndex, this, &AccountsPrefWidget::setAccountIndex,
            Qt::QueuedConnection);
    setStyleSheet(
        QStringLiteral("QTreeView::item:selected {background-color:#3399FF; color:white}"
                       "QTreeView::item:selected:active{background-color:#3399FF; color:white}"));
    showAccount();
}

AccountsPrefWidget::~AccountsPrefWidget() { disconnectAccount(); }

void AccountsPrefWidget::connectSelection() {
    connect(_accountList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &AccountsPrefWidget::onAccountSelectionChanged, Qt::UniqueConnection);
}

void AccountsPrefWidget::disconnectAccount() {
    if (m_account) disconnect(m_account.get(), nullptr, this, nullptr);
}

void AccountsPrefWidget::retranslate() {
    retranslateUi(this);
    loadSettings();
}

void AccountsPrefWidget::loadSettings() {
    if (isChanged()) return;
    // Checked values that Apply did not take go with the edits.
    m_checked.reset();
    showAccount();
}

bool AccountsPrefWidget::save() { return saveAccount(); }

void AccountsPrefWidget::setEditorsEnabled(bool on) {
    for (QWidget* w :
         std::initializer_list<QWidget*>{_nameEdt, _hostEdt, _hostLbl, _userEdt, _userLbl, _passwordEdt, _passwordLbl})
        w->setEnabled(on);
}

void AccountsPrefWidget::showAccount() {
    _fileSyncFrm->hide();
    _crateoFrm->hide();
    const int row = _accountList->currentIndex().row();
    if (row >= 0 && m_accounts) {
        const Core::SAccount record = m_accounts->findById(m_model->accountId(row));
        if (record && record != m_account) {
            disconnectAccount();
            m_account = record;
            connectAccountSignals();
        }
    }
    if (!m_account) {
        for (QLineEdit* field : {_nameEdt, _hostEdt, _userEdt, _passwordEdt}) {
            field->clear();
            field->setEnabled(false);
        }
        showSecretPlaceholder(_passwordEdt, false);
        _storageGroup->hide();
        _insecureChk->setChecked(false);
        _insecureChk->setEnabled(false);
        _unverifiedLbl->hide();
        _servicesGroup->hide();
        setStatus(QString(), false);
        return;
    }
    const auto properties = m_account->properties();
    setEditorsEnabled(true);
    _nameEdt->setText(properties->name());
    _hostEdt->setText(properties->host());
    _userEdt->setText(properties->knownUser());
    // The stored password never goes back into the field.
    showSecretPlaceholder(_passwordEdt, !properties->password().isEmpty());
    _storageGroup->hide();
    const QString error = properties->errorMessage();
    setStatus(error, false);
    const QString type = properties->authenticationType();
    if (type == QLatin1String(kOAuth))
        for (QWidget* w :
             std::initializer_list<QWidget*>{_passwordEdt, _passwordLbl, _userEdt, _userLbl, _hostLbl, _hostEdt})
            w->setEnabled(false);
    if (error.isEmpty()) {
        const bool incomplete =
            properties->name().isEmpty() || properties->host().isEmpty() ||
            (type == QLatin1String(kBasic) && (properties->value(Core::AccountProperties::kUser).toString().isEmpty() ||
                                               properties->password().isEmpty()));
        if (incomplete) setStatus(localText("Please complete the account information."), false);
        if (!m_account->validate().isEmpty())
            setStatus(localText("There are no Tavela services associated with this account.\n"
                                "Click here to discover services."),
                      true);
        if (type == QLatin1String(kOAuth) && properties->isSsoTokenExpired())
            setStatus(localText("Your authentication token has gone stale. Click here to re-authenticate."), true);
    }
    if (m_account->supportsSync() && Core::hasSyncModule()) {
        _servicesGroup->show();
        _fileSyncFrm->show();
        _fileSyncLbl->setText(localText("Sync"));
    }
    if (m_account->supportsPackages()) {
        _servicesGroup->show();
        _crateoFrm->show();
    }
    if (m_account->hasExternalStorage()) {
        _storageGroup->show();
        const QString storage = properties->storageType();
        onStorageTypeChanged(storage == QLatin1String(kAzure)      ? STORAGE_AZURE
                             : storage == QLatin1String(kAzureSas) ? STORAGE_AZURE_SAS
                                                                   : STORAGE_NONE);
    }
    _insecureChk->setEnabled(true);
    _insecureChk->setChecked(Core::getSettings()->isHostProfileSet(properties->host()));
    _unverifiedLbl->setVisible(_insecureChk->isChecked());
}

void AccountsPrefWidget::onStorageTypeChanged(int ix) {
    if (!m_account) return;
    _storageStackWidget->setCurrentIndex(ix);
    const auto properties = m_account->properties();
    if (!properties) {
        Core::logError(QStringLiteral("AccountsPrefWidget::onStorageTypeChanged() - Account properties is NULL"));
        return;
    }
    if (ix == STORAGE_AZURE) {
        _storageStackWidget->show();
        _azureHostEdt->setText(properties->storageHost());
        showSecretPlaceholder(_azureKeyEdt, !properties->storagePassword().isEmpty());
        _azurePathEdt->setText(properties->storagePath());
    } else if (ix == STORAGE_AZURE_SAS) {
        _storageStackWidget->show();
        _sasUrlEdt->setText(properties->storageHost());
        _sasPathEdt->setText(properties->storagePath());
    } else {
        _storageStackWidget->hide();
    }
    update();
}

void AccountsPrefWidget::setStatus(QString text, bool link) {
    if (text.trimmed().isEmpty()) {
        _statusLbl->setText(QString());
        return;
    }
    if (link) {
        text = QStringLiteral("<a href=\"%1\">%2</a>").arg(QLatin1String(kLinkTarget), text.toHtmlEscaped());
        _statusLbl->setTextFormat(Qt::RichText);
        _statusLbl->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
        _statusLbl->setStyleSheet(QString());
    } else {
        _statusLbl->setTextFormat(Qt::PlainText);
        _statusLbl->setTextInteractionFlags(Qt::NoTextInteraction);
        _statusLbl->setOpenExternalLinks(false);
        _statusLbl->setStyleSheet(QStringLiteral("QLabel{color : red;}"));
    }
    _statusLbl->setText(text);
}

void AccountsPrefWidget::validateInput() {
    m_checked.reset();
    if (!m_account || !isChanged()) return;
    const auto properties = m_account->properties();
    const QString description = _nameEdt->text().trimmed();
    const QString storageType = properties->storageType();
    QString storageHost, storageKey, storagePath;
    if (storageType == QLatin1String(kAzure)) {
        storageHost = _azureHostEdt->text().trimmed();
        storageKey = secretValue(_azureKeyEdt, properties->storagePassword()).trimmed();
        storagePath = _azurePathEdt->text().trimmed();
    } else if (storageType == QLatin1String(kAzureSas)) {
        storageHost = _sasUrlEdt->text().trimmed();
        storagePath = _sasPathEdt->text().trimmed();
    }
    const QString password = secretValue(_passwordEdt, properties->password());
    Core::Application* app = Core::Application::instance();
    if (!app) throw Core::ApplicationException(2, localText("Accounts: ") + localText("Account is Null."));
    // The values are checked on a copy: the account itself takes them only
    // when every pane agreed and Apply saves.
    auto checked = std::make_shared<Core::Account>(m_account->values());
    checked->setNodeApiCaps(m_account->nodeApiCaps());
    checked->setFilesServiceDiscovery(m_account->filesServiceDiscovery());
    checked->setCrateoServiceDiscovery(m_account->crateoServiceDiscovery());
    app->saveAccount(description, _hostEdt->text(), _userEdt->text(), password, properties->authenticationType(),
                     QString(), storageType, storageHost, QString(), storageKey, storagePath, checked,
                     _insecureChk->isChecked());
    m_checked = checked;
}

bool AccountsPrefWidget::saveAccount() {
    if (!m_account) return false;
    if (isChanged()) {
        if (m_checked) {
            // What the check accepted, with what the server offers.
            m_account->setNodeApiCaps(m_checked->nodeApiCaps());
            m_account->setFilesServiceDiscovery(m_checked->filesServiceDiscovery());
            m_account->setCrateoServiceDiscovery(m_checked->crateoServiceDiscovery());
            m_account->properties()->setValues(m_checked->properties()->values());
            m_checked.reset();
        }
        m_account->refreshError();
        if (m_accounts) {
            const Qk::Core::Error saved = m_accounts->save(m_account);
            if (saved != 0) Core::logWarning(QStringLiteral("The account could not be saved: %1").arg(saved.message()));
        }
        // The windowed program brings the account's inbox and sync tasks in
        // line with what it offers now.
        Core::Application* app = Core::Application::instance();
        if (app && app->metaObject()->indexOfSlot("onAccountSaved(Core::SAccount)") >= 0)
            QMetaObject::invokeMethod(app, "onAccountSaved", Q_ARG(Core::SAccount, m_account));
    }
    return true;
}

bool AccountsPrefWidget::confirmDiscard() {
    return Core::getUtils()->confirm(localText("All changes will be discarded. Are you sure you want to proceed?"),
                                     this);
}

void AccountsPrefWidget::onAccountSelectionChanged(QModelIndex current, QModelIndex previous) {
    Q_UNUSED(current);
    if (m_account && isChanged()) {
        if (!confirmDiscard()) {
            // The edited account stays shown and followed.
            emit switchBackToIndex(previous);
            return;
        }
        emit requestRevert();
    }
    showAccount();
}

void AccountsPrefWidget::setAccountIndex(QModelIndex index) {
    disconnect(_accountList->selectionModel(), &QItemSelectionModel::currentChanged, this,
               &AccountsPrefWidget::onAccountSelectionChanged);
    _accountList->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    connectSelection();
}

void AccountsPrefWidget::onSelectAccount(QString id) {
    const int row = m_model->rowOf(id);
    if (row < 0) {
        _accountList->clearSelection();
        return;
    }
    QItemSelectionModel* selection = _accountList->selectionModel();
    const QModelIndex index = m_model->index(row, 0);
    const bool blocked = selection->blockSignals(true);
    selection->select(index, QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    showAccount();
    selection->blockSignals(blocked);
    _accountList->viewport()->update();
}

void AccountsPrefWidget::showEvent(QShowEvent* event) {
    PreferencesWidget::showEvent(event);
    if (m_account || !m_accounts || m_accounts->count() == 0) return;
    QString id = Core::Settings::getAccountsDefault();
    if (id.isEmpty()) id = m_accounts->at(0)->id();
    onSelectAccount(id);
}

void AccountsPrefWidget::onAddButtonClicked() {
    if (isChanged()) {
        if (!confirmDiscard()) return;
        showAccount();
        setChangedFlag(false);
        emit requestRevert();
    }
    AddAccountWizard2* wizard = services().accountWizard ? services().accountWizard() : nullptr;
    if (!wizard) return;
    if (wizard->run(false) && wizard->account()) onSelectAccount(wizard->account()->id());
}

void AccountsPrefWidget::onRemoveButtonClicked() {
    bool removed = false;
    for (const QModelIndex& index : _accountList->selectionModel()->selectedRows()) {
        if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("Remove index: %1").arg(index.row()));
        const Core::SAccount account =
            m_accounts ? m_accounts->findById(m_model->accountId(index.row())) : Core::SAccount();
        if (!account) continue;
        // The account is forgotten before the manager lets it go, so its
        // removal signal finds the pane without it.
        const Core::SAccount kept = m_account;
        if (account == m_account) disconnectAccount();
        if (account == m_account) m_account.reset();
        if (removeAccountAfterChecks(account, this) != RemovalOutcome::Removed) {
            if (kept == account && !m_account) {
                m_account = kept;
                connectAccountSignals();
            }
            continue;
        }
        setChangedFlag(false);
        removed = true;
    }
    if (removed) showAccount();
}

void AccountsPrefWidget::onFileSyncButtonClicked() {
    if (!m_account || !m_sync) return;
    const QSharedPointer<tavelamirra::SyncTask> task = m_sync->findTaskForAccount(m_account->id());
    if (!task) return;
    SyncSettingsDialog* dialog = services().syncSettingsDialog ? services().syncSettingsDialog() : nullptr;
    if (!dialog) return;
    dialog->loadTask(m_account);
    // Counted as an open modal window, so that nothing opened on request and
    // no quit acts while it runs.
    const int result = services().runModal ? services().runModal(dialog) : dialog->exec();
    if (result != QDialog::Accepted) return;
    const auto properties = m_sync->taskProperties(task);
    if (properties && properties->remoteSelection().isEmpty()) {
        const tavelamirra::SyncError stopped = task->stop();
        if (stopped.code() != 0)
            Core::logWarning(QStringLiteral("The sync task did not stop: %1").arg(stopped.message()));
    }
}

void AccountsPrefWidget::onCrateoButtonClicked() {
    if (!m_account) return;
    if (Core::Application* app = Core::Application::instance())
        QMetaObject::invokeMethod(app, "showCrateoSettingsDialog", Q_ARG(Core::SAccount, m_account));
}

void AccountsPrefWidget::queryServices() {
    if (!m_account) return;
    setChangedFlag(true);
    try {
        validateInput();
        apply();
        showAccount();
        setChangedFlag(false);
    } catch (const Core::Exception& e) {
        Core::getUtils()->showMessage(localText("Querying for services failed: %s", e.message()));
    }
}

void AccountsPrefWidget::connectAccountSignals() {
    if (!m_account) return;
    connect(m_account.get(), &Core::Account::propertyChanged, this, &AccountsPrefWidget::onAccountPropertyChanged,
            Qt::UniqueConnection);
}

void AccountsPrefWidget::onAccountPropertyChanged(QString id, QString, QVariant) {
    if (m_account && !isChanged() && id == m_account->id()) showAccount();
}

void AccountsPrefWidget::onUserLearned(QString id) {
    if (m_account && !isChanged() && id == m_account->id()) _userEdt->setText(m_account->properties()->knownUser());
}

void AccountsPrefWidget::onInsecureClicked(bool on) { _unverifiedLbl->setVisible(on); }

}  // namespace Coregui

#include "moc_AccountsPrefWidget.cpp"
