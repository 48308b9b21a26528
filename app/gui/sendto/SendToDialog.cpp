#include "SendToDialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "GuiShow.h"
#include "model/CrateoSendRequest.h"

namespace Coregui {

SendToDialog::SendToDialog(QWidget* parent) : QWidget(parent), m_account(new QLabel(this)) {
    setObjectName(QStringLiteral("SendToDialog"));
    setWindowTitle(tr("Send Package"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_account);
}

void SendToDialog::setRequest(QSharedPointer<Core::CrateoSendRequest> request) {
    m_request = std::move(request);
    m_account->setText(m_request ? m_request->account : QString());
}

void SendToDialog::showWindow() { showAndRaise(this); }

}  // namespace Coregui
