// The short texts of the sync rows: byte counts with a unit of 1024 steps
// ("B" up to "YB"), two counts sharing one unit, and a time stamp relative
// to today ("at 3:05 pm", "Yesterday", "on Dec 4", "on 2/3/21"). The
// localised forms ("at %s", "on %s", "Yesterday", "yesterday") are looked
// up in the program's localisation table, the key itself without a
// translation.
//
// Thread rule: no state; any thread (the localisation table is read only).
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

namespace tavelamirra {

// "%1 %2": the value in units of 1024 with one decimal, right-aligned in
// fieldWidth (0 for none), and the unit; values past "YB" stay in "YB".
QString formatSize(double bytes, int fieldWidth = 0);
// "%1/%2 %3": both values divided together while either exceeds 1024.
QString formatSizePair(double first, double second, int fieldWidth = 0);
// The stamp against today's local date.
QString formatRelativeTime(const QDateTime& time, bool withPreposition, bool capitalised);
// The same against a given "today", for callers that hold their own clock.
QString formatRelativeTime(const QDateTime& time, bool withPreposition, bool capitalised, const QDate& today);

}  // namespace tavelamirra
