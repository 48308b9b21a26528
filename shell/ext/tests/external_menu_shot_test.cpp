// The product's menu as the file manager shows it: the handler fills a
// context menu for a selected file with three accounts, and the menu model
// is drawn as a real QMenu, whose product sub-menu is kept as a screenshot.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <memory>

#include "ContextMenu.h"
#include "CoreApi.h"
#include "ExtTestSupport.h"
#include "ExternalContextMenu.h"
#include "GuiTest.h"
#include "NseModule.h"
#include "ServiceContainer.h"
#include "shell_clipboard.h"
#include "ui_menu_qt.h"

namespace {

using Tavela::Foundation::ServiceLocator;
using tvcom::ComPtr;

TEST(ExternalMenuShotTest, ProductMenuIsDrawnWithItsAccounts) {
    auto accounts = std::make_shared<exttest::MapAccounts>();
    for (const auto& [id, name] : {std::pair<const char*, const char*>{"a", "Design team (Files)"},
                                   std::pair<const char*, const char*>{"c", "Partners (packages)"}}) {
        auto account = accounts->add(id, "example.test");
        account->name = name;
        // The package address is what makes an account count as one that takes files, and so gives
        // it an entry under "Send files...".
        account->crateoServices = std::make_shared<Tavela::FileSystem::CrateoServices>();
        account->crateoServices->pkgAccess = "https://example.test/srv/pkgaccess";
    }
    ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts);
    ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>());
    exttest::MenuModule module;
    // The module is a local of this test and only its address is handed over, so the pointer is
    // cleared again before the function ends.
    NseSetModule(&module);

    ComPtr<IDataObject> data;
    ASSERT_EQ(S_OK, tvshell::createDataObject(data.put()));
    STGMEDIUM medium{TYMED_HGLOBAL, tvshell::makeHDrop({"/home/u/report.pdf"}), nullptr};
    FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // TRUE passes ownership of the medium to the data object, which releases the memory block;
    // freeing it here as well would be a double free.
    ASSERT_EQ(S_OK, data->SetData(&format, &medium, TRUE));
    ComPtr<IShellExtInit> init;
    ASSERT_EQ(S_OK, tvcom::createAggregatable<CContextMenu>(nullptr, IID_IShellExtInit, init.putVoid()));
    // The handler learns the selection through IShellExtInit first. Only then is the same object
    // asked for IContextMenu, because the layout of the menu depends on the files it was given.
    ASSERT_EQ(S_OK, init->Initialize(nullptr, data.get(), nullptr));
    ComPtr<IContextMenu> handler;
    ASSERT_EQ(S_OK, init.as(&handler));

    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, u"Open");
    AppendMenuW(menu, MF_STRING, 2, u"Copy");
    // The low part of the result is the number of ids used: two accounts plus Activity, Refresh
    // and Preferences make 5, here 100 to 104.
    ASSERT_EQ(MAKE_HRESULT(0, 0, 5), handler->QueryContextMenu(menu, 2, 100, 0x7FFF, CMF_NORMAL));
    std::unique_ptr<QMenu> shown(tvui::buildQMenu(menu));
    ASSERT_TRUE(shown);
    const QList<QAction*> top = shown->actions();
    // Open and Copy, then a separator, the product's entry at position 3 and a closing separator.
    ASSERT_EQ(5, top.size());
    ASSERT_TRUE(top[3]->menu());
    EXPECT_EQ("Tavela Didez", top[3]->text());
    QMenu* product = top[3]->menu();
    const QList<QAction*> entries = product->actions();
    ASSERT_EQ(5, entries.size());
    EXPECT_EQ("Send files...", entries[0]->text());
    ASSERT_TRUE(entries[0]->menu());
    EXPECT_EQ(2, entries[0]->menu()->actions().size());
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ("Preferences", entries[4]->text());
    // The drawn action carries the menu's command id, 100 plus offset 4, which is how a click
    // finds its command.
    EXPECT_EQ(104u, entries[4]->data().toUInt());

    ASSERT_TRUE(Tavela::Testing::showAndWait(product));
    Tavela::Testing::keepScreenshot(product, "shell/external_menu");
    product->hide();
    // The drawn menu goes before the menu model it was built from.
    shown.reset();
    DestroyMenu(menu);
    NseSetModule(nullptr);
}

}  // namespace
