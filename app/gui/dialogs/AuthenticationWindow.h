// Coregui::AuthenticationWindow: asks for the user name and password with
// which a transfer logs in to its host. A small fixed-size prompt, always on
// top, application modal, left only through OK or Cancel: Escape does
// nothing and the title bar has no close button. OK with an empty field
// does nothing; a password over 63 characters shows a red error line, which
// the next edit of the password hides.
//
// The "remember this password" box stays hidden: nothing in the program
// acts on the choice, and the window never stores a password. Neither the
// password nor anything made from it reaches a log line or an accessible
// name or description.
//
// Thread rule: GUI thread only; one window answers one question.
#pragma once

#include "PromptFrame.h"

#include "ui_AuthenticationWindow.h"

namespace Coregui {

class AuthenticationWindow : public PromptDialog, private Ui::AuthenticationWindow {
    Q_OBJECT
public:
    // The longest password a transfer can pass on.
    static constexpr int kMaxPasswordLength = 63;
    // outcome(): accepted, or cancelled (also every way of closing but OK).
    enum Outcome { Accepted = 0, Cancelled = 1 };

    explicit AuthenticationWindow(QWidget* parent = nullptr);
    ~AuthenticationWindow() override;

    // Fills the window: the host it asks for and the current credentials.
    void setCredentials(const QString& host, const QString& userName, const QString& password);
    // "Login to: <host>", announced to screen readers.
    void setHost(const QString& host);
    // Focuses the user name, shows the window in front and runs it
    // modally: QDialog::Accepted, or QDialog::Rejected when cancelled.
    int run();
    int outcome() const { return m_outcome; }
    bool cancelled() const { return m_outcome != Accepted; }

    QString host() const { return m_host; }
    // The fields as they stand (after OK: the accepted values).
    QString userName() const;
    QString password() const;
    // Ticked and accepted; the box is hidden, so false unless set.
    bool remember() const { return m_remember; }
    void setUserName(const QString& userName);
    void setPassword(const QString& password);
    void setRemember(bool remember);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void onOkBtnClicked();
    void onCancelBtnClicked();
    void onPasswordTextEdited(const QString& text);

private:
    int m_outcome = Cancelled;
    bool m_remember = false;
    QString m_host;
};

}  // namespace Coregui
