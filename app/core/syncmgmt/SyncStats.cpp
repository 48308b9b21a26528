// tavelamirra::SyncStats (see SyncStats.h).
#include "SyncStats.h"

#include <QUuid>

#include "Session.h"
#include "TaskStates.h"
#include "model/CoreServices.h"
#include "model/Properties.h"
#include "qk/Localisation.h"

namespace tavelamirra {

// Folds the statistics of a task's sessions into one record of counts, sums, errors, progress and
// a derived state. Control runs through update, whose numbered steps build on each other: sessions
// are counted, a new super session may begin, a finished session enters the history, and then
// recompute rebuilds the sums from the history and the live sessions. Errors, message and state
// are derived last, from those results. The history's sums and last file are kept beside its
// entries and have to change together with them. toProperties and fromProperties carry a part of
// the record across restarts, and loading asks for a new super session.
const QString SyncStats::kSetupKey = QStringLiteral("SETUP");
const QString SyncStats::kLowDiskKey = QStringLiteral("LOW_DISK");
// The prefix marks the entries that recompute drops and rebuilds on each run. Entries under other
// keys survive it, so a key for another kind of error must not start with this text.
const QString SyncStats::kSessionKeyPrefix = QStringLiteral("TYPE_SESSION:");

// From here on the strings are the stored format: toProperties writes under them and
// fromProperties reads them back. A changed string no longer finds values saved under the old one.
const QString SyncStats::kDisplayableErrorCount = QStringLiteral("displayable_error_count");
const QString SyncStats::kEndTime = QStringLiteral("end_time");
const QString SyncStats::kErrorCount = QStringLiteral("error_count");
const QString SyncStats::kErrorMessage = QStringLiteral("error_message");
const QString SyncStats::kId = QStringLiteral("id");
const QString SyncStats::kRecoverableErrorCount = QStringLiteral("recoverable_error_count");
const QString SyncStats::kSessBytes = QStringLiteral("sess_bytes");
const QString SyncStats::kSessBytesLost = QStringLiteral("sess_bytes_lost");
const QString SyncStats::kSessBytesProgress = QStringLiteral("sess_bytes_progress");
const QString SyncStats::kSessCount = QStringLiteral("sess_count");
const QString SyncStats::kSessFiles = QStringLiteral("sess_files");
const QString SyncStats::kSessFilesProgress = QStringLiteral("sess_files_progress");
const QString SyncStats::kLastFile = QStringLiteral("sess_last_file");
const QString SyncStats::kProgress = QStringLiteral("sess_progress");
const QString SyncStats::kStartTime = QStringLiteral("start_time");
const QString SyncStats::kTotalBytes = QStringLiteral("total_bytes");
const QString SyncStats::kTotalBytesSynced = QStringLiteral("total_bytes_synced");
const QString SyncStats::kTotalFiles = QStringLiteral("total_files");
const QString SyncStats::kTotalFilesConflict = QStringLiteral("total_files_conflict");
const QString SyncStats::kTotalFilesError = QStringLiteral("total_files_error");
const QString SyncStats::kTotalFilesPending = QStringLiteral("total_files_pending");
const QString SyncStats::kTotalFilesSynced = QStringLiteral("total_files_synced");

namespace {

// Characters of a session's name shown in the log line about the history.
constexpr int kShortName = 5;

// Gives the 36-character UUID text, hyphens kept and braces removed.
QString newStatsId() {
    return QUuid::createUuid().toString().remove(QLatin1Char('{')).remove(QLatin1Char('}')).toLower();
}

// The last-file rule: whether F, reported by a session, replaces L.
bool replacesLastFile(const FileStats& last, const FileStats& file) {
    // A session that has touched no file reports an empty path, which must not wipe the file
    // already held.
    if (file.path.isEmpty()) return false;
    if (last.path.isEmpty()) return true;
    // For the same file only a change of status counts; a newer time alone leaves the held record
    // as it is.
    if (file.path == last.path) return file.status != last.status;
    // A file that is not in transfer has to be strictly newer, even against one that is still
    // transferring.
    if (file.status != FileStats::Transferring) return file.updatedAt > last.updatedAt;
    // From here the reported file is in transfer, and it displaces one that is not, whatever their
    // times.
    if (last.status != FileStats::Transferring) return true;
    // Of two files in transfer the one that began first wins, so the result does not depend on the
    // order of the sessions: with pathChangedAt 100 and 200, the file with 100 is held either way
    // round.
    return file.pathChangedAt < last.pathChangedAt;
}

// Copies the whole record, so path, status and times come from the same report.
void foldLastFile(FileStats& last, const FileStats& file) {
    if (replacesLastFile(last, file)) last = file;
}

// A fixed text's translation as it stands: it is no format, so a translated
// text with a per cent sign in it reads no values that were never passed.
QString localised(const char* text) { return QString::fromStdString(TVLOCAL::text(text)); }

}  // namespace

// Adds the record for sign 1 and takes it out for sign -1. The sign becomes an unsigned factor,
// and unsigned arithmetic wraps: -1 turns into 2^64-1, so taking 5 from a sum of 12 adds 2^64-5
// and leaves 7. This comes out right only if the record still has the values it was added with.
void SyncStats::Sums::add(const SessionStats& stats, int sign) {
    const quint64 s = static_cast<quint64>(static_cast<qint64>(sign));
    bytes += s * stats.sessBytes();
    bytesLost += s * stats.sessBytesLost();
    bytesProgress += s * stats.sessBytesProgress();
    files += s * stats.sessFiles();
    filesProgress += s * stats.sessFilesProgress();
    bps += s * stats.currentRate();
}

SyncStats::SyncStats(const QString& account)
    : m_account(account), m_id(newStatsId()), m_monotonic(steadyClock()), m_wall(systemClock()) {
    if (Core::isDebugLogging()) Core::logDebug(prefix());
}

SyncStats::~SyncStats() = default;

// Times already taken are not converted, so the clocks belong in place before the first update or
// recordErrorTime; otherwise ages are computed between readings of two different clocks.
void SyncStats::setClocks(MonotonicClock monotonic, WallClock wall) {
    m_monotonic = std::move(monotonic);
    m_wall = std::move(wall);
}

QString SyncStats::prefix() const { return QStringLiteral("[account=%1 id=%2]").arg(m_account, Core::shortId(m_id)); }

// ---------------------------------------------------------------- update

void SyncStats::update(const SSyncEvent& event, const common::State<SyncTask>* taskState, Session* session,
                       const QList<Session*>& sessions) {
    // 1. the session counts
    m_activeSessions = m_inactiveSessions = m_pendingSessions = m_totalsSessions = 0;
    // Pending and totals sessions are counted among the busy ones only. Three sessions, one busy
    // with progress, one busy without and one finished, give 2 active, 1 pending and 1 inactive.
    for (Session* s : sessions) {
        const SessionStats& stats = s->stats();
        if (stats.isBusy()) {
            ++m_activeSessions;
            if (stats.hadProgress()) ++m_pendingSessions;
            if (stats.hasFiles()) ++m_totalsSessions;
        } else {
            ++m_inactiveSessions;
        }
    }

    // 2. a new super session after a quiet period, or when asked for
    const QDateTime now = m_wall();
    // The gap includes its limit: 60000 ms after the last activity still belongs to the same super
    // session, 60001 ms does not. An invalid start or activity time counts as outside the gap.
    const bool withinGap =
        m_startTime.isValid() && m_lastActivityTime.isValid() && m_lastActivityTime.msecsTo(now) <= m_superSessionGap;
    // Without a pending session nothing starts, even after a request; the flag then stays set for
    // a later update.
    if (!(withinGap && !m_newSuperSession) && m_pendingSessions > 0) {
        if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("%1 Starting new super session").arg(prefix()));
        startSuperSession();
        // startSuperSession sets this flag itself, so it is cleared after the call. Left set, it
        // would make each later update with pending sessions start over and empty the history.
        m_newSuperSession = false;
        // Both times were just made invalid. Setting them to now lets the next update within the
        // gap continue this super session.
        m_startTime = m_lastActivityTime = now;
    }

    // 3. the history
    if (event && session) {
        const SessionStats& current = session->stats();
        if (current.hadActivity() || current.hasFiles()) {
            // Searches from the newest entry back for an earlier run of the same target and marks
            // that one complete. Entries with the session's own id are passed over, and the search
            // ends at the first match, so older runs stay as they are.
            for (auto it = m_history.rbegin(); it != m_history.rend(); ++it) {
                SessionStats& entry = **it;
                if (entry.id() == current.id()) continue;
                if (entry.spec().sameTarget(current.spec())) {
                    // The entry's sums change with it.
                    m_historySums.add(entry, -1);
                    // The conversion may alter the entry's counters, so it stands between taking
                    // the old values out of the sums and adding the new ones. Without that pair
                    // m_historySums would drift from the entries.
                    entry.convertToComplete();
                    m_historySums.add(entry, 1);
                    break;
                }
            }
        }
        // A run that moved no data can still matter if its conflict or error totals differ from
        // those of the newest entry. With 2 errors there and 3 now it counts as changed; with 2
        // and 2 it does not, and neither does a run with no errors and no conflicts.
        bool totalsChanged = false;
        if ((current.totalFilesConflict() != 0 || current.totalFilesError() != 0) && !m_history.empty()) {
            const SessionStats& newest = *m_history.back();
            totalsChanged = newest.totalFilesConflict() != current.totalFilesConflict() ||
                            newest.totalFilesError() != current.totalFilesError();
        }
        // Only a session that is no longer active enters the history. It needs progress or changed
        // totals, or files while the history is still empty, so idle runs do not pile up as
        // entries.
        if (!current.isActive() &&
            ((m_history.empty() && current.hasFiles()) || current.hadProgress() || totalsChanged)) {
            appendHistory(current);
            if (Core::isDebugLogging())
                Core::logDebug(QStringLiteral("%1 Adding session %3 to history")
                                   .arg(prefix(), current.spec().name().left(kShortName)));
            // With another session still busy the end time stays as it was.
            if (m_activeSessions == 0) m_endTime = now;
        }
    }

    // 4. the sums
    recompute(sessions);

    // 5. the errors the event brings
    if (event && (event->statsType() == SyncEvent::Setup || event->statsType() == SyncEvent::LowDisk)) {
        // The event's list replaces what its kind reported before: remove drops all entries under
        // the key, so an event with an empty list clears them. This comes after a possible super
        // session start, which empties the table, so the new errors are kept.
        const QString key = SyncEvent::statsTypeName(event->statsType());
        m_errors.remove(key);
        // The entries take the time held by recordErrorTime, not the time of this event. Under one
        // key QMultiMap puts the latest insertion first, so a list A, B is later walked as B, A.
        for (const SyncError& error : event->errors()) m_errors.insert(key, ErrorEntry{error, m_errorTime});
    }

    // 6. progress
    m_progress = SessionStats::progressOf(m_sessBytes, m_sessBytesProgress);

    // 7, 8. error counts and message
    countErrors();
    // Picks the first entry in key order that is not recoverable, since waiting will not cure it,
    // and otherwise the first entry of all. A count other than 0 means the table has an entry, so
    // constBegin can be read.
    if (m_errorCount != 0) {
        const ErrorEntry* shown = nullptr;
        for (auto it = m_errors.constBegin(); it != m_errors.constEnd(); ++it) {
            if (!it.value().error.isRecoverable()) {
                shown = &it.value();
                break;
            }
        }
        if (!shown) shown = &m_errors.constBegin().value();
        m_errorMessage = shown->error.typeText();
    } else if (m_totalFilesError != 0) {
        // File problems give the message only while the error table is empty, and errors go before
        // conflicts.
        m_errorMessage = localised("File errors");
    } else if (m_totalFilesConflict != 0) {
        m_errorMessage = localised("File conflicts");
    } else {
        m_errorMessage.clear();
    }

    // 9. the state, from the task's
    const int taskStateId = taskState ? taskState->id() : 0;
    if (taskStateId == TaskStateStopped::kId || taskStateId == TaskStateDeleted::kId) {
        m_state = Stopped;
    } else if (taskStateId == TaskStateRunning::kId) {
        // Errors that are all too young to be shown keep the task Running, so a short interruption
        // does not flicker through Idle or Error. With no active session, one recoverable error 20
        // s old gives Running; at 61 s it is displayable and gives Error.
        if (m_activeSessions > 0 || (m_errorCount > 0 && m_displayableErrorCount == 0)) {
            m_state = Running;
            // Only pending sessions move the activity time, so the quiet period is measured from
            // the last Running update that had one.
            if (m_pendingSessions != 0) m_lastActivityTime = now;
        } else {
            m_state = m_displayableErrorCount > 0 ? Error : Idle;
        }
    } else {
        // Any other task state leaves m_state at its previous value.
        Core::logWarning(QStringLiteral("%1 Unhandled state: %2")
                             .arg(prefix(), taskState ? taskState->name() : QStringLiteral("none")));
    }

    // 10.
    if (m_state != Running && !m_endTime.isValid()) m_endTime = now;

    // 11.
    if (Core::isDebugLogging()) Core::logDebug(toString());
}

// Reads the session counts and the history as update has left them, so it runs after both steps.
// Called alone, it works with the counts of the last update.
void SyncStats::recompute(const QList<Session*>& sessions) {
    const bool withHistory = !m_history.empty();
    if (m_totalsSessions > 0 || withHistory)
        m_totalBytes = m_totalBytesSynced = m_totalFiles = m_totalFilesConflict = m_totalFilesError =
            m_totalFilesPending = m_totalFilesSynced = 0;
    // With neither pending sessions nor history the session sums are not cleared, so figures
    // loaded by fromProperties remain visible after a restart until there is something new to sum.
    if (m_pendingSessions > 0 || withHistory) {
        m_sessBytes = m_sessBytesLost = m_sessBytesProgress = m_bps = m_sessFiles = m_sessFilesProgress = 0;
        m_sessCount = sessions.size();
        // 0 stands for nothing reported yet, the start value foldRemaining expects; -1 would
        // already mean unknown.
        m_remaining = 0;
    }
    // Session errors are built anew from the sessions below, so the error of a session that has
    // gone or recovered disappears here. erase returns the next entry, which is why the loop head
    // does not advance.
    for (auto it = m_errors.begin(); it != m_errors.end();) {
        if (it.key().startsWith(kSessionKeyPrefix))
            it = m_errors.erase(it);
        else
            ++it;
    }
    // The history in one step: its sums and its last files are kept as
    // entries come, so the cost does not grow with the history.
    addSums(m_historySums);
    // m_lastFile is not reset first; the file shown stays until another one replaces it or a new
    // super session begins.
    foldLastFile(m_lastFile, m_historyLastFile);

    for (Session* session : sessions) {
        const SessionStats& stats = session->stats();
        const StartSpec& spec = session->spec();
        // A finished session reaches the sums through the history, so only active ones are added
        // here; adding both would count its bytes twice.
        if (stats.isActive() && stats.hadProgress()) addSessionTotals(stats);
        m_remaining = foldRemaining(m_remaining, stats.remainingSeconds());
        if (stats.error().type() != SyncError::NoError) {
            // Works on a copy and fills only blank fields, so details the session has set itself
            // are kept and its own statistics stay unchanged.
            SyncError error = stats.error();
            if (error.account().isEmpty()) error.setAccount(m_account);
            if (error.context().isEmpty()) error.setContext(spec.description());
            if (error.host().isEmpty()) error.setHost(spec.host());
            // The entry keeps the session's own error time, so rebuilding the table on every
            // update does not restart the display delay.
            m_errors.insert(kSessionKeyPrefix + spec.name(), ErrorEntry{error, stats.errorSince()});
        }
        // A session that has no files yet is represented by its last statistics, so the pair's
        // totals do not fall to zero while a new run begins.
        const SessionStats& totals = stats.hasFiles() ? stats : session->lastStats();
        m_totalBytes += totals.totalBytes();
        m_totalBytesSynced += totals.totalBytesSynced();
        m_totalFiles += totals.totalFiles();
        m_totalFilesConflict += totals.totalFilesConflict();
        m_totalFilesError += totals.totalFilesError();
        m_totalFilesPending += totals.totalFilesPending();
        m_totalFilesSynced += totals.totalFilesSynced();
    }
}

// Starting at 0, reports of 30 and 90 give 90, and an unknown report after 30 leaves 30. If
// unknown comes first the result is -1, which is the largest value when compared unsigned, so a
// later 30 does not replace it.
qint64 SyncStats::foldRemaining(qint64 remaining, quint64 reported) {
    if (reported <= static_cast<quint64>(remaining)) return remaining;
    if (remaining != 0 && reported == SessionStats::kUnknownSeconds) return remaining;
    return static_cast<qint64>(reported);
}

// Adds on top of the present values; clearing them first is up to the caller.
void SyncStats::addSums(const Sums& sums) {
    m_sessBytes += sums.bytes;
    m_sessBytesLost += sums.bytesLost;
    m_sessBytesProgress += sums.bytesProgress;
    m_sessFiles += sums.files;
    m_sessFilesProgress += sums.filesProgress;
    m_bps += sums.bps;
}

void SyncStats::addSessionTotals(const SessionStats& stats) {
    Sums sums;
    sums.add(stats, 1);
    addSums(sums);
    foldLastFile(m_lastFile, stats.lastFile());
}

// Stores a copy, since the session's own statistics go on changing. Entry, sums and last file are
// updated together because recompute reads only the latter two.
void SyncStats::appendHistory(const SessionStats& stats) {
    m_history.push_back(std::unique_ptr<SessionStats>(new SessionStats(stats)));
    m_historySums.add(stats, 1);
    foldLastFile(m_historyLastFile, stats.lastFile());
}

// Resets the derived sums and last file with the entries; otherwise recompute would go on adding
// runs that are no longer there.
void SyncStats::clearHistory() {
    m_history.clear();
    m_historySums = Sums();
    m_historyLastFile = FileStats();
}

// Empties the record but keeps account, id, clocks and the recorded error time. It leaves the
// request flag set, which a caller that begins the super session at once has to clear.
void SyncStats::startSuperSession() {
    if (Core::isDebugLogging()) Core::logDebug(prefix());
    m_displayableErrorCount = m_errorCount = m_recoverableErrorCount = 0;
    m_endTime = m_lastActivityTime = m_startTime = QDateTime();
    m_errorMessage.clear();
    m_newSuperSession = true;
    m_sessBytes = m_sessBytesLost = m_sessBytesProgress = m_bps = m_sessFiles = m_sessFilesProgress = 0;
    m_sessCount = m_activeSessions = m_inactiveSessions = m_pendingSessions = m_totalsSessions = 0;
    clearHistory();
    m_lastFile = FileStats();
    m_progress = 0;
    m_remaining = -1;
    m_errors.clear();
    m_state = Stopped;
    m_totalBytes = m_totalBytesSynced = m_totalFiles = m_totalFilesConflict = m_totalFilesError = m_totalFilesPending =
        m_totalFilesSynced = 0;
}

// Only sets the flag; the figures stay until an update finds a pending session and does the reset.
void SyncStats::requestNewSuperSession() {
    if (Core::isDebugLogging()) Core::logDebug(prefix());
    m_newSuperSession = true;
}

// ---------------------------------------------------------------- errors

bool SyncStats::isDisplayable(const ErrorEntry& entry, qint64 now) const {
    // An entry without an error is never shown, though countErrors still includes it in the total.
    if (entry.error.type() == SyncError::NoError) return false;
    // Waiting is only for errors that may pass by themselves; the others are shown at once, even
    // without a time.
    if (!entry.error.isRecoverable()) return true;
    // Compared unsigned: a clock reading before the entry's time counts as old.
    return entry.since != kNoTime && static_cast<quint64>(now - entry.since) > kErrorDisplayDelayMs;
}

// Recounts from the table, so it has to follow each change to it. An unrecoverable error and a
// recoverable one 10 s old give a total of 2, with 1 displayable and 1 recoverable.
void SyncStats::countErrors() {
    // One reading serves all entries, so they are judged at the same moment.
    const qint64 now = m_monotonic();
    m_errorCount = m_errors.size();
    m_displayableErrorCount = m_recoverableErrorCount = 0;
    for (const ErrorEntry& entry : m_errors) {
        if (isDisplayable(entry, now)) ++m_displayableErrorCount;
        if (entry.error.isRecoverable()) ++m_recoverableErrorCount;
    }
}

QList<SyncError> SyncStats::errors() const {
    QList<SyncError> out;
    for (const ErrorEntry& entry : m_errors) out.append(entry.error);
    return out;
}

void SyncStats::recordErrorTime() {
    // The first time is kept until clearErrorTime, so the age of a repeated failure counts from
    // its beginning and can pass the display delay.
    if (m_errorTime != kNoTime) return;
    m_errorTime = m_monotonic();
    if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("%1 error time %2").arg(prefix()).arg(m_errorTime));
}

// Entries already in the table keep the time they were stored with; only later ones are affected.
void SyncStats::clearErrorTime() { m_errorTime = kNoTime; }

// ----------------------------------------------------------- persistence

const std::vector<SyncStats::IntField>& SyncStats::intFields() {
    // One row covers both saving and loading, so a new persisted counter needs no change in
    // toProperties or fromProperties. The rows hold pointers to the keys and members, not values,
    // so one table serves all instances.
    static const std::vector<IntField> fields{{&kDisplayableErrorCount, &SyncStats::m_displayableErrorCount},
                                              {&kErrorCount, &SyncStats::m_errorCount},
                                              {&kRecoverableErrorCount, &SyncStats::m_recoverableErrorCount},
                                              {&kSessCount, &SyncStats::m_sessCount}};
    return fields;
}

const std::vector<SyncStats::U64Field>& SyncStats::u64Fields() {
    static const std::vector<U64Field> fields{{&kSessBytes, &SyncStats::m_sessBytes},
                                              {&kSessBytesLost, &SyncStats::m_sessBytesLost},
                                              {&kSessBytesProgress, &SyncStats::m_sessBytesProgress},
                                              {&kSessFiles, &SyncStats::m_sessFiles},
                                              {&kSessFilesProgress, &SyncStats::m_sessFilesProgress},
                                              {&kTotalBytes, &SyncStats::m_totalBytes},
                                              {&kTotalBytesSynced, &SyncStats::m_totalBytesSynced},
                                              {&kTotalFiles, &SyncStats::m_totalFiles},
                                              {&kTotalFilesConflict, &SyncStats::m_totalFilesConflict},
                                              {&kTotalFilesError, &SyncStats::m_totalFilesError},
                                              {&kTotalFilesPending, &SyncStats::m_totalFilesPending},
                                              {&kTotalFilesSynced, &SyncStats::m_totalFilesSynced}};
    return fields;
}

// The history, the error table, the rate, the remaining time and the last activity time are not
// saved.
void SyncStats::toProperties(Core::Properties& properties) const {
    if (Core::isDebugLogging()) Core::logDebug(prefix());
    properties.setValue(kId, m_id);
    for (const IntField& field : intFields()) properties.setValue(*field.key, this->*field.member);
    for (const U64Field& field : u64Fields()) properties.setValue(*field.key, this->*field.member);
    properties.setValue(kEndTime, m_endTime.toMSecsSinceEpoch());
    properties.setValue(kStartTime, m_startTime.toMSecsSinceEpoch());
    properties.setValue(kErrorMessage, m_errorMessage);
    QVariantMap lastFile;
    m_lastFile.toMap(lastFile);
    properties.setValue(kLastFile, lastFile);
    properties.setValue(kProgress, m_progress);
}

// Brings back figures for display, not a running state. The error counts return without their
// table, so the next update replaces them with what the table then holds.
void SyncStats::fromProperties(const Core::Properties& properties) {
    if (Core::isDebugLogging()) Core::logDebug(prefix());
    m_id = properties.value(kId).toString();
    for (const IntField& field : intFields()) this->*field.member = properties.value(*field.key).toInt();
    for (const U64Field& field : u64Fields()) this->*field.member = properties.value(*field.key).toULongLong();
    m_endTime = QDateTime::fromMSecsSinceEpoch(properties.value(kEndTime).toLongLong());
    m_startTime = QDateTime::fromMSecsSinceEpoch(properties.value(kStartTime).toLongLong());
    m_errorMessage = properties.value(kErrorMessage).toString();
    m_lastFile.fromMap(properties.value(kLastFile).toMap());
    m_progress = properties.value(kProgress).toFloat();
    // No session has been folded in yet, whatever the task was doing when the record was saved.
    m_state = Stopped;
    // Loaded sums have no history behind them, so the first update with a pending session starts
    // from zero instead of adding to them.
    requestNewSuperSession();
}

// ------------------------------------------------------------------ text

QString SyncStats::stateName(int state) {
    switch (state) {
    case Error: return localised("Error");
    case Idle: return localised("Idle");
    case Running: return localised("Running");
    // Covers Stopped as well as numbers outside the enum.
    default: return localised("Stopped");
    }
}

QString SyncStats::toString() const {
    const auto time = [](const QDateTime& t) { return t.toString(Qt::TextDate); };
    // Left empty when no error time is recorded, so the sentinel does not show up as a time.
    const QString errorTime = m_errorTime == kNoTime ? QString() : QString::number(m_errorTime);
    // Each arg call fills the lowest markers still open, so the calls have to follow the order of
    // the numbers in the text. A new value in the middle means renumbering the markers after it.
    return QStringLiteral(
               "SyncStats[%1 %2 %3 sessions t/a/p/e/h=%4/%5/%6/%7/%8 new_super=%9 error m/t/r/d/h=%10/%11/%12/%13/%14 "
               "files t/s/p/e/c=%15/%16/%17/%18/%19 bytes t/s=%20/%21 session fp/f/bp/b=%22/%23/%24/%25 bps=%26 "
               "progress=%27 remaining=%28 file=%29 time s/u/e/s=%30/%31/%32/%33]")
        .arg(m_account, Core::shortId(m_id), stateName(m_state))
        .arg(m_sessCount)
        .arg(m_activeSessions)
        .arg(m_pendingSessions)
        .arg(m_inactiveSessions)
        .arg(m_history.size())
        .arg(m_newSuperSession ? 1 : 0)
        .arg(m_errorMessage)
        .arg(m_errorCount)
        .arg(m_recoverableErrorCount)
        .arg(m_displayableErrorCount)
        .arg(m_errors.size())
        .arg(m_totalFiles)
        .arg(m_totalFilesSynced)
        .arg(m_totalFilesPending)
        .arg(m_totalFilesError)
        .arg(m_totalFilesConflict)
        .arg(m_totalBytes)
        .arg(m_totalBytesSynced)
        .arg(m_sessFilesProgress)
        .arg(m_sessFiles)
        .arg(m_sessBytesProgress)
        .arg(m_sessBytes)
        .arg(m_bps)
        .arg(QString::number(static_cast<double>(m_progress), 'g'))
        .arg(m_remaining)
        .arg(m_lastFile.path, time(m_startTime), time(m_lastActivityTime), time(m_endTime), errorTime);
}

}  // namespace tavelamirra
