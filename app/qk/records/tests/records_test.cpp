// Plain and secure record models over a real key-value table file and the
// real password store, both in temp folders.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <QCoreApplication>

#include <chrono>
#include <string>
#include <thread>

#include "../../tests/LogLines.h"
#include "../../tests/QtApp.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "model/CoreServices.h"
#include "model/Properties.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "records/KVTableModel.h"

using Qk::Core::Error;
using Qk::Core::Keychain;
using Qk::Database::KVTableModel;
using Qk::Database::SecureKVTableModel;
using Qk::Database::SqliteKVDatabase;

namespace {

// A plain record.
class Note : public Core::Properties {
public:
    explicit Note(const QVariantMap& values, QObject* parent = nullptr) : Core::Properties(values, parent) {}
};

// A record with two secret fields.
class Login : public Core::Properties {
public:
    // The secret fields are marked in the constructor, so records the model builds from stored
    // rows carry the same marks as the ones a test builds by hand.
    explicit Login(const QVariantMap& values, QObject* parent = nullptr) : Core::Properties(values, parent) {
        addSecureKey("password");
        addSecureKey("token");
    }
};

std::shared_ptr<Note> note(const QString& id, const QString& text) {
    return std::make_shared<Note>(QVariantMap{{"id", id}, {"text", text}});
}
// A null argument leaves the key out of the record, while an empty but non-null one is stored as
// an empty value. So login("a2", "", QString()) has an empty "password" and no "token" at all.
std::shared_ptr<Login> login(const QString& id, const QString& password, const QString& token = QString()) {
    QVariantMap v{{"id", id}, {"user", "u-" + id}};
    if (!password.isNull()) v["password"] = password;
    if (!token.isNull()) v["token"] = token;
    return std::make_shared<Login>(v);
}

class RecordsTest : public ::testing::Test {
protected:
    // The key chain is one instance shared by the whole process, so it is pointed at this test's
    // own folder before any secret is read or written. Both tables exist before a test body runs.
    RecordsTest() {
        ensureQtApp();
        kc->setStoreFolder(QString::fromStdString(tmp_.path() + "/keychain"));
        db->open();
        db->createTable("sync");
        db->createTable("account");
    }
    // Removals of secrets can still be running in the background when a test ends. They are waited
    // for first, so that none is pending when the shared key chain changes folder.
    ~RecordsTest() override {
        kc->waitForBackground();
        kc->setStoreFolder(QString());
    }

    // The row's JSON text as stored, "<none>" without a row.
    std::string row(const std::string& table, const std::string& id) {
        // This reads through a separate SQLite connection instead of db, so it sees committed data
        // and nothing from a transaction still open in the store. The transaction tests rely on
        // that.
        sqlite3* raw = nullptr;
        sqlite3_open((tmp_.path() + "/var/tavela.data").c_str(), &raw);
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        // A table name cannot be a bound parameter in SQLite, so it is pasted in as a quoted
        // identifier, while the id is bound.
        sqlite3_prepare_v2(raw, ("select data from \"" + table + "\" where id=?").c_str(), -1, &st, nullptr);
        sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        // The column text belongs to the statement and is copied into the string before the
        // statement is finalized.
        if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
        sqlite3_close(raw);
        return out;
    }
    QString stored(const QString& id) {
        QString out;
        return kc->readPassword(id, out) == 0 ? out : QStringLiteral("<none>");
    }

    // Declaration order matters: keys_ and db take their paths from tmp_, so it has to be built
    // before them. In reverse, db is released before the folder object is destroyed.
    TempDir tmp_{"tv_rec"};
    ScopedEnv keys_{"TV_DATAPROTECT_DIR", tmp_.path() + "/keys"};
    Keychain* kc = Keychain::instance();
    std::shared_ptr<SqliteKVDatabase> db =
        std::make_shared<SqliteKVDatabase>(QString::fromStdString(tmp_.path() + "/var/tavela.data"));
};

}  // namespace

TEST_F(RecordsTest, PlainLoadSkipsRowsThatAreNotRecords) {
    // Three rows go in past the model: a proper record, one under an empty key, and one whose
    // value is the number 5 instead of a map. Only "a" may come back.
    ASSERT_EQ(0, db->put("sync", "a", QVariantMap{{"id", "a"}, {"text", "A"}}).code());
    ASSERT_EQ(0, db->put("sync", "", QVariantMap{{"id", "e"}}).code());
    ASSERT_EQ(0, db->put("sync", "b", 5).code());
    KVTableModel<Note> model(db, "sync");
    model.insert(note("stale", "dropped by load"));
    LogLines log;
    EXPECT_EQ(0, model.load().code());
    EXPECT_EQ(QList<QString>{"a"}, model.keys());
    EXPECT_EQ("A", model.item("a")->value("text").toString());
    EXPECT_EQ(1, log.count("WARNING: Empty id"));
    EXPECT_EQ(1, log.count("WARNING: Unexpected type: "));
    // An index just past the end or below zero gives a null record, so callers can probe without
    // checking the range first.
    EXPECT_FALSE(model.at(model.count()));
    EXPECT_FALSE(model.at(-1));
    EXPECT_EQ("a", model.at(0)->id());

    // A store failure leaves the records as they were.
    KVTableModel<Note> missing(db, "no_such_table");
    missing.insert(note("x", "kept"));
    EXPECT_EQ(-1, missing.load().code());
    EXPECT_TRUE(missing.contains("x"));
}

TEST_F(RecordsTest, PlainSaveRemoveAndSaveAll) {
    KVTableModel<Note> model(db, "sync");
    // Insertion order x, y, z gives the positions 0 and 2 expected below, looked up once by id and
    // once by record.
    for (const char* id : {"x", "y", "z"}) model.insert(note(id, QStringLiteral("t-%1").arg(id)));
    ASSERT_EQ(0, model.saveAll().code());
    EXPECT_EQ(0, model.indexOf(QStringLiteral("x")));
    EXPECT_EQ(2, model.indexOf(model.item("z")));

    // Removed and inserted again before saveAll: the row stays, rewritten.
    EXPECT_EQ(1, model.remove("x"));
    // remove returns the number of records taken out, so an unknown id gives 0 and is not an error
    // code.
    EXPECT_EQ(0, model.remove("never"));
    EXPECT_NE("<none>", row("sync", "x"));  // still there until saveAll
    model.insert(note("x", "again"));
    EXPECT_EQ(1, model.remove("y"));
    // One saveAll covers both kinds of change: "x" is written with its new text and the row of
    // "y", removed and not inserted again, is deleted.
    ASSERT_EQ(0, model.saveAll().code());
    EXPECT_NE(std::string::npos, row("sync", "x").find("again"));
    EXPECT_EQ("<none>", row("sync", "y"));

    // save writes one record and leaves memory alone.
    auto extra = note("w", "one");
    ASSERT_EQ(0, model.save(extra).code());
    EXPECT_NE("<none>", row("sync", "w"));
    EXPECT_FALSE(model.contains("w"));

    KVTableModel<Note> reloaded(db, "sync");
    ASSERT_EQ(0, reloaded.load().code());
    // "w" came from the single save, "x" and "z" from saveAll, and "y" stays gone. The keys are
    // expected in id order, though "w" was written last.
    EXPECT_EQ((QList<QString>{"w", "x", "z"}), reloaded.keys());
}

TEST_F(RecordsTest, SecretsGoToTheKeyChainUnderTheirIds) {
    struct {
        const char* app;
        // The prefix is what the application name adds to an entry's name. "Tavela Didez" adds
        // nothing, giving "account_a1_password", while "Other App" gives "Other
        // App_account_a1_password".
        QString prefix;
    } cases[] = {{"Tavela Didez", ""}, {"Other App", "Other App_"}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.app);
        // Both rounds share one table, and the first leaves the row of "a2" behind, so each round
        // starts by emptying it.
        db->clearTable("account");
        SecureKVTableModel<Login> model(db, "account", c.app);
        model.insert(login("a1", "hunter2", "bearer-abc"));
        model.insert(login("a2", "", QString()));
        ASSERT_EQ(0, model.saveAll().code());
        const std::string json = row("account", "a1");
        EXPECT_EQ(std::string::npos, json.find("hunter2"));
        EXPECT_EQ(std::string::npos, json.find("bearer-abc"));
        EXPECT_EQ(std::string::npos, json.find("password"));
        EXPECT_NE(std::string::npos, json.find("u-a1"));
        EXPECT_EQ("hunter2", stored(c.prefix + "account_a1_password"));
        EXPECT_EQ("bearer-abc", stored(c.prefix + "account_a1_token"));
        // An empty secret makes no entry in the key chain.
        EXPECT_FALSE(kc->hasPassword(c.prefix + "account_a2_password"));

        // A second model starts with no records in memory, so the secrets it shows were joined to
        // the rows by load.
        SecureKVTableModel<Login> reloaded(db, "account", c.app);
        ASSERT_EQ(0, reloaded.load().code());
        EXPECT_EQ("hunter2", reloaded.item("a1")->value("password").toString());
        EXPECT_EQ("bearer-abc", reloaded.item("a1")->value("token").toString());

        // Emptied, then saved: the entry goes.
        reloaded.item("a1")->setValue("password", QString());
        ASSERT_EQ(0, reloaded.save(reloaded.item("a1")).code());
        // Entries are deleted in the background, so the absence check has to wait. Without this
        // line the entry could still be there.
        kc->waitForBackground();
        EXPECT_FALSE(kc->hasPassword(c.prefix + "account_a1_password"));
        EXPECT_TRUE(kc->hasPassword(c.prefix + "account_a1_token"));

        // Removed and saved: the other entries go with the row.
        EXPECT_EQ(1, reloaded.remove("a1"));
        ASSERT_EQ(0, reloaded.saveAll().code());
        kc->waitForBackground();
        EXPECT_FALSE(kc->hasPassword(c.prefix + "account_a1_token"));
        EXPECT_EQ("<none>", row("account", "a1"));
    }
}

TEST_F(RecordsTest, ASecretTooLongForTheKeyChainIsSealedInTheRow) {
    // The token is 3 + 3000 = 3003 characters, over what the key chain takes, while "short" and
    // "first-token" fit.
    const QString longToken = QStringLiteral("eyJ") + QString(3000, QLatin1Char('t'));
    {
        SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
        // The token is first saved short, so that it has a key-chain entry. Saving the long value
        // must then also remove that entry, or an outdated token would remain beside the sealed
        // one.
        model.insert(login("a1", "short", "first-token"));
        ASSERT_EQ(0, model.saveAll().code());
        ASSERT_TRUE(kc->hasPassword("account_a1_token"));
        model.item("a1")->setValue("token", longToken);
        ASSERT_EQ(0, model.saveAll().code());
    }
    kc->waitForBackground();
    const std::string json = row("account", "a1");
    // A run of 100 equal letters is enough to find the token in the clear, even if only part of it
    // had been written.
    EXPECT_EQ(std::string::npos, json.find(std::string(100, 't')));  // never in the clear
    EXPECT_NE(std::string::npos, json.find("\"token_protected\""));
    EXPECT_FALSE(kc->hasPassword("account_a1_token"));  // the short value's entry is gone

    SecureKVTableModel<Login> reloaded(db, "account", "Tavela Didez");
    ASSERT_EQ(0, reloaded.load().code());
    EXPECT_EQ(longToken, reloaded.item("a1")->value("token").toString());
    // "token_protected" exists in the stored row alone. After load the record holds the opened
    // value under "token" and no trace of the sealed form.
    EXPECT_FALSE(reloaded.item("a1")->values().contains("token_protected"));
    EXPECT_EQ("short", reloaded.item("a1")->value("password").toString());

    // Emptied: the sealed form leaves the row.
    reloaded.item("a1")->setValue("token", QString());
    ASSERT_EQ(0, reloaded.saveAll().code());
    EXPECT_EQ(std::string::npos, row("account", "a1").find("token_protected"));
}

TEST_F(RecordsTest, ASealedSecretThatNoLongerOpensLeavesTheFieldEmpty) {
    // The value is well-formed Base64 of 80 equal bytes, so the text decodes and the failure comes
    // from opening it.
    QVariantMap values{{"id", "a1"}, {"user", "u"}, {"token_protected", QString(QByteArray(80, 'A').toBase64())}};
    ASSERT_EQ(0, db->put("account", "a1", values).code());
    SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
    LogLines log;
    // One secret that cannot be opened does not fail the load: the record is kept with an empty
    // field, and the log gets a warning, not an error.
    ASSERT_EQ(0, model.load().code());
    EXPECT_TRUE(model.item("a1")->value("token").toString().isEmpty());
    EXPECT_FALSE(model.item("a1")->values().contains("token_protected"));
    EXPECT_EQ(1, log.count("WARNING: Sealed secret account_a1_token no longer opens"));
    EXPECT_EQ(0, log.errors()) << log.all().toStdString();
}

TEST_F(RecordsTest, ALegacyRowMovesItsSecretOutAtOnce) {
    // Writing through the store instead of the model puts the password into the row as plain JSON,
    // which the secure model's own save would not do.
    ASSERT_EQ(0,
              db->put("account", "old", QVariantMap{{"id", "old"}, {"user", "u"}, {"password", "legacy-pw"}}).code());
    SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
    // Debug lines are captured as well, so the last check covers them when it looks for the secret
    // in the log.
    LogLines log(Qk::Core::LevelDebug);
    ASSERT_EQ(0, model.load().code());
    EXPECT_EQ("legacy-pw", model.item("old")->value("password").toString());  // kept in memory
    EXPECT_EQ("legacy-pw", stored("account_old_password"));
    // The test never calls save, so it is load itself that stored the secret in the key chain and
    // rewrote the row without it.
    EXPECT_EQ(std::string::npos, row("account", "old").find("legacy-pw"));  // saved right away
    EXPECT_TRUE(log.has("INFO: migration entry into key-chain: account_old_password"));
    EXPECT_FALSE(log.all().contains("legacy-pw")) << log.all().toStdString();
}

TEST_F(RecordsTest, AKeyChainFailureKeepsTheRowUnwritten) {
    SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
    // An id too long for the key chain makes its write fail.
    const QString longId(300, QLatin1Char('i'));
    auto bad = login(longId, "pw");
    model.insert(login("a", "fine"));
    model.insert(bad);
    LogLines log;
    // The key chain's code 22 reaches the caller through both save and saveAll. Since the row is
    // absent afterwards, a record whose secret was not stored is never left in the table without
    // it.
    EXPECT_EQ(22, model.save(bad).code());
    EXPECT_EQ("<none>", row("account", longId.toStdString()));
    EXPECT_TRUE(log.has("ERROR: Secure password save fail for password"));
    EXPECT_EQ(22, model.saveAll().code());
    EXPECT_NE("<none>", row("account", "a"));  // written before the failing one
}

TEST_F(RecordsTest, SecureRemoveOfAnUnknownIdIsRefused) {
    SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
    LogLines log;
    // The return value is the same 0 as for the plain model, and the refusal shows in the log as
    // an error.
    EXPECT_EQ(0, model.remove("nobody"));
    EXPECT_TRUE(log.has("ERROR: SecureKVTableModel<T>::remove found null entry."));
}

TEST_F(RecordsTest, TheRegistryMakesAndOpensOneStoreOnTheInstalledPath) {
    const QString path = QString::fromStdString(tmp_.path() + "/registry/var/tavela.data");
    // The path is installed before the first request for the store, because that request opens it
    // there.
    Core::setKVDatabasePath(path);
    EXPECT_EQ(path, Core::kvDatabasePath());
    auto first = Core::getKVDatabase();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, Core::getKVDatabase());
    EXPECT_TRUE(Core::getLmdbKVDatabase());
    EXPECT_EQ(0, first->createTable("settings").code());
    EXPECT_EQ(0, first->put("settings", "user", QVariantMap{{"k", "v"}}).code());
    Core::releaseKVDatabases();
    // The path is global to the process, so it is reset for the tests that follow.
    Core::setKVDatabasePath(QString());

    // A separate store object on the same file proves that the data reached the disk and not just
    // the registry's instance.
    SqliteKVDatabase reopened(path);
    EXPECT_EQ(0, reopened.open().code());  // version 1 was written
    QVariant value;
    EXPECT_EQ(0, reopened.get("settings", "user", value).code());
    EXPECT_EQ("v", value.toMap().value("k").toString());
}

// ---- transactions of the store ----

TEST_F(RecordsTest, ATransactionCommitsTogetherOrNotAtAll) {
    ASSERT_EQ(0, db->beginTransaction().code());
    ASSERT_EQ(0, db->put("sync", "a", QVariantMap{{"id", "a"}}).code());
    ASSERT_EQ(0, db->rollbackTransaction().code());
    EXPECT_EQ("<none>", row("sync", "a"));

    ASSERT_EQ(0, db->beginTransaction().code());
    ASSERT_EQ(0, db->put("sync", "b", QVariantMap{{"id", "b"}}).code());
    // putAll joins the open transaction instead of opening its own.
    ASSERT_EQ(0, db->putAll("sync", {{"c", QVariantMap{{"id", "c"}}}, {"d", QVariantMap{{"id", "d"}}}}).code());
    // clearTable runs inside the open transaction as well and must not end it, or "b" would
    // already be visible in the next check.
    ASSERT_EQ(0, db->clearTable("account").code());
    EXPECT_EQ("<none>", row("sync", "b"));  // not visible to another connection yet
    ASSERT_EQ(0, db->commitTransaction().code());
    for (const char* id : {"b", "c", "d"}) EXPECT_NE("<none>", row("sync", id)) << id;

    // The scope form rolls back unless committed.
    {
        Qk::Database::KVTransaction transaction(*db);
        ASSERT_EQ(0, transaction.began().code());
        // Leaving the block without a commit undoes this removal, so "b" is still there
        // afterwards.
        ASSERT_EQ(0, db->remove("sync", "b").code());
    }
    EXPECT_NE("<none>", row("sync", "b"));
    EXPECT_NE(0, db->commitTransaction().code()) << "no transaction is open";
}

TEST_F(RecordsTest, AnInnerRollbackFailsTheOuterCommit) {
    ASSERT_EQ(0, db->beginTransaction().code());
    ASSERT_EQ(0, db->put("sync", "x", QVariantMap{{"id", "x"}}).code());
    // A nested begin succeeds but opens no independent unit. Rolling it back dooms the outer one
    // too, so "x", written before the inner begin, is lost together with "y".
    ASSERT_EQ(0, db->beginTransaction().code());
    ASSERT_EQ(0, db->put("sync", "y", QVariantMap{{"id", "y"}}).code());
    ASSERT_EQ(0, db->rollbackTransaction().code());
    // The failing commit still ends the transaction: the later put of "z" is at once visible to
    // the other connection.
    EXPECT_NE(0, db->commitTransaction().code());
    EXPECT_EQ("<none>", row("sync", "x"));
    EXPECT_EQ("<none>", row("sync", "y"));
    // The store works normally afterwards.
    ASSERT_EQ(0, db->put("sync", "z", QVariantMap{{"id", "z"}}).code());
    EXPECT_NE("<none>", row("sync", "z"));
}

TEST_F(RecordsTest, AnotherThreadWaitsForTheTransaction) {
    ASSERT_EQ(0, db->beginTransaction().code());
    ASSERT_EQ(0, db->put("sync", "mine", QVariantMap{{"id", "mine"}}).code());
    // The start value differs from 0 and from the -1 of a store failure, so a put that never ran
    // cannot pass for a result.
    int theirs = -2;
    std::thread other([&] { theirs = db->put("sync", "theirs", QVariantMap{{"id", "theirs"}}).code(); });
    // Whatever the other thread has reached, it cannot write before the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ("<none>", row("sync", "theirs"));
    // The commit has to come before the join. The other thread's put waits for this transaction,
    // so joining first would block both for good.
    ASSERT_EQ(0, db->commitTransaction().code());
    other.join();
    EXPECT_EQ(0, theirs);
    EXPECT_NE("<none>", row("sync", "mine"));
    EXPECT_NE("<none>", row("sync", "theirs"));
}

// Removals held back: a removed record's secrets stay in the store until the
// last hold ends, then go together; a record stored again under a removed
// id keeps the secret it wrote.
TEST_F(RecordsTest, HeldSecretRemovalsGoTogetherAndSpareARecordStoredAgain) {
    SecureKVTableModel<Login> model(db, "account", "Tavela Didez");
    model.insert(login("a1", "pw-1", "tok-1"));
    model.insert(login("a2", "pw-2", QString()));
    ASSERT_EQ(0, model.saveAll().code());

    // Holds are counted: two here need two releases before any secret goes.
    model.holdSecretRemovals();
    model.holdSecretRemovals();
    EXPECT_EQ(1, model.remove("a1"));
    EXPECT_EQ(1, model.remove("a2"));
    model.insert(login("a2", "pw-2 again", QString()));
    // This save writes the new password under the same entry name that the pending removal of "a2"
    // covers, so the last release has to skip it.
    ASSERT_EQ(0, model.save(model.item("a2")).code());
    model.releaseSecretRemovals();
    kc->waitForBackground();
    EXPECT_EQ("pw-1", stored("account_a1_password"));  // an outer hold remains
    EXPECT_EQ("tok-1", stored("account_a1_token"));

    model.releaseSecretRemovals();
    kc->waitForBackground();
    EXPECT_FALSE(kc->hasPassword("account_a1_password"));
    EXPECT_FALSE(kc->hasPassword("account_a1_token"));
    EXPECT_EQ("pw-2 again", stored("account_a2_password"));

    // Without a hold, a removal goes at once again.
    EXPECT_EQ(1, model.remove("a2"));
    kc->waitForBackground();
    EXPECT_FALSE(kc->hasPassword("account_a2_password"));
}
