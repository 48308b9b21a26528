// The sync conflicts window, its delegate and the helper widget.
#include "ConflictedFilesWindow2.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "ConflictRules.h"
#include "DialogServices.h"
#include "GuiShow.h"
#include "PromptFrame.h"
#include "Registry.h"
#include "Session.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FileIconProvider.h"
#include "widgets/RollOverButton.h"

namespace Coregui {

namespace {

constexpr int kFindButtonSize = 18;
constexpr int kLocationWidth = 400;
constexpr int kColumnWidth = 200;
// The session's local folder, kept on the row's "Path" item.
constexpr int kLocalDirRole = Qt::UserRole + 1;

// The key is passed as an argument of "%s" and not as the format itself, so a percent sign in it
// would not be read as a placeholder.
QString conflictsLocal(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

}  // namespace

// ---- helper widget ----

ConflictedHelperWidget::ConflictedHelperWidget(const QString& text, const QString& path, QWidget* parent)
    : QWidget(parent), m_path(path) {
    setObjectName(QStringLiteral("ConflictedHelperWidget"));
    resize(105, 32);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("widget"));
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(9, 0, 9, 0);
    m_text = new Tav::Gui::ElidedLabel(inner);
    m_text->setObjectName(QStringLiteral("_textLbl"));
    m_text->setMinimumSize(0, 0);
    m_find = new Tav::Gui::RollOverButton(inner);
    m_find->setObjectName(QStringLiteral("_findBtn"));
    m_find->setFixedSize(kFindButtonSize, kFindButtonSize);
    m_find->setIconSize(QSize(kFindButtonSize, kFindButtonSize));
    m_find->setAutoDefault(false);
    m_find->setImageName(QStringLiteral("find"));
    m_find->setFlat(true);
    row->addWidget(m_text);
    row->addWidget(m_find);
    outer->addWidget(inner);
    m_text->setElideMode(Qt::ElideRight);
    m_text->setFullText(text);
    // The label shows the folder cut at the right when the cell is narrow; the tooltip keeps the
    // whole text within reach.
    m_text->setToolTip(text);
    connect(m_find, &QPushButton::clicked, this, &ConflictedHelperWidget::onFindTriggered);
}

void ConflictedHelperWidget::onFindTriggered() {
    if (m_path.isEmpty()) return;
    Core::logInfo(QStringLiteral("Opening in file viewer: %1").arg(m_path));
    dialogServices().browseToFile(m_path);
}

// ---- delegate ----

ConflictItemDelegate2::ConflictItemDelegate2(QObject* parent) : QStyledItemDelegate(parent) {}

void ConflictItemDelegate2::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // The delegate draws nothing until setView has been called, because the Location column needs
    // the view to open its editors.
    if (!index.isValid() || !m_view) return;
    if (index.column() == ConflictedFilesWindow2::LocationColumn) {
        // The helper widget is made when its cell is first drawn.
        if (!m_view->isPersistentEditorOpen(index)) m_view->openPersistentEditor(index);
        // The base class is not called for this column, so the folder text is not drawn a second
        // time beneath the helper widget. Opening the persistent editor makes the view call
        // createEditor, and rows that are never scrolled into sight never get a widget.
        return;
    }
    QStyledItemDelegate::paint(painter, option, index);
}

// The width is fixed per column whatever the cell's text, and the height is taken from the
// option's rectangle.
QSize ConflictItemDelegate2::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(index.column() == ConflictedFilesWindow2::LocationColumn ? kLocationWidth : kColumnWidth,
                 option.rect.height());
}

QWidget* ConflictItemDelegate2::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                             const QModelIndex& index) const {
    if (index.column() != ConflictedFilesWindow2::LocationColumn)
        return QStyledItemDelegate::createEditor(parent, option, index);
    const QAbstractItemModel* model = index.model();
    const QString name = model->index(index.row(), ConflictedFilesWindow2::NameColumn).data().toString();
    const QString location = index.data().toString();
    // The path is composed once, when the widget is made, and the widget keeps its own copy. With
    // location "/s/a" and name "r.txt" the find button opens "/s/a/r.txt" in native separators.
    // Later changes to the row's items do not reach an existing widget.
    const QString path = QDir::toNativeSeparators(Tav::Core::Utils::combinePath(location, name));
    return new ConflictedHelperWidget(location, path, parent);
}

// ---- window ----

ConflictedFilesWindow2::ConflictedFilesWindow2(QWidget* parent) : QMainWindow(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ConflictedFilesWindow2"));
    resize(480, 270);
    setWindowTitle(QStringLiteral("MainWindow"));
    auto* main = new QWidget(this);
    main->setObjectName(QStringLiteral("_main"));
    auto* layout = new QVBoxLayout(main);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new QHBoxLayout();
    panel->setObjectName(QStringLiteral("_controlPanel"));
    panel->setContentsMargins(5, 5, 5, 5);
    m_resolveButton = new QPushButton(tr("Resolve Selected Conflicts"), main);
    m_resolveButton->setObjectName(QStringLiteral("_resolveButton"));
    panel->addWidget(m_resolveButton);
    panel->addStretch();
    layout->addLayout(panel);
    m_view = new QTableView(main);
    m_view->setObjectName(QStringLiteral("_tableView"));
    // This policy makes the view emit customContextMenuRequested, which is what brings up
    // showContextMenu.
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The user cannot start an edit. The helper widgets are unaffected, since the delegate opens
    // them by an explicit call and not through a trigger.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setAlternatingRowColors(true);
    // onCopyClicked relies on whole rows being selected: selectedRows() reports only rows whose
    // every column is selected.
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setShowGrid(false);
    // A click on a header sorts the model itself and moves its items, so a row number is good only
    // for the moment. The slots therefore read names, folders and records from the model when they
    // run.
    m_view->setSortingEnabled(true);
    m_view->horizontalHeader()->setHighlightSections(false);
    m_view->horizontalHeader()->setStretchLastSection(true);
    m_view->verticalHeader()->setVisible(false);
    layout->addWidget(m_view);
    setCentralWidget(main);

    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    m_resolve = new QAction(conflictsLocal("Resolve Selected Conflicts"), this);
    m_resolve->setToolTip(conflictsLocal("Save copy of the local conflicted file and sync again"));
    connect(m_resolve, &QAction::triggered, this, &ConflictedFilesWindow2::onCopyClicked);
    m_refresh = new QAction(conflictsLocal("Refresh"), this);
    // Refresh stays off until onSyncEvent sees an event of the task on show; updateConflicts turns
    // it off again.
    m_refresh->setEnabled(false);
    connect(m_refresh, &QAction::triggered, this, &ConflictedFilesWindow2::onRefreshClicked);
    setWindowIcon(Prompt::applicationWindowIcon());
    // Closing deletes the window, so it must be created with new, and a plain pointer to it must
    // not be used after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    m_model = new QStandardItemModel(this);
    m_view->setModel(m_model);
    m_delegate = new ConflictItemDelegate2(this);
    // The view is handed to the delegate before the delegate is installed, as paint does nothing
    // without it. setItemDelegate does not take ownership; the delegate is deleted as a child of
    // the window.
    m_delegate->setView(m_view);
    m_view->setItemDelegate(m_delegate);
    m_close = new QAction(this);
    m_close->setShortcut(QKeySequence::Close);
    connect(m_close, &QAction::triggered, this, &QWidget::close);
    // A shortcut works only when its action belongs to a widget. This action is in no menu, so it
    // is added to the window itself.
    addAction(m_close);
    m_showLocal = new QAction(conflictsLocal("Show in Windows Explorer"), this);
    connect(m_showLocal, &QAction::triggered, this, &ConflictedFilesWindow2::onViewLocal);
    m_showRemote = new QAction(
        QString::fromStdString(TVLOCAL::format("Show in %s", QCoreApplication::applicationName().toUtf8().constData())),
        this);
    connect(m_showRemote, &QAction::triggered, this, &ConflictedFilesWindow2::onViewRemote);

    // The module may be null. The window then still opens, but gets no events, and setAccount and
    // updateConflicts return early.
    m_syncModule = Core::getSyncModule();
    if (m_syncModule)
        connect(m_syncModule.data(), &tavelamirra::SyncModule::syncEvent, this, &ConflictedFilesWindow2::onSyncEvent);
    connect(m_view, &QWidget::customContextMenuRequested, this, &ConflictedFilesWindow2::showContextMenu);
    connect(m_resolveButton, &QPushButton::clicked, this, &ConflictedFilesWindow2::onCopyClicked);
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &ConflictedFilesWindow2::onTableViewVScroll);
}

ConflictedFilesWindow2::~ConflictedFilesWindow2() = default;

void ConflictedFilesWindow2::showWindow() { showAndRaise(this); }

void ConflictedFilesWindow2::setAccount(const std::shared_ptr<Core::Account>& account) {
    // The account is stored before the checks, so it is known to a later updateConflicts even if
    // the module is not yet initialized now.
    m_account = account;
    if (!m_syncModule || !m_syncModule->isInitialized() || !m_account) return;
    if (Core::isDebugLogging())
        Core::logDebug(
            QStringLiteral("ConflictedFilesWindow2::setAccount() - %1").arg(m_account->properties()->name()));
    updateConflicts();
}

void ConflictedFilesWindow2::onRefreshClicked() { updateConflicts(); }

void ConflictedFilesWindow2::updateConflicts() {
    if (!m_account || !m_syncModule) return;
    // The task is looked up anew on each refresh, so the window follows a task that was replaced
    // since the last one. Without a task the method ends before the table is cleared, and the rows
    // and title stay as they were.
    m_task = m_syncModule->findTaskForAccount(m_account->id());
    if (!m_task) return;
    m_refresh->setEnabled(false);
    // clear() drops the header labels and columns along with the rows, which is why the labels are
    // set again here and the columns hidden again at the end.
    m_model->clear();
    m_model->setHorizontalHeaderLabels({conflictsLocal("Name"), conflictsLocal("Location"),
                                        conflictsLocal("Last Updated By"), conflictsLocal("Path")});
    const Tav::Gui::FileIconProvider icons;
    // The table is held in a local variable so that both iterators come from one container that
    // outlives the loop.
    const auto sessions = m_task->sessionTable();
    // The limit is tested twice: here before each session and below after each added row. If one
    // session gives 150 rows and the next has 80 usable records, the inner loop breaks after 50 of
    // them and this condition then ends the outer loop. Skipped records do not count towards the
    // 200.
    for (auto it = sessions.cbegin(); it != sessions.cend() && m_model->rowCount() < kConflictDisplayLimit; ++it) {
        const tavelamirra::Session* session = it.value();
        if (!session) continue;
        const QStringList records = session->stats().conflictPaths();
        const QString localdir = session->spec().localdir();
        for (const QString& record : records) {
            // Records come from the sync side: only paths inside the pair's
            // folder are listed.
            const QString full = conflictPathInside(localdir, record);
            if (full.isEmpty()) {
                Core::logWarning(QStringLiteral("Conflict record outside the sync folder skipped: %1").arg(record));
                continue;
            }
            const QFileInfo info(full);
            // A record can outlast its file, for instance when the user has deleted or moved it.
            // Such records get no row.
            if (!info.exists()) continue;
            auto* name = new QStandardItem(icons.iconForPath(info.fileName()), info.fileName());
            auto* location = new QStandardItem(info.absolutePath());
            auto* owner = new QStandardItem(info.owner());
            // The item keeps the record as the session gave it, not the full path:
            // renameConflicted needs the relative form, and forgetConflict must pass the same text
            // back to the session.
            auto* path = new QStandardItem(record);
            // One task can have several sessions with different local folders, so each row carries
            // its own. The relative record alone would not tell which file is meant.
            path->setData(localdir, kLocalDirRole);
            // The order must match the Column enum, since the other methods find their items by
            // it. The model takes ownership of the four items.
            m_model->appendRow({name, location, owner, path});
            if (m_model->rowCount() >= kConflictDisplayLimit) break;
        }
    }
    // The owner is hidden and the path column is there for the code only: the resolve and show
    // actions read the record and its local folder from it.
    m_view->setColumnHidden(OwnerColumn, true);
    m_view->setColumnHidden(PathColumn, true);
    setWindowTitle(conflictsWindowTitle(m_model->rowCount()));
}

void ConflictedFilesWindow2::showContextMenu(QPoint pos) {
    // The position is in viewport coordinates, which is what indexAt expects and why the menu is
    // placed through the viewport's mapToGlobal. The index is stored before the menu runs because
    // the actions' slots read it while exec() is still active.
    m_contextIndex = m_view->indexAt(pos);
    // A click on the empty area below the rows gives an invalid index, so no menu opens and the
    // previous row is forgotten as well.
    if (!m_contextIndex.isValid()) return;
    QMenu menu(this);
    // This action works on the table's selection and not on the stored index, so with several rows
    // selected it resolves all of them.
    menu.addAction(m_resolve);
    menu.addAction(m_showLocal);
    menu.exec(m_view->viewport()->mapToGlobal(pos));
}

void ConflictedFilesWindow2::onViewLocal() {
    if (!m_contextIndex.isValid()) return;
    const QStandardItem* name = m_model->item(m_contextIndex.row(), NameColumn);
    const QStandardItem* location = m_model->item(m_contextIndex.row(), LocationColumn);
    if (!name || !location) return;
    dialogServices().browseToFile(location->text() + QDir::separator() + name->text());
}

void ConflictedFilesWindow2::onViewRemote() {
    if (!m_contextIndex.isValid() || !m_task) return;
    const QStandardItem* name = m_model->item(m_contextIndex.row(), NameColumn);
    const QStandardItem* location = m_model->item(m_contextIndex.row(), LocationColumn);
    const QStandardItem* path = m_model->item(m_contextIndex.row(), PathColumn);
    if (!name || !location || !path) return;
    // Relative to the pair's folder; a file directly in it has no folder
    // part (never a negative count of characters).
    QString folder = QDir(path->data(kLocalDirRole).toString()).relativeFilePath(location->text());
    // For a file directly in the pair's folder the relative path can be "."; left in, it would
    // give "./r.txt". With the pair at "/s", a file in "/s/a" gives "a/r.txt" and one in "/s"
    // gives "r.txt".
    if (folder == QLatin1String(".")) folder.clear();
    const QString relative = folder.isEmpty() ? name->text() : folder + QLatin1Char('/') + name->text();
    dialogServices().openRemoteLocation(m_account ? m_account->id() : QString(), relative);
}

void ConflictedFilesWindow2::onCopyClicked() {
    QList<int> rows;
    for (const QModelIndex& index : m_view->selectionModel()->selectedRows(NameColumn)) rows << index.row();
    if (rows.isEmpty()) return;
    // The selection comes in no guaranteed row order, and the removal from the bottom up depends
    // on an ascending list.
    std::sort(rows.begin(), rows.end());
    bool renamed = false;
    // From the last row up: a removed row never shifts one still to come.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
        const QStandardItem* path = m_model->item(*it, PathColumn);
        if (!path) continue;
        QString moved, error;
        // Passing the font metrics picks the overload that shortens the paths, so that long ones
        // do not stretch the message box.
        if (!renameConflicted(path->data(kLocalDirRole).toString(), path->text(), &moved, &error, fontMetrics())) {
            dialogServices().showMessage(error, QMessageBox::Warning, this);
            // The first failure ends the run. If nothing was moved, the task is left alone;
            // otherwise the restart is still needed for the files already set aside. With rows 2,
            // 5 and 9 and a failure at 5, row 9 is moved, row 2 is not tried and the task
            // restarts.
            if (!renamed) return;
            break;
        }
        Core::logInfo(QStringLiteral("Conflicted file set aside: %1").arg(moved));
        // This must come before removeRow, which deletes the row's items and with them the one
        // that path points to.
        forgetConflict(path->data(kLocalDirRole).toString(), path->text());
        m_model->removeRow(*it);
        renamed = true;
    }
    if (!m_task) return;
    // The restart brings the other side's version under the file's name.
    const tavelamirra::SyncError stopped = m_task->stop();
    // The start follows whatever stop() returned, and neither result changes what happens here.
    const tavelamirra::SyncError started = m_task->start();
    Q_UNUSED(stopped);
    Q_UNUSED(started);
}

void ConflictedFilesWindow2::forgetConflict(const QString& localdir, const QString& record) {
    if (!m_task) return;
    // The record is the pair's: only the sessions of that local folder hold it.
    for (tavelamirra::Session* session : m_task->sessionTable()) {
        // Two pairs may each hold a record such as "a/b.txt". Comparing the local folder keeps the
        // other pair's conflict in place. The text compared came from the same spec() when the row
        // was filled, so an exact match is enough.
        if (session && session->spec().localdir() == localdir) session->removeConflict(record);
    }
}

void ConflictedFilesWindow2::onSyncEvent(tavelamirra::SSyncEvent event) {
    // An event only enables Refresh and does not rebuild the table, so the user's selection and
    // scroll position survive a running sync. Events of other accounts' tasks are ignored.
    if (m_account && m_task && event && event->taskId() == m_task->id()) m_refresh->setEnabled(true);
}

void ConflictedFilesWindow2::onTableViewVScroll(int) {
    emit m_model->dataChanged(QModelIndex(), QModelIndex());
    // The repaint runs the delegate for the rows now in sight, which is when their helper widgets
    // are made.
    m_view->viewport()->update();
}

}  // namespace Coregui

#include "moc_ConflictedFilesWindow2.cpp"
