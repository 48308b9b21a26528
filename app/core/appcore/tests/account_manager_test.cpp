// The account manager on a real data file and the real password store: rows
// without secrets, the moving of old plain secrets, loading once, the
// look-ups, adding and removing with their signals, property changes, the
// validity rules and the sign-on token kept per account id.
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include "AccountManager.h"
#include "AccountManagerFixture.h"

namespace {

using Core::AccountManager;
using Core::AccountProperties;
using Core::SAccount;

// Runs the same round under two application names, because the name decides how the password store
// keys begin: "Frame Test" gives "Frame Test_account_<id>_password", while the second name gives
// "account_<id>_password" with nothing in front.
TEST_F(AccountManagerTest, SecretsGoToThePasswordStoreUnderTheApplicationPrefix) {
    struct Case {
        const char* application;
        QString prefix;
    };
    const Case cases[] = {{"Frame Test", "Frame Test_"}, {"Tavela Didez", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.application);
        // The application name is state of the whole process, so it is set before the manager is
        // made and holds for both managers of the round.
        QCoreApplication::setApplicationName(QString::fromLatin1(c.application));
        auto manager = makeManager();
        manager->loadAccounts();
        SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "ann", "s3cret");
        account->properties()->setStoragePassword("st0re");
        manager->insert(account);
        ASSERT_TRUE(manager->contains(account->id()));

        // The row is checked twice: by key, and as raw text, which would also reveal the password
        // if it had been saved under some other key.
        const QVariantMap row = storedRow(account->id());
        EXPECT_EQ(row.value("name").toString(), "Work");
        EXPECT_FALSE(row.contains("password"));
        EXPECT_FALSE(row.contains("storage_password"));
        EXPECT_FALSE(rowText(account->id()).contains("s3cret"));
        EXPECT_EQ(keychainText(c.prefix + "account_" + account->id() + "_password"), "s3cret");
        EXPECT_EQ(keychainText(c.prefix + "account_" + account->id() + "_storage_password"), "st0re");

        // A restart reads the secrets back.
        auto again = makeManager();
        // The second manager has its own list and reads the same table, so what it finds must come
        // from the data file and the password store, not from the memory of the first.
        again->loadAccounts();
        SAccount loaded = again->findById(account->id());
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->properties()->password(), "s3cret");
        EXPECT_EQ(loaded->properties()->storagePassword(), "st0re");
        // The account is removed while the application name still matches its keys. The wait lets
        // the store's background work end before the next round changes that name.
        manager->remove(account->id());
        Qk::Core::Keychain::instance()->waitForBackground();
    }
}

TEST_F(AccountManagerTest, PlainSecretsOfAnOldRowMoveToThePasswordStoreOnLoad) {
    db->createTable("account");
    const QString id = "0b5b3d2e-1111-4222-8333-944455556666";
    // The row is put straight into the table, past the manager, since insert would have moved the
    // secrets out of it. A result of 0 means success.
    ASSERT_EQ(db->put("account", id,
                      QVariantMap{{"id", id},
                                  {"version", 2},
                                  {"name", "Old"},
                                  {"host", "https://old.example.com"},
                                  {"user", "bob"},
                                  {"password", "plain-pw"},
                                  {"storage_password", "plain-st"}}),
              0);
    auto manager = makeManager();
    // Loading itself emits added, so the spy has to be attached before loadAccounts; attached
    // afterwards it would count 0.
    QSignalSpy added(manager.get(), &AccountManager::added);
    manager->loadAccounts();
    // An ASSERT, not an EXPECT: the next lines index the first signal and dereference the account
    // that was found, which would fail badly if nothing had been loaded.
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added.at(0).at(0).toString(), id);
    EXPECT_EQ(manager->findById(id)->properties()->password(), "plain-pw");
    EXPECT_FALSE(rowText(id).contains("plain-pw"));
    EXPECT_FALSE(rowText(id).contains("plain-st"));
    EXPECT_EQ(keychainText("Frame Test_account_" + id + "_password"), "plain-pw");
    EXPECT_EQ(keychainText("Frame Test_account_" + id + "_storage_password"), "plain-st");
}

// The bytes of the data file and of any journal or log beside it, read by
// another process: a descriptor this one closed would drop the locks of a
// connection still open on the file.
QByteArray dataFileBytes(const QString& file) {
    // Names of absent files are left out because cat exits with an error for a missing file, and
    // one missing journal would then turn the whole result into an empty array.
    QStringList present;
    for (const QString& suffix : {QString(), QStringLiteral("-journal"), QStringLiteral("-wal")})
        if (QFile::exists(file + suffix)) present << file + suffix;
    QProcess cat;
    cat.start(QStringLiteral("cat"), present);
    // Failure is reported as an empty array. Since that contains no secret either, callers must
    // first check that some expected text is present before they trust the absence of another.
    if (!cat.waitForFinished() || cat.exitCode() != 0) return QByteArray();
    return cat.readAllStandardOutput();
}

// An older version wrote its account row, password in the clear, a few
// times with an SQLite that leaves freed bytes as they were: the file's
// free space holds old copies of the row. Once the secrets are moved out,
// none of them is readable in the file, nor in a journal or log beside it:
// neither once the program has closed the file nor while it runs on with
// the file in write-ahead-log mode, where a rebuilt file waits in the log
// until a checkpoint.
TEST_F(AccountManagerTest, AMigratedOldRowLeavesNoReadableSecretInTheDataFile) {
    struct Case {
        const char* journalMode;
        bool readWhileOpen;
    };
    // The DELETE round reads the file after everything is closed. The WAL round must read while
    // the connection is open, because SQLite normally copies the log back into the file and
    // deletes it when the last connection closes.
    const Case cases[] = {{"DELETE", false}, {"WAL", true}};
    const QString id = "0b5b3d2e-1111-4222-8333-944455557777";
    const QByteArray password = "plain-pw-4711";
    const QByteArray storagePassword = "plain-st-4712";
    // With pages of 4096 bytes, 20000 characters take about five pages, so the row cannot fit on
    // one and SQLite continues it on overflow pages.
    constexpr int kLongNote = 20000;  // several pages of the file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.journalMode);
        // A file for each mode, so the WAL round does not start from the pages or the journal mode
        // left by the DELETE round.
        const QString file = dir("var") + QStringLiteral("/older-%1.data").arg(QLatin1String(c.journalMode));
        db = std::make_shared<Qk::Database::SqliteKVDatabase>(file);
        ASSERT_EQ(db->open(), 0);
        ASSERT_EQ(db->createTable("account"), 0);
        {
            // A connection of its own, as secure_delete is a setting of the connection. The
            // enclosing block makes sure that the query and the handle are destroyed before
            // removeDatabase, which Qt requires of a connection no longer in use.
            QSqlDatabase older = QSqlDatabase::addDatabase("QSQLITE", "older-version");
            older.setDatabaseName(file);
            ASSERT_TRUE(older.open());
            QSqlQuery query(older);
            // Some SQLite builds overwrite deleted content with zeros by default. With that on, no
            // old copy would survive and the test would have nothing to find.
            ASSERT_TRUE(query.exec("PRAGMA secure_delete = OFF"));
            ASSERT_TRUE(query.exec(QStringLiteral("PRAGMA journal_mode = %1").arg(QLatin1String(c.journalMode))));
            // The row once held a long note, which put its secrets on pages
            // of their own; saved again without it, those pages became free
            // space with their bytes as they were.
            const auto write = [&query](const char* sql, const QString& rowId, const QVariantMap& row) {
                // Returns false when either prepare or exec fails, so that the caller's ASSERT can
                // stop the test and print the query's last error.
                if (!query.prepare(sql)) return false;
                query.bindValue(":id", rowId);
                query.bindValue(":data", QString::fromUtf8(QJsonDocument::fromVariant(row).toJson()));
                return query.exec();
            };
            // QVariantMap and the JSON made from it order their keys, so "note" comes before
            // "password" and "storage_password". The 20000 characters therefore push both secrets
            // towards the end of the text, onto the last overflow pages.
            QVariantMap row{{"id", id},
                            {"version", 2},
                            {"name", "Old"},
                            {"host", "https://old.example.com"},
                            {"note", QString(kLongNote, QLatin1Char('x'))},
                            {"user", "bob"},
                            {"password", QString::fromLatin1(password)},
                            {"storage_password", QString::fromLatin1(storagePassword)}};
            ASSERT_TRUE(write("insert into account (id, data) values (:id, :data)", id, row))
                << query.lastError().text().toStdString();
            // Without the note the row is short enough for a single page. The update writes the
            // secrets there anew and releases the overflow pages, which keep the first copy.
            row.remove("note");
            ASSERT_TRUE(write("update account set data = :data where id = :id", id, row));
            // An active statement can keep the connection busy, so the query is finished before
            // the close.
            query.finish();
            older.close();
        }
        QSqlDatabase::removeDatabase("older-version");
        // Proves the starting point: at least two copies, one live and one in free space. With a
        // single copy, the checks below could pass without the free space ever being cleaned.
        ASSERT_GT(dataFileBytes(file).count(password), 1);  // the row and an old copy of it

        auto manager = makeManager();
        manager->loadAccounts();
        ASSERT_TRUE(manager->findById(id));
        EXPECT_EQ(manager->findById(id)->properties()->password(), QString::fromLatin1(password));
        // The live row must be free of the password before the raw bytes are worth examining;
        // otherwise a hit in the file would say nothing about leftover copies.
        ASSERT_FALSE(rowText(id).contains(QString::fromLatin1(password)));
        Qk::Core::Keychain::instance()->waitForBackground();
        // For the closed case the manager goes first and its database after it, so that nothing
        // uses the database once it is shut.
        if (!c.readWhileOpen) {
            manager.reset();
            db->close();
        }
        const QByteArray bytes = dataFileBytes(file);
        // Guards the two checks below: an empty result from a failed read would contain no secrets
        // and let them pass.
        ASSERT_TRUE(bytes.contains("https://old.example.com"));  // the row itself is there
        EXPECT_FALSE(bytes.contains(password));
        EXPECT_FALSE(bytes.contains(storagePassword));
        // In the DELETE round the manager is already gone, and resetting an empty pointer does
        // nothing; in the WAL round this is where the file is finally closed.
        manager.reset();
        db->close();
        // Both rounds use the same id and hence the same keys. Entries left from the first round
        // could supply the password in the second and hide a move that did not happen.
        Qk::Core::Keychain::instance()->removePasswords(
            {"Frame Test_account_" + id + "_password", "Frame Test_account_" + id + "_storage_password"});
    }
}

TEST_F(AccountManagerTest, LoadingReadsTheTableOnce) {
    // Declared outside the block because its id is needed at the end, after the manager that wrote
    // it has been destroyed.
    auto first = AccountManager::createAccount("One", "https://one.example.com", "u", "p");
    {
        auto writer = makeManager();
        writer->loadAccounts();
        writer->insert(first);
    }
    auto manager = makeManager();
    QSignalSpy added(manager.get(), &AccountManager::added);
    manager->loadAccounts();
    // A row that appears later is not picked up by a second call.
    ASSERT_EQ(db->put("account", "late", QVariantMap{{"id", "late"}, {"name", "Late"}}), 0);
    // The table now holds two rows, but count and the number of added signals must both stay at 1:
    // a repeated call neither reads the late row nor announces the first one again.
    manager->loadAccounts();
    EXPECT_EQ(manager->count(), 1);
    EXPECT_EQ(added.count(), 1);
    EXPECT_TRUE(manager->findById(first->id()));
}

TEST_F(AccountManagerTest, AnUnreadableTableLeavesTheListEmptyAndSilent) {
    // The database is closed before its file is replaced by a folder. SQLite cannot open a folder
    // as a database, so the read fails whatever the permissions of the user running the test.
    db->close();
    QFile::remove(dataFile());
    ASSERT_TRUE(QDir().mkpath(dataFile()));  // a folder where the file should be
    auto manager = makeManager();
    QSignalSpy added(manager.get(), &AccountManager::added);
    manager->loadAccounts();
    EXPECT_EQ(manager->count(), 0);
    EXPECT_EQ(added.count(), 0);
}

TEST_F(AccountManagerTest, LookUpsByIdNameAndHost) {
    auto manager = makeManager();
    manager->loadAccounts();
    SAccount work = add(*manager, "Work", "https://files.example.com:8443/base");
    SAccount home = add(*manager, "Home", "http://home.example.org");
    SAccount second = add(*manager, "Second", "files.example.com");
    // Of two accounts on one host, the first in id order is found.
    const SAccount firstOnHost = work->id() < second->id() ? work : second;
    const SAccount secondOnHost = firstOnHost == work ? second : work;

    // Ids: trimmed and any case.
    EXPECT_EQ(manager->findById("  " + work->id().toUpper() + "\t"), work);
    EXPECT_FALSE(manager->findById(""));
    EXPECT_FALSE(manager->findById("missing"));

    // Names: exact, or ignoring case; the account to skip is passed over.
    EXPECT_EQ(manager->findByName("Work"), work);
    EXPECT_FALSE(manager->findByName("work"));
    EXPECT_EQ(manager->findByNameIgnoreCase("WORK"), work);
    // With "Work" itself skipped no other account has that name, so the look-up returns a null
    // pointer. This is how a caller can ask whether a name is taken by someone else.
    EXPECT_FALSE(manager->findByName("Work", work));
    EXPECT_TRUE(manager->hasAccountNamed("Work"));
    EXPECT_FALSE(manager->hasAccountNamed("Work", work));
    EXPECT_EQ(manager->accountsNamed("hOmE"), QList<SAccount>{home});

    // Hosts: only the host part counts, whatever the scheme, port or path.
    struct HostCase {
        QString url;
        SAccount skip;
        SAccount expected;
        int all;
    };
    const HostCase cases[] = {
        {"https://files.example.com", SAccount(), firstOnHost, 2},
        {"sftp://files.example.com:33001/other", SAccount(), firstOnHost, 2},
        {"files.example.com", firstOnHost, secondOnHost, 1},
        {"HOME.example.org", SAccount(), home, 1},
        {"https://example.com", SAccount(), SAccount(), 0},
        {"", SAccount(), SAccount(), 0},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(manager->findByHost(c.url, c.skip), c.expected);
        EXPECT_EQ(manager->hasAccountForHost(c.url, c.skip), static_cast<bool>(c.expected));
        EXPECT_EQ(manager->accountsForHost(c.url, c.skip).size(), c.all);
    }
}

TEST_F(AccountManagerTest, TheDuplicateHostFlagDecidesWhetherASecondAccountOfAHostIsAdded) {
    auto manager = makeManager();
    manager->loadAccounts();
    // Duplicates are allowed unless switched off, which is why the second account of the host,
    // with another scheme, port and path, is accepted first.
    EXPECT_TRUE(manager->allowDuplicateHosts());
    add(*manager, "Work", "https://files.example.com");
    SAccount allowed = AccountManager::createAccount("Other", "sftp://files.example.com:22/x", "u", "p");
    manager->insert(allowed);
    EXPECT_TRUE(manager->contains(allowed->id()));

    manager->setAllowDuplicateHosts(false);
    QSignalSpy added(manager.get(), &AccountManager::added);
    SAccount refused = AccountManager::createAccount("Third", "http://files.example.com", "u", "p");
    manager->insert(refused);
    // A refusal has to be complete: not in the list, no row in the table and no added signal,
    // although scheme and account name differ from those already present.
    EXPECT_FALSE(manager->contains(refused->id()));
    EXPECT_TRUE(storedRow(refused->id()).isEmpty());
    EXPECT_EQ(added.count(), 0);
}

TEST_F(AccountManagerTest, AnAccountWhoseRowCannotBeSavedIsTakenOutWithoutATrace) {
    auto manager = makeManager();
    manager->loadAccounts();
    // The table is dropped after loading, so the manager starts normally and the failure occurs at
    // the save inside insert.
    ASSERT_EQ(db->dropTable("account"), 0);
    Signals seen(*manager);
    SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "ann", "s3cret");
    manager->insert(account);
    EXPECT_FALSE(manager->contains(account->id()));
    // The error is the sole signal. Neither added nor removed may appear, since listeners were
    // never told of the account.
    EXPECT_EQ(seen.names(), QStringList{"error"});
    EXPECT_TRUE(seen.error.at(0).at(0).toString().startsWith("Could not save account. "));
    // The secret written before the row failed goes too.
    Qk::Core::Keychain::instance()->waitForBackground();
    EXPECT_FALSE(Qk::Core::Keychain::instance()->hasPassword("Frame Test_account_" + account->id() + "_password"));
}

TEST_F(AccountManagerTest, RemovingAnnouncesBeforeAndAfterAndDeletesTheTokenOfThatAccountOnly) {
    auto manager = makeManager();
    manager->loadAccounts();
    // Both accounts share a name on purpose: a removal that went by name instead of id would also
    // hit the second one, and the checks on its row and password would fail.
    SAccount one = add(*manager, "Same", "https://one.example.com");
    SAccount two = add(*manager, "Same", "https://two.example.com");

    Signals seen(*manager);
    // remove returns the number of accounts taken out, so an unknown id gives 0 and emits nothing.
    EXPECT_EQ(manager->remove("not-there"), 0);
    EXPECT_TRUE(seen.names().isEmpty());

    bool listedDuringBeforeRemove = false;
    // The slot runs inside the emission, so contains is asked at that very moment. Listeners of
    // beforeRemove can rely on still finding the account by its id.
    QObject::connect(manager.get(), &AccountManager::beforeRemove, manager.get(),
                     [&](const QString& id) { listedDuringBeforeRemove = manager->contains(id); });
    EXPECT_EQ(manager->remove(one->id()), 1);
    EXPECT_TRUE(listedDuringBeforeRemove);
    EXPECT_EQ(seen.names(), (QStringList{"beforeRemove", "removed"}));
    EXPECT_EQ(seen.removed.at(0).at(0).toString(), one->id());
    EXPECT_EQ(sso->deleted, QStringList{one->id()});
    EXPECT_TRUE(storedRow(one->id()).isEmpty());
    EXPECT_FALSE(storedRow(two->id()).isEmpty());
    Qk::Core::Keychain::instance()->waitForBackground();
    EXPECT_FALSE(Qk::Core::Keychain::instance()->hasPassword("Frame Test_account_" + one->id() + "_password"));
    EXPECT_TRUE(Qk::Core::Keychain::instance()->hasPassword("Frame Test_account_" + two->id() + "_password"));
}

TEST_F(AccountManagerTest, APropertyChangeIsSavedAndAnnounced) {
    auto manager = makeManager();
    manager->loadAccounts();
    SAccount account = add(*manager, "Work", "https://files.example.com");
    Signals seen(*manager);

    account->properties()->setName("Renamed");
    EXPECT_EQ(storedRow(account->id()).value("name").toString(), "Renamed");
    EXPECT_EQ(seen.names(), QStringList{"changed"});

    account->setNodeApiCaps(nodeCaps(true));
    Core::FilesServiceDiscovery files;
    files.fromVariantMap(QVariantMap{{"API_URL", "https://api.example.com"}});
    account->setFilesServiceDiscovery(files);
    // The list accumulates: the first "changed" is from the rename, the other three signals come
    // from the two setters together.
    EXPECT_EQ(seen.names(), (QStringList{"changed", "changed", "servicesChanged", "changed"}));
    EXPECT_EQ(seen.services.at(0).at(1).toString(), "node_services");

    // A removed account still held elsewhere still reports, without a save.
    manager->remove(account->id());
    account->properties()->setName("Gone");
    EXPECT_EQ(seen.changed.last().at(1).toString(), "name");
    EXPECT_TRUE(storedRow(account->id()).isEmpty());
}

TEST_F(AccountManagerTest, AReadOnlyManagerWritesNothing) {
    auto manager = makeManager(true);
    manager->loadAccounts();
    SAccount account = AccountManager::createAccount("Work", "https://files.example.com", "ann", "s3cret");
    QSignalSpy added(manager.get(), &AccountManager::added);
    manager->insert(account);
    EXPECT_TRUE(manager->contains(account->id()));
    EXPECT_EQ(added.count(), 1);
    account->properties()->setName("Renamed");
    // Shutdown comes before the checks so that a write put off until the end would be noticed too.
    // Within the running program the account is listed and announced as usual.
    manager->shutdown();
    EXPECT_TRUE(storedRow(account->id()).isEmpty());
    EXPECT_FALSE(Qk::Core::Keychain::instance()->hasPassword("Frame Test_account_" + account->id() + "_password"));
}

TEST_F(AccountManagerTest, NewAccountsTakeTheirAuthenticationTypeFromTheCredentials) {
    // BASIC needs both a user and a password; leaving either one empty gives OAUTH.
    SAccount basic = AccountManager::createAccount("B", "https://h.example.com", "u", "p");
    SAccount noPassword = AccountManager::createAccount("O", "https://h.example.com", "u", "");
    SAccount noUser = AccountManager::createAccount("O", "https://h.example.com", "", "p");
    EXPECT_EQ(basic->properties()->authenticationType(), "BASIC");
    EXPECT_EQ(noPassword->properties()->authenticationType(), "OAUTH");
    EXPECT_EQ(noUser->properties()->authenticationType(), "OAUTH");
    EXPECT_EQ(basic->properties()->storageType(), "Default");
    EXPECT_EQ(basic->properties()->ssoHostType(), 0);
    EXPECT_EQ(basic->id(), basic->id().toLower());
    // 36 characters are a UUID in its plain form: 32 hex digits and 4 hyphens, without braces.
    EXPECT_EQ(basic->id().size(), 36);
    EXPECT_NE(basic->id(), noUser->id());

    // Most of these arguments are neighbouring strings, so two swapped ones would still compile.
    // The distinct values show where each lands: the sixth is the storage host, the eighth the
    // storage password, the eleventh and twelfth the sign-on type and address.
    SAccount full = AccountManager::createAccount("F", "https://h.example.com", "u", "p", "Windows Azure", "blob", "su",
                                                  "sp", "/data", "OAUTH", 3, "https://login.example.com/t");
    EXPECT_EQ(full->properties()->storageHost(), "blob");
    EXPECT_EQ(full->properties()->storagePassword(), "sp");
    EXPECT_EQ(full->properties()->ssoHostType(), 3);
    EXPECT_EQ(full->properties()->ssoAuthUrl(), "https://login.example.com/t");
    EXPECT_ANY_THROW(AccountManager::createAccount("X", "https://h.example.com", "u", "p", "KERBEROS"));
}

TEST_F(AccountManagerTest, ValidityRules) {
    struct Case {
        const char* what;
        std::function<void(SAccount&)> set;
        bool valid;
    };
    // The cases that add a fault first make the account valid with giveSync(a, true), so the one
    // further change is what decides the result.
    const Case cases[] = {
        {"no service known", [](SAccount&) {}, false},
        {"sync server with its task", [this](SAccount& a) { giveSync(a, true); }, true},
        {"stored error",
         [this](SAccount& a) {
             giveSync(a, true);
             a->properties()->setErrorMessage("Broken");
         },
         false},
        {"sync server without a task", [this](SAccount& a) { giveSync(a, false); }, false},
        {"package server with its inbox", [this](SAccount& a) { givePackages(a, true); }, true},
        {"package server without an inbox", [this](SAccount& a) { givePackages(a, false); }, false},
        {"sign-on token expired",
         [this](SAccount& a) {
             giveSync(a, true);
             a->properties()->setAuthenticationType("OAUTH");
             sso->expired.insert(a->id());
         },
         false},
        {"expired flag of a BASIC account",
         [this](SAccount& a) {
             // The same expired flag as in the case before, but the account keeps its BASIC type,
             // for which the sign-on token does not count.
             giveSync(a, true);
             sso->expired.insert(a->id());
         },
         true},
        {"another account of the name in another case",
         [this](SAccount& a) {
             giveSync(a, true);
             // The twin is added through current because the table of cases is built before the
             // manager exists; the loop points current at the manager of the round before it calls
             // set.
             SAccount twin = add(*current, "WORK", "https://twin.example.com");
             giveSync(twin, true);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto manager = makeManager();
        current = manager.get();
        manager->loadAccounts();
        SAccount account = add(*manager, "Work", "https://files.example.com");
        c.set(account);
        EXPECT_EQ(manager->isAccountValid(account), c.valid);
        // The single check and the list must agree, so the account is in invalidAccounts exactly
        // when isAccountValid says false.
        EXPECT_EQ(manager->invalidAccounts().contains(account), !c.valid);
        // The rounds share one data file and the fixture's task and token state. A "Work" row left
        // behind would be loaded next time and clash by name with the new account, turning valid
        // cases invalid.
        for (const QString& id : manager->keys()) manager->remove(id);
        syncTasks.clear();
        inboxTasks.clear();
        sso->expired.clear();
    }
}

TEST_F(AccountManagerTest, ServiceQueriesOverTheList) {
    auto manager = makeManager();
    manager->loadAccounts();
    SAccount plain = add(*manager, "Plain", "https://plain.example.com");
    SAccount packages = add(*manager, "Pkg", "https://pkg.example.com");
    givePackages(packages, true);
    SAccount missing = add(*manager, "Missing", "https://missing.example.com");
    // The password is emptied after the account was added, so the query must look at the present
    // properties and not at those of the insertion.
    missing->properties()->setPassword("");

    EXPECT_EQ(manager->firstPackageAccount(), packages);
    EXPECT_TRUE(manager->hasPackageAccount());
    EXPECT_TRUE(manager->hasPackageAccount("Pkg"));
    // Names are compared exactly here, so "pkg" does not find "Pkg", unlike in
    // findByNameIgnoreCase.
    EXPECT_FALSE(manager->hasPackageAccount("pkg"));
    EXPECT_FALSE(manager->hasPackageAccount("Plain"));
    EXPECT_FALSE(manager->hasNodeApiV2Account());
    // The capabilities go to the package account alone, which turns the general query true while
    // the one for "Plain" stays false.
    packages->setNodeApiCaps(nodeCaps(false));
    EXPECT_TRUE(manager->hasNodeApiV2Account());
    EXPECT_TRUE(manager->hasNodeApiV2Account("Pkg"));
    EXPECT_FALSE(manager->hasNodeApiV2Account("Plain"));
    EXPECT_EQ(manager->accountsMissingCredentials(), QList<SAccount>{missing});
    EXPECT_EQ(manager->accountPropertiesList().size(), 3);
    EXPECT_EQ(manager->invalidAccountCount(), 2);  // plain and missing know no service
    (void)plain;
}

TEST_F(AccountManagerTest, TheRegistryKeepsOneManagerAndTheTableModelIsReachableByName) {
    auto manager = Core::getAccountManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager, Core::getAccountManager());
    EXPECT_NE(qobject_cast<Core::AccountTableModel*>(manager.data()), nullptr);
    // QMetaType::type gives 0 for an unknown name, so any other value shows that SAccount is
    // registered and can be found by its name.
    EXPECT_NE(QMetaType::type("SAccount"), 0);
    Core::releaseManagers();
    // Once released, the registry must hand out a new manager; a pointer kept from before no
    // longer matches what it returns.
    EXPECT_NE(Core::getAccountManager(), manager);
}

}  // namespace
