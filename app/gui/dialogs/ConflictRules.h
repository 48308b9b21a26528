// The rules of the sync conflicts window apart from the window: the name a
// conflicted local file is set aside under, the move itself (inside the
// pair's local folder, never onto an existing name) and the window's title.
//
// Thread rule: plain functions without state; any thread.
#pragma once

#include <QString>

class QFontMetrics;

namespace Coregui {

// The window lists at most this many conflicted files.
constexpr int kConflictDisplayLimit = 200;
// Names tried before the move gives up.
constexpr int kConflictMaxCandidates = 100;
// The window's rename-failure box shortens each path to this many pixels.
constexpr int kRenameFailurePathWidth = 200;

// The k-th name tried for the file (k from 1): the marker inserted before
// the last "." (at the end without one): "report.conflict-mine.txt",
// "report.2.conflict-mine.txt", "notes.conflict-mine",
// ".conflict-mine.profile".
QString conflictCandidateName(const QString& fileName, int k);
// The record's full path when it names something inside the local folder
// after normalising ("a/./b" yes; "", "/x", "../x", "a/../../x" no), else
// an empty text.
QString conflictPathInside(const QString& localFolder, const QString& relativePath);
// Moves localFolder/relativePath to the first free candidate name beside
// it. Refused, with *error set and nothing moved: an empty or absolute
// relative path, one that leads outside the local folder, a file that is
// missing, or all candidates taken. An existing file is never replaced.
// *newPath receives the new full path on success.
bool renameConflicted(const QString& localFolder, const QString& relativePath, QString* newPath, QString* error);
// The same, for a box: the two paths of the rename-failure text shortened
// in the middle to kRenameFailurePathWidth pixels in the metrics' font.
bool renameConflicted(const QString& localFolder, const QString& relativePath, QString* newPath, QString* error,
                      const QFontMetrics& metrics);
// "Conflicted Files - <app>", with "(first 200 displayed) " after the first
// two words when the table holds the display limit.
QString conflictsWindowTitle(int rows);

}  // namespace Coregui
