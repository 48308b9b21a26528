/* The process-wide COM runtime: the task allocator with its live-block
 * count, per-thread initialisation counts, and the table of registered class
 * objects behind CoCreateInstance.
 *
 * Thread rule: any thread may call; the allocator count is atomic, the class
 * table is locked, the initialisation counts are the calling thread's own. */
#ifndef TV_COM_RUNTIME_H
#define TV_COM_RUNTIME_H

#include "com_object.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_ALL = 0x17;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;

// Blocks of the task allocator: a block may be freed by any library of the
// process, since there is one allocator.
TVCOM_EXPORT void* CoTaskMemAlloc(size_t size);
TVCOM_EXPORT void* CoTaskMemRealloc(void* p, size_t size);
TVCOM_EXPORT void CoTaskMemFree(void* p);

// S_OK for the thread's first call, S_FALSE for a further call in the same
// model, RPC_E_CHANGED_MODE (nothing counted) for a call in the other model.
TVCOM_EXPORT HRESULT CoInitializeEx(void* reserved, DWORD model);
TVCOM_EXPORT HRESULT CoInitialize(void* reserved);
// Undoes one successful call; a call without one is ignored.
TVCOM_EXPORT void CoUninitialize();

// Registers a class object for CoCreateInstance in this process; the table
// keeps a reference until revoked.
TVCOM_EXPORT HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags,
                                           DWORD* cookie);
TVCOM_EXPORT HRESULT CoRevokeClassObject(DWORD cookie);
// REGDB_E_CLASSNOTREG for a class nobody registered.
TVCOM_EXPORT HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, void** ppv);

namespace tvcom {

// Blocks of the task allocator not yet freed, process-wide (tests check it
// returns to where it was).
TVCOM_EXPORT long CoTaskMemOutstanding();
// The calling thread's count of successful, not yet undone initialisations.
TVCOM_EXPORT int coInitCount();

}  // namespace tvcom

#endif
