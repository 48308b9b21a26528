#include "DrexTransferInspectorWindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "GuiShow.h"
#include "transfers/Transfer.h"

namespace Coregui {

DrexTransferInspectorWindow::DrexTransferInspectorWindow(std::shared_ptr<Core::Transfer> transfer, QWidget* parent)
    : QWidget(parent), m_transfer(std::move(transfer)) {
    setObjectName(QStringLiteral("DrexTransferInspectorWindow"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(m_transfer ? m_transfer->id() : QString(), this));
}

void DrexTransferInspectorWindow::showWindow() { showAndRaise(this); }

}  // namespace Coregui
