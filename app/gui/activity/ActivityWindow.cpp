// The activity window and its tab widget.
#include "ActivityWindow.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "ActivityResources.h"
#include "ApplicationLinks.h"
#include "GuiShow.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "TransferTexts.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace Coregui {

namespace {

const char* const kWindowStyle =
    "QListView::item:hover {border-style: solid; border-color: rgba(100, 144, 200, 50); border-width: 1px; "
    "border-radius: 5px; background-color: qlineargradient(spread:pad, x1:1, y1:0.6765, x2:1, y2:0, stop:0 rgba(123, "
    "177, 243, 50), stop:1 rgba(201, 230, 255, 50));}QListView::item:selected {border-style: solid; border-color: "
    "rgba(100, 144, 200, 230); border-width: 1px; border-radius: 5px; background-color: qlineargradient(spread:pad, "
    "x1:1, y1:0.6765, x2:1, y2:0, stop:0 rgba(123, 177, 243, 120), stop:1 rgba(201, 230, 255, 120));}";

struct TabIcons {
    QIcon warning, sync, inbox, transfers;
};

TabIcons& icons() {
    static TabIcons i;
    return i;
}

void loadIcons() {
    initActivityResources();
    TabIcons& i = icons();
    i.warning = QIcon(QStringLiteral(":/images/warning.png"));
    i.sync = QIcon(QStringLiteral(":/images/activity-sync.png"));
    i.inbox = QIcon(QStringLiteral(":/images/activity-inbox.png"));
    i.transfers = QIcon(QStringLiteral(":/images/activity-transfers.png"));
}

}  // namespace

bool syncTaskWarns(const SyncTaskSummary& task) {
    return task.errors > 0 && task.errors != task.recoverableErrors && !task.stopped;
}

// ---- MenuTabWidget ----

MenuTabWidget::MenuTabWidget(QWidget* parent) : QTabWidget(parent), m_button(new QToolButton(nullptr)) {
    initActivityResources();
    m_button->setAutoRaise(true);
    m_button->setIcon(QIcon(QStringLiteral(":/images/menu.svg")));
    m_button->setPopupMode(QToolButton::InstantPopup);
    m_button->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    m_button->setAccessibleName(QStringLiteral("Options"));
    m_button->installEventFilter(this);
    tabBar()->installEventFilter(this);
}

MenuTabWidget::~MenuTabWidget() {
    m_button->removeEventFilter(this);
    tabBar()->removeEventFilter(this);
    // The last menu stays its owner's (the program's is the tray's); only a
    // menu replaced by another one is deleted.
    // A button never placed in the corner has no parent to delete it.
    if (!m_button->parent()) delete m_button;
}

void MenuTabWidget::setMenu(QMenu* menu) {
    if (!cornerWidget(Qt::TopRightCorner)) setCornerWidget(m_button, Qt::TopRightCorner);
    if (QMenu* previous = m_button->menu()) {
        if (previous == menu) return;
        previous->disconnect();
        delete previous;
    }
    m_button->setMenu(menu);
}

QMenu* MenuTabWidget::menu() const { return m_button->menu(); }

bool MenuTabWidget::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::FocusIn && (object == m_button || object == tabBar())) {
        QAccessibleEvent focus(object, QAccessible::Focus);
        focus.setChild(-1);
        QAccessible::updateAccessibility(&focus);
    }
    return QTabWidget::eventFilter(object, event);
}

// ---- the placeholder page ----

PlaceholderPage::PlaceholderPage(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch();
}

// ---- ActivityWindow ----

ActivityWindow::Sources ActivityWindow::coreSources() {
    Sources s;
    s.syncReady = [] {
        return Core::hasSyncModule() && Core::getSyncModule() && Core::getSyncModule()->isInitialized();
    };
    s.syncTasks = [] {
        QList<SyncTaskSummary> out;
        if (!Core::hasSyncModule()) return out;
        const auto module = Core::getSyncModule();
        if (!module) return out;
        for (const auto& task : module->taskItems()) {
            SyncTaskSummary summary;
            if (task) {
                summary.errors = task->stats().errorCount();
                summary.recoverableErrors = task->stats().recoverableErrorCount();
                summary.stopped = task->isStopped();
            }
            out << summary;
        }
        return out;
    };
    s.inboxErrors = [] {
        QStringList out;
        const auto inboxes = Core::getCrateoInboxManager();
        if (!inboxes) return out;
        for (const auto& task : inboxes->itemList())
            out << (task && task->properties() ? task->properties()->errorMessage() : QString());
        return out;
    };
    return s;
}

ActivityWindow::ActivityWindow(QWidget* parent) : ActivityWindow(coreSources(), parent) {}

ActivityWindow::ActivityWindow(Sources sources, QWidget* parent)
    : IActivityWindow(parent), m_sources(std::move(sources)) {
    build();
}

ActivityWindow::~ActivityWindow() {
    while (_tab->count() > 0) _tab->removeTab(0);
    delete m_transfers;
    delete m_sync;
    delete m_inbox;
}

void ActivityWindow::build() {
    setObjectName(QStringLiteral("ActivityWindow"));
    resize(560, 587);
    setMinimumSize(560, 0);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("_centralwidget"));
    central->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    auto* layout = new QVBoxLayout(central);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->setSpacing(12);
    _tab = new MenuTabWidget(central);
    _tab->setObjectName(QStringLiteral("_tab"));
    _tab->setDocumentMode(false);
    layout->addWidget(_tab);
    setCentralWidget(central);

    auto* next = new QAction(QStringLiteral("NextPanel"), this);
    next->setObjectName(QStringLiteral("_actionNextPanel"));
    next->setToolTip(QStringLiteral("Next Panel"));
    auto* prev = new QAction(QStringLiteral("PrevPanel"), this);
    prev->setObjectName(QStringLiteral("_actionPrevPanel"));
    prev->setToolTip(QStringLiteral("Previous Panel"));

    setWindowIcon(applicationWindowIcon());
    setWindowTitle(localText("Activity - %s", applicationName()));
    loadIcons();
    next->setShortcut(QKeySequence(Qt::CTRL + Qt::Key_Tab));
    prev->setShortcut(QKeySequence(Qt::CTRL + Qt::SHIFT + Qt::Key_Tab));
    layout->setContentsMargins(11, 11, 11, 11);

    m_transfers = new TransfersWindow(nullptr);
    m_sync = new SyncWidget(nullptr);
    m_inbox = new CrateoInboxWindow(nullptr);

    // The window's own keys live on its central widget, so that the
    // window's actions are the application's alone.
    for (QAction* action : {next, prev}) {
        action->setShortcutContext(Qt::WindowShortcut);
        central->addAction(action);
    }
    addCloseKey(this);

    connect(_tab, &QTabWidget::currentChanged, this, &ActivityWindow::onPageChanged);
    connect(next, &QAction::triggered, this, &ActivityWindow::nextPage);
    connect(prev, &QAction::triggered, this, &ActivityWindow::prevPage);
    if (Core::hasSyncModule()) {
        if (const auto module = Core::getSyncModule()) {
            connect(module.data(), &tavelamirra::SyncModule::syncEvent, this, [this] { onSyncEvent(); });
            // The window is made before the module loads its stored tasks,
            // which it then announces with added; a task set up later is
            // announced with updated.
            connect(module.data(), &tavelamirra::SyncModule::added, this, &ActivityWindow::onSyncAdded);
            connect(module.data(), &tavelamirra::SyncModule::updated, this, &ActivityWindow::onSyncAdded);
            // The task is still counted while its removal is announced.
            connect(module.data(), &tavelamirra::SyncModule::willBeRemoved, this, &ActivityWindow::onSyncRemoved,
                    Qt::QueuedConnection);
        }
    }
    if (m_sources.inboxErrors) {
        if (const auto inboxes = Core::getCrateoInboxManager()) {
            connect(inboxes.data(), &Core::CrateoInboxManager::changed, this, &ActivityWindow::onInboxEvent);
            connect(inboxes.data(), &Core::CrateoInboxManager::added, this, &ActivityWindow::onInboxAdded);
            connect(inboxes.data(), &Core::CrateoInboxManager::removed, this, &ActivityWindow::onInboxRemoved);
        }
    }

    setStyleSheet(QString::fromLatin1(kWindowStyle));
    updateTabs();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), area));
    winId();
}

void ActivityWindow::updateTabs() {
    const QString current = _tab->count() > 0 ? _tab->tabText(_tab->currentIndex()) : QString();
    while (_tab->count() > 0) _tab->removeTab(0);

    const QString transfersText = localText("Transfers");
    m_transfers->setAccessibleName(transfersText);
    _tab->addTab(m_transfers, icons().transfers, transfersText);

    const QString syncText = localText("Sync");
    const bool syncReady = m_sources.syncReady && m_sources.syncReady();
    if (syncReady && m_sources.syncTasks && !m_sources.syncTasks().isEmpty()) {
        m_sync->setAccessibleName(syncText);
        m_syncTab = _tab->addTab(m_sync, syncText);
        refreshSyncIcon();
    } else {
        m_syncTab = -1;
    }

    const QString inboxText = localText("Inboxes");
    if (m_sources.inboxErrors && !m_sources.inboxErrors().isEmpty()) {
        m_inbox->setAccessibleName(inboxText);
        m_inboxTab = _tab->addTab(m_inbox, inboxText);
        refreshInboxIcon();
    } else {
        m_inboxTab = -1;
    }

    int page = PAGE_TRANSFERS;
    if (current == inboxText && m_inboxTab != -1)
        page = PAGE_INBOXES;
    else if (current == syncText && m_syncTab != -1)
        page = PAGE_SYNC;
    showPage(page);
}

QWidget* ActivityWindow::pageWidget(int page) const {
    switch (page) {
    case PAGE_TRANSFERS: return m_transfers;
    case PAGE_SYNC: return m_sync;
    case PAGE_INBOXES: return m_inbox;
    default: return nullptr;
    }
}

void ActivityWindow::closeContextMenus() {
    m_transfers->closeContextMenu();
    m_sync->closeContextMenu();
    m_inbox->closeContextMenu();
}

void ActivityWindow::showPage(int page) {
    if (_tab->count() < 2) return;
    closeContextMenus();
    QWidget* widget = pageWidget(page);
    if (widget && _tab->indexOf(widget) >= 0) _tab->setCurrentWidget(widget);
    _tab->updateGeometry();
}

int ActivityWindow::currentPage() const {
    QWidget* widget = _tab->currentWidget();
    if (widget == m_sync) return PAGE_SYNC;
    if (widget == m_inbox) return PAGE_INBOXES;
    return PAGE_TRANSFERS;
}

int ActivityWindow::pageCount() const { return _tab->count(); }

void ActivityWindow::nextPage() {
    const int n = _tab->count();
    if (n < 2) return;
    closeContextMenus();
    _tab->setCurrentIndex((_tab->currentIndex() + 1) % n);
}

void ActivityWindow::prevPage() {
    const int n = _tab->count();
    if (n < 2) return;
    closeContextMenus();
    _tab->setCurrentIndex((_tab->currentIndex() - 1 + n) % n);
}

void ActivityWindow::bringToFront() {
    showAndRaise(this);
    const QSize size = this->size();
    resize(size.width() - 1, size.height() - 1);
    resize(size);
    update();
}

void ActivityWindow::onPageChanged(int /*index*/) {
    const QSize size = this->size();
    resize(size.width(), size.height() + 1);
    resize(size);
}

void ActivityWindow::refreshSyncIcon() {
    if (!(m_sources.syncReady && m_sources.syncReady())) return;
    m_syncWarning = false;
    if (m_sources.syncTasks)
        for (const SyncTaskSummary& task : m_sources.syncTasks())
            if (syncTaskWarns(task)) {
                m_syncWarning = true;
                break;
            }
    if (m_syncTab != -1) _tab->setTabIcon(m_syncTab, m_syncWarning ? icons().warning : icons().sync);
}

void ActivityWindow::refreshInboxIcon() {
    m_inboxWarning = false;
    if (m_sources.inboxErrors)
        for (const QString& error : m_sources.inboxErrors())
            if (!error.isEmpty()) {
                m_inboxWarning = true;
                break;
            }
    if (m_inboxTab != -1) _tab->setTabIcon(m_inboxTab, m_inboxWarning ? icons().warning : icons().inbox);
}

void ActivityWindow::onSyncEvent() { refreshSyncIcon(); }

void ActivityWindow::onSyncAdded(QString /*id*/) { updateTabs(); }

void ActivityWindow::onSyncRemoved(QString /*id*/) { updateTabs(); }

void ActivityWindow::onInboxEvent(QString /*id*/, QString prop) {
    if (prop == QLatin1String("state")) refreshInboxIcon();
}

void ActivityWindow::onInboxAdded(QString /*id*/) { updateTabs(); }

void ActivityWindow::onInboxRemoved(QString /*id*/) { updateTabs(); }

void ActivityWindow::setApplicationMenu(QMenu* menu) {
    if (menu) menu->setAccessibleName(localText("Application menu"));
    _tab->setMenu(menu);
}

QMenu* ActivityWindow::applicationMenu() const { return _tab->menu(); }

void ActivityWindow::closeEvent(QCloseEvent* event) {
    // The window and its pages live as long as the program: closing only
    // hides it.
    closeContextMenus();
    hideInsteadOfClosing(this, event);
}

void ActivityWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        m_transfers->retranslate();
        m_sync->retranslate();
        m_inbox->retranslate();
    }
    IActivityWindow::changeEvent(event);
}

}  // namespace Coregui

#include "moc_ActivityWindow.cpp"
