// The base of the package-exchange accounts' items (accounts, boxes,
// packages, files): what they share beyond the remote item base. The
// account lists its boxes, a box its packages and a package its files and
// folders, page by page; a child node becomes the item class of its type.
//
// Thread rule: as the remote item base; the listing state lives in the
// enumerator, so the item itself keeps nothing that changes.
#pragma once

#include <string>

#include "BaseItem.h"

namespace Didez {

class CrBaseItem : public BaseItem {
public:
    using BaseItem::BaseItem;

    // Child kinds by node type: boxes and packages 0xC2, files and folders
    // 0xC3; any other type has none (0).
    static constexpr BYTE kKindContainer = 0xC2;
    static constexpr BYTE kKindFile = 0xC3;
    static BYTE childKind(const FSItemPtr& child);
    // A file: type "file", or a file a package carries, whose type is the
    // media type the server gave it ("text/plain").
    static bool isFileNode(const FSItemPtr& node);

    // The item of the child node's type; none for no node or a type that
    // has no item class. Without an id one is made from the node (AppError
    // when it is too long to name it), which the item then owns; a given id
    // is owned as the flag says.
    static CNseItem* makeChildItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, const FSItemPtr& child,
                                   BOOL owns, PCITEMID_CHILD id = nullptr);

    HRESULT GetThumbnailHandler(REFIID riid, void** ppv) override;
    // The preview handler, for IID_IPreviewHandler only.
    HRESULT GetUIObject(REFIID riid, void** ppv) override;
    // IExtractIconW only: a file shows its extension's icon, anything else
    // the folder icon with the product badge.
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    // Nothing is stored; the folder is told it changed.
    HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    // Title, comment and keywords are not kept at the source.
    PSC_STATE GetPropertyState(REFPROPERTYKEY key) override;
    // Preview and details panes forced off; others as the folder set them.
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    // One page of 25 children per call (files only when SHCONTF_NONFOLDERS
    // asks for them), up to the listing limit.
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    // The preview record (the node's id path and its page) as JSON text.
    HRESULT GetStream(const NseStreamRequest& request, CNseFileStream** stream) override;
    // A refresh the user asked for drops the node's cached listing.
    HRESULT Refresh(int reason, WPARAM first, LPARAM second) override;

    void makeFolder(const std::string& name) override;
    void renameItem(const std::string& newName) override;

protected:
    bool hasValidItem() const;
};

}  // namespace Didez
