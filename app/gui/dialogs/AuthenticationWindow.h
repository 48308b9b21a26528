// Coregui::AuthenticationWindow: asks for the user name and password of a
// host, with a box to remember them.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace Coregui {

class AuthenticationWindow : public QDialog {
    Q_OBJECT
public:
    explicit AuthenticationWindow(QWidget* parent = nullptr);

    // Fills the window: the host it asks for and the current credentials.
    void setCredentials(const QString& host, const QString& userName, const QString& password);
    // Runs the window modally: QDialog::Accepted, or QDialog::Rejected when
    // the user cancelled (cancelled() then tells the same).
    int run();
    bool cancelled() const { return result() != QDialog::Accepted; }

    QString host() const;
    QString userName() const;
    QString password() const;
    bool remember() const;
    void setUserName(const QString& userName);
    void setPassword(const QString& password);
    void setRemember(bool remember);

private:
    QLabel* m_host;
    QLineEdit* m_user;
    QLineEdit* m_password;
    QCheckBox* m_remember;
};

}  // namespace Coregui
