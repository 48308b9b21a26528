// The texts and small decisions of the inbox and sync rows and of the sync
// error tables, apart from any widget: what a sync row's three text lines
// say for the task's facts, an inbox row's status line, whether a file-error
// table was cut short and its notice, the progress bar's value and the
// row's error picture.
//
// Thread rule: plain functions without state; any thread (the localised
// message table is only read).
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

namespace Coregui {

// What a sync row shows, gathered from the task and its statistics.
struct SyncRowFacts {
    QString direction;         // "bidi", "pull" or "push"
    bool taskRunning = false;  // the task is in its running state
    QString statsState;        // "Error", "Idle", "Running" or "Stopped"
    bool sessionInProgress = false;
    // The statistics by their stored keys ("total_files", "total_bytes",
    // "displayable_error_count", "sess_count", "sess_files",
    // "sess_files_progress", "sess_bytes", "sess_bytes_progress",
    // "sess_last_file", "end_time"); missing keys read as 0 or empty,
    // negative counts as 0.
    QVariantMap stats;
    quint64 rate = 0;              // bits per second
    quint64 remainingSeconds = 0;  // 0 or all ones: unknown
    quint64 countdownSeconds = 0;  // of the retry timer, 0 when idle
    bool hasPastSessions = false;
};

struct SyncRowTexts {
    QString taskStats;
    QString sessionStats;
    QString path;
};

// The four blanks between the parts of a row's composed texts.
extern const QString kSyncRowSeparator;

SyncRowTexts syncRowTexts(const SyncRowFacts& facts);
// "Remote to Local", "Local to Remote", "Two-Way"; empty for another text.
QString syncDirectionText(const QString& direction);
// The progress bar for a fraction done (above 1 reads as 1, below 0 as 0):
// *maximum 0 (a busy bar) at 100 %, else 100 with *value the whole percent.
void syncProgressBar(double progress, int* value, int* maximum);
// The row's error picture: the warning picture when every error can be
// recovered from, else the error picture.
bool syncErrorsAllRecoverable(qint64 errorCount, qint64 recoverableCount);

// An inbox row's status line for the task's state ("running", "checking",
// "failed", "retrying", other), its error text and the seconds to its next
// check; `current` is the line's text now, kept when a failed inbox has
// neither a next check nor an error text.
QString inboxStatusText(const QString& state, const QString& errorMessage, int secondsToNextCheck,
                        const QString& current);

// A session keeps at most this many file-error records.
constexpr int kMaxFileErrorRecords = 1000;
// True when a session's list is full: the table then shows fewer than the
// sessions counted.
bool fileErrorsTruncated(const QList<int>& recordedPerSession);
// "Displaying %d of %llu errors".
QString fileErrorNotice(int shown, quint64 total);

}  // namespace Coregui
