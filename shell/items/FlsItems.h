// The items inside a Files workspace: the containers (the files container
// and the "Packages" container), the package boxes, the packages, and the
// folders (and shared links) and files. Containers, boxes, folders and
// files are named by 12-byte number ids (the node id as a signed 32-bit
// number), packages by text ids. A node whose id is no such number cannot
// be named: it is left out of listings and finds no item.
//
// Thread rule: as the remote item base.
#pragma once

#include <cstdint>
#include <string>

#include "FlsBaseItem.h"

namespace Didez {

// What the Files folders' listings share: the page size and prefetch of
// their paging, the filter while a file dialog is open, and children by
// kind (files only when non-folders are asked).
class FlsListingItem : public FlsBaseItem {
public:
    using FlsBaseItem::FlsBaseItem;

protected:
    // One pass of a paged listing of this item's node, delivering folders
    // and links as 0xCD ids and (with SHCONTF_NONFOLDERS) files as 0xCE.
    HRESULT listPage(SHCONTF flags, CEnumIDList* context, NseEnumCallback callback, int32_t pageSize, bool prefetch);
    // A folder, file or box child of this item's node by its number id.
    CNseItem* childFromNumberId(const char* where, CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                PCITEMID_CHILD id, BOOL owns, bool boxes, const FSItemPtr& under);
    // The folder or file item of a child node (by its type); none for
    // other types or an id that is no number.
    CNseItem* itemForChild(const FSItemPtr& child);
    // The child of a name the server does not know: none (S_OK) while a
    // dialog asks only whether the name is free and no new file of that
    // path is pending; otherwise a local file under the path's persistent
    // id, the same id for the same path.
    HRESULT newFileChild(const std::string& name, SHGDNF flags, CNseItem** child);
    // A find record marked as a local file (a dialog saving a new file):
    // the file of that name, or a new local file under the path's
    // persistent id, registered as the dialog's pending path.
    CNseItem* pendingFileChild(const char* where, CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                               const WIN32_FIND_DATAW& data);
    // The local file filed under a persistent id of this folder; none when
    // no path carries the id.
    FSItemPtr localItemOfId(const std::string& idText);
    // A local file item of this folder for the name (the local copy's path
    // kept inside the cache root); none for a name that could leave it.
    FSItemPtr localItem(const std::string& name, const std::string& idText);
};

class FlsContainerItem : public FlsListingItem {
public:
    static constexpr uint32_t kFilesMode = 1;
    static constexpr uint32_t kPackagesMode = 2;

    FlsContainerItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item);

    // 1 for the files container, 2 for the packages container.
    uint32_t getMode() const { return m_mode; }

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    std::string getPreviewHtml() override;

private:
    uint32_t m_mode;
};

class FlsBoxItem : public FlsBaseItem {
public:
    FlsBoxItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item);

    const std::string& boxType() const { return m_boxType; }

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    // Packages, 25 a pass, and only when non-folders are asked for.
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    std::string getPreviewHtml() override;

private:
    std::string m_boxType;
};

class FlsPackageItem : public FlsListingItem {
public:
    using FlsListingItem::FlsListingItem;

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    // Every entry of the package's contents, page after page.
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    std::string getPreviewHtml() override;

private:
    // The package's "contents" node; AppError when it has none.
    FSItemPtr contents();
};

class FlsFolderItem : public FlsListingItem {
public:
    using FlsListingItem::FlsListingItem;

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetColumnInfo(UINT column, NseColumnInfo* info) override;
    // Title, comment and keywords are not kept at the source.
    PSC_STATE GetPropertyState(REFPROPERTYKEY key) override;
    // Nothing is stored; the folder is told to reread.
    HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    void GetFolderViewSettings(NseFolderViewSettings* settings) override;
    CNseItem* GenerateChildFromFindData(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath,
                                        const WIN32_FIND_DATAW& findData) override;
    CNseItem* GenerateChild(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns) override;
    HRESULT GetChild(LPCWSTR name, SHGDNF flags, CNseItem** child) override;
    HRESULT EnumChildren(HWND owner, SHCONTF flags, CEnumIDList* context, NseEnumCallback callback) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
};

class FlsFileItem : public FlsBaseItem {
public:
    using FlsBaseItem::FlsBaseItem;

    BYTE GetItemType() override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT GetThumbnailHandler(REFIID riid, void** ppv) override;
    // Nothing is stored; the folder is told to reread.
    HRESULT SetProperty(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    // Its access and lock, then what a file dialog asks of a remote file
    // (a dialog opening it checks it out).
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
};

}  // namespace Didez
