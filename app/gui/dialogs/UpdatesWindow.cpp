#include "UpdatesWindow.h"

#include "GuiShow.h"

namespace Coregui {

UpdatesWindow::UpdatesWindow(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("UpdatesWindow"));
    setWindowTitle(tr("Check for updates"));
}

void UpdatesWindow::showWindow() { showAndRaise(this); }

}  // namespace Coregui
