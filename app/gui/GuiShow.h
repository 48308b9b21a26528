// Bringing one of the program's windows to the user, the same way for every
// window of app/gui/: shown (normal when minimised), activated, raised and
// brought to the front through the utilities' window service.
#pragma once

#include <QWidget>

#include "qk/Utils.h"

namespace Coregui {

inline void showAndRaise(QWidget* window) {
    if (!window) return;
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->activateWindow();
    window->raise();
    Tav::Core::Utils::windowService().bringToFront(static_cast<quintptr>(window->winId()), true);
}

}  // namespace Coregui
