#include "CrateoSettingsDialog.h"

#include <QDialogButtonBox>
#include <QVBoxLayout>

#include "transfers/CrateoInboxTask.h"

namespace Coregui {

CrateoSettingsDialog::CrateoSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CrateoSettingsDialog"));
    setWindowTitle(tr("Inbox Settings"));
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void CrateoSettingsDialog::load(std::shared_ptr<Core::CrateoInboxTask> task) { m_task = std::move(task); }

}  // namespace Coregui
