// Item icons with overlays (see IconOverlay.h).
#include "IconOverlay.h"

#include <QPainter>

#include <mutex>

#include "Account.h"
#include "AppError.h"
#include "ServiceContainer.h"
#include "com_text.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// The size a badge is drawn at; the resources are scaled to what is asked.
constexpr int kResourceSize = 256;
// The first flag tells the shell that the location is no file to load from, so it calls Extract;
// the second keeps it from reusing the picture for another item.
constexpr UINT kOverlayLocationFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
// What the system's extractor is asked with: for the shell, whatever the
// caller asked.
constexpr UINT kSystemLocationFlags = GIL_FORSHELL | 0x400;
// These two limits pick the image list for a large icon: up to 32 pixels the large list, 33 to 127
// the extra large one, from 128 the jumbo one.
constexpr int kLargestLargeList = 32;
constexpr int kSmallestJumboList = 128;

// A round mark in the lower right quarter, transparent elsewhere, so the
// icon under it stays visible.
QImage drawBadge(QRgb colour) {
    QImage picture(kResourceSize, kResourceSize, QImage::Format_RGBA8888);
    // A new QImage holds undefined pixels, so it has to be cleared before the circle is drawn.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The top byte is the alpha: 0xFF1F6FC5 is fully opaque. fromRgba keeps it, while the plain
    // QColor constructor would ignore it.
    painter.setBrush(QColor::fromRgba(colour));
    // At 256 pixels the circle fills the square from 128,128 to the lower right corner.
    painter.drawEllipse(QRect(kResourceSize / 2, kResourceSize / 2, kResourceSize / 2, kResourceSize / 2));
    return picture;
}

// A refused list comes back as an empty pointer, which Extract tests before drawing from it.
tvcom::ComPtr<IImageList> systemList(int kind) {
    tvcom::ComPtr<IImageList> list;
    if (FAILED(SHGetImageList(kind, IID_IImageList, reinterpret_cast<void**>(list.put())))) return {};
    return list;
}

}  // namespace

// The address of a static variable serves as a handle unique in the process. It is no real module
// handle; it works because registerExtensionIcons and applyOverlay both use it.
HINSTANCE extensionInstance() {
    static int token;
    return reinterpret_cast<HINSTANCE>(&token);
}

void registerExtensionIcons() {
    // Threads that arrive together wait until the first has registered all the icons, so none goes
    // on with a partial set.
    static std::once_flag registered;
    std::call_once(registered, [] {
        registerIconResource(extensionInstance(), kBadgeIcon, drawBadge(0xFF1F6FC5));
        registerIconResource(extensionInstance(), kWorkspaceIcon, drawBadge(0xFF2E9E5B));
        registerIconResource(extensionInstance(), kLoadMoreIcon, drawBadge(0xFF8A8A8A));
    });
}

IconCache::IconCache()
    : small(systemList(SHIL_SMALL)),
      large(systemList(SHIL_LARGE)),
      extraLarge(systemList(SHIL_EXTRALARGE)),
      jumbo(systemList(SHIL_JUMBO)) {}

ExtractIconOverlay::ExtractIconOverlay(std::string name, DWORD attributes, std::string type, UINT overlayId)
    : m_iconCache(Tavela::Foundation::ServiceLocator::resolveNamed<IconCache>()),
      m_accountProvider(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>()),
      m_name(std::move(name)),
      m_attributes(attributes),
      m_type(std::move(type)),
      m_overlayId(overlayId) {
    // Other types are asked for under a fixed name, so a folder called "a.txt" does not get the
    // icon of a text file.
    const std::u16string systemName = isFile() ? tvcom::utf8ToUtf16(m_name) : u"Folder";
    const DWORD systemAttributes = isFile() ? m_attributes : FILE_ATTRIBUTE_DIRECTORY;
    // Without the system's extractor the icon is drawn by Extract.
    if (FAILED(SHCreateFileExtractIconW(systemName.c_str(), systemAttributes, IID_IExtractIconW,
                                        reinterpret_cast<void**>(m_systemExtractor.put()))))
        m_systemExtractor = {};
}

HRESULT IconExtractor::GetClassID(CLSID*) { return E_NOTIMPL; }
HRESULT IconExtractor::IsDirty() { return E_NOTIMPL; }
HRESULT IconExtractor::Load(LPCWSTR, DWORD) { return S_OK; }
HRESULT IconExtractor::Save(LPCWSTR, BOOL) { return E_NOTIMPL; }
HRESULT IconExtractor::SaveCompleted(LPCWSTR) { return E_NOTIMPL; }
HRESULT IconExtractor::GetCurFile(LPWSTR*) { return E_NOTIMPL; }

// Decides who draws. When Extract is to do it, iconFile is left unwritten, as the flags say it is
// no file name, and index and outFlags may be null.
HRESULT ExtractIconOverlay::GetIconLocation(UINT, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) {
    if (m_overlayId != 0 || !m_systemExtractor) {
        if (index) *index = 0;
        if (outFlags) *outFlags = kOverlayLocationFlags;
        return S_OK;
    }
    // The caller's flags are replaced here, not combined with the fixed ones.
    return m_systemExtractor->GetIconLocation(kSystemLocationFlags, iconFile, size, index, outFlags);
}

// Finds the item's place in the system image list, takes the icon from the list of the fitting
// size and merges the overlay. Either output may be null when the caller doesn't want it. The low
// word of sizes is the large size, the high word the small one: 0x00100030 asks for 16 and 48
// pixels.
HRESULT ExtractIconOverlay::Extract(LPCWSTR, UINT, HICON* large, HICON* small, UINT sizes) {
    try {
        SHFILEINFOW info{};
        const std::u16string systemName = isFile() ? tvcom::utf8ToUtf16(m_name) : u"Folder";
        const DWORD systemAttributes = isFile() ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DIRECTORY;
        // With SHGFI_USEFILEATTRIBUTES the system goes by name and attributes alone, so the item
        // need not exist on disk.
        if (!SHGetFileInfoW(systemName.c_str(), systemAttributes, &info, sizeof(info),
                            SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES))
            return E_FAIL;
        // info.iIcon is valid in all four lists, which hold the same icons in different sizes. A
        // list the system refused gives E_FAIL.
        const auto take = [&info](IImageList* list, HICON* out) {
            if (!list) return E_FAIL;
            return list->GetIcon(info.iIcon, ILD_TRANSPARENT, out);
        };
        if (small) {
            const HRESULT hr = take(m_iconCache->small.get(), small);
            if (FAILED(hr)) return hr;
            *small = applyOverlay(*small, HIWORD(sizes));
        }
        if (large) {
            const int size = LOWORD(sizes);
            // A request for 48 pixels, for example, falls between the limits and uses the extra
            // large list.
            IImageList* list = size <= kLargestLargeList    ? m_iconCache->large.get()
                               : size >= kSmallestJumboList ? m_iconCache->jumbo.get()
                                                            : m_iconCache->extraLarge.get();
            const HRESULT hr = take(list, large);
            if (FAILED(hr)) return hr;
            *large = applyOverlay(*large, size);
        }
        return S_OK;
    } catch (const Tavela::Foundation::AppError& e) {
        tv_log_msg("ExtractIconOverlay::Extract error[%d]", e.code());
    } catch (const std::exception& e) {
        tv_log_msg("ExtractIconOverlay::Extract error: %s", e.what());
    } catch (...) {
        tv_log_msg("ExtractIconOverlay::Extract: unknown error");
    }
    // Reached after an exception, which must not leave a COM method.
    return E_FAIL;
}

// Takes over the icon handle: the caller gets back either the same handle or a merged one, with
// the old one destroyed, and must go on with the result only.
HICON ExtractIconOverlay::applyOverlay(HICON icon, int size) const {
    ICONINFO info{};
    if (m_overlayId == 0 || size <= 0 || !GetIconInfo(icon, &info)) return icon;
    HICON overlay = LoadImageW(extensionInstance(), MAKEINTRESOURCEW(m_overlayId), IMAGE_ICON, size, size, 0);
    if (!overlay) return icon;
    HIMAGELIST item = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 2, 0);
    HIMAGELIST badge = ImageList_Create(size, size, ILC_COLOR32 | ILC_MASK, 2, 0);
    HICON merged = nullptr;
    // ImageList_AddIcon returns the index of the new image, so 0 is success in a list just made
    // and -1 is failure.
    if (item && badge && ImageList_AddIcon(item, icon) == 0 && ImageList_AddIcon(badge, overlay) == 0) {
        // The badge is laid over the item's icon; its transparent part lets the icon show through.
        HIMAGELIST both = ImageList_Merge(item, 0, badge, 0, 0, 0);
        merged = ImageList_GetIcon(both, 0, ILD_NORMAL);
        ImageList_Destroy(both);
    }
    ImageList_Destroy(item);
    ImageList_Destroy(badge);
    // The image lists hold copies, so the loaded overlay is no longer needed, merged or not.
    DestroyIcon(overlay);
    // A failed merge leaves the icon as it came.
    if (!merged) return icon;
    // Destroyed only once the merged icon exists, since the failure path above still returns it.
    DestroyIcon(icon);
    return merged;
}

// The caller must release the result. An AppError from the constructor, such as a service that is
// not registered, passes through unchanged; only a failed allocation is translated.
IExtractIconW* createExtractIconOverlay(const std::string& name, DWORD attributes, const std::string& type,
                                        UINT overlayId) {
    tvcom::ComPtr<ExtractIconOverlay> made;
    try {
        made = tvcom::makeCom<ExtractIconOverlay>(name, attributes, type, overlayId);
    } catch (const std::bad_alloc&) {
        throw Tavela::Foundation::AppError(E_OUTOFMEMORY, "failed to create instance");
    }
    IExtractIconW* extractor = nullptr;
    // Adds the caller's reference. The one held by made is dropped on return, which leaves exactly
    // one; if this fails, the same drop frees the object.
    const HRESULT hr = made->QueryInterface(IID_IExtractIconW, reinterpret_cast<void**>(&extractor));
    if (FAILED(hr)) throw Tavela::Foundation::AppError(hr, "failed to create instance");
    return extractor;
}

}  // namespace Didez
