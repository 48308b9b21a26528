// The transfer row: form, presentation of each state, buttons, hover texts,
// context menu, progress and focus.
#include "TransferStatusWidget.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "ApplicationLinks.h"
#include "TransferRowTexts.h"
#include "TransferTables.h"
#include "TransferTexts.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "transfers/TransferManager.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FileIconProvider.h"

namespace Coregui {

namespace {

constexpr int kTickMs = 1000;
// The bar counts in thousandths, while the transfer gives its progress as a fraction: 0.25 becomes
// 250.
constexpr int kProgressMaximum = 1000;
constexpr int kIconSize = 32;
constexpr int kButtonSize = 18;
constexpr int kTitlePoints = 10;
constexpr int kSmallPoints = 8;

// Starts from the application's default font and changes only the size.
QFont pointFont(int points) {
    QFont font;
    font.setPointSize(points);
    return font;
}

// Tab focus only, so a click does not move the keyboard focus to the button. NoContextMenu leaves
// context menu handling to the parent widget.
MultiButton* imageButton(QWidget* parent, const char* name) {
    auto* button = new MultiButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(kButtonSize, kButtonSize);
    button->setIconSize(QSize(kButtonSize, kButtonSize));
    button->setFocusPolicy(Qt::TabFocus);
    button->setContextMenuPolicy(Qt::NoContextMenu);
    return button;
}

void postAccessible(QObject* object, QAccessible::Event kind) {
    QAccessibleEvent event(object, kind);
    QAccessible::updateAccessibility(&event);
}

// The decryption offer, a blue link until its tool starts.
QString decryptLinkStyle() {
    return QStringLiteral("QPushButton{border-radius: 0px; border: none; color : blue; text-decoration:underline}");
}

// The menu action that sent a slot's signal is used once.
void dropSendingAction(QObject* sender) {
    // For a click on a button the cast gives null and nothing happens. The action is still
    // emitting its signal while the slot runs, so it is deleted later rather than at once.
    if (auto* action = qobject_cast<QAction*>(sender)) action->deleteLater();
}

}  // namespace

// A row in a list is not standalone, which gives its menu the "Clear list" entry. It starts
// without a transfer and is filled by setTransfer.
TransferStatusWidget::TransferStatusWidget(QListWidget* list) : ListItemWidget(list) { setup(nullptr, false, false); }

TransferStatusWidget::TransferStatusWidget(QWidget* parent) : ListItemWidget(parent) { setup(nullptr, true, false); }

TransferStatusWidget::~TransferStatusWidget() {
    // The check holds the transfer; a running decryption tool is the
    // activity window's and goes on.
    m_encryptWatcher.disconnect(this);
    // Cancelled only after the watcher was disconnected, so that no finished signal reaches a row
    // that is being destroyed.
    m_encryptWatcher.cancel();
    // The transfer is shared and may outlive the row.
    if (m_transfer) disconnect(m_transfer.get(), nullptr, this, nullptr);
}

// Runs once, from the constructors: buildForm adds the layout and the child widgets, and a second
// call would add them again. The order matters too, as everything after buildForm uses the widgets
// it creates, and setTransfer needs the connections, the timer and the texts in place.
void TransferStatusWidget::setup(Core::STransfer transfer, bool standalone, bool noConnections) {
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("TransferStatusWidget::setup()"));
    m_transfer.reset();
    m_actionHover = m_inspectHover = m_findHover = m_deleteHover = false;
    m_crypt.clear();
    m_standalone = standalone;
    m_noConnections = noConnections;
    // Place 1 in focusRing() is the inspect button, the first to get the focus in the inspector
    // window.
    m_focusIndex = 1;
    m_showInspect = true;
    m_alwaysShowProgress = false;
    m_decryptEnabled = true;
    m_rememberedError.clear();

    setObjectName(QStringLiteral("statusWidget"));
    // The selector names this widget alone, so the background rule does not spread to the labels
    // and buttons inside.
    setStyleSheet(QStringLiteral("#statusWidget { background-color: solid white}"));
    buildForm();
    setMinimumWidth(500);
    _progressBar->setValue(0);

    connect(_decryptBtn, &QPushButton::clicked, this, &TransferStatusWidget::onDecryptClick);
    _decryptBtn->setCursor(Qt::PointingHandCursor);
    _decryptBtn->setStyleSheet(decryptLinkStyle());
    showProgressPage();
    // Only created here; updateActions starts and stops it as the state demands.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(kTickMs);

    _titleLbl->setScaledContents(true);
    _statusLbl->setScaledContents(true);
    _inspectBtn->setImageName(QStringLiteral("inspect"));
    _findBtn->setImageName(QStringLiteral("find"));
    _actionBtn->setImageName(QStringLiteral("stop"));
    _deleteBtn->setImageName(QStringLiteral("delete"));

    // Without connections the row only displays: its image buttons, hover texts, timer and event
    // filter stay inactive.
    if (!m_noConnections) {
        connect(_inspectBtn, &QPushButton::clicked, this, &TransferStatusWidget::onInspectTriggered);
        connect(_findBtn, &QPushButton::clicked, this, &TransferStatusWidget::onFindTriggered);
        connect(_deleteBtn, &QPushButton::clicked, this, &TransferStatusWidget::onDeleteTriggered);
        connect(_actionBtn, &MultiButton::rolledOver, this, &TransferStatusWidget::onActionBtnRolledOver);
        connect(_actionBtn, &MultiButton::rolledOut, this, &TransferStatusWidget::onActionBtnRolledOut);
        connect(_inspectBtn, &MultiButton::rolledOver, this, &TransferStatusWidget::onInspectBtnRolledOver);
        connect(_inspectBtn, &MultiButton::rolledOut, this, &TransferStatusWidget::onInspectBtnRolledOut);
        connect(_findBtn, &MultiButton::rolledOver, this, &TransferStatusWidget::onFindBtnRolledOver);
        connect(_findBtn, &MultiButton::rolledOut, this, &TransferStatusWidget::onFindBtnRolledOut);
        connect(_deleteBtn, &MultiButton::rolledOver, this, &TransferStatusWidget::onDeleteBtnRolledOver);
        connect(_deleteBtn, &MultiButton::rolledOut, this, &TransferStatusWidget::onDeleteBtnRolledOut);
        // Queued because a menu hides before the chosen action sends triggered. Clearing it at
        // once would delete that action before its slot could run.
        connect(&m_menu, &QMenu::aboutToHide, this, &TransferStatusWidget::contextAboutToClose, Qt::QueuedConnection);
        connect(m_progressTimer.data(), &QTimer::timeout, this, &TransferStatusWidget::onProgressTimer);
        connect(&m_encryptWatcher, &QFutureWatcher<bool>::finished, this,
                &TransferStatusWidget::onEncryptCheckFinished);
        // The filter is also installed on the row itself, so eventFilter sees the row's own focus
        // and mouse events and has to tell them apart by the watched object.
        for (QWidget* w : std::initializer_list<QWidget*>{this, _titleLbl, _actionBtn, _inspectBtn, _findBtn,
                                                          _deleteBtn, _decryptBtn})
            w->installEventFilter(this);
    }

    // Fills the shared texts before a transfer can need them; with no transfer set yet, its
    // updateStatus call returns at once.
    retranslate();
    _progressBar->disconnect();
    _elapsedLbl->clear();
    setTransfer(std::move(transfer));

    _titleLbl->setFont(pointFont(kTitlePoints));
    _statusLbl->setFont(pointFont(kSmallPoints));
    _elapsedLbl->setFont(pointFont(kSmallPoints));
    _subtitleLbl->setFont(pointFont(kSmallPoints));
    attachToList();
}

// Builds the icon on the left and beside it a column of title, subtitle, progress with buttons,
// and status with elapsed time. Each widget has a parent that deletes it, so the members are plain
// pointers that live as long as the row.
void TransferStatusWidget::buildForm() {
    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("TransferStatusWidget"));
    resize(405, 94);
    setMinimumSize(200, 0);
    setFocusPolicy(Qt::TabFocus);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(form);
    auto* row = new QHBoxLayout(form);
    row->setContentsMargins(8, 8, 8, 8);

    auto* iconHolder = new QWidget(form);
    iconHolder->setFixedSize(kIconSize, kIconSize);
    _iconLbl = new QLabel(iconHolder);
    _iconLbl->setObjectName(QStringLiteral("_iconLbl"));
    _iconLbl->setGeometry(0, 0, kIconSize, kIconSize);
    row->addWidget(iconHolder, 0, Qt::AlignTop);

    auto* info = new QWidget(form);
    info->setObjectName(QStringLiteral("_infoContainer"));
    info->setMinimumWidth(250);
    auto* column = new QVBoxLayout(info);
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);
    row->addWidget(info, 1);

    _titleLbl = new Tav::Gui::ElidedLabel(info);
    _titleLbl->setObjectName(QStringLiteral("_titleLbl"));
    _titleLbl->setTextInteractionFlags(Qt::NoTextInteraction);
    _subtitleLbl = new Tav::Gui::ElidedLabel(info);
    _subtitleLbl->setObjectName(QStringLiteral("_subtitleLbl"));
    column->addWidget(_titleLbl);
    column->addWidget(_subtitleLbl);

    auto* progressMain = new QWidget(info);
    progressMain->setObjectName(QStringLiteral("_progressMainContainer"));
    progressMain->setMinimumSize(200, 0);
    auto* progressRow = new QHBoxLayout(progressMain);
    progressRow->setContentsMargins(0, 3, 0, 3);
    // Holds two pages in one place: the progress bar first, and the decryption offer second.
    _progressStack = new QStackedWidget(progressMain);
    _progressStack->setObjectName(QStringLiteral("_progressStack"));
    _progressPage = new QWidget(_progressStack);
    _progressPage->setObjectName(QStringLiteral("_progressPage"));
    auto* progressPageLayout = new QHBoxLayout(_progressPage);
    progressPageLayout->setContentsMargins(0, 0, 0, 0);
    _progressBar = new QProgressBar(_progressPage);
    _progressBar->setObjectName(QStringLiteral("_progressBar"));
    _progressBar->setMaximum(kProgressMaximum);
    _progressBar->setTextVisible(false);
    _progressBar->setOrientation(Qt::Horizontal);
    progressPageLayout->addWidget(_progressBar);
    _decryptPage = new QWidget(_progressStack);
    _decryptPage->setObjectName(QStringLiteral("_decryptPage"));
    auto* decryptLayout = new QHBoxLayout(_decryptPage);
    decryptLayout->setContentsMargins(0, 0, 0, 0);
    _decryptBtn = new QPushButton(_decryptPage);
    _decryptBtn->setObjectName(QStringLiteral("_decryptBtn"));
    _decryptBtn->setFlat(true);
    _decryptBtn->setFocusPolicy(Qt::TabFocus);
    decryptLayout->addWidget(_decryptBtn);
    decryptLayout->addStretch();
    _progressStack->addWidget(_progressPage);
    _progressStack->addWidget(_decryptPage);
    _progressStack->setCurrentIndex(0);
    progressRow->addWidget(_progressStack, 1);

    auto* buttons = new QWidget(progressMain);
    buttons->setObjectName(QStringLiteral("_buttonsContainer"));
    buttons->setMinimumSize(0, 20);
    buttons->setMaximumSize(1000, 20);
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 5);
    _deleteBtn = imageButton(buttons, "_deleteBtn");
    _inspectBtn = imageButton(buttons, "_inspectBtn");
    _findBtn = imageButton(buttons, "_findBtn");
    _actionBtn = imageButton(buttons, "_actionBtn");
    // The same order as focusRing(), so that Tab in the inspector follows the buttons from left to
    // right. Change both together.
    for (MultiButton* b : {_deleteBtn, _inspectBtn, _findBtn, _actionBtn}) buttonRow->addWidget(b);
    QWidget::setTabOrder(_findBtn, _actionBtn);
    progressRow->addWidget(buttons);
    column->addWidget(progressMain);

    auto* status = new QWidget(info);
    status->setObjectName(QStringLiteral("_statusContainer"));
    auto* statusRow = new QHBoxLayout(status);
    statusRow->setContentsMargins(0, 0, 0, 0);
    _statusLbl = new Tav::Gui::ElidedLabel(status);
    _statusLbl->setObjectName(QStringLiteral("_statusLbl"));
    _statusLbl->setMinimumSize(200, 0);
    _statusLbl->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _elapsedLbl = new QLabel(status);
    _elapsedLbl->setObjectName(QStringLiteral("_elapsedLbl"));
    _elapsedLbl->setMinimumSize(80, 0);
    _elapsedLbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The status line takes the spare width, and the elapsed time keeps at least its 80 pixels.
    statusRow->addWidget(_statusLbl, 1);
    statusRow->addWidget(_elapsedLbl);
    column->addWidget(status);
}

// Binds the row to a transfer and draws it completely. A null transfer is ignored and the row
// keeps the one it has.
void TransferStatusWidget::setTransfer(Core::STransfer transfer) {
    if (!transfer) return;
    // Setting the same transfer again is skipped, but a row without connections goes on, since
    // this call is its way to be redrawn.
    if (transfer == m_transfer && !m_noConnections) return;
    // Signals of the former transfer would otherwise go on changing a row that now shows another
    // one.
    if (m_transfer) disconnect(m_transfer.get(), nullptr, this, nullptr);
    // Back to the bar before updateActions runs, because that call may start a new encryption
    // check for this transfer.
    showProgressPage();
    // A check still running belongs to the former transfer, and its answer must not be applied to
    // the new one.
    m_encryptWatcher.cancel();
    m_transfer = std::move(transfer);
    if (!m_noConnections) {
        Core::Transfer* t = m_transfer.get();
        connect(t, &Core::Transfer::statusChanged, this, &TransferStatusWidget::onStateChanged, Qt::UniqueConnection);
        connect(t, &Core::Transfer::retryTimerTick, this, &TransferStatusWidget::onRetryTimerTick,
                Qt::UniqueConnection);
        connect(t, &Core::Transfer::propertyChanged, this, &TransferStatusWidget::onTransferPropertyChanged,
                Qt::UniqueConnection);
    }
    updateStatus();
    updateTitles();
    updateActions();
    // A finished transfer needs no bar unless the owner asked for it to stay. In the other case
    // onTransferProgress sets the bar and redraws the texts.
    if (!m_alwaysShowProgress && state() == Core::TaskState::Finished)
        _progressBar->hide();
    else
        onTransferProgress(m_transfer->properties()->progress());
    connectMonitorRequests(this);
    updateIcon();
}

// Stops following the transfer but keeps the pointer to it, so the row still shows its last state.
// takeOver drops the pointer afterwards.
void TransferStatusWidget::release() {
    if (m_transfer) disconnect(m_transfer.get(), nullptr, this, nullptr);
    if (m_progressTimer) m_progressTimer->stop();
    m_encryptWatcher.cancel();
    m_menu.hide();
}

// Reuses the row for another transfer instead of building a new one. It refuses, changing nothing,
// when given null or while the row is tied to a decryption; the caller must then use another row.
bool TransferStatusWidget::takeOver(Core::STransfer transfer) {
    if (!transfer || m_crypt || m_cryptRunning) return false;
    release();
    // Without this, setTransfer would take the same transfer for one already shown and return,
    // leaving it disconnected by release().
    m_transfer.reset();
    // A hover flag left set would make updateStatus return early and keep the former transfer's
    // text on the row.
    m_actionHover = m_inspectHover = m_findHover = m_deleteHover = false;
    m_focusIndex = 1;
    // Otherwise a stopped transfer could show the error of the one before it.
    m_rememberedError.clear();
    // The clearing tied to the menu's hiding is queued and comes later; until then the old entries
    // would block a new menu.
    clearMenu();
    deselect();
    // What the previous transfer left on the form, back as set-up made it.
    _decryptBtn->setText(RowTexts::shared().unlockEncrypted);
    _decryptBtn->setEnabled(true);
    _decryptBtn->setCursor(Qt::PointingHandCursor);
    // Setting a style sheet makes Qt restyle the widget, so it is done only when the sheet
    // differs.
    if (_decryptBtn->styleSheet() != decryptLinkStyle()) _decryptBtn->setStyleSheet(decryptLinkStyle());
    for (MultiButton* button : {_actionBtn, _inspectBtn, _findBtn, _deleteBtn}) {
        button->setDown(false);
        button->setEnabled(true);
    }
    _actionBtn->setImageName(QStringLiteral("stop"));
    _progressBar->setValue(0);
    _progressBar->show();
    _elapsedLbl->clear();
    setTransfer(std::move(transfer));
    return true;
}

// Most methods ask this first. It covers both a row without a transfer and a transfer whose
// validate() returns something.
bool TransferStatusWidget::isValid() { return m_transfer && m_transfer->validate().isEmpty(); }

// The menu entry follows the same flag, through fillMenu.
void TransferStatusWidget::setShowInspect(bool show) {
    m_showInspect = show;
    _inspectBtn->setVisible(show);
}

// Takes effect at the next state change or new transfer; a bar already hidden is not shown here.
void TransferStatusWidget::setAlwaysShowProgress(bool on) { m_alwaysShowProgress = on; }

void TransferStatusWidget::setDecryptEnabled(bool on) { m_decryptEnabled = on; }

// Empty without a transfer or its properties, so callers can compare the result with any state
// without a null check.
QString TransferStatusWidget::state() const {
    return m_transfer && m_transfer->properties() ? m_transfer->properties()->state() : QString();
}

// ---- progress ----

void TransferStatusWidget::onTransferProgress(float progress) {
    if (!isValid()) return;
    // A finished transfer always gets a full bar, whatever fraction it reported last. Otherwise
    // the fraction is cut to whole thousandths, so 0.4567 gives 456.
    if (state() == Core::TaskState::Finished)
        _progressBar->setValue(kProgressMaximum);
    else
        _progressBar->setValue(int(kProgressMaximum * progress));
    updateStatus();
    updateTitles();
}

// Progress is polled once a second: the property slot does not react to it, so without this timer
// the bar and the rate would stand still between state changes.
void TransferStatusWidget::onProgressTimer() {
    if (!isValid()) return;
    onTransferProgress(m_transfer->properties()->progress());
}

// The parameter hides the member state() inside this method. The tests here use the announced
// state, while the update calls at the end read the transfer's record.
void TransferStatusWidget::onStateChanged(QString /*id*/, QString state) {
    if (!isValid()) return;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("TransferStatusWidget::onStateChanged()"));
    // The entries were chosen for the former state, so an open menu is closed, except when the
    // transfer starts running.
    if (state != Core::TaskState::Running) m_menu.hide();
    if (state == Core::TaskState::Finished) {
        if (!m_alwaysShowProgress) _progressBar->hide();
        _progressBar->setValue(kProgressMaximum);
        updateIcon();
    } else if (_progressBar->isHidden()) {
        // A finished transfer that is started again gets its bar back. isHidden() is true only
        // after an explicit hide, so a row whose window is not on screen does not count.
        _progressBar->show();
        _progressBar->setValue(int(m_transfer->properties()->progress() * kProgressMaximum));
    }
    updateStatus();
    updateTitles();
    updateActions();
}

// ---- texts ----

void TransferStatusWidget::updateTitles() {
    if (!isValid()) return;
    // This runs on each timer tick, so the masked title is cached and worked out again only when
    // the title changes.
    setTitleLabel(m_redactedTitle.of(m_transfer->displayName()));
    const auto properties = m_transfer->properties();
    _subtitleLbl->setFullText(state() == Core::TaskState::Running ? m_redactedFile.of(properties->currentFile())
                                                                  : QString());
}

// A folder transfer gets the general folder icon; otherwise the icon is looked up from the local
// path.
void TransferStatusWidget::updateIcon() {
    if (!isValid()) return;
    Tav::Gui::FileIconProvider provider;
    const QIcon icon = m_transfer->isSourceFolder() ? provider.icon(QFileIconProvider::Folder)
                                                    : provider.iconForPath(m_transfer->localPath());
    _iconLbl->setPixmap(icon.pixmap(kIconSize, kIconSize));
    _iconLbl->setEnabled(true);
}

void TransferStatusWidget::updateStatus() {
    if (!isValid()) return;
    // A hover text stays while the pointer rests on its button.
    if (m_actionHover || m_inspectHover || m_findHover || m_deleteHover) return;
    // Cleared first, so only the error cases below leave a tool tip; the result is then copied to
    // the whole row.
    _statusLbl->setToolTip(QString());
    const RowTexts& t = RowTexts::shared();
    const auto properties = m_transfer->properties();
    // The rule table decides separately which status line the state gets and what happens to the
    // elapsed time.
    const StatusRule rule = statusRule(state());
    switch (rule.status) {
    case RowStatus::Empty: setStatusLabel(QString()); break;
    case RowStatus::Connecting: setStatusLabel(t.connecting); break;
    case RowStatus::Authenticating: setStatusLabel(t.authenticating); break;
    case RowStatus::Measuring: setStatusLabel(t.measuring); break;
    // Builds a line such as "[HTTPS] Downloading", then the size, the rate in brackets and the
    // time left. The prefix appears only in HTTP fallback mode.
    case RowStatus::Progress: {
        QString line;
        if (m_transfer->inHttpFallbackMode())
            line = m_transfer->inEncryptionMode() ? QStringLiteral("[HTTPS] ") : QStringLiteral("[HTTP] ");
        if (properties->transferMode() == QLatin1String("node"))
            line += t.transferring;
        else
            line += m_transfer->isDownload() ? t.downloading : t.uploading;
        line += QLatin1Char(' ') + Tav::Gui::sizeText(properties->bytesWritten(), properties->bytesExpected());
        line += QStringLiteral(" (") + Tav::Gui::rateText(double(properties->bitRate())) + QLatin1Char(')');
        const int remaining = m_transfer->estimatedSecondsRemaining();
        // Zero or less means there is no time to show, and the part is left out; a negative number
        // would also turn huge in the cast.
        if (remaining > 0)
            line += QStringLiteral(" - ") + Tav::Gui::timeText(quint64(remaining), QLatin1Char(' ') + t.remaining);
        setStatusLabel(line);
        break;
    }
    case RowStatus::Retrying: onRetryTimerTick(m_transfer->retrySecondsRemaining()); break;
    case RowStatus::Stopping: setStatusLabel(t.stopping); break;
    case RowStatus::Stopped:
        // A transfer stopped while it waited for a retry goes on showing the error that caused the
        // wait, not just "Stopped".
        if (properties->previousState() == Core::TaskState::Retrying && !m_rememberedError.isEmpty()) {
            setStatusLabel(m_rememberedError);
            _statusLbl->setToolTip(m_rememberedError);
        } else {
            setStatusLabel(t.stopped);
        }
        break;
    case RowStatus::Failed:
        // Masked before it is stored, because the Retrying and Stopped lines and the tool tips
        // reuse it as it is.
        m_rememberedError = redactedText(m_transfer->errorText());
        setStatusLabel(m_rememberedError);
        _statusLbl->setToolTip(m_rememberedError);
        break;
    case RowStatus::Queued:
        setStatusLabel(t.queued);
        // A queued transfer may come from a state in which the bar was hidden.
        _progressBar->show();
        break;
    case RowStatus::Done: setStatusLabel(t.done); break;
    }
    // The status line is cut to its width: the whole error text is the
    // tool tip of the whole row, wherever the pointer rests on it.
    QWidget::setToolTip(_statusLbl->toolTip());
    switch (rule.elapsed) {
    case RowElapsed::Empty: _elapsedLbl->clear(); break;
    case RowElapsed::Elapsed:
        // A negative duration is raised to 0 before the cast, which would otherwise make it
        // enormous.
        _elapsedLbl->setText(
            Tav::Gui::timeText(quint64(qMax<qint64>(0, m_transfer->elapsedSeconds())), QLatin1Char(' ') + t.elapsed));
        break;
    case RowElapsed::Unchanged: break;
    }
}

// Called by the transfer's countdown and also by updateStatus, so it repeats the hover test that
// keeps a button's text in place.
void TransferStatusWidget::onRetryTimerTick(int seconds) {
    if (!isValid()) return;
    if (m_actionHover || m_inspectHover || m_findHover || m_deleteHover) return;
    const RowTexts& t = RowTexts::shared();
    setStatusLabel(t.retryingIn + QLatin1Char(' ') + Tav::Gui::timeText(quint64(qMax(0, seconds)), QString()));
    _statusLbl->setToolTip(m_rememberedError);
    QWidget::setToolTip(m_rememberedError);
}

void TransferStatusWidget::setTitleLabel(QString title) {
    // The ticks set the same title again and again; the test spares the repaint and the message to
    // screen readers.
    if (title == _titleLbl->fullText()) return;
    _titleLbl->setFullText(title);
    postAccessible(this, QAccessible::NameChanged);
}

void TransferStatusWidget::setStatusLabel(QString status) {
    if (status == _statusLbl->fullText()) return;
    _statusLbl->setFullText(status);
    // While a transfer runs, the line changes about every second, and announcing each change would
    // flood a screen reader.
    if (state() != Core::TaskState::Running) postAccessible(this, QAccessible::DescriptionChanged);
}

QString TransferStatusWidget::getAccessibleTitle() { return _titleLbl->fullText(); }

// A running transfer gives its full status line. In other states the answer is the progress in
// whole percent, so 0.5 reads as "50 percent".
QString TransferStatusWidget::getAccessibleStatus() {
    if (!isValid()) return QString();
    if (state() == Core::TaskState::Running) return _statusLbl->fullText();
    return QString::number(int(m_transfer->properties()->progress() * 100)) + RowTexts::shared().percent;
}

// Refreshes the texts of all rows, but redraws only this one; the other rows redraw when their own
// language event arrives.
void TransferStatusWidget::retranslate() {
    RowTexts::refresh();
    _decryptBtn->setText(RowTexts::shared().unlockEncrypted);
    updateStatus();
}

// ---- buttons ----

void TransferStatusWidget::setActionClick(int click) {
    // The former slot is removed first, so that one click never triggers both start and stop. For
    // ActionClick::None the button stays unconnected.
    disconnect(_actionBtn, &QPushButton::clicked, this, nullptr);
    if (m_noConnections) return;
    if (click == int(ActionClick::Start))
        connect(_actionBtn, &QPushButton::clicked, this, &TransferStatusWidget::onStartTriggered);
    else if (click == int(ActionClick::Stop))
        connect(_actionBtn, &QPushButton::clicked, this, &TransferStatusWidget::onStopTriggered);
}

// Sets the buttons and the timer from the rule for the state. It must run again after a change of
// state or transfer, as nothing here is remembered between calls.
void TransferStatusWidget::updateActions() {
    if (!isValid()) {
        if (!m_noConnections)
            Core::logWarning(QStringLiteral("warning: TransferStatusWidget::updateActions() failed valid check"));
        return;
    }
    // Both buttons start enabled, so a rule that says Leave means enabled and not "as in the
    // former state".
    _findBtn->setEnabled(true);
    _inspectBtn->setEnabled(true);
    const QString s = state();
    const bool retryable = m_transfer->isRetryable();
    const ActionRule rule = actionRule(s, retryable);
    if (s == Core::TaskState::Failed && Core::isTraceLogging()) {
        const QString message = redactedText(m_transfer->properties()->errorMessage());
        Core::logTrace(retryable ? QStringLiteral("...Transfer error retryable - %1").arg(message)
                                 : QStringLiteral("...Transfer error not retryable - %1 ").arg(message));
    }
    // A rule without an image leaves the one the button already has.
    if (rule.image) _actionBtn->setImageName(QLatin1String(rule.image));
    _actionBtn->setEnabled(rule.click != ActionClick::None);
    setActionClick(int(rule.click));
    if (!m_noConnections && m_progressTimer) {
        // A timer already running is not started again, since that would begin its second anew and
        // delay the next tick.
        if (rule.timer == TimerRule::Start && !m_progressTimer->isActive()) m_progressTimer->start(kTickMs);
        if (rule.timer == TimerRule::Stop) m_progressTimer->stop();
    }
    if (rule.inspect != Enable::Leave) _inspectBtn->setEnabled(rule.inspect == Enable::On);
    if (rule.find != Enable::Leave) _findBtn->setEnabled(rule.find == Enable::On);
    // Comes after the rule so that it wins: a transfer in "node" mode has no folder to open from
    // here.
    if (m_transfer->properties()->transferMode() == QLatin1String("node")) _findBtn->setEnabled(false);
    if (rule.encryptionCheck) startEncryptionCheck();
    showDeleteButton(true);
    setDeleteEnabledByState();
}

// The hover flag is cleared with the button. Left set, it would make updateStatus return early and
// the hover text would stay.
void TransferStatusWidget::disableButton(MultiButton* button, bool& hover) {
    if (!button->isEnabled()) return;
    hover = false;
    button->setEnabled(false);
    updateStatus();
}

void TransferStatusWidget::disableActionButton() { disableButton(_actionBtn, m_actionHover); }

void TransferStatusWidget::disableFindButton() { disableButton(_findBtn, m_findHover); }

void TransferStatusWidget::disableInspectButton() { disableButton(_inspectBtn, m_inspectHover); }

void TransferStatusWidget::disableDeleteButton() { disableButton(_deleteBtn, m_deleteHover); }

// A null text leaves the status line as it is, but the flag is still set and the elapsed time
// cleared. From here on updateStatus and the retry countdown leave the line alone.
void TransferStatusWidget::setHover(bool& flag, const QString& text) {
    if (!text.isNull()) setStatusLabel(text);
    _elapsedLbl->clear();
    flag = true;
}

// The flag must fall before updateStatus is called, which otherwise returns without restoring the
// normal line.
void TransferStatusWidget::endHover(bool& flag, MultiButton* button) {
    flag = false;
    button->setDown(false);
    _actionBtn->update();
    updateStatus();
}

void TransferStatusWidget::onActionBtnRolledOver() {
    if (!isValid()) return;
    const RowTexts& t = RowTexts::shared();
    const QString s = state();
    // States without a branch, such as Finished, leave the text null, and setHover then keeps the
    // status line.
    QString text;
    if (s == Core::TaskState::Initializing || s == Core::TaskState::Running || s == Core::TaskState::Retrying ||
        s == Core::TaskState::Stopping)
        text = t.stop;
    else if (s == Core::TaskState::Stopped)
        text = t.resume;
    else if (s == Core::TaskState::Failed && m_transfer->isRetryable())
        text = t.retry;
    else if (s == Core::TaskState::Queued)
        text = t.start;
    setHover(m_actionHover, text);
}

void TransferStatusWidget::onActionBtnRolledOut() { endHover(m_actionHover, _actionBtn); }

void TransferStatusWidget::onInspectBtnRolledOver() { setHover(m_inspectHover, RowTexts::shared().showInMonitor); }

void TransferStatusWidget::onInspectBtnRolledOut() { endHover(m_inspectHover, _inspectBtn); }

void TransferStatusWidget::onFindBtnRolledOver() { setHover(m_findHover, RowTexts::shared().openFolder); }

void TransferStatusWidget::onFindBtnRolledOut() { endHover(m_findHover, _findBtn); }

void TransferStatusWidget::onDeleteBtnRolledOver() { setHover(m_deleteHover, RowTexts::shared().deleteOnComplete); }

void TransferStatusWidget::onDeleteBtnRolledOut() { endHover(m_deleteHover, _deleteBtn); }

// Runs after an action so that no button keeps its hover look. The row takes the focus, and in the
// inspector focusInEvent passes it on to the ring's current button.
void TransferStatusWidget::resetButtons() {
    for (MultiButton* button : {_actionBtn, _inspectBtn, _findBtn, _deleteBtn})
        if (button->isEnabled()) button->rollOut();
    setFocus(Qt::OtherFocusReason);
}

// ---- actions ----

void TransferStatusWidget::onStartTriggered() {
    if (!isValid()) return;
    // Start, Resume and Retry all come here; the transfer itself decides how to go on.
    m_transfer->start();
    resetButtons();
    dropSendingAction(sender());
}

void TransferStatusWidget::onStopTriggered() {
    if (!isValid()) return;
    // The polling ends before the stop request; updateActions applies the timer rule again when
    // the state changes.
    if (m_progressTimer) m_progressTimer->stop();
    m_transfer->stop();
    resetButtons();
    dropSendingAction(sender());
}

void TransferStatusWidget::onRemoveTriggered() {
    if (!isValid()) return;
    if (Core::isTraceLogging()) Core::logTrace(QStringLiteral("TransferStatusWidget::onRemoveTriggered()"));
    QObject* action = sender();
    // The sender and the transfer are held in locals because removing may cause this row to let go
    // of its transfer before the call returns.
    const Core::STransfer keep = m_transfer;
    if (const auto manager = Core::getTransferManager()) manager->remove(keep->id());
    resetButtons();
    dropSendingAction(action);
}

// The row only asks for the monitor by signal; the menu action that may have led here is deleted
// when the menu is cleared.
void TransferStatusWidget::onInspectTriggered() {
    if (!isValid()) return;
    emit openMonitor(m_transfer->id());
    resetButtons();
}

void TransferStatusWidget::onFindTriggered() {
    if (!isValid()) return;
    exploreTransfer(m_transfer->id());
    resetButtons();
}

void TransferStatusWidget::onBackLinkClicked() {
    // Hidden first, so the menu closes even if the transfer is no longer valid.
    m_menu.hide();
    if (!isValid()) return;
    openBackLink(backLinkTarget(m_transfer->properties()->backLink()));
}

void TransferStatusWidget::onTransferPropertyChanged(QString /*id*/, QString key, QVariant value) {
    if (!isValid()) return;
    if (key == QLatin1String("delete_upload_files_on_complete")) _deleteBtn->setEnabled(!value.toBool());
    // The record names the state before the last change only after it has
    // announced the change; the stopped line depends on it.
    if (key == QLatin1String("previous_state")) updateStatus();
}

// ---- context menu ----

void TransferStatusWidget::fillMenu() {
    // Entries still present mean the menu is in use or its queued clearing has not run yet;
    // filling it again would double them.
    if (!isValid() || !m_menu.actions().isEmpty()) return;
    const RowTexts& t = RowTexts::shared();
    const QString s = state();
    const auto properties = m_transfer->properties();
    auto add = [this](const QString& text, void (TransferStatusWidget::*slot)()) {
        QAction* action = m_menu.addAction(text);
        // Direct, so the slot has finished before the queued clearing deletes the action.
        connect(action, &QAction::triggered, this, slot, Qt::DirectConnection);
    };
    auto addInspect = [&]() {
        if (m_showInspect) add(t.showInMonitor, &TransferStatusWidget::onInspectTriggered);
    };
    auto addFolder = [&]() {
        // Only a "normal" transfer offers its folder, so other modes get no entry that leads
        // nowhere.
        if (properties->transferMode() == QLatin1String("normal"))
            add(t.openFolder, &TransferStatusWidget::onFindTriggered);
    };
    using namespace Core::TaskState;
    if (s == New) {
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("TransferStatusWidget::contextMenuEvent() -> STATE_NEW"));
        add(t.start, &TransferStatusWidget::onStartTriggered);
        add(t.remove, &TransferStatusWidget::onRemoveTriggered);
    } else if (s == Initializing || s == Authenticating || s == Measuring || s == Stopping) {
        add(t.stop, &TransferStatusWidget::onStopTriggered);
    } else if (s == Running) {
        add(t.stop, &TransferStatusWidget::onStopTriggered);
        addInspect();
        addFolder();
    } else if (s == Retrying) {
        // Uses the start slot, so the user need not wait for the countdown to end.
        add(t.retry, &TransferStatusWidget::onStartTriggered);
        add(t.stop, &TransferStatusWidget::onStopTriggered);
    } else if (s == Stopped) {
        add(t.resume, &TransferStatusWidget::onStartTriggered);
        add(t.remove, &TransferStatusWidget::onRemoveTriggered);
        addInspect();
        // With no progress there is nothing of the transfer to show in a folder yet.
        if (properties->progress() > 0) addFolder();
    } else if (s == Failed) {
        if (m_transfer->isRetryable()) add(t.retry, &TransferStatusWidget::onStartTriggered);
        add(t.remove, &TransferStatusWidget::onRemoveTriggered);
        addInspect();
        addFolder();
    } else if (s == Queued) {
        if (Core::isTraceLogging())
            Core::logTrace(QStringLiteral("TransferStatusWidget::contextMenuEvent() -> Queued"));
        add(t.start, &TransferStatusWidget::onStartTriggered);
        add(t.stop, &TransferStatusWidget::onStopTriggered);
    } else if (s == Finished) {
        add(t.remove, &TransferStatusWidget::onRemoveTriggered);
        addInspect();
        addFolder();
    }
    const QString link = properties->backLink();
    // Only a link that leads somewhere is offered.
    if (!link.isEmpty() && backLinkTarget(link).kind != BackLink::None)
        add(t.goTo + QStringLiteral(" \"%1\"").arg(redactedText(link)), &TransferStatusWidget::onBackLinkClicked);
    // Clearing concerns the whole list, so a row that stands alone does not offer it.
    if (!m_standalone) {
        m_menu.addSeparator();
        QAction* clear = m_menu.addAction(t.clearList);
        connect(clear, &QAction::triggered, this, &TransferStatusWidget::clearList);
    }
}

// Fills and opens the menu once; a second request is ignored until the menu has closed and been
// emptied. popup returns at once, so the chosen action runs later from the event loop.
void TransferStatusWidget::contextMenuEvent(const QPoint& globalPos) {
    if (!m_noConnections) Core::logDebug(QStringLiteral("TransferStatusWidget::contextMenuEvent()"));
    if (!m_menu.actions().isEmpty()) return;
    fillMenu();
    if (!m_menu.actions().isEmpty()) m_menu.popup(globalPos);
}

void TransferStatusWidget::contextMenuEvent(QContextMenuEvent* event) {
    // The right-button press opens the menu; the event itself is spent.
    event->accept();
}

void TransferStatusWidget::clearMenu() { m_menu.clear(); }

void TransferStatusWidget::contextAboutToClose() { clearMenu(); }

// When the event filter is installed on the row, it takes the right press before this method is
// reached. The right-button branch then serves a row set up without connections.
void TransferStatusWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        select();
        contextMenuEvent(event->globalPos());
        return;
    }
    resetButtons();
    ListItemWidget::mousePressEvent(event);
}

// ---- focus ----

bool TransferStatusWidget::inInspector() const {
    // The window is recognised by its object name. If that name changes, the row loses its own Tab
    // handling without any error.
    return parentWidget() && parentWidget()->objectName() == QLatin1String("DrexTransferInspectorWindow");
}

QList<MultiButton*> TransferStatusWidget::focusRing() const { return {_deleteBtn, _inspectBtn, _findBtn, _actionBtn}; }

void TransferStatusWidget::focusInEvent(QFocusEvent* event) {
    ListItemWidget::focusInEvent(event);
    _progressBar->setEnabled(true);
    // Only the selected row of a list announces the focus, so a screen reader follows the
    // selection.
    if (listWidget() && isSelected()) postAccessible(this, QAccessible::Focus);
    if (!inInspector()) return;
    const QList<MultiButton*> ring = focusRing();
    // The index is -1 once the focus has gone outside the ring; then no button is picked and the
    // row keeps the focus.
    if (m_focusIndex >= 0 && m_focusIndex < ring.size()) ring.at(m_focusIndex)->setFocus(Qt::TabFocusReason);
}

void TransferStatusWidget::focusOutEvent(QFocusEvent* event) {
    ListItemWidget::focusOutEvent(event);
    _progressBar->setEnabled(false);
}

bool TransferStatusWidget::event(QEvent* event) {
    // Tab is caught here because QWidget::event uses it to move the focus before keyPressEvent
    // would see it.
    if (event->type() == QEvent::KeyPress && inInspector()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            const QList<MultiButton*> ring = focusRing();
            const int n = ring.size();
            for (int i = 1; i <= n; ++i) {
                // Tries the buttons after the current one and wraps round. From place 3 of 4 the
                // first try is (3 + 1 + 4) % 4 = 0; from -1 it is also 0. The last try is the
                // current button itself.
                const int at = (qMax(m_focusIndex, -1) + i + n) % n;
                MultiButton* b = ring.at(at);
                if (b->isEnabled() && b->isVisible()) {
                    m_focusIndex = at;
                    b->setFocus(Qt::TabFocusReason);
                    return true;
                }
            }
            // No button is both enabled and visible. The key still counts as handled, so the focus
            // does not leave the row.
            ring.at((qMax(m_focusIndex, 0) + 1) % n)->setFocus(Qt::TabFocusReason);
            return true;
        }
    }
    return ListItemWidget::event(event);
}

bool TransferStatusWidget::eventFilter(QObject* watched, QEvent* event) {
    if (inInspector()) {
        const QList<MultiButton*> ring = focusRing();
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            // Tab pressed on a button is handed to the row's own event(), which steps through the
            // ring. For the row itself that happens anyway, so it is left out here.
            if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && watched != this) return this->event(event);
        }
        // The ring's place follows the button that holds the focus, however
        // it got there.
        if (event->type() == QEvent::FocusIn) {
            // Labels and the row itself are not in the ring, which gives -1 and leaves the index
            // unchanged.
            const int at = ring.indexOf(qobject_cast<MultiButton*>(watched));
            if (at >= 0) m_focusIndex = at;
        }
        if (event->type() == QEvent::FocusOut && watched != this) {
            // Qt has already set the new focus widget when FocusOut arrives. If it is no ring
            // button, the index becomes -1 and the next Tab starts from the first place.
            QWidget* now = QApplication::focusWidget();
            m_focusIndex = ring.indexOf(qobject_cast<MultiButton*>(now));
        }
    }
    // The bar counts as enabled while the row or a filtered child has the focus, in lists as well
    // as in the inspector.
    if (event->type() == QEvent::FocusIn) _progressBar->setEnabled(true);
    if (event->type() == QEvent::FocusOut) _progressBar->setEnabled(false);
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
        select();
        contextMenuEvent(static_cast<QMouseEvent*>(event)->globalPos());
        // Consumed, so the right press reaches neither the button under the pointer nor
        // mousePressEvent, which would ask for the menu again.
        return true;
    }
    return ListItemWidget::eventFilter(watched, event);
}

void TransferStatusWidget::changeEvent(QEvent* event) {
    // Qt sends this event when a translator is installed or removed, so the row changes its
    // language while it is shown.
    if (event->type() == QEvent::LanguageChange) retranslate();
    ListItemWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_TransferStatusWidget.cpp"
