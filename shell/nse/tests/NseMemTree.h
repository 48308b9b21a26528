// An in-memory namespace for the framework's tests and the test extension
// the shell host loads: a tree of folders and files behind items built on
// CNseBaseItem, and a module with settable answers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "DataObject.h"
#include "EnumIDList.h"
#include "FileStream.h"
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
    // Content: a real file when file is set, else the bytes here.
    std::string content;
    std::string file;
    // Made by parsing from file-system bind data (its record carries the mark).
    bool fromBindData = false;
    // A folder whose look-up by name answers a name it does not hold with a
    // failure, as some remote folders do, rather than success and no item;
    // it makes a transfer's new item as a pending one all the same.
    bool refusesFreeNames = false;
    // Values items were told to keep, by property id.
    std::map<DWORD, std::string> props;
    // Items a transfer made that have no content yet; one joins children
    // (in place of one of its name) when its stream commits or, for a
    // folder, when it is created.
    std::vector<std::unique_ptr<Node>> pending;

    void attach(Node* made) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (it->get() != made) continue;
            std::unique_ptr<Node> owned = std::move(*it);
            pending.erase(it);
            if (Node* old = find(owned->name)) remove(old);
            children.push_back(std::move(owned));
            return;
        }
    }
    Node* findPending(const std::string& n) {
        for (auto& c : pending)
            if (c->name == n) return c.get();
        return nullptr;
    }
    // The size a transfer announced for an item still without content.
    ULONGLONG announced = 0;
    ULONGLONG size() const {
        if (file.empty()) return content.empty() ? announced : content.size();
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<ULONGLONG>(st.st_size) : 0;
    }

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

// An item's content stream over its node: a real file (positional reads
// and writes, 64-bit) or the node's bytes.
class MemStream : public CNseFileStream {
public:
    explicit MemStream(Node* node) : node_(node) {}
    ~MemStream() override {
        if (fd_ >= 0) ::close(fd_);
    }
    HRESULT Open() override {
        if (node_->file.empty()) return S_OK;
        fd_ = ::open(node_->file.c_str(), O_RDWR);
        return fd_ >= 0 ? S_OK : E_FAIL;
    }
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        ++reads;
        *read = 0;
        if (fd_ >= 0) {
            const ssize_t n = ::pread(fd_, buffer, count, static_cast<off_t>(pos_));
            if (n < 0) return E_FAIL;
            *read = static_cast<ULONG>(n);
        } else if (pos_ < node_->content.size()) {
            *read = static_cast<ULONG>(std::min<ULONGLONG>(count, node_->content.size() - pos_));
            std::memcpy(buffer, node_->content.data() + pos_, *read);
        }
        pos_ += *read;
        return S_OK;
    }
    HRESULT Write(const void* buffer, ULONG count, ULONG* written) override {
        *written = 0;
        if (fd_ >= 0) {
            const ssize_t n = ::pwrite(fd_, buffer, count, static_cast<off_t>(pos_));
            if (n < 0) return E_FAIL;
            *written = static_cast<ULONG>(n);
        } else {
            if (node_->content.size() < pos_ + count) node_->content.resize(pos_ + count);
            std::memcpy(&node_->content[pos_], buffer, count);
            *written = count;
        }
        pos_ += *written;
        return S_OK;
    }
    HRESULT Seek(ULONGLONG position) override {
        pos_ = position;
        return S_OK;
    }
    HRESULT GetPosition(ULONGLONG* position) override {
        *position = pos_;
        return S_OK;
    }
    HRESULT GetSize(ULONGLONG* size) override {
        *size = node_->size();
        return S_OK;
    }
    HRESULT SetSize(ULONGLONG size) override {
        if (fd_ >= 0) return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? S_OK : E_FAIL;
        node_->content.resize(size);
        return S_OK;
    }
    HRESULT Commit(DWORD) override {
        ++commits;
        if (node_->parent) node_->parent->attach(node_);
        return S_FALSE;  // a success other than S_OK
    }

    static inline int reads = 0;
    static inline int commits = 0;

private:
    Node* node_;
    int fd_ = -1;
    ULONGLONG pos_ = 0;
};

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
        if (!node_->folder && recordsSize) {
            const ULONGLONG size = node_->size();
            fd->nFileSizeHigh = static_cast<DWORD>(size >> 32);
            fd->nFileSizeLow = static_cast<DWORD>(size);
        }
        fd->ftLastWriteTime = tvshell::fileTimeFromValue(kWriteTime);
        if (node_->fromBindData) fd->cAlternateFileName[1] = 1;
        const std::u16string n = tvcom::utf8ToUtf16(node_->name);
        n.copy(fd->cFileName, n.size() < MAX_PATH - 1 ? n.size() : MAX_PATH - 1);
    }
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override {
        ++propertyReads;
        if (key == PKEY_NseSortRank) return InitPropVariantFromInt32(node_->rank, value);
        auto kept = node_->props.find(key.pid);
        if (kept != node_->props.end()) return tvshell::propVariantFromUtf8(kept->second, value);
        return CNseBaseItem::GetProperty(key, value);
    }
    HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) override {
        propertyWrites.push_back(key.pid);
        node_->props[key.pid] = tvshell::propVariantToUtf8(value);
        return S_OK;
    }
    PSC_STATE GetPropertyState(REFPROPERTYKEY) override { return stateWord; }
    HRESULT GetInfoTip(DWORD, LPWSTR* tip) override { return tvcom::strDupUtf8(("tip:" + node_->name).c_str(), tip); }
    HRESULT GetIdentityPath(LPWSTR path) override {
        const std::u16string local = tvcom::utf8ToUtf16("/local/" + node_->name);
        local.copy(path, std::min<size_t>(local.size(), MAX_PATH - 1));
        path[std::min<size_t>(local.size(), MAX_PATH - 1)] = 0;
        return S_OK;
    }
    HRESULT GetStream(const NseStreamRequest& request, CNseFileStream** stream) override {
        streamOpens.push_back(request.access);
        *stream = new MemStream(node_);
        return S_OK;
    }
    HRESULT Delete() override {
        ++deletes;
        if (!node_->parent) return E_FAIL;
        node_->parent->remove(node_);
        node_ = nullptr;  // the item ends with the call
        return S_OK;
    }
    HRESULT CreateFolder() override {
        ++folderCreations;
        if (!node_->parent) return E_FAIL;
        node_->parent->attach(node_);
        return S_OK;
    }
    HRESULT GetPaneState(REFGUID, EXPLORERPANESTATE* state) override {
        paneStates.push_back(*state);
        return S_OK;
    }
    HRESULT GetIconOf(UINT, int* index) override {
        *index = 7;
        return S_OK;
    }
    HRESULT GetOverlayIndex(int* index) override {
        *index = 3;
        return S_OK;
    }
    HRESULT GetPropertyPage(CNsePropertyPage** page) override {
        return pages ? pages(node_->name, page) : CNseBaseItem::GetPropertyPage(page);
    }
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override {
        if (!columns.empty()) {
            if (column >= columns.size()) return E_FAIL;
            *info = columns[column];
            return S_OK;
        }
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
        Node* c = nullptr;
        if (tvshell::readNamedItemId(id, &kind, &name))
            c = node_->find(name) ? node_->find(name) : node_->findPending(name);
        if (!c) return nullptr;
        return new MemItem(c, folder, parent, id, owns);
    }
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parent,
                                        const WIN32_FIND_DATAW& fd) override {
        if (failMake) return nullptr;
        const std::string wanted = tvcom::utf16ToUtf8(fd.cFileName);
        const bool pendingMade = makesPending || node_->refusesFreeNames;
        Node* c = pendingMade ? node_->findPending(wanted) : node_->find(wanted);
        if (!c && pendingMade) {
            // A transfer's new item: pending until its content or folder exists.
            node_->pending.push_back(std::make_unique<Node>());
            c = node_->pending.back().get();
            c->name = wanted;
            c->folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            c->parent = node_;
            c->fromBindData = fd.cAlternateFileName[1] == 1;
            c->announced = (static_cast<ULONGLONG>(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        }
        if (!c) return nullptr;
        PITEMID_CHILD id = tvshell::makeNamedItemId(c->folder ? kFolderKind : kFileKind, c->name);
        return new MemItem(c, folder, parent, id, TRUE);
    }
    HRESULT GetChild(LPCWSTR name, SHGDNF, CNseItem** child) override {
        *child = nullptr;
        Node* c = node_->find(tvcom::utf16ToUtf8(name));
        if (!c) return node_->refusesFreeNames ? E_FAIL : S_OK;  // free name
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
        if (forcedDropEffect >= 0) {
            *effect = static_cast<DWORD>(forcedDropEffect);
            return S_OK;
        }
        *effect = holdsItems() && NseHasFileFormats(data) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
        return S_OK;
    }
    // The item's own menu, when a test gives one (a new menu per call: the
    // caller owns it).
    HMENU GetMenu() override { return menu ? menu() : nullptr; }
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
        case kMenuNewFolder:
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
    static inline std::function<HMENU()> menu;
    // The page an item of that name offers (the root's name is empty); the
    // base's answer without a hook.
    static inline std::function<HRESULT(const std::string& name, CNsePropertyPage** page)> pages;
    static inline std::vector<CommandSeen> commands;
    static inline std::map<std::string, HRESULT> answers;
    static inline SHCOLSTATEF columnState = SHCOLSTATE_ONBYDEFAULT;
    static inline int generated = 0;
    static inline int ownedIds = 0;
    static inline int renames = 0;
    static inline int propertyReads = 0;
    static inline int deletes = 0;
    static inline int folderCreations = 0;
    static inline bool makesPending = false;
    static inline int forcedDropEffect = -1;  // the effect every item writes; -1: by its data
    static inline bool failMake = false;
    static inline bool recordsSize = true;
    static inline PSC_STATE stateWord = PSC_NORMAL;
    static inline std::vector<DWORD> propertyWrites;
    static inline std::vector<DWORD> streamOpens;
    static inline std::vector<EXPLORERPANESTATE> paneStates;
    static inline std::vector<NseColumnInfo> columns;
    // The id of "New folder" in a test's item menu.
    static constexpr int kMenuNewFolder = 6;
    // Every item's write time in its find record.
    static constexpr uint64_t kWriteTime = 132000000000000000ull;

    static void resetCounters() {
        generated = ownedIds = renames = propertyReads = deletes = folderCreations = 0;
        MemStream::reads = MemStream::commits = 0;
        makesPending = failMake = false;
        forcedDropEffect = -1;
        recordsSize = true;
        stateWord = PSC_NORMAL;
        propertyWrites.clear();
        streamOpens.clear();
        paneStates.clear();
        columns.clear();
        pages = nullptr;
    }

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
    std::map<int, int> ints;
    std::map<int, std::u16string> texts;
    UINT copyAnswer = 6;
    int copyCalls = 0;
    std::function<CNseItem*(CShellFolder*)> makeRoot;
    bool getBoolOption(int key) override {
        auto it = bools.find(key);
        return it != bools.end() && it->second;
    }
    int getIntOption(int key) override {
        auto it = ints.find(key);
        return it != ints.end() ? it->second : 0;
    }
    const WCHAR* getTextOption(int key) override {
        auto it = texts.find(key);
        return it != texts.end() ? it->second.c_str() : nullptr;
    }
    HRESULT CreateFileSystem(PCIDLIST_ABSOLUTE, CNseFileSystem** fs) override {
        *fs = new FileSystem(this);
        return S_OK;
    }
    HRESULT UpdateRegistryFromResource(UINT, bool, const std::map<std::string, std::string>&) override {
        return E_FAIL;
    }
    UINT CopyCallback(HWND, UINT, UINT, LPCWSTR, DWORD, LPCWSTR, DWORD) override {
        ++copyCalls;
        return copyAnswer;
    }
    // The menu a test gives; none by default.
    std::function<std::shared_ptr<CNseContextMenu>()> makeMenu;
    std::shared_ptr<CNseContextMenu> CreateContextMenu() override { return makeMenu ? makeMenu() : nullptr; }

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
