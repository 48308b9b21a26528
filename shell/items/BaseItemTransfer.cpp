// Copy, paste and drop of remote items (see BaseItem.h).
#include "BaseItem.h"

#include "node/TransferSpec.h"

namespace Didez {

HRESULT BaseItem::FillDataObject(IDataObject*, CDataObject*, UINT, PCUITEMID_CHILD_ARRAY) { return E_NOTIMPL; }

HRESULT BaseItem::GetDropEffect(IDataObject*, DWORD* effect) {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
}

HRESULT BaseItem::PasteData(NseCommand*) { return E_NOTIMPL; }

void BaseItem::doPaste(NseCommand*) {}

std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> BaseItem::makeTransferRequest(const FSItemList&) {
    return nullptr;
}

}  // namespace Didez
