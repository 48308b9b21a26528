// The settings store on a real data file and the real password store in a
// temporary folder: first start, the typed keys' defaults and limits, unit
// conversions, the proxy provider, host profiles, the record migrations,
// the passwords' round trip and the signals.
#include <QSignalSpy>
#include <QThread>

#include "LegacyCrypt.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <vector>

#include "CoreAppFixture.h"
#include "qk/KVDatabase.h"
#include "qk/Utils.h"

namespace {

using Core::Settings;

// The settings are made by the first getSettings call, which loads the row and runs the
// migrations. Whatever a test wants them to find must therefore be in the data file before that
// call. Later calls return the same object until the managers are released.
class SettingsStore : public AppFixture {
protected:
    // The stored row, read back from the data file.
    QVariantMap row() {
        // A missing row or one that is not a map comes out as an empty map, because toMap converts
        // nothing else. Tests that care about the row's real type read the value directly instead.
        QVariant value;
        Core::getKVDatabase()->get(Settings::kTable, Settings::kRecordId, value);
        return value.toMap();
    }
    // Writes a row before the settings are first made.
    void writeRow(const QVariant& value) {
        auto kv = Core::getKVDatabase();
        // The settings have not run yet, so the table may not exist. When a test writes several
        // rows in turn it does exist, and 0 is expected then too. A failed ASSERT in here ends
        // only this helper, not the calling test.
        ASSERT_EQ(kv->createTable(Settings::kTable).code(), 0);
        ASSERT_EQ(kv->put(Settings::kTable, Settings::kRecordId, value).code(), 0);
    }
    // Forgets the settings and the stores, as a program restart does.
    QSharedPointer<Settings> restart() {
        // Callers must take the returned pointer, since the one they held before still refers to
        // the old settings object.
        Core::releaseManagers();
        return Core::getSettings();
    }
};

TEST_F(SettingsStore, FirstStartOnAnEmptyDataFileWritesTheDefaults) {
    record();
    auto settings = Core::getSettings();
    // The captured lines are printed on a mismatch, so a failure shows which message was
    // unexpected.
    EXPECT_EQ(count("WARNING: "), 0) << lines.join('\n').toStdString();
    EXPECT_EQ(count("ERROR: "), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(logged("Migrating settings passwords to secure storage from version 0"));
    const QVariantMap stored = row();
    EXPECT_EQ(stored.value("custom_configuration"), QVariant(false));
    EXPECT_EQ(stored.value("downloads.defaultDir").toString(), dir("home") + "/Downloads");
    // An empty data file counts as version 0, as the logged line says, and the migrations bring it
    // to 2 in the same start.
    EXPECT_EQ(stored.value("version").toUInt(), 2u);
    EXPECT_FALSE(stored.contains(Settings::kHttpPasswordKey));
    // The defaults in memory and in the file must agree, so nothing is left waiting to be stored.
    EXPECT_EQ(settings->values(), stored);
}

TEST_F(SettingsStore, TypedGettersApplyDefaultsLimitsAndCodes) {
    struct Case {
        const char* key;
        QVariant stored;  // invalid: absent
        // Getters return different types, so each is wrapped to give a QVariant and fit one table.
        std::function<QVariant()> get;
        QVariant expected;
    };
    // Out-of-range numbers are treated in different ways. Retry attempts of 500 are cut to 99 and
    // a concurrency of 0 is raised to 1, but a download limit of 0 gives the default of 100 and a
    // list limit of 0 gives 1000. The port is reduced to 16 bits: 70000 - 65536 = 4464. Unit names
    // match by exact case: "hours" is 2, while "Hours" falls back to 0.
    const Case cases[] = {
        {"retry.attempts", {}, [] { return QVariant(Settings::getRetryAttempts()); }, 3u},
        {"retry.attempts", 500, [] { return QVariant(Settings::getRetryAttempts()); }, 99u},
        {"retry.interval", {}, [] { return QVariant(Settings::getRetryInterval()); }, 30u},
        {"retry.interval", "soon", [] { return QVariant(Settings::getRetryInterval()); }, 30u},
        {"retry.unit", "hours", [] { return QVariant(Settings::getRetryUnit()); }, 2},
        {"retry.unit", "Hours", [] { return QVariant(Settings::getRetryUnit()); }, 0},
        {"transfers.maxConcurrent", {}, [] { return QVariant(Settings::getTransfersMaxConcurrent()); }, 3},
        {"transfers.maxConcurrent", 0, [] { return QVariant(Settings::getTransfersMaxConcurrent()); }, 1},
        {"transfers.maxConcurrent", 20000, [] { return QVariant(Settings::getTransfersMaxConcurrent()); }, 9999},
        {"transfers.removeMode", "complete", [] { return QVariant(Settings::getTransfersRemoveMode()); }, 1},
        {"transfers.removeMode", "later", [] { return QVariant(Settings::getTransfersRemoveMode()); }, 0},
        {"transfers.queue", {}, [] { return QVariant(Settings::getTransfersQueue()); }, true},
        {"transfers.closeOnComplete", {}, [] { return QVariant(Settings::getTransfersCloseOnComplete()); }, false},
        {"connection.limit.download", 0, [] { return QVariant(Settings::getConnectionLimitDownload()); }, 100.0},
        {"connection.limit.upload", {}, [] { return QVariant(Settings::getConnectionLimitUpload()); }, 100.0},
        {"connection.limit.bgUpload", 250000, [] { return QVariant(Settings::getConnectionLimitBgUpload()); }, 99999.0},
        {"connection.limit.downloadUnit", "kbps", [] { return QVariant(Settings::getConnectionLimitDownloadUnit()); },
         1},
        {"connection.limit.downloadUnit", "Kbps", [] { return QVariant(Settings::getConnectionLimitDownloadUnit()); },
         0},
        {"connection.limit.bgUploadUnit", {}, [] { return QVariant(Settings::getConnectionLimitBgUploadUnit()); }, 1},
        {"logging.level", 7, [] { return QVariant(Settings::getLoggingLevel()); }, 3},
        {"logging.level", 2, [] { return QVariant(Settings::getLoggingLevel()); }, 2},
        {"logging.level", -4, [] { return QVariant(Settings::getLoggingLevel()); }, 0},
        {"fs.list.limit", 0, [] { return QVariant(Settings::getFsListLimit()); }, 1000},
        {"proxy.http.port", 70000, [] { return QVariant(Settings::getProxyHttpPort()); }, 4464},
        {"proxy.http.host", "  proxy.example \t", [] { return QVariant(Settings::getProxyHttpHost()); },
         "proxy.example"},
        {"proxy.drex.host", "relay.example", [] { return QVariant(Settings::getDrexProxyAddress()); },
         "https://relay.example"},
        {"proxy.drex.host", "HTTP://relay.example", [] { return QVariant(Settings::getDrexProxyAddress()); },
         "https://HTTP://relay.example"},
        {"proxy.drex.host", " http://relay.example ", [] { return QVariant(Settings::getDrexProxyAddress()); },
         "http://relay.example"},
        {"proxy.drex.host", {}, [] { return QVariant(Settings::getDrexProxyAddress()); }, ""},
        {"proxy.drex.host", "relay.example:9091", [] { return QVariant(Settings::getDrexProxyHostName()); },
         "relay.example"},
        {"proxy.drex.type", 1, [] { return QVariant(Settings::getDrexProxyScheme()); }, "dnats://"},
        {"proxy.drex.type", 2, [] { return QVariant(Settings::getDrexProxyScheme()); }, "dnat://"},
        {"downloads.lastSavedDir", {}, [] { return QVariant(Settings::getDownloadsLastSavedDir()); }, "<downloads>"},
    };
    // All cases share this object and run in table order, so a value set by one case is still
    // there for the next one with the same key.
    auto settings = Core::getSettings();
    for (const Case& c : cases) {
        // A copy taken before anything is removed; the values are put back from it below.
        QVariantMap map = settings->values();
        if (c.stored.isValid()) {
            settings->setValue(c.key, c.stored);
        } else if (settings->contains(c.key)) {
            // A key is taken out by emptying the settings and setting all others again. The absent
            // proxy.drex.host case needs this, because the cases before it left a value under that
            // key.
            settings->clear();
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                if (it.key() != c.key) settings->setValue(it.key(), it.value());
        }
        QVariant expected = c.expected;
        // The download folder lies in the test's own home directory, known only at run time, so
        // the table holds a marker that is replaced here.
        if (expected == QVariant("<downloads>")) expected = dir("home") + "/Downloads";
        EXPECT_EQ(c.get(), expected) << c.key << " = " << c.stored.toString().toStdString();
        // Reading never writes a limited value back.
        if (c.stored.isValid()) {
            EXPECT_EQ(settings->value(c.key), c.stored) << c.key;
        }
    }
}

TEST_F(SettingsStore, SettersLimitAndWriteOnlyWhatDiffers) {
    auto settings = Core::getSettings();
    Settings::setRetryAttempts(3);  // the default on an absent key: nothing written
    EXPECT_FALSE(settings->contains("retry.attempts"));
    // The setter raises 0 to its lower bound of 1 and writes that, so the stored value is already
    // in range.
    Settings::setRetryAttempts(0);
    EXPECT_EQ(settings->value("retry.attempts").toUInt(), 1u);
    Settings::setRetryInterval(500);
    EXPECT_EQ(settings->value("retry.interval").toUInt(), 99u);
    Settings::setTransfersMaxConcurrent(20000);
    EXPECT_EQ(settings->value("transfers.maxConcurrent").toInt(), 9999);
    Settings::setTransfersMaxConcurrent(0);  // would stop every transfer for good
    EXPECT_EQ(settings->value("transfers.maxConcurrent").toInt(), 1);
    // Setter and getter treat zero differently: the setter raises it to 1, while a zero already in
    // the store is read as the default of 100.
    Settings::setConnectionLimitDownload(0);
    EXPECT_EQ(settings->value("connection.limit.download").toDouble(), 1.0);
    Settings::setConnectionLimitUpload(1e9);
    EXPECT_EQ(settings->value("connection.limit.upload").toDouble(), 99999.0);
    Settings::setFsListLimit(-5);
    EXPECT_EQ(settings->value("fs.list.limit").toInt(), 1);
    Settings::setRetryUnit(5);  // no such unit
    EXPECT_FALSE(settings->contains("retry.unit"));
    Settings::setRetryUnit(Settings::Minutes);
    EXPECT_EQ(settings->value("retry.unit").toString(), "minutes");
    // An invalid unit is ignored and not replaced by a default, so the key stays absent.
    Settings::setConnectionLimitBgDownloadUnit(-1);
    EXPECT_FALSE(settings->contains("connection.limit.bgDownloadUnit"));
    // Units are stored as text, and the getters match that text by case, so the exact spelling
    // matters.
    Settings::setConnectionLimitBgDownloadUnit(Settings::Gbps);
    EXPECT_EQ(settings->value("connection.limit.bgDownloadUnit").toString(), "Gbps");
    Settings::setTransfersQueue(true);
    EXPECT_FALSE(settings->contains("transfers.queue"));
    Settings::setTransfersRemoveMode(Settings::RemoveOnQuit);
    EXPECT_EQ(settings->value("transfers.removeMode").toString(), "quit");
    // There is no mode 3. The call is ignored and the earlier choice stays, not reset to the
    // default.
    Settings::setTransfersRemoveMode(3);
    EXPECT_EQ(settings->value("transfers.removeMode").toString(), "quit");
    Settings::setProxyHttpHost("  h.example  ");
    EXPECT_EQ(settings->value("proxy.http.host").toString(), "h.example");
    Settings::setProxyProvider(" manual ");
    EXPECT_EQ(settings->value("proxy.provider").toString(), "manual");
}

TEST_F(SettingsStore, LimitsConvertToBitsPerSecondByUnit) {
    auto settings = Core::getSettings();
    // Setting the key directly avoids the setter's lower bound, so a real zero is stored. It is
    // read as 100, and with Gbps that makes 100 x 1,000,000,000 bits per second, more than a
    // 32-bit number can hold.
    settings->setValue("connection.limit.download", 0);
    settings->setValue("connection.limit.downloadUnit", "Gbps");
    EXPECT_EQ(Settings::getConnectionLimitDownloadBps(), 100000000000ull);  // above 32 bits
    // The fraction survives the conversion: 2.5 x 1000 = 2500.
    settings->setValue("connection.limit.upload", 2.5);
    settings->setValue("connection.limit.uploadUnit", "Kbps");
    EXPECT_EQ(Settings::getConnectionLimitUploadBps(), 2500ull);
    settings->setValue("connection.limit.bgDownload", 3);
    EXPECT_EQ(Settings::getConnectionLimitBgDownloadBps(), 3000000ull);  // Mbps by default
    // The Kbps getters of the background limits give 0 until the enable key is set, whereas the
    // value in bits per second above is given regardless. Once enabled, 3,000,000 / 1000 = 3000.
    EXPECT_EQ(Settings::getConnectionLimitBgDownloadKbps(), 0ull);       // not enabled
    settings->setValue("connection.limit.bgDownload.enable", true);
    EXPECT_EQ(Settings::getConnectionLimitBgDownloadKbps(), 3000ull);
    settings->setValue("connection.limit.bgUpload.enable", true);
    // 1.5 Kbps is 1500 bits per second, and dividing that by 1000 as whole numbers leaves 1.
    settings->setValue("connection.limit.bgUpload", 1.5);
    settings->setValue("connection.limit.bgUploadUnit", "Kbps");
    EXPECT_EQ(Settings::getConnectionLimitBgUploadKbps(), 1ull);  // integer division
}

TEST_F(SettingsStore, TheEffectiveProxyProviderIsDerivedOnceAndWritten) {
    auto settings = Core::getSettings();
    // This getter also writes: with no provider stored it works one out and keeps it under the
    // key, as the next check shows.
    EXPECT_EQ(Settings::getProxyProvider(), "system");
    EXPECT_EQ(settings->value("proxy.provider").toString(), "system");

    // Removes the provider written by the getter; otherwise that stored value would be returned
    // and nothing derived again.
    settings->clear();
    settings->setValue("proxy.http.host", "");  // presence counts, not the value
    settings->setValue("proxy.http.port", 0);
    EXPECT_EQ(Settings::getProxyProvider(), "manual");

    settings->clear();
    // A host without a port key is not enough for "manual", so the result is "system".
    settings->setValue("proxy.http.host", "h");
    EXPECT_EQ(Settings::getProxyProvider(), "system");
    Settings::setProxyProvider("system");  // equal to the effective one
    EXPECT_EQ(settings->value("proxy.provider").toString(), "system");
}

TEST_F(SettingsStore, HostProfilesAreKeyedByHostAndStored) {
    auto settings = Core::getSettings();
    // The address is reduced to its host before it is used as the key: scheme, port, path and
    // query are dropped and files.example remains. Lookups ignore case.
    settings->setSecurityHostProfile("https://files.example:8443/some/path?x=1", true);
    EXPECT_TRUE(settings->hasHostProfile("files.example"));
    EXPECT_TRUE(settings->isHostProfileSet("FILES.example"));
    EXPECT_FALSE(settings->hasHostProfile("other.example"));
    EXPECT_FALSE(settings->isHostProfileSet("other.example"));
    // The row is already up to date without a call to store(), so setting a host profile writes to
    // the data file itself, unlike a plain setValue.
    EXPECT_EQ(row().value("security.hostProfiles").toMap(), QVariantMap({{"files.example", true}}));

    // The data model's view reaches the same entries.
    auto view = Core::getSettingsView();
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->getSecurityHostProfiles("http://files.example"));
    // Called with the host alone, this removes the entry, and the change is again written at once.
    view->setHostProfiles("files.example");
    EXPECT_FALSE(settings->hasHostProfile("https://files.example/"));
    EXPECT_TRUE(row().value("security.hostProfiles").toMap().isEmpty());
}

TEST_F(SettingsStore, TheExclusionMigrationTouchesOnlyAnExistingList) {
    struct Case {
        // Held as a QVariant because one case stores a string where a map belongs.
        QVariant params;
        QVariant expected;  // invalid: the row stays exactly as written
    };
    const QStringList withLink{"*.tmp", ".*.tav-lnk"};
    // A list without the link pattern gets it appended; a list that has it gains no duplicate; a
    // map without "exclude" does not get one; a value that is not a map is left alone.
    const Case cases[] = {
        {QVariantMap{{"exclude", QStringList{"*.tmp"}}}, QVariantMap{{"exclude", withLink}}},
        {QVariantMap{{"exclude", withLink}}, {}},
        {QVariantMap{{"direction", "bidi"}}, {}},
        {QVariant("not a map"), {}},
    };
    for (const Case& c : cases) {
        // The row already has version 2 and the custom_configuration key, so this start has no
        // other reason to change it and it can be compared as a whole.
        const QVariantMap written{
            {"version", 2}, {"custom_configuration", false}, {"sync.default_sync_parameters", c.params}};
        writeRow(written);
        auto settings = Core::getSettings();
        if (c.expected.isValid()) {
            EXPECT_EQ(settings->value("sync.default_sync_parameters"), c.expected);
            EXPECT_EQ(row().value("sync.default_sync_parameters"), c.expected);
        } else {
            EXPECT_EQ(row(), written);
        }
        // Makes the next round's getSettings load the newly written row. Without it the settings
        // already in memory would come back and the migration would not run.
        Core::releaseManagers();
    }
}

// DES-ECB text as older versions stored the proxy passwords.
QString legacyEncrypt(const std::string& plain, const std::string& passphrase) {
    // The argument order is reversed: the text comes first here, the passphrase first in the
    // function called.
    return legacyEncryptWith(QString::fromStdString(passphrase), plain);
}

TEST_F(SettingsStore, VersionTwoMigrationDecryptsWithTheLegacyKeySetting) {
    // Must be set before the first getSettings call, because the migration that needs it runs
    // inside that call. It has to equal the key used below to encrypt the stored password.
    Tav::Core::Utils::setLegacyKeyText("0f0e0d0c-0b0a-4909-8807-060504030201");
    const std::string key = "0f0e0d0c-0b0a-4909-8807-060504030201";
    // Version 1 makes the password migration due. The passphrase is the key text followed directly
    // by host and user, so for the HTTP proxy it ends in "hp.examplehu"; changing the host or user
    // in this row would make the password undecipherable.
    writeRow(QVariantMap{
        {"version", 1},
        {"proxy.http.host", "hp.example"},
        {"proxy.http.user", "hu"},
        {"proxy.http.password", legacyEncrypt("http-secret", key + "hp.example" + "hu")},
        {"proxy.drex.host", "dp.example"},
        {"proxy.drex.user", "du"},
        // Encrypted under another key: stays as it is.
        {"proxy.drex.password", legacyEncrypt("drex-secret", "another key")},
    });
    auto settings = Core::getSettings();
    // The key text is static and would carry over into later tests. The migration has finished by
    // now, so it can be put back to empty.
    Tav::Core::Utils::setLegacyKeyText(QString());
    EXPECT_EQ(Settings::getProxyHttpPassword(), "http-secret");
    EXPECT_NE(Settings::getProxyDrexPassword(), "drex-secret");
    // A password that cannot be decrypted is kept as it was, not dropped, so the value is wrong
    // but not empty.
    EXPECT_FALSE(Settings::getProxyDrexPassword().isEmpty());
    const QVariantMap stored = row();
    EXPECT_EQ(stored.value("version").toUInt(), 2u);
    // Both password keys leave the row, including the one that could not be decrypted.
    EXPECT_FALSE(stored.contains(Settings::kHttpPasswordKey));
    EXPECT_FALSE(stored.contains(Settings::kDrexPasswordKey));
    QString kept;
    // Asks the password store directly, since the getter alone would not show where the value is
    // held.
    ASSERT_EQ(Qk::Core::Keychain::instance()->readPassword(Settings::kHttpPasswordKey, kept).code(), 0);
    EXPECT_EQ(kept, "http-secret");
}

TEST_F(SettingsStore, PasswordsComeBackFromThePasswordStoreAfterARestart) {
    auto settings = Core::getSettings();
    // The surrounding blanks are trimmed: after the restart the value comes back without them.
    Settings::setHttpProxyPassword(" http-secret ");
    const QString longSecret = QString(1500, QLatin1Char('s'));  // over the store's limit
    Settings::setDrexProxyPassword(longSecret);
    // The setters change only the values in memory; this call writes the row and the password
    // store.
    settings->store();

    const QVariantMap stored = row();
    EXPECT_FALSE(stored.contains(Settings::kHttpPasswordKey));
    EXPECT_FALSE(stored.contains(Settings::kDrexPasswordKey));
    // A password too long for the password store goes into the row in sealed form, under its own
    // key with ".sealed" added, and the plain key stays out.
    EXPECT_TRUE(stored.contains(Settings::kDrexPasswordKey + ".sealed"));
    QVariant raw;
    Core::getKVDatabase()->get(Settings::kTable, Settings::kRecordId, raw);
    // The whole row is turned into text, so the search covers nested values and keys the test does
    // not know by name.
    const QString text = Tav::Core::Utils::formatVariant(raw, {}, 0, false);
    EXPECT_FALSE(text.contains("http-secret"));
    // Forty characters in a row are enough to find part of the long password, even if it were cut
    // or split.
    EXPECT_FALSE(text.contains(QString(40, QLatin1Char('s'))));

    settings = restart();
    EXPECT_EQ(Settings::getProxyHttpPassword(), "http-secret");
    EXPECT_EQ(Settings::getProxyDrexPassword(), longSecret);
    // The getters still return the passwords, but the public copy of the values leaves them out.
    EXPECT_FALSE(settings->publicValues().contains(Settings::kHttpPasswordKey));
    EXPECT_FALSE(settings->publicValues().contains(Settings::kDrexPasswordKey));

    // Emptied passwords leave the password store.
    Settings::setHttpProxyPassword("");
    Settings::setDrexProxyPassword("");
    // Emptying a password takes effect in the password store only with this call.
    settings->store();
    EXPECT_FALSE(Qk::Core::Keychain::instance()->hasPassword(Settings::kHttpPasswordKey));
    settings = restart();
    EXPECT_EQ(Settings::getProxyHttpPassword(), "");
    // Reading it back empty after a restart shows that the sealed copy in the row is gone as well,
    // since it would otherwise be restored.
    EXPECT_EQ(Settings::getProxyDrexPassword(), "");
}

TEST_F(SettingsStore, DumpsAndLogLinesNeverCarryThePasswords) {
    auto settings = Core::getSettings();
    // Each password has its own text, so a failed check tells which one reached the log.
    Settings::setHttpProxyPassword("pw-http-1");
    Settings::setDrexProxyPassword("pw-drex-2");
    // A map under "passwords" checks that a nested value is also kept out of the dump, not just
    // the two proxy keys.
    settings->setValue("passwords", QVariantMap{{"x", "pw-other-3"}});
    // Capturing starts after the setters, so the lines checked come from store and sync.
    record();
    settings->store();
    settings->sync();
    // Shows that the dump was written, so the loop below has the line that matters to look at.
    EXPECT_TRUE(logged("Storing settings: "));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains("pw-http-1")) << line.toStdString();
        EXPECT_FALSE(line.contains("pw-drex-2")) << line.toStdString();
        EXPECT_FALSE(line.contains("pw-other-3")) << line.toStdString();
    }
}

TEST_F(SettingsStore, SignalsOnlyOnRealChanges) {
    auto settings = Core::getSettings();
    // Spies count from the moment they are created, so the changes made while loading are not
    // included.
    QSignalSpy changed(settings.data(), &Settings::settingsChanged);
    QSignalSpy stored(settings.data(), &Settings::settingsStored);
    settings->setValue("x.count", 3);
    settings->setValue("x.count", 3.0);  // numbers compare by value
    settings->setValue("x.count", 3);
    Settings::setTransfersOpenOnBegin(true);  // the default
    // Of the four calls above only the first changes anything. The ASSERT also protects the access
    // to the first entry below.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "x.count");
    EXPECT_EQ(stored.count(), 0);  // setters do not store

    // With automatic storing on, a changed value is written at once and the stored signal follows
    // without a call to store().
    settings->setAutoStore(true);
    settings->setValue("x.count", 4);
    EXPECT_EQ(stored.count(), 1);
    // Switched off again so that the store counted below can only come from setLoggingLevel, which
    // writes by itself.
    settings->setAutoStore(false);

    stored.clear();
    changed.clear();
    Settings::setLoggingLevel(1);
    EXPECT_EQ(stored.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(row().value("logging.level").toInt(), 1);
}

TEST_F(SettingsStore, ABadRowKeepsDefaultsAndIsNotOverwrittenByThem) {
    // A list where the settings expect a map, written first so that loading meets it.
    writeRow(QVariantList{1, 2, 3});
    // Must come before getSettings, because the warning is written while the row is loaded.
    record();
    auto settings = Core::getSettings();
    EXPECT_TRUE(logged("WARNING: Expected database to return a map, instead got QVariantList"));
    EXPECT_EQ(Settings::getRetryAttempts(), 3u);
    EXPECT_EQ(settings->value("custom_configuration"), QVariant(false));
    // Reads the value itself, since row() would turn the list into an empty map and hide whether
    // it was kept.
    QVariant raw;
    Core::getKVDatabase()->get(Settings::kTable, Settings::kRecordId, raw);
    EXPECT_EQ(raw, QVariant(QVariantList{1, 2, 3}));
}

TEST_F(SettingsStore, StartAtLogonFollowsTheRunRegistration) {
    auto settings = Core::getSettings();
    EXPECT_FALSE(Settings::getPlatformLaunchOnStart());
    Settings::setPlatformLaunchOnStart(true);
    settings->store();
    EXPECT_TRUE(Tav::Core::Utils::isRunAtLogon(QCoreApplication::applicationName()));
    // Removes the registration behind the settings' back, as a user could do outside the program.
    Tav::Core::Utils::setRunAtLogon(QCoreApplication::applicationName(), "x", false);
    // Brings the outside change in: the registration decides, so the value set and stored above
    // gives way to it.
    settings->sync();
    EXPECT_FALSE(Settings::getPlatformLaunchOnStart());
}

TEST_F(SettingsStore, TheConfigurationProviderReadsTheMapAndOutlivesIt) {
    auto settings = Core::getSettings();
    settings->setValue("fs.cache.ttl", 45);
    settings->setValue("fs.flag", true);
    settings->setValue("fs.name", "n");
    Core::CoreConfigProvider provider(settings);
    EXPECT_EQ(provider.getInt("fs.cache.ttl", 30), 45);
    // This key is not in the settings, so the default given by the caller is returned.
    EXPECT_EQ(provider.getInt("fs.list.limit", 1000), 1000);
    EXPECT_TRUE(provider.getBool("fs.flag", false));
    EXPECT_EQ(provider.getString("fs.name", "d"), "n");
    EXPECT_EQ(provider.getString("fs.none", "d"), "d");
    EXPECT_TRUE(provider.contains("fs.name"));
    EXPECT_FALSE(provider.contains("fs.none"));
    // Both holders have to let go, this pointer and the managers, before the settings object is
    // destroyed. If the provider kept it alive, the next read would still give 45 and not the
    // default of 30.
    settings.reset();
    Core::releaseManagers();
    EXPECT_EQ(provider.getInt("fs.cache.ttl", 30), 30);  // the settings are gone: the caller's default
    EXPECT_FALSE(provider.contains("fs.name"));
}

TEST_F(SettingsStore, WorkersReadWhileTheMainThreadWrites) {
    auto settings = Core::getSettings();
    // Both variables are shared between the two threads, so they are atomic. The count also lets
    // the main thread wait until the reader has started, so that reads and writes really overlap.
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0};
    QThread* reader = QThread::create([&] {
        while (!stop.load()) {
            // Copies the whole map while the other thread inserts and changes entries; the getter
            // below then reads a single value through the static interface.
            settings->values();
            Settings::getRetryAttempts();
            ++reads;
        }
    });
    reader->start();
    while (reads.load() == 0) QThread::yieldCurrentThread();  // the reader runs
    // Writes the keys k0 to k49 forty times each, always with a new number (k0 gets 0, 50, 100 and
    // so on), so no write is skipped as unchanged.
    for (int i = 0; i < 2000; ++i) settings->setValue(QStringLiteral("k%1").arg(i % 50), i);
    // Must come before wait(), or the reader would never leave its loop.
    stop = true;
    reader->wait();
    // The caller owns a thread made by QThread::create, and it may be deleted only once it has
    // finished.
    delete reader;
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
