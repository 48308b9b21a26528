// The extension's small system utilities (namespace Didez::OS): bringing the
// file manager's open windows up to date after the program reports a change,
// turning an open window to a path inside the namespace, finding a process
// by name in the caller's session, the current program's name and what it
// tells about the host, the integrity level and system version, the log
// file's place, the interface language, centring a rectangle over another,
// and the extension's PNG pictures as Base64 text.
//
// The window walk runs over the shell's window collection (the scripted
// shell here); the namespace root's parsing name is "::" followed by the
// root's class id.
//
// Thread rule: nothing here keeps state; every call takes and releases its
// own objects, so any thread may call.
#pragma once

#include <cstdint>
#include <string>

#include "com_base.h"

namespace Didez {
namespace OS {

// The namespace root's parsing name, and its prefix for a path inside it.
std::string rootParsingName();

// Whether an executable's file name is the desktop program's (compared
// without letter case, whole name) or the file manager's ("explorer.exe",
// likewise): pure, so no host is needed to decide.
bool isDriveProcessName(const std::string& fileName);
bool isExplorerProcessName(const std::string& fileName);

// Tells the shell that the namespace root and the folder of every open
// window changed, and closes the windows that show an account the account
// provider no longer knows. The first failing step's HRESULT, else S_OK.
// The provider's lookup error (AppError) reaches the caller.
HRESULT refreshTavelaShellWindows();
// Turns the first window on a namespace or junction folder to the folder
// holding path (relative to the namespace root); S_OK also when none is open.
HRESULT navigateToPath(const std::u16string& path);

// The pid of a process of the caller's session with that executable name
// (letter case ignored), 0 when there is none.
uint32_t findProcessInSession(const std::string& name);
// The current program's file name in lower case.
std::string currentProcessName();
bool isLowIntegrityProcess();
bool isWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePack);
bool isWindows10OrGreater();
// The extension's log file: "<local app data>[Low]/Tavela/Tavela Didez/var/
// log/tavelaexplorer.log"; its folder is made (a failure is not looked at).
std::string logFilePath();
// The first interface language as "de_DE".
std::string preferredUiLocale();

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool operator==(const Rect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
};

// Where a window of that rectangle goes when centred over the reference on
// a screen of that size: never left of or above the screen's origin, and
// moved back inside the screen's right and bottom edges after that (so a
// window larger than the screen ends with a negative edge).
Rect centerWindow(const Rect& window, const Rect& reference, int32_t screenWidth, int32_t screenHeight);
// Moves the top-level window (a window-system id, another program's too)
// to its place centred over the reference window by the rule above: nonzero
// when it was moved, 0 when either window cannot be found or there is no
// display.
int32_t centerWindow(uint64_t window, uint64_t reference);

// The Base64 text of the extension's PNG picture of that number (only the
// low 16 bits count), "" when there is none.
std::string loadPngResourceBase64(uint32_t id);

// Owns memory from the task allocator; reset frees it.
class TaskMemHolder {
public:
    TaskMemHolder() = default;
    explicit TaskMemHolder(void* p) : m_p(p) {}
    ~TaskMemHolder() { reset(); }
    TaskMemHolder(const TaskMemHolder&) = delete;
    TaskMemHolder& operator=(const TaskMemHolder&) = delete;
    void reset(void* p = nullptr);
    void* get() const { return m_p; }

private:
    void* m_p = nullptr;
};

}  // namespace OS
}  // namespace Didez
