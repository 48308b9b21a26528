// CShellFolder: the shell's calls mapped onto item operations.
#include "ShellFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ContextMenu.h"
#include "DataObject.h"
#include "DropTarget.h"
#include "EnumIDList.h"
#include "FileStream.h"
#include "InfoObjects.h"
#include "NseGuard.h"
#include "NseUtil.h"
#include "PropertyStore.h"
#include "TransferDestination.h"
#include "com_runtime.h"
#include "com_text.h"
#include "extension_resources.h"
#include "os_process.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

using tvcom::ComPtr;

namespace {

// The masks a file dialog's open asks in turn; seeing both marks the folder.
constexpr SFGAOF kProbeMask0 = 0x00010000;
constexpr SFGAOF kProbeMask1 = 0x30C10000;
constexpr SFGAOF kProbeEndMask = 0x70C10008;
// Units of a name element, with its terminator.
constexpr size_t kElementMax = MAX_PATH;
// The display-name buffer.
constexpr size_t kDisplayNameMax = 32768;
constexpr WORD kCompareBefore = 0xFFFF;
constexpr WORD kCompareAfter = 1;
constexpr char kExplorerName[] = "explorer.exe";
constexpr WCHAR kFileSystemBindData[] = u"File System Bind Data";
constexpr WCHAR kParseOriginalItem[] = u"ParseOriginalItem";
// The mark in a find record (second unit of the short name) of an item that
// parsing made from file-system bind data.
constexpr WCHAR kMadeFromBindData = 1;
// A queued copy's worker: insisted on, holding the thread and process, in
// its own single-threaded apartment.
constexpr DWORD kCommandThreadFlags = CTF_INSIST | CTF_THREAD_REF | CTF_PROCESS_REF | CTF_COINIT_STA;

bool isEnd(PCUIDLIST_RELATIVE list) { return !list || list->mkid.cb == 0; }

HRESULT compareResult(int order) { return order < 0 ? kCompareBefore : (order > 0 ? kCompareAfter : 0); }

using Value = tvshell::ScopedPropVariant;

// A property of an item for comparing; failures compare as empty.
int compareKey(CNseItem* a, CNseItem* b, REFPROPERTYKEY key) {
    Value va, vb;
    if (FAILED(a->GetProperty(key, &va.v))) PropVariantClear(&va.v);
    if (FAILED(b->GetProperty(key, &vb.v))) PropVariantClear(&vb.v);
    return PropVariantCompareEx(va.v, vb.v, PVCU_DEFAULT, PVCF_USESTRCMP);
}

DWORD directoryBit(CNseItem* item) {
    Value v;
    if (FAILED(item->GetProperty(PKEY_FileAttributes, &v.v)) || v.v.vt != VT_UI4) return 0;
    return v.v.ulVal & FILE_ATTRIBUTE_DIRECTORY;
}

bool hostIsExplorer() {
    std::string name = tvos::currentProcessName();
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name == kExplorerName;
}

// The protocol name a typed path may start with, read once from the
// extension's strings.
const std::u16string& urlProtocol() {
    static const std::u16string protocol = tvos::loadStringW(tvos::extensionResources(), tvos::kStringUrlProtocol);
    return protocol;
}

char16_t asciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

// The name after a leading "<protocol>:" and up to two '/' (compared
// without case); the name itself when it does not start so. An empty
// protocol strips nothing.
const WCHAR* stripProtocol(const WCHAR* name) {
    const std::u16string& protocol = urlProtocol();
    if (protocol.empty()) return name;
    size_t i = 0;
    for (; i < protocol.size(); ++i)
        if (name[i] == 0 || asciiLower(name[i]) != asciiLower(protocol[i])) return name;
    if (name[i] != u':') return name;
    const WCHAR* rest = name + i + 1;
    for (int slash = 0; slash < 2 && *rest == u'/'; ++slash) ++rest;
    return rest;
}

// A task-allocated copy of an id that may sit at an odd address.
bool aligned(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 7u) == 0; }

}  // namespace

CShellFolder::CShellFolder() = default;

CShellFolder::~CShellFolder() {
    m_site.reset();
    ILFree(m_folderList);
    ILFree(m_relative);
    ILFree(m_parentRelative);
    ILFree(m_root);
    m_item.reset();
    if (m_fileSystem) m_fileSystem->Release();
}

std::unique_ptr<CNseItem> CShellFolder::ChildFor(PCUITEMID_CHILD id) {
    if (!m_item || !id) return nullptr;
    if (aligned(id)) return std::unique_ptr<CNseItem>(m_item->GenerateChild(this, m_relative, id, FALSE));
    PITEMID_CHILD copy = ILCloneFirst(id);
    if (!copy) return nullptr;
    std::unique_ptr<CNseItem> child(m_item->GenerateChild(this, m_relative, copy, TRUE));
    // Without a child nobody took the copy.
    if (!child) ILFree(copy);
    return child;
}

std::unique_ptr<CNseItem> CShellFolder::ChildForShellItem(IShellItem* item) {
    if (!item || !m_folderList) return nullptr;
    PIDLIST_ABSOLUTE list = nullptr;
    if (FAILED(SHGetIDListFromObject(item, &list)) || !list) return nullptr;
    const std::vector<BYTE> mine = tvshell::ilBytes(m_folderList);
    const std::vector<BYTE> theirs = tvshell::ilBytes(list);
    // Directly below: this folder's ids (without the terminator), then one id.
    const size_t prefix = mine.size() - sizeof(uint16_t);
    const bool below = tvshell::ilCount(list) == tvshell::ilCount(m_folderList) + 1 && theirs.size() > mine.size() &&
                       std::equal(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(prefix), theirs.begin());
    std::unique_ptr<CNseItem> child;
    if (below) {
        PITEMID_CHILD last = ILCloneFirst(ILFindLastID(list));
        if (last) child.reset(m_item ? m_item->GenerateChild(this, m_relative, last, TRUE) : nullptr);
        // Without a child nobody took the copy.
        if (last && !child) ILFree(last);
    }
    ILFree(list);
    return child;
}

HRESULT CShellFolder::BindSubFolder(PCUITEMID_CHILD id, ComPtr<CShellFolder>* out) {
    std::unique_ptr<CNseItem> first = ChildFor(id);
    if (!first) return kNseNotFound;
    if (!first->IsFolder()) return E_INVALIDARG;
    PITEMID_CHILD only = ILCloneFirst(id);
    if (!only) return E_OUTOFMEMORY;
    auto sub = tvcom::makeCom<CShellFolder>();
    sub->m_fileSystem = m_fileSystem;
    if (m_fileSystem) m_fileSystem->AddRef();
    sub->m_root = ILClone(m_root);
    sub->m_parentRelative = m_relative ? ILClone(m_relative) : nullptr;
    sub->m_relative = ILCombine(m_relative, only);
    sub->m_folderList = ILCombine(m_folderList, only);
    if (!sub->m_root || !sub->m_relative || !sub->m_folderList || (m_relative && !sub->m_parentRelative)) {
        ILFree(only);
        return E_OUTOFMEMORY;
    }
    CNseItem* item = m_item->GenerateChild(sub.get(), sub->m_parentRelative, only, TRUE);
    if (!item) {
        ILFree(only);
        return E_UNEXPECTED;
    }
    sub->m_item.reset(item);
    *out = std::move(sub);
    return S_OK;
}

// ---- IShellFolder ----

HRESULT CShellFolder::ParseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                                       ULONG* attributes) {
    return nse::guarded("CShellFolder::ParseDisplayName",
                        [&] { return parseDisplayName(owner, bind, name, eaten, list, attributes); });
}

HRESULT CShellFolder::parseDisplayName(HWND owner, IBindCtx* bind, LPWSTR name, ULONG* eaten, PIDLIST_RELATIVE* list,
                                       ULONG* attributes) {
    if (!list) return E_POINTER;
    *list = nullptr;
    if (eaten) *eaten = 0;
    if (!name) return E_INVALIDARG;
    if (!m_item) return kNseNotFound;
    const std::u16string whole(NseConfigBool(kNseCfgStripProtocol) ? stripProtocol(name) : name);
    const size_t slash = whole.find(u'\\');
    const std::u16string element = whole.substr(0, slash);
    // The element must fit the name buffer a shell name has.
    if (element.size() >= kElementMax) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    CNseItem* raw = nullptr;
    HRESULT hr = m_item->GetChild(element.c_str(), SHGDN_FOREDITING, &raw);
    std::unique_ptr<CNseItem> child(raw);
    if (FAILED(hr)) return hr;
    BIND_OPTS options{sizeof(BIND_OPTS), 0, 0, 0};
    if (bind && slash == std::u16string::npos && SUCCEEDED(bind->GetBindOptions(&options))) {
        if (!child && options.grfMode == STGM_CREATE) {
            WIN32_FIND_DATAW fd{};
            ComPtr<IFileSystemBindData> data;
            if (SUCCEEDED(NseGetBindCtxObject(bind, kFileSystemBindData, IID_IFileSystemBindData, data.putVoid())))
                data->GetFindData(&fd);
            if (fd.cFileName[0] == 0) element.copy(fd.cFileName, element.size());
            if (fd.dwFileAttributes == 0) fd.dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
            fd.cAlternateFileName[1] = kMadeFromBindData;
            child.reset(m_item->GenerateChildFromFindData(this, m_relative, fd));
        } else if (child && options.grfMode == 0) {
            ComPtr<IUnknown> original;
            if (FAILED(bind->GetObjectParam(kParseOriginalItem, original.put())))
                return HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
        } else if (child && options.grfMode == STGM_READWRITE) {
            WIN32_FIND_DATAW fd{};
            child->GetFindData(&fd);
            fd.cAlternateFileName[1] = kMadeFromBindData;
            child.reset(m_item->GenerateChildFromFindData(this, m_relative, fd));
        }
    }
    if (!child) return kNseNotFound;
    PIDLIST_RELATIVE result = ILCloneFirst(child->GetItemId());
    if (!result) return E_OUTOFMEMORY;
    if (slash != std::u16string::npos && whole.size() > slash + 1) {
        ComPtr<IShellFolder> sub;
        hr = BindToObject(result, bind, IID_IShellFolder, sub.putVoid());
        PIDLIST_RELATIVE rest = nullptr;
        std::u16string tail = whole.substr(slash + 1);
        if (SUCCEEDED(hr)) hr = sub->ParseDisplayName(owner, bind, &tail[0], eaten, &rest, attributes);
        if (FAILED(hr)) {
            ILFree(result);
            return hr;
        }
        if (eaten) *eaten += 1;
        PIDLIST_RELATIVE joined = ILCombine(result, rest);
        ILFree(result);
        ILFree(rest);
        if (!joined) return E_OUTOFMEMORY;
        result = joined;
    } else if (attributes) {
        PCUITEMID_CHILD ids[1] = {result};
        hr = GetAttributesOf(1, ids, attributes);
        if (FAILED(hr)) {
            ILFree(result);
            return hr;
        }
    }
    if (eaten) *eaten += static_cast<ULONG>(element.size());
    *list = result;
    return S_OK;
}

HRESULT CShellFolder::EnumObjects(HWND owner, SHCONTF flags, IEnumIDList** items) {
    return nse::guarded("CShellFolder::EnumObjects", [&]() -> HRESULT {
        if (!items) return E_POINTER;
        *items = nullptr;
        CEnumIDList* list = CEnumIDList::Create();
        const HRESULT hr = list->Start(this, owner, flags);
        if (FAILED(hr)) {
            list->Release();
            return hr;
        }
        *items = list;
        return S_OK;
    });
}

HRESULT CShellFolder::BindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) {
    return nse::guarded("CShellFolder::BindToObject", [&] { return bindToObject(list, bind, riid, ppv); });
}

HRESULT CShellFolder::bindToObject(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (isEnd(list) || !m_item) return kNseNotFound;
    // A deeper list binds level by level: the parent of the last id answers.
    if (!isEnd(ILGetNext(list))) {
        ComPtr<CShellFolder> sub;
        const HRESULT hr = BindSubFolder(list, &sub);
        if (FAILED(hr)) return hr;
        return sub->BindToObject(ILGetNext(list), bind, riid, ppv);
    }
    if (NseConfigBool(kNseCfgItemObjects)) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        PCUITEMID_CHILD ids[1] = {list};
        if (SUCCEEDED(child->GetObjectOf(kNseBoundObject, m_owner, 1, ids, riid, ppv))) return S_OK;
    }
    if (riid == IID_IShellFolder || riid == IID_IShellFolder2 || riid == IID_IStorage || riid == IID_IObjectProvider) {
        ComPtr<CShellFolder> sub;
        const HRESULT hr = BindSubFolder(list, &sub);
        if (FAILED(hr)) return hr;
        return sub->QueryInterface(riid, ppv);
    }
    if (riid == IID_IMoniker) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        // Only a stream that is not a folder has a moniker.
        if (child->IsFolder() || !(child->GetSFGAOF(SFGAO_STREAM) & SFGAO_STREAM)) return E_NOINTERFACE;
        return child->GetMoniker(reinterpret_cast<IMoniker**>(ppv));
    }
    if (riid == IID_IExtractImage || riid == IID_IThumbnailProvider) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        return riid == IID_IExtractImage ? child->GetExtractIcon(riid, ppv) : child->GetThumbnailHandler(riid, ppv);
    }
    if (riid == IID_IStream) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        if (!(child->GetSFGAOF(SFGAO_STREAM) & SFGAO_STREAM)) return E_NOINTERFACE;
        return NseCreateFileStream(this, list, riid, ppv);
    }
    if (riid == IID_IPropertyStoreFactory || riid == IID_IPropertyStore) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        ComPtr<IPropertyStoreFactory> factory;
        const HRESULT hr = NseCreatePropertyStoreFactory(this, list, IID_IPropertyStoreFactory, factory.putVoid());
        if (FAILED(hr)) return hr;
        if (riid == IID_IPropertyStoreFactory) {
            *ppv = factory.detach();
            return S_OK;
        }
        return factory->GetPropertyStore(GPS_DEFAULT, nullptr, riid, ppv);
    }
    if (riid == IID_IIdentityName) {
        std::unique_ptr<CNseItem> child = ChildFor(list);
        if (!child) return kNseNotFound;
        // An identity that cannot be set up is no identity to hand out.
        return FAILED(NseCreateIdentityName(this, list, riid, ppv)) ? E_FAIL : S_OK;
    }
    return E_NOINTERFACE;
}

HRESULT CShellFolder::BindToStorage(PCUIDLIST_RELATIVE list, IBindCtx* bind, REFIID riid, void** ppv) {
    return nse::guarded("CShellFolder::BindToStorage", [&]() -> HRESULT {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (NseConfigBool(kNseCfgItemObjects)) {
            if (isEnd(list) || !m_item) return kNseNotFound;
            std::unique_ptr<CNseItem> child = ChildFor(list);
            PCUITEMID_CHILD ids[1] = {list};
            if (child && SUCCEEDED(child->GetObjectOf(kNseBoundStorage, m_owner, 1, ids, riid, ppv))) return S_OK;
        }
        return bindToObject(list, bind, riid, ppv);
    });
}

HRESULT CShellFolder::CompareIDs(LPARAM column, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) {
    return nse::guarded("CShellFolder::CompareIDs", [&] { return compareIDs(column, a, b); });
}

HRESULT CShellFolder::compareIDs(LPARAM parameter, PCUIDLIST_RELATIVE a, PCUIDLIST_RELATIVE b) {
    const UINT column = static_cast<UINT>(parameter & 0xFFFF);
    ComPtr<CShellFolder> current(this);
    if (!m_item) return E_FAIL;
    NseColumnInfo info{};
    HRESULT hr = m_item->GetColumnInfo(column, &info);
    if (FAILED(hr)) return hr;
    const bool noTieBreak = column == 0 && NseConfigBool(kNseCfgNoTieBreak);
    for (;;) {
        const bool endA = isEnd(a), endB = isEnd(b);
        if (endA && endB) return 0;
        if (endA) return kCompareBefore;
        if (endB) return kCompareAfter;
        std::unique_ptr<CNseItem> ca = current->ChildFor(a);
        std::unique_ptr<CNseItem> cb = current->ChildFor(b);
        if (!ca || !cb) return E_FAIL;
        int order = compareKey(ca.get(), cb.get(), PKEY_NseSortRank);
        if (order == 0 && !(info.state & SHCOLSTATE_NOSORTBYFOLDERNESS)) {
            const DWORD da = directoryBit(ca.get()), db = directoryBit(cb.get());
            order = da == db ? 0 : (db < da ? -1 : 1);
        }
        if (order == 0) order = compareKey(ca.get(), cb.get(), info.key);
        for (UINT tie = 0; order == 0 && !noTieBreak && tie < 3; ++tie) {
            if (tie == column) continue;
            NseColumnInfo other{};
            if (FAILED(m_item->GetColumnInfo(tie, &other)) || !(other.state & SHCOLSTATE_ONBYDEFAULT)) continue;
            order = compareKey(ca.get(), cb.get(), other.key);
        }
        if (order != 0) return compareResult(order);
        if (!isEnd(ILGetNext(a))) {
            ComPtr<CShellFolder> next;
            hr = current->BindSubFolder(a, &next);
            if (FAILED(hr)) return hr;
            current = std::move(next);
        }
        a = ILGetNext(a);
        b = ILGetNext(b);
    }
}

HRESULT CShellFolder::CreateViewObject(HWND owner, REFIID riid, void** ppv) {
    return nse::guarded("CShellFolder::CreateViewObject", [&] { return createViewObject(owner, riid, ppv); });
}

HRESULT CShellFolder::createViewObject(HWND owner, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_item) return E_UNEXPECTED;
    if (NseConfigBool(kNseCfgItemObjects) &&
        SUCCEEDED(m_item->GetObjectOf(kNseViewObject, owner, 0, nullptr, riid, ppv)))
        return S_OK;
    if (riid == IID_IShellView) {
        m_owner = owner;
        SFV_CREATE create{sizeof(SFV_CREATE), static_cast<IShellFolder*>(this), nullptr,
                          static_cast<IShellFolderViewCB*>(this)};
        return SHCreateShellFolderView(&create, reinterpret_cast<IShellView**>(ppv));
    }
    if (riid == IID_IDropTarget) return NseCreateDropTarget(this, nullptr, owner, riid, ppv);
    if (riid == IID_IExplorerCommandProvider)
        return NseCreateExplorerCommandProvider(this, owner, m_item->GetMenu(), riid, ppv);
    if (riid == IID_ICategoryProvider) return NseCreateCategoryProvider(this, riid, ppv);
    if (riid == IID_ITransferSource && !hostIsExplorer()) return m_item->GetTransferSource(riid, ppv);
    if (riid == IID_ITransferDestination) return NseCreateTransferDestination(this, riid, ppv);
    if (riid == CLSID_ShellFolder) {
        AddRef();
        *ppv = static_cast<IShellFolder2*>(this);
        return S_OK;
    }
    return QueryInterface(riid, ppv);
}

void CShellFolder::noteOpenProbe(SFGAOF mask) {
    const SFGAOF expected = m_probeStep == 0 ? kProbeMask0 : kProbeMask1;
    if (mask == expected) {
        if (m_probeStep == 1) {
            m_openProbe = true;
            m_probeStep = 0;
        } else {
            m_probeStep = 1;
        }
    } else {
        m_probeStep = 0;
    }
    if (mask == kProbeEndMask) m_openProbe = false;
}

HRESULT CShellFolder::GetAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) {
    return nse::guarded("CShellFolder::GetAttributesOf", [&] { return getAttributesOf(count, items, attributes); });
}

HRESULT CShellFolder::getAttributesOf(UINT count, PCUITEMID_CHILD_ARRAY items, SFGAOF* attributes) {
    if (!attributes) return E_POINTER;
    const SFGAOF mask = *attributes;
    if (mask == 0) *attributes = kNseAllButValidate;
    noteOpenProbe(mask);
    const bool validate = (mask & SFGAO_VALIDATE) != 0;
    if (validate && m_item)
        m_item->Refresh(kNseRefreshValidate, reinterpret_cast<WPARAM>(items), static_cast<LPARAM>(mask));
    if (count == 0) return S_OK;
    if (!items) return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i) {
        std::unique_ptr<CNseItem> child = ChildFor(items[i]);
        if (!child) return kNseNotFound;
        *attributes &= child->GetSFGAOF(mask);
        if (validate) {
            WIN32_FIND_DATAW fd{};
            child->GetFindData(&fd);
            fd.cFileName[MAX_PATH - 1] = 0;
            CNseItem* again = nullptr;
            const HRESULT hr = m_item->GetChild(fd.cFileName, SHGDN_FORPARSING, &again);
            delete again;
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

HRESULT CShellFolder::GetUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID riid, UINT*,
                                    void** ppv) {
    return nse::guarded("CShellFolder::GetUIObjectOf", [&] { return getUIObjectOf(owner, count, items, riid, ppv); });
}

HRESULT CShellFolder::getUIObjectOf(HWND owner, UINT count, PCUITEMID_CHILD_ARRAY items, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (count == 0 || !items) return E_INVALIDARG;
    if (NseConfigBool(kNseCfgItemObjects) && m_item &&
        SUCCEEDED(m_item->GetObjectOf(kNseUiObject, owner, count, items, riid, ppv)))
        return S_OK;
    if (riid == IID_IDataObject) {
        if (!m_item) return kNseNotFound;
        auto inner = tvcom::makeCom<CDataObject>();
        ComPtr<IDataObject> outer;
        HRESULT hr = SHCreateDataObject(m_folderList, count, items, inner.get(), IID_IDataObject, outer.putVoid());
        if (FAILED(hr)) return hr;
        hr = inner->SetUp(this, owner, outer.get(), count, items);
        if (FAILED(hr)) return hr;
        hr = m_item->FillDataObject(outer.get(), inner.get(), count, items);
        if (FAILED(hr) && hr != E_NOTIMPL) return hr;
        return outer->QueryInterface(riid, ppv);
    }
    const bool infoTips = riid == IID_IQueryInfo && NseConfigBool(kNseCfgInfoTips);
    const bool childRow = riid == IID_IExtractIconA || riid == IID_IExtractIconW || riid == IID_IExtractImage ||
                          riid == IID_IPreviewHandler || riid == IID_IQueryAssociations || riid == IID_IDropTarget ||
                          infoTips;
    if (!childRow) return E_FAIL;
    std::unique_ptr<CNseItem> child = ChildFor(items[0]);
    if (!child) return kNseNotFound;
    if (riid == IID_IDropTarget) {
        if (!(child->GetSFGAOF(SFGAO_DROPTARGET) & SFGAO_DROPTARGET)) return E_FAIL;
        return NseCreateDropTarget(this, items[0], owner, riid, ppv);
    }
    if (infoTips) return NseCreateQueryInfo(this, items[0], riid, ppv);
    if (riid == IID_IPreviewHandler) return child->GetUIObject(riid, ppv);
    if (riid == IID_IQueryAssociations) {
        ASSOCIATIONELEMENT elements[2] = {{ASSOC_CLASS_CLSID_STR, nullptr, nullptr},
                                          {ASSOC_CLASS_FOLDER, nullptr, nullptr}};
        const std::u16string classText = tvcom::utf8ToUtf16(PLAT_SHELL_ROOT_ID);
        elements[0].pszClass = classText.c_str();
        return AssocCreateForClasses(elements, child->IsFolder() ? 2 : 1, riid, ppv);
    }
    return child->GetExtractIcon(riid, ppv);
}

HRESULT CShellFolder::GetDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) {
    return nse::guarded("CShellFolder::GetDisplayNameOf", [&] { return getDisplayNameOf(item, flags, name); });
}

HRESULT CShellFolder::getDisplayNameOf(PCUITEMID_CHILD item, SHGDNF flags, STRRET* name) {
    if (!name) return E_POINTER;
    std::unique_ptr<CNseItem> child = ChildFor(item);
    if (!child) return kNseNotFound;
    if (NseConfigBool(kNseCfgItemDisplayName)) {
        LPWSTR own = nullptr;
        if (child->GetDisplayNameOf(flags, &own) == S_OK && own) {
            name->uType = STRRET_WSTR;
            name->pOleStr = own;
            return S_OK;
        }
        CoTaskMemFree(own);
    }
    if (flags & SHGDN_FORPARSING) {
        WIN32_FIND_DATAW fd{};
        child->GetFindData(&fd);
        // An item made from file-system bind data is named by the local
        // file it stands for.
        if (fd.cAlternateFileName[1] == kMadeFromBindData) {
            std::u16string local = NseLastIdentityPath();
            if (flags & SHGDN_INFOLDER) {
                const size_t slash = local.find_last_of(u"/\\");
                if (slash != std::u16string::npos) local.erase(0, slash + 1);
            }
            return NseStrRetFromString(local.c_str(), name);
        }
    }
    std::u16string text;
    if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER)) {
        const SIGDN kind = (flags & (SHGDN_FOREDITING | SHGDN_FORADDRESSBAR)) ? SIGDN_DESKTOPABSOLUTEEDITING
                                                                              : SIGDN_DESKTOPABSOLUTEPARSING;
        LPWSTR folder = nullptr;
        const HRESULT hr = SHGetNameFromIDList(m_folderList, kind, &folder);
        if (FAILED(hr)) return hr;
        text = folder;
        CoTaskMemFree(folder);
        text += u'\\';
    }
    const bool parsing = (flags & SHGDN_FORPARSING) && flags != (SHGDN_FORPARSING | SHGDN_FORADDRESSBAR);
    Value v;
    const HRESULT hr = child->GetProperty(parsing ? PKEY_ParsingName : PKEY_ItemNameDisplay, &v.v);
    if (FAILED(hr)) return hr;
    text += tvcom::utf8ToUtf16(tvshell::propVariantToUtf8(v.v));
    // The name buffer of the shell holds this much.
    if (text.size() >= kDisplayNameMax) text.resize(kDisplayNameMax - 1);
    return NseStrRetFromString(text.c_str(), name);
}

HRESULT CShellFolder::SetNameOf(HWND, PCUITEMID_CHILD item, LPCWSTR name, SHGDNF, PITEMID_CHILD* out) {
    return nse::guarded("CShellFolder::SetNameOf", [&] { return setNameOf(item, name, out); });
}

HRESULT CShellFolder::setNameOf(PCUITEMID_CHILD item, LPCWSTR name, PITEMID_CHILD* out) {
    if (out) *out = nullptr;
    if (!name) return E_INVALIDARG;
    if (name[0] == 0) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    // The item's name buffer holds MAX_PATH units with the terminator.
    const size_t len = tvcom::wideLength(name);
    if (len >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    std::unique_ptr<CNseItem> child = ChildFor(item);
    if (!child) return kNseNotFound;
    const bool folder = child->IsFolder() != FALSE;
    PIDLIST_ABSOLUTE oldList = ILCombine(m_folderList, item);
    if (!oldList) return E_OUTOFMEMORY;
    WCHAR buffer[MAX_PATH] = {};
    std::memcpy(buffer, name, len * sizeof(WCHAR));
    HRESULT hr = child->Rename(name, buffer);
    buffer[MAX_PATH - 1] = 0;
    if (SUCCEEDED(hr) && out) {
        CNseItem* raw = nullptr;
        hr = m_item->GetChild(buffer, SHGDN_NORMAL, &raw);
        std::unique_ptr<CNseItem> renamed(raw);
        if (SUCCEEDED(hr) && !renamed) hr = kNseNotFound;
        if (SUCCEEDED(hr)) {
            *out = ILCloneFirst(renamed->GetItemId());
            PIDLIST_ABSOLUTE newList = *out ? ILCombine(m_folderList, *out) : nullptr;
            if (!newList) {
                ILFree(*out);
                *out = nullptr;
                hr = E_OUTOFMEMORY;
            } else {
                SHChangeNotify(folder ? SHCNE_RENAMEFOLDER : SHCNE_RENAMEITEM, SHCNF_IDLIST | SHCNF_FLUSH, oldList,
                               newList);
                SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_IDLIST | SHCNF_FLUSH, m_folderList, nullptr);
                ILFree(newList);
            }
        }
    }
    ILFree(oldList);
    return FAILED(hr) ? hr : S_OK;
}

// ---- IShellFolder2 ----

HRESULT CShellFolder::GetDefaultSearchGUID(GUID*) { return E_NOTIMPL; }
HRESULT CShellFolder::EnumSearches(IEnumExtraSearch** searches) {
    if (searches) *searches = nullptr;
    return E_NOTIMPL;
}

HRESULT CShellFolder::GetDefaultColumn(DWORD, ULONG* sort, ULONG* display) {
    if (sort) *sort = 0;
    if (display) *display = 0;
    return S_OK;
}

HRESULT CShellFolder::GetDefaultColumnState(UINT column, SHCOLSTATEF* state) {
    return nse::guarded("CShellFolder::GetDefaultColumnState", [&]() -> HRESULT {
        if (!state) return E_POINTER;
        if (!m_item) return kNseNotFound;
        NseColumnInfo info{};
        const HRESULT hr = m_item->GetColumnInfo(column, &info);
        if (FAILED(hr)) return hr;
        *state = info.state;
        return S_OK;
    });
}

HRESULT CShellFolder::GetDetailsEx(PCUITEMID_CHILD item, const SHCOLUMNID* column, VARIANT* value) {
    return nse::guarded("CShellFolder::GetDetailsEx", [&]() -> HRESULT {
        if (!column || !value) return E_POINTER;
        std::unique_ptr<CNseItem> child = ChildFor(item);
        if (!child) return kNseNotFound;
        PropVariantInit(value);
        const PROPERTYKEY key{column->fmtid, column->pid};
        if (FAILED(child->GetProperty(key, value))) {
            PropVariantClear(value);
            return E_FAIL;
        }
        return S_OK;
    });
}

HRESULT CShellFolder::GetDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) {
    return nse::guarded("CShellFolder::GetDetailsOf", [&] { return getDetailsOf(item, column, details); });
}

HRESULT CShellFolder::getDetailsOf(PCUITEMID_CHILD item, UINT column, SHELLDETAILS* details) {
    if (!details) return E_POINTER;
    SHCOLUMNID id{};
    HRESULT hr = MapColumnToSCID(column, &id);
    if (FAILED(hr)) return hr;
    const PROPERTYKEY key{id.fmtid, id.pid};
    if (!item) {
        ComPtr<IPropertyDescription> desc;
        hr = PSGetPropertyDescription(key, IID_IPropertyDescription, desc.putVoid());
        if (FAILED(hr)) return hr;
        PROPDESC_VIEW_FLAGS view = 0;
        desc->GetViewFlags(&view);
        static const struct {
            PROPDESC_VIEW_FLAGS view;
            int fmt;
        } kFormats[] = {{PDVF_CANWRAP, LVCFMT_WRAP},       {PDVF_FILLAREA, LVCFMT_FILL},
                        {PDVF_RIGHTALIGN, LVCFMT_RIGHT},   {PDVF_HIDELABEL, LVCFMT_NO_TITLE},
                        {PDVF_CENTERALIGN, LVCFMT_CENTER}, {PDVF_BEGINNEWGROUP, LVCFMT_LINE_BREAK}};
        details->fmt = LVCFMT_LEFT;
        for (const auto& f : kFormats)
            if (view & f.view) details->fmt |= f.fmt;
        UINT width = 0;
        desc->GetDefaultColumnWidth(&width);
        details->cxChar = static_cast<int>(width);
        LPWSTR title = nullptr;
        if (FAILED(desc->GetDisplayName(&title))) title = nullptr;
        hr = NseStrRetFromString(title ? title : u"", &details->str);
        CoTaskMemFree(title);
        return hr;
    }
    Value v;
    hr = GetDetailsEx(item, &id, &v.v);
    if (FAILED(hr)) return hr;
    LPWSTR text = nullptr;
    hr = PropVariantToStringAlloc(v.v, &text);
    if (FAILED(hr)) return hr;
    details->str.uType = STRRET_WSTR;
    details->str.pOleStr = text;
    return S_OK;
}

HRESULT CShellFolder::MapColumnToSCID(UINT column, SHCOLUMNID* id) {
    return nse::guarded("CShellFolder::MapColumnToSCID", [&]() -> HRESULT {
        if (!id) return E_POINTER;
        if (!m_item) return kNseNotFound;
        NseColumnInfo info{};
        const HRESULT hr = m_item->GetColumnInfo(column, &info);
        if (FAILED(hr)) return hr;
        if (info.flags == kNseColumnNoScid) return E_FAIL;
        id->fmtid = info.key.fmtid;
        id->pid = info.key.pid;
        return S_OK;
    });
}

// ---- persistence ----

HRESULT CShellFolder::GetClassID(CLSID* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_ShellFolder;
    return S_OK;
}

HRESULT CShellFolder::Initialize(PCIDLIST_ABSOLUTE root) {
    return nse::guarded("CShellFolder::Initialize", [&] { return initialize(root); });
}

HRESULT CShellFolder::initialize(PCIDLIST_ABSOLUTE root) {
    if (!root) return E_INVALIDARG;
    CNseFileSystem* fs = nullptr;
    HRESULT hr = NseGetModule().CreateFileSystem(root, &fs);
    if (FAILED(hr)) return hr;
    if (!fs) return E_UNEXPECTED;
    fs->AddRef();
    PIDLIST_ABSOLUTE rootCopy = ILClone(root);
    PIDLIST_ABSOLUTE folderCopy = ILClone(root);
    if (!rootCopy || !folderCopy) {
        ILFree(rootCopy);
        ILFree(folderCopy);
        fs->Release();
        return E_OUTOFMEMORY;
    }
    if (m_fileSystem) m_fileSystem->Release();
    m_fileSystem = fs;
    ILFree(m_root);
    ILFree(m_folderList);
    ILFree(m_relative);
    ILFree(m_parentRelative);
    m_root = rootCopy;
    m_folderList = folderCopy;
    m_relative = nullptr;
    m_parentRelative = nullptr;
    // Running enumerators share the old item and keep it until they end.
    m_item.reset(m_fileSystem->CreateRoot(this));
    return S_OK;
}

HRESULT CShellFolder::GetCurFolder(PIDLIST_ABSOLUTE* list) { return GetIDList(list); }

HRESULT CShellFolder::InitializeEx(IBindCtx*, PCIDLIST_ABSOLUTE root, const PERSIST_FOLDER_TARGET_INFO*) {
    return Initialize(root);
}

HRESULT CShellFolder::GetFolderTargetInfo(PERSIST_FOLDER_TARGET_INFO* info) {
    if (info) std::memset(info, 0, sizeof *info);
    return E_NOTIMPL;
}

HRESULT CShellFolder::SetIDList(PCIDLIST_ABSOLUTE) { return E_NOTIMPL; }

HRESULT CShellFolder::GetIDList(PIDLIST_ABSOLUTE* list) {
    if (!list) return E_POINTER;
    *list = m_folderList ? ILClone(m_folderList) : nullptr;
    if (!m_folderList) return E_FAIL;
    return *list ? S_OK : E_OUTOFMEMORY;
}

HRESULT CShellFolder::SetSite(IUnknown* site) {
    m_site = ComPtr<IUnknown>(site);
    if (m_item) m_item->SetSite(site);
    return S_OK;
}

HRESULT CShellFolder::GetSite(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!m_site) return E_FAIL;
    return m_site->QueryInterface(riid, ppv);
}

// ---- the command routine ----

namespace {

// The framework's verbs, asked in this order; the match is exact.
const struct {
    const char* verb;
    int id;
} kVerbs[] = {{"copy", kNseCmdCopy},
              {"paste", kNseCmdPaste},
              {"delete", kNseCmdDelete},
              {"properties", kNseCmdProperties},
              {"NewFolder", kNseCmdNewFolder}};

// The worker of a copy: performs the queued operation and drops it.
DWORD performInBackground(void* data) {
    auto* operation = static_cast<IFileOperation*>(data);
    const HRESULT hr = nse::guarded("CShellFolder::RunCommand worker", [&] { return operation->PerformOperations(); });
    if (FAILED(hr)) nse::logFailure("CShellFolder::RunCommand worker", "the queued copy failed");
    operation->Release();
    return 0;
}

}  // namespace

HRESULT CShellFolder::RunCommand(NseCommand* command) {
    return nse::guarded("CShellFolder::RunCommand", [&] { return runCommand(command); });
}

HRESULT CShellFolder::askItems(NseCommand* command, bool* early) {
    HRESULT result = S_FALSE;
    if (!command->selection) {
        const HRESULT hr = m_item ? m_item->ExecuteCommand(command) : E_NOTIMPL;
        return hr == E_NOTIMPL ? result : hr;
    }
    DWORD count = 0;
    HRESULT hr = command->selection->GetCount(&count);
    if (FAILED(hr)) {
        *early = true;
        return hr;
    }
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        hr = command->selection->GetItemAt(i, item.put());
        if (FAILED(hr)) {
            *early = true;
            return hr;
        }
        std::unique_ptr<CNseItem> child = ChildForShellItem(item.get());
        if (!child) continue;
        hr = child->ExecuteCommand(command);
        if (hr != E_NOTIMPL) result = hr;
        // Items are asked while they carry the command out plainly.
        if (result != S_OK) break;
    }
    return result;
}

HRESULT CShellFolder::runCommand(NseCommand* command) {
    if (!command) return E_POINTER;
    for (const auto& v : kVerbs) {
        if (command->commandId != 0 || !command->verb) break;
        if (std::strcmp(command->verb, v.verb) == 0) command->commandId = v.id;
    }
    ComPtr<IDataObject> clipboard;
    if (!command->dataObject && SUCCEEDED(OleGetClipboard(clipboard.put())) && clipboard) {
        command->dataObject = clipboard.get();
        DWORD effect = 0;
        if (SUCCEEDED(NseGetDataBytes(clipboard.get(), NseGetFormats().preferredDropEffect, &effect, sizeof effect)))
            command->dropEffect = effect;
    }
    bool early = false;
    HRESULT result = askItems(command, &early);
    if (result == NSE_S_COMMAND_DONE) result = S_OK;
    if (command->fileOperation && !early && SUCCEEDED(result)) {
        if (NseConfigBool(kNseCfgDataFormats) && command->dropEffect == DROPEFFECT_COPY) {
            // The worker owns the operation's reference from here.
            IFileOperation* operation = command->fileOperation;
            command->fileOperation = nullptr;
            if (!SHCreateThread(performInBackground, operation, kCommandThreadFlags, nullptr)) operation->Release();
        } else {
            result = NsePerformCommand(command);
        }
    }
    // What the record held for this call goes, also after an early failure.
    if (command->fileOperation) command->fileOperation->Release();
    command->fileOperation = nullptr;
    std::free(command->scratch);
    command->scratch = nullptr;
    if (clipboard) command->dataObject = nullptr;
    return result;
}

HRESULT NseCreateShellFolder(IUnknown* outer, REFIID riid, void** ppv) {
    return nse::guarded("NseCreateShellFolder",
                        [&] { return tvcom::createAggregatable<CShellFolder>(outer, riid, ppv); });
}
