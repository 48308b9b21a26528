// The HMENU model: a table of menus behind handles.
#include "ui_menu.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com_text.h"

namespace {

// Menus live in one process-wide table keyed by handle, and items refer to sub-menus by handle
// rather than by pointer. Each public call locks the table's mutex, looks the handle up and works
// on the menu in place; an unknown handle gives the call's failure value. The helpers that take a
// Table or a Menu expect the lock to be held already. The default item is stored as a position, so
// inserting and removing items must shift it.
struct Item {
    UINT flags = 0;
    UINT id = 0;
    HMENU sub = nullptr;
    std::u16string text;
};

struct Menu {
    std::vector<Item> items;
    int defaultPos = -1;
};

struct Table {
    std::mutex mutex;
    std::map<HMENU, Menu> menus;
    // Starts at 1 so that no menu gets the null handle, and only counts up, so a destroyed menu's
    // handle isn't given to a later one.
    uintptr_t next = 1;
};

Table& table() {
    static Table* t = new Table;  // lives to process exit, past every static user
    return *t;
}

// The pointer is valid until that menu is erased; adding other menus doesn't move it, as std::map
// nodes stay in place.
Menu* find(Table& t, HMENU menu) {
    auto it = t.menus.find(menu);
    return it == t.menus.end() ? nullptr : &it->second;
}

// Looking up by id skips popup items, whose id field stays 0, and returns the first match when ids
// repeat. Popups can be reached by position only.
int positionOf(const Menu& m, UINT item, bool byPosition) {
    if (byPosition) return item < m.items.size() ? static_cast<int>(item) : -1;
    for (size_t i = 0; i < m.items.size(); ++i)
        if (!(m.items[i].flags & MF_POPUP) && m.items[i].id == item) return static_cast<int>(i);
    return -1;
}

// The mutex isn't recursive, so this takes no lock and relies on the caller's. Sub-menus are
// destroyed along with their parent.
void destroyLocked(Table& t, HMENU menu) {
    Menu* m = find(t, menu);
    if (!m) return;
    // The handles are copied out because erasing the menu frees its items. Erasing before
    // descending also ends the recursion when menus refer to each other in a loop, since the
    // second visit finds nothing.
    std::vector<HMENU> subs;
    for (const Item& i : m->items)
        if (i.sub) subs.push_back(i.sub);
    t.menus.erase(menu);
    for (HMENU s : subs) destroyLocked(t, s);
}

}  // namespace

HMENU CreatePopupMenu() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    HMENU h = reinterpret_cast<HMENU>(t.next++);
    t.menus[h] = Menu{};
    return h;
}

BOOL DestroyMenu(HMENU menu) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    if (!find(t, menu)) return FALSE;
    destroyLocked(t, menu);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    return find(t, menu) ? TRUE : FALSE;
}

BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, uintptr_t id, LPCWSTR text) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m) return FALSE;
    Item item;
    // MF_BYPOSITION describes how this call reads position, not the item, so it isn't stored.
    item.flags = flags & ~MF_BYPOSITION;
    if (flags & MF_POPUP) {
        item.sub = reinterpret_cast<HMENU>(id);
        // A sub-menu must exist and must not be the menu itself.
        if (!find(t, item.sub) || item.sub == menu) return FALSE;
    } else {
        item.id = static_cast<UINT>(id);
    }
    if (text && !(flags & MF_SEPARATOR)) item.text = text;
    // Appending is the fallback: a position past the end, or an id that isn't found, leaves the
    // new item last.
    size_t at = m->items.size();
    if (flags & MF_BYPOSITION) {
        if (position < m->items.size()) at = position;
    } else {
        const int p = positionOf(*m, position, false);
        if (p >= 0) at = static_cast<size_t>(p);
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    // Keeps the default on the same item. With the default at 2, inserting at 1 or 2 moves it to
    // 3, and inserting at 3 leaves it. With no default, -1 is below every position.
    if (m->defaultPos >= static_cast<int>(at)) ++m->defaultPos;
    return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, uintptr_t id, LPCWSTR text) {
    // Takes no lock of its own, because InsertMenuW locks the same non-recursive mutex.
    return InsertMenuW(menu, kMenuNoItem, flags | MF_BYPOSITION, id, text);
}

BOOL GetMenuItemInfoW(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
    // The size check comes first, so a record of another layout is neither read further nor
    // written.
    if (!info || info->cbSize != sizeof(MENUITEMINFOW)) return FALSE;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m) return FALSE;
    const int p = positionOf(*m, item, byPosition != FALSE);
    if (p < 0) return FALSE;
    const Item& it = m->items[static_cast<size_t>(p)];
    if (info->fMask & MIIM_FTYPE) info->fType = (it.flags & MF_SEPARATOR) ? MFT_SEPARATOR : MFT_STRING;
    // Grayed and disabled are reported as one state, and the default bit comes from the menu, so
    // at most one item carries it.
    if (info->fMask & MIIM_STATE)
        info->fState = (it.flags & (MF_GRAYED | MF_DISABLED) ? MFS_GRAYED : 0) | (it.flags & MF_CHECKED) |
                       (m->defaultPos == p ? MFS_DEFAULT : 0);
    if (info->fMask & MIIM_ID) info->wID = it.id;
    if (info->fMask & MIIM_SUBMENU) info->hSubMenu = it.sub;
    if (info->fMask & MIIM_STRING) {
        if (info->dwTypeData && info->cch > 0) {
            // Leaves one place for the terminator: with cch 5, "new name" is copied as "new " and
            // ends at index 4.
            const size_t n = it.text.size() < info->cch - 1 ? it.text.size() : info->cch - 1;
            it.text.copy(info->dwTypeData, n);
            info->dwTypeData[n] = 0;
        }
        // Reports the full length without the terminator, even if the copy was cut, 8 in that
        // example. A caller can pass a null buffer first to learn the size and then allocate one
        // more.
        info->cch = static_cast<UINT>(it.text.size());
    }
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return kMenuNoItem;
    const Item& it = m->items[static_cast<size_t>(position)];
    // An item that opens a sub-menu has no command id, so it gives the same answer as a bad
    // position.
    return it.sub ? kMenuNoItem : it.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m || position < 0 || static_cast<size_t>(position) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(position)].sub;
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m) return FALSE;
    // This value clears the default and is tested before the lookup, which would otherwise treat
    // it as an item.
    if (item == kMenuNoItem) {
        m->defaultPos = -1;
        return TRUE;
    }
    const int p = positionOf(*m, item, byPosition != 0);
    if (p < 0) return FALSE;
    m->defaultPos = p;
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT item, UINT flags) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    if (!m) return FALSE;
    const int p = positionOf(*m, item, (flags & MF_BYPOSITION) != 0);
    if (p < 0) return FALSE;
    // Only the item goes; a sub-menu it referred to stays in the table under its handle and has to
    // be destroyed separately.
    m->items.erase(m->items.begin() + p);
    // Removing the default item leaves the menu without one, while removing an earlier item moves
    // the default down by one: from 3 to 2 when item 1 goes.
    if (m->defaultPos == p)
        m->defaultPos = -1;
    else if (m->defaultPos > p)
        --m->defaultPos;
    return TRUE;
}

namespace tvui {

int GetMenuPosFromID(HMENU menu, UINT id) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    Menu* m = find(t, menu);
    return m ? positionOf(*m, id, false) : -1;
}

// Counts sub-menus as well as top-level menus, as each has its own entry in the table.
long liveMenus() {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mutex);
    return static_cast<long>(t.menus.size());
}

}  // namespace tvui
