// A namespace extension for the shell host's end-to-end test: the framework
// over a three-level in-memory tree (Docs\Work\plan.txt, Docs\notes.txt,
// readme.txt), with the root class's factory and the attach and detach
// entries the host calls.
//
// Its items hand out a drop target and context menus through the module's
// key 21 (the item's objects before the folder's): small ones over the
// framework's command routine, standing in for the framework's own drop
// target and menu handler until those are built. Every folder's item menu
// holds a command bar.
#include <vector>

#include "NseMemTree.h"
#include "com_object.h"
#include "ui_menu.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using tvcom::ComPtr;

// Accepts what the target item accepts; a drop becomes a paste command run
// by the target folder (a child folder's own folder when it binds).
class TestDropTarget final : public tvcom::ComObject<IDropTarget> {
public:
    TestDropTarget(CShellFolder* folder, PCUITEMID_CHILD child, HWND owner)
        : folder_(folder), child_(child ? ILCloneFirst(child) : nullptr), owner_(owner) {}
    ~TestDropTarget() override { ILFree(child_); }

    HRESULT DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_POINTER;
        *effect = DROPEFFECT_NONE;
        if (data) {
            std::unique_ptr<CNseItem> child = child_ ? folder_->ChildFor(child_) : nullptr;
            CNseItem* target = child_ ? child.get() : folder_->GetFolderItem();
            if (target) target->GetDropEffect(data, effect);
        }
        accepted_ = *effect;
        return S_OK;
    }
    HRESULT DragOver(DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_POINTER;
        *effect = accepted_;
        return S_OK;
    }
    HRESULT DragLeave() override {
        accepted_ = DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        if (!effect) return E_POINTER;
        if (accepted_ == DROPEFFECT_NONE) return S_OK;
        NseCommand cmd;
        cmd.owner = owner_;
        cmd.commandId = kNseCmdPaste;
        cmd.verb = "paste";
        cmd.dropEffect = accepted_;
        cmd.dataObject = data;
        ComPtr<CShellFolder> sub;
        const bool intoChild = child_ && SUCCEEDED(folder_->BindSubFolder(child_, &sub));
        const HRESULT hr = intoChild ? sub->RunCommand(&cmd) : folder_->RunCommand(&cmd);
        *effect = SUCCEEDED(hr) ? accepted_ : DROPEFFECT_NONE;
        return hr;
    }

private:
    ComPtr<CShellFolder> folder_;
    PITEMID_CHILD child_;
    HWND owner_;
    DWORD accepted_ = DROPEFFECT_NONE;
};

// A selection's menu (Delete, Properties) or a folder background's (Paste,
// New folder); a chosen item runs its verb through the command routine.
class TestContextMenu final : public tvcom::ComObject<IContextMenu> {
public:
    TestContextMenu(CShellFolder* folder, UINT count, PCUITEMID_CHILD_ARRAY ids) : folder_(folder) {
        for (UINT i = 0; i < count; ++i) lists_.push_back(ILCombine(folder->GetFolderIdList(), ids[i]));
        if (count > 0)
            items_ = {{u"Delete", "delete"}, {u"Properties", "properties"}};
        else
            items_ = {{u"Paste", "paste"}, {u"New folder", "NewFolder"}};
    }
    ~TestContextMenu() override {
        for (PIDLIST_ABSOLUTE l : lists_) ILFree(l);
    }

    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT) override {
        UINT added = 0;
        for (; added < items_.size() && firstId + added <= lastId; ++added)
            if (!InsertMenuW(menu, index + added, MF_BYPOSITION | MF_STRING, firstId + added, items_[added].text))
                return E_FAIL;
        return MAKE_HRESULT(0, 0, added);
    }
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
        if (!info || !info->lpVerb) return E_INVALIDARG;
        const char* verb = info->lpVerb;
        if (IS_INTRESOURCE(verb)) {
            const size_t offset = reinterpret_cast<uintptr_t>(verb);
            if (offset >= items_.size()) return E_INVALIDARG;
            verb = items_[offset].verb;
        }
        NseCommand cmd;
        cmd.owner = info->hwnd;
        cmd.verb = verb;
        ComPtr<IShellItemArray> selection;
        if (!lists_.empty()) {
            const HRESULT hr =
                SHCreateShellItemArrayFromIDLists(static_cast<UINT>(lists_.size()), lists_.data(), selection.put());
            if (FAILED(hr)) return hr;
            cmd.selection = selection.get();
        }
        return folder_->RunCommand(&cmd);
    }
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT*, char* name, UINT size) override {
        if (type != GCS_VERBW || offset >= items_.size() || !name) return E_INVALIDARG;
        const std::u16string verb = tvcom::utf8ToUtf16(items_[offset].verb);
        if (verb.size() >= size) return E_INVALIDARG;
        auto* out = reinterpret_cast<WCHAR*>(name);
        verb.copy(out, verb.size());
        out[verb.size()] = 0;
        return S_OK;
    }

private:
    struct Entry {
        const WCHAR* text;
        const char* verb;
    };
    ComPtr<CShellFolder> folder_;
    std::vector<PIDLIST_ABSOLUTE> lists_;
    std::vector<Entry> items_;
};

template <class T>
HRESULT handOut(T* object, REFIID riid, void** ppv) {
    ComPtr<T> held = ComPtr<T>::adopt(object);
    return held->QueryInterface(riid, ppv);
}

HRESULT itemObjects(nsetest::MemItem* item, int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid,
                    void** ppv) {
    const bool selection = kind == kNseUiObject && count > 0 && ids;
    if (kind != kNseViewObject && !selection) return E_NOTIMPL;
    if (riid == IID_IContextMenu)
        return handOut(new TestContextMenu(item->folder(), selection ? count : 0, ids), riid, ppv);
    if (riid == IID_IDropTarget)
        return handOut(new TestDropTarget(item->folder(), selection ? ids[0] : nullptr, owner), riid, ppv);
    return E_NOTIMPL;
}

// Every folder's command bar: "New folder", a separator and a "View"
// sub-menu with one checked entry.
HMENU commandBar() {
    HMENU top = CreatePopupMenu();
    HMENU commands = CreatePopupMenu();
    HMENU view = CreatePopupMenu();
    AppendMenuW(view, MF_STRING | MF_CHECKED, 7, u"Details");
    AppendMenuW(commands, MF_STRING, nsetest::MemItem::kMenuNewFolder, u"New folder");
    AppendMenuW(commands, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(commands, MF_POPUP, reinterpret_cast<uintptr_t>(view), u"View");
    AppendMenuW(top, MF_POPUP, reinterpret_cast<uintptr_t>(commands), u"CommandMenu");
    return top;
}

struct Extension {
    nsetest::Node tree;
    nsetest::TestModule module;
    tvcom::ComModule com{{{CLSID_ShellFolder, &NseCreateShellFolder}}};
    Extension() {
        nsetest::Node* docs = tree.add("Docs", true);
        nsetest::Node* work = docs->add("Work", true);
        work->add("plan.txt", false);
        // Answers a name it does not hold with a failure.
        work->refusesFreeNames = true;
        docs->add("notes.txt", false);
        tree.add("readme.txt", false);
        module.makeRoot = [this](CShellFolder* f) { return new nsetest::MemItem(&tree, f, nullptr, nullptr, FALSE); };
        module.bools[kNseCfgItemObjects] = true;
        nsetest::MemItem::objects = itemObjects;
        nsetest::MemItem::menu = commandBar;
    }
};

Extension* g_extension = nullptr;

}  // namespace

EXPORT int tvdrive_attach() {
    g_extension = new Extension;
    g_extension->com.install();
    NseSetModule(&g_extension->module);
    return 0;
}

EXPORT void tvdrive_detach() {
    CEnumIDList::WaitAllEnded();
    tvshell::waitShellThreads();
    nsetest::MemItem::objects = nullptr;
    nsetest::MemItem::menu = nullptr;
    NseSetModule(nullptr);
    delete g_extension;
    g_extension = nullptr;
}

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
    if (!g_extension) return E_UNEXPECTED;
    return g_extension->com.getClassObject(clsid, riid, ppv);
}
