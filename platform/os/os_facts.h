/* Facts about the process and the user the extension asks the system for:
 * integrity level and system version (both injected: this system has no
 * such levels, and the version is the one the extension is written
 * against), whether the process is a 32-bit one on a 64-bit system (the
 * real fact unless injected), the user's interface language, the file of a loaded module, and
 * the known folders.
 *
 * Known folders: local application data is $XDG_DATA_HOME (default
 * ~/.local/share), the desktop the XDG desktop folder (XDG_DESKTOP_DIR of
 * $XDG_CONFIG_HOME/user-dirs.dirs, default ~/Desktop), temp the program's
 * per-user temporary folder (plat_shellsvc.h), the profile $HOME, Links the
 * favourite-links folder (plat_links.h). Each can be replaced (tests).
 *
 * Thread rule: the injected values are process-wide and locked; any thread
 * may call. */
#ifndef TV_OS_FACTS_H
#define TV_OS_FACTS_H

#include <string>

#include "com_base.h"

namespace tvos {

enum class Integrity { Low, Medium, High };
TVCOM_EXPORT Integrity integrityLevel();
TVCOM_EXPORT void setIntegrityLevel(Integrity level);  // Medium at start
TVCOM_EXPORT bool isLowIntegrityProcess();

struct OsVersion {
    uint16_t major;
    uint16_t minor;
    uint16_t servicePack;
};
TVCOM_EXPORT OsVersion osVersion();
TVCOM_EXPORT void setOsVersion(const OsVersion& version);  // 10.0.0 at start
// Whether the version is at least the one given (major, then minor, then
// service pack).
TVCOM_EXPORT bool isVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePack);

// Whether this is a 32-bit process on a 64-bit system: the injected
// answer when one is set, else plat_sys_is_wow64's (false when it fails).
// One copy per process, so an answer injected by a host reaches the
// libraries it loads.
TVCOM_EXPORT bool isWow64Process();
// 0 or 1 injects that answer, -1 returns to the real fact.
TVCOM_EXPORT void setWow64Process(int value);

// The interface language as "de_DE": LC_ALL, else LC_MESSAGES, else LANG,
// without codeset or modifier; "en_US" when none is set or it is "C" or
// "POSIX".
TVCOM_EXPORT std::string preferredUiLocale();

// The file of the loaded module holding address ("" when none does).
TVCOM_EXPORT std::string moduleFileOf(const void* address);

enum class KnownFolder { LocalAppData, Desktop, Temp, Profile, Links };
// 0 and the folder's path, or a POSIX errno value (ENOENT without a home).
TVCOM_EXPORT int knownFolderPath(KnownFolder folder, std::string* out);
// Replaces a folder ("" returns to the real one).
TVCOM_EXPORT void setKnownFolder(KnownFolder folder, const std::string& path);

}  // namespace tvos

// The file of the module this is compiled into: each translation unit gets
// its own copy, so the address lies in the caller's own library.
static inline std::string tvOwnModuleFile() {
    return tvos::moduleFileOf(reinterpret_cast<const void*>(&tvOwnModuleFile));
}

#endif
