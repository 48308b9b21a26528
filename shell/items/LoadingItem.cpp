// The "Load more..." placeholder (see LoadingItem.h).
#include "LoadingItem.h"

#include <ctime>

#include "IconOverlay.h"
#include "OpenContextMenu.h"
#include "ShellFolder.h"
#include "ShellUtils.h"
#include "com_text.h"

namespace {

// The date a message was sent; not among the platform's common keys.
constexpr PROPERTYKEY kKeyMessageDateSent = {
    {0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 19};

// GetProperty answers all of these keys with the same text, kDisplayName.
bool isNameKey(REFPROPERTYKEY key) {
    return key == PKEY_ItemName || key == PKEY_ParsingName || key == PKEY_ItemNameDisplay || key == PKEY_FileName ||
           key == PKEY_ItemPathDisplay;
}

}  // namespace

namespace Didez {

// The base gets a null remote item, so the overrides here answer from constants instead of reading
// one.
LoadingItem::LoadingItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns)
    : BaseItem(folder, parentPath, id, owns, nullptr) {}

HRESULT LoadingItem::GetObjectOf(int, HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IContextMenu) return E_FAIL;
    return reported("LoadingItem::GetObjectOf", E_FAIL, [&]() -> HRESULT {
        // Without a folder the menu is made with a null site.
        IUnknown* site = m_folder ? m_folder->GetSiteUnknown() : nullptr;
        *ppv = createOpenContextMenu(ownerWindow(), site);
        return S_OK;
    });
}

HRESULT LoadingItem::GetExtractIcon(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IExtractIconW) return E_FAIL;
    return reported("LoadingItem::GetExtractIcon", E_FAIL, [&]() -> HRESULT {
        *ppv = createExtractIconIco(kLoadMoreIcon);
        return S_OK;
    });
}

FILETIME LoadingItem::placeholderDate() {
    std::tm date{};
    date.tm_year = 2000 - 1900;
    date.tm_mday = 1;
    date.tm_isdst = -1;  // whether summer time applies is the system's call
    // mktime reads the fields as local time and returns UTC. One hour east of Greenwich it gives
    // 946681200 and sets tm_gmtoff to 3600; the sum is 946684800, midnight of 1 January 2000 as a
    // plain clock reading. The sum comes out the same in other zones.
    const std::time_t utc = std::mktime(&date);
    // mktime filled in the offset in force at that moment: the local file
    // time is the universal one moved by it.
    const int64_t local = static_cast<int64_t>(utc) + date.tm_gmtoff;
    return tvshell::fileTimeFromValue(static_cast<uint64_t>(unixTimeToFileTime(local)));
}

HRESULT LoadingItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (isNameKey(key)) return textValue(kDisplayName, value);
    if (key == PKEY_ItemType) return textValue("Placeholder", value);
    if (key == PKEY_DateCreated || key == kKeyMessageDateSent) {
        PropVariantInit(value);
        // The type tag must match the member filled in, because readers of a PROPVARIANT pick the
        // member by vt.
        value->vt = VT_FILETIME;
        value->filetime = placeholderDate();
        return S_OK;
    }
    // This goes to CNseBaseItem directly and passes over BaseItem's own GetProperty.
    return CNseBaseItem::GetProperty(key, value);
}

HRESULT LoadingItem::GetDropEffect(IDataObject*, DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}

// The requested mask is ignored: the placeholder reports read-only and no folder, rename or delete
// attribute.
SFGAOF LoadingItem::GetSFGAOF(SFGAOF) { return SFGAO_READONLY; }

void LoadingItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    const std::u16string name = tvcom::utf8ToUtf16(kDisplayName);
    // copy writes no end zero; the zeroed record supplies it. The name has 12 characters, and a
    // longer kDisplayName would have to stay below the size of cFileName.
    name.copy(findData->cFileName, name.size());
    // The last write time is the Unix epoch, unlike the date placeholderDate gives for the
    // creation property.
    const FILETIME epoch = tvshell::fileTimeFromValue(static_cast<uint64_t>(unixTimeToFileTime(0)));
    findData->ftLastWriteTime = epoch;
    findData->dwFileAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE;
}

}  // namespace Didez
