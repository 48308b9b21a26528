// The result value and the key-chain adapter over the real password store
// in a temp folder, with data-protection keys in another.
#include <gtest/gtest.h>

#include <QString>

#include <string>

#include "LogLines.h"
#include "QtApp.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "qk/Error.h"
#include "qk/Keychain.h"

using Qk::Core::Error;
using Qk::Core::Keychain;

// An Error logs itself when it is built from a code or message, and its last argument picks the
// level. The test counts the collected lines after each step to show which steps write one.
TEST(ErrorTest, ValueTextAndLogLevels) {
    LogLines log(Qk::Core::LevelInfo);
    Error ok;
    EXPECT_EQ(0, ok.code());
    EXPECT_TRUE(ok == 0);
    // With false the line goes out at debug level, so a collector set to info must stay empty even
    // though the code is nonzero.
    Error quiet(93100, QString(), false);
    EXPECT_EQ(0, log.lines().size());  // debug level, below the threshold

    Error loud(QStringLiteral("broken"), -1, true);
    EXPECT_TRUE(loud != 0);
    EXPECT_EQ("Error[message=broken code=-1]", loud.toString());
    EXPECT_EQ(QStringList{"ERROR: Error[message=broken code=-1]"}, log.lines());

    // Errors are passed up by value, so a copy that logged again would repeat one failure at each
    // layer. The count stays at the single line from building loud.
    Error copy = loud;  // copies log nothing
    copy.setCode(5);
    EXPECT_EQ(5, copy.code());
    EXPECT_EQ("broken", copy.message());
    EXPECT_EQ(1, log.lines().size());

    LogLines debug(Qk::Core::LevelDebug);
    Error atDebug(7, QStringLiteral("m"), false);
    EXPECT_EQ(QStringList{"DEBUG: Error[message=m code=7]"}, debug.lines());
}

namespace {

// The key chain is one shared instance, so each test points it at its own temp folder and resets
// that afterwards. tmp_ must stay declared before keys_, whose initializer uses its path; members
// are destroyed in reverse order, so the variable is released before the folder object.
class KeychainTest : public ::testing::Test {
protected:
    KeychainTest() {
        ensureQtApp();
        kc->setStoreFolder(QString::fromStdString(tmp_.path() + "/store"));
    }
    ~KeychainTest() override {
        // Removals still queued must finish against this test's folder. Without the wait they
        // could run after the store folder has changed or the temp folder object is gone.
        kc->waitForBackground();
        kc->setStoreFolder(QString());
    }

    TempDir tmp_{"tv_qkc"};
    ScopedEnv keys_{"TV_DATAPROTECT_DIR", tmp_.path() + "/keys"};
    Keychain* kc = Keychain::instance();
};

}  // namespace

TEST_F(KeychainTest, WritesReadsAndRemoves) {
    EXPECT_FALSE(kc->hasPassword("account_a1_password"));
    EXPECT_EQ(0, kc->writePassword("account_a1_password", QString::fromUtf8("pässwörd")).code());
    EXPECT_TRUE(kc->hasPassword("account_a1_password"));
    QString out;
    EXPECT_EQ(0, kc->readPassword("account_a1_password", out).code());
    EXPECT_EQ(QString::fromUtf8("pässwörd"), out);
    EXPECT_TRUE(kc->holdsPassword("account_a1_password", QString::fromUtf8("pässwörd")));
    // One character too many here and one too few below: a comparison that stopped at the shorter
    // length would accept them.
    EXPECT_FALSE(kc->holdsPassword("account_a1_password", QString::fromUtf8("pässwörd2")));
    EXPECT_FALSE(kc->holdsPassword("account_a1_password", QString::fromUtf8("pässwör")));
    // The comparison comes after a removal queued before it.
    kc->removePasswordInBackground("account_a1_password");
    EXPECT_FALSE(kc->holdsPassword("account_a1_password", QString::fromUtf8("pässwörd")));
    // The queued removal took the entry away, so it is written again to give the direct removal
    // something to delete.
    ASSERT_EQ(0, kc->writePassword("account_a1_password", QString::fromUtf8("pässwörd")).code());
    EXPECT_EQ(0, kc->removePassword("account_a1_password").code());
    EXPECT_FALSE(kc->hasPassword("account_a1_password"));

    QString untouched = "keep";
    LogLines log;
    // A missing entry gives a nonzero code with an empty message and leaves the output argument as
    // it was, so callers must check the code and not the string.
    Error missing = kc->readPassword("account_a1_password", untouched);
    EXPECT_NE(0, missing.code());
    EXPECT_TRUE(missing.message().isEmpty());
    EXPECT_EQ("keep", untouched);
    EXPECT_FALSE(kc->holdsPassword("account_a1_password", "x"));
    EXPECT_EQ(1, log.errors());  // the failed read; the question logs nothing
}

// A record's secrets are removed whether each was ever set: an id without
// an entry is removed quietly, in the background as well.
// A write the store cannot make says why: the reason reaches the user in
// "... could not be saved: <reason>".
TEST_F(KeychainTest, AFailedWriteCarriesTheStoresReason) {
    // A regular file stands where the store path needs a folder, so nothing can be created beneath
    // it. Unlike a permission change, this also fails for a process running as root.
    const std::string blocker = tmp_.path() + "/a-file";
    FILE* f = fopen(blocker.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    kc->setStoreFolder(QString::fromStdString(blocker + "/store"));
    const Error one = kc->writePassword("account_a1_password", "pw");
    EXPECT_NE(0, one.code());
    EXPECT_FALSE(one.message().isEmpty());
    // The batch call must hand back a reason just as the single write does.
    const Error batch = kc->writePasswords({{"account_a1_password", "pw"}, {"account_a2_password", "pw2"}});
    EXPECT_NE(0, batch.code());
    EXPECT_FALSE(batch.message().isEmpty());
}

TEST_F(KeychainTest, RemovingAnIdWithoutAnEntryIsNoError) {
    LogLines log;
    EXPECT_EQ(0, kc->removePassword("account_a1_storage_password").code());
    kc->removePasswordInBackground("account_a1_storage_password");
    // The queued removal may log from the background, so the error count means nothing until the
    // queue is empty.
    kc->waitForBackground();
    EXPECT_EQ(0, log.errors()) << log.all().toStdString();
}

TEST_F(KeychainTest, PasswordAndIdLimits) {
    const QString longest(Keychain::kMaxPasswordBytes, QLatin1Char('p'));
    ASSERT_EQ(0, kc->writePassword("id", longest).code());
    QString out;
    ASSERT_EQ(0, kc->readPassword("id", out).code());
    EXPECT_EQ(longest, out);  // 1024 bytes come back whole
    // 1024 bytes of two-byte characters fit as well.
    const QString wide(Keychain::kMaxPasswordBytes / 2, QChar(0xE9));
    ASSERT_EQ(0, kc->writePassword("wide", wide).code());
    ASSERT_EQ(0, kc->readPassword("wide", out).code());
    EXPECT_EQ(wide, out);

    const QString longId(Keychain::kMaxIdBytes + 1, QLatin1Char('i'));
    const QString maxId(Keychain::kMaxIdBytes, QLatin1Char('i'));
    // A code of 0 marks a write that must succeed. The two id cases sit on either side of the
    // limit: 255 bytes pass, 256 are refused.
    struct {
        const char* what;
        QString id;
        QString password;
        int code;
    } cases[] = {
        {"empty password", "id", "", 22},
        {"1025 bytes", "id", longest + "p", 22},
        {"id of 256 bytes", longId, "x", 22},
        {"id of 255 bytes", maxId, "x", 0},
    };
    for (auto& c : cases) {
        LogLines log;
        Error e = kc->writePassword(c.id, c.password);
        EXPECT_EQ(c.code, e.code()) << c.what;
        // A refusal logs exactly one error line and a success none, so the expected count follows
        // from the code.
        EXPECT_EQ(c.code ? 1 : 0, log.errors()) << c.what << ": " << log.all().toStdString();
        if (c.code) {
            // The line names the store's reason.
            EXPECT_EQ(1, log.count(QStringLiteral(" code=%1]").arg(c.code))) << c.what;
            EXPECT_EQ(0, log.count(QStringLiteral("Error[message= code="))) << c.what;
        }
    }
    // The refused writes left the earlier value alone.
    ASSERT_EQ(0, kc->readPassword("id", out).code());
    // Both the empty and the 1025-byte password were aimed at this id. out last held the wide
    // text, so equality also proves that this read filled it.
    EXPECT_EQ(longest, out);
    EXPECT_FALSE(kc->hasPassword(longId));
    // An id over the limit is refused with 22, not treated as absent; removing an id that is
    // merely absent returns 0.
    EXPECT_EQ(22, kc->readPassword(longId, out).code());
    EXPECT_EQ(22, kc->removePassword(longId).code());
}

TEST_F(KeychainTest, AQueuedRemovalNeverDeletesALaterWrite) {
    const QString id = "transfer_t1_host_password";
    ASSERT_EQ(0, kc->writePassword(id, "old").code());
    // The race depends on timing, so it is run five times. Each round writes a different value,
    // which also exposes a stale one left from the round before.
    for (int round = 0; round < 5; ++round) {
        // Work ahead of it in the queue gives a racing write every chance.
        for (int i = 0; i < 10; ++i) kc->removePasswordInBackground(QStringLiteral("other_%1").arg(i));
        kc->removePasswordInBackground(id);
        const QString fresh = QStringLiteral("new-%1").arg(round);
        ASSERT_EQ(0, kc->writePassword(id, fresh).code());
        // A removal that ran late would have done its damage by the time the queue is empty, so
        // the read comes after this.
        kc->waitForBackground();
        QString out;
        ASSERT_EQ(0, kc->readPassword(id, out).code()) << "round " << round;
        EXPECT_EQ(fresh, out);
    }
    // With no write after it, the removal must take effect. This rules out passing the rounds
    // above by dropping queued removals.
    kc->removePasswordInBackground(id);
    kc->waitForBackground();
    EXPECT_FALSE(kc->hasPassword(id));
}

TEST_F(KeychainTest, ProtectedBlobsOpenOnlyWhole) {
    const QByteArray secret(5000, 's');
    QByteArray blob;
    ASSERT_EQ(0, kc->protect(secret, blob).code());
    // The secret is one repeated byte, so a run of sixteen in the blob would mean plain text had
    // been carried over.
    EXPECT_FALSE(blob.contains(QByteArray(16, 's')));
    QByteArray back;
    ASSERT_EQ(0, kc->unprotect(blob, back).code());
    EXPECT_EQ(secret, back);
    // Flipping one bit in the middle must make the whole blob fail, with no partial output: none
    // keeps its old content.
    blob[blob.size() / 2] = static_cast<char>(blob[blob.size() / 2] ^ 1);
    LogLines log;
    QByteArray none("keep");
    EXPECT_NE(0, kc->unprotect(blob, none).code());
    EXPECT_EQ("keep", none);
    EXPECT_EQ(0, log.errors());  // the caller reports it
}
