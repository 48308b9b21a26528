// Coregui::PassphraseWindow: asks for the passphrase of a transfer's
// content protection. Upload (encrypt) form: the passphrase typed twice,
// both entries must match; download (decrypt) form: one entry. Refused
// input shows a red error line that takes the focus (screen readers read
// it at once) and goes with the next edit. Application modal, no close
// button, Escape does nothing. The passphrase never reaches a log line or
// an accessible name or description.
//
// Thread rule: GUI thread only; one window answers one question.
#pragma once

#include "PromptFrame.h"

#include "ui_PassphraseWindow.h"

namespace Coregui {

class PassphraseWindow : public PromptDialog, private Ui::PassphraseWindow {
    Q_OBJECT
public:
    static constexpr int kMaxPassphraseLength = 63;
    // outcome(): accepted, or cancelled (also every way of closing but OK).
    enum Outcome { Accepted = 0, Cancelled = 2 };

    explicit PassphraseWindow(QWidget* parent = nullptr);
    ~PassphraseWindow() override;

    // The upload (encrypt, true) or download (decrypt) form.
    void setUpload(bool upload);
    bool isUpload() const { return !m_decrypt; }
    // The message line.
    QString text() const;
    // Focuses the passphrase, shows the window in front and runs it
    // modally: QDialog::Accepted, or QDialog::Rejected when cancelled.
    int run();
    int outcome() const { return m_outcome; }
    bool cancelled() const { return m_outcome != Accepted; }
    // The accepted passphrase; empty unless accepted.
    QString passphrase() const { return m_passphrase; }
    // Fills both fields.
    void setPassphrase(const QString& passphrase);
    // The error line's text while it shows, else empty.
    QString errorText() const;

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void onOkBtnClicked();
    void onCancelBtnClicked();
    void onPassphraseTextEdited(const QString& text);
    // Disables both fields when checked; no control of the form uses it.
    void onSkipCheckBoxChanged(int state);

private:
    void applyTexts();
    void showError(const QString& text);

    int m_outcome = Cancelled;
    QString m_passphrase;
    bool m_decrypt = false;
    QString m_decryptText;
    QString m_encryptText;
};

}  // namespace Coregui
