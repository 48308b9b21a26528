// Bringing one of the program's windows to the user, the same way for every
// window of app/gui/: shown (normal when minimised), activated, raised and
// brought to the front through the utilities' window service; and closing a
// window the program keeps and shows again, and the key that closes it.
#pragma once

#include <QCloseEvent>
#include <QDialog>
#include <QKeySequence>
#include <QList>
#include <QShortcut>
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
