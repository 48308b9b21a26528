// Account records: normalisation, checks, validation, the cleartext merge,
// storage URLs, sign-on through a fake adapter and the user known without it, secure keys in the real
// password store, and the version-1 password migration.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>

#include "FakeSso.h"
#include "LegacyCrypt.h"
#include "QVariantJson.h"
#include "QtApp.h"
#include "RecordingLog.h"
#include "TempDir.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/SignedOnUsers.h"
#include "qk/KVDatabase.h"
#include "qk/Keychain.h"
#include "qk/Utils.h"
#include "records/KVTableModel.h"

using Core::AccountProperties;

namespace {

class AccountPropertiesTest : public ::testing::Test {
protected:
    AccountPropertiesTest() { ensureQtApp(); }
};

TEST_F(AccountPropertiesTest, HostIsNormalised) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"  MyServer.Example:443  ", "https://myserver.example:443"},
        {"HTTPS://Node.Example/Path", "https://node.example/path"},
        {"http://plain.example", "http://plain.example"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        AccountProperties a;
        a.setHost(c.in);
        EXPECT_EQ(a.value("host").toString(), QString(c.out)) << c.in;
    }
}

TEST_F(AccountPropertiesTest, NameIsSanitisedAndCut) {
    AccountProperties a;
    a.setName("  my.server   account\tone ");
    EXPECT_EQ(a.name(), "my_server account one");

    a.setName("a/b:c");
    EXPECT_EQ(a.name(), "a_b_c");

    // Cut to 100 before sanitising: the dot at 120 never becomes "_".
    QString longName = QString(99, 'x') + "y" + QString(20, 'z') + ".";
    a.setName(longName);
    EXPECT_EQ(a.name(), QString(99, 'x') + "y");

    QString withNul = QStringLiteral("abc");
    withNul.append(QChar(0));
    withNul.append("def");
    EXPECT_EQ(AccountProperties::validName(withNul), "abc");
}

TEST_F(AccountPropertiesTest, StateAndAuthenticationTypeChecks) {
    AccountProperties a(QVariantMap{{"name", "acct"}});
    a.setState("Active");
    EXPECT_EQ(a.state(), "active");
    a.setState("ERROR");
    EXPECT_EQ(a.state(), "error");
    try {
        a.setState("paused");
        FAIL() << "no throw";
    } catch (const Core::PropertiesException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "State paused is not valid for account acct");
    }
    EXPECT_EQ(a.state(), "error");

    try {
        a.setAuthenticationType("oauth");
        FAIL() << "no throw";
    } catch (const Core::PropertiesException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "Authentication type oauth is not valid for account acct");
    }
    EXPECT_EQ(a.authenticationType(), "BASIC");
    a.setAuthenticationType("OAUTH");
    EXPECT_EQ(a.authenticationType(), "OAUTH");
}

TEST_F(AccountPropertiesTest, DefaultsVersionAndValidationLabels) {
    AccountProperties a;
    EXPECT_EQ(a.authenticationType(), "BASIC");
    EXPECT_EQ(a.state(), "active");
    EXPECT_EQ(a.storageType(), "Default");
    EXPECT_EQ(a.version(), 2);
    EXPECT_TRUE(a.value("crateo_services").toMap().isEmpty());
    EXPECT_TRUE(a.value("node_services").isValid());
    EXPECT_FALSE(a.value("files_services").isValid());
    EXPECT_EQ(a.secureKeys(), QStringList({"password", "storage_password", "file_encryption_passphrase"}));

    const QString label = "ID " + a.id();
    EXPECT_EQ(a.validate(), "User is empty for account " + label);
    a.setUser("u");
    EXPECT_EQ(a.validate(), "Password is empty for account " + label);
    a.setPassword(" pw ");
    EXPECT_EQ(a.password(), "pw");
    EXPECT_EQ(a.validate(), "Name is empty for account " + label);
    a.setName("Work");
    EXPECT_EQ(a.validate(), "Host is empty for account Work");
    a.setHost("server");
    EXPECT_EQ(a.validate(), "");

    // A sign-on account needs neither user nor password.
    AccountProperties sso(QVariantMap{{"authentication_type", "OAUTH"}});
    EXPECT_EQ(sso.validate(), "Name is empty for account ID " + sso.id());
}

TEST_F(AccountPropertiesTest, MergeMovesCleartextFieldsAndNormalisesName) {
    AccountProperties a;
    a.setValues(QVariantMap{{"password_cleartext", " secret "},
                            {"storage_password_cleartext", " key "},
                            {"file_encryption_passphrase_cleartext", " phrase "},
                            {"name", "a.b"},
                            {"user", "u"}});
    EXPECT_EQ(a.password(), "secret");
    EXPECT_EQ(a.storagePassword(), " key ");  // stored unchanged
    EXPECT_EQ(a.fileEncryptionPassphrase(), "phrase");
    EXPECT_FALSE(a.value("password_cleartext").isValid());
    EXPECT_FALSE(a.value("storage_password_cleartext").isValid());
    EXPECT_FALSE(a.value("file_encryption_passphrase_cleartext").isValid());
    EXPECT_EQ(a.name(), "a_b");

    // An empty cleartext field moves nothing.
    a.setValues(QVariantMap{{"password_cleartext", ""}});
    EXPECT_EQ(a.password(), "secret");

    // A merge that empties the type with user and password known sets "BASIC".
    a.setValues(QVariantMap{{"authentication_type", ""}});
    EXPECT_EQ(a.authenticationType(), "BASIC");
    // Other texts pass through a merge unchecked.
    a.setValues(QVariantMap{{"state", "weird"}});
    EXPECT_EQ(a.state(), "weird");
}

TEST_F(AccountPropertiesTest, StorageUrlPerStorageType) {
    AccountProperties azure(QVariantMap{{"storage_type", "Windows Azure"},
                                        {"storage_host", "acct"},
                                        {"storage_password", "k/+="},
                                        {"storage_path", "/box/sub dir"}});
    EXPECT_EQ(azure.storageUrl(), "azu://acct:k%2F%2B%3D@blob.core.windows.net/box/sub%20dir");

    AccountProperties sas(QVariantMap{{"storage_type", "Windows Azure SAS"},
                                      {"storage_host", "https://acct.blob.core.windows.net/container?sv=1&sig=a%2B"}});
    EXPECT_EQ(sas.storagePath(), "/");
    const QString token64 = QString::fromLatin1(QByteArray("sv=1&sig=a%2B").toBase64().toPercentEncoding());
    EXPECT_EQ(sas.storageUrl(), "azu://acct:" + token64 + "@blob.core.windows.net/container/");
    sas.setStoragePath("");
    EXPECT_EQ(sas.value("storage_path").toString(), "/");

    AccountProperties plain(QVariantMap{{"storage_type", "Amazon S3"}, {"storage_host", "h"}});
    EXPECT_EQ(plain.storageUrl(), "");
    AccountProperties none;
    EXPECT_EQ(none.storageUrl(), "");
    EXPECT_EQ(none.storagePath(), "");
}

TEST_F(AccountPropertiesTest, SignOnOperationsGoThroughTheAdapter) {
    ScopedSso sso;
    // Tokens are kept by account id: an account of the same name but
    // another id has none.
    sso.fake->knownAccount = "id-cloud";
    sso.fake->signedInUser = "me@example.org";
    sso.fake->token = "tok";
    sso.fake->expired = true;

    AccountProperties basic(
        QVariantMap{{"id", "id-cloud"}, {"name", "Cloud"}, {"user", "stored"}, {"sso_host_type", 2}});
    EXPECT_EQ(basic.effectiveUser(), "stored");  // only sign-on accounts ask

    AccountProperties oauth(QVariantMap{{"id", "id-cloud"},
                                        {"name", "Cloud"},
                                        {"user", "stored"},
                                        {"authentication_type", "OAUTH"},
                                        {"sso_host_type", 2}});
    EXPECT_EQ(oauth.effectiveUser(), "me@example.org");
    EXPECT_EQ(sso.fake->lastHostType, 2);
    EXPECT_EQ(oauth.refreshSsoToken(false), "tok");
    EXPECT_FALSE(sso.fake->lastAllowWindow);
    EXPECT_TRUE(oauth.isSsoTokenExpired());

    for (const char* name : {"Other", "id-cloud"}) {
        AccountProperties unknown(
            QVariantMap{{"id", "id-other"}, {"name", name}, {"user", "stored"}, {"authentication_type", "OAUTH"}});
        EXPECT_EQ(unknown.effectiveUser(), "stored") << name;
        EXPECT_EQ(unknown.refreshSsoToken(true), "") << name;
        EXPECT_FALSE(unknown.isSsoTokenExpired()) << name;
    }
    AccountProperties sameName(
        QVariantMap{{"id", "id-second"}, {"name", "Cloud"}, {"user", "stored"}, {"authentication_type", "OAUTH"}});
    EXPECT_EQ(sameName.effectiveUser(), "stored");
    EXPECT_EQ(sameName.refreshSsoToken(false), "");

    // Tenant of the directory host type.
    const QString tenant = "0c1d2e3f-1111-2222-3333-444455556666";
    AccountProperties dir(QVariantMap{
        {"sso_host_type", 3}, {"sso_auth_url", AccountProperties::kCloudDirectoryLoginPrefix + tenant + "/oauth2"}});
    EXPECT_EQ(dir.ssoTenantId(), tenant);
    dir.setSsoAuthUrl(AccountProperties::kCloudDirectoryLoginPrefix + "common/oauth2");
    EXPECT_EQ(dir.ssoTenantId(), "");
    dir.setSsoHostType(2);
    dir.setSsoAuthUrl(AccountProperties::kCloudDirectoryLoginPrefix + tenant);
    EXPECT_EQ(dir.ssoTenantId(), "");
}

TEST_F(AccountPropertiesTest, DefaultAdapterKnowsNoAccount) {
    AccountProperties oauth(QVariantMap{{"name", "X"}, {"user", "u"}, {"authentication_type", "OAUTH"}});
    EXPECT_EQ(oauth.effectiveUser(), "u");
    EXPECT_EQ(oauth.refreshSsoToken(true), "");
    EXPECT_FALSE(oauth.isSsoTokenExpired());
}

TEST_F(AccountPropertiesTest, CloudHostSharesAndFolder) {
    AccountProperties cloud(QVariantMap{{"host", "https://acme" + AccountProperties::kCloudHostSuffixes.at(0)}});
    EXPECT_TRUE(cloud.isCloudHost());
    AccountProperties node(
        QVariantMap{{"host", "node.example"}, {"node_services", QVariantMap{{"application", "shares2"}}}});
    EXPECT_FALSE(node.isCloudHost());
    EXPECT_TRUE(node.isShares2());

    TempDir tmp;
    const QString payload = QString::fromStdString(tmp.path()) + "/payload";
    Core::setPayloadFolder(payload);
    AccountProperties named(QVariantMap{{"name", "Work"}});
    EXPECT_EQ(named.folderPath(), payload + "/Work");
    EXPECT_TRUE(QDir(payload).exists());  // made on first use
    Tav::Core::Utils::setSeparatorProfile(Tav::Core::Utils::SeparatorProfile::Windows);
    EXPECT_EQ(named.folderPath(), QString(payload + "/Work").replace('/', '\\'));
    Tav::Core::Utils::setSeparatorProfile(Tav::Core::Utils::SeparatorProfile::Posix);

    // A payload folder that cannot be made: home, with an error line.
    RecordingLog log;
    const QString blocked = QString::fromStdString(tmp.file("file"));
    QFile(blocked).open(QIODevice::WriteOnly);
    Core::setPayloadFolder(blocked + "/sub");
    EXPECT_EQ(named.folderPath(), QDir::homePath() + "/Work");
    EXPECT_TRUE(log.has("Application::payloadFolder() could not create path " + blocked + "/sub"));
    Core::setPayloadFolder(QString());
}

TEST_F(AccountPropertiesTest, VersionOnePasswordsAreMigrated) {
    RecordingLog log;
    const QString key = Tav::Core::Utils::legacyKeyText();
    AccountProperties old(QVariantMap{{"version", 1},
                                      {"host", "https://node.example"},
                                      {"user", "alice"},
                                      {"password", legacyEncryptWith(key + "https://node.examplealice", "pw1")},
                                      {"storage_host", "acct"},
                                      {"storage_user", "su"},
                                      {"storage_password", legacyEncryptWith(key + "acctsu", "storage key")}});
    EXPECT_EQ(old.password(), "pw1");
    EXPECT_EQ(old.storagePassword(), "storage key");
    EXPECT_EQ(old.version(), 2);
    EXPECT_TRUE(log.has("INFO: Migrating account passwords to secure storage from version 1"));
    EXPECT_FALSE(log.all().contains("pw1"));

    // Encrypted under other key parts: the stored text stays, the version moves on.
    const QString foreign = legacyEncryptWith(key + "https://other.examplebob", "pw2");
    AccountProperties broken(
        QVariantMap{{"version", 1}, {"host", "https://node.example"}, {"user", "alice"}, {"password", foreign}});
    EXPECT_EQ(broken.password(), foreign);
    EXPECT_EQ(broken.version(), 2);

    AccountProperties current(QVariantMap{{"version", 2}, {"password", legacyEncryptWith(key, "x")}});
    EXPECT_EQ(current.password(), legacyEncryptWith(key, "x"));
}

// Records are built on the GUI thread too: a signed-on account's migration
// takes the user known without asking the sign-on provider.
TEST_F(AccountPropertiesTest, ASignedOnAccountsPasswordsMigrateWithoutAskingTheProvider) {
    ScopedSso sso;
    sso.fake->knownAccount = "id-cloud";
    sso.fake->signedInUser = "me@example.org";
    const QString key = Tav::Core::Utils::legacyKeyText();
    AccountProperties old(QVariantMap{{"version", 1},
                                      {"id", "id-cloud"},
                                      {"host", "https://node.example"},
                                      {"user", "stored"},
                                      {"authentication_type", "OAUTH"},
                                      {"sso_host_type", 2},
                                      {"password", legacyEncryptWith(key + "https://node.examplestored", "pw1")}});
    EXPECT_EQ(old.password(), "pw1");
    EXPECT_EQ(old.version(), 2);
    EXPECT_EQ(sso.fake->lastHostType, -1);  // the user lookup was never asked
}

// The user known without the adapter: what a lookup last learned, by id,
// else the stored user; a new adapter knows none of the old one's.
TEST_F(AccountPropertiesTest, TheKnownUserIsTheOneALookupLearned) {
    ScopedSso sso;
    sso.fake->knownAccount = "id-cloud";
    sso.fake->signedInUser = "me@example.org";
    const QVariantMap values{
        {"id", "id-cloud"}, {"user", "stored"}, {"authentication_type", "OAUTH"}, {"sso_host_type", 2}};
    AccountProperties oauth(values);
    QSignalSpy learned(&Core::signedOnUsers(), &Core::SignedOnUsers::learned);
    EXPECT_EQ(oauth.knownUser(), "stored");
    EXPECT_EQ(sso.fake->lastHostType, -1);
    EXPECT_EQ(oauth.effectiveUser(), "me@example.org");
    ASSERT_EQ(learned.count(), 1);
    EXPECT_EQ(learned.at(0).at(0).toString(), "id-cloud");
    EXPECT_EQ(AccountProperties(values).knownUser(), "me@example.org");
    EXPECT_EQ(oauth.effectiveUser(), "me@example.org");
    EXPECT_EQ(learned.count(), 1);  // the same name again is no news

    QVariantMap other = values;
    other["id"] = "id-other";
    EXPECT_EQ(AccountProperties(other).knownUser(), "stored");
    QVariantMap basic = values;
    basic["authentication_type"] = "BASIC";
    EXPECT_EQ(AccountProperties(basic).knownUser(), "stored");  // only sign-on accounts
    Core::signedOnUsers().forget("id-cloud");
    EXPECT_EQ(oauth.knownUser(), "stored");
    oauth.effectiveUser();
    Core::setSsoAdapter(nullptr);
    EXPECT_EQ(oauth.knownUser(), "stored");
}

// The three secrets reach the password store at the first save and never the row.
TEST_F(AccountPropertiesTest, SecretsGoToThePasswordStore) {
    TempDir tmp;
    auto& kc = *Qk::Core::Keychain::instance();
    kc.setStoreFolder(QString::fromStdString(tmp.path() + "/keychain"));
    auto db = std::make_shared<Qk::Database::SqliteKVDatabase>(QString::fromStdString(tmp.path() + "/var/tavela.data"));
    db->open();
    db->createTable("account");
    {
        Qk::Database::SecureKVTableModel<AccountProperties> model(db, "account", "Tavela Didez");
        auto a = std::make_shared<AccountProperties>(QVariantMap{{"name", "Work"},
                                                                 {"password_cleartext", "pw"},
                                                                 {"storage_password", "sk"},
                                                                 {"file_encryption_passphrase", "fp"}});
        a->setValues(QVariantMap{{"file_encryption_passphrase_cleartext", "fp2"}});
        model.insert(a);
        ASSERT_EQ(model.save(a), 0);
        QVariant row;
        ASSERT_EQ(db->get("account", a->id(), row), 0);
        const QVariantMap stored = row.toMap();
        EXPECT_EQ(stored.value("name").toString(), "Work");
        for (const char* key : {"password", "storage_password", "file_encryption_passphrase"})
            EXPECT_FALSE(stored.contains(key)) << key;
        const QString text = row.toString() + QString::fromUtf8(qvariant_json_serialize(row));
        EXPECT_FALSE(text.contains("fp2"));

        Qk::Database::SecureKVTableModel<AccountProperties> again(db, "account", "Tavela Didez");
        ASSERT_EQ(again.load(), 0);
        auto loaded = again.at(0);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->password(), "pw");
        EXPECT_EQ(loaded->storagePassword(), "sk");
        EXPECT_EQ(loaded->fileEncryptionPassphrase(), "fp2");
    }
    kc.waitForBackground();
    kc.setStoreFolder(QString());
}

}  // namespace
