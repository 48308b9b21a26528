// The send window's plain rules, each a free function so it can be read
// and tested as a table: the default package title, the texts of the name
// conflict box, the note cut, the title check and the submission's error
// messages; the file chooser guard's refusal rule and the copy-hook folder;
// and the light pane background the preference panes use.
//
// Thread rule: the texts are pure and run anywhere; applyPaneBackground and
// the composition query run on the GUI thread.
#pragma once

#include "LocalText.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace Coregui {

// The longest note a package may carry.
constexpr int kMaxNoteLength = 8000;
// The longest title the title edit takes.
constexpr int kMaxTitleLength = 100;
// The key under which the choosers remember the last folder.
extern const char* const kSendFolderKey;  // "crateo"
// The keys of an account's Files discovery the submission reads.
extern const char* const kFilesOrgKey;       // "ORG"
extern const char* const kFilesClientIdKey;  // "CLIENT_ID"
// The section background of the preference panes.
extern const char* const kPaneBackgroundStyle;  // "background:#EEEEEE"

// "name" of the first path's last component, "name (+ N)" for N further
// paths; empty for no paths.
QString defaultPackageTitle(const QStringList& paths);
// The name conflict box's text for the refused paths (native separators).
QString duplicateNamesText(const QStringList& paths);
// Cuts the note to kMaxNoteLength characters; the warning, or empty when
// nothing was cut.
QString cutNote(QString* note);
// The warning for a title with a character a package name cannot hold
// (/*?:"<>|\ line feed, carriage return), or empty when the title is fine.
QString titleRefusal(const QString& title);
// The message shown for a failed submission: an HTTP status (0 for a
// dropped connection) with the answer's body and the exception's message.
QString sendErrorText(int httpStatus, const QByteArray& body, const QString& message);
// Whether the chooser guard refuses the folder: a folder of the program's
// own file-manager namespace (its name holds the namespace root's id).
bool guardRefuses(const QString& folder);
// "<temporary>/tvcopy/CopyHook", cleaned, below the given folder or, when
// none is given, the per-user temporary folder; empty when it does not
// exist.
QString copyHookFolder(const QString& temporary = QString());
// Whether the path is the folder or lies below it (both cleaned first).
bool isInsideFolder(const QString& path, const QString& folder);

// Gives the widget the light pane background when desktop composition is
// on; null and composition off leave everything unchanged.
void applyPaneBackground(QWidget* widget);
// The platform's composition state; an empty query restores the default
// (off: this platform has no desktop composition to ask).
void setCompositionQuery(std::function<bool()> query);
bool isCompositionEnabled();

}  // namespace Coregui
