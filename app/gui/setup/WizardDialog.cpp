/*
 * Loads the dialog's form at run time, puts it into the dialog's own layout and finds its parts by
 * object name. Content and buttons then go into the form's own layouts, and the button added last
 * is remembered as the default one. showModal runs the event loop until done() sets a result,
 * which accept, reject, the closeWithCode functions and the window's close box all reach. The
 * default button gets its state from setVisible, so buttons can be added in any number before the
 * dialog is shown.
 */
#include "WizardDialog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "LocalText.h"
#include "MyWizardPage.h"
#include "SetupResources.h"
#include "model/CoreServices.h"

namespace Coregui {

namespace {
constexpr int kButtonMinWidth = 80;
constexpr int kWizardBannerWidth = 150;
constexpr int kWizardBannerHeight = 57;
constexpr int kCode2 = 2, kCode3 = 3, kCode4 = 4;

// Takes any widget because addButton does; one that is no push button is left as it is.
// autoDefault goes along with default, since QDialog may otherwise make an autoDefault button the
// default by itself when it gets the focus or the dialog is shown.
void setDefaultState(QWidget* button, bool on) {
    if (auto* push = qobject_cast<QPushButton*>(button)) {
        push->setAutoDefault(on);
        push->setDefault(on);
    }
}
}  // namespace

WizardDialog::WizardDialog(QWidget* parent, bool withCancel) : QDialog(parent) {
    initSetupResources();
    m_form = loadWizardForm(QStringLiteral(":/forms/wizarddialog.ui"), this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_form);
    m_title = requireControl<QLabel>(m_form, "_titleLabel");
    m_header = requireControl<QWidget>(m_form, "_headerWidget");
    m_content = requireControl<QWidget>(m_form, "_content");
    m_buttons = requireControl<QWidget>(m_form, "_buttonContainer");
    auto* logo = requireControl<QLabel>(m_form, "_imageLabel");

    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/images/window_icon.png")));
    // The form's modality is the dialog's alone. Left on the form, a child
    // with a native window of its own (the program makes every widget
    // native), it makes that window a modal window too: one that goes with
    // the dialog without ever being hidden, so every other window stays
    // blocked for good (no input, and closing them never ends).
    setWindowModality(m_form->windowModality());
    m_form->setWindowModality(Qt::NonModal);
    setMinimumSize(m_form->minimumSize());
    setMaximumSize(m_form->maximumSize());
    resize(m_form->size());
    // Lifts only the height part of the form's minimum size set above; the minimum width stays.
    setMinimumHeight(0);

    m_title->clear();
    logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    logo->setMaximumSize(kWizardBannerWidth, kWizardBannerHeight);
    logo->setScaledContents(true);
    logo->setPixmap(wizardBanner());
    m_title->setStyleSheet(QString::fromLatin1(kWizardTitleStyle));
    m_content->setStyleSheet(QStringLiteral("font: \"Helvetica\"; font-size: 13px;"));
    m_header->setStyleSheet(QStringLiteral("background-color:#008ABF"));
    auto* frame = requireControl<QWidget>(m_form, "_contentFrame");
    QPalette white = frame->palette();
    white.setColor(QPalette::Window, Qt::white);
    frame->setPalette(white);

    if (withCancel) {
        m_cancel = new QPushButton(localText("Cancel"), this);
        connect(m_cancel, &QPushButton::clicked, this, &WizardDialog::reject);
        // Called from the constructor, this runs WizardDialog's own addButton even when a subclass
        // overrides it. Cancel stays the remembered default until another button is added.
        addButton(m_cancel);
        // A push button in a QDialog starts with autoDefault on, so it is turned off here;
        // setVisible turns it on again if Cancel is still the default button when the dialog is
        // shown.
        setDefaultState(m_cancel, false);
    }
}

WizardDialog::~WizardDialog() = default;

int WizardDialog::showModal() {
    // The modal count is the caller's seam's (GuiUtils::runModal).
    bringWindowToFront(this);
    updateGeometry();
    // The pointer is a QPointer, so a widget deleted before the dialog runs reads as null and is
    // skipped.
    if (m_initialFocus) m_initialFocus->setFocus();
    exec();
    return result();
}

void WizardDialog::setTitle(const QString& title) { m_title->setText(title); }
QString WizardDialog::titleText() const { return m_title->text(); }
void WizardDialog::setHeaderVisible(bool visible) { m_header->setVisible(visible); }
// Relies on the form giving _content a layout; addButton relies on the same for _buttonContainer.
void WizardDialog::addContent(QWidget* widget) { m_content->layout()->addWidget(widget); }

void WizardDialog::addButton(QWidget* button) {
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    button->setMinimumWidth(kButtonMinWidth);
    m_buttons->layout()->addWidget(button);
    setDefaultButton(button);
}

void WizardDialog::setDefaultButton(QWidget* button) {
    // The former default loses its state first, so that two buttons are not default at once.
    if (m_defaultButton && m_defaultButton != button) setDefaultState(m_defaultButton, false);
    m_defaultButton = button;
    // While the dialog is hidden the button is only remembered; setVisible(true) applies the state
    // later.
    if (isVisible()) setDefaultState(button, true);
}

void WizardDialog::closeWithCode3() { done(kCode3); }
void WizardDialog::closeWithCode2() { done(kCode2); }
void WizardDialog::closeWithCode4() { done(kCode4); }

void WizardDialog::accept() { done(QDialog::Accepted); }
void WizardDialog::reject() { done(QDialog::Rejected); }

void WizardDialog::setVisible(bool visible) {
    QDialog::setVisible(visible);
    if (m_defaultButton) {
        // From hiding until the next showing the default button emits nothing, so a late click on
        // it cannot trigger its action again.
        m_defaultButton->blockSignals(!visible);
        setDefaultState(m_defaultButton, visible);
    }
    updateGeometry();
}

void WizardDialog::retranslate() {
    applyFormTexts();
    setWindowTitle(windowTitle());
}

void WizardDialog::applyFormTexts() {
    // The form's own texts: the title reads "TextLabel" until a subclass
    // sets its own again.
    m_title->setText(QStringLiteral("TextLabel"));
    // Cancel exists only when the constructor was asked for it.
    if (m_cancel) m_cancel->setText(localText("Cancel"));
}

// Closing the window counts as a rejection with result 0. As reject() is virtual, a subclass's own
// version runs here too.
void WizardDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    reject();
}

void WizardDialog::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslate();
    QDialog::changeEvent(event);
}

}  // namespace Coregui

#include "moc_WizardDialog.cpp"
