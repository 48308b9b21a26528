// The menu model rendered into a real QMenu on the test's X server: the
// actions in order with ids, separators, states, the bold default and a
// sub-menu; the chooser seam answering a modal run; one screenshot.
#include <QAction>
#include <QMenu>
#include <memory>

#include "GuiTest.h"
#include "ui_menu_qt.h"

namespace {

struct Menus {
    HMENU menu = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    Menus() {
        AppendMenuW(menu, MF_STRING, 10, u"Open");
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 11, u"Check out");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(sub, MF_STRING | MF_CHECKED, 20, u"Activity");
        AppendMenuW(sub, MF_STRING, 21, u"Preferences");
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<uintptr_t>(sub), u"Tavela Didez");
        SetMenuDefaultItem(menu, 10, FALSE);
    }
    ~Menus() { DestroyMenu(menu); }
};

TEST(MenuQtTest, ModelBecomesAQMenu) {
    Menus m;
    std::unique_ptr<QMenu> menu(tvui::buildQMenu(m.menu));
    ASSERT_TRUE(menu);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(4, actions.size());
    EXPECT_EQ("Open", actions[0]->text());
    EXPECT_EQ(10u, actions[0]->data().toUInt());
    EXPECT_TRUE(actions[0]->font().bold());
    EXPECT_EQ(actions[0], menu->defaultAction());
    EXPECT_FALSE(actions[1]->isEnabled());
    EXPECT_TRUE(actions[2]->isSeparator());
    ASSERT_TRUE(actions[3]->menu());
    const QList<QAction*> inner = actions[3]->menu()->actions();
    ASSERT_EQ(2, inner.size());
    EXPECT_TRUE(inner[0]->isChecked());
    EXPECT_EQ(21u, inner[1]->data().toUInt());
    EXPECT_EQ(nullptr, tvui::buildQMenu(reinterpret_cast<HMENU>(999999)));

    ASSERT_TRUE(Tavela::Testing::showAndWait(menu.get()));
    Tavela::Testing::keepScreenshot(menu.get(), "ui/menu");
}

TEST(MenuQtTest, TrackMenuAnswersTheChoice) {
    Menus m;
    tvui::setMenuChooser([](QMenu* shown) {
        // The second item of the sub-menu, as a user would pick it.
        return shown->actions()[3]->menu()->actions()[1]->data().toUInt();
    });
    EXPECT_EQ(21u, tvui::trackMenu(m.menu, 0, 0));
    tvui::setMenuChooser([](QMenu*) { return 0u; });
    EXPECT_EQ(0u, tvui::trackMenu(m.menu, 0, 0));
    tvui::setMenuChooser(nullptr);
}

}  // namespace
