// The Files items' base (see FlsBaseItem.h).
#include "FlsBaseItem.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "AppError.h"
#include "ErrorReport.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "HttpClient.h"
#include "IconOverlay.h"
#include "ItemIds.h"
#include "ItemKeys.h"
#include "ItemPreview.h"
#include "PreviewPages.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "com_object.h"
#include "extension_resources.h"
#include "node/FileLock.h"
#include "qk/Localisation.h"
#include "shell_idlist.h"
#include "shell_nsapi.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::Foundation::ServiceLocator;

constexpr int kUserRefresh = 1;
constexpr DWORD kPaneForcedOn = 0x20001;
constexpr int32_t kStatusOk = 200;
// A preview is a small picture put into the page as text: a larger answer
// is not read, and the page shows the built-in picture.
constexpr size_t kMaxPreviewBytes = 4 * 1024 * 1024;

// The child file systems whose listings a user's refresh fetches again:
// workspaces of an account, a folder's files, a box's packages.
bool refreshesChildren(const std::string& childFileSystem) {
    return childFileSystem == "fls_workspace" || childFileSystem == "fls" || childFileSystem == "fls_packages";
}

// Kinds of the last id of a remote folder or file: Node folders (and
// package-exchange boxes and packages), Node files, Files packages,
// folders and files.
bool isRemoteItemKind(BYTE kind) {
    return kind == 0xC2 || kind == 0xC3 || kind == kKindFilesPackage || kind == kKindFilesFolder ||
           kind == kKindFilesFile;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Whether the answer's headers name exactly that media type (parameters
// after ";" ignored).
bool answerIsOfType(const std::vector<std::string>& headerLines, const std::string& mediaType) {
    const std::string name = "content-type:";
    for (const auto& line : headerLines) {
        const std::string low = lowered(line);
        if (low.compare(0, name.size(), name) != 0) continue;
        std::string value = low.substr(name.size());
        value = value.substr(0, value.find(';'));
        const auto first = value.find_first_not_of(" \t");
        const auto last = value.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) return false;
        return value.substr(first, last - first + 1) == lowered(mediaType);
    }
    return false;
}

// The built-in picture of a node by its kind and state.
uint32_t builtinPicture(const Tavela::FileSystem::FSItem& item) {
    if (!item.isValid()) return tvos::kPngShareWarning;
    if (item.type() == "folder") return tvos::kPngFolder;
    if (item.type() == "link") return tvos::kPngShare;
    return tvos::kPngDocument;
}

}  // namespace

HRESULT filesOverlayIcon(REFIID riid, void** ppv, const std::string& name, DWORD attributes, const std::string& type,
                         UINT overlay) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IExtractIconW) return E_FAIL;
    *ppv = createExtractIconOverlay(name, attributes, type, overlay);
    return S_OK;
}

FlsBaseItem::FlsBaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns,
                         FSItemPtr item)
    : BaseItem(folder, parentPath, id, owns, std::move(item)) {}

FlsBaseItem::~FlsBaseItem() = default;

HRESULT FlsBaseItem::GetUIObject(REFIID riid, void** ppv) { return previewHandlerObject(riid, ppv); }

HRESULT FlsBaseItem::GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) {
    if (!state) return S_OK;
    const bool inFileManager = isExplorerHost();
    if (pane == EP_PreviewPane)
        *state = inFileManager ? kPaneForcedOn : kPaneForcedOff;
    else if (pane == EP_CommandsPane && !inFileManager)
        *state = kPaneForcedOff;
    else if (pane == EP_DetailsPane)
        *state = kPaneForcedOff;
    return S_OK;
}

HRESULT FlsBaseItem::GetStream(const NseStreamRequest&, CNseFileStream** stream) {
    const std::string idPath = m_item ? m_item->idPath() : std::string();
    return previewStream(
        ownerWindow(), idPath, [this]() { return getPreviewHtml(); }, stream);
}

HRESULT FlsBaseItem::Refresh(int reason, WPARAM, LPARAM) {
    if (reason != kUserRefresh) return S_OK;
    return reported("FlsBaseItem::Refresh", E_FAIL, [&]() -> HRESULT {
        if (m_item && refreshesChildren(m_item->childFileSystem()))
            m_fileSystem->cache()->forceRefresh(m_item->idPath());
        return S_OK;
    });
}

HRESULT FlsBaseItem::CreateFolder() { return createFolderInParent("FlsBaseItem::CreateFolder"); }

void FlsBaseItem::makeFolder(const std::string& name) { m_fileSystem->mkdir(m_item, name); }

CNseItem* FlsBaseItem::childByFindDataName(const WIN32_FIND_DATAW& findData) {
    CNseItem* child = nullptr;
    if (FAILED(GetChild(findData.cFileName, SHGDN_FORPARSING, &child))) return nullptr;
    return child;
}

bool FlsBaseItem::holdsRemoteItems(IDataObject* data) {
    if (!data) return false;
    tvcom::ComPtr<IShellItemArray> array;
    if (FAILED(SHCreateShellItemArrayFromDataObject(data, IID_IShellItemArray, array.putVoid())) || !array)
        return false;
    DWORD count = 0;
    if (FAILED(array->GetCount(&count))) return false;
    for (DWORD i = 0; i < count; ++i) {
        tvcom::ComPtr<IShellItem> item;
        if (FAILED(array->GetItemAt(i, item.put())) || !item) continue;
        PIDLIST_ABSOLUTE list = nullptr;
        if (FAILED(SHGetIDListFromObject(item.get(), &list)) || !list) continue;
        const BYTE kind = itemIdKind(ILFindLastID(list));
        ILFree(list);
        if (isRemoteItemKind(kind)) return true;
    }
    return false;
}

std::string FlsBaseItem::fetchPreviewImage(const std::string& mediaType) {
    auto http = ServiceLocator::resolveNamed<Tavela::Http::HttpClient>();
    if (!m_nodeProvider) m_nodeProvider = ServiceLocator::resolveNamed<Tavela::FileSystem::FilesNodeProvider>();
    auto files = std::dynamic_pointer_cast<Tavela::FileSystem::FilesFSItem>(m_item);
    if (!files) return std::string();
    const std::string accountId = files->accountId();
    const std::string nodeId = files->getProp("node_id");
    auto node = m_nodeProvider->getNode(accountId, nodeId);
    if (!node) throw Tavela::Foundation::AppError(0, "Couldn't get node info.");
    auto token = m_nodeProvider->getNodeToken(accountId, nodeId);
    if (!token) throw Tavela::Foundation::AppError(0, "Failed to get node token");
    Tavela::Http::HttpRequest request(Tavela::Http::HttpUrl(node->url + "/files/" + files->id() + "/preview"), "", "",
                                      token->accessToken, node->accessKey);
    request.setHeader("Accept", mediaType);
    request.setBodyLimit(kMaxPreviewBytes);
    int32_t status = 0;
    std::string error;
    std::vector<std::string> headers;
    const std::string body = http->getWithHeaders(request, status, error, headers);
    // Only a whole picture of the type asked is shown: an error page, any
    // other answer or one cut off on its way would be put into the page as
    // if it were one.
    if (status != kStatusOk || !error.empty() || !answerIsOfType(headers, mediaType)) {
        tv_log_msg("FlsBaseItem::fetchPreviewImage: no picture (status %d) %s", static_cast<int>(status),
                   error.c_str());
        return std::string();
    }
    return "data:" + mediaType + ";base64," + base64Encode(body);
}

void FlsBaseItem::renameItem(const std::string& newName) { renameInParent(newName); }

std::string FlsBaseItem::getPreviewHtml() {
    if (!m_item) return std::string();
    const Tavela::FileSystem::FSItem& item = *m_item;
    FilesItemValues values;
    values.name = item.name();
    values.type = item.type();
    const bool link = item.type() == "link";
    values.hideModified = item.modTime().empty() || link;
    values.modified = item.modTime();
    bool writable = item.isWritable();
    if (link) {
        if (auto target = item.target()) {
            writable = target->isWritable();
            if (!item.isValid()) values.type = TVLOCAL::format("Disconnected share");
        }
    }
    values.access = writable ? "edit" : "view";
    values.size = item.size();
    if (item.supportsPreviews()) values.previewUrl = fetchPreviewImage("image/png");
    values.builtinPicture = builtinPicture(item);
    values.shared = item.hasProp("shared_by");
    if (values.shared) values.sharedBy = item.getProp("shared_by");
    values.locked = item.isLocked();
    if (values.locked) {
        auto lock = item.fileLock();
        if (lock && lock->tags) values.lockOwner = lock->tags->ownerName;
    }
    return filesItemPage(values);
}

}  // namespace Didez
