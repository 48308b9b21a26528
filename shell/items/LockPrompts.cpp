// The lock commands' message boxes (see LockPrompts.h).
#include "LockPrompts.h"

#include "com_text.h"
#include "qk/Localisation.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

// Both message boxes take their words from this helper, which looks up the English text and
// converts the result to UTF-16.
std::u16string localised(const char* english) { return tvcom::utf8ToUtf16(TVLOCAL::text(english)); }

}  // namespace

bool confirmDiscard(HWND owner) {
    const std::u16string text = localised("Are you sure you want to discard your changes to the selected files?");
    // The temporary caption lives until MessageBoxW returns, so its c_str() stays valid while the
    // box is open.
    return MessageBoxW(owner, text.c_str(), localised("Discard Changes").c_str(), MB_YESNO) == IDYES;
}

void showDownloadIncomplete() {
    MessageBoxW(nullptr, localised("Download has not completed.").c_str(), localised("Error").c_str(),
                MB_OK | MB_ICONERROR);
}

}  // namespace Didez
