#include "ConflictedFilesWindow2.h"

#include "GuiShow.h"

namespace Coregui {

ConflictedFilesWindow2::ConflictedFilesWindow2(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ConflictedFilesWindow2"));
    setWindowTitle(tr("Sync Conflicts"));
    setAttribute(Qt::WA_DeleteOnClose);
}

void ConflictedFilesWindow2::setAccount(std::shared_ptr<Core::Account> account) { m_account = std::move(account); }

void ConflictedFilesWindow2::showWindow() { showAndRaise(this); }

}  // namespace Coregui
