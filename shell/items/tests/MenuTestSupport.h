// What the remote-item menu and lock-command tests share: a namespace
// module whose root folder object holds a remote folder item of the test's
// choosing, whose children are the file-system items the test files under
// text ids (and "My Checkouts" entries that name a local copy), so the
// menus resolve their selection through a real folder object.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CheckoutItem.h"
#include "ItemIds.h"
#include "ItemsFixture.h"
#include "NdBaseItem.h"
#include "NseModule.h"
#include "com_text.h"

namespace menutest {

using itemstest::ItemPtr;

// Kind of the test's remote children and of a checked-out entry.
constexpr BYTE kKindChild = 0xC3;
constexpr BYTE kKindCheckoutEntry = 0xD1;

struct Children {
    std::map<std::string, ItemPtr> byId;
    std::map<std::string, std::string> checkouts;  // entry id -> local path
};

// A "My Checkouts" entry named by its local copy.
class CheckoutEntry : public Didez::CheckoutItem {
public:
    CheckoutEntry(CShellFolder* folder, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns, std::string localPath)
        : CheckoutItem(folder, parent, id, owns), m_localPath(std::move(localPath)) {}
    HRESULT GetDisplayNameOf(SHGDNF flags, LPWSTR* name) override {
        if (!(flags & SHGDN_FORPARSING)) return CheckoutItem::GetDisplayNameOf(flags, name);
        return SHStrDupW(tvcom::utf8ToUtf16(m_localPath).c_str(), name);
    }

private:
    std::string m_localPath;
};

class RemoteItem : public Didez::NdBaseItem {
public:
    RemoteItem(CShellFolder* folder, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns, ItemPtr item,
               const Children* children)
        : NdBaseItem(folder, parent, id, owns, std::move(item)), m_children(children) {}
    BYTE GetItemType() override { return kKindChild; }
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns) override {
        BYTE kind = 0;
        std::string text;
        if (!m_children || !Didez::readTextItemId(id, &kind, &text)) return nullptr;
        if (kind == kKindCheckoutEntry) {
            const auto found = m_children->checkouts.find(text);
            if (found == m_children->checkouts.end()) return nullptr;
            return new CheckoutEntry(folder, parent, id, owns, found->second);
        }
        const auto found = m_children->byId.find(text);
        if (found == m_children->byId.end()) return nullptr;
        return new RemoteItem(folder, parent, id, owns, found->second, nullptr);
    }
    // The folder's own deletes, as the item base makes them, recorded.
    void doDelete(const std::vector<std::string>& paths) override {
        if (failDelete) throw Tavela::Foundation::AppError(5, "server refused the delete");
        deleted.insert(deleted.end(), paths.begin(), paths.end());
    }
    bool failDelete = false;
    std::vector<std::string> deleted;

private:
    const Children* m_children;
};

// Hands the folder object a remote folder item over the test's children.
class FolderModule : public CNseModule, public CNseFileSystem {
public:
    bool getBoolOption(int key) override { return key == kNseCfgItemObjects; }
    int getIntOption(int) override { return 0; }
    const WCHAR* getTextOption(int) override { return nullptr; }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fileSystem) override {
        *fileSystem = this;
        return S_OK;
    }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_NOTIMPL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override { return 6; }
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override { return nullptr; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    CNseItem* CreateRoot(CShellFolder* folder) override {
        return new RemoteItem(folder, nullptr, nullptr, FALSE, folderItem, &children);
    }

    ItemPtr folderItem;
    Children children;
};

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
