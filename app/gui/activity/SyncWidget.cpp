// The Sync page and its rows.
#include "SyncWidget.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "AccountManager.h"
#include "ApplicationLinks.h"
#include "DialogServices.h"
#include "Registry.h"
#include "Session.h"
#include "SyncErrorDialog.h"
#include "SyncModule.h"
#include "SyncStats.h"
#include "SyncTask.h"
#include "TvTimer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// Shows a list row for each valid sync task and controls the tasks from clicks on it. In a row,
// refresh() takes a snapshot with syncRowFacts(), has syncRowTexts() word it and writes the result
// to the labels; a one-second timer and the task's state signal both lead there. On the page,
// tasks reach addTask() from the module's signals, from account changes and from the tasks loaded
// before the page was built, and m_rows, keyed by task id, prevents a second row. The context menu
// stores the clicked row in m_contextRow, which its action slots read later.
constexpr int kRefreshMs = 1000;
constexpr int kIconSize = 16;
constexpr int kSessionIconSize = 32;
constexpr int kButtonSize = 18;

// Repeats local() of SyncRowTexts.cpp, which is in that file's unnamed namespace and can't be
// called from here.
QString widgetLocal(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

// Makes a row label at the given point size. The text passed in is a placeholder that stands until
// refresh() first writes the label.
QLabel* smallLabel(const QString& text, QWidget* parent, const char* name, int points) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = label->font();
    font.setPointSize(points);
    label->setFont(font);
    return label;
}

// Checks the disk at the moment of the call, so an answer may be out of date by the time a menu
// action runs.
bool isFolder(const QString& path) { return !path.isEmpty() && QFileInfo(path).isDir(); }

}  // namespace

// Copies what the row needs out of the live task, so the wording in syncRowTexts() depends on
// plain values only. The keys of the map must match the strings looked up there: a misspelt one
// would silently read as 0 or empty.
SyncRowFacts syncRowFacts(const tavelamirra::SyncTask& task) {
    const tavelamirra::SyncStats& s = task.stats();
    SyncRowFacts f;
    f.direction = task.direction();
    f.taskRunning = task.isRunning();
    f.statsState = tavelamirra::SyncStats::stateName(s.state());
    // A session is in progress while it has something to move: a
    // continuous session waiting for changes is busy without being pending.
    f.sessionInProgress = s.pendingSessions() > 0;
    f.stats = QVariantMap{{"total_files", s.totalFiles()},
                          {"total_bytes", s.totalBytes()},
                          {"displayable_error_count", s.displayableErrorCount()},
                          {"sess_count", s.sessCount()},
                          {"sess_files", s.sessFiles()},
                          {"sess_files_progress", s.sessFilesProgress()},
                          {"sess_bytes", s.sessBytes()},
                          {"sess_bytes_progress", s.sessBytesProgress()},
                          {"sess_last_file", s.lastFile().path},
                          {"end_time", s.endTime()}};
    f.rate = s.bps();
    // A negative estimate becomes all ones, which syncRowTexts() treats as unknown: -1 leaves out
    // the "remaining" text, while 90 is shown as a duration.
    f.remainingSeconds = s.remaining() < 0 ? ~quint64(0) : quint64(s.remaining());
    const utils::TvTimer* retry = task.setupTimer();
    // Milliseconds are cut to whole seconds, so 1999 gives 1. A missing or inactive timer gives 0.
    f.countdownSeconds = retry && retry->isActive() ? quint64(retry->remainingTime() / 1000) : 0;
    f.hasPastSessions = s.historySize() > 0;
    return f;
}

// ---- row ----

SyncItemWidget2::SyncItemWidget2(QSharedPointer<tavelamirra::SyncTask> task, QListWidget* list)
    : ListItemWidget(list), m_task(std::move(task)), m_timer(this) {
    // The parameter was moved from in the initialiser list and is null by now, so the body has to
    // use m_task.
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("task: %1").arg(m_task->account() ? m_task->accountName() : "DELETED"));
    setObjectName(QStringLiteral("SyncItemWidget2"));
    resize(248, 144);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    setStyleSheet(
        QStringLiteral("QLabel[error=\"true\"] { color: #AA0308; }\nQProgressBar[error=\"true\"]::chunk { "
                       "background-color: #AA0308; }"));
    auto* rowLayout = new QVBoxLayout(this);
    rowLayout->setSpacing(9);
    auto* taskLayout = new QVBoxLayout();
    taskLayout->setSpacing(3);
    auto* nameLayout = new QHBoxLayout();
    _errorIcon = new QLabel(this);
    _errorIcon->setObjectName(QStringLiteral("_errorIcon"));
    _errorIcon->setFixedSize(kIconSize, kIconSize);
    _errorIcon->setCursor(Qt::PointingHandCursor);
    _errorIcon->setScaledContents(true);
    _nameLabel = smallLabel(tr("account"), this, "_nameLabel", 12);
    _startStopButton = new MultiButton(this);
    _startStopButton->setObjectName(QStringLiteral("_startStopButton"));
    _startStopButton->setFixedSize(kButtonSize, kButtonSize);
    _startStopButton->setIconSize(QSize(kButtonSize, kButtonSize));
    nameLayout->addWidget(_errorIcon);
    nameLayout->addWidget(_nameLabel);
    nameLayout->addStretch();
    nameLayout->addWidget(_startStopButton);
    auto* statsLayout = new QHBoxLayout();
    statsLayout->setSpacing(10);
    _taskStatsLabel = smallLabel(tr("aggregate stats"), this, "_taskStatsLabel", 8);
    _fileErrorsLabel = smallLabel(tr("errors"), this, "_fileErrorsLabel", 8);
    _fileConflictsLabel = smallLabel(tr("conflicts"), this, "_fileConflictsLabel", 8);
    for (QLabel* counter : {_fileErrorsLabel, _fileConflictsLabel}) {
        counter->setCursor(Qt::PointingHandCursor);
        counter->setStyleSheet(QStringLiteral("color: #AA0308; text-decoration: underline;"));
    }
    statsLayout->addWidget(_taskStatsLabel);
    statsLayout->addWidget(_fileErrorsLabel);
    statsLayout->addWidget(_fileConflictsLabel);
    statsLayout->addStretch();
    taskLayout->addLayout(nameLayout);
    taskLayout->addLayout(statsLayout);
    auto* session = new QGridLayout();
    session->setVerticalSpacing(3);
    // Rows 0 and 2 stretch equally, which keeps the progress bar between the two texts when the
    // height changes; column 1 takes the spare width and the icon column stays narrow.
    session->setRowStretch(0, 1);
    session->setRowStretch(2, 1);
    session->setColumnStretch(1, 1);
    _sessionIconStack = new QStackedWidget(this);
    _sessionIconStack->setObjectName(QStringLiteral("_sessionIconStack"));
    auto* iconPage = new QWidget(_sessionIconStack);
    auto* iconLayout = new QVBoxLayout(iconPage);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->setSpacing(0);
    _sessionIcon = new QLabel(iconPage);
    _sessionIcon->setObjectName(QStringLiteral("_sessionIcon"));
    iconLayout->addWidget(_sessionIcon);
    _sessionIconStack->addWidget(iconPage);
    // Page 1 is blank; page 0 with the icon is the one selected below.
    _sessionIconStack->addWidget(new QWidget(_sessionIconStack));
    _sessionIconStack->setCurrentIndex(0);
    _pathLabel = smallLabel(tr("file name"), this, "_pathLabel", 8);
    _pathLabel->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    _progressBar = new QProgressBar(this);
    _progressBar->setObjectName(QStringLiteral("_progressBar"));
    _progressBar->setTextVisible(false);
    _sessionStatsLabel = smallLabel(tr("session stats"), this, "_sessionStatsLabel", 8);
    _sessionStatsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    session->addWidget(_sessionIconStack, 0, 0, 3, 1);
    session->addWidget(_pathLabel, 0, 1);
    session->addWidget(_progressBar, 1, 1);
    session->addWidget(_sessionStatsLabel, 2, 1);
    rowLayout->addLayout(taskLayout);
    rowLayout->addLayout(session);
    attachToList();

    _errorIcon->hide();
    m_errorIcon = QIcon(QStringLiteral(":/images/tab-error.png"));
    m_warningIcon = QIcon(QStringLiteral(":/images/warning-16.png"));
    m_syncIcon = QIcon(QStringLiteral(":/images/sync-512.png"));
    // This picture matters beyond start-up: refresh() replaces it only when there is a displayable
    // error. With two errors of which none is displayable, the icon is shown with whatever picture
    // it had last.
    _errorIcon->setPixmap(m_warningIcon.pixmap(kIconSize, kIconSize));
    // A QLabel has no clicked signal, so eventFilter() picks up the mouse presses on these three.
    // A label added here also needs its own branch there.
    for (QWidget* watched : std::initializer_list<QWidget*>{_errorIcon, _fileConflictsLabel, _fileErrorsLabel})
        watched->installEventFilter(this);
    _startStopButton->setImageName(QStringLiteral("play"));
    connect(_startStopButton, &QPushButton::clicked, this, &SyncItemWidget2::onControlButtonPressed);
    connect(&m_timer, &QTimer::timeout, this, &SyncItemWidget2::onUpdateTimeout);
    // Polling keeps the countdown, rate and counters moving, because the only task signal
    // connected here is the change of state.
    m_timer.start(kRefreshMs);
    connect(m_task.data(), &tavelamirra::SyncTask::stateChanged, this, &SyncItemWidget2::onTaskStateChanged);
    // Fills the labels at once; otherwise the placeholder texts would stay visible until the first
    // timer tick.
    refresh();
}

SyncItemWidget2::~SyncItemWidget2() = default;

// Null until the first left click on one of the watched labels creates the dialog.
SyncErrorDialog* SyncItemWidget2::errorDialog() const { return m_errorDialog.data(); }

// The argument is ignored here and in the state slot below, since refresh() reads everything from
// the task again. Extra or repeated calls therefore do no harm.
void SyncItemWidget2::updateWidgets(bool) { refresh(); }
void SyncItemWidget2::onTaskStateChanged(QString) { refresh(); }
void SyncItemWidget2::onUpdateTimeout() { refresh(); }

// Rebuilds the whole display from the task's present state and keeps nothing between calls except
// the error picture.
void SyncItemWidget2::refresh() {
    // The account can go away while the row still exists. The row then keeps its last texts until
    // the page removes it.
    if (!m_task->account() || m_task->isDeleted()) return;
    const tavelamirra::SyncStats& s = m_task->stats();
    const SyncRowFacts facts = syncRowFacts(*m_task);
    const QString state = facts.statsState;
    if (state == QLatin1String("Running")) {
        // Hidden while a running task merely waits for changes; the session line then says that it
        // is checking.
        _progressBar->setVisible(facts.sessionInProgress);
        _progressBar->setEnabled(true);
    } else if (state == QLatin1String("Error")) {
        // After an error the unfinished progress stays in view but greyed out, so the user sees
        // how far the session got.
        _progressBar->setVisible(s.hasPendingProgress());
        _progressBar->setEnabled(false);
    } else {
        _progressBar->hide();
        _progressBar->setEnabled(false);
    }
    // The button shows what a click will do, not the present state. onControlButtonPressed() makes
    // the same isStopped() test, and the two must agree.
    const bool stopped = m_task->isStopped();
    _startStopButton->setImageName(stopped ? QStringLiteral("play") : QStringLiteral("stop"));
    _startStopButton->setToolTip(stopped ? widgetLocal("Start file sync") : widgetLocal("Stop file sync"));
    // Visibility follows all errors, while the picture below follows the displayable ones. With 3
    // errors, 3 recoverable ones give the warning picture and 2 give the error picture.
    _errorIcon->setVisible(s.errorCount() != 0);
    if (s.displayableErrorCount() >= 1)
        _errorIcon->setPixmap(
            (syncErrorsAllRecoverable(s.errorCount(), s.recoverableErrorCount()) ? m_warningIcon : m_errorIcon)
                .pixmap(kIconSize, kIconSize));
    _errorIcon->setToolTip(s.errorMessage());
    _nameLabel->setText(m_task->accountName());

    quint64 conflicts = 0, fileErrors = 0;
    // Adds up the sessions of the task, skipping empty entries in the table: sessions with 2 and 3
    // conflicts show as 5 on one label.
    for (const tavelamirra::Session* session : m_task->sessionTable()) {
        if (!session) continue;
        conflicts += session->stats().totalFilesConflict();
        fileErrors += session->stats().totalFilesError();
    }
    // The cast makes the argument match the %d of the message, which expects an int and not a
    // 64-bit count.
    _fileConflictsLabel->setText(QString::fromStdString(TVLOCAL::format("%d conflict(s)", int(conflicts))));
    _fileConflictsLabel->setVisible(conflicts != 0);
    _fileErrorsLabel->setText(QString::fromStdString(TVLOCAL::format("%d file error(s)", int(fileErrors))));
    _fileErrorsLabel->setVisible(fileErrors != 0);

    const SyncRowTexts texts = syncRowTexts(facts);
    _taskStatsLabel->setText(texts.taskStats);
    _pathLabel->setText(texts.path);
    _sessionIcon->setPixmap(m_syncIcon.pixmap(kSessionIconSize, kSessionIconSize));
    // A disabled label draws its pixmap greyed, so the icon is in full colour only in the Running
    // state.
    _sessionIcon->setEnabled(state == QLatin1String("Running"));
    int value = 0, maximum = 0;
    // A fraction of 0.42 gives 42 of 100. A finished one gives a maximum of 0, which Qt draws as a
    // busy bar without a value, so setValue() is skipped below.
    syncProgressBar(s.progress(), &value, &maximum);
    _progressBar->setMaximum(maximum);
    if (maximum != 0) _progressBar->setValue(value);
    _sessionStatsLabel->setText(texts.sessionStats);
}

// Opens the details behind the error icon and the two counters on a left press. The event is only
// observed: it goes on to the base class in each case.
bool SyncItemWidget2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress) {
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("type: %1, obj: %2").arg(int(event->type())).arg(quintptr(watched), 0, 16));
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Tested again here because up to a second may have passed since the last refresh, and the
        // labels stay clickable after the account has gone.
        if (m_task->account() && !m_task->isDeleted() && (mouse->buttons() & Qt::LeftButton)) {
            // One dialog serves both error views, created on first use as a child of the row and
            // so destroyed with it. Each click loads the table anew before showing it.
            if (!m_errorDialog) m_errorDialog = new SyncErrorDialog(this);
            if (watched == _errorIcon) {
                m_errorDialog->loadSessionErrors(m_task);
                m_errorDialog->show();
            } else if (watched == _fileErrorsLabel) {
                m_errorDialog->loadFileErrors(m_task);
                m_errorDialog->show();
            } else if (watched == _fileConflictsLabel) {
                // Conflicts have a dialog of their own, looked up by account and not by task.
                dialogServices().showConflictedFiles(m_task->account());
            }
        }
    }
    return ListItemWidget::eventFilter(watched, event);
}

// Toggles the task. A stopped task without a remote selection has nothing to sync, so the settings
// are offered first.
void SyncItemWidget2::onControlButtonPressed() {
    // May be null, in which case the task is still started or stopped and only the update at the
    // end is left out.
    const auto module = Core::getSyncModule();
    if (m_task->isStopped()) {
        // The selection is tested again after the settings dialog, since accepting it does not
        // prove that a folder was chosen; without one the task stays stopped.
        if (m_task->hasRemoteSelection()) {
            const tavelamirra::SyncError started = m_task->start();
            Q_UNUSED(started);
        } else if (dialogServices().runSyncSettings(m_task->account()) && m_task->hasRemoteSelection()) {
            const tavelamirra::SyncError started = m_task->start();
            Q_UNUSED(started);
        }
    } else {
        const tavelamirra::SyncError stopped = m_task->stop();
        Q_UNUSED(stopped);
    }
    // Runs on each path, including cancelled settings, so the module is told of whatever the
    // task's state is now.
    if (module) module->updateTask(m_task);
}

// ---- page ----

SyncWidget::SyncWidget(QWidget* parent) : QWidget(parent) {
    m_accounts = Core::getAccountManager();
    // The page owns its two actions and reuses them: each context menu is new, but adding an
    // action to a menu does not transfer ownership.
    m_settings = new QAction(widgetLocal("Sync settings"), this);
    m_module = Core::getSyncModule();
    setObjectName(QStringLiteral("SyncWidget"));
    resize(272, 208);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    _listWidget = new QListWidget(this);
    _listWidget->setObjectName(QStringLiteral("_listWidget"));
    _listWidget->setFocusPolicy(Qt::ClickFocus);
    // With this policy the list emits customContextMenuRequested, connected below, in place of
    // handling the request itself.
    _listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    _listWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    _listWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    _listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _listWidget->setResizeMode(QListView::Adjust);
    // Qt measures one item and applies its size to the rest, so the rows have to keep the same
    // height.
    _listWidget->setUniformItemSizes(true);
    _listWidget->setFrameShape(QFrame::NoFrame);
    layout->addWidget(_listWidget);
    setWindowIcon(applicationWindowIcon());
    setWindowTitle(QStringLiteral("%1 - %2").arg(widgetLocal("File sync"), QCoreApplication::applicationName()));
    m_showLocal = new QAction(widgetLocal("Show in Windows Explorer"), this);
    // Account changes matter because a task turned away by addTask() for an incomplete account can
    // get its row once the account is corrected.
    if (m_accounts) connect(m_accounts.data(), &Core::AccountManager::changed, this, &SyncWidget::onAccountChanged);
    if (m_module) {
        // Stored tasks are announced with added once the module starts,
        // after the page exists; a task set up later with updated.
        connect(m_module.data(), &tavelamirra::SyncModule::added, this, &SyncWidget::onAdded);
        // The same slot serves both signals. An update for a task that already has a row ends in
        // addTask() without effect.
        connect(m_module.data(), &tavelamirra::SyncModule::updated, this, &SyncWidget::onAdded);
        connect(m_module.data(), &tavelamirra::SyncModule::willBeRemoved, this, &SyncWidget::onRemoved);
    }
    connect(_listWidget, &QWidget::customContextMenuRequested, this, &SyncWidget::showContextMenuForItem);
    connect(m_settings, &QAction::triggered, this, &SyncWidget::onSettingsAction);
    connect(m_showLocal, &QAction::triggered, this, &SyncWidget::onViewLocal);
    updateGeometry();
    // The string form of connect is needed because a pointer to a protected slot can't be taken
    // from this class. A wrong name would show up only as a warning at run time.
    for (QScrollBar* bar : {_listWidget->verticalScrollBar(), _listWidget->horizontalScrollBar()})
        // The list's own (protected) slot: the row widgets follow scrolling.
        connect(bar, SIGNAL(valueChanged(int)), _listWidget, SLOT(updateEditorGeometries()));
    // Tasks the module holds already.
    if (m_module && m_module->isInitialized())
        for (const auto& task : m_module->taskItems()) addTask(task);
}

SyncWidget::~SyncWidget() { closeContextMenu(); }

int SyncWidget::rowCount() const { return _listWidget->count(); }

// Adds a row unless the task is null, its account is missing or incomplete, or it has a row
// already. Callers may therefore pass the same task repeatedly.
void SyncWidget::addTask(const QSharedPointer<tavelamirra::SyncTask>& task) {
    if (!task) return;
    const auto account = task->account();
    const QString id = task->id();
    const QString name = account ? account->properties()->name() : QString();
    // A missing account is turned into a problem text as well, so the single test below covers
    // both cases and account can be used freely after it.
    const QString problem = account ? account->properties()->validate() : QStringLiteral("No account");
    if (!problem.isEmpty()) {
        if (Core::isDebugLogging())
            Core::logDebug(
                QStringLiteral(
                    "[task ID: %1, account name: %2] Hiding sync widget because account validation failed: %3")
                    .arg(id, name, problem));
        return;
    }
    // Only logged: the row is still added, and onSettingsAction() tells the user if the settings
    // are then asked for.
    if (!account->supportsSync())
        Core::logInfo(QStringLiteral("Sync capability not detected for account %1").arg(name));
    if (m_rows.value(id)) {
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("SyncWidget::onAdded() [task=%1 account=%2] Sync widget was added already")
                               .arg(id, name));
        return;
    }
    auto* row = new SyncItemWidget2(task, _listWidget);
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("Adding to %1").arg(quintptr(_listWidget->model()), 0, 16));
    // Connected and stored before select() at the end, so a selection signalled from there reaches
    // onSelected() with the row already known to the page.
    connect(row, &ListItemWidget::selected, this, &SyncWidget::onSelected);
    m_rows.insert(id, row);
    updateGeometry();
    row->select();
}

// The signal carries only an id, so the task is looked up in the module; an id it does not know is
// logged and dropped.
void SyncWidget::onAdded(QString taskId) {
    if (!m_module || !m_module->isInitialized()) {
        Core::logWarning(QStringLiteral("Sync module expected to be initialized"));
        return;
    }
    const auto task = m_module->task(taskId);
    if (!task) {
        Core::logWarning(QStringLiteral("Task not found for id %1").arg(taskId));
        return;
    }
    addTask(task);
}

void SyncWidget::onAccountChanged(QString id, QString, QVariant) {
    if (!m_module) {
        Core::logWarning(QStringLiteral("Sync module expected to be initialized"));
        return;
    }
    // Accounts change while the program starts, before the module has
    // loaded its tasks; it announces each of them when it has.
    if (!m_module->isInitialized()) {
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("Account %1 changed before the sync module started").arg(id));
        return;
    }
    // The id may belong to an account that is already gone or that can't sync; neither gets a row
    // from here.
    const auto account = m_accounts ? m_accounts->item(id) : nullptr;
    if (!account || !account->supportsSync()) return;
    const auto task = m_module->findTaskForAccount(id);
    if (task)
        addTask(task);
    else if (Core::isDebugLogging())
        Core::logDebug(QStringLiteral("Task not found for account %1 (id=%2)").arg(account->properties()->name(), id));
}

void SyncWidget::onRemoved(QString taskId) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("SyncItemWidget2::onRemoved() taskId=%1").arg(taskId));
    // Taken out of the map first, so the id is free for a new row even if the widget no longer
    // exists. An unknown id gives null and ends the call.
    QPointer<SyncItemWidget2> row = m_rows.take(taskId);
    if (!row) return;
    const int at = _listWidget->row(row.data());
    // The row is the list item and the widget in one object. takeItem() only detaches it and
    // leaves ownership to the caller, so the delete below is the single one.
    if (at >= 0) _listWidget->takeItem(at);
    delete row.data();
}

// Brings the selected row into view and makes it current, using the list the item belongs to.
// Since addTask() selects each new row, the list moves to the newest one.
void SyncWidget::onSelected(QListWidgetItem* item) {
    if (!item) return;
    if (Core::isTraceLogging())
        Core::logTrace(QStringLiteral("ListWidget: %1").arg(quintptr(item->listWidget()->model()), 0, 16));
    item->listWidget()->scrollToItem(item);
    item->listWidget()->setCurrentItem(item);
}

void SyncWidget::showContextMenuForItem(QPoint p) {
    QListWidgetItem* item = _listWidget->itemAt(p);
    if (!item) return;
    // The row is remembered because popup() returns at once and the actions fire later, when the
    // click position is no longer known.
    m_contextRow = dynamic_cast<SyncItemWidget2*>(item);
    if (!m_contextRow || !m_contextRow->task()) return;
    // Drops the previous menu before its pointer is overwritten, so there is at most one at a
    // time.
    closeContextMenu();
    m_contextMenu = new QMenu(this);
    // The entry is offered only if the local folder exists at this moment.
    if (isFolder(m_contextRow->task()->localDir())) m_contextMenu->addAction(m_showLocal);
    m_contextMenu->addAction(m_settings);
    m_contextMenu->popup(_listWidget->viewport()->mapToGlobal(p));
}

void SyncWidget::onViewLocal() {
    if (!m_contextRow || !m_contextRow->task()) return;
    const QString dir = m_contextRow->task()->localDir();
    // Checked again, as the folder may have been removed while the menu was open.
    if (isFolder(dir)) dialogServices().browseToFile(dir);
}

// Opens the settings for the remembered row. The account must be complete before it is asked about
// sync support, and both come before the dialog.
void SyncWidget::onSettingsAction() {
    if (!m_contextRow || !m_contextRow->task() || !m_contextRow->task()->account()) return;
    // Held as local copies so that task and account outlive the dialog below, even if the row is
    // removed while it is open.
    const auto task = m_contextRow->task();
    const auto account = task->account();
    if (!account->properties()->validate().isEmpty()) {
        // The program's capability query skips an incomplete account and
        // marks it; the settings stay closed whatever it answers.
        dialogServices().queryServerCapabilities(account);
        return;
    }
    if (!account->supportsSync()) {
        dialogServices().showMessage(widgetLocal("Sync is not available for this account"), QMessageBox::Warning, this);
        return;
    }
    // Accepting the settings without a remote selection leaves nothing to sync, so the task is
    // stopped; cancelling leaves it as it was.
    if (dialogServices().runSyncSettings(account) && !task->hasRemoteSelection()) {
        const tavelamirra::SyncError stopped = task->stop();
        Q_UNUSED(stopped);
    }
}

// Called before a new menu is made and from the destructor, so it also has to work when no menu
// was ever opened.
void SyncWidget::closeContextMenu() { dropContextMenu(m_contextMenu); }

}  // namespace Coregui

#include "moc_SyncWidget.cpp"
