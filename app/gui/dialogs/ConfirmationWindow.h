// Coregui::ConfirmationWindow: asks whether an attempt to connect with a
// host may go ahead: Allow (the default button, so Enter allows) or Deny,
// with a box to use the choice for every connection with that host. A
// restricted connection carries the mark "[RESTRICTED]" and its choice
// cannot be remembered. Application modal, always on top, no close button,
// Escape does nothing; closing it any other way denies.
//
// Thread rule: GUI thread only; one window answers one question.
#pragma once

#include "PromptFrame.h"

#include "ui_ConfirmationWindow.h"

namespace Coregui {

class ConfirmationWindow : public PromptDialog, private Ui::ConfirmationWindow {
    Q_OBJECT
public:
    enum Outcome { Allow = 0, Deny = 1 };

    explicit ConfirmationWindow(QWidget* parent = nullptr);
    ~ConfirmationWindow() override;

    // Builds the question for the host; a restricted one disables the box.
    void setHost(const QString& host, bool restricted);
    QString text() const;
    // Shows the window in front and runs it modally: QDialog::Accepted for
    // Allow, QDialog::Rejected otherwise.
    int run();
    int outcome() const { return m_outcome; }

    // Whether the choice was asked to be remembered (never for a
    // restricted host).
    bool remember() const { return m_remember; }
    // Ticks the box (the choice still counts only when it is enabled).
    void setRemember(bool remember);

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void onAllowBtnClicked();
    void onDenyBtnClicked();

private:
    void answer(Outcome outcome);

    int m_outcome = Deny;
    bool m_remember = false;
};

}  // namespace Coregui
