// What the sync side makes of the engine's failures and reports: the
// recoverability tables of socket and engine codes, the report kinds that
// are dropped, and the conversion of report records into events that own
// copies of the engine's texts.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "RecordingLog.h"
#include "model/Exceptions.h"
#include "model/SyncEvent.h"

using tavelamirra::SyncError;
using tavelamirra::SyncEvent;

namespace {

// Engine reports come in as heap records and leave as SyncEvents, with failures turned into
// SyncError values marked recoverable or not. The code tables are tested first because the session
// reports further down take that mark from the engine table. The report tests build records by
// hand, pass them to fromReport() and read the event after the record may already be gone. The
// last two tests work as a pair: one starts this program again so that the other can race the
// first registration of the event type.
TEST(Recoverability, SocketErrors) {
    const int recoverable[] = {31, 10050, 10051, 10052, 10053, 10054, 10060, 10061, 10064, 10065};
    for (int code : recoverable) EXPECT_TRUE(tavelamirra::isRecoverableSocketError(code)) << code;
    // An unknown socket code is final. The list takes close neighbours such as 30, 32 and 10055 to
    // catch a table widened into a range, and -10054 because the sign matters.
    const int final[] = {0, -1, -10054, 1, 30, 32, 10049, 10055, 10062, 10063, 10066, 11001};
    for (int code : final) EXPECT_FALSE(tavelamirra::isRecoverableSocketError(code)) << code;
}

// The default is the reverse of the socket table: an engine code that is not listed counts as
// recoverable, negative ones included. The final codes are an explicit list, to which 0 belongs.
TEST(Recoverability, EngineErrors) {
    const int final[] = {0,     45056, 45057, 45058, 45059, 45060, 45061, 45062,
                         45064, 45065, 45066, 45068, 45070, 45077, 45093, 45094};
    for (int code : final) EXPECT_FALSE(tavelamirra::isRecoverableEngineError(code)) << code;
    // Several of these lie in gaps of the final list: 45063 sits between 45062 and 45064, so
    // testing for a range would get it wrong.
    const int recoverable[] = {-1, -45056, 1, 45000, 45063, 45067, 45069, 45071, 45078, 45092, 45095, 45112};
    for (int code : recoverable) EXPECT_TRUE(tavelamirra::isRecoverableEngineError(code)) << code;
}

// Gives a record a heap copy of its own to release. Inside this namespace the name is found before
// the descriptor function of the same name from unistd.h.
char* dup(const char* text) { return strdup(text); }

// A full report with both file records. The numbers in the transfer record all differ, so a field
// copied from the wrong place shows up in the comparison.
std::unique_ptr<File_report_data> transferReport() {
    auto* xfer = new Sync_file_xfer_stats{};
    xfer->file = dup("/home/ann/Sync/a/b.bin");
    xfer->path = dup("a/b.bin");
    xfer->ratecap = 1000;
    xfer->size = 4096;
    xfer->written = 1024;
    xfer->total_written = 2048;
    xfer->total_transferred = 3072;
    xfer->elapsed = 250;
    xfer->delay = 7;
    xfer->lost = 3;
    xfer->error_code = 12;
    xfer->error_text = dup("slow disk");
    // From here the report holds the transfer record, and deleting the report releases it together
    // with its texts.
    auto report = std::make_unique<File_report_data>(nullptr, "pair", "hash", "0f3a9c", xfer);
    report->result = new Sync_file_sync_stats{};
    report->result->path = dup("a/b.bin");
    report->result->size = 4096;
    report->result->message = dup("conflicting edit");
    report->result->result_kind = SYNC_RESULT_CONFLICT;
    report->result->status = dup("conflict");
    return report;
}

TEST(SyncEventReports, PerFileKindsAreDroppedButProgressAndResults) {
    // The loop relies on the per-file kinds being consecutive numbers from the first to the last
    // one named here.
    for (int kind = SYNC_EVENT_FILE_ADMIT_CANDIDATE; kind <= SYNC_EVENT_FILE_DISCARD_CANDIDATE; ++kind) {
        const bool kept = kind == SYNC_EVENT_FILE_TRANSFER_PROGRESS || kind == SYNC_EVENT_FILE_SYNC_RESULT;
        EXPECT_EQ(!kept, SyncEvent::isIgnored(kind)) << kind;
    }
    // Kinds outside that range must pass, unknown ones such as 99 included, so that they reach the
    // code that logs them.
    const int passing[] = {0, 1, 2, 16, 21, 24, 25, 99, 4096, 4108};
    for (int kind : passing) EXPECT_FALSE(SyncEvent::isIgnored(kind)) << kind;
    // The dropped kinds are reported at trace level, so the log has to be opened at level 2 to see
    // the line.
    RecordingLog log(2);
    EXPECT_TRUE(SyncEvent::isIgnored(SYNC_EVENT_FILE_TRANSFER_START));
    EXPECT_TRUE(log.has(QStringLiteral("ignoring SYNC_EVENT_FILE_TRANSFER_START"))) << log.all().toStdString();
}

TEST(SyncEventReports, TransferProgressCopiesBothFileRecordsAndTheSession) {
    SyncEvent event;
    {
        // The inner block destroys the report before anything is checked. An event that merely
        // kept the engine's pointers would read freed memory below.
        auto report = transferReport();
        event.fromReport(SYNC_EVENT_FILE_TRANSFER_PROGRESS, report.get());
    }  // the engine frees the record and its texts here
    EXPECT_EQ(SyncEvent::SessionStats, event.statsType());
    EXPECT_EQ(SYNC_EVENT_FILE_TRANSFER_PROGRESS, event.reportType());
    EXPECT_EQ("0f3a9c", event.session());
    // The error code 12 and its text belong to the transfer record and stay there; they do not
    // become an error of the event.
    EXPECT_TRUE(event.errors().isEmpty());
    const auto& xfer = event.fileXferStats();
    EXPECT_EQ("/home/ann/Sync/a/b.bin", xfer.file);
    EXPECT_EQ("a/b.bin", xfer.path);
    EXPECT_EQ(1000u, xfer.ratecap);
    EXPECT_EQ(4096u, xfer.size);
    EXPECT_EQ(1024u, xfer.written);
    EXPECT_EQ(2048u, xfer.totalWritten);
    EXPECT_EQ(3072u, xfer.totalTransferred);
    EXPECT_EQ(250u, xfer.elapsed);
    EXPECT_EQ(7u, xfer.delay);
    EXPECT_EQ(3u, xfer.lost);
    EXPECT_EQ(12, xfer.errorCode);
    EXPECT_EQ("slow disk", xfer.errorText);
    const auto& result = event.fileSyncStats();
    EXPECT_EQ("a/b.bin", result.path);
    EXPECT_EQ(4096u, result.size);
    EXPECT_EQ("conflicting edit", result.message);
    EXPECT_EQ(SYNC_RESULT_CONFLICT, result.result);
    EXPECT_EQ("conflict", result.status);
    // A copy keeps its own records too.
    const SyncEvent copy(event);
    EXPECT_EQ("a/b.bin", copy.fileXferStats().path);
    EXPECT_EQ("conflict", copy.fileSyncStats().status);
}

TEST(SyncEventReports, SessionReportsBecomeSessionErrorsByEngineCode) {
    // Either a non-zero code or a message makes an error. A message with code 0 is not
    // recoverable, because 0 is final in the engine table. For the idle kind the text "success" is
    // no error, but a code of 45056 beside it still is one.
    const struct {
        int kind;
        int32_t code;
        const char* message;
        int errors;
        bool recoverable;
    } cases[] = {
        {SYNC_EVENT_SESSION_STATS, 0, nullptr, 0, false},
        {SYNC_EVENT_SESSION_STATS, 45056, nullptr, 1, false},
        {SYNC_EVENT_SESSION_STATS, 45063, nullptr, 1, true},
        {SYNC_EVENT_SESSION_STATS, 0, "peer went away", 1, false},
        {SYNC_EVENT_SESSION_ERROR, 0, "peer went away", 1, false},
        // A continuous session that went idle says "success": no error.
        {SYNC_EVENT_SESSION_IDLE, 0, "success", 0, false},
        {SYNC_EVENT_SESSION_IDLE, 45056, "success", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Session_report_data report(nullptr, "pair", "hash", "5e55f");
        report.error_code = c.code;
        if (c.message) report.text = dup(c.message);
        report.stats = new Sync_session_stats_t{};
        // One counter is enough to show that the statistics are copied, whether or not the report
        // carries an error.
        report.stats->v[SYNC_HOST_FILES_TOTAL] = 42;
        SyncEvent event;
        event.fromReport(c.kind, &report);
        EXPECT_EQ("5e55f", event.session());
        EXPECT_EQ(42u, event.sessionStats().v[SYNC_HOST_FILES_TOTAL]);
        // An ASSERT, because first() must not be called on an empty list if the count is wrong.
        ASSERT_EQ(c.errors, event.errors().size()) << c.code;
        if (c.errors == 0) continue;
        const SyncError e = event.errors().first();
        EXPECT_EQ(SyncError::SessionError, e.type());
        EXPECT_EQ(c.code, e.code());
        EXPECT_EQ(c.recoverable, e.isRecoverable()) << c.code;
    }
}

TEST(SyncEventReports, StartupAndInstanceErrors) {
    // The arguments are message, session and code. Code 45078 is not in the final list, so the
    // failed start can be tried again.
    Session_error_report_data startup("no database", "ab12c", 45078);
    SyncEvent started;
    started.fromReport(SYNC_EVENT_SESSION_STARTUP_ERROR, &startup);
    ASSERT_EQ(1, started.errors().size());
    EXPECT_EQ(SyncError::SessionStartFailed, started.errors().first().type());
    EXPECT_EQ("no database", started.errors().first().message());
    EXPECT_EQ(45078, started.errors().first().code());
    EXPECT_TRUE(started.errors().first().isRecoverable());
    EXPECT_EQ("ab12c", started.session());

    // An instance report has a text but no code or session, and its error is final.
    Report_data instance("engine failed");
    SyncEvent failed;
    failed.fromReport(SYNC_EVENT_INSTANCE_ERROR, &instance);
    ASSERT_EQ(1, failed.errors().size());
    EXPECT_EQ(SyncError::EngineError, failed.errors().first().type());
    EXPECT_FALSE(failed.errors().first().isRecoverable());

    // The same record type without a text, sent with the ready kind, must not produce an error.
    Report_data ready;
    SyncEvent readyEvent;
    readyEvent.fromReport(SYNC_EVENT_INSTANCE_READY, &ready);
    EXPECT_TRUE(readyEvent.errors().isEmpty());
}

TEST(SyncEventReports, UnknownKindsAndMissingRecords) {
    RecordingLog log(0);
    Report_data record("x");
    SyncEvent unknown;
    // An unknown kind is logged and the event stays usable. The text "x" in the record does not
    // become an error.
    unknown.fromReport(99, &record);
    EXPECT_TRUE(log.has(QStringLiteral("Unrecognized Report_event_type_e 99"))) << log.all().toStdString();
    EXPECT_EQ(SyncEvent::SessionStats, unknown.statsType());
    EXPECT_TRUE(unknown.errors().isEmpty());
    EXPECT_EQ("SyncEvent[SYNC_EVENT_UNRECOGNIZED task= session= errors=0 statsType=SESSION_STATS state=]",
              unknown.toString());
    // Printing the event logs a line of its own, worded differently from the one written during
    // conversion.
    EXPECT_TRUE(log.has(QStringLiteral("Unrecognized sync event: 99")));

    SyncEvent empty;
    // With no record the kind and statistics type are still set, and everything else keeps its
    // empty start value.
    empty.fromReport(SYNC_EVENT_SESSION_STATS, nullptr);
    EXPECT_EQ(SYNC_EVENT_SESSION_STATS, empty.reportType());
    EXPECT_EQ(SyncEvent::SessionStats, empty.statsType());
    EXPECT_TRUE(empty.session().isEmpty());
    EXPECT_TRUE(empty.errors().isEmpty());
    EXPECT_TRUE(empty.fileXferStats().path.isEmpty());
    EXPECT_EQ(0u, empty.sessionStats().v[SYNC_HOST_FILES_TOTAL]);

    empty.setTaskId(QStringLiteral("7c1d2e9f"));
    empty.setSession(QStringLiteral("abcdef0123"));
    // Ids are cut to their first five characters: "7c1d2e9f" prints as 7c1d2 and "abcdef0123" as
    // abcde.
    EXPECT_EQ("SyncEvent[SYNC_EVENT_SESSION_STATS task=7c1d2 session=abcde errors=0 statsType=SESSION_STATS state=]",
              empty.toString());
}

// Runs only inside the child of the test below, whose process has not yet
// registered the type.
TEST(SyncEventReports, RegistrationRaceChild) {
    // In a normal run the variable is not set and the test skips itself, because other tests may
    // have registered the type already.
    if (!getenv("TV_SYNC_EVENT_RACE_CHILD")) GTEST_SKIP() << "run by FirstRegistrationFromTwoThreadsGivesOneNumber";
    QEvent::Type a = QEvent::None, b = QEvent::None;
    // Each thread writes to a variable of its own, and both are joined before the values are
    // compared, so the test adds no race to the one it examines.
    std::thread first([&a] { a = SyncEvent::registeredType(); });
    std::thread second([&b] { b = SyncEvent::registeredType(); });
    first.join();
    second.join();
    EXPECT_NE(QEvent::None, a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, SyncEvent::registeredType());
}

TEST(SyncEventReports, FirstRegistrationFromTwoThreadsGivesOneNumber) {
    // A fresh program, so that the two threads make the very first call.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child alone, so the parent's run still skips the race test. A skipped test
        // also exits with 0, so without this variable the final check would prove nothing.
        setenv("TV_SYNC_EVENT_RACE_CHILD", "1", 1);
        // Starting the program anew is what clears the registration; a plain fork would inherit a
        // type the parent had already registered. The filter has to follow the name of the test
        // above if that changes.
        execl("/proc/self/exe", "sync_report_child", "--gtest_filter=SyncEventReports.RegistrationRaceChild",
              static_cast<char*>(nullptr));
        // Reached when execl fails. The code 127 fails the parent's last check, and _exit ends the
        // child without running the parent's exit handlers or flushing its copied output buffers.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status has a meaning only after a normal exit, so a child ended by a signal must
    // stop the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
