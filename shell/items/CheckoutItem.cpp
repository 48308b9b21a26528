// The "My Checkouts" folder (see CheckoutItem.h).
#include "CheckoutItem.h"

#include <algorithm>

#include "ItemIds.h"
#include "ItemKeys.h"
#include "ShellUtils.h"
#include "extension_resources.h"

namespace Didez {

namespace {

// A folder with children; it takes no drops and is never renamed.
constexpr SFGAOF kCheckoutAttributes = 0xA0000000;
// Before every account in the root's order.
constexpr LONG kFirstRank = -1;

}  // namespace

PITEMID_CHILD CheckoutItem::makeId() { return makeTextItemId(kKindMyCheckouts, std::string()); }

const std::u16string& CheckoutItem::displayName() {
    static const std::u16string name = loadStringResource(tvos::kStringMyCheckouts);
    return name;
}

BYTE CheckoutItem::GetItemType() { return kKindMyCheckouts; }

SFGAOF CheckoutItem::GetSFGAOF(SFGAOF mask) { return mask & kCheckoutAttributes; }

void CheckoutItem::GetFindData(WIN32_FIND_DATAW* findData) {
    if (!findData) return;
    *findData = WIN32_FIND_DATAW{};
    findData->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    const std::u16string& name = displayName();
    name.copy(findData->cFileName, std::min<size_t>(name.size(), MAX_PATH - 1));
}

HRESULT CheckoutItem::GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) {
    if (!value) return E_POINTER;
    if (key == PKEY_SortRank) return InitPropVariantFromInt32(kFirstRank, value);
    return CNseBaseItem::GetProperty(key, value);
}

HRESULT CheckoutItem::GetExtractIcon(REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
}

}  // namespace Didez
