/* The HMENU model shown as a real QMenu: items in order with their texts,
 * command ids (QAction::data), separators, grey and checked states, the
 * default item in bold and sub-menus as QMenus of their own.
 *
 * trackMenu runs a menu modally and answers the chosen command id (0 for
 * none); a chooser installed with setMenuChooser answers instead of a user
 * (the seam window tests use).
 *
 * Thread rule: the GUI thread, with a QApplication made first. */
#ifndef TV_UI_MENU_QT_H
#define TV_UI_MENU_QT_H

#include <functional>

#include "ui_menu.h"

class QMenu;
class QWidget;

namespace tvui {

// A new QMenu of the model (owned by the caller, or by parent when given);
// null for an unknown handle.
QMenu* buildQMenu(HMENU menu, QWidget* parent = nullptr);

using MenuChooser = std::function<UINT(QMenu* shown)>;
// Null restores the user's choice.
void setMenuChooser(MenuChooser chooser);
UINT trackMenu(HMENU menu, int x, int y);

}  // namespace tvui

#endif
