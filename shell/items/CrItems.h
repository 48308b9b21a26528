// The package-exchange items below an account: Didez::CrBoxItem (a
// mailbox, listing its packages), Didez::CrPackageItem (a package, listing
// the files it carries, with its preview page) and Didez::CrFileItem (a
// file or folder inside a package). Boxes and packages are read-only
// containers: the user browses, previews and copies out of them, and
// nothing may be dropped on them.
//
// Thread rule: as the remote item base.
#pragma once

#include <cstdint>
#include <string>

#include "CrBaseItem.h"

namespace Didez {

class CrBoxItem : public CrBaseItem {
public:
    static constexpr BYTE kItemType = 0xC5;
    // Box numbers as the package-exchange client counts them.
    static constexpr int32_t kBoxInbox = 1;
    static constexpr int32_t kBoxSent = 2;
    static constexpr int32_t kBoxArchived = 3;
    // A read-only folder tree with storage that can be copied from.
    static constexpr SFGAOF kAttributes = 0x38C40009;

    // The box number from the node's "box_type" ("sent" 2, "archived" 3,
    // any other text 1); 0 for a node that is not a mailbox.
    CrBoxItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item);

    int32_t boxNumber() const { return m_boxNumber; }

    BYTE GetItemType() override { return kItemType; }
    // The hidden order key answers the box number.
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    // The preview pane shows beside the packages in the file manager; in
    // another program's dialog it stays closed, as the details pane always.
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;

private:
    int32_t m_boxNumber = 0;
};

class CrPackageItem : public CrBaseItem {
public:
    static constexpr BYTE kItemType = 0xC6;
    // Without a valid node: a folder tree that can be copied from.
    static constexpr SFGAOF kInvalidAttributes = 0xB8C00109;
    // With one: also renamed and deleted, as the node allows.
    static constexpr SFGAOF kValidAttributes = 0xB8C00139;
    // The overlay of a package that cannot be fetched.
    static constexpr UINT kInvalidOverlayIcon = 117;

    using CrBaseItem::CrBaseItem;

    BYTE GetItemType() override { return kItemType; }
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    // The package page; empty for a node without its package.
    std::string getPreviewHtml() override;
};

class CrFileItem : public CrBaseItem {
public:
    static constexpr BYTE kItemType = 0xC3;
    // A stream that can be copied, renamed and deleted as the node allows.
    static constexpr SFGAOF kAttributes = 0x400131;

    using CrBaseItem::CrBaseItem;

    BYTE GetItemType() override { return kItemType; }
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
};

}  // namespace Didez
