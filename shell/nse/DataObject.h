/* CDataObject: the namespace's own clipboard formats inside the shell's data
 * object for a selection: the placeholder file drop that leads a drop on a
 * normal folder to the copy hook, the preferred drop effect, the root class
 * mark, the file list and the transfer request. Also the service functions
 * that read and write formats of any data object.
 *
 * Thread rule: reference counting is atomic; the other methods are called on
 * the thread that uses the object and take no lock. */
#ifndef TV_NSE_DATAOBJECT_H
#define TV_NSE_DATAOBJECT_H

#include <string>
#include <vector>

#include "NseItem.h"
#include "com_object.h"

// The registered formats, by name once per process.
struct NseFormats {
    CLIPFORMAT preferredDropEffect;
    CLIPFORMAT rootClass;
    CLIPFORMAT fileList;
    CLIPFORMAT transferRequest;
    CLIPFORMAT targetClsid;
    CLIPFORMAT isShowingLayered;
    CLIPFORMAT fileContents;
    CLIPFORMAT fileGroupDescriptorW;
};
const NseFormats& NseGetFormats();

class CDataObject final : public tvcom::ComObject<IDataObject> {
public:
    CDataObject();
    ~CDataObject() override;

    HRESULT SetUp(CShellFolder* folder, HWND owner, IDataObject* outer, UINT count, PCUITEMID_CHILD_ARRAY ids);

    HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) override;
    HRESULT QueryGetData(FORMATETC* format) override;
    HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override;
    HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    HRESULT DUnadvise(DWORD connection) override;
    HRESULT EnumDAdvise(IEnumSTATDATA** advises) override;

    PCUIDLIST_RELATIVE SelectionIds() const { return m_selection; }
    const std::vector<std::string>& FileList() const { return m_fileList; }
    const std::string& ListTail() const { return m_listTail; }

private:
    HRESULT getData(FORMATETC* format, STGMEDIUM* medium);
    HRESULT placeholderDrop(HGLOBAL* out);
    // Keeps a served format's bytes.
    HRESULT store(CLIPFORMAT format, const std::vector<BYTE>& bytes);

    tvcom::ComPtr<IUnknown> m_folder;
    HWND m_owner = nullptr;
    PIDLIST_RELATIVE m_selection = nullptr;
    bool m_recycleBin = false;
    std::vector<std::string> m_fileList;
    std::string m_listTail;
    std::string m_transferRequest;
};

HRESULT NseGetDataBytes(IDataObject* data, CLIPFORMAT format, void* buffer, size_t size);
bool NseHasFormat(IDataObject* data, CLIPFORMAT format, DWORD tymed);
bool NseHasFileFormats(IDataObject* data);
HRESULT NseSetDataGlobal(IDataObject* data, CLIPFORMAT format, HGLOBAL global);
HRESULT NseSetDataBytes(IDataObject* data, CLIPFORMAT format, const void* bytes, size_t size);
// Null when no memory was left.
HGLOBAL NseStringToGlobal(const char* text);
HRESULT NseGetTransferRequest(IDataObject* data, std::string* request);
HRESULT NseGetDroppedFiles(IDataObject* data, std::vector<std::string>* paths);
HRESULT NseGetDataObjectPaths(IDataObject* data, std::vector<std::string>* paths);

#endif
