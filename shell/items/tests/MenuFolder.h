// A namespace module whose root folder object holds a remote folder item of
// the caller's choosing, whose children are the file-system items filed
// under text ids (and "My Checkouts" entries that name a local copy): what
// the menu tests and the menu benchmark resolve selections through.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AppError.h"
#include "CheckoutItem.h"
#include "FSItem.h"
#include "ItemIds.h"
#include "NdBaseItem.h"
#include "NseModule.h"
#include "com_text.h"

namespace menutest {

using ItemPtr = std::shared_ptr<Tavela::FileSystem::FSItem>;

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
    void doDelete(const FSItemList& chosen) override {
        if (failDelete) throw Tavela::Foundation::AppError(5, "server refused the delete");
        for (const auto& item : chosen) deleted.push_back(item->path());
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

}  // namespace menutest
