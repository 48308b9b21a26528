// The rules of the sync conflicts window (see ConflictRules.h).
#include "ConflictRules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>

#include "model/SyncProperties.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_vars.h"

namespace Coregui {

namespace {

// With metrics, each path shortened in the middle for a box.
QString renameFailure(const QString& from, const QString& to, const QFontMetrics* metrics) {
    // With no metrics the full native path goes into the text; with metrics it is cut in the
    // middle, so the start of the path and the file name's end stay readable.
    auto shown = [metrics](const QString& path) {
        const QString native = QDir::toNativeSeparators(path);
        return metrics ? metrics->elidedText(native, Qt::ElideMiddle, kRenameFailurePathWidth) : native;
    };
    return QString::fromStdString(TVLOCAL::format("Failed to rename file from %s to %s",
                                                  shown(from).toUtf8().constData(), shown(to).toUtf8().constData()));
}

// Moves without ever replacing: the kernel's no-replace rename, or on a
// file system without it a hard link (which fails on an existing name)
// and the old name's removal.
tv_err_t moveNoReplace(const QByteArray& from, const QByteArray& to) {
    // Only TV_EINVAL and TV_ENOTSUP lead to the hard link route. Every other result, success and a
    // taken name included, goes straight back, because moveAside decides from the code whether to
    // try another name.
    tv_err_t rc = tv_file_rename_noreplace(from.constData(), to.constData());
    if (rc != TV_EINVAL && rc != TV_ENOTSUP) return rc;
    rc = tv_file_link(from.constData(), to.constData());
    if (rc != TV_OK) return rc;
    // The old name goes only after the link exists, so the content keeps at least one name
    // throughout.
    return tv_file_delete(from.constData());
}

}  // namespace

QString conflictCandidateName(const QString& fileName, int k) {
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Only the last dot counts: "a.tar.gz" gives at = 5 and, for k = 1, "a.tar.conflict-mine.gz".
    // Keeping the final suffix lets the copy open with the same program.
    const int at = dot < 0 ? fileName.size() : dot;
    const QString marker = tavelamirra::SyncProperties::kConflictMarker;
    const QString inserted = k == 1 ? QStringLiteral(".") + marker : QStringLiteral(".%1.%2").arg(k).arg(marker);
    QString name = fileName;
    name.insert(at, inserted);
    return name;
}

QString conflictPathInside(const QString& localFolder, const QString& relativePath) {
    if (relativePath.isEmpty() || QDir::isAbsolutePath(relativePath) || localFolder.isEmpty()) return QString();
    const QString root = QDir::cleanPath(localFolder);
    // cleanPath resolves ".." in the text alone, without looking at the disk. With root "/s",
    // "a/./b" becomes "/s/a/b", while "a/../../x" becomes "/x" and fails the check below.
    const QString full = QDir::cleanPath(root + QLatin1Char('/') + relativePath);
    // A record such as "." or "a/.." cleans to the root itself. It is refused as well, or the
    // whole sync folder could be renamed.
    if (full == root || tv_path_in_docroot(root.toUtf8().constData(), full.toUtf8().constData()) != TV_OK)
        return QString();
    return full;
}

namespace {

bool moveAside(const QString& localFolder, const QString& relativePath, QString* newPath, QString* error,
               const QFontMetrics* metrics) {
    // The record's path comes from the sync side: it must name a file of
    // the pair's own folder.
    const QString present = conflictPathInside(localFolder, relativePath);
    if (present.isEmpty()) {
        *error = QString::fromStdString(TVLOCAL::format("The conflicted file %s is not inside the sync folder.",
                                                        relativePath.toUtf8().constData()));
        return false;
    }
    const QFileInfo info(present);
    // exists() follows symbolic links and is false for one whose target is gone. The second test
    // keeps such a link eligible, since the link itself can still be renamed.
    if (!info.exists() && !info.isSymLink()) {
        *error = QString::fromStdString(
            TVLOCAL::format("The conflicted file %s no longer exists.", present.toUtf8().constData()));
        return false;
    }
    const QString folder = info.absolutePath();
    QString candidate;
    // Each attempt is also the test for a free name. A separate exists() check first would leave a
    // gap in which another process could take the name.
    for (int k = 1; k <= kConflictMaxCandidates; ++k) {
        candidate = folder + QLatin1Char('/') + conflictCandidateName(info.fileName(), k);
        const tv_err_t rc = moveNoReplace(QFile::encodeName(present), QFile::encodeName(candidate));
        if (rc == TV_OK) {
            *newPath = candidate;
            return true;
        }
        // A taken name moves on to the next; any other failure ends it.
        if (rc != TV_EEXIST) break;
    }
    *error = renameFailure(present, candidate, metrics);
    // Reached when a move fails for a reason other than a taken name, or when all 100 names are
    // taken. The error text names the last candidate tried, and *newPath is left as it was.
    return false;
}

}  // namespace

bool renameConflicted(const QString& localFolder, const QString& relativePath, QString* newPath, QString* error) {
    return moveAside(localFolder, relativePath, newPath, error, nullptr);
}

bool renameConflicted(const QString& localFolder, const QString& relativePath, QString* newPath, QString* error,
                      const QFontMetrics& metrics) {
    return moveAside(localFolder, relativePath, newPath, error, &metrics);
}

QString conflictsWindowTitle(int rows) {
    // A count equal to the limit already brings the note, as the table stops filling there: 199
    // rows give no note, 200 rows do. The note ends in a space because the format puts "- " right
    // behind it.
    const QString note = rows >= kConflictDisplayLimit
                             ? QString::fromStdString(TVLOCAL::format("(first %d displayed) ", kConflictDisplayLimit))
                             : QString();
    return QString::fromStdString(TVLOCAL::format("Conflicted Files %s- %s", note.toUtf8().constData(),
                                                  QCoreApplication::applicationName().toUtf8().constData()));
}

}  // namespace Coregui
