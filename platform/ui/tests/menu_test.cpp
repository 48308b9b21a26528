// The HMENU model: insertion by position and by command, item reads, ids of
// sub-menus, default items, removal, and that destroying frees sub-menus.
#include <gtest/gtest.h>

#include <string>

#include "com_text.h"
#include "ui_menu.h"

namespace {

std::string textAt(HMENU menu, UINT pos) {
    WCHAR buffer[16] = {};
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING;
    info.dwTypeData = buffer;
    info.cch = 16;
    if (!GetMenuItemInfoW(menu, pos, TRUE, &info)) return "<none>";
    return tvcom::utf16ToUtf8(buffer);
}

TEST(MenuTest, TableOfItems) {
    const long before = tvui::liveMenus();
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    ASSERT_TRUE(AppendMenuW(menu, MF_STRING, 100, u"Open"));
    ASSERT_TRUE(AppendMenuW(menu, MF_SEPARATOR, 0, nullptr));
    ASSERT_TRUE(AppendMenuW(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), u"More"));
    ASSERT_TRUE(InsertMenuW(menu, 0, MF_BYPOSITION | MF_STRING, 101, u"First"));
    ASSERT_TRUE(InsertMenuW(menu, 100, MF_BYCOMMAND | MF_STRING, 102, u"Before open"));
    ASSERT_TRUE(AppendMenuW(sub, MF_STRING | MF_GRAYED, 200, u"Inner"));
    const struct {
        int pos;
        std::string text;
        UINT id;
        bool popup;
    } rows[] = {{0, "First", 101, false},
                {1, "Before open", 102, false},
                {2, "Open", 100, false},
                {3, "", 0, false},
                {4, "More", kMenuNoItem, true}};
    ASSERT_EQ(5, GetMenuItemCount(menu));
    for (const auto& r : rows) {
        EXPECT_EQ(r.text, textAt(menu, static_cast<UINT>(r.pos))) << r.pos;
        EXPECT_EQ(r.id, GetMenuItemID(menu, r.pos)) << r.pos;
        EXPECT_EQ(r.popup ? sub : nullptr, GetSubMenu(menu, r.pos)) << r.pos;
    }
    EXPECT_EQ(kMenuNoItem, GetMenuItemID(menu, 9));
    EXPECT_EQ(2, tvui::GetMenuPosFromID(menu, 100));
    EXPECT_EQ(-1, tvui::GetMenuPosFromID(menu, 200));  // not searched in sub-menus

    // A short buffer gets a cut, terminated text and the whole length.
    WCHAR small[3];
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE | MIIM_ID | MIIM_FTYPE;
    info.dwTypeData = small;
    info.cch = 3;
    ASSERT_TRUE(SetMenuDefaultItem(menu, 100, FALSE));
    ASSERT_TRUE(GetMenuItemInfoW(menu, 100, FALSE, &info));
    EXPECT_EQ("Op", tvcom::utf16ToUtf8(small));
    EXPECT_EQ(4u, info.cch);
    EXPECT_EQ(MFS_DEFAULT, info.fState);
    EXPECT_EQ(MFT_STRING, info.fType);
    info.cch = 3;  // the call above answered the whole length in it
    ASSERT_TRUE(GetMenuItemInfoW(sub, 0, TRUE, &info));
    EXPECT_EQ(MFS_GRAYED, info.fState);

    // Removing an item before the default keeps the default on its item.
    ASSERT_TRUE(RemoveMenu(menu, 0, MF_BYPOSITION));
    info.cch = 3;
    ASSERT_TRUE(GetMenuItemInfoW(menu, 1, TRUE, &info));
    EXPECT_EQ(MFS_DEFAULT, info.fState);
    EXPECT_FALSE(RemoveMenu(menu, 999, MF_BYCOMMAND));
    EXPECT_FALSE(InsertMenuW(menu, 0, MF_POPUP, reinterpret_cast<uintptr_t>(menu), u"Self"));

    ASSERT_TRUE(DestroyMenu(menu));
    EXPECT_FALSE(IsMenu(sub));
    EXPECT_EQ(before, tvui::liveMenus());
    EXPECT_EQ(-1, GetMenuItemCount(menu));
    EXPECT_FALSE(DestroyMenu(menu));
}

}  // namespace
