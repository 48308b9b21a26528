/* Prompts and the per-thread message queue.
 *
 * MessageBoxW goes to the prompt service: every prompt is recorded (owner,
 * caption, text and flags, texts in UTF-8) and answered from the script of
 * answers (Prompts::answerNext), or, when none is scripted, with the button
 * a user pressing Enter would choose: the first button of the flags' set.
 *
 * Each thread has its own message queue; PostQuitMessage posts WM_QUIT to
 * the caller's queue and is recorded.
 *
 * Thread rule: the prompt service is process-wide and locked; queues are per
 * thread (any thread may post to another's). */
#ifndef TV_UI_PROMPTS_H
#define TV_UI_PROMPTS_H

#include <string>
#include <vector>

#include "com_base.h"

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
constexpr UINT MB_YESNOCANCEL = 0x3;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_RETRYCANCEL = 0x5;
constexpr UINT MB_TYPEMASK = 0xF;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
// The same icons under their other names.
constexpr UINT MB_ICONHAND = MB_ICONERROR;
constexpr UINT MB_ICONEXCLAMATION = MB_ICONWARNING;
// The box stays above every other window.
constexpr UINT MB_TOPMOST = 0x40000;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
// Also in the shell's folder interfaces: whichever comes first defines it.
#ifndef TV_IDYES_DEFINED
#define TV_IDYES_DEFINED
constexpr int IDYES = 6;
#endif
constexpr int IDNO = 7;

TVCOM_EXPORT int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);

constexpr UINT WM_NULL = 0x0;
constexpr UINT WM_CLOSE = 0x10;
constexpr UINT WM_QUIT = 0x12;
constexpr UINT WM_USER = 0x400;
constexpr UINT PM_NOREMOVE = 0x0;
constexpr UINT PM_REMOVE = 0x1;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// The caller's thread id as the queues know it.
TVCOM_EXPORT DWORD GetCurrentThreadId();
// FALSE when the thread has never used its queue (no queue to post to).
TVCOM_EXPORT BOOL PostThreadMessageW(DWORD thread, UINT message, WPARAM wparam, LPARAM lparam);
// To a window with widgets (ui_window.h): delivered on the widgets' thread;
// otherwise posted to the caller's own queue (the window kept in the message).
TVCOM_EXPORT BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
TVCOM_EXPORT void PostQuitMessage(int exitCode);
// The next message without waiting: FALSE when the queue is empty.
TVCOM_EXPORT BOOL PeekMessageW(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove);
// Waits for the next message: 0 for WM_QUIT, else 1.
TVCOM_EXPORT BOOL GetMessageW(MSG* msg, HWND hwnd, UINT first, UINT last);

namespace tvui {

struct PromptRecord {
    HWND owner;
    std::string caption;
    std::string text;
    UINT flags;
    int answer;
};

class TVCOM_EXPORT Prompts {
public:
    // The answer of the next prompt not yet answered from the script
    // (answers queue up in order).
    static void answerNext(int answer);
    static std::vector<PromptRecord> records();
    // Forgets records, scripted answers and quit records.
    static void reset();
    // The exit codes of PostQuitMessage calls, oldest first.
    static std::vector<int> quitRecords();
    // The answer given to an unscripted prompt of these flags.
    static int defaultAnswer(UINT flags);
};

}  // namespace tvui

#endif
