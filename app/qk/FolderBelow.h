// Reaching a folder below a root without following a link, for the program's
// own changes below a transfer's root (deleting sent files, marking received
// ones read-only): a link there, whether it was there from the start or made
// since, never leads the change out of the root.
#pragma once

#include <QByteArray>
#include <QString>

namespace Tav {
namespace Core {

// The folder that holds path, opened below root one component at a time,
// each relative to the one above and without following a link (root itself
// is taken as given): a descriptor the caller closes, with path's last
// component in *name. -1 with errno set when path is not below root (EXDEV),
// a component is missing (ENOENT), not a folder or a link (ENOTDIR, ELOOP).
int openFolderBelow(const QString& root, const QString& path, QByteArray* name);

}  // namespace Core
}  // namespace Tav
