#include "AuthenticationWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

namespace Coregui {

AuthenticationWindow::AuthenticationWindow(QWidget* parent)
    : QDialog(parent),
      m_host(new QLabel(this)),
      m_user(new QLineEdit(this)),
      m_password(new QLineEdit(this)),
      m_remember(new QCheckBox(tr("Remember"), this)) {
    setObjectName(QStringLiteral("AuthenticationWindow"));
    setWindowTitle(tr("Authentication Required"));
    m_password->setEchoMode(QLineEdit::Password);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("Host:"), m_host);
    layout->addRow(tr("User name:"), m_user);
    layout->addRow(tr("Password:"), m_password);
    layout->addRow(m_remember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

void AuthenticationWindow::setCredentials(const QString& host, const QString& userName, const QString& password) {
    m_host->setText(host);
    m_user->setText(userName);
    m_password->setText(password);
}

int AuthenticationWindow::run() { return exec(); }

QString AuthenticationWindow::host() const { return m_host->text(); }
QString AuthenticationWindow::userName() const { return m_user->text(); }
QString AuthenticationWindow::password() const { return m_password->text(); }
bool AuthenticationWindow::remember() const { return m_remember->isChecked(); }
void AuthenticationWindow::setUserName(const QString& userName) { m_user->setText(userName); }
void AuthenticationWindow::setPassword(const QString& password) { m_password->setText(password); }
void AuthenticationWindow::setRemember(bool remember) { m_remember->setChecked(remember); }

}  // namespace Coregui
