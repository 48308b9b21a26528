// Registration of the program as the handler of "drex" links, for the
// current user or for the whole machine, and its removal. Run from the
// command line (typically by the installer), before anything else starts.
//
// Two places are written: the registry stand-in, under the root's
// "Software\Classes\drex" (the description, the "URL Protocol" marker and
// the open command), and the freedesktop way: a desktop entry
// "taveladrive-drex.desktop" that handles "x-scheme-handler/drex" and the
// default handler of that type in mimeapps.list. The command passes the
// link on: "<program>" --protocol "%1" (the desktop entry's form is
// "<program>" --protocol %u).
//
// Removal takes away only what this program wrote: the values that still
// name this program and the desktop entry that carries our marker and runs
// this program (another install's entry of the same name stays, with the
// default that names it); values other software added below the key stay.
//
// Thread rule: main thread, once, during argument handling.
#pragma once

#include <QString>
#include <QStringList>

namespace Core {

// root: "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE". False when a step
// failed: the root is unknown or not writable (nothing is written then), a
// value or the desktop handler could not be written or removed. Each
// failed step's line, with its reason, is appended to *failures (may be
// null) and logged.
bool registerProtocol(const QString& root, QStringList* failures = nullptr);
bool unregisterProtocol(const QString& root, QStringList* failures = nullptr);

bool registerProtocolSystem(QStringList* failures = nullptr);
bool registerProtocolUser(QStringList* failures = nullptr);
bool unregisterProtocolSystem(QStringList* failures = nullptr);
bool unregisterProtocolUser(QStringList* failures = nullptr);

// The names and texts written.
extern const char* const kProtocolName;          // "drex"
extern const char* const kProtocolDesktopEntry;  // "taveladrive-drex.desktop"
// The command registered for the running program.
QString protocolCommand();

}  // namespace Core
