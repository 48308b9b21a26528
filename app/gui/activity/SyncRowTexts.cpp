// The texts of the inbox and sync rows and of the sync error tables.
#include "SyncRowTexts.h"

#include <QDateTime>

#include <limits>

#include "DisplayFormat.h"
#include "TransferTexts.h"
#include "qk/Localisation.h"

namespace Coregui {

// Turns a snapshot of a task's facts into display text, without touching the task or a widget.
// syncRowTexts() builds the three lines of a sync row: direction and totals, path, and a session
// line that joins a state word, progressText() and a timing part. The helpers read the counts
// through count(), so a missing or negative one is 0 in each test. The other functions stand
// alone: progress bar numbers, the choice of error picture, the inbox status line, and the check
// and notice for file-error tables.
const QString kSyncRowSeparator = QStringLiteral("    ");

namespace {

// Must equal the ~quint64(0) that syncRowFacts() stores for a negative remaining time, or the row
// would print it as a real duration.
constexpr quint64 kUnknownSeconds = std::numeric_limits<quint64>::max();
constexpr int kFullPercent = 100;

QString local(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

// A count of the statistics; the store may hand back a negative number
// after a faulty update, which reads as none.
quint64 count(const QVariantMap& stats, const char* key) {
    // Read as signed so that a negative can be told apart: -5 becomes 0 here, where an unsigned
    // read would give a huge count.
    const qint64 v = stats.value(QLatin1String(key)).toLongLong();
    return v > 0 ? static_cast<quint64>(v) : 0;
}

// The order of the tests matters. Known totals win even for a task that is not running, and an
// error outranks sessions still counting: with no total files, a running task, one displayable
// error and two sessions, the result is "Unknown size".
QString totalsText(const SyncRowFacts& f) {
    const quint64 files = count(f.stats, "total_files");
    if (files != 0)
        return QStringLiteral("%1 %2%3%4")
            .arg(files)
            .arg(local("total files and directories"), kSyncRowSeparator,
                 tavelamirra::formatSize(double(count(f.stats, "total_bytes"))));
    if (!f.taskRunning) return local("Never started");
    if (count(f.stats, "displayable_error_count") >= 1) return local("Unknown size");
    if (count(f.stats, "sess_count") != 0) return local("Calculating size...");
    return local("Nothing to sync");
}

bool inSession(const SyncRowFacts& f) { return f.statsState == QLatin1String("Running") && f.sessionInProgress; }

QString progressText(const SyncRowFacts& f) {
    const quint64 bytes = count(f.stats, "sess_bytes");
    const quint64 done = count(f.stats, "sess_bytes_progress");
    const bool holdsData =
        count(f.stats, "sess_files") != 0 || count(f.stats, "sess_files_progress") != 0 || bytes != 0 || done != 0;
    // Any one session number is enough to show progress while the totals are still 0; with
    // neither, the part is left out of the row.
    if (count(f.stats, "total_files") == 0 && !holdsData) return QString();
    // Both sizes appear only while bytes are outstanding: 40 of 100 gives the pair, 100 of 100 or
    // an overshoot of 120 gives just the amount done.
    const QString size =
        done < bytes ? tavelamirra::formatSizePair(double(done), double(bytes)) : tavelamirra::formatSize(double(done));
    if (inSession(f)) return size + kSyncRowSeparator + Tav::Gui::rateText(double(f.rate));
    if (holdsData) {
        const QDateTime end = f.stats.value(QStringLiteral("end_time")).toDateTime();
        return QStringLiteral("%1 %2 %3").arg(local("Synced"), size, tavelamirra::formatRelativeTime(end, true, true));
    }
    return f.hasPastSessions ? local("Synced") : QString();
}

QString duration(quint64 seconds) { return Tav::Gui::timeText(seconds, QString()); }

}  // namespace

QString syncDirectionText(const QString& direction) {
    if (direction == QLatin1String("pull")) return local("Remote to Local");
    if (direction == QLatin1String("push")) return local("Local to Remote");
    if (direction == QLatin1String("bidi")) return local("Two-Way");
    return QString();
}

SyncRowTexts syncRowTexts(const SyncRowFacts& f) {
    SyncRowTexts t;
    t.taskStats = syncDirectionText(f.direction) + kSyncRowSeparator + totalsText(f) + kSyncRowSeparator;

    const QString last = f.stats.value(QStringLiteral("sess_last_file")).toString();
    // Both texts go into one arg() call, so a file name that contains "%2" is shown as it is and
    // not taken for a placeholder.
    t.path = QStringLiteral("%1: %2").arg(inSession(f) ? local("Current File") : local("Last File"),
                                          last.isEmpty() ? QStringLiteral("--") : last);

    // Either part may stay empty: Idle sets only the timing, Stopped only the word, and an
    // unlisted state neither.
    QString word, timing;
    if (f.statsState == QLatin1String("Error")) {
        word = local("Retrying");
        timing = QString::fromStdString(
            TVLOCAL::format("Next attempt in %s", duration(f.countdownSeconds).toUtf8().constData()));
    } else if (f.statsState == QLatin1String("Idle")) {
        timing = QString::fromStdString(
            TVLOCAL::format("Next sync in %s", duration(f.countdownSeconds).toUtf8().constData()));
    } else if (f.statsState == QLatin1String("Running") && !f.sessionInProgress) {
        timing = local("Checking for changes");
    } else if (f.statsState == QLatin1String("Running")) {
        // Reached only with a session in progress, since the branch above takes the rest of
        // Running.
        word = f.direction == QLatin1String("pull")   ? local("Downloading")
               : f.direction == QLatin1String("push") ? local("Uploading")
                                                      : local("Syncing");
        if (f.remainingSeconds != 0 && f.remainingSeconds != kUnknownSeconds)
            timing = QString::fromStdString(
                TVLOCAL::format("%s remaining", duration(f.remainingSeconds).toUtf8().constData()));
    } else if (f.statsState == QLatin1String("Stopped")) {
        word = local("Stopped");
    }
    const QString progress = progressText(f);
    // Each separator depends on the part before it, so a missing word or progress leaves no gap in
    // front of the next part.
    t.sessionStats = QStringLiteral("%1%2%3%4%5")
                         .arg(word, word.isEmpty() ? QString() : kSyncRowSeparator, progress,
                              progress.isEmpty() ? QString() : kSyncRowSeparator, timing);
    return t;
}

void syncProgressBar(double progress, int* value, int* maximum) {
    // The engine's fraction may overshoot while totals are re-counted.
    const double clamped = progress > 1.0 ? 1.0 : (progress > 0.0 ? progress : 0.0);
    // The cast cuts off the fraction, so 0.999 gives 99 of 100 and the busy bar waits until the
    // work is complete. A NaN fails both comparisons above and arrives here as 0.
    const int percent = static_cast<int>(clamped * kFullPercent);
    *value = percent;
    *maximum = percent == kFullPercent ? 0 : kFullPercent;
}

// No errors at all (0 and 0) also counts as recoverable.
bool syncErrorsAllRecoverable(qint64 errorCount, qint64 recoverableCount) { return recoverableCount == errorCount; }

QString inboxStatusText(const QString& state, const QString& errorMessage, int secondsToNextCheck,
                        const QString& current) {
    const quint64 s = secondsToNextCheck > 0 ? quint64(secondsToNextCheck) : 0;
    if (state == QLatin1String("failed") || state == QLatin1String("retrying")) {
        // A pending check is shown even when the error text is empty; the error alone appears only
        // once the time is 0.
        if (s > 0)
            return QString::fromStdString(TVLOCAL::format("Error: %s %s left", errorMessage.toUtf8().constData(),
                                                          duration(s).toUtf8().constData()));
        if (!errorMessage.isEmpty())
            return QString::fromStdString(TVLOCAL::format("Error: %s", errorMessage.toUtf8().constData()));
        return current;
    }
    if (state == QLatin1String("running")) {
        // At 0 the line is cleared, whereas a failed inbox without details keeps its current text.
        if (s < 1) return QString();
        return QString::fromStdString(
            TVLOCAL::format("Checking for new packages in: %s", duration(s).toUtf8().constData()));
    }
    if (state == QLatin1String("checking")) return local("Checking for new packages...");
    return local("Automatic checking is off.");
}

bool fileErrorsTruncated(const QList<int>& recordedPerSession) {
    // One full session is enough: 3 and 1000 records give true, 999 and 999 give false, and so
    // does an empty list.
    for (int recorded : recordedPerSession)
        if (recorded >= kMaxFileErrorRecords) return true;
    return false;
}

QString fileErrorNotice(int shown, quint64 total) {
    return QString::fromStdString(
        TVLOCAL::format("Displaying %d of %llu errors", shown, static_cast<unsigned long long>(total)));
}

}  // namespace Coregui
