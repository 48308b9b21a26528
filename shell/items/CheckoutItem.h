// The "My Checkouts" folder beside the accounts under the namespace root
// (Didez::CheckoutItem): its id, its name and its place before the
// accounts. It is no remote item: it wraps no file-system item.
//
// Thread rule: as the framework's items.
#pragma once

#include <string>

#include "NseItem.h"

namespace Didez {

class CheckoutItem : public CNseBaseItem {
public:
    using CNseBaseItem::CNseBaseItem;

    // A one-element id list of the folder (task-allocated, ILFree).
    static PITEMID_CHILD makeId();
    // The folder's name, string 47 of the extension, loaded once.
    static const std::u16string& displayName();

    BYTE GetItemType() override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
};

}  // namespace Didez
