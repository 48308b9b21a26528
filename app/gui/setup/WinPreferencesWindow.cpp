/*
 * Builds the preferences window, a row of tabs above OK, Apply and Cancel, and saves its panes as
 * one unit. OK and Apply both go through onSaveButtonClicked(), which lets the panes validate
 * first and then applies them in tab order inside a single storeChanges() call. OK closes the
 * window only when that call succeeded and m_stayOpen is still false. Panes are found by tab
 * index, so the order in createPanes() and the index constants have to agree. The Apply button
 * follows the state: on after a change, off after a save or a revert.
 */
#include "WinPreferencesWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "AccountsPrefWidget.h"
#include "Application.h"
#include "BandwidthPrefWidget.h"
#include "GeneralPrefWidget.h"
#include "LocalText.h"
#include "NetworkPrefWidget.h"
#include "PreferenceTexts.h"
#include "Registry.h"
#include "Settings.h"
#include "TransfersPrefWidget.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "widgets/TvQWidgets.h"

namespace Ui {

void WinPreferencesWindow::setupUi(QMainWindow* window) {
    window->setObjectName(QStringLiteral("WinPreferencesWindow"));
    window->resize(600, 650);
    window->setMinimumSize(600, 650);
    window->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    window->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    _contentWidget = new QWidget(window);
    _contentWidget->setObjectName(QStringLiteral("_contentWidget"));
    _contentLayout = new QVBoxLayout(_contentWidget);
    _contentLayout->setObjectName(QStringLiteral("_contentLayout"));
    _contentLayout->setSpacing(12);
    _contentLayout->setSizeConstraint(QLayout::SetMinimumSize);
    _contentLayout->setContentsMargins(11, 11, 11, 11);
    widget = new QWidget(_contentWidget);
    widget->setObjectName(QStringLiteral("widget"));
    verticalLayout_2 = new QVBoxLayout(widget);
    verticalLayout_2->setObjectName(QStringLiteral("verticalLayout_2"));
    verticalLayout_2->setSpacing(0);
    verticalLayout_2->setContentsMargins(0, 0, 0, 0);
    _tab = new Tav::Gui::TvQTabWidget(widget);
    _tab->setObjectName(QStringLiteral("_tab"));
    _tab->setFocusPolicy(Qt::StrongFocus);
    verticalLayout_2->addWidget(_tab);
    widget_2 = new QWidget(widget);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    // The fixed height policy keeps the button row at its natural height, so the tabs get the
    // extra space when the window grows.
    widget_2->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    horizontalLayout = new QHBoxLayout(widget_2);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(6);
    // Only the side margins follow the platform style; the 8 pixels above and below are fixed.
    const int side = widget_2->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    horizontalLayout->setContentsMargins(side, 8, side, 8);
    _buttonBox = new QDialogButtonBox(widget_2);
    _buttonBox->setObjectName(QStringLiteral("_buttonBox"));
    _buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Apply | QDialogButtonBox::Cancel);
    _buttonBox->setCenterButtons(false);
    horizontalLayout->addWidget(_buttonBox);
    verticalLayout_2->addWidget(widget_2);
    _contentLayout->addWidget(widget);
    window->setCentralWidget(_contentWidget);
}

}  // namespace Ui

namespace Coregui {

namespace {

constexpr int kApplyRepaintMs = 500;

// Falls back to Qt's application name when no Core::Application exists, so the title can still be
// built.
QString applicationName() {
    Core::Application* app = Core::Application::instance();
    return app ? app->productName() : QCoreApplication::applicationName();
}

}  // namespace

WinPreferencesWindow::WinPreferencesWindow(QWidget* parent) : PreferencesWindow(parent) {
    // Creates _tab and _buttonBox, which the rest of the constructor uses, so it has to come
    // first.
    setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/images/window_icon.png")));
    setWindowTitle(localText("Preferences - %s", applicationName()));
    createPanes();
    for (int i = 0; i < _tab->count(); ++i) setupPane(_tab->widget(i));

    m_ok = _buttonBox->button(QDialogButtonBox::Ok);
    m_apply = _buttonBox->button(QDialogButtonBox::Apply);
    m_cancel = _buttonBox->button(QDialogButtonBox::Cancel);
    connect(m_ok, &QPushButton::clicked, this, &WinPreferencesWindow::onOkButtonClicked);
    connect(m_apply, &QPushButton::clicked, this, &WinPreferencesWindow::onSaveButtonClicked);
    connect(m_cancel, &QPushButton::clicked, this, &WinPreferencesWindow::onCancelButtonClicked);

    _contentLayout->setContentsMargins(11, 11, 11, 11);
    // Done before centring, because the position is worked out from the final size. Example: a 600
    // by 650 window on an available area of 1920 by 1040 that starts at 0,0 goes to 660,195.
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = geometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Comes after the panes are set up, so a change reported during setup does not leave Apply
    // enabled in a fresh window.
    m_apply->setEnabled(false);
    _tab->setCurrentIndex(ACCOUNTS);
}

// The order is part of the contract: Accounts is added second, at index 1, and selectAccount()
// looks for it at ACCOUNTS. Each page added here must derive from PreferencesWidget, since
// paneAt() casts without a check. A new tab placed before Accounts would shift the index.
void WinPreferencesWindow::createPanes() {
    _tab->addTab(new GeneralPrefWidget(_tab), QIcon(QStringLiteral(":/images/general-pref.png")), localText("General"));
    _tab->addTab(new AccountsPrefWidget(_tab), QIcon(QStringLiteral(":/images/accounts-pref.png")),
                 localText("Accounts"));
    _tab->addTab(new TransfersPrefWidget(_tab), QIcon(QStringLiteral(":/images/transfers-pref.png")),
                 localText("Transfers"));
    _tab->addTab(new NetworkPrefWidget(_tab), QIcon(QStringLiteral(":/images/network-pref.png")), localText("Network"));
    _tab->addTab(new BandwidthPrefWidget(_tab), QIcon(QStringLiteral(":/images/bandwidth-pref.png")),
                 localText("Bandwidth"));
}

void WinPreferencesWindow::selectAccount(QString id) {
    m_selectedAccount = id;
    _tab->setCurrentIndex(ACCOUNTS);
    // If the tab at ACCOUNTS is of another type the cast gives null; the window is then shown
    // without a selection.
    if (auto* accountsPane = qobject_cast<AccountsPrefWidget*>(_tab->widget(ACCOUNTS)))
        accountsPane->onSelectAccount(id);
    showWindow();
}

int WinPreferencesWindow::paneCount() const { return _tab->count(); }
int WinPreferencesWindow::currentPaneIndex() const { return _tab->currentIndex(); }
// An index outside the tabs gives null, so callers stay within 0 and paneCount() - 1.
PreferencesWidget* WinPreferencesWindow::paneAt(int index) const {
    return static_cast<PreferencesWidget*>(_tab->widget(index));
}
void WinPreferencesWindow::setCurrentPaneIndex(int index) { _tab->setCurrentIndex(index); }

// Returns true only when the panes' changes were applied and stored; onOkButtonClicked() relies on
// this to decide about closing.
bool WinPreferencesWindow::onSaveButtonClicked() {
    try {
        // A pane refuses by throwing Core::Exception, which ends the loop before later panes are
        // asked. Nothing has been applied yet at that point, so a refusal cannot leave half of the
        // panes saved.
        for (int i = 0; i < paneCount(); ++i) paneAt(i)->validateInput();
    } catch (const Core::Exception& e) {
        // The first pane that refuses decides; a blank reason saves nothing
        // and asks nothing.
        const QString question = preferencesQuestion(e.message());
        if (question.isEmpty() || !Core::getUtils()->confirm(question, this)) return false;
        // The user agreed to the question: the edits of all panes are dropped, not just those of
        // the refusing one, and a store with no changes follows. The result is still false, so OK
        // leaves the window open.
        for (int i = 0; i < paneCount(); ++i) paneAt(i)->discardChanges();
        storeAll([] {});
        return false;
    }
    return storeAll([this] {
        // The panes count as saving exactly while apply() runs over them, in tab order. The whole
        // loop is handed to storeChanges(), so there is one result for all panes.
        setSavingPanes(true);
        for (int i = 0; i < paneCount(); ++i) paneAt(i)->apply();
        setSavingPanes(false);
    });
}

bool WinPreferencesWindow::storeAll(const std::function<void()>& changes) {
    m_apply->setEnabled(false);
    const Qk::Core::Error stored = Core::getSettings()->storeChanges(changes);
    // Started on success and failure alike. With the window as context object, the timer does not
    // fire once the window is gone.
    QTimer::singleShot(kApplyRepaintMs, this, &WinPreferencesWindow::onApplyTimeout);
    // Code 0 means stored; any other code takes the failure path below.
    if (stored.code() == 0) return true;
    // Not saved is not done: the window stays open for another try (once
    // there is room, say), and the user hears why.
    m_apply->setEnabled(true);
    Core::getUtils()->showMessage(localText("The preferences could not be saved: %s", stored.message()));
    return false;
}

void WinPreferencesWindow::onOkButtonClicked() {
    m_closingAfterSave = true;
    // Cleared before the save and read after it, so code that runs during the save can set it to
    // keep the window open even though the save succeeds.
    m_stayOpen = false;
    const bool saved = onSaveButtonClicked();
    m_closingAfterSave = false;
    if (saved && !m_stayOpen) close();
}

void WinPreferencesWindow::onPageChanged() {
    PreferencesWindow::onPageChanged();
    m_apply->setEnabled(true);
}

void WinPreferencesWindow::revert() {
    PreferencesWindow::revert();
    // Follows the base call, because panes that reload their values may report changes, and
    // onPageChanged() would switch Apply on again.
    m_apply->setEnabled(false);
}

// repaint() draws at once, where update() would only schedule the drawing.
void WinPreferencesWindow::onApplyTimeout() { m_apply->repaint(); }

}  // namespace Coregui

#include "moc_WinPreferencesWindow.cpp"
