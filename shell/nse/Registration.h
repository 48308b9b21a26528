/* The registration of the namespace root: the registry scripts that show
 * the root on the file manager's desktop level and register the root, the
 * context-menu handler and the preview handler with the loader as their
 * in-process server, and remove all of it again.
 *
 * Thread rule: run by the registering thread (the module's DllInstall or
 * DllUnregisterServer) with no other registration under way. */
#ifndef TV_NSE_REGISTRATION_H
#define TV_NSE_REGISTRATION_H

#include <map>
#include <string>

#include "NseTypes.h"

// The library registered as the classes' in-process server, in the folder
// of the library holding this code.
constexpr char kNseLoaderFile[] = "libtavela_loader64.so";
// The system's preview hosts: the 64-bit one, and the one a 32-bit process
// on a 64-bit system names.
constexpr char kNsePreviewHost[] = "{6D2B5079-2F0B-48DD-AB7F-97CEC514D30B}";
constexpr char kNsePreviewHostWow64[] = "{534A1E02-D58F-44F0-B58B-36CBED287C7C}";
// The Computer folder, whose listing shows the namespace root.
constexpr char kNseComputerFolder[] = "{0AC0837C-BBF8-452A-850D-79D08E667CA7}";

// The replacements the scripts are run with (the module's registrar adds
// "MODULE"). Throws std::bad_alloc when memory runs out.
std::map<std::string, std::string> NseRegistrationReplacements();

// Writes (doRegister) or removes the root's registration for the module's
// scope (its option 35: per machine when true): the machine's or the user's
// Explorer keys, then the classes, per user under the user's classes. Both
// scripts run whatever the first answers, and the file manager is told of
// the change (the Computer folder updated, then the associations changed)
// even when a script failed. The first script's failure, else the second's,
// else S_OK; E_OUTOFMEMORY when the replacements could not be built (then
// nothing runs).
HRESULT NseUpdateRootRegistry(bool doRegister);

#endif
