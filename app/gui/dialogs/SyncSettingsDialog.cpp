// The sync settings dialog.
#include "SyncSettingsDialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include "DialogServices.h"
#include "GuiShow.h"
#include "PromptFrame.h"
#include "Registry.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/NodeFileSystemModel.h"
#include "model/SyncProperties.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_vars.h"

namespace Coregui {

namespace {

constexpr int kSettingsMaxPathLength = 520;
enum Direction { TwoWay = 0, RemoteToLocal = 1, LocalToRemote = 2 };

QString settingsLocal(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }
QString settingsLocal(const char* key, const QString& arg) {
    return QString::fromStdString(TVLOCAL::format(key, arg.toUtf8().constData()));
}

// The tree's companion: a wait cursor while folders load, and a folder that
// cannot be listed reported once (no retry).
class TreeCompanion : public Core::NodeFileSystemModelDelegate {
public:
    explicit TreeCompanion(QTreeView* view) : m_view(view) {}
    void browseErrorPrompt(const QString& error, Core::NodeFileModelItem*, bool* retry) override {
        *retry = false;
        dialogServices().showMessage(error, QMessageBox::Warning, m_view);
    }
    void onBusyStart() override {
        if (m_view) m_view->setCursor(Qt::WaitCursor);
    }
    void onBusyEnd() override {
        if (m_view) m_view->unsetCursor();
    }

private:
    QPointer<QTreeView> m_view;
};

}  // namespace

QStringList selectionPaths(const QList<tavelamirra::RemoteSelection>& selections) {
    QStringList paths;
    for (const tavelamirra::RemoteSelection& s : selections) {
        if (s.include().isEmpty()) {
            paths << QDir::cleanPath(s.remotedir());
            continue;
        }
        for (const QString& include : s.include()) paths << QDir::cleanPath(s.remotedir() + QLatin1Char('/') + include);
    }
    return paths;
}

QStringList pushFolders(const QString& localdir, const QList<tavelamirra::RemoteSelection>& selections,
                        QStringList* refused) {
    QStringList folders;
    const QString root = QDir::cleanPath(localdir);
    for (const tavelamirra::RemoteSelection& s : selections) {
        for (const QString& include : s.include()) {
            const QString folder =
                QDir::cleanPath(root + QLatin1Char('/') + s.remotedir() + QLatin1Char('/') + include);
            // The entries come from the task's stored selection: none may
            // make a folder outside the local one.
            if (folder == root || tv_path_in_docroot(root.toUtf8().constData(), folder.toUtf8().constData()) != TV_OK)
                *refused << include;
            else
                folders << QDir::toNativeSeparators(folder);
        }
    }
    return folders;
}

SyncSettingsDialog::SyncSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SyncSettingsWindow"));
    resize(500, 500);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(9, 9, 9, 11);
    m_contentFrame = new QFrame(this);
    m_contentFrame->setObjectName(QStringLiteral("_contentFrame"));
    m_contentFrame->setFrameShape(QFrame::Panel);
    m_contentFrame->setFrameShadow(QFrame::Raised);
    m_contentFrame->setStyleSheet(QStringLiteral("QFrame#_contentFrame{background-color:#FFFFFF}"));
    auto* content = new QVBoxLayout(m_contentFrame);
    content->setSpacing(12);
    content->setContentsMargins(18, 18, 18, 18);

    auto* treeTitle = new QLabel(tr("Synchronize with the selected remote folders"), m_contentFrame);
    treeTitle->setObjectName(QStringLiteral("treeTitleLabel_"));
    content->addWidget(treeTitle);
    m_tree = new QTreeView(m_contentFrame);
    m_tree->setObjectName(QStringLiteral("treeView_"));
    m_tree->setFocusPolicy(Qt::NoFocus);
    m_tree->setSelectionMode(QAbstractItemView::NoSelection);
    m_tree->setUniformRowHeights(true);
    m_tree->setHeaderHidden(true);
    m_tree->header()->setStretchLastSection(false);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    content->addWidget(m_tree, 1);

    auto* localLabel = new QLabel(tr("Local Folder Path"), m_contentFrame);
    localLabel->setObjectName(QStringLiteral("localPathLabel_"));
    content->addWidget(localLabel);
    auto* localRow = new QHBoxLayout();
    m_localPath = new QLineEdit(m_contentFrame);
    m_localPath->setObjectName(QStringLiteral("localPathField_"));
    m_localPath->setMaxLength(kSettingsMaxPathLength);
    m_browse = new QPushButton(tr("Browse..."), m_contentFrame);
    m_browse->setObjectName(QStringLiteral("browseButton_"));
    m_browse->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    localRow->addWidget(m_localPath);
    localRow->addWidget(m_browse);
    content->addLayout(localRow);

    auto* directionLabel = new QLabel(tr("Direction"), m_contentFrame);
    directionLabel->setObjectName(QStringLiteral("directionLabel_"));
    content->addWidget(directionLabel);
    auto* directionRow = new QHBoxLayout();
    m_direction = new QComboBox(m_contentFrame);
    m_direction->setObjectName(QStringLiteral("directionCombo_"));
    m_direction->addItem(QIcon(), settingsLocal("Two-Way"), QStringLiteral("bidi"));
    m_direction->addItem(QIcon(), settingsLocal("Remote to Local"), QStringLiteral("pull"));
    m_direction->addItem(QIcon(), settingsLocal("Local to Remote"), QStringLiteral("push"));
    m_reset = new QCheckBox(tr("Reset Sync"), m_contentFrame);
    m_reset->setObjectName(QStringLiteral("resetSyncCheckBox_"));
    directionRow->addWidget(m_direction);
    directionRow->addStretch();
    directionRow->addWidget(m_reset);
    content->addLayout(directionRow);
    outer->addWidget(m_contentFrame, 1);

    m_ok = new QPushButton(tr("OK"), this);
    m_ok->setObjectName(QStringLiteral("okButton_"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton_"));
    outer->addLayout(okCancelRow(m_ok, m_cancel, 11, QMargins(9, 9, 9, 9)));

    setWindowIcon(Prompt::applicationWindowIcon());
    setWindowTitle(QStringLiteral("%1 - %2").arg(settingsLocal("Sync Settings"), QCoreApplication::applicationName()));
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence::Close);
    connect(close, &QAction::triggered, this, &SyncSettingsDialog::on_cancelButton__clicked);
    addAction(close);
    m_refresh = new QAction(settingsLocal("Refresh"), this);
    m_syncModule = Core::getSyncModule();
    connect(m_tree, &QWidget::customContextMenuRequested, this, &SyncSettingsDialog::onTreeContextMenu);
    connect(&m_delegate, &common::CheckboxItemDelegate::checkedPathsChanged, this,
            &SyncSettingsDialog::handleCheckedPathsChanged);
    connect(this, &QDialog::finished, this, &SyncSettingsDialog::handleFinished);
    connect(m_refresh, &QAction::triggered, this, &SyncSettingsDialog::refreshTree);
    QMetaObject::connectSlotsByName(this);
    setFormEnabled(false);
}

SyncSettingsDialog::~SyncSettingsDialog() {
    // The tree holds the delegate member; it goes first.
    m_tree->setModel(nullptr);
    m_tree->setItemDelegate(nullptr);
    delete m_model.data();
}

Core::NodeFileSystemModel* SyncSettingsDialog::model() const { return m_model.data(); }

void SyncSettingsDialog::setFormEnabled(bool enabled) {
    m_contentFrame->setEnabled(enabled);
    m_ok->setEnabled(enabled);
}

void SyncSettingsDialog::loadTask(const std::shared_ptr<Core::Account>& account) {
    const bool usable = account && account->validate().isEmpty() && account->supportsSync() && m_syncModule &&
                        m_syncModule->isInitialized();
    const QSharedPointer<tavelamirra::SyncTask> task =
        usable ? m_syncModule->findTaskForAccount(account->id()) : QSharedPointer<tavelamirra::SyncTask>();
    const auto props = task ? m_syncModule->taskProperties(task) : nullptr;
    if (!props) {
        // Nothing of an earlier account may stay editable under this one.
        m_account.reset();
        m_task.reset();
        releaseModel();
        m_delegate.setCheckedPaths({});
        m_localPath->clear();
        m_direction->setCurrentIndex(TwoWay);
        m_reset->setChecked(false);
        setFormEnabled(false);
        return;
    }
    m_account = account;
    m_task = task;
    m_delegate.setCheckedPaths(selectionPaths(props->remoteSelection()));
    refreshTree();
    m_localPath->setText(props->localdir());
    const int direction = props->direction();
    m_direction->setCurrentIndex(direction >= TwoWay && direction <= LocalToRemote ? direction : TwoWay);
    m_reset->setChecked(false);
    setFormEnabled(true);
}

void SyncSettingsDialog::releaseModel() {
    m_tree->setModel(nullptr);
    if (m_model) m_model->deleteLater();
    m_model = nullptr;
}

void SyncSettingsDialog::refreshTree() {
    if (!m_account) return;
    releaseModel();
    const auto props = m_account->properties();
    auto* model = new Core::NodeFileSystemModel(
        m_account, tavelamirra::ConnectionInfo::fromAccountDeferringSignOn(*props), props->name(), this);
    model->setAcceptLinksUnchecked(false);
    model->connectBusySignals(new TreeCompanion(m_tree));
    m_model = model;
    m_tree->setModel(model);
    m_tree->setItemDelegateForColumn(0, &m_delegate);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->reset();
}

void SyncSettingsDialog::onTreeContextMenu(QPoint pos) {
    QMenu menu(this);
    menu.addAction(m_refresh);
    menu.exec(m_tree->viewport()->mapToGlobal(pos));
}

void SyncSettingsDialog::handleCheckedPathsChanged() {
    if (layout()) layout()->activate();
    if (m_model) m_model->refreshView();
}

void SyncSettingsDialog::handleFinished(int) { releaseModel(); }

int SyncSettingsDialog::exec() {
    updateGeometry();
    setResult(0);
    showAndRaise(this);
    return QDialog::exec();
}

void SyncSettingsDialog::on_browseButton__clicked() {
    chooseFolderInto(m_localPath,
                     settingsLocal("The local sync folder selected is not empty. Do you want to continue?"), this);
}

bool SyncSettingsDialog::validate() {
    if (m_localPath->text().trimmed().isEmpty()) {
        dialogServices().showMessage(settingsLocal("The local sync folder cannot be empty."), QMessageBox::Information,
                                     this);
        return false;
    }
    const auto props = m_task && m_syncModule ? m_syncModule->taskProperties(m_task) : nullptr;
    const QString nested = props ? m_syncModule->nestedFolderConflict(m_localPath->text(), props->id()) : QString();
    if (nested.isEmpty()) return true;
    dialogServices().showMessage(nested, QMessageBox::Warning, this);
    return false;
}

void SyncSettingsDialog::on_okButton__clicked() {
    const auto props = m_task && m_syncModule ? m_syncModule->taskProperties(m_task) : nullptr;
    if (!props || !validate()) return;
    const bool reset = m_reset->isChecked();
    if (reset &&
        !dialogServices().confirm(settingsLocal("This will reset your sync history. Click Yes to continue."), this))
        return;
    const int direction = m_direction->currentIndex();
    const QStringList checked = m_delegate.checkedPaths();
    const QStringList problems = dialogServices().checkFoldersExist(m_model, checked, direction);
    const QList<tavelamirra::RemoteSelection> selections =
        dialogServices().remoteSelectionsFromChecked(m_model, checked, props->remoteSelection());
    const QString localdir = m_localPath->text();
    QStringList refused;
    const QStringList folders =
        direction == LocalToRemote ? pushFolders(localdir, selections, &refused) : QStringList();
    QStringList lines;
    for (const QString& p : problems) lines << QStringLiteral("\n* %1").arg(p);
    for (const QString& r : refused)
        lines << QStringLiteral("\n* %1").arg(settingsLocal("Folder %s lies outside the local sync folder", r));
    if (!lines.isEmpty() &&
        !dialogServices().confirm(settingsLocal("Warning:%s\n\nContinue?", lines.join(QString())), this))
        return;

    props->setLocaldir(localdir);
    props->setRemoteSelection(selections);
    props->setDirection(direction);
    for (const QString& folder : folders) {
        if (QDir(folder).exists()) continue;
        if (QDir().mkpath(folder)) {
            if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("Created sync directory: %1").arg(folder));
        } else {
            Core::logError(QStringLiteral("Failed to create directory: %1").arg(folder));
            dialogServices().showMessage(settingsLocal("Failed to create directory: %s", folder), QMessageBox::Warning,
                                         this);
        }
    }
    props->setPreserveModificationTime(direction != TwoWay);
    if (reset) {
        const tavelamirra::SyncError stopped = m_task->stop();
        Q_UNUSED(stopped);
        Core::logInfo(
            QStringLiteral("[Sync account %1] Resetting due to rescan/resetSync request").arg(m_task->accountName()));
        props->setValue(tavelamirra::SyncProperties::kResetOnce, true);
    }
    m_syncModule->updateTask(m_task);
    dialogServices().notifySettingsChanged();
    accept();
    if (reset) {
        const tavelamirra::SyncError started = m_task->start();
        Q_UNUSED(started);
    }
}

void SyncSettingsDialog::on_cancelButton__clicked() { reject(); }

}  // namespace Coregui

#include "moc_SyncSettingsDialog.cpp"
