/* Process facts: the table of running processes (procfs, plus entries tests
 * inject), the search for a program in the caller's session, and the
 * current program's name.
 *
 * A process's session is the one plat_session.h reads for it; the caller's
 * session is plat_session_id(). Executable names from the Windows side
 * ("TavelaDrive.exe") match the program here by name without the ".exe"
 * that executables here do not carry (plat_exe.h).
 *
 * Thread rule: injected entries and the name override are process-wide and
 * locked; any thread may call. */
#ifndef TV_OS_PROCESS_H
#define TV_OS_PROCESS_H

#include <string>
#include <vector>

#include "com_base.h"

namespace tvos {

struct ProcessEntry {
    uint32_t pid = 0;
    std::string comm;  // the kernel's short name
    std::string exe;   // the executable's path, empty when it cannot be read
    unsigned long session = 0;
};

// The processes under procRoot ("/proc" normally), then the injected ones.
TVCOM_EXPORT std::vector<ProcessEntry> processTable(const std::string& procRoot = "/proc");
TVCOM_EXPORT void injectProcess(const ProcessEntry& entry);
TVCOM_EXPORT void clearInjectedProcesses();

// The pid of a process of the caller's session whose executable's file name
// (or, when its path cannot be read, its short name) equals name, ASCII
// letters compared without case; 0 when there is none.
TVCOM_EXPORT uint32_t findProcessInSession(const std::string& name, const std::string& procRoot = "/proc");

// The current program's file name in lower case ("/proc/self/exe"), or the
// injected name.
TVCOM_EXPORT std::string currentProcessName();
// Replaces the name ("" returns to the real one).
TVCOM_EXPORT void setCurrentProcessName(const std::string& name);

}  // namespace tvos

#endif
