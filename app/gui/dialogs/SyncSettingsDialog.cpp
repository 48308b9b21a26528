#include "SyncSettingsDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

namespace Coregui {

SyncSettingsDialog::SyncSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SyncSettingsDialog"));
    setWindowTitle(tr("Sync Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

}  // namespace Coregui
