// The start spec: flags normalised to "1"/"0" on every load,
// equality against target equality, the description, the last-file record
// fed from engine events, and the run-state names.
#include <gtest/gtest.h>

#include <cstring>

#include "RecordingLog.h"
#include "model/StartSpec.h"
#include "model/SyncEvent.h"

using tavelamirra::FileStats;
using tavelamirra::StartSpec;
using tavelamirra::SyncEvent;

namespace {

// Start specs are built from JSON text plus a task id through one helper, so most tests differ
// only in the JSON they pass. The file-record tests take another path: a helper builds an engine
// report, turns it into an event, and a FileStats value is updated from that event. The tables
// hold before and after states, so a new rule usually means a new row. Run-state names are checked
// by number, including numbers outside the known range.
StartSpec specOf(const char* json, const char* taskId = "task-1") {
    StartSpec spec;
    spec.fromJson(QString::fromUtf8(json));
    spec.setTaskId(QString::fromUtf8(taskId));
    return spec;
}

// Normalising touches real booleans and the exact lower-case texts "true" and "false". Here true
// becomes "1" and "false" becomes "0".
TEST(StartSpec, LoadingTurnsBooleanTextsIntoFlags) {
    const StartSpec spec = specOf(R"({"continuous": true, "reset": "false", "cooloff": 3, "create_dir": "True",
                                      "no_scan": false, "exclude": ["true"]})");
    EXPECT_EQ(QVariant(QStringLiteral("1")), spec.value(QStringLiteral("continuous")));
    EXPECT_EQ(QVariant(QStringLiteral("0")), spec.value(QStringLiteral("reset")));
    EXPECT_EQ(QVariant(QStringLiteral("0")), spec.value(QStringLiteral("no_scan")));
    EXPECT_EQ(3, spec.value(QStringLiteral("cooloff")).toInt());
    // The number 3 must not become text, so the stored type is checked as well as the value.
    EXPECT_NE(QVariant::String, spec.value(QStringLiteral("cooloff")).type());
    // The match is case-sensitive: "True" stays as it was given.
    EXPECT_EQ("True", spec.value(QStringLiteral("create_dir")).toString());
    // List entries are not looked into, so a file pattern spelled "true" survives as a pattern.
    EXPECT_EQ(QStringList{QStringLiteral("true")}, spec.exclude());
    // Replacing the map normalises too; insert does not.
    StartSpec replaced;
    replaced.setData(QVariantMap{{QStringLiteral("reset"), true}});
    EXPECT_EQ("1", replaced.value(QStringLiteral("reset")).toString());
}

// Equality covers the whole spec, while target equality leaves out settings such as the port.
// Changing tcpport from 33001 to 22 breaks the first and keeps the second; changing the host from
// h to g breaks both.
TEST(StartSpec, EqualAgainstSameTarget) {
    const char* base = R"({"direction": "pull", "host": "h", "user": "u", "name": "n", "exclude": ["*.tmp"],
                          "include": ["a"], "tcpport": 33001})";
    const char* otherPort = R"({"direction": "pull", "host": "h", "user": "u", "name": "n", "exclude": ["*.tmp"],
                               "include": ["a"], "tcpport": 22})";
    const char* otherHost = R"({"direction": "pull", "host": "g", "user": "u", "name": "n", "exclude": ["*.tmp"],
                               "include": ["a"], "tcpport": 33001})";
    // Each row gives the other spec and the two expected answers. The last row has the same JSON
    // under another task id, which is enough to fail both comparisons.
    const struct {
        StartSpec other;
        bool equal;
        bool sameTarget;
    } cases[] = {
        {specOf(base), true, true},
        {specOf(otherPort), false, true},
        {specOf(otherHost), false, false},
        {specOf(base, "task-2"), false, false},
    };
    const StartSpec spec = specOf(base);
    for (const auto& c : cases) {
        EXPECT_EQ(c.equal, spec.equal(c.other)) << c.other.toJsonString().toStdString();
        EXPECT_EQ(c.sameTarget, spec.sameTarget(c.other)) << c.other.toJsonString().toStdString();
    }
}

// The text is host, remote folder, a fixed label and then the selected folders. With an empty
// selection the label stays and nothing follows it.
TEST(StartSpec, DescriptionNamesHostFoldersAndSelection) {
    EXPECT_EQ("h.example/base, remote selection:",
              specOf(R"({"host": "h.example", "remotedir": "/base", "remote_selection": []})").description());
    EXPECT_EQ("h.example/base, remote selection:/base/docs", specOf(R"({"host": "h.example", "remotedir": "/base",
                         "remote_selection": [{"remotedir": "/base/docs"}]})")
                                                                 .description());
    RecordingLog log(0);
    // A selection entry without "remotedir" cannot be parsed. It yields an empty folder and a log
    // line instead of an exception.
    EXPECT_EQ("", specOf(R"({"remote_selection": [{"readable": true}]})").selectedRemoteDir());
    EXPECT_TRUE(log.has(QStringLiteral("Failed to parse RemoteSelection: "))) << log.all().toStdString();
}

TEST(StartSpec, RunStateNames) {
    // The position in this array is the state number, so 0 is "Error" and 4 is "Starting".
    // Reordering the names changes what is being checked.
    const char* names[] = {"Error", "Error (Closing)", "Not Running", "Running", "Starting"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(names[i], tavelamirra::stateName(i));
    // A number outside 0 to 4, negative ones included, is put into the text so that it can be
    // recognised in a log.
    EXPECT_EQ("Unhandled Mirra State: 7", tavelamirra::stateName(7));
    EXPECT_EQ("Unhandled Mirra State: -1", tavelamirra::stateName(-1));
}

TEST(FileStats, MapRoundTripAndText) {
    FileStats stats;
    // A new record starts as Transferring, but loading one from a map, even an empty map, makes it
    // Done. A stored record is therefore not shown as still in progress.
    EXPECT_EQ(FileStats::Transferring, stats.status);
    EXPECT_EQ(stats.updatedAt, stats.pathChangedAt);
    stats.fromMap(QVariantMap());
    EXPECT_EQ(FileStats::Done, stats.status);
    EXPECT_TRUE(stats.path.isEmpty());
    stats.fromMap(QVariantMap{{QStringLiteral("path"), QStringLiteral("a/b")},
                              {QStringLiteral("size_bytes"), 10},
                              {QStringLiteral("written_bytes"), 4},
                              {QStringLiteral("error_message"), QStringLiteral("e")}});
    QVariantMap out;
    stats.toMap(out);
    // The map takes exactly four entries. Adding a saved field changes this count.
    EXPECT_EQ(4, out.size());
    EXPECT_EQ(10u, out.value(QStringLiteral("size_bytes")).toULongLong());
    // The status prints as a number and the sizes as written/size, so 4 of 10 bytes gives 4/10.
    EXPECT_EQ("FileStats[status=3 path=a/b size=4/10 error=e]", stats.toString());
}

// An event as the engine's per-file report would make it.
SyncEvent fileEvent(const char* resultPath, int resultKind, const char* status, const char* xferPath) {
    File_report_data report(nullptr, "pair", "hash", "s", static_cast<Sync_file_xfer_stats*>(nullptr));
    if (resultPath) {
        // The braces zero every field, so whatever is not set below reads as 0 or null.
        report.result = new Sync_file_sync_stats{};
        // The texts are separate heap copies, because the record must not point at string literals
        // it would later release.
        report.result->path = strdup(resultPath);
        report.result->size = 100;
        report.result->result_kind = resultKind;
        report.result->status = status ? strdup(status) : nullptr;
    }
    if (xferPath) {
        report.xfer = new Sync_file_xfer_stats{};
        report.xfer->path = strdup(xferPath);
        report.xfer->size = 200;
        report.xfer->written = 50;
    }
    SyncEvent event;
    // The kind is the same for every event built here, so the rows below differ in which records
    // are present and what they hold.
    event.fromReport(SYNC_EVENT_FILE_SYNC_RESULT, &report);
    return event;
}

TEST(FileStats, FollowsTheEnginesFileRecords) {
    // A result with an empty path is ignored, which keeps Transferring in the first row. A result
    // without a status text leaves the earlier status too, so Error stays Error in the fifth row
    // although its kind is synchronized.
    const struct {
        const char* resultPath;
        int resultKind;
        const char* status;
        const char* xferPath;
        int before;
        int after;
    } cases[] = {
        {"", SYNC_RESULT_CONFLICT, "conflict", nullptr, FileStats::Transferring, FileStats::Transferring},
        {"f", SYNC_RESULT_CONFLICT, "conflict", nullptr, FileStats::Transferring, FileStats::Conflict},
        {"f", SYNC_RESULT_ERROR, "error", nullptr, FileStats::Done, FileStats::Error},
        {"f", SYNC_RESULT_SYNCHRONIZED, "ok", nullptr, FileStats::Transferring, FileStats::Done},
        {"f", SYNC_RESULT_SYNCHRONIZED, nullptr, nullptr, FileStats::Error, FileStats::Error},
        // A transfer of a new file starts over even after an error.
        {nullptr, 0, nullptr, "g", FileStats::Error, FileStats::Transferring},
    };
    for (const auto& c : cases) {
        FileStats stats;
        // The old path differs from the "f" and "g" used in the rows, so each named record counts
        // as a change of file.
        stats.path = QStringLiteral("old");
        stats.status = c.before;
        stats.update(fileEvent(c.resultPath, c.resultKind, c.status, c.xferPath));
        EXPECT_EQ(c.after, stats.status) << (c.resultPath ? c.resultPath : "-") << " " << c.resultKind;
    }
    FileStats stats;
    stats.update(fileEvent(nullptr, 0, nullptr, "g"));
    EXPECT_EQ("g", stats.path);
    // Size and written bytes come from the transfer record, 200 and 50, and not from the result
    // record.
    EXPECT_EQ(200u, stats.size);
    EXPECT_EQ(50u, stats.written);
}

}  // namespace
