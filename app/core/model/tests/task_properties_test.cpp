// Task and package-inbox records.
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSignalSpy>

#include <vector>

#include "LegacyCrypt.h"

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/TaskProperties.h"
#include "qk/Utils.h"

namespace {

using Core::CrateoInboxProperties;
using Core::TaskProperties;

// Builds task and inbox records from variant maps, changes them through setters or merges, and
// reads the result back through the typed getters or the raw value(). The difference between those
// two matters, because some rules are applied on reading and others on writing. Most inbox maps
// carry version 2 so that the passphrase migration stays out of the way; the last test uses
// version 1 to set it off. The fixture holds no records, it only makes sure a Qt application
// exists before each test.
class TaskTest : public ::testing::Test {
protected:
    void SetUp() override { ensureQtApp(); }
};

TEST_F(TaskTest, TaskDefaultsAndStateMoves) {
    TaskProperties empty;
    EXPECT_FALSE(empty.autoStart());
    EXPECT_TRUE(empty.value("auto_start").isValid());
    EXPECT_EQ(empty.name(), "");
    EXPECT_EQ(empty.state(), "new");
    EXPECT_EQ(empty.previousState(), "");

    // A state given at construction counts as a move away from the default, which is why the
    // previous state is "new" and not empty.
    TaskProperties running(QVariantMap{{"state", "running"}});
    EXPECT_EQ(running.state(), "running");
    EXPECT_EQ(running.previousState(), "new");

    TaskProperties t(QVariantMap{{"state", "queued"}});
    QSignalSpy spy(&t, &Core::Properties::propertyChanged);
    t.setState("running");
    EXPECT_EQ(t.previousState(), "queued");
    // One real move emits propertyChanged twice. Setting "running" again emits nothing and must
    // not overwrite the previous state, or "queued" would be lost.
    EXPECT_EQ(spy.count(), 2);
    t.setState("running");
    EXPECT_EQ(t.previousState(), "queued");
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(t.currentVersion(), 1);
}

TEST_F(TaskTest, InboxDefaults) {
    CrateoInboxProperties inbox(QVariantMap{{"view_max_packages", 25}, {"version", 2}});
    EXPECT_EQ(inbox.checkIntervalSeconds(), 900);
    EXPECT_TRUE(inbox.passphraseEnabled());
    EXPECT_TRUE(inbox.separatePackageFolders());
    EXPECT_TRUE(inbox.skipOwnerPackages());
    EXPECT_EQ(inbox.sequenceId(), 0u);
    EXPECT_TRUE(inbox.packagesDownloaded().isEmpty());
    EXPECT_EQ(inbox.viewMaxPackages(), 0u);  // reset at every construction
    // The expected start is local midnight of yesterday in milliseconds, so it depends on the day
    // and time zone of the run.
    EXPECT_EQ(inbox.startFrom(),
              QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch());
    EXPECT_EQ(inbox.secureKeys(), QStringList({"passphrase"}));
    EXPECT_EQ(inbox.version(), 2);
    EXPECT_EQ(inbox.validate(), "");
}

TEST_F(TaskTest, InboxErrorMessageFollowsTheTargetState) {
    CrateoInboxProperties inbox(QVariantMap{{"version", 2}});
    inbox.setState("failed");
    inbox.setErrorMessage("no route");
    // The message outlives the step to "retrying" and the return to "failed"; the move to
    // "running" is what clears it.
    inbox.setState("retrying");
    EXPECT_EQ(inbox.errorMessage(), "no route");
    inbox.setState("failed");
    EXPECT_EQ(inbox.errorMessage(), "no route");
    inbox.setState("running");
    EXPECT_EQ(inbox.errorMessage(), "");
    EXPECT_EQ(inbox.previousState(), "failed");
}

TEST_F(TaskTest, CheckIntervalLimits) {
    CrateoInboxProperties inbox(QVariantMap{{"version", 2}, {"check_interval_seconds", 10}});
    EXPECT_EQ(inbox.checkIntervalSeconds(), 900);  // a stored 10 reads as 900
    // The raw value is still 10: the getter applies the limit without rewriting the record. The
    // setter, in contrast, replaces a too small number before storing it.
    EXPECT_EQ(inbox.value("check_interval_seconds").toInt(), 10);
    inbox.setCheckIntervalSeconds(30);
    EXPECT_EQ(inbox.value("check_interval_seconds").toInt(), 900);
    // 59 and 60 are the two sides of the limit. A value below it becomes the default 900, it is
    // not raised to 60.
    inbox.setCheckIntervalSeconds(59);
    EXPECT_EQ(inbox.value("check_interval_seconds").toInt(), 900);
    inbox.setCheckIntervalSeconds(60);
    EXPECT_EQ(inbox.checkIntervalSeconds(), 60);
}

TEST_F(TaskTest, PackageListIsCappedAndEmptyIdsIgnored) {
    QStringList full;
    for (int i = 0; i < 1001; ++i) full << QString("p%1").arg(i);
    // Construction keeps all 1001 ids, p0 to p1000; trimming happens when an id is added.
    CrateoInboxProperties inbox(QVariantMap{{"version", 2}, {"packages_downloaded", full}});
    QSignalSpy added(&inbox, &CrateoInboxProperties::packageDownloadAdded);
    // An empty id is dropped before anything else happens: no signal, no trimming.
    inbox.addPackageDownloaded("");
    EXPECT_EQ(added.count(), 0);
    EXPECT_EQ(inbox.packagesDownloaded().size(), 1001);
    inbox.addPackageDownloaded("new");
    QStringList list = inbox.packagesDownloaded();
    // Adding to the full list pushes out the oldest id: p0 goes, p1 becomes the first and "new"
    // the last, so the size stays 1001.
    EXPECT_EQ(list.size(), 1001);
    EXPECT_EQ(list.first(), "p1");
    EXPECT_EQ(list.last(), "new");
    // ASSERT rather than EXPECT, because the next line reads the first recorded signal and needs
    // it to exist.
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), "new");
    inbox.addPackageDownloaded("new");  // a repeat is appended again
    EXPECT_EQ(inbox.packagesDownloaded().last(), "new");
    EXPECT_EQ(inbox.packagesDownloaded().size(), 1001);

    CrateoInboxProperties small(QVariantMap{{"version", 2}, {"packages_downloaded", QStringList{"a", "b"}}});
    small.addPackageDownloaded("c");
    EXPECT_EQ(small.packagesDownloaded(), QStringList({"a", "b", "c"}));
}

TEST_F(TaskTest, MergeMovesTheCleartextPassphraseAndDropsOldKeys) {
    CrateoInboxProperties inbox(QVariantMap{{"version", 2}});
    // The merge stores the cleartext entry as the passphrase and removes its own key, so the text
    // is not held twice. The old package list is dropped, not carried over.
    inbox.setValues(
        QVariantMap{{"passphrase_cleartext", "pp"}, {"packages_received", QStringList{"x"}}, {"view_max_packages", 5}});
    EXPECT_EQ(inbox.passphrase(), "pp");
    EXPECT_FALSE(inbox.value("passphrase_cleartext").isValid());
    EXPECT_FALSE(inbox.value("packages_received").isValid());
    EXPECT_EQ(inbox.viewMaxPackages(), 5u);  // kept by a merge, reset only when built
    EXPECT_EQ(inbox.version(), 2);
}

// Hex DES-ECB text of plain under the legacy key text, as version 1 stored it.
QString legacyEncrypt(const std::string& plain) { return legacyEncryptWith(Tav::Core::Utils::legacyKeyText(), plain); }

TEST_F(TaskTest, VersionOnePassphraseMigration) {
    // Set up before the record, because the migration runs inside the constructor and logs from
    // there.
    RecordingLog log;
    CrateoInboxProperties old(QVariantMap{{"version", 1}, {"passphrase", legacyEncrypt("open sesame")}});
    EXPECT_EQ(old.passphrase(), "open sesame");
    EXPECT_EQ(old.version(), 2);
    EXPECT_TRUE(log.has("INFO: Migrating crateo inbox passphrase to secure storage from version 1"));
    EXPECT_FALSE(log.all().contains("open sesame"));

    // Not decryptable: the stored text stays and the record still moves on.
    CrateoInboxProperties broken(QVariantMap{{"version", 1}, {"passphrase", "00112233445566778899aabbccddeeff"}});
    EXPECT_EQ(broken.passphrase(), "00112233445566778899aabbccddeeff");
    EXPECT_EQ(broken.version(), 2);

    // At version 2 the stored text is taken as the passphrase itself, so the getter returns the
    // encrypted form and not "kept".
    CrateoInboxProperties current(QVariantMap{{"version", 2}, {"passphrase", legacyEncrypt("kept")}});
    EXPECT_NE(current.passphrase(), "kept");  // no migration at the current version
}

}  // namespace
