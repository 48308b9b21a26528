// Reaching a folder below a root without leaving it through a link, for the
// program's own changes below a transfer's root (deleting sent files, marking
// received ones read-only): a link there, whether it was there from the
// start or made since, never leads the change out of the root.
#pragma once

#include <QByteArray>
#include <QString>

namespace Tav {
namespace Core {

// The folder that holds path, opened below root one component at a time,
// each relative to the one above and checked to lie below root (its real
// path, from the open descriptor; root itself is taken as given): a
// descriptor the caller closes, with path's last component in *name and
// root's real path in *rootReal (for checking what is opened through it).
// -1 with errno set when path is not below root or a folder on its way
// leads outside it through a link (EXDEV), or a component is missing
// (ENOENT) or no folder (ENOTDIR). A link that stays inside is followed.
int openFolderBelow(const QString& root, const QString& path, QByteArray* name, QByteArray* rootReal = nullptr);
// Whether a real path is the real root or below it.
bool isWithin(const QByteArray& real, const QByteArray& rootReal);

}  // namespace Core
}  // namespace Tav
