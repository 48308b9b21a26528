/* Properties of a folder's child for the details pane and property
 * handlers: CPropertyStoreFactory picks the keys from the folder item's
 * columns and the caller's flags, CPropertyStore caches the child's values
 * (read at creation, or per key on first use with GPS_DELAYCREATION) and
 * writes changed ones back on Commit, CCategoryProvider answers whether a
 * view may group by a key.
 *
 * Thread rule: apartment model; the cache is used on the creating thread. */
#ifndef TV_NSE_PROPERTYSTORE_H
#define TV_NSE_PROPERTYSTORE_H

#include <vector>

#include "ShellFolder.h"
#include "shell_folderifaces.h"

class CPropertyStoreFactory final : public tvcom::ComObject<IPropertyStoreFactory> {
public:
    ~CPropertyStoreFactory() override;
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child);
    HRESULT GetPropertyStore(GETPROPERTYSTOREFLAGS flags, IUnknown* factory, REFIID riid, void** ppv) override;
    HRESULT GetPropertyStoreForKeys(const PROPERTYKEY* keys, UINT count, GETPROPERTYSTOREFLAGS flags, REFIID riid,
                                    void** ppv) override;

    // The keys of the folder item's columns in column order, without the
    // read-only ones under GPS_READWRITE and the slow ones under
    // GPS_FASTPROPERTIESONLY.
    HRESULT SelectAllKeys(GETPROPERTYSTOREFLAGS flags, std::vector<PROPERTYKEY>* keys);
    // The requested keys as they are without any of those flags; with them,
    // a key is dropped as above, and one that is no column under
    // GPS_HANDLERPROPERTIESONLY.
    HRESULT SelectRequestedKeys(GETPROPERTYSTOREFLAGS flags, const PROPERTYKEY* requested, UINT count,
                                std::vector<PROPERTYKEY>* keys);

private:
    HRESULT makeStore(const std::vector<PROPERTYKEY>& keys, GETPROPERTYSTOREFLAGS flags, REFIID riid, void** ppv);

    tvcom::ComPtr<CShellFolder> m_folder;
    PITEMID_CHILD m_child = nullptr;
};

class CPropertyStore final : public tvcom::ComObject<IPropertyStore, IPropertyStoreCapabilities> {
public:
    ~CPropertyStore() override;
    // E_INVALIDARG for GPS_TEMPORARY; the child's failure when its values
    // are read now and it cannot be found.
    HRESULT Init(CShellFolder* folder, PCUIDLIST_RELATIVE child, const PROPERTYKEY* keys, UINT count,
                 GETPROPERTYSTOREFLAGS flags);

    HRESULT GetCount(DWORD* count) override;
    HRESULT GetAt(DWORD index, PROPERTYKEY* key) override;
    // Always S_OK; a key still not read from the item is read now, once.
    HRESULT GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override;
    // Kept in the cache, marked dirty, until Commit.
    HRESULT SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override;
    // Writes every dirty key to the item; the marks stay.
    HRESULT Commit() override;
    HRESULT IsPropertyWritable(REFPROPERTYKEY key) override;

private:
    HRESULT init(CShellFolder* folder, PCUIDLIST_RELATIVE child, const PROPERTYKEY* keys, UINT count,
                 GETPROPERTYSTOREFLAGS flags);
    HRESULT commit();

    tvcom::ComPtr<tvshell::IPropertyStoreCache> m_cache;
    tvcom::ComPtr<CShellFolder> m_folder;
    GETPROPERTYSTOREFLAGS m_flags = 0;
    PITEMID_CHILD m_child = nullptr;
};

class CCategoryProvider final : public tvcom::ComObject<ICategoryProvider> {
public:
    HRESULT Init(CShellFolder* folder);
    // S_OK when the key's description allows grouping, S_FALSE when not.
    HRESULT CanCategorizeOnSCID(const SHCOLUMNID* column) override;
    HRESULT GetDefaultCategory(GUID* category, SHCOLUMNID* column) override;
    HRESULT GetCategoryForSCID(const SHCOLUMNID* column, GUID* category) override;
    HRESULT EnumCategories(IEnumGUID** categories) override;
    HRESULT GetCategoryName(const GUID* category, LPWSTR name, UINT size) override;
    HRESULT CreateCategory(const GUID* category, REFIID riid, void** ppv) override;

private:
    tvcom::ComPtr<CShellFolder> m_folder;
};

HRESULT NseCreatePropertyStoreFactory(CShellFolder* folder, PCUIDLIST_RELATIVE child, REFIID riid, void** ppv);
HRESULT NseCreateCategoryProvider(CShellFolder* folder, REFIID riid, void** ppv);

// The column record of a key among the folder item's columns; false when
// the key is no column.
bool NseFindColumn(CNseItem* folderItem, REFPROPERTYKEY key, NseColumnInfo* info);

#endif
