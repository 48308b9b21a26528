/* The process clipboard and data objects: movable memory blocks (HGLOBAL
 * over the C heap), clipboard formats registered by name from 0xC000, the
 * data-object interface with a memory-backed implementation, the clipboard
 * itself, and file-drop lists (CF_HDROP).
 *
 * Thread rule: the format table and the clipboard are process-wide and
 * locked; a data object locks its own formats; any thread may call. */
#ifndef TV_SHELL_CLIPBOARD_H
#define TV_SHELL_CLIPBOARD_H

#include <string>
#include <vector>

#include "shell_ifaces.h"

using HGLOBAL = struct TvGlobalBlock*;
using HDROP = HGLOBAL;
using CLIPFORMAT = uint16_t;

constexpr UINT GMEM_FIXED = 0x0;
constexpr UINT GMEM_MOVEABLE = 0x2;
constexpr UINT GMEM_ZEROINIT = 0x40;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr CLIPFORMAT CF_TEXT = 1;
constexpr CLIPFORMAT CF_UNICODETEXT = 13;
constexpr CLIPFORMAT CF_HDROP = 15;
constexpr UINT kFirstRegisteredFormat = 0xC000;

constexpr DWORD TYMED_NULL = 0;
constexpr DWORD TYMED_HGLOBAL = 1;
constexpr DWORD DVASPECT_CONTENT = 1;

TVCOM_EXPORT HGLOBAL GlobalAlloc(UINT flags, size_t size);
TVCOM_EXPORT void* GlobalLock(HGLOBAL block);
TVCOM_EXPORT BOOL GlobalUnlock(HGLOBAL block);
TVCOM_EXPORT size_t GlobalSize(HGLOBAL block);
// Null on success, as the system answers.
TVCOM_EXPORT HGLOBAL GlobalFree(HGLOBAL block);

// The number of a named format: the same for the same name in any case,
// counted from 0xC000; 0 for an empty or null name.
TVCOM_EXPORT UINT RegisterClipboardFormatW(LPCWSTR name);
// The name of a registered format into buffer; its length, 0 when unknown.
TVCOM_EXPORT int GetClipboardFormatNameW(UINT format, LPWSTR buffer, int size);

struct DVTARGETDEVICE;
struct FORMATETC {
    CLIPFORMAT cfFormat;
    DVTARGETDEVICE* ptd;
    DWORD dwAspect;
    LONG lindex;
    DWORD tymed;
};
struct STGMEDIUM {
    DWORD tymed;
    HGLOBAL hGlobal;
    IUnknown* pUnkForRelease;
};
TVCOM_EXPORT void ReleaseStgMedium(STGMEDIUM* medium);

struct IEnumFORMATETC;
struct IAdviseSink;
struct IEnumSTATDATA;

struct IDataObject : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IDataObject; }
    virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
    virtual HRESULT QueryGetData(FORMATETC* format) = 0;
    virtual HRESULT GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) = 0;
    virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) = 0;
    virtual HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) = 0;
    virtual HRESULT DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) = 0;
    virtual HRESULT DUnadvise(DWORD connection) = 0;
    virtual HRESULT EnumDAdvise(IEnumSTATDATA** advises) = 0;
};

// The process clipboard: holds a reference to the object set (null empties it).
TVCOM_EXPORT HRESULT OleSetClipboard(IDataObject* data);
// S_OK and a new reference, or E_FAIL while the clipboard is empty.
TVCOM_EXPORT HRESULT OleGetClipboard(IDataObject** data);

struct DROPFILES {
    DWORD pFiles;  // offset of the name list from the structure's start
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};
// index 0xFFFFFFFF: the number of files; otherwise copies the file's name
// (truncated to size with its terminator) and answers its length.
TVCOM_EXPORT UINT DragQueryFileW(HDROP drop, UINT index, LPWSTR buffer, UINT size);

namespace tvshell {

// A new data object keeping HGLOBAL formats in memory; SetData copies.
TVCOM_EXPORT HRESULT createDataObject(IDataObject** out);
// Puts bytes under a format as an HGLOBAL.
TVCOM_EXPORT HRESULT setDataBytes(IDataObject* data, CLIPFORMAT format, const void* bytes, size_t size);
// The bytes of a format (HGLOBAL only).
TVCOM_EXPORT HRESULT getDataBytes(IDataObject* data, CLIPFORMAT format, std::vector<BYTE>* bytes);
// A CF_HDROP block of the UTF-8 paths (wide names).
TVCOM_EXPORT HGLOBAL makeHDrop(const std::vector<std::string>& paths);
// The paths of a CF_HDROP block; false when the block is malformed (an
// offset outside it, a list without its final terminator).
TVCOM_EXPORT bool readHDrop(HGLOBAL drop, std::vector<std::string>* paths);

}  // namespace tvshell

#endif
