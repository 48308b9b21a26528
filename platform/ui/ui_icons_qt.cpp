// The icon model (see ui_icons.h).
#include "ui_icons.h"

#include <QPainter>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "com_text.h"

// An icon handle points at a heap object holding one RGBA picture, and an image list handle at a
// size with a vector of such pictures. The system lists draw their pictures from the kind table,
// and file names are mapped to entries of the same table, so an entry number from a name query is
// valid as an index into each system list. Whatever path yields an icon, it ends in createIcon,
// which makes a separate object that the receiver has to destroy. The system lists and the
// resource map each have their own mutex, while the live counters are atomic.
struct TvIcon {
    QImage picture;
};

struct TvImageList {
    int cx;
    int cy;
    std::vector<QImage> pictures;
};

namespace {

// Raised in createIcon and lowered in DestroyIcon, the two places where icon objects are made and
// deleted, so the count stays exact only if no other code does either.
std::atomic<long> g_icons{0};
std::atomic<long> g_lists{0};

// The file kinds of the system's table, after the folder (entry 0) and the
// file of unknown kind (entry 1), each drawn in its colour.
struct FileKind {
    const char* extension;
    QRgb colour;
};
constexpr int kFolderEntry = 0;
constexpr int kUnknownFileEntry = 1;
constexpr QRgb kFolderColour = 0xFFE8B84A;
constexpr QRgb kUnknownFileColour = 0xFFF2F2F2;
// The order fixes the entry numbers: element i is entry i + 2, so pdf at element 1 is entry 3.
// Inserting a kind in the middle renumbers those after it; appending keeps the existing numbers.
const FileKind kKinds[] = {
    {"txt", 0xFF6A8FD0}, {"pdf", 0xFFD04A3C}, {"png", 0xFF4AB06A}, {"jpg", 0xFF3CA08A},
    {"doc", 0xFF2B5CB8}, {"xls", 0xFF1E7B45}, {"zip", 0xFF9A7A4A}, {"html", 0xFFE07B2A},
};

// A table entry's picture at a size: a sheet (or a folder's tab and body)
// in the kind's colour, transparent around it.
QImage drawEntry(int entry, int size) {
    QImage picture(size, size, QImage::Format_RGBA8888);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shapes are laid out on a 16 by 16 grid and scaled. At size 48 a unit is 3 pixels, so a
    // file's sheet starts at (9, 3) and measures 30 by 42.
    const qreal unit = size / 16.0;
    if (entry == kFolderEntry) {
        painter.setBrush(QColor::fromRgba(kFolderColour));
        painter.setPen(QColor::fromRgba(kFolderColour).darker(140));
        painter.drawRect(QRectF(1 * unit, 2 * unit, 6 * unit, 2 * unit));
        painter.drawRect(QRectF(1 * unit, 4 * unit, 14 * unit, 10 * unit));
        return picture;
    }
    const QRgb colour = entry == kUnknownFileEntry ? kUnknownFileColour : kKinds[entry - 2].colour;
    painter.setBrush(QColor::fromRgba(colour));
    painter.setPen(QColor(96, 96, 96));
    painter.drawRect(QRectF(3 * unit, 1 * unit, 10 * unit, 14 * unit));
    return picture;
}

// The directory attribute wins over the name, so a folder called "a.txt" is still entry 0.
// Otherwise the part after the last dot decides: "a.tar.ZIP" gives "zip", element 6, entry 8. No
// dot, or nothing after it, gives the unknown kind.
int entryOf(const std::u16string& name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return kFolderEntry;
    const size_t dot = name.rfind(u'.');
    if (dot == std::u16string::npos) return kUnknownFileEntry;
    std::string extension = tvcom::utf16ToUtf8(name.substr(dot + 1));
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // the bytes of non-ASCII UTF-8 characters can be.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t i = 0; i < sizeof(kKinds) / sizeof(kKinds[0]); ++i)
        if (extension == kKinds[i].extension) return static_cast<int>(i) + 2;
    return kUnknownFileEntry;
}

// Draws its whole table in the constructor and doesn't change it afterwards, so the methods read
// the pictures without a lock.
class SystemImageList final : public tvcom::ComObject<IImageList> {
public:
    explicit SystemImageList(int size) : ComObject(tvcom::NoModuleLock{}), m_size(size) {
        const int entries = 2 + static_cast<int>(sizeof(kKinds) / sizeof(kKinds[0]));
        for (int i = 0; i < entries; ++i) m_pictures.push_back(drawEntry(i, size));
    }
    // The output is nulled before the index is checked, so a caller that ignores the error holds
    // no stale handle. The icon returned is a new one that the caller destroys.
    HRESULT GetIcon(int index, UINT, HICON* icon) override {
        if (!icon) return E_POINTER;
        *icon = nullptr;
        if (index < 0 || index >= static_cast<int>(m_pictures.size())) return E_INVALIDARG;
        *icon = createIcon(m_pictures[static_cast<size_t>(index)]);
        return S_OK;
    }
    HRESULT GetImageCount(int* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<int>(m_pictures.size());
        return S_OK;
    }
    HRESULT GetIconSize(int* cx, int* cy) override {
        if (!cx || !cy) return E_POINTER;
        *cx = *cy = m_size;
        return S_OK;
    }

private:
    int m_size;
    std::vector<QImage> m_pictures;
};

// The system's lists, made on first request and kept for the process.
IImageList* systemList(int kind) {
    static std::mutex mutex;
    static std::map<int, tvcom::ComPtr<IImageList>> lists;
    int size = 0;
    switch (kind) {
    case SHIL_SMALL: size = 16; break;
    case SHIL_LARGE: size = 32; break;
    case SHIL_EXTRALARGE: size = 48; break;
    case SHIL_JUMBO: size = 256; break;
    default: return nullptr;
    }
    // Held across both the lookup and the creation, so two threads asking first for the same size
    // get one list.
    std::lock_guard<std::mutex> guard(mutex);
    tvcom::ComPtr<IImageList>& list = lists[kind];
    if (!list) list = tvcom::ComPtr<IImageList>::adopt(new SystemImageList(size));
    return list.get();
}

// The system's extractor of one name: the table entry's icons.
class SystemExtractor final : public tvcom::ComObject<IExtractIconW> {
public:
    explicit SystemExtractor(int entry) : ComObject(tvcom::NoModuleLock{}), m_entry(entry) {}
    HRESULT GetIconLocation(UINT, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) override {
        static const std::u16string kSystemIcons = u"*";
        // The buffer needs room for the text and its terminator, so for the one-character location
        // a size of 2 is the smallest accepted.
        if (!iconFile || size <= kSystemIcons.size()) return E_INVALIDARG;
        kSystemIcons.copy(iconFile, kSystemIcons.size());
        iconFile[kSystemIcons.size()] = 0;
        if (index) *index = m_entry;
        if (outFlags) *outFlags = 0;
        return S_OK;
    }
    HRESULT Extract(LPCWSTR, UINT, HICON* large, HICON* small, UINT sizes) override {
        // Picks the list nearest in purpose to the size asked for and doesn't scale: 16 gives the
        // 16 pixel picture, 24 the 32 one, 64 the 48 one and 128 the 256 one. One of the four
        // known kinds is chosen each time, so systemList can't return null here.
        const auto iconOf = [this](UINT size, HICON* out) {
            const int kind = size <= 16   ? SHIL_SMALL
                             : size <= 32 ? SHIL_LARGE
                             : size < 128 ? SHIL_EXTRALARGE
                                          : SHIL_JUMBO;
            return systemList(kind)->GetIcon(m_entry, ILD_TRANSPARENT, out);
        };
        // Either output may be null when that icon isn't wanted; with both null the call succeeds
        // and makes nothing.
        if (large) {
            const HRESULT hr = iconOf(LOWORD(sizes), large);
            if (FAILED(hr)) return hr;
        }
        return small ? iconOf(HIWORD(sizes), small) : S_OK;
    }

private:
    int m_entry;
};

struct Resources {
    std::mutex mutex;
    std::map<std::pair<HINSTANCE, UINT>, QImage> pictures;
};

// The function-local static is built on first use, so a registration made during static
// initialisation of another source finds the map ready.
Resources& resources() {
    static Resources r;
    return r;
}

}  // namespace

// Null pictures are refused before the counter is raised, so a null result needs no DestroyIcon to
// balance it.
HICON createIcon(const QImage& picture) {
    if (picture.isNull()) return nullptr;
    ++g_icons;
    return new TvIcon{picture.convertToFormat(QImage::Format_RGBA8888)};
}

BOOL DestroyIcon(HICON icon) {
    if (!icon) return FALSE;
    delete icon;
    --g_icons;
    return TRUE;
}

BOOL GetIconInfo(HICON icon, ICONINFO* info) {
    if (!icon || !info) return FALSE;
    *info = ICONINFO{TRUE, 0, 0, icon->picture.width(), icon->picture.height()};
    return TRUE;
}

long liveIcons() { return g_icons.load(); }

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD attributes, SHFILEINFOW* info, UINT size, UINT flags) {
    // Only the table's entry by name and attributes is answered.
    if (!path || !info || size < sizeof(SHFILEINFOW) || !(flags & SHGFI_SYSICONINDEX) ||
        !(flags & SHGFI_USEFILEATTRIBUTES))
        return 0;
    *info = SHFILEINFOW{};
    info->iIcon = entryOf(path, attributes);
    info->dwAttributes = attributes;
    return 1;
}

HRESULT SHGetImageList(int kind, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IImageList* list = systemList(kind);
    // QueryInterface takes a reference for the caller, who releases it; the one held by the map
    // keeps the list alive.
    return list ? list->QueryInterface(riid, ppv) : E_INVALIDARG;
}

HRESULT SHCreateFileExtractIconW(LPCWSTR name, DWORD attributes, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!name) return E_INVALIDARG;
    auto extractor = tvcom::makeCom<SystemExtractor>(entryOf(name, attributes));
    return extractor->QueryInterface(riid, ppv);
}

void registerIconResource(HINSTANCE instance, UINT id, const QImage& picture) {
    std::lock_guard<std::mutex> guard(resources().mutex);
    // Registering the same instance and id again replaces the picture. Icons loaded earlier keep
    // their own.
    resources().pictures[{instance, id}] = picture.convertToFormat(QImage::Format_RGBA8888);
}

HICON LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT) {
    if (type != IMAGE_ICON || !IS_INTRESOURCE(name) || cx <= 0 || cy <= 0) return nullptr;
    // The name is an integer id packed into a pointer, as IS_INTRESOURCE has just confirmed, and
    // is never read as text.
    const UINT id = static_cast<UINT>(reinterpret_cast<uintptr_t>(name));
    QImage picture;
    {
        std::lock_guard<std::mutex> guard(resources().mutex);
        const auto it = resources().pictures.find({instance, id});
        if (it == resources().pictures.end()) return nullptr;
        // QImage shares its data on copy, so this is cheap, and the slow smooth scaling below runs
        // without the lock.
        picture = it->second;
    }
    return createIcon(picture.scaled(cx, cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

HIMAGELIST ImageList_Create(int cx, int cy, UINT, int initial, int) {
    if (cx <= 0 || cy <= 0) return nullptr;
    ++g_lists;
    auto* list = new TvImageList{cx, cy, {}};
    // A negative initial count is raised to 0 first; cast to size_t it would become a huge number
    // and reserve would throw.
    list->pictures.reserve(static_cast<size_t>(std::max(initial, 0)));
    return list;
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    if (!list) return FALSE;
    delete list;
    --g_lists;
    return TRUE;
}

int ImageList_AddIcon(HIMAGELIST list, HICON icon) {
    if (!list || !icon) return -1;
    // Works on a copy, so the icon remains the caller's and can be destroyed once it's added.
    QImage picture = icon->picture;
    if (picture.width() != list->cx || picture.height() != list->cy)
        picture = picture.scaled(list->cx, list->cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    list->pictures.push_back(std::move(picture));
    return static_cast<int>(list->pictures.size()) - 1;
}

int ImageList_GetImageCount(HIMAGELIST list) { return list ? static_cast<int>(list->pictures.size()) : 0; }

HIMAGELIST ImageList_Merge(HIMAGELIST list1, int first, HIMAGELIST list2, int second, int dx, int dy) {
    if (!list1 || !list2 || first < 0 || second < 0 || first >= ImageList_GetImageCount(list1) ||
        second >= ImageList_GetImageCount(list2))
        return nullptr;
    // Painting on this copy detaches it from the shared data, which leaves list1 unchanged. The
    // result keeps list1's size and clips what falls outside: a 16 pixel overlay at (16, 16) on a
    // 32 pixel picture covers the lower right quarter.
    QImage merged = list1->pictures[static_cast<size_t>(first)];
    {
        QPainter painter(&merged);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(dx, dy, list2->pictures[static_cast<size_t>(second)]);
    }
    HIMAGELIST result = ImageList_Create(list1->cx, list1->cy, ILC_COLOR32 | ILC_MASK, 1, 0);
    result->pictures.push_back(std::move(merged));
    return result;
}

HICON ImageList_GetIcon(HIMAGELIST list, int index, UINT) {
    if (!list || index < 0 || index >= ImageList_GetImageCount(list)) return nullptr;
    return createIcon(list->pictures[static_cast<size_t>(index)]);
}

long liveImageLists() { return g_lists.load(); }

namespace tvui {

QImage iconImage(HICON icon) { return icon ? icon->picture : QImage(); }

}  // namespace tvui
