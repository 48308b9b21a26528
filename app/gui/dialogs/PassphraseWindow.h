// Coregui::PassphraseWindow: asks for the passphrase that protects the
// content of an upload, or that opens the content of a download.
//
// Thread rule: main thread only.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace Coregui {

class PassphraseWindow : public QDialog {
    Q_OBJECT
public:
    explicit PassphraseWindow(QWidget* parent = nullptr);

    // Chooses the window's text for an upload (true) or a download.
    void setUpload(bool upload);
    bool isUpload() const { return m_upload; }
    QString text() const;
    // Runs the window modally: QDialog::Accepted, or QDialog::Rejected when
    // the user cancelled.
    int run();
    bool cancelled() const { return result() != QDialog::Accepted; }

    QString passphrase() const;
    void setPassphrase(const QString& passphrase);

private:
    QLabel* m_text;
    QLineEdit* m_passphrase;
    bool m_upload = false;
};

}  // namespace Coregui
