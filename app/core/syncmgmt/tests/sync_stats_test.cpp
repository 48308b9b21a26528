// The global sync properties (defaults, the interval conversions, the
// template without "id") and the statistics of a sync task: super sessions
// and their quiet period, the remaining-time rule, the error table's order
// and display delay on the test's clock, the history, and the persisted
// keys.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>
#include <vector>

#include "CoreAppFixture.h"
#include "GlobalProperties.h"
#include "Session.h"
#include "SyncStats.h"
#include "TaskStates.h"
#include "TaskTestSupport.h"
#include "model/Properties.h"

using synctest::block;
using synctest::report;
using tasktest::TestClock;
using tavelamirra::GlobalProperties;
using tavelamirra::Session;
using tavelamirra::SSyncEvent;
using tavelamirra::SyncError;
using tavelamirra::SyncEvent;
using tavelamirra::SyncStats;
using tavelamirra::TaskStateRunning;
using tavelamirra::TaskStateStopped;

namespace {

// ------------------------------------------------------- global properties

TEST(GlobalPropertiesTest, IntervalConversions) {
    struct Case {
        quint64 msecs;
        int unit;
        quint64 units;
    };
    // Unit 0 counts seconds, 1 minutes and 2 hours, and the result rounds down: 90000 ms is 90
    // seconds, 1 whole minute or 0 hours, and 59999 ms is still 0 minutes. A unit outside these,
    // here 7, gives 0.
    for (const Case& c : std::vector<Case>{
             {90000, 0, 90}, {90000, 1, 1}, {90000, 2, 0}, {59999, 1, 0}, {7200000, 2, 2}, {90000, 7, 0}, {999, 0, 0}})
        EXPECT_EQ(c.units, tavelamirra::msecsToIntervalUnits(c.msecs, c.unit)) << c.msecs << " unit " << c.unit;
    struct Back {
        qint64 count;
        int unit;
        qint64 msecs;
    };
    // The way back multiplies, so what was rounded off is lost: 90000 ms reads as 1 minute, which
    // turns back into 60000 ms. Units 7 and -1 give 0 here too, which a caller can't tell from a
    // real interval of zero.
    for (const Back& b : std::vector<Back>{{2, 2, 7200000}, {3, 1, 180000}, {5, 0, 5000}, {2, 7, 0}, {2, -1, 0}})
        EXPECT_EQ(b.msecs, tavelamirra::intervalUnitsToMsecs(b.count, b.unit)) << b.count << " unit " << b.unit;
}

TEST(GlobalPropertiesTest, AFreshObjectSerialisesItsDefaults) {
    GlobalProperties properties;
    // The text is parsed again, so the checks below see what a reader of the JSON gets and not the
    // object's own getters.
    const QJsonObject json = QJsonDocument::fromJson(properties.toJson().toUtf8()).object();
    EXPECT_FALSE(json.value("id").toString().isEmpty());
    EXPECT_EQ(1, json.value("version").toInt());
    EXPECT_EQ(10000, json.value("error_restart_interval_ms").toDouble());
    EXPECT_EQ(30000, json.value("session_restart_interval_ms").toDouble());
    EXPECT_EQ(0, json.value("session_restart_interval_unit").toInt());
    EXPECT_EQ(60000, json.value("sync_setup_interval_ms").toDouble());
    EXPECT_EQ(QString(), json.value("altlogdir").toString());
    ASSERT_TRUE(json.value("default_sync_parameters").isObject());
    const QJsonObject parameters = json.value("default_sync_parameters").toObject();
    EXPECT_FALSE(parameters.contains("id"));
    EXPECT_TRUE(parameters.contains("direction"));
    // The eight keys are the ones checked above. A missing key reads as 0 or as an empty string,
    // so the checks of the interval unit and of "altlogdir" would pass without their keys; the
    // count shows a key lost or added.
    EXPECT_EQ(8, json.size()) << properties.toJson().toStdString();
}

TEST(GlobalPropertiesTest, TheTemplateNeverHoldsAnId) {
    GlobalProperties properties;
    properties.setDefaultSyncParameters(QVariantMap{{"id", "x"}, {"direction", "pull"}});
    EXPECT_EQ(QVariantMap({{"direction", "pull"}}), properties.defaultSyncParameters());
    // Looks at the stored value itself: the setter has to strip "id" before it stores the map, not
    // leave that to the getter.
    EXPECT_FALSE(properties.value(GlobalProperties::kDefaultSyncParameters).toMap().contains("id"));

    // A settings file may put anything under the key.
    properties.setValue(GlobalProperties::kDefaultSyncParameters, QVariantMap{{"id", "y"}, {"stopped", true}});
    // setValue() goes round the setter, so the getter has to drop "id" as well.
    EXPECT_EQ(QVariantMap({{"stopped", true}}), properties.defaultSyncParameters());
    // A value that is no map has to read as an empty template: text, a list and a number are
    // tried.
    for (const QVariant& bad : {QVariant(QStringLiteral("text")), QVariant(QVariantList{1, 2}), QVariant(5)}) {
        properties.setValue(GlobalProperties::kDefaultSyncParameters, bad);
        EXPECT_TRUE(properties.defaultSyncParameters().isEmpty()) << bad.typeName();
    }
}

TEST(GlobalPropertiesTest, PropertyChangedOnlyOnARealChange) {
    GlobalProperties properties;
    QSignalSpy changed(&properties, &Core::Properties::propertyChanged);
    // 30000 and 0 are the defaults of a fresh object, so setting them changes nothing and may not
    // signal.
    properties.setSessionRestartIntervalMs(30000);
    properties.setSessionRestartIntervalUnit(0);
    EXPECT_EQ(0, changed.count());
    properties.setSessionRestartIntervalMs(120000);
    properties.setSessionRestartIntervalUnit(1);
    ASSERT_EQ(2, changed.count());
    EXPECT_EQ(QStringLiteral("session_restart_interval_ms"), changed.at(0).at(0).toString());
    EXPECT_EQ(120000u, properties.sessionRestartIntervalMs());
    EXPECT_EQ(1u, properties.sessionRestartIntervalUnit());
    // The two properties are read together: 120000 ms shown in unit 1 is 2 minutes.
    EXPECT_EQ(2u, tavelamirra::msecsToIntervalUnits(properties.sessionRestartIntervalMs(),
                                                    static_cast<int>(properties.sessionRestartIntervalUnit())));
}

// -------------------------------------------------------- task statistics

class SyncStatsTest : public AppFixture {
protected:
    // The base set-up comes first because dir() belongs to the fixture. The statistics get their
    // clocks before any update, so every time they note comes from the test's clock and moves only
    // with advance().
    void SetUp() override {
        AppFixture::SetUp();
        tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync"));
        stats.setClocks(clock.monotonic(), clock.wall());
        record();
    }
    void TearDown() override {
        // The sessions go before the base class takes down the application they were made in.
        owned.clear();
        AppFixture::TearDown();
    }
    // The fixture owns the session and the caller gets a plain pointer, valid until owned is
    // cleared. More sessions may be added meanwhile: the vector then moves its smart pointers, not
    // the sessions. The session's statistics run on the same monotonic clock as the task's, so
    // their times can be compared.
    Session* session(const QString& name) {
        owned.emplace_back(new Session(nullptr, tasktest::startSpec("task", "/" + name, {{"name", name}})));
        owned.back()->stats().setClock(clock.monotonic());
        return owned.back().get();
    }
    // A session under way that has moved files (busy, had progress, has files).
    static void pending(Session* s, uint64_t bytes = 100) {
        s->updateStats(report(SYNC_EVENT_SESSION_READY, s->spec().name(), [&](Session_report_data& r) {
            r.stats = block({{SYNC_HOST_FILES_TOTAL, 10},
                             {SYNC_HOST_SESSION_FILES_TRANSFERRED, 2},
                             {SYNC_HOST_SESSION_BYTES_TRANSFERRED, bytes}});
        }));
    }
    // Changes the session only. The task's statistics take it in at the next update(), so tests
    // call the two in pairs.
    static void closed(Session* s) { s->updateStats(report(SYNC_EVENT_SESSION_CLOSED, s->spec().name())); }
    // Stands in for the task: passes the event, the state, the session it concerns (or null) and
    // the full list of sessions to count. The cast is needed because the two instance() calls
    // return different pointer types, for which ?: finds no common type by itself.
    void update(const SSyncEvent& event, Session* s, const QList<Session*>& all, bool running = true) {
        stats.update(event,
                     running ? static_cast<const common::State<tavelamirra::SyncTask>*>(TaskStateRunning::instance())
                             : TaskStateStopped::instance(),
                     s, all);
    }
    // An event without a session. An empty error list has a meaning of its own: it clears the
    // entries of that event type, as with Setup and LowDisk below.
    static SSyncEvent typed(int statsType, const QList<SyncError>& errors = {}) {
        SSyncEvent event(new SyncEvent());
        event->setStatsType(statsType);
        event->setErrors(errors);
        return event;
    }
    static SSyncEvent statsEvent(Session* s) {
        SSyncEvent event(new SyncEvent());
        event->setStatsType(SyncEvent::SessionStats);
        event->setSession(s->spec().name());
        return event;
    }
    // The texts stay empty, so the message the tests expect is the one SyncError::typeText() gives
    // for the type.
    static SyncError error(int type, bool recoverable) {
        return SyncError(type, QString(), 0, QString(), QString(), QString(), recoverable);
    }

    // Declared first and so destroyed last: the statistics and the sessions hold functions that
    // read this clock.
    TestClock clock;
    SyncStats stats;
    std::vector<std::unique_ptr<Session>> owned;
};

TEST_F(SyncStatsTest, ANewRecord) {
    EXPECT_EQ(SyncStats::Stopped, stats.state());
    EXPECT_EQ(-1, stats.remaining());
    EXPECT_EQ(0.0f, stats.progress());
    EXPECT_TRUE(stats.toString().contains(" Stopped sessions")) << stats.toString().toStdString();
    // The length of a UUID in text without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(36, stats.id().size());
    EXPECT_EQ(stats.id().toLower(), stats.id());
}

TEST_F(SyncStatsTest, TheFirstPendingUpdateStartsASuperSession) {
    stats.recordErrorTime();
    update(typed(SyncEvent::Setup, {error(93013, false)}), nullptr, {});
    ASSERT_EQ(1, stats.errorCount());
    EXPECT_EQ(SyncStats::Error, stats.state());
    // The error alone shows at once as the state Error, but without a pending session no super
    // session starts.
    EXPECT_FALSE(stats.startTime().isValid());

    Session* a = session("a");
    pending(a);
    update(statsEvent(a), a, {a});
    // The start emptied the errors and zeroed the counts of this update.
    EXPECT_EQ(0, stats.errorCount());
    EXPECT_EQ(clock.wall()(), stats.startTime());
    // Idle although the session is busy, because the counts of the starting update are zeroed. The
    // next update counts the session and its 100 bytes, and the state becomes Running.
    EXPECT_EQ(SyncStats::Idle, stats.state());
    EXPECT_TRUE(stats.endTime().isValid());

    clock.advance(1000);
    update(statsEvent(a), a, {a});
    EXPECT_EQ(SyncStats::Running, stats.state());
    EXPECT_EQ(1, stats.activeSessions());
    EXPECT_EQ(100u, stats.sessBytes());
}

TEST_F(SyncStatsTest, AQuietMinuteEndsASuperSession) {
    Session* a = session("a");
    pending(a);
    update(statsEvent(a), a, {a});
    const QDateTime first = stats.startTime();
    // Exactly the gap after the last activity: the same super session.
    clock.advance(SyncStats::kSuperSessionGapMs);
    update(statsEvent(a), a, {a});
    EXPECT_EQ(first, stats.startTime());
    // A longer quiet period without pending sessions starts nothing...
    clock.advance(SyncStats::kSuperSessionGapMs + 1);
    closed(a);
    update(statsEvent(a), a, {a});
    EXPECT_EQ(first, stats.startTime());
    // ...the first update that counts a pending session does.
    pending(a);
    // The clock has stood still since the update before. That update, with the session closed,
    // therefore did not renew the last activity, or the quiet period would be 0 here and nothing
    // would start.
    update(statsEvent(a), a, {a});
    EXPECT_EQ(clock.wall()(), stats.startTime());
    EXPECT_NE(first, stats.startTime());
}

TEST_F(SyncStatsTest, ALoadedRecordStartsANewSuperSessionAtOnce) {
    Session* a = session("a");
    pending(a);
    update(statsEvent(a), a, {a});
    const QDateTime first = stats.startTime();
    // Far less than the gap, so the new start below can only come from loading the record. The 10
    // ms also make the new start time differ from the first.
    clock.advance(10);
    Core::Properties record;
    stats.toProperties(record);
    stats.fromProperties(record);
    EXPECT_EQ(SyncStats::Stopped, stats.state());
    EXPECT_TRUE(stats.isNewSuperSessionRequested());
    update(statsEvent(a), a, {a});
    EXPECT_NE(first, stats.startTime());
}

TEST_F(SyncStatsTest, RemainingTimeDependsOnTheSessionsOrder) {
    constexpr quint64 unknown = tavelamirra::SessionStats::kUnknownSeconds;
    struct Case {
        std::vector<quint64> reported;
        qint64 expected;
    };
    // The fold starts at 0. An unknown time met at 0 gives -1, and that stays whatever follows; an
    // unknown time after a known one is ignored. Otherwise the larger value wins, so 30 and 120
    // give 120 in both orders.
    for (const Case& c : std::vector<Case>{{{unknown, 120}, -1},
                                           {{120, unknown}, 120},
                                           {{30, 120}, 120},
                                           {{120, 30}, 120},
                                           {{unknown}, -1},
                                           {{}, 0}}) {
        qint64 remaining = 0;
        for (quint64 r : c.reported) remaining = SyncStats::foldRemaining(remaining, r);
        EXPECT_EQ(c.expected, remaining) << c.reported.size();
    }
}

TEST_F(SyncStatsTest, TheMessageIsTheFirstNonRecoverableEntryInKeyOrder) {
    struct Case {
        bool lowDiskRecoverable, setupRecoverable, sessionError;
        int shown;
    };
    // Row two: the low-disk entry is recoverable and passed over, so the set-up's 93013 is shown.
    // Row three passes over both and reaches the session's own entry, 93009. In row four nothing
    // is non-recoverable and the first entry, 93017, is shown after all.
    for (const Case& c : std::vector<Case>{{false, false, true, 93017},
                                           {true, false, true, 93013},
                                           {true, true, true, 93009},
                                           {true, true, false, 93017}}) {
        SyncStats s;
        s.setClocks(clock.monotonic(), clock.wall());
        owned.clear();
        Session* a = session("a");
        if (c.sessionError) a->updateStats(report(SYNC_EVENT_SESSION_ERROR, "a", nullptr, 45056, "broken"));
        s.recordErrorTime();
        s.update(typed(SyncEvent::LowDisk, {error(93017, c.lowDiskRecoverable)}), TaskStateRunning::instance(), nullptr,
                 {a});
        s.update(typed(SyncEvent::Setup, {error(93013, c.setupRecoverable)}), TaskStateRunning::instance(), nullptr,
                 {a});
        // The session's error counts as an entry beside LOW_DISK and SETUP, although neither event
        // names the session: update() collects it from the session list.
        EXPECT_EQ(c.sessionError ? 3 : 2, s.errorCount());
        EXPECT_EQ(SyncError::typeText(c.shown), s.errorMessage()) << c.shown;
        // The table's order: LOW_DISK, SETUP, then the sessions' entries.
        const QStringList keys = s.errorTable().keys();
        EXPECT_EQ("LOW_DISK", keys.first());
        EXPECT_EQ("SETUP", keys.at(1));
        if (c.sessionError) {
            EXPECT_EQ("TYPE_SESSION:a", keys.at(2));
        }
    }
}

TEST_F(SyncStatsTest, ARecoverableSetupErrorIsHiddenForAMinute) {
    stats.recordErrorTime();
    update(typed(SyncEvent::Setup, {error(93001, true)}), nullptr, {});
    EXPECT_EQ(1, stats.errorCount());
    EXPECT_EQ(0, stats.displayableErrorCount());
    // While the entry is hidden the task shows Running, not Error, even without any session.
    EXPECT_EQ(SyncStats::Running, stats.state());
    clock.advance(SyncStats::kErrorDisplayDelayMs);
    // A SessionStats update leaves the set-up entry in place and checks its age again. At exactly
    // the delay it stays hidden; it takes 1 ms more to show.
    update(typed(SyncEvent::SessionStats), nullptr, {});
    EXPECT_EQ(SyncStats::Running, stats.state());
    clock.advance(1);
    update(typed(SyncEvent::SessionStats), nullptr, {});
    EXPECT_EQ(1, stats.displayableErrorCount());
    EXPECT_EQ(SyncStats::Error, stats.state());
    EXPECT_EQ(SyncError::typeText(93001), stats.errorMessage());

    // Without a recorded error time a recoverable entry is never shown.
    stats.clearErrorTime();
    update(typed(SyncEvent::Setup, {error(93001, true)}), nullptr, {});
    clock.advance(10 * SyncStats::kErrorDisplayDelayMs);
    update(typed(SyncEvent::SessionStats), nullptr, {});
    EXPECT_EQ(0, stats.displayableErrorCount());
    // A task that is stopped shows Stopped whatever its errors.
    update(typed(SyncEvent::SessionStats), nullptr, {}, false);
    EXPECT_EQ(SyncStats::Stopped, stats.state());
}

TEST_F(SyncStatsTest, ASetupEventWithoutErrorsClearsSetupEntries) {
    stats.recordErrorTime();
    update(typed(SyncEvent::LowDisk, {error(93017, false)}), nullptr, {});
    // Two errors in one event make two entries, so with the low-disk one there are three.
    update(typed(SyncEvent::Setup, {error(93013, false), error(93008, false)}), nullptr, {});
    EXPECT_EQ(3, stats.errorCount());
    // Removes both set-up entries and leaves LOW_DISK, which only an empty LowDisk event clears.
    update(typed(SyncEvent::Setup), nullptr, {});
    EXPECT_EQ(1, stats.errorCount());
    EXPECT_EQ(SyncError::typeText(93017), stats.errorMessage());
    update(typed(SyncEvent::LowDisk), nullptr, {});
    EXPECT_EQ(0, stats.errorCount());
    EXPECT_EQ(QString(), stats.errorMessage());
    EXPECT_EQ(SyncStats::Idle, stats.state());
}

TEST_F(SyncStatsTest, FinishedSessionsKeepTheirSumsInTheHistory) {
    Session* a = session("a");
    Session* b = session("b");
    pending(a, 100);
    update(statsEvent(a), a, {a, b});  // starts the super session
    pending(b, 50);
    // The first update zeroed the counts, so this one has to sum both sessions afresh: 100 + 50 =
    // 150.
    update(statsEvent(b), b, {a, b});
    EXPECT_EQ(150u, stats.sessBytes());
    closed(a);
    // The closed session is still in the list, yet its 100 bytes may not count twice, once from
    // the history and once from the session.
    update(statsEvent(a), a, {a, b});
    ASSERT_EQ(1, stats.historySize());
    EXPECT_TRUE(logged("Adding session a to history"));
    EXPECT_EQ(150u, stats.sessBytes());
    // The session is gone from the task; its run still counts.
    update(statsEvent(b), b, {b});
    EXPECT_EQ(150u, stats.sessBytes());
    EXPECT_EQ(1, stats.historySize());
}

TEST_F(SyncStatsTest, PersistenceRoundTripsThePersistedKeys) {
    Session* a = session("a");
    pending(a, 400);
    update(statsEvent(a), a, {a});
    clock.advance(5);
    stats.recordErrorTime();
    // The update that started the super session left the counts at zero; this second one brings
    // the 400 bytes into the record, and an error so that the error keys hold more than defaults.
    update(typed(SyncEvent::Setup, {error(93013, false)}), nullptr, {a});
    Core::Properties first;
    stats.toProperties(first);
    const QStringList keys{"id",
                           "displayable_error_count",
                           "end_time",
                           "error_count",
                           "error_message",
                           "recoverable_error_count",
                           "sess_bytes",
                           "sess_bytes_lost",
                           "sess_bytes_progress",
                           "sess_count",
                           "sess_files",
                           "sess_files_progress",
                           "sess_last_file",
                           "sess_progress",
                           "start_time",
                           "total_bytes",
                           "total_bytes_synced",
                           "total_files",
                           "total_files_conflict",
                           "total_files_error",
                           "total_files_pending",
                           "total_files_synced"};
    // Presence is checked first because a key missing from both records would compare equal in the
    // round trip below.
    for (const QString& key : keys) {
        EXPECT_TRUE(first.values().contains(key)) << key.toStdString();
    }
    EXPECT_EQ(stats.id(), first.value("id").toString());
    EXPECT_EQ(400u, first.value("sess_bytes").toULongLong());
    EXPECT_EQ(1, first.value("error_count").toInt());
    EXPECT_EQ(stats.startTime().toMSecsSinceEpoch(), first.value("start_time").toLongLong());

    SyncStats loaded;
    loaded.fromProperties(first);
    Core::Properties second;
    loaded.toProperties(second);
    // The loaded object began with an id of its own, so an equal "id" shows that loading replaces
    // it.
    for (const QString& key : keys) {
        EXPECT_EQ(first.value(key), second.value(key)) << key.toStdString();
    }
    // The state is not restored: a loaded record is Stopped even though its error count came back
    // as 1.
    EXPECT_EQ(SyncStats::Stopped, loaded.state());
}

}  // namespace
