// The remote items' context menu as the file manager shows it: the menu
// of one checked-out file and of one file free to check out, filled by the
// menu through a real folder object and drawn as a real QMenu, kept as a
// screenshot.
#include <QAction>
#include <QMenu>

#include <memory>

#include "DriveContextMenu.h"
#include "GuiTest.h"
#include "MenuTestSupport.h"
#include "node/FileLock.h"
#include "ui_menu_qt.h"

namespace {

using itemstest::makeItem;

// isFolder() answers false whatever the type string says, so the menu treats the two items below
// as files.
class PlainFile : public Tavela::FileSystem::FSItem {
public:
    bool isFolder() const override { return false; }
};

class DriveMenuShotTest : public menutest::MenuFixture {};

TEST_F(DriveMenuShotTest, TheFilesMenuIsDrawnWithItsLockCommands) {
    configureIn("explorer.exe");
    accounts_->add("a1", "node.example.test");
    auto docs = makeItem("d1", "docs", "folder", account("a1", "node"));
    openFolder(docs);
    auto makeFile = [&](const char* id, const char* name) {
        menutest::ItemPtr item = makeItem<PlainFile>(id, name, "file", docs);
        // Delete and Rename in the expected texts rest on these access levels, and Check out rests
        // on the lock support set after them.
        item->m_finegrainAccess = true;
        item->m_accessLevels = {"read", "write", "delete", "rename"};
        item->setSupportsFileLocks(true);
        return item;
    };
    auto report = makeFile("f1", "report.docx");
    auto plan = makeFile("f2", "plan.xlsx");
    // The lock's tag names a1, the account added above, so the menu offers Check in as well as
    // Revert. The locked file also loses Delete and Rename: compare the two expected lists further
    // down.
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->accountId = "a1";
    plan->setFileLock(lock);

    struct Case {
        menutest::ItemPtr item;
        const char* shot;
        QStringList texts;
    };
    const Case cases[] = {
        {report, "shell/drive_menu", {"Open", "Check out", "", "Copy", "", "Delete", "Rename"}},
        {plan, "shell/drive_menu_checked_out", {"Open", "Check in", "Revert", "", "Copy"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        PCUITEMID_CHILD id = child(c.item);
        auto menu = Didez::DriveContextMenu::create(nullptr, folder_, 1, &id);
        HMENU hmenu = CreatePopupMenu();
        ASSERT_TRUE(SUCCEEDED(menu->QueryContextMenu(hmenu, 0, 100, 0x7FFF, CMF_NORMAL)));
        std::unique_ptr<QMenu> shown(tvui::buildQMenu(hmenu));
        ASSERT_TRUE(shown);
        // A separator is kept as an empty string, so the comparison covers where the groups break
        // as well as the command texts.
        QStringList texts;
        for (QAction* action : shown->actions()) texts << (action->isSeparator() ? QString() : action->text());
        EXPECT_EQ(c.texts, texts);
        EXPECT_EQ(shown->actions().first(), shown->defaultAction());
        ASSERT_TRUE(Tavela::Testing::showAndWait(shown.get()));
        Tavela::Testing::keepScreenshot(shown.get(), c.shot);
        shown->hide();
        // The QMenu is released by hand before the native menu it was built from is destroyed.
        // Left to the unique_ptr, it would outlive the handle until the end of the iteration.
        shown.reset();
        DestroyMenu(hmenu);
    }
}

}  // namespace
