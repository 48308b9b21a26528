// Didez::LoadingItem: the "Load more..." placeholder of a package box. No
// remote item stands behind it; it answers the framework with fixed values.
//
// Thread rule: as the framework's items: one call of the folder at a time.
#pragma once

#include <string>

#include "BaseItem.h"

namespace Didez {

class LoadingItem : public BaseItem {
public:
    // The type byte of a placeholder's id.
    static constexpr BYTE kItemType = 0xCF;
    static constexpr const char* kDisplayName = "Load more...";

    LoadingItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns);

    BYTE GetItemType() override { return kItemType; }
    std::string getDisplayName() const { return kDisplayName; }
    std::string getPreviewHtml() override { return std::string(); }

    // IContextMenu only: the menu whose Open asks the folder view for the
    // box's next entries.
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override;
    // IExtractIconW only: the extension's own placeholder icon.
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    HRESULT CreateFolder() override { return S_OK; }
    HRESULT Rename(LPCWSTR, LPWSTR) override { return S_OK; }
    HRESULT Delete() override { return S_OK; }

    // The placeholder's creation and sent date: 1 January 2000, midnight
    // local time, as a local file time.
    static FILETIME placeholderDate();
};

}  // namespace Didez
