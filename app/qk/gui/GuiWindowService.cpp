// Raising and activating the program's own windows.
#include "GuiWindowService.h"

#include <QApplication>
#include <QWidget>

#include "qk/Logger.h"

namespace Qk {
namespace Gui {

quintptr GuiWindowService::bringToFront(quintptr window, bool clearTopmost) {
    QWidget* widget = window ? QWidget::find(static_cast<WId>(window)) : nullptr;
    if (!widget || !widget->isWindow()) return 0;
    QWidget* current = QApplication::activeWindow();
    if (current == widget) return window;
    Qk::Core::logDebug(QStringLiteral("SetForegroundWindowInternal: hWnd:%1, hCurrentWnd:%2")
                           .arg(window)
                           .arg(current ? static_cast<quintptr>(current->winId()) : 0));
    if (clearTopmost && current && current->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
        Qk::Core::logError(QStringLiteral(
            "SetForegroundWindowInternal: the current foreground window is topmost, and we set it to NULL."));
    }
    if (widget->isMinimized()) widget->showNormal();
    widget->raise();
    widget->activateWindow();
    return window;
}

void GuiWindowService::install() { Tav::Core::Utils::setWindowService(std::make_unique<GuiWindowService>()); }

}  // namespace Gui
}  // namespace Qk
