// Bind contexts, shell items and arrays, the scripted file operation, the
// namer of id lists, and the recorders of the shell's own objects.
#include "shell_nsapi.h"

#include "shell_folderifaces.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "com_runtime.h"
#include "com_text.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComObject;
using tvcom::ComPtr;

namespace tvshell {

namespace {

// Provides the shell's object-making functions within the process: bind contexts, a desktop
// folder, items and arrays over absolute lists, a data object over a selection, and a file
// operation that records requests and touches no files. An item holds just its list; folders are
// bound on demand from the desktop, which creates the class named by the first element and passes
// it the rest. One NsState behind a mutex holds the namer, the records and the outcome of the next
// perform. ScriptedFileOperations::registerClass must run before CoCreateInstance can find the
// file operation. A separate count of SHCreateThread workers lets waitShellThreads wait for them.
struct NsState {
    std::mutex mutex;
    ShellNamer namer;
    std::vector<FileOperationRecord> fileOps;
    HRESULT nextPerform = S_OK;
    bool nextAborted = false;
    std::vector<ShellObjectRecord> objects;
};

// The language makes the first initialization thread-safe, so two threads arriving together get
// the same state.
NsState& nsState() {
    static NsState* s = new NsState;  // lives to process exit, past every static user
    return *s;
}

// Takes the state mutex itself. That mutex is not recursive, so a caller must not already hold it.
void recordObject(ShellObjectRecord r) {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.objects.push_back(std::move(r));
}

// Holds a reference to each registered object until the key is revoked, replaced or the context
// goes. It has no lock of its own, so it is for one thread at a time.
class BindCtx final : public ComObject<IBindCtx> {
public:
    // The stored options carry their own size from the start, so GetBindOptions gives a complete
    // struct even before any set.
    BindCtx() { options_ = BIND_OPTS{sizeof(BIND_OPTS), 0, 0, 0}; }
    HRESULT SetBindOptions(BIND_OPTS* options) override {
        if (!options) return E_POINTER;
        // Only the fields both sides know are copied.
        if (options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        options_ = *options;
        // A caller with a larger struct passes the check above, so the size is set back to what is
        // held here: 24 in is kept as 16.
        options_.cbStruct = sizeof(BIND_OPTS);
        return S_OK;
    }
    HRESULT GetBindOptions(BIND_OPTS* options) override {
        if (!options) return E_POINTER;
        // The whole struct is overwritten below, cbStruct included, so a caller who passed 24
        // reads 16 afterwards and knows how much was filled.
        if (options->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
        *options = options_;
        return S_OK;
    }
    HRESULT RegisterObjectParam(LPCWSTR key, IUnknown* object) override {
        if (!key || !object) return E_INVALIDARG;
        // A second object under the same key replaces the first and releases it. Keys are matched
        // exactly, case included.
        params_[tvcom::utf16ToUtf8(key)] = ComPtr<IUnknown>(object);
        return S_OK;
    }
    HRESULT GetObjectParam(LPCWSTR key, IUnknown** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // A null key takes the same path as an unknown one and ends in E_FAIL with a null object.
        auto it = key ? params_.find(tvcom::utf16ToUtf8(key)) : params_.end();
        if (it == params_.end()) return E_FAIL;
        *object = it->second.copyOut();
        return S_OK;
    }
    HRESULT RevokeObjectParam(LPCWSTR key) override {
        // The && binds before the ?:, so a null key and an unknown key both give S_FALSE, which
        // still counts as success.
        return key && params_.erase(tvcom::utf16ToUtf8(key)) ? S_OK : S_FALSE;
    }

private:
    BIND_OPTS options_;
    std::map<std::string, ComPtr<IUnknown>> params_;
};

// The desktop: the folder above every absolute list. It names no items of
// its own; a list that starts with a class element binds by creating that
// class's folder on the element (IPersistFolder::Initialize) and handing the
// rest of the list to it. It is an ordinary folder, not a namespace's: it
// offers no view objects.
class DesktopFolder final : public ComObject<IShellFolder> {
public:
    HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR, ULONG*, PIDLIST_RELATIVE* list, ULONG*) override {
        // Refusing methods clear their outputs first, so a caller that frees or releases without
        // looking at the result finds null.
        if (list) *list = nullptr;
        return E_NOTIMPL;
    }
    HRESULT EnumObjects(HWND, SHCONTF, IEnumIDList** items) override {
        if (items) *items = nullptr;
        return E_NOTIMPL;
    }
    HRESULT BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        GUID clsid{};
        // Only a class element names something the desktop can make.
        if (!list || ILIsEmpty(list) || !readClassItemId(list, &clsid)) return E_INVALIDARG;
        // The new folder is told only its own element. Directly under the desktop that one element
        // is also its absolute list.
        PITEMID_CHILD first = ILCloneFirst(list);
        if (!first) return E_OUTOFMEMORY;
        ComPtr<IPersistFolder> folder;
        // IPersistFolder is asked for first because the folder must know its place before it can
        // bind or answer anything else.
        HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IPersistFolder, folder.putVoid());
        if (SUCCEEDED(hr)) hr = folder->Initialize(first);
        // Freed on success and on failure alike; the folder has to have copied what it needs
        // during Initialize.
        ILFree(first);
        if (FAILED(hr)) return hr;
        PCUIDLIST_RELATIVE rest = ILGetNext(list);
        // After a single element rest points at the terminator, so ILIsEmpty makes the choice. A
        // list of one class element gives the class's folder itself; with a named element behind
        // it, that folder is asked to bind the named one.
        if (!rest || ILIsEmpty(rest)) return folder->QueryInterface(riid, ppv);
        ComPtr<IShellFolder> shellFolder;
        // IShellFolder is required only on this path, where there are deeper elements for the
        // class's folder to bind.
        hr = folder.as(&shellFolder);
        return FAILED(hr) ? hr : shellFolder->BindToObject(rest, bind, riid, ppv);
    }
    HRESULT BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT CompareIDs(LPARAM, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) override {
        // Tells equal from different and gives no order: two unlike lists answer 1 whichever comes
        // first.
        return ILIsEqual(a, b) ? S_OK : 1;
    }
    HRESULT CreateViewObject(HWND, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetAttributesOf(UINT, PCUITEMID_CHILD_ARRAY, SFGAOF* attributes) override {
        if (attributes) *attributes = 0;
        return E_NOTIMPL;
    }
    HRESULT GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetDisplayNameOf(PCUITEMID_CHILD, SHGDNF, STRRET*) override { return E_NOTIMPL; }
    HRESULT SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
};

// What a list binds to as a folder: the desktop for the empty list, else
// what the desktop binds the list to.
HRESULT bindFolder(PCIDLIST_ABSOLUTE list, IBindCtx* bind, REFIID riid, void** ppv) {
    ComPtr<IShellFolder> desktop;
    const HRESULT hr = SHGetDesktopFolder(desktop.put());
    if (FAILED(hr)) return hr;
    // Null counts as empty as well. The case is settled here because the desktop's own
    // BindToObject answers an empty list with E_INVALIDARG.
    if (ILIsEmpty(list)) return desktop->QueryInterface(riid, ppv);
    return desktop->BindToObject(list, bind, riid, ppv);
}

// Owns list_: the constructor takes the list over without copying, so it must come from the task
// allocator and the caller must not free it. The list stays the same for the item's life, since
// SetIDList refuses.
class ShellItem final : public ComObject<IShellItem2, IPersistIDList> {
public:
    explicit ShellItem(PIDLIST_ABSOLUTE list) : list_(list) {}
    ~ShellItem() override { ILFree(list_); }
    HRESULT BindToHandler(IBindCtx* bind, REFGUID handler, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // This handler asks for the item itself as a folder, so the whole list is bound; the store
        // below is asked of the parent instead.
        if (handler == BHID_SFObject) return bindFolder(list_, bind, riid, ppv);
        if (handler != BHID_PropertyStore) return E_NOTIMPL;
        // The desktop itself has no store; an item's store comes from the
        // folder it lies in.
        if (ILIsEmpty(list_)) return E_NOINTERFACE;
        // The cut is made on a copy, because list_ must stay whole: its last element is still
        // needed for the bind below.
        PIDLIST_ABSOLUTE parent = ILClone(list_);
        if (!parent) return E_OUTOFMEMORY;
        ILRemoveLastID(parent);
        ComPtr<IShellFolder> folder;
        HRESULT hr = bindFolder(parent, bind, IID_IShellFolder, folder.putVoid());
        ILFree(parent);
        // The pointer into list_ is itself a valid one-element list, as the terminator follows the
        // last element. For a class element and a named one, the class's folder is bound and asked
        // for the named one.
        if (SUCCEEDED(hr)) hr = folder->BindToObject(ILFindLastID(list_), bind, riid, ppv);
        return hr;
    }
    HRESULT GetParent(IShellItem** parent) override {
        if (!parent) return E_POINTER;
        *parent = nullptr;
        // The empty list is the desktop, which has nothing above it.
        if (ILIsEmpty(list_)) return MK_E_NOOBJECT;
        PIDLIST_ABSOLUTE up = ILClone(list_);
        if (!up) return E_OUTOFMEMORY;
        // An item of one element leaves the empty list, so its parent is the desktop item and not
        // an error.
        ILRemoveLastID(up);
        const HRESULT hr = SHCreateItemFromIDList(up, IID_IShellItem, reinterpret_cast<void**>(parent));
        // The new item made its own clone, so this copy is freed whatever the result.
        ILFree(up);
        return hr;
    }
    HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) override {
        // The name within its folder is the folder's to give, when the
        // folder can be bound.
        if (kind == SIGDN_PARENTRELATIVEPARSING && name && folderName(name) == S_OK) return S_OK;
        // Reached for the other name kinds, for a null name, which is refused there, and whenever
        // folderName gives anything but S_OK.
        return SHGetNameFromIDList(list_, kind, name);
    }
    HRESULT GetAttributes(SFGAOF, SFGAOF* attributes) override {
        if (attributes) *attributes = 0;
        return E_NOTIMPL;
    }
    HRESULT Compare(IShellItem* other, DWORD, int* order) override {
        if (!other || !order) return E_POINTER;
        PIDLIST_ABSOLUTE theirs = nullptr;
        // Asking through IPersistIDList lets an item of another class be compared too. The list
        // that comes back is a copy and is freed below.
        const HRESULT hr = SHGetIDListFromObject(other, &theirs);
        if (FAILED(hr)) return hr;
        *order = ILIsEqual(list_, theirs) ? 0 : 1;
        ILFree(theirs);
        return *order == 0 ? S_OK : S_FALSE;
    }
    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = GUID_NULL;
        return S_OK;
    }
    HRESULT SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }

private:
    // The parsing name the parent folder gives the last element; S_FALSE
    // when the parent cannot be bound or names it otherwise than by text.
    HRESULT folderName(LPWSTR* name) {
        if (ILIsEmpty(list_)) return S_FALSE;
        PIDLIST_ABSOLUTE parent = ILClone(list_);
        if (!parent) return E_OUTOFMEMORY;
        ILRemoveLastID(parent);
        ComPtr<IShellFolder> folder;
        // The parent of a one-element item is the empty list, so the desktop is asked; its
        // E_NOTIMPL becomes S_FALSE and the general name is used.
        HRESULT hr = bindFolder(parent, nullptr, IID_IShellFolder, folder.putVoid());
        ILFree(parent);
        STRRET text{};
        if (SUCCEEDED(hr)) hr = folder->GetDisplayNameOf(ILFindLastID(list_), SHGDN_INFOLDER | SHGDN_FORPARSING, &text);
        if (FAILED(hr)) return S_FALSE;
        // Past this check the folder's string is handed on as it is, so freeing it falls to the
        // caller of GetDisplayName.
        if (text.uType != STRRET_WSTR) return S_FALSE;
        *name = text.pOleStr;
        return S_OK;
    }

public:
    HRESULT GetIDList(PIDLIST_ABSOLUTE* list) override {
        if (!list) return E_POINTER;
        *list = ILClone(list_);
        return *list ? S_OK : E_OUTOFMEMORY;
    }

private:
    PIDLIST_ABSOLUTE list_;
};

// Keeps cloned lists and not items. GetItemAt builds a new item each time, so two calls for one
// index give different objects over equal lists.
class ShellItemArray final : public ComObject<IShellItemArray> {
public:
    ~ShellItemArray() override {
        for (PIDLIST_ABSOLUTE l : lists_) ILFree(l);
    }
    // The caller keeps its own list. False means a null list or no memory, and the array is then
    // unchanged.
    bool add(PCIDLIST_ABSOLUTE list) {
        PIDLIST_ABSOLUTE copy = ILClone(list);
        if (!copy) return false;
        lists_.push_back(copy);
        return true;
    }
    HRESULT BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override { return none(ppv); }
    HRESULT GetPropertyStore(GETPROPERTYSTOREFLAGS, REFIID, void** ppv) override { return none(ppv); }
    HRESULT GetPropertyDescriptionList(REFPROPERTYKEY, REFIID, void** ppv) override { return none(ppv); }
    HRESULT GetAttributes(DWORD, SFGAOF, SFGAOF* attributes) override {
        if (attributes) *attributes = 0;
        return E_NOTIMPL;
    }
    HRESULT GetCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<DWORD>(lists_.size());
        return S_OK;
    }
    HRESULT GetItemAt(DWORD index, IShellItem** item) override {
        if (!item) return E_POINTER;
        *item = nullptr;
        if (index >= lists_.size()) return E_INVALIDARG;
        return SHCreateItemFromIDList(lists_[index], IID_IShellItem, reinterpret_cast<void**>(item));
    }
    HRESULT EnumItems(IEnumShellItems** items) override { return none(items); }

private:
    // T is deduced from the output, void for a void** and IEnumShellItems for the enumerator, so
    // one helper clears both kinds.
    template <class T>
    static HRESULT none(T** out) {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    std::vector<PIDLIST_ABSOLUTE> lists_;
};

std::string itemName(IShellItem* item) {
    LPWSTR name = nullptr;
    std::string out;
    // A failed name leaves an empty string, so the item still takes its place in the record.
    if (SUCCEEDED(item->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name))) out = tvcom::utf16ToUtf8(name);
    CoTaskMemFree(name);
    return out;
}

// The names of an item array, a shell item or a selection data object.
std::vector<std::string> namesOf(IUnknown* items) {
    std::vector<std::string> out;
    if (!items) return out;
    ComPtr<IShellItemArray> array;
    ComPtr<IDataObject> data;
    ComPtr<IShellItem> one;
    // The shapes are tried in a fixed order: data object, array, single item. A data object that
    // cannot be turned into an array gives no names and is not tried as anything else.
    if (SUCCEEDED(items->QueryInterface(IID_IDataObject, data.putVoid()))) {
        if (FAILED(SHCreateShellItemArrayFromDataObject(data.get(), IID_IShellItemArray, array.putVoid()))) return out;
    } else if (FAILED(items->QueryInterface(IID_IShellItemArray, array.putVoid()))) {
        if (SUCCEEDED(items->QueryInterface(IID_IShellItem, one.putVoid()))) out.push_back(itemName(one.get()));
        return out;
    }
    DWORD n = 0;
    if (FAILED(array->GetCount(&n))) return out;
    for (DWORD i = 0; i < n; ++i) {
        ComPtr<IShellItem> item;
        // An item that cannot be had is skipped, so the result may be shorter than n but keeps the
        // array's order.
        if (SUCCEEDED(array->GetItemAt(i, item.put()))) out.push_back(itemName(item.get()));
    }
    return out;
}

// Thread rule: one thread at a time, as the system's object.
class FileOperation final : public ComObject<IFileOperation> {
public:
    HRESULT Advise(IFileOperationProgressSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT SetOperationFlags(DWORD flags) override {
        // Flags and owner are copied into each record as it is made, so a later change shows only
        // in the records that follow.
        flags_ = flags;
        return S_OK;
    }
    HRESULT SetProgressMessage(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT SetProgressDialog(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SetProperties(IUnknown*) override { return E_NOTIMPL; }
    HRESULT SetOwnerWindow(HWND owner) override {
        owner_ = owner;
        return S_OK;
    }
    HRESULT ApplyPropertiesToItem(IShellItem*) override { return E_NOTIMPL; }
    HRESULT ApplyPropertiesToItems(IUnknown*) override { return E_NOTIMPL; }
    HRESULT RenameItem(IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT RenameItems(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT MoveItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT MoveItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
    HRESULT CopyItem(IShellItem*, IShellItem*, LPCWSTR, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT CopyItems(IUnknown* items, IShellItem* folder) override {
        if (!items || !folder) return E_INVALIDARG;
        // The names are worked out before queue takes the state mutex. They must be, because
        // naming an item can reach SHGetNameFromIDList, which locks the same mutex.
        return queue("copy", namesOf(items), itemName(folder), std::string(), 0);
    }
    HRESULT DeleteItem(IShellItem*, IFileOperationProgressSink*) override { return E_NOTIMPL; }
    HRESULT DeleteItems(IUnknown* items) override {
        if (!items) return E_INVALIDARG;
        return queue("delete", namesOf(items), std::string(), std::string(), 0);
    }
    HRESULT NewItem(IShellItem* folder, DWORD attributes, LPCWSTR name, LPCWSTR, IFileOperationProgressSink*) override {
        if (!folder || !name) return E_INVALIDARG;
        // There are no source items: folder says where the new item goes, and only this verb
        // passes attributes on.
        return queue("new", {}, itemName(folder), tvcom::utf16ToUtf8(name), attributes);
    }
    HRESULT PerformOperations() override {
        NsState& s = nsState();
        std::lock_guard<std::mutex> g(s.mutex);
        // The scripted outcome serves one perform and is reset below, so the next one succeeds
        // unless failNextPerform is called again.
        const HRESULT hr = s.nextPerform;
        // Kept apart from hr, so a perform can return S_OK and still report that something was
        // aborted.
        aborted_ = s.nextAborted;
        s.nextPerform = S_OK;
        s.nextAborted = false;
        // The perform is a record of its own behind the queued ones: CopyItems, DeleteItems and
        // PerformOperations leave copy, delete and perform. Nothing queued is removed, so a second
        // perform adds just one more record.
        FileOperationRecord r;
        r.verb = "perform";
        r.flags = flags_;
        r.owner = owner_;
        s.fileOps.push_back(r);
        return hr;
    }
    HRESULT GetAnyOperationsAborted(BOOL* aborted) override {
        // Before the first perform the answer is FALSE.
        if (!aborted) return E_POINTER;
        *aborted = aborted_ ? TRUE : FALSE;
        return S_OK;
    }

private:
    HRESULT queue(const char* verb, std::vector<std::string> items, std::string folder, std::string name,
                  DWORD attributes) {
        FileOperationRecord r;
        r.verb = verb;
        r.items = std::move(items);
        r.folder = std::move(folder);
        r.name = std::move(name);
        r.attributes = attributes;
        r.flags = flags_;
        r.owner = owner_;
        NsState& s = nsState();
        std::lock_guard<std::mutex> g(s.mutex);
        s.fileOps.push_back(std::move(r));
        return S_OK;
    }
    DWORD flags_ = 0;
    HWND owner_ = nullptr;
    bool aborted_ = false;
};

class FileOperationFactory final : public ComObject<IClassFactory> {
public:
    FileOperationFactory() : ComObject(tvcom::NoModuleLock{}) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The pointer from makeCom lets go of its reference at the end of the statement. On
        // success the caller's reference from QueryInterface keeps the object; for an unsupported
        // riid nothing holds it any longer.
        return tvcom::makeCom<FileOperation>()->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }
};

// A view without a window: GetWindow gives E_FAIL and null, and Refresh has nothing to do. What
// the view was made for is in the record that SHCreateShellFolderView writes.
class ViewRecord final : public ComObject<IShellView> {
public:
    HRESULT GetWindow(HWND* hwnd) override {
        if (!hwnd) return E_POINTER;
        *hwnd = nullptr;
        return E_FAIL;
    }
    HRESULT Refresh() override { return S_OK; }
};

// Adds no behaviour; the classes asked for are kept in the record that AssocCreateForClasses
// writes.
class Associations final : public ComObject<IQueryAssociations> {};

}  // namespace

// The shell's data object over a selection (see SHCreateDataObject).
class SelectionData final : public ComObject<IDataObject> {
public:
    // Takes over folder, the items and the one reference in store, which is why store is adopted.
    // inner stays shared with the caller and may be null, while store must not be, as the methods
    // call it unchecked.
    SelectionData(PIDLIST_ABSOLUTE folder, std::vector<PITEMID_CHILD> items, IDataObject* inner, IDataObject* store)
        : folder_(folder), items_(std::move(items)), inner_(inner), store_(ComPtr<IDataObject>::adopt(store)) {}
    ~SelectionData() override {
        ILFree(folder_);
        for (PITEMID_CHILD i : items_) ILFree(i);
    }
    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (inner_) {
            const HRESULT hr = inner_->GetData(format, medium);
            // Any failure of the inner object leads on to the store, whose result is then the
            // answer.
            if (SUCCEEDED(hr)) return hr;
        }
        return store_->GetData(format, medium);
    }
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override { return GetData(format, medium); }
    HRESULT QueryGetData(FORMATETC* format) override {
        // Only S_OK means the format is offered. S_FALSE is a success code too, so SUCCEEDED would
        // accept a refusal.
        if (inner_ && inner_->QueryGetData(format) == S_OK) return S_OK;
        return store_->QueryGetData(format);
    }
    HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        if (inner_) {
            const HRESULT hr = inner_->SetData(format, medium, release);
            // Narrower than in GetData: only E_NOTIMPL leads on to the store. Any other result
            // stands, so a medium the inner object has dealt with is not handed over twice.
            if (hr != E_NOTIMPL) return hr;
        }
        return store_->SetData(format, medium, release);
    }
    HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
    HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

    HRESULT makeArray(IShellItemArray** out) const {
        auto array = tvcom::makeCom<ShellItemArray>();
        for (PITEMID_CHILD i : items_) {
            // Puts each child back under its folder to get an absolute list. With the empty folder
            // list the result is the child's own bytes.
            PIDLIST_ABSOLUTE full = ILCombine(folder_, i);
            const bool ok = full && array->add(full);
            // add made its own clone, so full is freed in every round, the failing one included.
            // On failure the half-filled array goes with its pointer and the output is left
            // untouched.
            ILFree(full);
            if (!ok) return E_OUTOFMEMORY;
        }
        *out = array.detach();
        return S_OK;
    }

private:
    PIDLIST_ABSOLUTE folder_;
    std::vector<PITEMID_CHILD> items_;
    ComPtr<IDataObject> inner_;
    ComPtr<IDataObject> store_;
};

void setShellNamer(ShellNamer namer) {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    // An empty namer brings back the names of ScriptedShell. A call already under way on another
    // thread goes on with the copy it took.
    s.namer = std::move(namer);
}

void ScriptedFileOperations::registerClass() {
    static std::once_flag once;
    // The block counts as done even when registration fails, so later calls do not try again.
    std::call_once(once, [] {
        auto factory = tvcom::makeCom<FileOperationFactory>();
        DWORD cookie = 0;
        // The class table keeps its own reference for the life of the process;
        // a failure leaves CoCreateInstance answering REGDB_E_CLASSNOTREG.
        if (FAILED(CoRegisterClassObject(CLSID_FileOperation, factory.get(), CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                         &cookie)))
            factory.reset();
    });
}

std::vector<FileOperationRecord> ScriptedFileOperations::records() {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    // Returns a copy made under the lock, so the caller can read it while other threads add
    // records.
    return s.fileOps;
}

// The outcome waits in the shared state, so it goes to whichever file operation performs next, not
// to a particular object. A second call before that replaces the first.
void ScriptedFileOperations::failNextPerform(HRESULT hr, bool aborted) {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.nextPerform = hr;
    s.nextAborted = aborted;
}

// Also drops an outcome that no perform has used yet. The namer and the object records stay as
// they are.
void ScriptedFileOperations::reset() {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.fileOps.clear();
    s.nextPerform = S_OK;
    s.nextAborted = false;
}

std::vector<ShellObjectRecord> ShellObjectRecords::records() {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    return s.objects;
}

void ShellObjectRecords::reset() {
    NsState& s = nsState();
    std::lock_guard<std::mutex> g(s.mutex);
    s.objects.clear();
}

}  // namespace tvshell

using namespace tvshell;

HRESULT CreateBindCtx(DWORD, IBindCtx** bind) {
    // detach gives the object's one reference to the caller, who must release it.
    if (!bind) return E_POINTER;
    *bind = tvcom::makeCom<BindCtx>().detach();
    return S_OK;
}

// The desktop keeps no state, so each call makes a new one. Two desktop pointers can differ and
// must not be compared to tell whether a folder is the desktop.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
    if (!folder) return E_POINTER;
    *folder = tvcom::makeCom<tvshell::DesktopFolder>().detach();
    return S_OK;
}

HRESULT SHCreateItemFromIDList(PCIDLIST_ABSOLUTE list, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Null is refused but an empty list is valid: it makes the item of the desktop.
    if (!list) return E_INVALIDARG;
    PIDLIST_ABSOLUTE copy = ILClone(list);
    if (!copy) return E_OUTOFMEMORY;
    // The item owns copy from here on, so the list is freed with it when riid is not supported.
    return tvcom::makeCom<ShellItem>(copy)->QueryInterface(riid, ppv);
}

HRESULT SHCreateItemWithParent(PCIDLIST_ABSOLUTE parent, IShellFolder* folder, PCUITEMID_CHILD child, REFIID riid,
                               void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!child || (!parent && !folder)) return E_INVALIDARG;
    PIDLIST_ABSOLUTE own = nullptr;
    // A given parent wins and folder is then not asked. Otherwise the folder supplies its absolute
    // list, which is ours to free; own stays null in the first case and ILFree accepts that.
    if (!parent) {
        ComPtr<IPersistFolder2> persist;
        HRESULT hr = folder->QueryInterface(IID_IPersistFolder2, persist.putVoid());
        if (SUCCEEDED(hr)) hr = persist->GetCurFolder(&own);
        if (FAILED(hr)) return hr;
    }
    PIDLIST_ABSOLUTE whole = ILCombine(parent ? parent : own, child);
    ILFree(own);
    if (!whole) return E_OUTOFMEMORY;
    return tvcom::makeCom<ShellItem>(whole)->QueryInterface(riid, ppv);
}

HRESULT SHCreateItemFromParsingName(LPCWSTR name, IBindCtx*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!name) return E_INVALIDARG;
    PIDLIST_ABSOLUTE list = nullptr;
    const HRESULT hr = ScriptedShell::parse(tvcom::utf16ToUtf8(name), &list);
    if (FAILED(hr)) return hr;
    // The parsed list goes straight into the item without another copy, so it is not freed here.
    return tvcom::makeCom<ShellItem>(list)->QueryInterface(riid, ppv);
}

HRESULT SHGetIDListFromObject(IUnknown* object, PIDLIST_ABSOLUTE* list) {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (!object) return E_INVALIDARG;
    // Works for any object that offers IPersistIDList and fails with its QueryInterface result for
    // the others. The list belongs to the caller.
    ComPtr<IPersistIDList> persist;
    const HRESULT hr = object->QueryInterface(IID_IPersistIDList, persist.putVoid());
    if (FAILED(hr)) return hr;
    return persist->GetIDList(list);
}

HRESULT SHCreateShellItemArrayFromIDLists(UINT count, const ITEMIDLIST* const* lists, IShellItemArray** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (count == 0 || !lists) return E_INVALIDARG;
    auto array = tvcom::makeCom<ShellItemArray>();
    for (UINT i = 0; i < count; ++i) {
        // A null entry ends the call even after earlier ones were added. The array then goes out
        // of scope with its clones, and the output stays null.
        if (!lists[i]) return E_INVALIDARG;
        if (!array->add(lists[i])) return E_OUTOFMEMORY;
    }
    *out = array.detach();
    return S_OK;
}

HRESULT SHCreateShellItemArrayFromDataObject(IDataObject* data, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only this shell's own selection object knows its folder and items, so any other data object
    // is refused. A null pointer also casts to null and ends the same way.
    auto* selection = dynamic_cast<SelectionData*>(data);
    if (!selection) return E_INVALIDARG;
    IShellItemArray* array = nullptr;
    const HRESULT hr = selection->makeArray(&array);
    if (FAILED(hr)) return hr;
    // makeArray handed over one reference; adopting it ensures the release even when
    // QueryInterface fails.
    auto held = ComPtr<IShellItemArray>::adopt(array);
    return held->QueryInterface(riid, ppv);
}

HRESULT SHGetNameFromIDList(PCIDLIST_ABSOLUTE list, SIGDN kind, LPWSTR* name) {
    if (!name) return E_POINTER;
    *name = nullptr;
    if (!list) return E_INVALIDARG;
    ShellNamer namer;
    {
        NsState& s = nsState();
        std::lock_guard<std::mutex> g(s.mutex);
        // The namer is copied under the lock and called after it is let go. Called inside, a namer
        // that itself uses a function taking this mutex would block forever.
        namer = s.namer;
    }
    std::string text;
    if (namer) {
        const HRESULT hr = namer(list, kind, &text);
        // A failing namer ends the call with its own result; the scripted name is no fallback for
        // it.
        if (FAILED(hr)) return hr;
    } else {
        text = ScriptedShell::displayName(list);
    }
    // The name becomes a UTF-16 string for the caller, freed with CoTaskMemFree as itemName does.
    return tvcom::strDupUtf8(text, name);
}

HRESULT SHCreateShellFolderView(const SFV_CREATE* create, IShellView** view) {
    if (!view) return E_POINTER;
    *view = nullptr;
    // The size must match exactly, unlike the bind options, where a larger struct is accepted.
    if (!create || create->cbSize != sizeof(SFV_CREATE) || !create->pshf) return E_INVALIDARG;
    ShellObjectRecord r;
    r.what = "view";
    r.object = create->pshf;
    recordObject(std::move(r));
    *view = tvcom::makeCom<ViewRecord>().detach();
    return S_OK;
}

HRESULT SHCreateDataObject(PCIDLIST_ABSOLUTE folder, UINT count, PCUITEMID_CHILD_ARRAY items, IDataObject* inner,
                           REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (count && !items) return E_INVALIDARG;
    // Without a folder the selection lies under the desktop, so appending nothing to nothing makes
    // the empty list. folderCopy is null only when memory ran out.
    PIDLIST_ABSOLUTE folderCopy = folder ? ILClone(folder) : ILAppendID(nullptr, nullptr, TRUE);
    std::vector<PITEMID_CHILD> copies;
    bool ok = folderCopy != nullptr;
    for (UINT i = 0; ok && i < count; ++i) {
        copies.push_back(ILCloneFirst(items[i]));
        // A failed clone leaves its null in copies and stops the loop; the clean-up below may pass
        // that null to ILFree.
        ok = copies.back() != nullptr;
    }
    IDataObject* store = nullptr;
    // Made last and only when the copies succeeded, so the failure path has lists to free but no
    // store to release.
    if (ok) ok = SUCCEEDED(createDataObject(&store));
    if (!ok) {
        ILFree(folderCopy);
        for (PITEMID_CHILD c : copies) ILFree(c);
        return E_OUTOFMEMORY;
    }
    ShellObjectRecord r;
    r.what = "dataobject";
    // The bytes are recorded before copies is moved into the data object below, which leaves the
    // vector without them.
    for (PITEMID_CHILD c : copies) r.lists.push_back(ilBytes(c));
    recordObject(std::move(r));
    return tvcom::makeCom<SelectionData>(folderCopy, std::move(copies), inner, store)->QueryInterface(riid, ppv);
}

HRESULT AssocCreateForClasses(const ASSOCIATIONELEMENT* elements, ULONG count, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!elements || count == 0) return E_INVALIDARG;
    ShellObjectRecord r;
    r.what = "assoc";
    // Each element becomes its number, a colon and its class: an ac of 3 with the class txtfile
    // gives 3:txtfile.
    for (ULONG i = 0; i < count; ++i)
        r.texts.push_back(std::to_string(elements[i].ac) + ":" + tvcom::utf16ToUtf8(elements[i].pszClass));
    recordObject(std::move(r));
    return tvcom::makeCom<Associations>()->QueryInterface(riid, ppv);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    // Nothing is launched: any call with a struct is recorded and reported as a success.
    if (!info) return FALSE;
    ShellObjectRecord r;
    r.what = "execute";
    r.texts.push_back(tvcom::utf16ToUtf8(info->lpVerb));
    // Mask and show command share one text, so a mask of 1 and a show value of 5 read 1/5. There
    // are four texts in a fixed order, verb, this one, file and class, with an empty string for an
    // absent file or class.
    r.texts.push_back(std::to_string(info->fMask) + "/" + std::to_string(info->nShow));
    r.texts.push_back(info->lpFile ? tvcom::utf16ToUtf8(info->lpFile) : std::string());
    // lpClass counts only when the mask says it is set, as callers may leave the field unfilled
    // otherwise.
    r.texts.push_back((info->fMask & SEE_MASK_CLASSNAME) && info->lpClass ? tvcom::utf16ToUtf8(info->lpClass)
                                                                          : std::string());
    if (info->lpIDList) r.lists.push_back(ilBytes(static_cast<PCIDLIST_ABSOLUTE>(info->lpIDList)));
    recordObject(std::move(r));
    return TRUE;
}

namespace tvshell {

namespace {

// The shell's workers still running; waitShellThreads waits for none.
struct ShellThreads {
    std::mutex mutex;
    std::condition_variable ended;
    // Workers counted in and not yet out; read and changed only with mutex held.
    long running = 0;
};
// Detached workers may still count themselves out while the process shuts down, so the counter
// must not be destroyed before them.
ShellThreads& shellThreads() {
    static ShellThreads* t = new ShellThreads;  // lives to process exit
    return *t;
}

void countWorker(ShellThreads& t, long change) {
    // The change and the test for zero share one lock, so a waiter cannot miss the moment the last
    // worker ends.
    std::lock_guard<std::mutex> g(t.mutex);
    t.running += change;
    if (t.running == 0) t.ended.notify_all();
}

DWORD runWorker(LPTHREAD_START_ROUTINE routine, void* data, DWORD flags) {
    // Kept for both ends of the call, so that the routine runs between a matching start and end of
    // COM on the same thread.
    const bool sta = (flags & CTF_COINIT_STA) != 0;
    if (sta) CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    const DWORD code = routine(data);
    if (sta) CoUninitialize();
    return code;
}

}  // namespace

void waitShellThreads() {
    ShellThreads& t = shellThreads();
    std::unique_lock<std::mutex> g(t.mutex);
    // Returns at once when nothing runs. It must not be called from a worker, whose own count
    // would keep running above zero for good.
    t.ended.wait(g, [&] { return t.running == 0; });
}

}  // namespace tvshell

BOOL SHCreateThread(LPTHREAD_START_ROUTINE routine, void* data, DWORD flags, LPTHREAD_START_ROUTINE sync) {
    if (!routine) return FALSE;
    tvshell::ShellThreads& t = tvshell::shellThreads();
    // Counted on the calling thread before the start. If the worker counted itself, a
    // waitShellThreads right after this call could still see zero and return too early.
    tvshell::countWorker(t, 1);
    try {
        // The arguments are captured by value because this frame may be gone before the worker
        // runs. t is a reference, which holds because the counter is never destroyed.
        std::thread([routine, data, flags, &t] {
            tvshell::runWorker(routine, data, flags);
            tvshell::countWorker(t, -1);
        }).detach();
    } catch (const std::system_error&) {
        // Takes back the count of a worker that never started. The routine run below needs none,
        // as it ends before this function returns.
        tvshell::countWorker(t, -1);
        // Without a thread the routine runs here only when the caller insists.
        if (!(flags & CTF_INSIST)) return FALSE;
        // On one thread sync has to finish before the routine begins; with a real worker the two
        // may overlap.
        if (sync) sync(data);
        tvshell::runWorker(routine, data, flags);
        return TRUE;
    }
    // The caller's part of the start runs once the worker is under way.
    if (sync) sync(data);
    return TRUE;
}
