// The loader's entry points: what the file manager calls in place of the
// extension library's own exports. The loader finds libtvdrive64.so in its
// own folder, loads it once and forwards every call but two to it.
//
// Loading: the folder is the loader's own file as dladdr gives it, which
// must be an absolute path; the extension is dlopen'ed by its absolute path
// in that folder (RTLD_NOW | RTLD_LOCAL), never by bare name, so neither the
// host's current directory nor any search path is consulted and neither is
// changed. Once loaded, the extension's tvdrive_attach runs (the library's
// process-attach notification) and the library stays for the process's
// life, as the loader does (it cannot be unloaded). A failed load is tried
// again by the next forwarded call.
//
// Detaching: the host's process-detach notification (tvdrive_detach, run
// before the host closes the library and ends) is passed on once to a
// loaded extension, so that the extension's own workers, a check-in's lock
// work among them, end before the process does, as they would where the
// system notifies every library of the process's end. After it nothing is
// loaded and every forwarded call answers E_FAIL.
//
// Forwarding: each call looks the export up again in the loaded library;
// a library that is not loaded, or that lacks the export, answers E_FAIL.
// DllCanUnloadNow is always S_FALSE and DllRegisterServer is S_OK without
// loading anything (registration goes through DllInstall).
//
// Thread rule: any thread may call; loads are serialised by one mutex, and
// a call that finds the library loaded takes no lock.
#pragma once

#include "com_base.h"

#define TVLOADER_EXPORT extern "C" __attribute__((visibility("default")))

TVLOADER_EXPORT HRESULT RemoveFavlinks();
TVLOADER_EXPORT HRESULT GetFavLinkFileList(WCHAR** list, int release);
TVLOADER_EXPORT HRESULT DllCanUnloadNow();
TVLOADER_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out);
TVLOADER_EXPORT HRESULT DllInstall(BOOL install, LPCWSTR commandLine);
TVLOADER_EXPORT HRESULT DllRegisterServer();
TVLOADER_EXPORT HRESULT DllUnregisterServer();
TVLOADER_EXPORT void tvdrive_detach();
