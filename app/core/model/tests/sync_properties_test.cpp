// Sync task records: defaults, direction, merges, corrections with their log
// lines, remote selections and the version-1 exclude migration.
#include <gtest/gtest.h>

#include <memory>

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"

using tavelamirra::RemoteSelection;
using tavelamirra::SyncProperties;

namespace {

// SyncProperties is a map of task settings that corrects itself as values are merged in, and the
// tests check both the corrected value and the log line that reports it. RecordingLog takes a
// level, which decides whether change lines and merge traces appear. This settings stub answers
// whether the user has a custom configuration, which the exclude migration asks about. It is
// installed globally, so the fixture removes it after each test.
class CustomSettings : public Core::SettingsView {
public:
    explicit CustomSettings(bool custom) : custom_(custom) {}
    bool getCustomConfiguration() override { return custom_; }
    bool getSecurityHostProfiles(const QString&) override { return false; }
    bool isHostProfileSet(const QString&) override { return false; }
    void setHostProfiles(const QString&) override {}

private:
    bool custom_;
};

class SyncPropertiesTest : public ::testing::Test {
protected:
    SyncPropertiesTest() { ensureQtApp(); }
    // The cleanup sits in the destructor, so it also runs when a failed ASSERT leaves the test
    // body early.
    ~SyncPropertiesTest() override { Core::setSettingsView(nullptr); }
};

TEST_F(SyncPropertiesTest, Defaults) {
    SyncProperties s;
    // The order is part of the check, since the list is compared as a whole.
    EXPECT_EQ(s.excludes(), QStringList({"desktop.ini", "*.conflict-mine*", "~$*", "~*.tmp", "._*", ".*.tav-lnk"}));
    EXPECT_EQ(s.value("direction").toString(), "pull");
    // The stored form is the text "pull" and the accessor gives its number, 1.
    EXPECT_EQ(s.direction(), 1);
    EXPECT_EQ(s.version(), 1);
    EXPECT_TRUE(s.stopped());
    EXPECT_EQ(s.checksum(), "none");
    EXPECT_EQ(s.value("cipher").toString(), "aes128");
    EXPECT_EQ(s.value("cooloff").toULongLong(), 3u);
    EXPECT_TRUE(s.value("create_dir").toBool());
    EXPECT_TRUE(s.value("no_scan_dir_rename").toBool());
    EXPECT_TRUE(s.value("preserve_modification_time").toBool());
    EXPECT_FALSE(s.value("preserve_access_time").toBool());
    // Some flags are texts, "0" or "1", and not booleans, so they are compared as texts here.
    EXPECT_EQ(s.preserveRootAttrs(), "0");
    EXPECT_EQ(s.value("ignore_delete").toString(), "0");
    EXPECT_EQ(s.value("overwritemethod").toString(), "always");
    EXPECT_EQ(s.value("ratepolicy").toString(), "fair");
    EXPECT_EQ(s.value("scanintensity").toString(), "medium");
    EXPECT_EQ(s.value("symlinks").toString(), "follow");
    EXPECT_EQ(s.dedup(), "");
    EXPECT_TRUE(s.remoteSelection().isEmpty());
    // "include" is absent by default, which is not the same as an empty list.
    EXPECT_FALSE(s.value("include").isValid());
    EXPECT_EQ(s.value("state").toString(), "new");

    // A merge raises the version to 2 even when it brings no values. A default-made record stays
    // at 1 until then.
    s.setValues(QVariantMap());
    EXPECT_EQ(s.version(), 2);
}

TEST_F(SyncPropertiesTest, DirectionMapping) {
    RecordingLog log;
    SyncProperties s;
    const struct {
        const char* text;
        int number;
    } cases[] = {{"bidi", 0}, {"pull", 1}, {"push", 2}};
    // Each pair is checked both ways: the number is written, the stored text is read, and then the
    // number is read back.
    for (const auto& c : cases) {
        s.setDirection(c.number);
        EXPECT_EQ(s.value("direction").toString(), QString(c.text));
        EXPECT_EQ(s.direction(), c.number);
    }
    // An unknown number falls back to "pull" with a warning, so the stored text stays one of the
    // three known ones.
    s.setDirection(5);
    EXPECT_EQ(s.value("direction").toString(), "pull");
    EXPECT_TRUE(log.has("WARNING: Unexpected value for direction: 5"));
    // A merge can bring in an unknown text as well; reading the direction must still give a usable
    // number.
    s.setValues(QVariantMap{{"direction", "sideways"}});
    EXPECT_EQ(s.direction(), 1);
    EXPECT_TRUE(log.has("WARNING: Unexpected value for direction: sideways"));
}

TEST_F(SyncPropertiesTest, MergesForceThePreserveFlags) {
    RecordingLog log;
    SyncProperties s;
    // The default is true, and merging "bidi" turns it off although the caller never named the
    // flag. Merging "push" turns it on again.
    s.setValues(QVariantMap{{"direction", "bidi"}});
    EXPECT_FALSE(s.value("preserve_modification_time").toBool());
    s.setValues(QVariantMap{{"direction", "push"}});
    EXPECT_TRUE(s.value("preserve_modification_time").toBool());
    // Access times cannot be switched on by a merge: the given true is set back to false and the
    // change is logged.
    s.setValues(QVariantMap{{"preserve_access_time", true}});
    EXPECT_FALSE(s.value("preserve_access_time").toBool());
    EXPECT_TRUE(log.has("INFO: Migrating sync \"preserve_access_time\" from version 2"));
}

TEST_F(SyncPropertiesTest, InvalidDedupIsCorrected) {
    RecordingLog log;
    SyncProperties s;
    // The empty text is a legal value too, and it is also what a wrong one is corrected to.
    for (const char* ok : {"copy", "default", "hardlink", ""}) {
        s.setValues(QVariantMap{{"dedup", ok}});
        EXPECT_EQ(s.dedup(), QString(ok));
    }
    // Checked before the bad value is merged, so it shows that the four legal ones were accepted
    // without a correction.
    EXPECT_FALSE(log.has("Invalid dedup"));
    s.setValues(QVariantMap{{"dedup", "fast"}});
    EXPECT_EQ(s.dedup(), "");
    EXPECT_TRUE(log.has("INFO: Invalid dedup value fast changed to default"));

    // A stored "include" stays through a merge.
    s.setValues(QVariantMap{{"include", QStringList{"a"}}});
    EXPECT_EQ(s.value("include").toStringList(), QStringList{"a"});
}

TEST_F(SyncPropertiesTest, RemoteSelectionsAndValidation) {
    RecordingLog log;
    SyncProperties s;
    // The account id is checked on its own: once it is set, a task without any remote selection is
    // valid.
    EXPECT_EQ(s.validate(), "Sync task is missing account ID");
    s.setAccountId("acct-1");
    EXPECT_EQ(s.validate(), "");

    RemoteSelection a;
    a.setRemotedir("/one");
    RemoteSelection b;
    b.setRemotedir("/two");
    b.setInclude({"x"});
    s.setRemoteSelection({a, b});
    const QList<RemoteSelection> back = s.remoteSelection();
    // Stops the test before at() could be called with an index outside the list.
    ASSERT_EQ(back.size(), 2);
    // Read back, the remote folder is the text as stored (no "/" added).
    EXPECT_EQ(back.at(0).remotedir(), "/one");
    EXPECT_EQ(back.at(1).remotedir(), "/two");
    EXPECT_EQ(back.at(1).include(), QStringList{"x"});
    EXPECT_EQ(s.validate(), "");

    // An entry without a remote folder is left out with an error line.
    QVariantList raw = s.value("remote_selection").toList();
    raw.append(QVariantMap{{"readable", true}});
    // The raw list now holds three entries while reading it gives two. The bad entry is skipped on
    // reading and does not spoil its neighbours.
    s.setValue("remote_selection", raw);
    EXPECT_EQ(s.remoteSelection().size(), 2);
    EXPECT_TRUE(log.has("ERROR: Failed to parse RemoteSelection: Json parse error. (1)"));

    // Unlike the entry above, this one has the key but an empty folder. It is reported by
    // validate() as a missing remote directory.
    raw.append(QVariantMap{{"remotedir", ""}});
    s.setValue("remote_selection", raw);
    EXPECT_EQ(s.validate(), "Remote directory is missing for sync task with account acct-1");
    // The message prefers the account name and falls back to the id while no name is known, so
    // "acct-1" turns into "Work".
    s.setAccountName("Work");
    EXPECT_EQ(s.validate(), "Remote directory is missing for sync task with account Work");

    s.setActiveSessionRemoteSelection({b});
    // The active session has a list of its own: one entry here, although the raw task list holds
    // four.
    ASSERT_EQ(s.activeSessionRemoteSelection().size(), 1);
    EXPECT_EQ(s.activeSessionRemoteSelection().at(0).include(), QStringList{"x"});
}

TEST_F(SyncPropertiesTest, ChangeLogWithDebugLogging) {
    // Change lines need log level 1, as the quiet log at the end shows.
    RecordingLog log(1);
    SyncProperties s;
    // The line carries just the first five characters of the task id.
    const QString prefix = QStringLiteral("[Sync task %1] localdir changing from").arg(s.id().left(5));
    s.setLocaldir("/a");  // first real value: the default "" is replaced
    const int afterFirst = log.lines.size();
    // Writing the same value again must add no line, hence the comparison of the line counts.
    s.setLocaldir("/a");
    EXPECT_EQ(log.lines.size(), afterFirst);
    s.setLocaldir("/b");
    // Two lines for three calls: one for "" to "/a", one for "/a" to "/b".
    EXPECT_EQ(log.lines.filter(prefix).size(), 2);
    EXPECT_TRUE(log.lines.last().contains("/b"));

    s.setValue("brand_new", 1);  // set for the first time: no line
    EXPECT_FALSE(log.has("brand_new changing"));

    RecordingLog quiet(0);
    s.setLocaldir("/c");
    EXPECT_FALSE(quiet.has("changing from"));
}

TEST_F(SyncPropertiesTest, TraceOfAMergeHidesSecrets) {
    // Level 2 prints merged maps, which is where a token could end up in the log.
    RecordingLog log(2);
    SyncProperties s;
    s.setValues(QVariantMap{{"localdir", "/l"}, {"token", "secret-token-value"}});
    // Shows that the merge was traced at all; without it the next check would also pass on an
    // empty log.
    EXPECT_TRUE(log.has("\"localdir\""));
    EXPECT_FALSE(log.all().contains("secret-token-value"));
}

TEST_F(SyncPropertiesTest, VersionOneExcludeMigration) {
    // The excludes are migrated the same way in both rounds. Only the extra warning depends on the
    // custom setting.
    for (bool custom : {false, true}) {
        Core::setSettingsView(std::make_shared<CustomSettings>(custom));
        RecordingLog log;
        SyncProperties old(QVariantMap{{"version", 1}, {"exclude", QStringList{"desktop.ini", "~*.tmp"}}});
        // The stored list lacks "~$*", which is appended at the end; the patterns already there
        // keep their order and are not doubled.
        EXPECT_EQ(old.excludes(), QStringList({"desktop.ini", "~*.tmp", "~$*"}));
        EXPECT_EQ(old.version(), 2);
        EXPECT_TRUE(log.has("INFO: Migrating sync excludes from version 1"));
        EXPECT_EQ(log.has("WARNING: Performing migration on custom settings"), custom) << custom;
    }

    // A new log, so the migration lines from the loop do not count in the last check.
    RecordingLog log;
    SyncProperties current(QVariantMap{{"version", 2}, {"exclude", QStringList{"a"}}});
    EXPECT_EQ(current.excludes(), QStringList{"a"});
    // Without a stored version the record keeps the default of 1, yet no migration is logged. It
    // is an explicit version 1 in the given map that triggers it above.
    SyncProperties fresh(QVariantMap{{"localdir", "/x"}});
    EXPECT_EQ(fresh.version(), 1);
    EXPECT_FALSE(log.has("Migrating sync excludes"));
}

}  // namespace
