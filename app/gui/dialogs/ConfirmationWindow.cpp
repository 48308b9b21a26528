// The connection confirmation.
#include "ConfirmationWindow.h"

#include <QCloseEvent>

#include "GuiShow.h"
#include "PromptFrame.h"
#include "qk/Localisation.h"
#include "widgets/TvQWidgets.h"

namespace Coregui {

using namespace Prompt;

ConfirmationWindow::ConfirmationWindow(QWidget* parent) : PromptDialog(parent) {
    setupUi(this);
    // The title bar offers no close button, since CustomizeWindowHint drops the default ones and
    // none is asked for here.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    setWindowIcon(applicationWindowIcon());
    setWindowModality(Qt::ApplicationModal);
    showPicture(_image, "security-pref.png");
    connect(_allowBtn, &QPushButton::clicked, this, &ConfirmationWindow::onAllowBtnClicked);
    connect(_denyBtn, &QPushButton::clicked, this, &ConfirmationWindow::onDenyBtnClicked);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

ConfirmationWindow::~ConfirmationWindow() = default;

void ConfirmationWindow::setHost(const QString& host, bool restricted) {
    const QString first = restricted ? localised("An attempt is being made to connect with %s [RESTRICTED].", host)
                                     : localised("An attempt is being made to connect with %s.", host);
    // The question is looked up as a text of its own, so both forms of the first sentence share
    // it.
    _messageLbl->setText(first + fromTable(TVLOCAL::format("\nDo you want to allow this?")));
    Tav::Gui::postAccessibleEvent(this, QAccessible::DescriptionChanged);
    // The text's length depends on the host name; this has the layout ask for the label's size
    // again, and the fixed-size constraint then adapts the window.
    _messageLbl->updateGeometry();
    // A disabled box also keeps answer from setting m_remember, even if setRemember has ticked it.
    if (restricted) _rememberChk->setEnabled(false);
}

QString ConfirmationWindow::text() const { return _messageLbl->text(); }

int ConfirmationWindow::run() {
    showAndRaise(this);
    exec();
    // Anything other than Allow counts as a refusal, whatever exec returned.
    return m_outcome == Allow ? QDialog::Accepted : QDialog::Rejected;
}

void ConfirmationWindow::setRemember(bool remember) { _rememberChk->setChecked(remember); }

void ConfirmationWindow::answer(Outcome outcome) {
    // Applies to Deny as well as Allow, so a refusal can be remembered too.
    if (_rememberChk->checkState() == Qt::Checked && _rememberChk->isEnabled()) m_remember = true;
    // Stored before close, because run reads it once the modal loop has ended.
    m_outcome = outcome;
    setResult(outcome == Allow ? QDialog::Accepted : QDialog::Rejected);
    close();
}

void ConfirmationWindow::onAllowBtnClicked() { answer(Allow); }

void ConfirmationWindow::onDenyBtnClicked() { answer(Deny); }

void ConfirmationWindow::changeEvent(QEvent* event) {
    // The question itself stays: only the form's texts are applied again.
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_ConfirmationWindow.cpp"
