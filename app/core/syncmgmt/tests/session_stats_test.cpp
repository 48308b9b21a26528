// Session statistics: the two formulas, the text of a new record, the
// state moves by report kind, the capped file lists, the kept error, the
// rules by which a finished run replaces the last run's statistics, and the
// statistics table on a real SQLite file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "CoreAppFixture.h"
#include "SessionStats.h"
#include "SessionTestSupport.h"
#include "StatsDao.h"
#include "SyncClock.h"
#include "qk/KVDatabase.h"

using synctest::block;
using synctest::report;
using tavelamirra::Session;
using tavelamirra::SessionStats;
using tavelamirra::SSyncEvent;
using tavelamirra::SyncError;
using tavelamirra::SyncEvent;

namespace {

// Feeds hand-made engine reports and events into SessionStats and Session and checks the resulting
// counters, states, file lists and errors, with no engine or server running. The formula and clock
// tests stand alone, while the others use fixture helpers that build one event per call. The
// last-run tests push whole runs through Session::updateStats, where a start event resets the
// current record and the end of the run decides whether it replaces the last one. That last record
// carries over from run to run within a test, so the order of the runs matters. The table test
// writes rows to SQLite and loads them through a second access object.
constexpr quint64 kUnknown = SessionStats::kUnknownSeconds;

TEST(SessionStatsFormulas, ProgressAndRemainingTime) {
    struct Progress {
        quint64 total, done;
        float expected;
    };
    // A total of 0 gives 0 instead of a division by zero, and 9 done of 5 is capped at 1.
    for (const Progress& p : std::vector<Progress>{{100, 25, 0.25f}, {0, 0, 0.0f}, {10, 10, 1.0f}, {5, 9, 1.0f}})
        EXPECT_FLOAT_EQ(p.expected, SessionStats::progressOf(p.total, p.done)) << p.total << "/" << p.done;

    struct Remaining {
        quint64 total, done, rate, expected;
    };
    // Sizes are in bytes and the rate in bits per second: (10000 - 2000) * 8 / 8000 = 8 seconds. A
    // rate of 0 gives no estimate, nor does more done than the total, where the unsigned
    // difference would wrap. Equal values give 0, which is a known result.
    for (const Remaining& r : std::vector<Remaining>{
             {10000, 2000, 8000, 8}, {10000, 2000, 0, kUnknown}, {1000, 2000, 8000, kUnknown}, {2000, 2000, 8, 0}})
        EXPECT_EQ(r.expected, SessionStats::remainingSecondsOf(r.total, r.done, r.rate)) << r.total << "/" << r.done;
}

// The cheap local clock keeps what is stored and shown: a local time (not
// UTC or an offset), never more than a moment behind the system's, and never
// going back on the steady clock's ticks.
TEST(LocalNow, ALocalTimeNoOlderThanAMoment) {
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime first = tavelamirra::localNow();
    EXPECT_EQ(Qt::LocalTime, first.timeSpec());
    // The difference is before minus first: -1000 lets first be up to a second later, for a slow
    // machine, and the 1 below lets it lag by a millisecond.
    EXPECT_GE(first.msecsTo(before), -1000);
    EXPECT_LE(first.msecsTo(before), 1);
    QDateTime last = first;
    for (int i = 0; i < 1000; ++i) {
        const QDateTime next = tavelamirra::localNow();
        // Equal times are allowed, since many calls fall within one millisecond; only a step back
        // fails.
        EXPECT_GE(last.msecsTo(next), 0);
        last = next;
    }
    // A clock that stood still would pass the loop above; a pause of several milliseconds must
    // show as progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(first.msecsTo(tavelamirra::localNow()), 0);
}

class SessionStatsTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The paths object is shared by the process, so each test points it at its own directory.
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
    }
    // A session report of that kind with a statistics block.
    static SSyncEvent stats(int kind, std::initializer_list<std::pair<int, uint64_t>> values) {
        return report(kind, "pair", [&](Session_report_data& r) { r.stats = block(values); });
    }
    static SSyncEvent fileResult(const char* path, int32_t kind) {
        return report(SYNC_EVENT_FILE_SYNC_RESULT, "pair", [&](Session_report_data& r) {
            // strdup copies the text, so callers may pass a temporary, as the loop over the
            // conflict paths does.
            auto* result = new Sync_file_sync_stats{};
            result->path = strdup(path);
            result->status = strdup("done");
            result->result_kind = kind;
            // The cast is valid only if report() built a File_report_data for this kind, so the
            // kind and the field filled here must belong together.
            static_cast<File_report_data&>(r).result = result;
        });
    }
    // Builds an error event without an engine report. The type and code are the same each time, so
    // tests tell the errors apart by message, which may be empty.
    static SSyncEvent withError(const char* message) {
        SSyncEvent event(new SyncEvent());
        event->setStatsType(SyncEvent::SessionStats);
        event->addError(SyncError(SyncError::SessionError, message, 7, "", "", "", true));
        return event;
    }
};

TEST_F(SessionStatsTest, ANewRecordPrintsItsStartValues) {
    SessionStats s(synctest::spec("p", "h"));
    // The huge remaining time is the largest unsigned 64-bit value: a new record has no estimate
    // yet, which differs from 0 seconds left.
    EXPECT_EQ(
        "SessionStats[Not Running err=/0 files t/s/p/e/c=0/0/0/0/0 bytes t/s=0/0 session fp/f/bp/b=0/0/0/0 "
        "bps c/a=0/0 time e/r=0/18446744073709551615 flist e/c=0/0 file= progress=0]",
        s.toString());
    // 36 characters is the length of a UUID with hyphens and without braces.
    EXPECT_EQ(36, s.id().size());
    EXPECT_FALSE(s.isBusy());
    // Two records made from the same spec still get different ids, which the last-run test uses to
    // see whether a record was replaced.
    EXPECT_FALSE(SessionStats(s.spec()).id() == s.id());
}

TEST_F(SessionStatsTest, StatesMoveByReportKind) {
    struct Case {
        const char* what;
        std::vector<int> kinds;
        int state;
        bool ended;
    };
    // A session error (23) only leads to ErrorClosing; the closed report (17) then makes it Error
    // and sets the end time. The start-up error (24) ends the record by itself. Closing keeps an
    // earlier error: 16, 18, 17 ends in NotRunning, but 16, 18, 23, 17 in Error.
    const std::vector<Case> cases = {
        {"opened", {16}, SessionStats::Starting, false},
        {"ready", {16, 18}, SessionStats::Running, false},
        {"closed after running", {16, 18, 17}, SessionStats::NotRunning, true},
        {"session error", {16, 18, 23}, SessionStats::ErrorClosing, false},
        {"error then closed", {16, 18, 23, 17}, SessionStats::Error, true},
        {"start-up error", {24}, SessionStats::Error, true},
        {"scan reports move nothing", {16, 18, 19, 20, 21, 22, 25}, SessionStats::Running, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a new record, because the state builds up from report to report.
        SessionStats s(synctest::spec("p", "h"));
        for (int kind : c.kinds) s.processEvent(report(kind, "pair"));
        EXPECT_EQ(c.state, s.state());
        EXPECT_EQ(c.ended, s.endTime().isValid());
        if (c.ended) {
            // Once ended, the remaining time is 0 and no longer unknown.
            EXPECT_EQ(0u, s.remainingSeconds());
        }
    }
    // Events that are not statistics change nothing.
    SessionStats s(synctest::spec("p", "h"));
    // A start is acted on one level up, in Session::updateStats, which resets the current record.
    SSyncEvent start(new SyncEvent());
    start->setStatsType(SyncEvent::SessionStart);
    s.processEvent(start);
    EXPECT_FALSE(s.endTime().isValid());
}

TEST_F(SessionStatsTest, CountersComeFromTheEngineBlockOnlyWhenItHasFiles) {
    SessionStats s(synctest::spec("p", "h"));
    s.processEvent(stats(SYNC_EVENT_SESSION_STATS, {{SYNC_HOST_FILES_TOTAL, 4},
                                                    {SYNC_HOST_FILES_CONFLICT, 1},
                                                    {SYNC_HOST_FILES_CONFLICT_2, 1},
                                                    {SYNC_HOST_BYTES_TOTAL, 100},
                                                    {SYNC_HOST_SESSION_FILES_TRANSFERRED, 2},
                                                    {SYNC_HOST_SESSION_FILES_DELETED, 1},
                                                    {SYNC_HOST_SESSION_BYTES_TRANSFERRED, 25},
                                                    {SYNC_HOST_SESSION_BYTES_FAILED, 5}}));
    EXPECT_EQ(4u, s.totalFiles());
    // Some getters add counters up: the two conflict counters give 1 + 1 = 2, bytes transferred
    // and failed give 25 + 5 = 30, and files transferred and deleted give 2 + 1 = 3.
    EXPECT_EQ(2u, s.totalFilesConflict());
    EXPECT_EQ(100u, s.totalBytes());
    EXPECT_EQ(30u, s.sessXferBytes());
    EXPECT_EQ(3u, s.sessFilesProgress());
    EXPECT_FLOAT_EQ(1.0f, s.progress());  // nothing left to move: done
    // A block whose file total is 0 leaves the counters alone.
    s.processEvent(stats(SYNC_EVENT_SESSION_STATS, {{SYNC_HOST_BYTES_TOTAL, 999}}));
    EXPECT_EQ(100u, s.totalBytes());
}

TEST_F(SessionStatsTest, TheThousandAndFirstConflictIsNotListed) {
    SessionStats s(synctest::spec("p", "h"));
    // The bound is inclusive, so the loop sends one conflict more than the cap. The last one kept
    // is c999, so the earliest records stay and c1000 is dropped.
    for (int i = 0; i <= SessionStats::kMaxFileRecords; ++i)
        s.updateStats(fileResult(QString("c%1").arg(i).toUtf8().constData(), SYNC_RESULT_CONFLICT));
    // Errors have their own list, so a full conflict list does not keep this one out.
    s.updateStats(fileResult("e0", SYNC_RESULT_ERROR));
    EXPECT_EQ(SessionStats::kMaxFileRecords, s.conflicts().size());
    EXPECT_EQ(SessionStats::kMaxFileRecords, s.conflictPaths().size());
    EXPECT_EQ("c999", s.conflictPaths().last());
    EXPECT_EQ(QStringList{"e0"}, s.errorPaths());
}

// A file the user set aside leaves the conflict list (both of its lists,
// every record of it), and nothing else moves.
TEST_F(SessionStatsTest, ASetAsideFileLeavesTheConflictRecords) {
    SessionStats s(synctest::spec("p", "h"));
    // a.txt comes twice because repeated results are not merged; the removal below therefore
    // returns 2.
    for (const char* path : {"a.txt", "dir/b.txt", "a.txt", "c.txt"})
        s.updateStats(fileResult(path, SYNC_RESULT_CONFLICT));
    // The same path also goes into the error list, to show that removing the conflict leaves it
    // there.
    s.updateStats(fileResult("a.txt", SYNC_RESULT_ERROR));
    EXPECT_EQ(2, s.removeConflict("a.txt"));
    EXPECT_EQ(QStringList({"dir/b.txt", "c.txt"}), s.conflictPaths());
    // first() and last() need a list that is not empty. Both lists must shrink together and keep
    // their order.
    ASSERT_EQ(2, s.conflicts().size());
    EXPECT_EQ("dir/b.txt", s.conflicts().first().path);
    EXPECT_EQ("c.txt", s.conflicts().last().path);
    EXPECT_EQ(QStringList{"a.txt"}, s.errorPaths());
    // A path that is not recorded, or only as a folder prefix, changes nothing.
    EXPECT_EQ(0, s.removeConflict("dir"));
    EXPECT_EQ(0, s.removeConflict("missing.txt"));
    EXPECT_EQ(2, s.conflictPaths().size());
}

TEST_F(SessionStatsTest, AnErrorWithoutMessageKeepsTheOneKept) {
    SessionStats s(synctest::spec("p", "h"));
    s.updateStats(withError("first"));
    const QTime firstSeen = s.errorTime();
    EXPECT_TRUE(firstSeen.isValid());
    // An empty message neither clears the kept error nor replaces it, while a later error with a
    // message does replace it.
    s.updateStats(withError(""));
    EXPECT_EQ("first", s.error().message());
    s.updateStats(withError("third"));
    EXPECT_EQ("third", s.error().message());
    EXPECT_EQ(firstSeen, s.errorTime());  // only the first error since clearing sets it
    s.reset(true);
    EXPECT_EQ(firstSeen, s.errorTime());  // a new run does not clear it
    // The ready report clears the time, so it lasts over failed restarts until a session is up
    // again.
    s.processEvent(report(SYNC_EVENT_SESSION_READY, "pair"));
    EXPECT_FALSE(s.errorTime().isValid());
}

TEST_F(SessionStatsTest, TransferRecordsFeedTheRateAndTheRemainingTime) {
    SessionStats s(synctest::spec("p", "h"));
    // The file total of 1 is needed for the block to be taken at all. No byte counters are given,
    // so no bytes are left to move.
    s.processEvent(stats(SYNC_EVENT_SESSION_STATS, {{SYNC_HOST_FILES_TOTAL, 1}}));  // sessBytes 0
    // Bytes and milliseconds are running totals for the file, not the amounts since the previous
    // record.
    auto xfer = [](uint64_t total, uint64_t ms, int32_t error) {
        return report(SYNC_EVENT_FILE_TRANSFER_PROGRESS, "pair", [=](Session_report_data& r) {
            auto* x = new Sync_file_xfer_stats{};
            x->path = strdup("f");
            x->total_transferred = total;
            x->elapsed = ms;
            x->error_code = error;
            static_cast<File_report_data&>(r).xfer = x;
        });
    };
    s.updateStats(xfer(0, 0, 0));
    EXPECT_EQ(kUnknown, s.remainingSeconds());  // no rate yet
    s.updateStats(xfer(2000, 2000, 0));
    // 2000 bytes in 2000 ms are 1000 bytes per second, or 8000 bits per second.
    EXPECT_EQ(8000u, s.rateMeter().currentRate());
    // With a rate known and nothing left to move, the estimate turns from unknown to 0.
    EXPECT_EQ(0u, s.remainingSeconds());
    EXPECT_EQ(2u, s.elapsedSeconds());
    // A transfer record with an error code other than 0 becomes a session error with that code.
    s.updateStats(xfer(3000, 3000, 42));
    EXPECT_EQ(SyncError::SessionError, s.error().type());
    EXPECT_EQ(42, s.error().code());
    // The record was never opened or made ready, so it reports 0 although its meter has measured a
    // rate.
    EXPECT_EQ(0u, s.currentRate());  // reported only while active
}

// The rules by which a finished run replaces the last run's statistics.
class LastRunRules : public SessionStatsTest {
protected:
    void SetUp() override {
        SessionStatsTest::SetUp();
        // No engine is needed, because the session is never started and the events are handed to
        // it directly.
        session.reset(new Session(nullptr, synctest::spec("pair", "h")));
        // The reason for replacing the last run is read from the log, so capturing has to start
        // before the first run.
        record();
    }
    // One run: started, opened, then closed with the block (or failed).
    void run(std::initializer_list<std::pair<int, uint64_t>> closing, bool fail = false) {
        SSyncEvent start(new SyncEvent());
        start->setStatsType(SyncEvent::SessionStart);
        // Clears the current record, so that counters from the previous run cannot count as
        // progress of this one.
        session->updateStats(start);
        session->updateStats(report(SYNC_EVENT_SESSION_OPENED, "pair"));
        // A failing run gets no closed report and ignores the closing values; the error event
        // alone ends it.
        if (fail)
            session->updateStats(withError("broken"));
        else
            session->updateStats(stats(SYNC_EVENT_SESSION_CLOSED, closing));
    }
    bool reason(const char* text) const {
        return logged(QStringLiteral("tavelamirra::Session::updateStats() [session=%1] updating last session - %2")
                          .arg(session->spec().description(), QLatin1String(text)));
    }
    std::unique_ptr<Session> session;
};

TEST_F(LastRunRules, ARunReplacesOrKeepsTheLastRun) {
    run({{SYNC_HOST_FILES_TOTAL, 5}, {SYNC_HOST_SESSION_FILES_TRANSFERRED, 5}});
    EXPECT_TRUE(reason("had progress"));
    EXPECT_EQ(5u, session->lastStats().totalFiles());

    // Nothing was transferred this time, but the total went from 5 to 6, which is enough to
    // replace the record.
    run({{SYNC_HOST_FILES_TOTAL, 6}});
    EXPECT_TRUE(reason("totals changed"));
    EXPECT_EQ(6u, session->lastStats().totalFiles());

    // The totals are the same in both records, so only the id can show that the old one was kept.
    const QString keptId = session->lastStats().id();
    run({{SYNC_HOST_FILES_TOTAL, 6}});  // no progress, same totals: kept
    EXPECT_EQ(keptId, session->lastStats().id());

    // This run has no totals of its own; the 6 files are carried over so that the failed run does
    // not show an empty folder.
    run({}, true);  // no files, an error: the old totals stay
    EXPECT_TRUE(reason("had error; use last session's totals"));
    EXPECT_EQ(SessionStats::Error, session->lastStats().state());
    EXPECT_EQ("broken", session->lastStats().error().message());
    EXPECT_EQ(6u, session->lastStats().totalFiles());

    // Neither progress nor totals give a reason here, so the change from error to success is the
    // only one left.
    run({{SYNC_HOST_FILES_TOTAL, 6}});  // same totals, but success after an error
    EXPECT_TRUE(reason("success replaces error"));
    EXPECT_EQ(SessionStats::NotRunning, session->lastStats().state());
}

TEST_F(LastRunRules, AFirstRunThatFailsIsTheLastRun) {
    run({}, true);
    EXPECT_TRUE(reason("had error"));
    // The text checked above is also the beginning of this longer one, so this check is what tells
    // them apart: a first run has no earlier totals to take over.
    EXPECT_FALSE(reason("had error; use last session's totals"));
    EXPECT_EQ(SessionStats::Error, session->lastStats().state());
    // A start resets the current run only.
    SSyncEvent start(new SyncEvent());
    start->setStatsType(SyncEvent::SessionStart);
    // The current record goes back to NotRunning while the last run keeps its error.
    session->updateStats(start);
    EXPECT_EQ(SessionStats::NotRunning, session->stats().state());
    EXPECT_EQ(SessionStats::Error, session->lastStats().state());
}

TEST_F(SessionStatsTest, TheStatisticsTableSurvivesAReloadAndSkipsMalformedRows) {
    auto db = std::make_shared<Qk::Database::SqliteKVDatabase>(dir("data.db"));
    ASSERT_EQ(0, db->open().code());
    {
        // The block ends this object's life, so the second one has to get its rows from the
        // database.
        tavelamirra::StatsDao dao(db);
        ASSERT_EQ(0, dao.load().code());  // creates the table
        dao.insert(std::make_shared<Core::Properties>(QVariantMap{{"id", "s1"}, {"files", 3}}));
        dao.insert(std::make_shared<Core::Properties>(QVariantMap{{"id", "s2"}, {"files", 4}}));
        ASSERT_EQ(0, dao.saveAll().code());
    }
    // The three bad rows are put into the database directly, past the access object: an empty key
    // and id, a null value, and a text where a map belongs. Each one matches one of the log checks
    // at the end.
    ASSERT_EQ(0, db->put(tavelamirra::StatsDao::kTableName, "", QVariantMap{{"id", ""}}).code());
    ASSERT_EQ(0, db->put(tavelamirra::StatsDao::kTableName, "nothing", QVariant()).code());
    ASSERT_EQ(0, db->put(tavelamirra::StatsDao::kTableName, "text", QVariant(QStringLiteral("x"))).code());
    record();
    tavelamirra::StatsDao reloaded(db);
    // Bad rows are skipped and logged; they do not make the load fail or hide the good rows.
    ASSERT_EQ(0, reloaded.load().code());
    EXPECT_EQ((QList<QString>{"s1", "s2"}), reloaded.keys());
    // The two rows hold different numbers, so a value loaded under the wrong key would show.
    EXPECT_EQ(4, reloaded.item("s2")->value("files").toInt());
    EXPECT_TRUE(logged("Empty id"));
    EXPECT_TRUE(logged("Null or invalid value"));
    EXPECT_TRUE(logged("Unexpected type: QString"));
}

}  // namespace
