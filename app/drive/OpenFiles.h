// Handing files and folders to the desktop: revealing a file in a file
// manager window with the file selected (BrowseToFile), the follow-up of a
// finished download that is to be opened (its origin mark, then its default
// program), and the plain file that a decrypted "tavela-env" download left
// beside itself. The application object's own operations (the log and
// payload folders, revealing a transfer, the decryption tool) are in
// OpenFiles.cpp too.
//
// The reveal goes, in order, to the platform's show-item recorder while it
// records (tests), to the session bus's file manager service
// (org.freedesktop.FileManager1.ShowItems), and else to the opener program
// ("xdg-open") on the file's folder. Files are opened through
// QDesktopServices, so a "file" URL handler sees them.
//
// Thread rule: main thread (QDesktopServices and the bus connection).
#pragma once

#include <QString>

#include <memory>

namespace Core {
class Transfer;
}

namespace Coregui {

// The suffix of an encrypted download.
extern const QString kEncryptedSuffix;  // "tavela-env"

// BrowseToFile's results besides 0.
enum BrowseResult {
    BrowseOk = 0,
    BrowseNoPath = 1,     // nothing left to show
    BrowseNotShown = 2,   // neither the file manager nor the opener took it
};

// At most this many parents are climbed from a path that does not exist.
const int kBrowseClimbMax = 10;

// Reveals the path in a file manager window; 0 or a BrowseResult.
int BrowseToFile(const QString& path);

// Where the reveal goes when the recorder is off (tests point both away
// from the user's desktop). busAddress empty: the session bus.
struct RevealBackend {
    QString busAddress;
    QString opener = QStringLiteral("xdg-open");
    int busTimeoutMs = 5000;
};
void setRevealBackend(const RevealBackend& backend);
RevealBackend revealBackend();

// "<folder>/<complete base name>" of a "*.tavela-env" path; empty for any
// other path.
QString plainSibling(const QString& path);

// The server address a transfer's files came from (its account's host, else
// the transfer's own host), for the origin mark.
QString downloadOrigin(const std::shared_ptr<Core::Transfer>& transfer);

// Marks the downloaded file as coming from serverUrl (no user information
// is written), and the plain file beside an encrypted one as well, since
// that is the file that gets opened.
void markAsDownloaded(const QString& path, const QString& serverUrl);
// Opens the file (a path or a file URL) with its default program; the plain
// file beside an encrypted one takes its place when it exists. A file that
// does not exist is not opened.
void openDownloadedFile(const QString& path);

}  // namespace Coregui
