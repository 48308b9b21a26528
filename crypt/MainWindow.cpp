// The main window.
#include "MainWindow.h"

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopWidget>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QMessageBox>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <unistd.h>

#include "AboutWindow.h"
#include "BusyDialog.h"
#include "CommandLine.h"
#include "CryptUi.h"
#include "CryptVersion.h"
#include "DecryptManager.h"
#include "SettingsDialog.h"
#include "TaskManager.h"

namespace {

// Settings key for the folder the open dialogs start in; loadSettings and saveSettings both use
// it.
const char kCurrentDirKey[] = "FileDialog/currentDir";
const int kStatusMs = 5000;
const int kStatusRole = Qt::UserRole;  // the status number of a status cell
enum Column { kNameColumn = 0, kProgressColumn = 1, kStatusColumn = 2 };
// onViewChanged compares these values with the combo box's current index, so their order has to
// stay that of the box's entries.
enum View { kLatest = 0, kFinished = 1, kFailed = 2 };

// Statuses without a case of their own, such as waiting or cancelled, are drawn in black.
QColor statusColour(int status) {
    switch (status) {
    case Task::DECRYPTING: return QColor(QStringLiteral("blue"));
    case Task::FINISHED: return QColor(QStringLiteral("green"));
    case Task::ERROR: return QColor(146, 4, 4, 255);
    default: return QColor(QStringLiteral("black"));
    }
}

// Ends the process at once, before any window shows; nothing of Qt's
// shutdown runs.
[[noreturn]] void endProcess(const Crypt::CommandLine& line) {
    // The outcome is printed first because _exit runs no exit handlers and flushes no stdio
    // buffers; text still buffered at that point would be lost.
    Crypt::printOutcome(line);
    _exit(line.exitCode);
}

}  // namespace

MainWindow::MainWindow(QWidget* parent, Qt::WindowFlags flags) : QMainWindow(parent, flags) {
    _statusTimer = new QTimer(this);
    _msgBox = new QMessageBox(this);
    initCryptResources();
    setupUi(this);
    // The form's title is kept as the base: applyCommandLine may append a suffix to _title, and
    // the constructor sets the window title from it again at the end.
    _title = windowTitle();

    _statusLbl = new StatusLine(this);
    // The name is qualified because QMainWindow has a statusBar() function of its own, which would
    // make the plain name ambiguous here.
    Ui::MainWindow::statusBar->addWidget(_statusLbl, 1);
    // The button starts disabled; updateStatus enables it once the manager reports a pending file.
    _decryptBtn->setEnabled(false);
    for (QAction* action : {actionOpenFiles, actionOpenFolder, actionSettings, actionReloadFailed, actionClearFinished,
                            actionClearFailed, actionClearPending, actionClearAll})
        _phraseTxt->addAction(action);
    qApp->setStyleSheet(QStringLiteral("QStatusBar::item { border: 0px solid black } "));

    _messagesTbl->setColumnWidth(kNameColumn, 200);
    _messagesTbl->setColumnWidth(kProgressColumn, 80);
    _messagesTbl->setColumnWidth(kStatusColumn, 400);
    // Stretched sections share the free width and ignore a width set for them, so of the three
    // widths above only the progress column's 80 pixels really hold.
    _messagesTbl->horizontalHeader()->setSectionResizeMode(kNameColumn, QHeaderView::Stretch);
    _messagesTbl->horizontalHeader()->setSectionResizeMode(kProgressColumn, QHeaderView::Interactive);
    _messagesTbl->horizontalHeader()->setSectionResizeMode(kStatusColumn, QHeaderView::Stretch);
    _messagesTbl->horizontalScrollBar()->setDisabled(true);
    _messagesTbl->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _messagesTbl->verticalHeader()->hide();
    _messagesTbl->horizontalHeader()->hide();
    _messagesTbl->setGridStyle(Qt::NoPen);
    _messagesTbl->setWordWrap(true);
    _messagesTbl->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    _messagesTbl->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _messagesTbl->setDragDropMode(QAbstractItemView::DropOnly);
    _messagesTbl->setSelectionBehavior(QAbstractItemView::SelectRows);
    _messagesTbl->setSelectionMode(QAbstractItemView::NoSelection);
    // Rows stay in their order of arrival: _rowByPath finds them by position.
    _messagesTbl->setSortingEnabled(false);
    _messagesTbl->setAcceptDrops(true);
    _messagesTbl->installEventFilter(this);

    _statusTimer->setSingleShot(false);
    _statusTimer->setInterval(kStatusMs);
    // The timer repeats, but updateStatus stops it on entry, so one timeout replaces a message
    // with the counts and the timer then rests until the next message.
    connect(_statusTimer, &QTimer::timeout, this, [this] { updateStatus(); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::onAboutToQuit);
    setWindowIcon(programIcon());

    connect(actionOpenFiles, &QAction::triggered, this, &MainWindow::onOpenFiles);
    connect(actionOpenFolder, &QAction::triggered, this, &MainWindow::onOpenFolder);
    connect(actionSettings, &QAction::triggered, this, &MainWindow::onShowSettings);
    connect(actionAbout, &QAction::triggered, this, &MainWindow::onShowAbout);
    connect(actionExit, &QAction::triggered, this, &MainWindow::onExitTriggered);
    connect(actionReloadFailed, &QAction::triggered, this, &MainWindow::onReloadFailed);
    // The lambdas on the clear actions drop the checked flag that triggered carries; connected
    // directly, that flag would arrive as justTable.
    connect(actionClearAll, &QAction::triggered, this, [this] { onClearAll(); });
    connect(actionClearFinished, &QAction::triggered, this, [this] { onClearFinished(); });
    connect(actionClearFailed, &QAction::triggered, this, [this] { onClearFailed(); });
    connect(actionClearPending, &QAction::triggered, this, [this] { onClearPending(); });
    connect(actionDeleteEncrypted, &QAction::triggered, this, &MainWindow::onDeleteEncrypted);

    connect(_showPassCheck, &QCheckBox::clicked, this, &MainWindow::showPassword);
    // clicked fires only on a user's click or the shortcut, so unchecking the button in code
    // neither starts nor stops a run. The actions below follow toggled instead, which fires on
    // every change of state, so they come back when the code releases the button at a run's end.
    connect(_decryptBtn, &QPushButton::clicked, this, &MainWindow::onDecryptClicked);
    // While decrypting, nothing that changes the lists can be asked for.
    for (QAction* action :
         {actionOpenFiles, actionOpenFolder, actionReloadFailed, actionClearAll, actionDeleteEncrypted,
          actionClearFinished, actionClearFailed, actionClearPending, actionSettings})
        connect(_decryptBtn, &QPushButton::toggled, action, &QAction::setDisabled);
    _decryptBtn->setShortcut(QKeySequence(Qt::Key_Return));

    DecryptManager* decrypt = DecryptManager::instance();
    SettingsDialog* settings = SettingsDialog::instance();
    connect(settings, &SettingsDialog::numThreadChanged, decrypt, &DecryptManager::onChangeNumThreads);
    // The manager's signals are queued so that the window's slots run from the GUI thread's event
    // loop and not inside the emitting call. Those slots ask the manager for its counts, which
    // take its mutex, and a call made while that mutex was held would deadlock.
    connect(decrypt, QOverload<CryptTaskPtr>::of(&DecryptManager::statsChanged), this, &MainWindow::onDecryptStatus,
            Qt::QueuedConnection);
    connect(
        decrypt, QOverload<>::of(&DecryptManager::statsChanged), this, [this] { updateStatus(); },
        Qt::QueuedConnection);
    connect(decrypt, &DecryptManager::started, this, &MainWindow::onDecryptManagerStart, Qt::QueuedConnection);
    connect(decrypt, &DecryptManager::allFinished, this, &MainWindow::onDecryptManagerFinished, Qt::QueuedConnection);
    connect(
        decrypt, &DecryptManager::error, this, [this](const QString& msg) { updateStatus(msg); }, Qt::QueuedConnection);
    // The connection to numThreadChanged reports only later changes, so the number already
    // configured is handed over once here.
    decrypt->onChangeNumThreads(settings->numThreads());

    TaskManager* tasks = TaskManager::instance();
    BusyDialog* busy = BusyDialog::instance();
    // The dialog's opening and its accept are both queued to the GUI thread and arrive in the
    // order they were posted. A job that ends at once therefore still closes the dialog after it
    // has opened, instead of leaving it open with no job behind it.
    connect(
        tasks, QOverload<QString, bool>::of(&TaskManager::started), busy,
        [busy](const QString& msg, bool showCancel) { busy->exec(msg, showCancel); }, Qt::QueuedConnection);
    connect(tasks, &QThread::finished, busy, &QDialog::accept, Qt::QueuedConnection);
    connect(tasks, &TaskManager::filesLoaded, this, &MainWindow::onFilesLoaded, Qt::QueuedConnection);
    // The three signals share one signature, which lets a single loop connect them; statusMessage
    // is connected on its own because it also carries the persist flag.
    for (auto signal : {&TaskManager::statusCleared, &TaskManager::statusReloadFailedTask, &TaskManager::error})
        connect(
            tasks, signal, this, [this](const QString& msg) { updateStatus(msg); }, Qt::QueuedConnection);
    connect(tasks, &TaskManager::statusMessage, this, &MainWindow::updateStatus, Qt::QueuedConnection);
    connect(busy, &BusyDialog::cancelled, tasks, &TaskManager::cancel, Qt::QueuedConnection);
    connect(_viewComboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &MainWindow::onViewChanged);

    // Settings come before anything can add a table row, because loadSettings also sets _maxRows,
    // which updateTaskRow and showTasks read.
    loadSettings();
    updateStatus(QStringLiteral("Drag files and folders to start decrypting..."));
    // The command line is handled only after all connections are made, so that the messages of a
    // load job started here reach the window and the busy dialog.
    processCommandline();
    setWindowTitle(_title);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    // The window filters its own events as well as the table's, so a drop beside the table is
    // handled by the same eventFilter code.
    installEventFilter(this);
}

MainWindow::~MainWindow() {
    removeEventFilter(this);
    SettingsDialog::release();
    AboutWindow::release();
    DecryptManager::instance()->releaseInstance();
}

void MainWindow::processCommandline() { applyCommandLine(QCoreApplication::arguments()); }

void MainWindow::applyCommandLine(const QStringList& args) {
    const Crypt::CommandLine line = Crypt::parseCommandLine(args, QDir::currentPath());
    switch (line.action) {
    case Crypt::CommandLine::kNothing: return;
    // endProcess does not return, so control cannot fall through into the next case.
    case Crypt::CommandLine::kExit: endProcess(line);
    case Crypt::CommandLine::kLoadFiles:
        TaskManager::instance()->loadFiles(line.paths, line.onlyEncrypted);
        _title += line.titleSuffix;
        setWindowTitle(_title);
        return;
    case Crypt::CommandLine::kLoadList: {
        // The refusal's reason goes to standard error before the process ends.
        QString reason;
        // The direct connection runs the lambda inside the emit, so the reason is already filled
        // in when loadFromFile returns false. A queued one would deliver it only after the process
        // had ended.
        const QMetaObject::Connection capture = connect(
            TaskManager::instance(), &TaskManager::error, this, [&reason](const QString& msg) { reason = msg; },
            Qt::DirectConnection);
        const bool loaded = TaskManager::instance()->loadFromFile(line.listPath, line.onlyEncrypted);
        // The lambda holds a reference to the local reason, so it has to be disconnected before
        // this block is left; a later error would otherwise write to a dead string.
        disconnect(capture);
        if (!loaded) {
            Crypt::CommandLine failure = line;
            failure.exitCode = Crypt::kExitBadCommandLine;
            failure.error = reason;
            endProcess(failure);
        }
        return;
    }
    }
}

// QWidget::show is not virtual, so only a call made through MainWindow also raises and activates
// the window.
void MainWindow::show() {
    QMainWindow::show();
    raise();
    activateWindow();
}

void MainWindow::onSetTitle(QString title) { setWindowTitle(title); }

void MainWindow::onProgressTimer() {}

void MainWindow::onOpenFiles() {
    const QStringList files = QFileDialog::getOpenFileNames(
        this, QStringLiteral("Open Encrypted files"), _currentDir,
        QStringLiteral("Encrypted Files (*.%1);;All Files (*)").arg(DecryptManager::encryptedExtension()));
    openChosenFiles(files);
}

void MainWindow::openChosenFiles(const QStringList& files) {
    // An empty list means that the dialog was cancelled; the remembered folder then stays as it
    // was.
    if (files.isEmpty()) return;
    // For files the parent folder is remembered: choosing /data/a.bin stores /data.
    // openChosenFolder stores the chosen folder itself.
    _currentDir = QFileInfo(files.first()).absolutePath();
    saveSettings();
    TaskManager::instance()->loadFiles(files, false);
}

void MainWindow::onOpenFolder() {
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Open Directory"), _currentDir, QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    openChosenFolder(folder);
}

void MainWindow::openChosenFolder(const QString& folder) {
    if (folder.isEmpty()) return;
    _currentDir = folder;
    saveSettings();
    TaskManager::instance()->loadFiles({folder}, false);
}

void MainWindow::onShowSettings() { SettingsDialog::instance()->show(); }

void MainWindow::onShowAbout() { AboutWindow::instance()->show(); }

int MainWindow::exitCode() const {
    DecryptManager* decrypt = DecryptManager::instance();
    return Crypt::exitCodeFor(decrypt->failedCount(), decrypt->pendingCount());
}

void MainWindow::onExitTriggered() {
    DecryptManager* decrypt = DecryptManager::instance();
    // Both states are read before the stop and the cancel below, because afterwards they may
    // already be over and the question would not be asked.
    const bool decrypting = decrypt->isBusy();
    if (decrypting) decrypt->stopDecryption();
    TaskManager* tasks = TaskManager::instance();
    const bool jobRunning = tasks->isRunning();
    if (jobRunning) tasks->cancel();
    const bool ask = jobRunning || decrypting || decrypt->pendingCount() > 0;
    if (ask && !showOkCancelBox(QStringLiteral("There are current tasks. Do you want to exit?"))) return;
    QCoreApplication::exit(exitCode());
}

// Ends the program without asking. _stopping tells onDecryptManagerFinished to exit instead of
// offering a reload, and it is set before the stop so that the end of the run cannot be handled
// without it.
void MainWindow::onStopRequested() {
    _stopping = true;
    TaskManager* tasks = TaskManager::instance();
    if (tasks->isRunning()) tasks->cancel();
    DecryptManager* decrypt = DecryptManager::instance();
    if (decrypt->isBusy()) {
        decrypt->stopDecryption();
        // The stopped file is pending again only when its worker has
        // reported; the run's end (onDecryptManagerFinished) exits then.
        if (decrypt->isBusy()) return;
    }
    // Reached when no run was going or when the stop ended it at once; no later end of a run has
    // to be awaited then.
    QCoreApplication::exit(exitCode());
}

void MainWindow::onDecryptClicked(bool on) {
    if (on)
        DecryptManager::instance()->startDecryption(_phraseTxt->text());
    else
        DecryptManager::instance()->stopDecryption();
}

void MainWindow::onEnterPressed() { qDebug("enter pressed"); }

void MainWindow::resetProgressBar() {
    _progressBar->setValue(0);
    _progressLbl->setText(QStringLiteral("0%"));
}

void MainWindow::uncheckAndDisableDecrypt() {
    // Unchecking emits toggled but not clicked: the actions become available again and
    // stopDecryption is not called.
    _decryptBtn->setChecked(false);
    _decryptBtn->setEnabled(false);
}

void MainWindow::onReloadFailed() {
    // The manager's reload job keeps its own rule: only failed records return
    // to pending, and no source is touched.
    TaskManager::instance()->reloadFailed();
    // Only the rows go here, because the reload job started above moves the records themselves.
    clearRowsByStatus(Task::ERROR, true);
    resetProgressBar();
}

void MainWindow::onClearAll(bool justTable) {
    clearTable();
    if (!justTable) TaskManager::instance()->clearStatus(Task::CLEARED);
    resetProgressBar();
    uncheckAndDisableDecrypt();
}

void MainWindow::onClearFinished(bool justTable) { clearRowsByStatus(Task::FINISHED, justTable); }

void MainWindow::onClearFailed(bool justTable) { clearRowsByStatus(Task::ERROR, justTable); }

void MainWindow::onClearPending(bool justTable) {
    clearRowsByStatus(Task::WAITING, justTable);
    uncheckAndDisableDecrypt();
}

void MainWindow::onDeleteEncrypted() {
    // The manager deletes only the sources of records that finished.
    if (showOkCancelBox(QStringLiteral("Do you want to delete encrypted source files from finished tasks?")))
        TaskManager::instance()->deleteEncrypted();
}

// _view has to be set before showTasks, since updateTaskRow filters each record by it. In the
// latest view the running records come last because showTasks keeps the end of the list: with 1200
// finished and 3 running it starts at index 203, so all the running ones are shown.
void MainWindow::onViewChanged(int view) {
    DecryptManager* decrypt = DecryptManager::instance();
    switch (view) {
    case kLatest:
        _view = kLatest;
        showTasks(decrypt->finishedTasks() + decrypt->failedTasks() + decrypt->runningTasks());
        break;
    case kFinished:
        _view = kFinished;
        showTasks(decrypt->finishedTasks());
        break;
    case kFailed:
        _view = kFailed;
        showTasks(decrypt->failedTasks());
        break;
    default: break;
    }
}

bool MainWindow::showOkCancelBox(QString question) {
    // A second question while one is open counts as Cancel.
    if (_msgBox->isVisible()) return false;
    _msgBox->setWindowTitle(QLatin1String(Crypt::kProductName));
    _msgBox->setText(question);
    _msgBox->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    _msgBox->setDefaultButton(QMessageBox::Ok);
    _msgBox->setWindowIcon(programIcon());
    // exec runs an event loop of its own, so queued signals still arrive while the question is
    // open and can ask another one; the check at the top answers those. Closing the box also
    // counts as Cancel.
    return _msgBox->exec() == QMessageBox::Ok;
}

void MainWindow::showPassword(bool on) { _phraseTxt->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); }

void MainWindow::onDecryptStatus(CryptTaskPtr task) {
    updateStatus();
    if (task) updateTaskRow(task.data());
}

void MainWindow::onFilesLoaded(QString msg) {
    updateStatus(msg);
    // A full bar belongs to an ended run, so newly loaded files start again from 0%.
    if (_progressBar->value() == _progressBar->maximum()) resetProgressBar();
}

void MainWindow::updateStatus(QString msg, bool persist) {
    DecryptManager* decrypt = DecryptManager::instance();
    const int finished = decrypt->finishedCount();
    const int pending = decrypt->pendingCount();
    const int running = decrypt->runningCount();
    const int total = decrypt->totalCount();
    if (running > 0) {
        // The files that are neither running nor pending are the ones done: with a maximum of 10,
        // 2 running and 5 pending the bar stands at 3. The floor of 0 covers a maximum smaller
        // than the number of files still open.
        _progressBar->setValue(qMax(0, _progressBar->maximum() - running - pending));
        _progressLbl->setText(_progressBar->text());
    }
    // This only ever enables the button; disabling it is left to uncheckAndDisableDecrypt, so a
    // pending count that drops to 0 during a run does not take away the means to stop it.
    if (!_decryptBtn->isEnabled() && pending > 0) _decryptBtn->setEnabled(true);
    _statusTimer->stop();
    // A message takes the place of the counts for kStatusMs, or until the next update when persist
    // is set.
    if (!msg.isEmpty()) {
        _statusLbl->setLine(QStringLiteral("   ") + msg);
        if (!persist) _statusTimer->start();
        return;
    }
    Ui::MainWindow::statusBar->clearMessage();
    _statusLbl->setLine(QStringLiteral("   %1 finished, %2 failed, %3 pending, %4 total")
                            .arg(finished)
                            .arg(decrypt->failedCount())
                            .arg(pending)
                            .arg(total));
}

void MainWindow::onDecryptManagerStart(int startNum) {
    _progressBar->setValue(0);
    _progressLbl->setText(QStringLiteral("0%"));
    // The maximum is the number of files pending at the start, the base from which updateStatus
    // works out how many are done.
    _progressBar->setMaximum(startNum);
    updateStatus();
}

void MainWindow::onDecryptManagerFinished() {
    DecryptManager* decrypt = DecryptManager::instance();
    if (_stopping) {
        QCoreApplication::exit(exitCode());
        return;
    }
    // The ended run decides the button. A reload asked for below returns the
    // failed files to pending on the task manager's thread, sooner or later:
    // counted after it, the button could stay pressed with nothing running.
    const bool idle = decrypt->pendingCount() == 0 && decrypt->runningCount() == 0;
    // A stopped run leaves files pending, and the bar then keeps its position instead of jumping
    // to 100%.
    if (decrypt->pendingCount() == 0) {
        _progressBar->setValue(_progressBar->maximum());
        _progressLbl->setText(QStringLiteral("100%"));
    }
    const int failed = decrypt->failedCount();
    if (failed > 0) {
        if (showOkCancelBox(QStringLiteral("%1 tasks have failed. Do you want to reload? ").arg(failed)))
            onReloadFailed();
        _phraseTxt->setFocus();
    }
    if (idle) uncheckAndDisableDecrypt();
    updateStatus();
}

void MainWindow::loadSettings() {
    if (_settings.contains(QLatin1String(kCurrentDirKey)))
        _currentDir = _settings.value(QLatin1String(kCurrentDirKey)).toString();
    _maxRows = 1000;
}

void MainWindow::saveSettings() { _settings.setValue(QLatin1String(kCurrentDirKey), _currentDir); }

// Returning null suppresses the context menu that QMainWindow would otherwise offer for its
// toolbars and dock widgets.
QMenu* MainWindow::createPopupMenu() { return nullptr; }

// Both managers are told to stop before either is released, so they wind down side by side. The
// task manager goes first because its thread calls into the decryption manager, which must outlive
// those calls.
void MainWindow::onAboutToQuit() {
    TaskManager::instance()->cancel();
    DecryptManager::instance()->stopDecryption();
    TaskManager::instance()->releaseInstance();
    DecryptManager::instance()->releaseInstance();
    if (_statusLbl) _statusLbl->deleteLater();
    _statusLbl = nullptr;
    clearTable();
    saveSettings();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // The close is always refused; the program ends through QCoreApplication::exit in
    // onExitTriggered, so answering Cancel there leaves the window open.
    event->ignore();
    onExitTriggered();
}

void MainWindow::focusInEvent(QFocusEvent* event) {
    QAccessibleEvent focus(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
    QMainWindow::focusInEvent(event);
}

bool MainWindow::focusNextPrevChild(bool next) {
    const bool moved = QWidget::focusNextPrevChild(next);
    if (!moved) _phraseTxt->setFocus(Qt::OtherFocusReason);
    // Keyboard focus never rests on the table.
    if (focusWidget() == _messagesTbl) return focusNextPrevChild(next);
    return moved;
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // Leaving the proposed action unaccepted refuses the drag. Returning true in either case keeps
    // the event from the watched widget's own drag handling.
    case QEvent::DragEnter: {
        auto* drag = static_cast<QDragEnterEvent*>(event);
        // Nothing can be dropped while decrypting.
        if (!_decryptBtn->isChecked() && drag->mimeData()->hasFormat(QStringLiteral("text/uri-list")))
            drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        drop->acceptProposedAction();
        TaskManager::instance()->loadUrls(drop->mimeData()->urls(), false);
        return true;
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Taken here because a table uses Tab to move between its cells. The result of the focus
        // change is also the filter's: false lets the key go on to the widget.
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) return focusNextPrevChild(key == Qt::Key_Tab);
        break;
    }
    case QEvent::FocusIn:
        // The filter also sees the table's events, but only the window's own focus is reported to
        // accessibility clients.
        if (watched == this) {
            QAccessibleEvent focus(this, QAccessible::Focus);
            QAccessible::updateAccessibility(&focus);
        }
        break;
    default: break;
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::updateTaskRow(const CryptTask* task) {
    const int status = task->status();
    // A filtered view skips records of other statuses before the row limit is checked, so they can
    // neither add a row nor empty the table.
    if (_view == kFinished && status != Task::FINISHED) return;
    if (_view == kFailed && status != Task::ERROR) return;
    // With _maxRows at 1000 the table can reach 1001 rows; the next update empties it together
    // with _rowByPath, and its record then becomes row 0.
    if (_messagesTbl->rowCount() > _maxRows) clearTable();

    const QString source = task->sourcePath();
    // When the input has been renamed, its entry moves to the new path, so the existing row is
    // updated and no second one is added for the same file.
    if (task->inputRenamed && _rowByPath.contains(task->originalPath()))
        _rowByPath.insert(source, _rowByPath.take(task->originalPath()));

    qint64 row = -1;
    if (_rowByPath.contains(source)) {
        // After a stale number is removed this update shows nothing; the next one for the path
        // finds no entry and appends a new row.
        row = _rowByPath.value(source);
        // A row number that no longer fits the table is dropped, not used.
        if (row < 0 || row >= _messagesTbl->rowCount()) {
            _rowByPath.remove(source);
            return;
        }
    } else {
        row = _messagesTbl->rowCount();
        _messagesTbl->insertRow(static_cast<int>(row));
        for (int column : {kNameColumn, kProgressColumn, kStatusColumn})
            _messagesTbl->setItem(static_cast<int>(row), column, new QTableWidgetItem());
        _rowByPath.insert(source, row);
    }
    const int r = static_cast<int>(row);
    // The items are looked up again and tested, because item() returns null for a cell that holds
    // none.
    if (QTableWidgetItem* name = _messagesTbl->item(r, kNameColumn)) name->setText(QFileInfo(source).fileName());
    if (QTableWidgetItem* progress = _messagesTbl->item(r, kProgressColumn))
        progress->setText(QString::number(task->progress() * 100.0, 'f', 1) + QLatin1Char('%'));
    if (QTableWidgetItem* state = _messagesTbl->item(r, kStatusColumn)) {
        state->setText(task->statusText());
        state->setData(kStatusRole, status);
        state->setForeground(statusColour(status));
    }
    _messagesTbl->resizeRowToContents(r);
    _messagesTbl->scrollToBottom();
}

void MainWindow::clearRowsByStatus(Task::STATUS status, bool justTable) {
    if (status == Task::CLEARED) {
        clearTable();
    } else {
        // Removing a row shifts all the rows below it, so the stored positions would point at
        // other files' rows; the whole map is dropped rather than corrected.
        _rowByPath.clear();
        // The index advances only past a row that stays. After a removal the next row has moved up
        // to the same index: with rows 0 and 1 both matching, row 0 is removed twice.
        for (int row = 0; row < _messagesTbl->rowCount();) {
            const QTableWidgetItem* state = _messagesTbl->item(row, kStatusColumn);
            const int rowStatus = state ? state->data(kStatusRole).toInt() : -1;
            // Cancelled rows are cleared along with the failed ones.
            const bool match = rowStatus == status || (status == Task::ERROR && rowStatus == Task::CANCELLED);
            if (match)
                _messagesTbl->removeRow(row);
            else
                ++row;
        }
    }
    if (!justTable) TaskManager::instance()->clearStatus(status);
}

void MainWindow::showTasks(const QList<CryptTaskPtr>& tasks) {
    clearTable();
    // Only the last _maxRows records are shown: for 1200 records and a limit of 1000 the loop
    // starts at index 200, which also keeps updateTaskRow from emptying the table midway.
    for (int i = qMax(0, tasks.size() - _maxRows); i < tasks.size(); ++i) updateTaskRow(tasks.at(i).data());
}

void MainWindow::clearTable() {
    // The rows are removed explicitly because QTableWidget::clear drops the cell contents but
    // keeps the table's dimensions.
    _messagesTbl->model()->removeRows(0, _messagesTbl->rowCount());
    _messagesTbl->clear();
    // The map is emptied together with the rows, since an entry left behind would point at a row
    // that is gone or later belongs to another file.
    _rowByPath.clear();
    _messagesTbl->repaint();
}

#include "moc_MainWindow.cpp"
