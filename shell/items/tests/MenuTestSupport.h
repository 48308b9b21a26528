// What the remote-item menu and lock-command tests share: the folder module
// of MenuFolder.h set for each test on a configured module, and a folder
// object on a one-id root, so the menus resolve their selection through a
// real folder object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ItemsFixture.h"
#include "MenuFolder.h"

namespace menutest {

// A folder object initialised on the root list (one reference), and its
// folder item; made apart from the prompt service's header.
CShellFolder* openShellFolder(PCIDLIST_ABSOLUTE root);
CNseItem* folderItemOf(CShellFolder* folder);
IUnknown* unknownOf(CShellFolder* folder);

// The fixture: a module configured in the file manager (or the named
// host), the folder module set, a folder object on a one-id root.
class MenuFixture : public itemstest::ItemsFixture {
protected:
    void SetUp() override {
        ItemsFixture::SetUp();
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        tvshell::ShellObjectRecords::reset();
        NseSetModule(&folderModule_);
    }
    void TearDown() override {
        tvshell::waitShellThreads();
        releaseFolder();
        NseSetModule(nullptr);
        ILFree(rootList_);
        rootList_ = nullptr;
        // The children's ids go before the fixture counts what is left.
        ids_.clear();
        tvshell::ShellObjectRecords::reset();
        CoUninitialize();
        ItemsFixture::TearDown();
    }

    // The folder object over the folder item (made again on each call).
    CShellFolder* openFolder(const ItemPtr& folderItem) {
        releaseFolder();
        folderModule_.folderItem = folderItem;
        if (!rootList_) rootList_ = Didez::makeTextItemId(Didez::kKindNodeAccount, "menu-root");
        folder_ = openShellFolder(rootList_);
        EXPECT_NE(nullptr, folder_);
        return folder_;
    }
    void releaseFolder() {
        itemstest::releaseShellFolder(folder_);
        folder_ = nullptr;
    }
    RemoteItem* folderItem() { return static_cast<RemoteItem*>(folderItemOf(folder_)); }

    // A child filed under the folder; its id (owned by the fixture).
    PCUITEMID_CHILD child(const ItemPtr& item) {
        folderModule_.children.byId[item->id()] = item;
        return keep(Didez::makeTextItemId(kKindChild, item->id()));
    }
    PCUITEMID_CHILD checkoutEntry(const std::string& id, const std::string& localPath) {
        folderModule_.children.checkouts[id] = localPath;
        return keep(Didez::makeTextItemId(kKindCheckoutEntry, id));
    }
    PCUITEMID_CHILD keep(PITEMID_CHILD id) {
        ids_.push_back(std::make_unique<itemstest::IdList>(id));
        return id;
    }

    FolderModule folderModule_;
    PIDLIST_ABSOLUTE rootList_ = nullptr;
    CShellFolder* folder_ = nullptr;
    std::vector<std::unique_ptr<itemstest::IdList>> ids_;
};

}  // namespace menutest
