// Where the transfer program finds the entries of a transfer's file list,
// and whether a path stays inside its root folder. The path check of a start
// and the transfer's own lists of its local items both ask here, so that the
// path checked is the path used.
//
// Thread rule: plain functions of their arguments; callable anywhere.
#pragma once

#include <QString>

namespace Core {
namespace EntryPaths {

// The transfer mode of a transfer run by its Node server.
extern const QString kNodeMode;

// Which side's paths are read on this machine.
enum class Side { Remote, Local };

// The sides of a transfer's sources and destinations: a send reads its
// sources on this machine, a receive writes its destinations here, and a
// node transfer is run by its Node server, which reads both sides itself.
struct Sides {
    Side source;
    Side destination;
};
Sides sidesOf(const QString& transferMode, bool download);

// Whether a path is an absolute path of this machine.
bool isAbsoluteLocal(const QString& path);

// Whether a path lies at or below a root, compared by whole components after
// cleaning both: "/data/src" holds "/data/src/x", not "/data/srcevil/x".
// Every path lies below an empty root.
bool isAtOrBelow(const QString& root, const QString& path);

// An absolute path of this machine with the links of its existing parts
// followed as the file system follows them (a dangling link too: a write
// through it creates its target), the parts past them as written. Empty when
// the links loop or nest too deep to follow.
QString resolvedLocal(const QString& path);

// isAtOrBelow for paths of this machine, asked again of both with their links
// followed: a link inside the root that leads out of it leaves the root, one
// whose target stays inside does not.
bool staysAtOrBelow(const QString& root, const QString& path);

// The path the transfer program uses for one entry of a root. On this
// machine it reads an absolute path as the path it is, whatever root it was
// given, and any other one below its root (without a root, below its own
// working folder); the server's side is always joined below its root.
QString entryPath(Side side, const QString& root, const QString& entry);

}  // namespace EntryPaths
}  // namespace Core
