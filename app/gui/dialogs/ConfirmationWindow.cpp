#include "ConfirmationWindow.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

#include "qk/Localisation.h"

namespace Coregui {

ConfirmationWindow::ConfirmationWindow(QWidget* parent)
    : QDialog(parent), m_text(new QLabel(this)), m_remember(new QCheckBox(tr("Remember my choice"), this)) {
    setObjectName(QStringLiteral("ConfirmationWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(m_remember);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Yes | QDialogButtonBox::No, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ConfirmationWindow::setHost(const QString& host, bool restricted) {
    const QByteArray name = host.toUtf8();
    const std::string first =
        restricted ? TVLOCAL::format("An attempt is being made to connect with %s [RESTRICTED].", name.constData())
                   : TVLOCAL::format("An attempt is being made to connect with %s.", name.constData());
    m_text->setText(QString::fromStdString(first + TVLOCAL::format("\nDo you want to allow this?")));
}

QString ConfirmationWindow::text() const { return m_text->text(); }

int ConfirmationWindow::run() { return exec(); }

bool ConfirmationWindow::remember() const { return m_remember->isChecked(); }

void ConfirmationWindow::setRemember(bool remember) { m_remember->setChecked(remember); }

}  // namespace Coregui
