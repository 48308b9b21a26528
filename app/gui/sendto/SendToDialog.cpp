// The send window: construction, the account → workspace → drop box
// cascade with its background loaders, recipient completion, the send
// button's "Next"/"Send" and closing.
#include "SendToDialog.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include <thread>

#include "AccountManager.h"
#include "AccountManagerTexts.h"
#include "CancellationToken.h"
#include "ContactModel.h"
#include "FilesApi.h"
#include "GuiShow.h"
#include "MetadataInputWidget.h"
#include "SendToSupport.h"
#include "ServiceContainer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// The drop box tab comes last, behind the people tab at 0. The constructor takes it out and
// onDropboxesCurrentIndexChanged appends it again, so it lands on this index only while the form
// has just these two tabs.
constexpr int kDropboxTab = 1;
constexpr int kMainPage = 0;

std::shared_ptr<Tavela::Files::V2::FilesApi> resolveFilesApi() {
    return Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>(std::string());
}

// The window opens also where no Files client is registered (a program
// without cloud accounts); the submission asks again when it needs one.
std::shared_ptr<Tavela::Files::V2::FilesApi> filesApiIfRegistered() {
    using Tavela::Foundation::ServiceLocator;
    return ServiceLocator::isRegistered<Tavela::Files::V2::FilesApi>() ? resolveFilesApi() : nullptr;
}

// Hands a worker's result to the window on the GUI thread: dropped when the
// token was cancelled or the window is gone by then.
template <class Fn>
void deliver(const std::shared_ptr<QPointer<SendToDialog>>& receiver,
             const std::shared_ptr<Tavela::Foundation::CancellationToken>& token, Fn fn) {
    // The worker is a plain std::thread without an event loop, so the call is queued on the
    // application object, which lives on the GUI thread. The window cannot be the context object,
    // because it may be destroyed before the worker gets here.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver, token, fn]() {
            // Both tests run on the GUI thread, where the window is also destroyed, so it cannot
            // disappear between the test and the call of fn.
            if (token->isCancelled() || !*receiver) return;
            fn(receiver->data());
        },
        Qt::QueuedConnection);
}

}  // namespace

SendToDialog::SendToDialog(QWidget* parent)
    : QWidget(parent),
      m_model(std::make_shared<SendToModel>()),
      m_filesApi(filesApiIfRegistered()),
      m_token(std::make_shared<Tavela::Foundation::CancellationToken>()),
      m_receiver(std::make_shared<QPointer<SendToDialog>>(this)) {
    qRegisterMetaType<std::string>("std::string");
    qRegisterMetaType<WorkspaceList>("std::vector<std::shared_ptr<Workspace>>");
    qRegisterMetaType<DropboxList>("std::vector<std::shared_ptr<DropboxMembership>>");

    setupUi(this);
    m_metadataLayout = new QVBoxLayout(metaDataPage);
    m_metadataLayout->setSpacing(10);
    m_metadataLayout->setContentsMargins(10, 10, 10, 10);
    m_metadataForm = new MetadataInputWidget(metaDataPage);
    m_metadataLayout->addWidget(m_metadataForm);
    // removeTab takes the page out of the tabs without deleting it, so _dropboxTab can be added
    // again when a drop box is chosen.
    _recipientsTabWidget->removeTab(kDropboxTab);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QApplication::windowIcon());
    setWindowTitle(QString::fromStdString(TVLOCAL::format("Send Files - ")) + QApplication::applicationName());
    _subjectEdit->setMaxLength(kMaxTitleLength);

    auto* closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &SendToDialog::close);
    addAction(closeAction);
    setAcceptDrops(true);
    _filesList->setAcceptDrops(true);
    // An accepted close deletes the window, so it has to be created with new. A close refused by
    // closeEvent deletes nothing.
    setAttribute(Qt::WA_DeleteOnClose);

    _backBtn->hide();
    _recipientsMulti->setEnabled(false);
    _contentFrame->setStyleSheet(QStringLiteral("QFrame#_contentFrame{background-color:#FFFFFF}"));

    // The signal gives an index, the slots take the entry's text. Clearing a box reports index -1,
    // whose text is empty, so the slots must cope with a call that names no entry.
    connect(_accountsCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onAccountsCurrentIndexChanged(_accountsCmb->itemText(index)); });
    connect(_workspaceCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onWorkspacesCurrentIndexChanged(_workspaceCmb->itemText(index)); });
    connect(_dropboxCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int index) { onDropboxesCurrentIndexChanged(_dropboxCmb->itemText(index)); });
    // From here on the steps drive one another: a new account loads workspaces, the current
    // workspace loads contacts and drop boxes, and the current drop box builds the metadata form.
    // Filling a box triggers its slot just as a choice by the user does.
    connect(m_model.get(), &SendToModel::currentAccountChanged, this, &SendToDialog::onCurrentAccountChanged);
    connect(this, &SendToDialog::workspacesLoaded, this, &SendToDialog::onWorkspacesLoaded);
    connect(this, &SendToDialog::dropboxesLoaded, this, &SendToDialog::onDropboxesLoaded);
    connect(m_model.get(), &SendToModel::workspacesInfoUpdated, this, &SendToDialog::onWorkspacesInfoUpdated);
    // The "on__" slots bind to the form's widgets by their names.
    QMetaObject::connectSlotsByName(this);
    updateSendButton();
}

// The model and the contact model are shared and can outlive the window, so their connections to
// it are cut first. Cancelling here also covers a window destroyed without a close event.
SendToDialog::~SendToDialog() {
    disconnect();
    m_model->disconnect(this);
    if (m_contactModel) m_contactModel->disconnect(this);
    m_token->cancel();
    *m_receiver = nullptr;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("SendToDialog::~SendToDialog()"));
    // The edit lets go of the completer before the model behind it goes.
    _recipientsMulti->setCompleter(nullptr);
}

void SendToDialog::showCentered() {
    // A request whose account is unknown ends here: the user gets the reason and the window closes
    // without having been shown. As close() also schedules its deletion, a caller must not keep
    // using the window afterwards.
    const QString missing = m_model->missingAccountId();
    if (!missing.isEmpty()) {
        Core::logError(QStringLiteral("SendToDialog: no account has the id %1").arg(missing));
        showWarning(QString::fromStdString(
            TVLOCAL::format("Package not sent. Account id not found: %s", missing.toUtf8().constData())));
        close();
        return;
    }
    _accountsContainer->setVisible(!m_model->requestNamesAccount());
    if (QScreen* screen = QGuiApplication::primaryScreen()) fitCentered(this, screen->availableGeometry());
    showAndRaise(this);
}

void SendToDialog::closeEvent(QCloseEvent* event) {
    // A package on its way to the server keeps its window until the answer
    // is in, so the answer always has a window to report to.
    if (m_submitting) {
        event->ignore();
        return;
    }
    // Deletion after a close is deferred to the event loop, so the token is cancelled now: a
    // loader's result that arrives in between is dropped by deliver.
    m_token->cancel();
    QWidget::closeEvent(event);
}

// The recipients edit ignores Escape while its popup is closed, so the key comes up to the window;
// with the popup open the key just hides the popup. close() still asks closeEvent, so a running
// submission keeps the window.
void SendToDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    event->ignore();
}

// The label is display only. What a press does is decided in on__sendBtn_clicked from the page,
// the tab and the drop box's form, so code that changes one of these has to set the matching label
// too.
void SendToDialog::setSendButtonToNext() { _sendBtn->setText(QString::fromStdString(TVLOCAL::format("Next"))); }

void SendToDialog::setSendButtonToSend() { _sendBtn->setText(QString::fromStdString(TVLOCAL::format("Send"))); }

void SendToDialog::removeDropboxTab() {
    // The count test allows repeated calls. Taking out the tab while it is in front brings the
    // people tab forward, which runs the tab slot.
    if (_recipientsTabWidget->count() > kDropboxTab) _recipientsTabWidget->removeTab(kDropboxTab);
}

// ---- accounts ----

void SendToDialog::loadAccounts() {
    _accountsCmb->clear();
    const auto accounts = Core::getAccountManager();
    if (!accounts) return;
    // The first entry added to an empty box becomes current, so onAccountsCurrentIndexChanged
    // already runs inside this loop and selects the first account that supports packages.
    for (const Core::SAccount& account : accounts->itemList()) {
        if (account && account->supportsPackages()) _accountsCmb->addItem(QIcon(), account->name());
    }
}

void SendToDialog::onAccountsCurrentIndexChanged(const QString& name) {
    const auto accounts = Core::getAccountManager();
    const Core::SAccount account = accounts ? accounts->findByName(name) : Core::SAccount();
    if (!account) return;
    // Disabled before the model changes the account, because that change can start the contact
    // load that enables the edit again.
    _recipientsMulti->setEnabled(false);
    m_model->selectAccountById(account->id());
    if (!account->isCloudAccount()) {
        removeDropboxTab();
        setSendButtonToSend();
    }
}

void SendToDialog::onCurrentAccountChanged(Core::SAccount account) {
    if (!account) return;
    _workspaceContainer->setVisible(account->isCloudAccount());
    // The contacts of a cloud account depend on the workspace, so they wait until one is current.
    // Any other account loads its contacts at once.
    if (account->isCloudAccount())
        loadWorkspaces(account);
    else
        refreshContacts();
}

// ---- workspaces ----

void SendToDialog::loadWorkspaces(const Core::SAccount& account) {
    // No entry can be chosen while the new list loads; onWorkspacesInfoUpdated enables the box
    // again.
    _workspaceCmb->setEnabled(false);
    auto token = m_token;
    auto receiver = m_receiver;
    // The worker gets copies of the shared pointers and never the window itself, since nobody
    // waits for the detached thread.
    std::thread([token, receiver, account]() {
        try {
            // Resolved inside the try block, so a failure reaches the handlers below; an exception
            // that left the thread function would end the process.
            auto api = resolveFilesApi();
            const Tavela::Http::HttpRequest request = Core::FilesContactModel::filesApiSettings(account);
            Tavela::Files::V2::SelfQuery self;
            // Embedding asks for the default workspace itself along with its id; the list query
            // below takes the user id from it.
            self.addEmbed("default_workspace");
            const auto me = api->getSelf(request, self);
            // Cancellation is tested before the status, so a window closed during the call leaves
            // no error in the log.
            if (token->isCancelled()) return;
            me.checkStatus(std::string());
            const std::string defaultId = me.item ? me.item->defaultWorkspaceId : std::string();
            Tavela::Files::V2::WorkspaceQuery query;
            query.member = true;
            if (me.item && me.item->defaultWorkspace) query.userId = me.item->defaultWorkspace->userId;
            const auto list = api->getWorkspaces(request, query);
            if (token->isCancelled()) return;
            list.checkStatus(std::string());
            const WorkspaceList workspaces = list.items;
            deliver(receiver, token, [defaultId, workspaces](SendToDialog* dialog) {
                emit dialog->workspacesLoaded(defaultId, workspaces);
            });
        } catch (const std::exception& e) {
            if (!token->isCancelled())
                Core::logError(QStringLiteral("CrateoSendDialog failed to load workspace list: %1")
                                   .arg(QString::fromUtf8(e.what())));
        } catch (const Core::Exception& e) {
            if (token->isCancelled()) return;
            Core::logError(QStringLiteral("CrateoSendDialog failed to load workspace list: %1").arg(e.message()));
            // Without a token nothing of the window loads: the user is told
            // the sign-on's reason.
            if (e.code() == Core::AccountTexts::kSignOnRefused) {
                // The text is copied out of the exception, because the lambda runs later on the
                // GUI thread, when e no longer exists.
                const QString message = e.message();
                deliver(receiver, token, [message](SendToDialog* dialog) { dialog->showWarning(message); });
            }
        }
    }).detach();
}

void SendToDialog::onWorkspacesLoaded(std::string defaultId, WorkspaceList workspaces) {
    m_model->setWorkspaces(defaultId, workspaces);
}

// The first entry added becomes current and already starts its loads. With members A, B and C and
// C as the current one, A is loaded first and setCurrentIndex(2) then switches to C; A's drop box
// list is later dropped as stale. currentId is a copy, so the passing switch to A does not change
// it.
void SendToDialog::onWorkspacesInfoUpdated(std::string currentId, WorkspaceList workspaces) {
    _workspaceCmb->clear();
    int selected = 0;
    for (const auto& workspace : workspaces) {
        if (!workspace || !workspace->member) continue;
        const QString name = QString::fromStdString(workspace->name);
        _workspaceCmb->addItem(QIcon(), name, QString::fromStdString(workspace->id));
        Core::logInfo(QStringLiteral("Searching packages in workspace: ") + name);
        // The row counts entries in the box, not in the list, because skipped workspaces take no
        // row. For X (not a member), A and B with B current, B has row 1, not 2.
        if (workspace->id == currentId) selected = _workspaceCmb->count() - 1;
    }
    _workspaceContainer->setVisible(_workspaceCmb->count() > 0);
    _workspaceCmb->setCurrentIndex(selected);
    _workspaceCmb->setEnabled(true);
}

void SendToDialog::onWorkspacesCurrentIndexChanged(const QString& /*name*/) {
    const Core::SAccount account = m_model->currentAccount();
    if (!account || !account->isCloudAccount()) return;
    // The id stored with the entry decides, not the name, since two workspaces may share a name.
    const std::string id = _workspaceCmb->currentData().toString().toStdString();
    for (const auto& workspace : m_model->workspaces()) {
        if (!workspace || workspace->id != id) continue;
        // The id and the external sending rule must be in the model before the loads start:
        // refreshContacts reads both from it, and the drop box worker's result is compared with
        // the model's id.
        m_model->setCurrentWorkspaceId(workspace->id);
        m_model->setExternalSendingAllowed(workspace->externalPackageSendingAllowed);
        refreshContacts();
        loadDropboxes(account, m_model->currentWorkspaceId(), workspace->userId);
        return;
    }
}

// ---- drop boxes ----

void SendToDialog::loadDropboxes(const Core::SAccount& account, const std::string& workspaceId,
                                 const std::string& memberId) {
    if (!account || !account->isCloudAccount()) return;
    auto token = m_token;
    auto receiver = m_receiver;
    std::thread([token, receiver, account, workspaceId, memberId]() {
        try {
            Tavela::Files::V2::DropboxMembershipQuery query;
            query.inherited = true;
            query.workspaceId = workspaceId;
            query.memberId = memberId;
            // Embedding brings the drop box's name and metadata schema, from which the box entry
            // and the form are made.
            query.addEmbed("dropbox");
            auto api = resolveFilesApi();
            const auto answer = api->getDropboxMemberships(Core::FilesContactModel::filesApiSettings(account), query);
            if (token->isCancelled()) return;
            answer.checkStatus(std::string());
            const DropboxList memberships = answer.items;
            deliver(receiver, token, [memberships, workspaceId](SendToDialog* dialog) {
                // Quick workspace changes start loads that may finish in any
                // order: a list for a workspace no longer chosen is stale.
                if (dialog->model()->currentWorkspaceId() != workspaceId) return;
                emit dialog->dropboxesLoaded(memberships);
            });
        } catch (const std::exception& e) {
            if (!token->isCancelled())
                Core::logError(
                    QStringLiteral("SendToDialog failed to load dropbox list: %1").arg(QString::fromUtf8(e.what())));
        } catch (const Core::Exception& e) {
            if (!token->isCancelled())
                Core::logError(QStringLiteral("SendToDialog failed to load dropbox list: %1").arg(e.message()));
        }
    }).detach();
}

void SendToDialog::onDropboxesLoaded(DropboxList memberships) {
    // The model gets the list before the box is filled, because the first entry added becomes
    // current and onDropboxesCurrentIndexChanged looks its membership up in the model.
    m_model->setDropboxes(memberships);
    _dropboxCmb->clear();
    for (const auto& membership : memberships) {
        if (!membership) continue;
        const QString name = membership->dropbox ? QString::fromStdString(membership->dropbox->name) : QString();
        _dropboxCmb->addItem(QIcon(), name, QString::fromStdString(membership->dropboxId));
    }
}

void SendToDialog::onDropboxesCurrentIndexChanged(const QString& /*name*/) {
    const std::string id = _dropboxCmb->currentData().toString().toStdString();
    std::shared_ptr<DropboxMembership> found;
    // Clearing the box also reports a change of index. The box is empty then, so nothing is
    // searched and the tab goes, which also covers a workspace without drop boxes.
    if (_dropboxCmb->count() > 0) {
        for (const auto& membership : m_model->dropboxes()) {
            if (membership && membership->dropboxId == id) {
                found = membership;
                break;
            }
        }
    }
    setSendButtonToSend();
    if (!found) {
        removeDropboxTab();
        return;
    }
    showMetadataForm(found);
    // Set before currentDropboxHasMetadataForm is asked below, as that answers for the model's
    // current drop box.
    m_model->setCurrentDropboxId(found->dropboxId);
    if (_recipientsTabWidget->count() < 2)
        _recipientsTabWidget->addTab(_dropboxTab, QString::fromStdString(TVLOCAL::format("Dropbox")));
    if (m_model->currentDropboxHasMetadataForm() && _recipientsTabWidget->currentIndex() == kDropboxTab)
        setSendButtonToNext();
}

void SendToDialog::showMetadataForm(const std::shared_ptr<DropboxMembership>& membership) {
    // The form is set up anew for each drop box, also for one without a schema, so that no field
    // of the former one stays behind.
    m_metadataForm->clearFields();
    if (membership->dropbox) {
        for (const auto& entry : membership->dropbox->metadataSchema) {
            if (!entry) continue;
            QStringList choices;
            for (const std::string& choice : entry->choices) choices << QString::fromStdString(choice);
            m_metadataForm->addField(entry->inputType, QString::fromStdString(entry->name), QVariant(choices),
                                     entry->required);
        }
    }
    m_metadataForm->build();
}

// ---- contacts ----

void SendToDialog::refreshContacts() {
    const Core::SAccount account = m_model->currentAccount();
    if (!account) return;
    _recipientsMulti->setEnabled(false);
    // The former model may still be loading. Cut off from the window, its late completion cannot
    // enable the edit while the new contacts are missing.
    if (m_contactModel) m_contactModel->disconnect(this);
    std::shared_ptr<Core::ContactModel> model;
    try {
        if (account->isCloudAccount()) {
            auto files = std::make_shared<Core::FilesContactModel>();
            const bool external = m_model->externalSendingAllowed();
            model = files;
            // Connected before the load starts, so that a load that finishes at once is noticed
            // too.
            connect(model.get(), &Core::ContactModel::loadContactsCompleted, this,
                    &SendToDialog::onLoadContactsCompleted);
            files->loadInBackground(account, QString::fromStdString(m_model->currentWorkspaceId()), QString(),
                                    &external);
        } else {
            auto crateo = std::make_shared<Core::CrateoContactModel>();
            model = crateo;
            connect(model.get(), &Core::ContactModel::loadContactsCompleted, this,
                    &SendToDialog::onLoadContactsCompleted);
            crateo->load(account);
        }
        // The completer does not own the model; m_contactModel keeps it alive, so the two are
        // replaced together.
        auto completer = std::make_shared<QCompleter>(model.get());
        // Typing "team" finds "Support Team": case does not count, and the match may lie anywhere
        // in the entry.
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        completer->setFilterMode(Qt::MatchContains);
        // The new completer replaces the old one before the old model goes.
        _recipientsMulti->setCompleter(completer);
        m_completer = completer;
        m_contactModel = model;
    } catch (const Core::Exception& e) {
        _recipientsMulti->clear();
        Core::logError(QStringLiteral("CrateoSendDialog failed to load contacts: ") + e.message());
    } catch (const std::exception& e) {
        _recipientsMulti->clear();
        Core::logError(QStringLiteral("CrateoSendDialog failed to load contacts: ") + QString::fromUtf8(e.what()));
    }
    updateSendButton();
}

void SendToDialog::onLoadContactsCompleted() {
    _recipientsMulti->setEnabled(true);
    updateSendButton();
    // A contact list the sign-on refused is told, with its reason.
    if (const auto files = std::dynamic_pointer_cast<Core::FilesContactModel>(m_contactModel))
        if (!files->loadError().isEmpty()) showWarning(files->loadError());
}

// ---- next and send ----

void SendToDialog::on__recipientsTabWidget_currentChanged(int index) {
    if (index == kDropboxTab && m_model->currentDropboxHasMetadataForm())
        setSendButtonToNext();
    else
        setSendButtonToSend();
    updateSendButton();
}

void SendToDialog::on__backBtn_clicked() {
    // Reverses the page switch of on__sendBtn_clicked. The form is not cleared, so its input is
    // still there when the user presses "Next" again.
    _stackedWidget->setCurrentIndex(kMainPage);
    _backBtn->hide();
    _addBtn->show();
    _addFolderBtn->show();
    _removeBtn->show();
    if (m_model->currentDropboxHasMetadataForm())
        setSendButtonToNext();
    else
        setSendButtonToSend();
}

// The state is worked out anew at each call, so a slot that changes something canSend tests has to
// call this.
void SendToDialog::updateSendButton() { _sendBtn->setEnabled(!m_submitting && canSend()); }

}  // namespace Coregui

#include "moc_SendToDialog.cpp"
