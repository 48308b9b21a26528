// An in-memory namespace for the framework's tests and the test extension
// the shell host loads: a tree of folders and files behind items built on
// CNseBaseItem, and a module with settable answers.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DataObject.h"
#include "EnumIDList.h"
#include "NseItem.h"
#include "NseModule.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"

namespace nsetest {

constexpr BYTE kFolderKind = kItemKindFolder;
constexpr BYTE kFileKind = kItemKindFile;

struct Node {
    std::string name;
    bool folder = false;
    int rank = 0;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;

    Node* add(const std::string& n, bool isFolder, int r = 0) {
        children.push_back(std::make_unique<Node>());
        Node* c = children.back().get();
        c->name = n;
        c->folder = isFolder;
        c->rank = r;
        c->parent = this;
        return c;
    }
    void remove(Node* child) {
        for (auto it = children.begin(); it != children.end(); ++it)
            if (it->get() == child) {
                children.erase(it);
                return;
            }
    }
    Node* find(const std::string& n) {
        for (auto& c : children)
            if (c->name == n) return c.get();
        return nullptr;
    }
};

// A command as an item received it.
struct CommandSeen {
    std::string item;
    int commandId;
    DWORD dropEffect;
    bool hadData;
};

// The last element of a path of either kind ("a\\b" or "/a/b").
inline std::string lastElement(const std::string& path) {
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

// An item of the tree; every lookup reads the tree afresh.
class MemItem : public CNseBaseItem {
public:
    MemItem(Node* node, CShellFolder* folder, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns)
        : CNseBaseItem(folder, parent, id, owns), node_(node) {}
    BYTE GetItemType() override { return node_->folder ? kFolderKind : kFileKind; }
    HRESULT GetExtractIcon(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_FAIL;
    }
    SFGAOF GetSFGAOF(SFGAOF) override {
        return node_->folder ? (SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME | SFGAO_DROPTARGET)
                             : (SFGAO_STREAM | SFGAO_CANCOPY | SFGAO_CANRENAME);
    }
    void GetFindData(WIN32_FIND_DATAW* fd) override {
        *fd = WIN32_FIND_DATAW{};
        fd->dwFileAttributes = node_->folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        const std::u16string n = tvcom::utf8ToUtf16(node_->name);
        n.copy(fd->cFileName, n.size() < MAX_PATH - 1 ? n.size() : MAX_PATH - 1);
    }
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (key == PKEY_NseSortRank) return InitPropVariantFromInt32(node_->rank, value);
        return CNseBaseItem::GetProperty(key, value);
    }
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override {
        switch (column) {
        case 0: *info = {PKEY_ItemNameDisplay, columnState, 0}; return S_OK;
        case 1: *info = {PKEY_SFGAOFlags, SHCOLSTATE_TYPE_INT, kNseColumnNoScid}; return S_OK;
        default: return E_FAIL;
        }
    }
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parent, PCITEMID_CHILD id, BOOL owns) override {
        ++generated;
        if (owns) ++ownedIds;
        BYTE kind = 0;
        std::string name;
        Node* c = tvshell::readNamedItemId(id, &kind, &name) ? node_->find(name) : nullptr;
        if (!c) return nullptr;
        return new MemItem(c, folder, parent, id, owns);
    }
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parent,
                                        const WIN32_FIND_DATAW& fd) override {
        Node* c = node_->find(tvcom::utf16ToUtf8(fd.cFileName));
        if (!c) return nullptr;
        PITEMID_CHILD id = tvshell::makeNamedItemId(c->folder ? kFolderKind : kFileKind, c->name);
        return new MemItem(c, folder, parent, id, TRUE);
    }
    HRESULT GetChild(LPCWSTR name, SHGDNF, CNseItem** child) override {
        *child = nullptr;
        Node* c = node_->find(tvcom::utf16ToUtf8(name));
        if (!c) return S_OK;  // free name
        PITEMID_CHILD id = tvshell::makeNamedItemId(c->folder ? kFolderKind : kFileKind, c->name);
        *child = new MemItem(c, m_folder, m_folder->GetRelativeIdList(), id, TRUE);
        return S_OK;
    }
    HRESULT EnumChildren(HWND, SHCONTF, CEnumIDList* context, NseEnumCallback callback) override {
        for (auto& c : node_->children)
            callback(context, tvshell::makeNamedItemId(c->folder ? kFolderKind : kFileKind, c->name));
        CEnumIDList::SetComplete(context);
        return S_OK;
    }
    HRESULT Rename(LPCWSTR newName, LPWSTR) override {
        ++renames;
        node_->name = tvcom::utf16ToUtf8(newName);
        return S_OK;
    }
    // Folders take dropped files.
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override {
        *effect = holdsItems() && NseHasFileFormats(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    // Objects the module's key 21 lets the item hand out before the folder.
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override {
        if (objects) return objects(this, kind, owner, count, ids, riid, ppv);
        return CNseBaseItem::GetObjectOf(kind, owner, count, ids, riid, ppv);
    }
    // New folder, delete and paste on the tree; an answer set for the item's
    // name in answers replaces what it would do.
    HRESULT ExecuteCommand(NseCommand* command) override {
        commands.push_back({node_->name, command->commandId, command->dropEffect, command->dataObject != nullptr});
        auto scripted = answers.find(node_->name);
        if (scripted != answers.end()) return scripted->second;
        switch (command->commandId) {
        case kNseCmdNewFolder: {
            if (!holdsItems()) return E_NOTIMPL;
            std::string name = "New folder";
            for (int n = 2; node_->find(name); ++n) name = "New folder (" + std::to_string(n) + ")";
            node_->add(name, true);
            return NSE_S_COMMAND_DONE;
        }
        case kNseCmdDelete:
            if (!node_->parent) return E_NOTIMPL;
            node_->parent->remove(node_);
            node_ = nullptr;  // the item ends with the call
            return S_OK;
        case kNseCmdPaste: return paste(command->dataObject);
        default: return E_NOTIMPL;
        }
    }
    CShellFolder* folder() const { return m_folder; }

    using ObjectHook = std::function<HRESULT(MemItem* item, int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids,
                                             REFIID riid, void** ppv)>;

    Node* node_;
    static inline ObjectHook objects;
    static inline std::vector<CommandSeen> commands;
    static inline std::map<std::string, HRESULT> answers;
    static inline SHCOLSTATEF columnState = SHCOLSTATE_ONBYDEFAULT;
    static inline int generated = 0;
    static inline int ownedIds = 0;
    static inline int renames = 0;

private:
    // A folder, or the tree's root.
    bool holdsItems() const { return node_->folder || !node_->parent; }
    // Items of this namespace are copied by name; other data by its files.
    HRESULT paste(IDataObject* data) {
        if (!holdsItems() || !data) return E_NOTIMPL;
        std::vector<std::string> names;
        if (NseHasFormat(data, NseGetFormats().rootClass, TYMED_HGLOBAL)) {
            tvcom::ComPtr<IShellItemArray> items;
            HRESULT hr = SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, items.putVoid());
            DWORD count = 0;
            if (SUCCEEDED(hr)) hr = items->GetCount(&count);
            for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) {
                tvcom::ComPtr<IShellItem> item;
                LPWSTR name = nullptr;
                hr = items->GetItemAt(i, item.put());
                if (SUCCEEDED(hr)) hr = item->GetDisplayName(SIGDN_NORMALDISPLAY, &name);
                if (SUCCEEDED(hr)) names.push_back(lastElement(tvcom::utf16ToUtf8(name)));
                CoTaskMemFree(name);
            }
            if (FAILED(hr)) return hr;
        } else {
            std::vector<std::string> paths;
            const HRESULT hr = NseGetDroppedFiles(data, &paths);
            if (FAILED(hr)) return hr;
            for (const std::string& p : paths) names.push_back(lastElement(p));
        }
        for (const std::string& n : names)
            if (!node_->find(n)) node_->add(n, false);
        return NSE_S_COMMAND_DONE;
    }
};

class TestModule : public CNseModule {
public:
    std::map<int, bool> bools{{3, true}, {20, false}, {21, false}};
    std::function<CNseItem*(CShellFolder*)> makeRoot;
    bool getBoolOption(int key) override {
        auto it = bools.find(key);
        return it != bools.end() && it->second;
    }
    int getIntOption(int) override { return 0; }
    const WCHAR* getTextOption(int) override { return nullptr; }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fs) override {
        *fs = new FileSystem(this);
        return S_OK;
    }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_FAIL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override { return 6; }
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override { return nullptr; }

private:
    class FileSystem : public CNseFileSystem {
    public:
        explicit FileSystem(TestModule* m) : module_(m) {}
        ULONG AddRef() override { return ++refs_; }
        ULONG Release() override {
            const ULONG left = --refs_;
            if (left == 0) delete this;
            return left;
        }
        CNseItem* CreateRoot(CShellFolder* folder) override { return module_->makeRoot(folder); }

    private:
        TestModule* module_;
        std::atomic<ULONG> refs_{0};
    };
};

// Names lists the way the file manager shows a namespace path: the named
// elements after the root joined with "\".
inline HRESULT pathNamer(PCIDLIST_ABSOLUTE list, SIGDN, std::string* name) {
    name->clear();
    for (PCUIDLIST_RELATIVE p = list; p && !ILIsEmpty(p); p = ILGetNext(p)) {
        BYTE kind;
        std::string text;
        if (!tvshell::readNamedItemId(p, &kind, &text)) continue;
        if (!name->empty()) *name += '\\';
        *name += text;
    }
    return S_OK;
}

}  // namespace nsetest
