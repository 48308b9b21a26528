// Bringing one of the program's windows to the user, the same way for every
// window of app/gui/: shown (normal when minimised), activated, raised and
// brought to the front through the utilities' window service; and closing a
// window the program keeps and shows again, and the key that closes it.
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QMargins>
#include <QRect>
#include <QShortcut>
#include <QStyle>
#include <QWidget>

#include <algorithm>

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

// Gives a window a size that fits the available area of its screen (never
// below its minimum) and centres it there with its frame on the screen, so
// that the title bar can be reached. The frame the window manager adds is
// measured once the window was shown, and taken as the style's title bar
// before that.
inline void fitCentered(QWidget* window, const QRect& area) {
    if (!window || !area.isValid()) return;
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    QMargins frame(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight), 0, 0);
    if (window->isVisible() && outer != inner)
        frame = QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                         outer.bottom() - inner.bottom());
    const QRect room = area.marginsRemoved(frame);
    const QSize size = window->size().boundedTo(room.size()).expandedTo(window->minimumSize());
    QRect placed = QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size, room);
    placed.moveTop(std::max(placed.top(), room.top()));
    placed.moveLeft(std::max(placed.left(), room.left()));
    window->setGeometry(placed);
}

// For the closeEvent of a window that is kept and shown again: the window is
// hidden, a dialog through its own reject() first, as the dialog's own close
// would end it. A close the program asks for stays accepted, so close()
// still answers true; the window system's close (the title bar's button) is
// refused, since Qt would follow an accepted one by destroying the window's
// native windows, and those of its child widgets would not come back when
// it is shown again.
inline void hideInsteadOfClosing(QWidget* window, QCloseEvent* event) {
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        if (dialog->isVisible()) dialog->reject();
    }
    window->hide();
    event->setAccepted(!event->spontaneous());
}

// Gives a window the platform's Close key (a shortcut for each binding of
// it: Ctrl+W and Ctrl+F4 here), which closes it as the title bar's button
// does. Once per window: a second shortcut for the same key in one window
// makes Qt find the key ambiguous, and then neither fires. Shortcuts rather
// than an action, so the window's actions stay the application's.
inline QList<QShortcut*> addCloseKey(QWidget* window) {
    QList<QShortcut*> keys;
    for (const QKeySequence& sequence : QKeySequence::keyBindings(QKeySequence::Close)) {
        auto* key = new QShortcut(sequence, window, nullptr, nullptr, Qt::WindowShortcut);
        QObject::connect(key, &QShortcut::activated, window, &QWidget::close);
        keys << key;
    }
    return keys;
}

}  // namespace Coregui
