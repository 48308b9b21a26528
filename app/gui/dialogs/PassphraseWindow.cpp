// The passphrase prompt.
#include "PassphraseWindow.h"

#include <QCloseEvent>

#include "GuiShow.h"
#include "PromptFrame.h"
#include "qk/Localisation.h"
#include "widgets/TvQWidgets.h"

namespace Coregui {

using namespace Prompt;

PassphraseWindow::PassphraseWindow(QWidget* parent) : PromptDialog(parent) {
    setupUi(this);
    // CustomizeWindowHint turns off the default title bar buttons, and only the title is asked for
    // again, so there is no close button.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    setWindowIcon(applicationWindowIcon());
    _errorLbl->hide();
    setWindowModality(Qt::ApplicationModal);
    showPicture(_image, "security-pref.png");
    connect(_okBtn, &QPushButton::clicked, this, &PassphraseWindow::onOkBtnClicked);
    connect(_cancelBtn, &QPushButton::clicked, this, &PassphraseWindow::onCancelBtnClicked);
    // textEdited comes only from the user's typing, not from setText, so filling the fields
    // through setPassphrase leaves a shown error line alone.
    connect(_passphraseFld, &QLineEdit::textEdited, this, &PassphraseWindow::onPassphraseTextEdited);
    connect(_passphraseConfirmationFld, &QLineEdit::textEdited, this, &PassphraseWindow::onPassphraseTextEdited);
    applyTexts();
    // With a fixed-size constraint the window follows its layout's size hint, so it grows and
    // shrinks as the error line shows and hides, and the user cannot resize it.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

PassphraseWindow::~PassphraseWindow() = default;

// Runs from the constructor and again on each language change. The constructor's call matters to
// setUpload, which copies one of the two message texts made here into the label.
void PassphraseWindow::applyTexts() {
    retranslateUi(this);
    setWindowTitle(localised("Protected Content - %s", applicationName()));
    m_decryptText = fromTable(TVLOCAL::format("Enter a passphrase to decrypt protected files as they are downloaded."));
    m_encryptText =
        fromTable(TVLOCAL::format("Enter a passphrase to store files in an encrypted format on the server."));
}

void PassphraseWindow::setUpload(bool upload) {
    m_decrypt = !upload;
    _messageLbl->setText(upload ? m_encryptText : m_decryptText);
}

QString PassphraseWindow::text() const { return _messageLbl->text(); }

// isVisible() is also false while the window itself is hidden, so the text reads as empty then,
// even after showError.
QString PassphraseWindow::errorText() const { return _errorLbl->isVisible() ? _errorLbl->text() : QString(); }

void PassphraseWindow::setPassphrase(const QString& passphrase) {
    _passphraseFld->setText(passphrase);
    _passphraseConfirmationFld->setText(passphrase);
}

// The answer comes from m_outcome, not from exec(). It starts as Cancelled and only a passed OK
// sets Accepted, so every other way of closing counts as a rejection.
int PassphraseWindow::run() {
    _passphraseFld->setFocus(Qt::OtherFocusReason);
    showAndRaise(this);
    exec();
    return m_outcome == Accepted ? QDialog::Accepted : QDialog::Rejected;
}

// The line is filled and shown before it takes the focus, because a hidden widget cannot have it
// and a screen reader reads the text present at that moment.
void PassphraseWindow::showError(const QString& text) {
    _errorLbl->setText(text);
    _errorLbl->show();
    _errorLbl->setFocus(Qt::OtherFocusReason);
    Tav::Gui::postFocusNotice(_errorLbl);
}

void PassphraseWindow::onOkBtnClicked() {
    _errorLbl->hide();
    // The text is taken untrimmed, so spaces count as characters and a passphrase of spaces alone
    // is not empty.
    const QString passphrase = _passphraseFld->text();
    const QString confirmation = _passphraseConfirmationFld->text();
    if (m_decrypt && passphrase.isEmpty()) {
        showError(tr("'Passphrase' field must be entered."));
        return;
    }
    // For an upload, "abc" with an empty confirmation stops here, and "abc" with "abd" stops at
    // the comparison below. A download never looks at the confirmation field.
    if (!m_decrypt && (passphrase.isEmpty() || confirmation.isEmpty())) {
        showError(tr("'Passphrase' and 'Confirm' fields must be entered."));
        return;
    }
    if (!m_decrypt && passphrase != confirmation) {
        showError(tr("Passphrase confirmation does not match."));
        return;
    }
    // size() counts UTF-16 units: 63 pass and 64 are refused, and a character outside the basic
    // plane uses up two.
    if (passphrase.size() > kMaxPassphraseLength) {
        showError(tr("Passphrase is too long. Maximum length is %1.").arg(kMaxPassphraseLength));
        return;
    }
    // The outcome and passphrase are stored before close(), since closing ends the modal loop and
    // run() reads the outcome right after it.
    m_outcome = Accepted;
    m_passphrase = passphrase;
    setResult(QDialog::Accepted);
    close();
}

void PassphraseWindow::onCancelBtnClicked() {
    // The window is closed with close(), because reject() does nothing in a PromptDialog and would
    // leave it open.
    m_outcome = Cancelled;
    setResult(QDialog::Rejected);
    close();
}

void PassphraseWindow::onPassphraseTextEdited(const QString& /*text*/) { _errorLbl->hide(); }

void PassphraseWindow::onSkipCheckBoxChanged(int state) {
    // A partially checked state counts as not skipping and keeps the fields enabled.
    const bool skip = state == Qt::Checked;
    _passphraseFld->setEnabled(!skip);
    _passphraseConfirmationFld->setEnabled(!skip);
}

void PassphraseWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) applyTexts();
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_PassphraseWindow.cpp"
