#include "PassphraseWindow.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Coregui {

PassphraseWindow::PassphraseWindow(QWidget* parent)
    : QDialog(parent), m_text(new QLabel(this)), m_passphrase(new QLineEdit(this)) {
    setObjectName(QStringLiteral("PassphraseWindow"));
    setWindowTitle(tr("Passphrase"));
    m_passphrase->setEchoMode(QLineEdit::Password);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_passphrase);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    setUpload(false);
}

void PassphraseWindow::setUpload(bool upload) {
    m_upload = upload;
    m_text->setText(upload ? tr("Enter a passphrase to protect the files you upload.")
                           : tr("Enter the passphrase to open the files you download."));
}

QString PassphraseWindow::text() const { return m_text->text(); }

int PassphraseWindow::run() { return exec(); }

QString PassphraseWindow::passphrase() const { return m_passphrase->text(); }

void PassphraseWindow::setPassphrase(const QString& passphrase) { m_passphrase->setText(passphrase); }

}  // namespace Coregui
