// A workspace of a Files account (Didez::FlsWorkspaceItem), named by its
// 12-byte number id under the account item. It lists its containers (the
// files container and the packages container) in one batch.
//
// Thread rule: as the remote item base.
#pragma once

#include "FlsBaseItem.h"

namespace Didez {

class FlsWorkspaceItem : public FlsBaseItem {
public:
    using FlsBaseItem::FlsBaseItem;

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    // Containers only: E_FAIL when neither folders nor storage are asked.
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    std::string getItemPath() override;
    std::string getPreviewHtml() override;
};

}  // namespace Didez
