// Rendering the HMENU model into QMenus.
#include "ui_menu_qt.h"

#include <QAction>
#include <QFont>
#include <QMenu>
#include <memory>

#include "com_text.h"

namespace tvui {

namespace {

// Longest item text read from the model.
constexpr UINT kTextMax = 256;

MenuChooser& chooser() {
    static MenuChooser c;
    return c;
}

// Copies the model into out, recursing for sub-menus. The result is a snapshot, so later changes
// to the model do not reach the QMenu. An unknown handle counts as -1 items and adds nothing.
void fill(QMenu* out, HMENU menu) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        WCHAR text[kTextMax] = {};
        // Made anew for each item, because the call writes the text's length back into cch, which
        // must hold the buffer size before each read.
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = text;
        info.cch = kTextMax;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        if (info.fType & MFT_SEPARATOR) {
            out->addSeparator();
            continue;
        }
        const QString label = QString::fromUtf8(tvcom::utf16ToUtf8(text).c_str());
        QAction* action = nullptr;
        if (info.hSubMenu) {
            QMenu* sub = out->addMenu(label);
            fill(sub, info.hSubMenu);
            action = sub->menuAction();
        } else {
            action = out->addAction(label);
            // Only plain items carry an id; a sub-menu's action keeps empty data, which reads as
            // 0.
            action->setData(info.wID);
        }
        // The mask 0x3 covers two bits and either one greys the item: a state of 0x2 gives 2, so
        // the action is disabled.
        action->setEnabled((info.fState & MFS_GRAYED) == 0);
        if (info.fState & MFS_CHECKED) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (info.fState & MFS_DEFAULT) {
            QFont bold = action->font();
            bold.setBold(true);
            action->setFont(bold);
            out->setDefaultAction(action);
        }
    }
}

}  // namespace

QMenu* buildQMenu(HMENU menu, QWidget* parent) {
    if (!IsMenu(menu)) return nullptr;
    auto* out = new QMenu(parent);
    fill(out, menu);
    return out;
}

void setMenuChooser(MenuChooser c) { chooser() = std::move(c); }

UINT trackMenu(HMENU menu, int x, int y) {
    // Built without a parent, so this pointer is the sole owner. The chooser's pointer and the
    // chosen action are valid only until this function returns, so the id is read out first.
    std::unique_ptr<QMenu> shown(buildQMenu(menu));
    if (!shown) return 0;
    if (chooser()) return chooser()(shown.get());
    QAction* chosen = shown->exec(QPoint(x, y));
    return chosen ? chosen->data().toUInt() : 0;
}

}  // namespace tvui
