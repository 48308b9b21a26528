// The rows' shared texts.
#include "TransferRowTexts.h"

#include "MaskSecrets.h"
#include "TransferTexts.h"

namespace Coregui {

namespace {

// Built on the first call rather than at program start, and then shared by all rows.
RowTexts& texts() {
    static RowTexts t;
    return t;
}

bool& filled() {
    static bool f = false;
    return f;
}

}  // namespace

// The reference stays good across refreshes, because refresh overwrites the same object; a caller
// that keeps it sees the new language.
const RowTexts& RowTexts::shared() {
    if (!filled()) refresh();
    return texts();
}

// Looks up each text again whether or not it was filled before, so a language change needs only
// this call.
void RowTexts::refresh() {
    RowTexts& t = texts();
    t.start = localText("Start");
    t.remove = localText("Remove");
    t.resume = localText("Resume");
    t.stop = localText("Stop");
    t.retry = localText("Retry");
    t.showInMonitor = localText("Show in Transfer Monitor");
    t.openFolder = localText("Open containing folder");
    t.goTo = localText("Go to");
    t.retryingIn = localText("Retrying in");
    t.clearList = localText("Clear list");
    t.stopped = localText("Stopped");
    t.stopping = localText("Stopping...");
    t.done = localText("Done");
    t.queued = localText("Queued");
    t.connecting = localText("Connecting...");
    t.measuring = localText("Measuring bandwidth...");
    t.authenticating = localText("Authenticating...");
    t.decryptionFinished = localText("Decryption finished");
    t.unlockEncrypted = localText("Unlock encrypted files");
    t.decryptionInProgress = localText("Decryption in progress...");
    t.downloading = localText("Downloading");
    t.uploading = localText("Uploading");
    t.transferring = localText("Transferring");
    t.remaining = localText("remaining");
    t.elapsed = localText("elapsed");
    t.deleteOnComplete = localText("Delete source files on complete");
    // The leading space belongs to the text, since the row appends it directly to a number, as in
    // "50 percent".
    t.percent = localText(" percent");
    filled() = true;
}

// The text passes through std::string as UTF-8 in both directions, so characters outside Latin-1
// survive the masking.
QString redactedText(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

}  // namespace Coregui
