// The credential prompt.
#include "AuthenticationWindow.h"

#include <QCloseEvent>

#include "GuiShow.h"
#include "PromptFrame.h"
#include "qk/Localisation.h"
#include "widgets/TvQWidgets.h"

namespace Coregui {

using namespace Prompt;

AuthenticationWindow::AuthenticationWindow(QWidget* parent) : PromptDialog(parent) {
    setupUi(this);
    // CustomizeWindowHint turns off the default title bar buttons, so the close button is missing
    // because no hint here asks for it.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint);
    setWindowIcon(applicationWindowIcon());
    _errorLbl->hide();
    // Nothing acts on the choice; a box that promised to keep the password
    // would mislead.
    _rememberChk->hide();
    setWindowModality(Qt::ApplicationModal);
    showPicture(_image, "security-pref.png");
    _passwordFld->setEchoMode(QLineEdit::Password);
    // textEdited fires for typing but not for setText, so filling the field through setPassword
    // leaves the error line as it is.
    connect(_passwordFld, &QLineEdit::textEdited, this, &AuthenticationWindow::onPasswordTextEdited);
    connect(_okBtn, &QPushButton::clicked, this, &AuthenticationWindow::onOkBtnClicked);
    connect(_cancelBtn, &QPushButton::clicked, this, &AuthenticationWindow::onCancelBtnClicked);
    retranslateUi(this);
    // Holds the window at its layout's size hint: the user cannot resize it, yet it still grows
    // when the error line appears.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

AuthenticationWindow::~AuthenticationWindow() = default;

void AuthenticationWindow::setCredentials(const QString& host, const QString& userName, const QString& password) {
    setHost(host);
    setUserName(userName);
    setPassword(password);
}

void AuthenticationWindow::setHost(const QString& host) {
    m_host = host;
    _loginLbl->setText(localised("Login to: %s", host));
    Tav::Gui::postAccessibleEvent(_loginLbl, QAccessible::NameChanged);
}

int AuthenticationWindow::run() {
    _userFld->setFocus(Qt::OtherFocusReason);
    showAndRaise(this);
    exec();
    // The answer is read from m_outcome rather than from exec's result. It starts as Cancelled and
    // becomes Accepted in the OK handler alone, so closing the window in another way counts as a
    // refusal.
    return m_outcome == Accepted ? QDialog::Accepted : QDialog::Rejected;
}

QString AuthenticationWindow::userName() const { return _userFld->text(); }
QString AuthenticationWindow::password() const { return _passwordFld->text(); }
void AuthenticationWindow::setUserName(const QString& userName) { _userFld->setText(userName); }
void AuthenticationWindow::setPassword(const QString& password) { _passwordFld->setText(password); }
void AuthenticationWindow::setRemember(bool remember) { _rememberChk->setChecked(remember); }

void AuthenticationWindow::onOkBtnClicked() {
    const QString user = _userFld->text();
    const QString password = _passwordFld->text();
    if (user.isEmpty() || password.isEmpty()) return;
    // 63 characters pass and 64 are refused. The window stays open with both fields intact, so the
    // user can shorten the password and press OK again.
    if (password.size() > kMaxPasswordLength) {
        _errorLbl->setText(
            fromTable(TVLOCAL::format("Password is too long. Maximum length is %d.", kMaxPasswordLength)));
        _errorLbl->show();
        return;
    }
    // The choice is taken over only once the input has passed both checks; a refused OK leaves
    // m_remember unchanged.
    m_remember = _rememberChk->checkState() == Qt::Checked;
    // Set before close, since run reads it as soon as the modal loop ends.
    m_outcome = Accepted;
    setResult(QDialog::Accepted);
    close();
}

void AuthenticationWindow::onCancelBtnClicked() {
    m_outcome = Cancelled;
    // A cancelled prompt reports no wish to remember, even with the box ticked.
    m_remember = false;
    setResult(QDialog::Rejected);
    close();
}

void AuthenticationWindow::onPasswordTextEdited(const QString& /*text*/) { _errorLbl->hide(); }

void AuthenticationWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) retranslateUi(this);
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_AuthenticationWindow.cpp"
