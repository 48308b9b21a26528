// The message boxes of the remote items (see ItemPrompts.h).
#include "ItemPrompts.h"

#include <string>

#include "com_text.h"
#include "qk/Localisation.h"
#include "ui_prompts.h"

namespace Didez {

namespace {

// Shows the delete question and the rename notice through one helper, which looks up the localised
// text and caption, converts them to UTF-16 and returns the button the user pressed.
int messageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    const std::u16string wideText = tvcom::utf8ToUtf16(TVLOCAL::text(text));
    const std::u16string wideCaption = tvcom::utf8ToUtf16(TVLOCAL::text(caption));
    return MessageBoxW(owner, wideText.c_str(), wideCaption.c_str(), flags);
}

}  // namespace

bool confirmDeleteFiles(HWND owner, size_t count) {
    // A count of 0 also gets the singular question.
    const char* text = count < 2 ? "Are you sure you want to permanently delete this file?"
                                 : "Are you sure you want to permanently delete these files?";
    // Anything but Yes means no deletion, including the 0 MessageBoxW returns when it cannot show
    // the box.
    return messageBox(owner, text, "Delete Files", MB_YESNO | MB_ICONEXCLAMATION | MB_TOPMOST) == IDYES;
}

void showRenameConflict(HWND owner) {
    messageBox(owner, "The destination already has an item with the same file name.", "Rename Error", MB_OK);
}

}  // namespace Didez
