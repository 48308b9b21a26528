// The Inboxes page and its rows.
#include "CrateoInboxWindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include "AccountManager.h"
#include "ApplicationLinks.h"
#include "CrateoInboxManager.h"
#include "CrateoInboxTask.h"
#include "DialogServices.h"
#include "SyncRowTexts.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// Shows one row per package inbox task, with its name, status, running downloads and a start/stop
// button, and lets the user check inboxes by hand. The inbox manager's added and removed signals
// drive the page, which keeps its rows in m_rows under the task id. Each row then keeps itself
// current: it redraws its status when a task property changes, and once a second it reads status
// and running transfers anew. Commands go straight to the task, and the display follows from the
// next property change or tick.
constexpr int kCheckMs = 1000;
constexpr int kInboxButtonSize = 18;
constexpr int kTransfersHeight = 100;

// The text is passed as an argument to "%s", so a percent sign in it is not read as a format
// instruction.
QString inboxLocal(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

void setPoints(QWidget* w, int points) {
    QFont f = w->font();
    f.setPointSize(points);
    w->setFont(f);
}

// Empty when the transfer has no title property. The transfer itself must not be null.
QString transferTitle(const Core::STransfer& t) { return t->properties()->value(QStringLiteral("title")).toString(); }

}  // namespace

// ---- row ----

CrateoInboxItemWidget::CrateoInboxItemWidget(QListWidget* list) : ListItemWidget(list) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("CrateoInboxItemWidget::CrateoInboxItemWidget()"));
    setObjectName(QStringLiteral("CrateoInboxItemWidget"));
    resize(395, 119);
    setMinimumSize(200, 0);
    setFocusPolicy(Qt::TabFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 2, 0, 2);
    _icon = new QLabel(header);
    _icon->setObjectName(QStringLiteral("_icon"));
    _icon->setFixedSize(16, 16);
    _icon->setScaledContents(true);
    _icon->setPixmap(QPixmap(QStringLiteral(":/images/activity-inbox.png")));
    _inboxNameLbl = new QLabel(tr("Inbox Name"), header);
    _inboxNameLbl->setObjectName(QStringLiteral("_inboxNameLbl"));
    _controlBtn = new MultiButton(header);
    _controlBtn->setObjectName(QStringLiteral("_controlBtn"));
    _controlBtn->setFixedSize(kInboxButtonSize, kInboxButtonSize);
    _controlBtn->setIconSize(QSize(kInboxButtonSize, kInboxButtonSize));
    headerLayout->addWidget(_icon);
    headerLayout->addWidget(_inboxNameLbl);
    headerLayout->addStretch();
    headerLayout->addWidget(_controlBtn);
    widget_3 = new QWidget(this);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    auto* transfers = new QVBoxLayout(widget_3);
    transfers->setContentsMargins(0, 2, 0, 2);
    _currentTitle = new QLabel(tr("Title"), widget_3);
    _currentTitle->setObjectName(QStringLiteral("_currentTitle"));
    _progressBar = new QProgressBar(widget_3);
    _progressBar->setObjectName(QStringLiteral("_progressBar"));
    // A range of 0 to 0 makes Qt draw a busy indicator. The row shows that something is running,
    // not how far it has got.
    _progressBar->setRange(0, 0);
    _progressBar->setValue(-1);
    _progressBar->setTextVisible(false);
    transfers->addWidget(_currentTitle);
    transfers->addWidget(_progressBar);
    auto* status = new QWidget(this);
    auto* statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 2, 0, 2);
    _statusLbl = new QLabel(tr("Status"), status);
    _statusLbl->setObjectName(QStringLiteral("_statusLbl"));
    statusLayout->addWidget(_statusLbl);
    layout->addWidget(header);
    layout->addWidget(widget_3);
    layout->addWidget(status);
    layout->addStretch();

    setPoints(_inboxNameLbl, 10);
    setPoints(_currentTitle, 8);
    setPoints(_statusLbl, 8);
    _currentTitle->clear();
    _statusLbl->setText(inboxLocal("Stopped"));
    attachToList();
    // The timer is a child of the row and ends with it. Polling is needed because the time to the
    // next check and the list of running transfers are read, not signalled to the row.
    m_timer = new QTimer(this);
    connect(m_timer.data(), &QTimer::timeout, this, &CrateoInboxItemWidget::onCheckTimeout);
    m_timer->start(kCheckMs);
    _controlBtn->setImageName(QStringLiteral("play"));
    connect(_controlBtn, &QPushButton::clicked, this, &CrateoInboxItemWidget::onControlButtonPressed);
    // The transfer area starts collapsed; updateTransfersStatus opens it when a download is
    // running.
    widget_3->setMaximumHeight(0);
    widget_3->hide();
}

CrateoInboxItemWidget::~CrateoInboxItemWidget() = default;

// Moves the row to another task, or to none. The old task is disconnected first, or its changes
// would go on refreshing a row that no longer shows it. With a null task nothing is redrawn here;
// the next timer tick, within about a second, switches the row to "No Inbox".
void CrateoInboxItemWidget::setTask(std::shared_ptr<Core::CrateoInboxTask> task) {
    if (m_task) disconnect(m_task.get(), nullptr, this, nullptr);
    m_task = std::move(task);
    if (!m_task) return;
    updateInboxStatus();
    connect(m_task.get(), &Core::CrateoInboxTask::propertyChanged, this, &CrateoInboxItemWidget::onTaskPropertyChanged);
}

// Which property changed does not matter, since the whole status is read again.
void CrateoInboxItemWidget::onTaskPropertyChanged(QString, QVariant) { updateInboxStatus(); }

void CrateoInboxItemWidget::onCheckTimeout() {
    updateInboxStatus();
    updateTransfersStatus();
}

// Asks the task at the moment of the click instead of remembering what the button showed, by the
// same test that picks the button's picture.
void CrateoInboxItemWidget::onControlButtonPressed() {
    if (!m_task) return;
    if (m_task->isTimerActive())
        onStopButtonPressed();
    else
        onStartButtonPressed();
}

// Leaves the button alone: its picture changes once updateInboxStatus sees the timer inactive.
void CrateoInboxItemWidget::onStopButtonPressed() {
    if (m_task) m_task->stop();
}

void CrateoInboxItemWidget::onStartButtonPressed() {
    if (m_task) m_task->start();
}

// Redraws everything but the transfer area from the task's present properties. Without a task it
// also collapses that area, because updateTransfersStatus returns early in that case, and disables
// the button.
void CrateoInboxItemWidget::updateInboxStatus() {
    if (!m_task) {
        widget_3->setMaximumHeight(0);
        widget_3->hide();
        _currentTitle->hide();
        _inboxNameLbl->setText(inboxLocal("No Inbox"));
        _currentTitle->clear();
        _statusLbl->clear();
        _controlBtn->setEnabled(false);
        update();
        return;
    }
    const auto props = m_task->properties();
    _controlBtn->setEnabled(true);
    _inboxNameLbl->setText(props->value(QStringLiteral("name")).toString());
    // The text now on the label is handed in as well, so the new status can depend on the one
    // before it.
    _statusLbl->setText(
        inboxStatusText(props->state(), props->errorMessage(), m_task->secondsToNextCheck(), _statusLbl->text()));
    // The button follows the check timer, not the state's text.
    const bool active = m_task->isTimerActive();
    _controlBtn->setImageName(active ? QStringLiteral("stop") : QStringLiteral("play"));
    _controlBtn->setToolTip(active ? inboxLocal("Stop automatic checking and inbox transfers.")
                                   : inboxLocal("Start automatic checking and resume inbox transfers."));
}

// Shows or collapses the transfer area according to the "pull" transfers now running for the
// task's account. They are matched by account, not by inbox task. A missing transfer manager
// counts as nothing running.
void CrateoInboxItemWidget::updateTransfersStatus() {
    if (!m_task) return;
    const auto manager = Core::getTransferManager();
    const QList<Core::STransfer> running =
        manager ? manager->runningTransfers(m_task->properties()->accountId(), QStringLiteral("pull"))
                : QList<Core::STransfer>();
    if (!running.isEmpty()) {
        // The maximum height has to be raised along with show(), since the collapsed state sets it
        // to 0 and the area would stay invisible.
        widget_3->setMaximumHeight(kTransfersHeight);
        widget_3->show();
        _currentTitle->show();
        // One transfer shows just its title. With three running, the first one titled "Rushes",
        // the label reads "Rushes (+ 2)": the number counts the others, not the total.
        _currentTitle->setText(
            running.size() == 1
                ? transferTitle(running.front())
                : QString::fromStdString(TVLOCAL::format(
                      "%s (+ %d)", transferTitle(running.front()).toUtf8().constData(), int(running.size() - 1))));
    } else {
        // Both steps undo the opening above: height back to 0 and hidden, so that an idle row
        // takes up less room.
        widget_3->setMaximumHeight(0);
        widget_3->hide();
        _currentTitle->clear();
        _currentTitle->hide();
    }
    update();
}

// ---- page ----

CrateoInboxWindow::CrateoInboxWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CrateoInboxWindow"));
    resize(548, 449);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(8, 8, 8, 0);
    _listWidget = new QListWidget(this);
    _listWidget->setObjectName(QStringLiteral("_listWidget"));
    _listWidget->setFocusPolicy(Qt::ClickFocus);
    _listWidget->setFrameShape(QFrame::NoFrame);
    _listWidget->setTabKeyNavigation(true);
    _listWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    _listWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    _listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _listWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    _listWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(_listWidget);
    auto* buttons = new QWidget(this);
    buttons->setObjectName(QStringLiteral("_buttonsWidget"));
    buttons->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* buttonsLayout = new QHBoxLayout(buttons);
    buttonsLayout->setContentsMargins(0, 8, 0, 8);
    buttonsLayout->addStretch();
    _checkNow = new QPushButton(buttons);
    _checkNow->setObjectName(QStringLiteral("_checkNow"));
    _checkNow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _checkNow->setMinimumWidth(75);
    buttonsLayout->addWidget(_checkNow);
    layout->addWidget(buttons);
    // Gives the button its text, which was left out when it was created. It must run after
    // _checkNow exists.
    retranslate();

    setWindowIcon(applicationWindowIcon());
    setWindowTitle(QString::fromStdString(
        TVLOCAL::format("Crateo Inboxes - %s", QCoreApplication::applicationName().toUtf8().constData())));
    // updateEditorGeometries is a protected slot of the item view, so it is connected by name; a
    // member pointer would not compile here. It moves the widgets placed on the items along as the
    // list scrolls.
    for (QScrollBar* bar : {_listWidget->verticalScrollBar(), _listWidget->horizontalScrollBar()})
        connect(bar, SIGNAL(valueChanged(int)), _listWidget, SLOT(updateEditorGeometries()));
    // These three actions belong to the page and are reused by every context menu, so they are
    // connected just once, below. Their texts are set when a menu opens.
    m_checkItem = new QAction(this);
    m_openFolder = new QAction(this);
    m_settings = new QAction(this);
    // Without a manager the page is still built, but no signal will fill it. No rows are made here
    // for tasks that already exist; a row comes into being only through onAdded.
    if (const auto inboxes = Core::getCrateoInboxManager()) {
        connect(inboxes.data(), &Core::CrateoInboxManager::added, this, &CrateoInboxWindow::onAdded);
        connect(inboxes.data(), &Core::CrateoInboxManager::removed, this, &CrateoInboxWindow::onRemoved);
    }
    connect(_listWidget, &QWidget::customContextMenuRequested, this, &CrateoInboxWindow::showContextMenuForItem);
    connect(m_checkItem, &QAction::triggered, this, &CrateoInboxWindow::onCheckItem);
    connect(m_openFolder, &QAction::triggered, this, &CrateoInboxWindow::onOpenFolder);
    connect(m_settings, &QAction::triggered, this, &CrateoInboxWindow::onSettingsAction);
    connect(_checkNow, &QPushButton::clicked, this, &CrateoInboxWindow::onCheckAll);
}

CrateoInboxWindow::~CrateoInboxWindow() { closeContextMenu(); }

// Only the page's button needs this. Menu texts are set each time the menu opens, and rows renew
// theirs on every tick.
void CrateoInboxWindow::retranslate() { _checkNow->setText(inboxLocal("Check now")); }

// Creates the row for a new task. An id the manager does not know is ignored silently; an account
// without package support and an id that already has a row are refused with a warning. A task that
// has no account is accepted.
void CrateoInboxWindow::onAdded(QString id) {
    const auto inboxes = Core::getCrateoInboxManager();
    const auto task = inboxes ? inboxes->item(id) : nullptr;
    if (!task) return;
    if (task->account() && !task->account()->supportsPackages()) {
        Core::logWarning(QStringLiteral("Adding to Crateo window aborted. Account does not have crateoservices."));
        return;
    }
    if (m_rows.value(id)) {
        Core::logWarning(QStringLiteral("Adding to Crateo window aborted. Already exists."));
        return;
    }
    auto* row = new CrateoInboxItemWidget(_listWidget);
    row->setTask(task);
    // Connected before select() below, so that a selection signal from that call already reaches
    // onSelected and brings the new row into view.
    connect(row, &ListItemWidget::selected, this, &CrateoInboxWindow::onSelected);
    m_rows.insert(id, row);
    row->select();
}

// Taking the entry out of the map first makes a second removal of the same id harmless: it finds
// no row and returns.
void CrateoInboxWindow::onRemoved(QString id) {
    QPointer<CrateoInboxItemWidget> row = m_rows.take(id);
    if (!row) return;
    const int at = _listWidget->row(row.data());
    // takeItem only detaches the item and leaves its deletion to the caller, which is done below.
    // The row is list item and widget in one object, so it must be deleted once only.
    if (at >= 0) _listWidget->takeItem(at);
    row->disconnect();
    // Deletion waits for the event loop, because the removal may have been set off from within one
    // of the row's own handlers.
    row->deleteLater();
}

void CrateoInboxWindow::onSelected(QListWidgetItem* item) {
    if (!item) return;
    _listWidget->scrollToItem(item);
    _listWidget->setCurrentItem(item);
}

// The position is in viewport coordinates, for itemAt as well as for mapToGlobal at the end. A
// click beside the rows opens nothing.
void CrateoInboxWindow::showContextMenuForItem(QPoint p) {
    QListWidgetItem* item = _listWidget->itemAt(p);
    if (!item) return;
    // Remembered for the actions, which run later and carry no row of their own.
    m_contextRow = dynamic_cast<CrateoInboxItemWidget*>(item);
    closeContextMenu();
    if (!m_contextRow || !m_contextRow->task()) return;
    m_contextMenu = new QMenu(this);
    m_checkItem->setText(inboxLocal("Check now"));
    m_contextMenu->addAction(m_checkItem);
    const QString folder = m_contextRow->task()->properties()->downloadDir();
    // Offered only while the download folder exists on disk, checked anew each time the menu
    // opens.
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
        m_openFolder->setText(inboxLocal("Open folder"));
        m_contextMenu->addAction(m_openFolder);
    }
    m_settings->setText(inboxLocal("Inbox settings"));
    m_contextMenu->addAction(m_settings);
    m_contextMenu->addSeparator();
    // Unlike the three shared actions, this one is created by the menu and goes away with it.
    m_contextMenu->addAction(inboxLocal("Check All"), this, &CrateoInboxWindow::onCheckAll);
    // popup() returns at once, so the menu has to outlive this method and is kept in m_contextMenu
    // until it is dropped.
    m_contextMenu->popup(_listWidget->viewport()->mapToGlobal(p));
}

// Row and task are tested again, since either may have changed between opening the menu and
// choosing the entry.
void CrateoInboxWindow::onCheckItem() {
    if (m_contextRow && m_contextRow->task()) m_contextRow->task()->checkForNewPackages();
}

void CrateoInboxWindow::onOpenFolder() {
    if (m_contextRow && m_contextRow->task())
        dialogServices().browseToFile(m_contextRow->task()->properties()->downloadDir());
}

void CrateoInboxWindow::onSettingsAction() {
    if (!m_contextRow || !m_contextRow->task()) return;
    // Called by name, so this page needs no knowledge of the application's class. The result is
    // not looked at.
    QObject* app = QCoreApplication::instance();
    QMetaObject::invokeMethod(app, "showCrateoSettingsDialog", Q_ARG(Core::SAccount, m_contextRow->task()->account()));
}

// Goes through the manager's tasks, not the rows, so a task that onAdded refused is checked as
// well. Serves both the button and the menu's "Check All".
void CrateoInboxWindow::onCheckAll() {
    const auto inboxes = Core::getCrateoInboxManager();
    if (!inboxes) return;
    for (const auto& task : inboxes->itemList())
        if (task) task->checkForNewPackages();
}

void CrateoInboxWindow::closeContextMenu() { dropContextMenu(m_contextMenu); }

}  // namespace Coregui

#include "moc_CrateoInboxWindow.cpp"
