// The JSON configuration file: export then import, secrets never written,
// missing and malformed files, version handling and refused entries.
#include <gtest/gtest.h>

#include <QFile>
#include <QTextStream>

#include "QVariantJson.h"
#include "RecordingLog.h"
#include "TempDir.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Serializeable.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "records/JsonConfig.h"
#include "records/JsonHelper.h"

#include "../../tests/QtApp.h"

using Core::AccountProperties;
using Core::CrateoInboxProperties;
using tavelamirra::SyncProperties;

namespace {

class JsonConfigTest : public ::testing::Test {
protected:
    JsonConfigTest() {
        ensureQtApp();
        Core::setPayloadFolder(QString::fromStdString(tmp.path()) + "/payload");
    }
    ~JsonConfigTest() override { Core::setPayloadFolder(QString()); }

    QString file(const char* name) const { return QString::fromStdString(tmp.file(name)); }
    void writeText(const QString& path, const QString& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.toUtf8());
    }
    QString readText(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromUtf8(f.readAll());
    }

    TempDir tmp;
};

TEST_F(JsonConfigTest, ExportThenImport) {
    auto work =
        std::make_shared<AccountProperties>(QVariantMap{{"name", "Work"},
                                                        {"host", "node.example"},
                                                        {"user", "alice"},
                                                        {"password", "s3cret-pw"},
                                                        {"storage_password", "s3cret-storage"},
                                                        {"file_encryption_passphrase", "s3cret-phrase"},
                                                        {"error_message", "old"},
                                                        {"node_services", QVariantMap{{"apis", QVariantList()}}}});
    auto home = std::make_shared<AccountProperties>(QVariantMap{{"name", "Home"}, {"host", "home.example"}});
    auto inbox =
        std::make_shared<CrateoInboxProperties>(QVariantMap{{"passphrase", "s3cret-inbox"}, {"download_dir", "/dl"}});
    inbox->setAccountId(work->id());
    inbox->setState(Core::TaskState::Running);
    auto sync = std::make_shared<SyncProperties>();
    sync->setAccountId(work->id());
    tavelamirra::RemoteSelection selection;
    selection.setRemotedir("/projects");
    sync->setRemoteSelection({selection});
    sync->setDirection(0);

    JsonConfig out(file("conf.json"));
    out.setAccounts({work, home});
    out.setInboxes({inbox});
    out.setSyncs({sync});
    out.setSettings(QVariantMap{{"transfers.maxConcurrent", 5},
                                {"transfers.default_parameters", QVariantMap{{"junk", 1}}},
                                {"proxy.http.password", "s3cret-proxy"}});
    ASSERT_TRUE(out.write()) << out.errorString().toStdString();
    EXPECT_EQ(out.inboxes().size(), 1);  // left in the list

    const QString text = readText(file("conf.json"));
    for (const char* secret : {"s3cret-pw", "s3cret-storage", "s3cret-phrase", "s3cret-inbox", "s3cret-proxy"})
        EXPECT_FALSE(text.contains(secret)) << secret;
    EXPECT_TRUE(text.contains("\n    ")) << "pretty-printed";
    EXPECT_FALSE(text.contains(work->id()));

    bool ok = false;
    const QVariantMap conf = qvariant_json_parse(text, ok).toMap().value("conf").toMap();
    ASSERT_TRUE(ok);
    EXPECT_EQ(conf.value("version").toInt(), 1);
    const QVariantMap settings = conf.value("settings").toMap();
    EXPECT_EQ(settings.value("proxy.http.password_cleartext").toString(), "");
    EXPECT_TRUE(settings.contains("proxy.drex.password_cleartext"));
    EXPECT_FALSE(settings.contains("proxy.http.password"));
    const QVariantMap transfer = settings.value("transfers.default_parameters").toMap();
    EXPECT_FALSE(transfer.contains("junk"));
    EXPECT_FALSE(transfer.isEmpty());
    for (const char* gone : {"id", "state", "host", "token", "paths"}) EXPECT_FALSE(transfer.contains(gone)) << gone;
    const QVariantMap syncDefaults = settings.value("sync.default_sync_parameters").toMap();
    EXPECT_EQ(syncDefaults.value("direction").toString(), "pull");
    EXPECT_FALSE(syncDefaults.contains("account_id"));

    const QVariantList accounts = conf.value("accounts").toList();
    ASSERT_EQ(accounts.size(), 2);
    const QVariantMap first = accounts.at(0).toMap();
    for (const char* gone : {"id", "error_message", "crateo_services", "node_services", "state", "files_services",
                             "password", "storage_password", "file_encryption_passphrase"})
        EXPECT_FALSE(first.contains(gone)) << gone;
    for (const char* empty :
         {"password_cleartext", "storage_password_cleartext", "file_encryption_passphrase_cleartext"})
        EXPECT_EQ(first.value(empty), QVariant(QString(""))) << empty;
    const QVariantMap crateo = first.value("crateo").toMap();
    EXPECT_TRUE(crateo.value("auto_start").toBool());
    for (const char* gone : {"id", "state", "previous_state", "account_id", "error_message", "passphrase"})
        EXPECT_FALSE(crateo.contains(gone)) << gone;
    EXPECT_EQ(crateo.value("passphrase_cleartext").toString(), "");
    const QVariantMap syncOut = first.value("sync").toMap();
    for (const char* gone : {"id", "state", "previous_state", "account_id"})
        EXPECT_FALSE(syncOut.contains(gone)) << gone;
    EXPECT_FALSE(accounts.at(1).toMap().contains("crateo"));

    // Back in: new ids, tasks tied to the new accounts; the missing
    // passwords are no reason to refuse anything.
    RecordingLog log;
    JsonConfig in(file("conf.json"));
    ASSERT_TRUE(in.read());
    EXPECT_EQ(in.errorString(), "");
    EXPECT_TRUE(log.has("INFO: Configuration file version: 1"));
    ASSERT_EQ(in.accounts().size(), 2);
    auto workIn = in.accounts().at(0);
    EXPECT_EQ(workIn->name(), "Work");
    EXPECT_EQ(workIn->host(), "node.example");  // a merge takes the text as it stands
    EXPECT_NE(workIn->id(), work->id());
    EXPECT_EQ(workIn->password(), "");
    EXPECT_EQ(in.settings().value("transfers.maxConcurrent").toInt(), 5);
    auto inboxIn = in.takeInbox(workIn->id());
    ASSERT_TRUE(inboxIn);
    EXPECT_EQ(inboxIn->downloadDir(), "/dl");
    EXPECT_TRUE(inboxIn->autoStart());
    EXPECT_FALSE(in.takeInbox(workIn->id()));
    auto syncIn = in.takeSync(workIn->id());
    ASSERT_TRUE(syncIn);
    EXPECT_EQ(syncIn->direction(), 0);
    EXPECT_EQ(syncIn->accountName(), "Work");
    EXPECT_EQ(syncIn->localdir(), workIn->folderPath() + "/Sync");
    ASSERT_EQ(syncIn->remoteSelection().size(), 1);
    EXPECT_EQ(syncIn->remoteSelection().at(0).remotedir(), "/projects");
    EXPECT_TRUE(in.syncs().isEmpty());
}

TEST_F(JsonConfigTest, CleartextPasswordsAreImported) {
    writeText(file("c.json"), R"({"conf": {"version": 1, "settings": {}, "accounts": [
        {"name": "A", "host": "a.example", "user": "u", "password_cleartext": "pw",
         "file_encryption_passphrase_cleartext": "fp", "id": "from-file"}]}})");
    JsonConfig in(file("c.json"));
    ASSERT_TRUE(in.read());
    ASSERT_EQ(in.accounts().size(), 1);
    EXPECT_EQ(in.accounts().at(0)->password(), "pw");
    EXPECT_EQ(in.accounts().at(0)->fileEncryptionPassphrase(), "fp");
    EXPECT_NE(in.accounts().at(0)->id(), "from-file");
    EXPECT_FALSE(in.accounts().at(0)->values().contains("password_cleartext"));
}

TEST_F(JsonConfigTest, MissingAndMalformedFiles) {
    RecordingLog log;
    const struct {
        const char* name;
        const char* content;  // null: no file
        const char* error;
    } cases[] = {
        {"missing.json", nullptr, "Configuration file not found at path "},
        {"bad.json", "{\"conf\": ", "Configuration file contains invalid JSON"},
        {"noconf.json", "{\"other\": {}}", "The \"conf\" key was not found"},
        {"list.json", "[1, 2]", "The \"conf\" key was not found"},
        {"version.json", "{\"conf\": {\"version\": \"abc\", \"accounts\": []}}",
         "Could not parse configuration file version"},
        {"noversion.json", "{\"conf\": {\"accounts\": []}}", "Could not parse configuration file version"},
    };
    for (const auto& c : cases) {
        if (c.content) writeText(file(c.name), c.content);
        JsonConfig in(file(c.name));
        EXPECT_FALSE(in.read()) << c.name;
        EXPECT_TRUE(in.errorString().startsWith(c.error)) << c.name << ": " << in.errorString().toStdString();
        EXPECT_TRUE(in.accounts().isEmpty());
        EXPECT_TRUE(log.has("ERROR: " + QString(c.error))) << c.name;
    }
    JsonConfig missing(file("missing.json"));
    missing.read();
    EXPECT_EQ(missing.errorString(), "Configuration file not found at path " + file("missing.json"));

    JsonConfig unwritable(file("no/such/dir/out.json"));
    EXPECT_FALSE(unwritable.write());
    EXPECT_TRUE(unwritable.errorString().startsWith("Could not open configuration file for writing at path " +
                                                    file("no/such/dir/out.json") + ": "));
}

TEST_F(JsonConfigTest, VersionsAndEntriesLeftOut) {
    writeText(file("c.json"), R"({"conf": {"version": 7, "accounts": [
        {"name": "Plain", "host": "p.example"},
        {"name": "", "host": "n.example"},
        {"name": "NoHost", "host": ""},
        {"name": "BadSync", "host": "b.example", "sync": {"remote_selection": [{"remotedir": ""}]},
         "crateo": {"download_dir": "/in"}}]}})");
    RecordingLog log;
    JsonConfig in(file("c.json"));
    EXPECT_TRUE(in.read());
    EXPECT_TRUE(log.has("INFO: Configuration file version: 7"));
    ASSERT_EQ(in.accounts().size(), 2);
    EXPECT_EQ(in.accounts().at(0)->name(), "Plain");
    EXPECT_EQ(in.accounts().at(1)->name(), "BadSync");
    EXPECT_EQ(in.inboxes().size(), 1);
    EXPECT_TRUE(in.syncs().isEmpty());
    const QString errors = in.errorString();
    EXPECT_TRUE(errors.startsWith("* Name is empty for account ID ")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("\n* Host is empty for account NoHost"));
    EXPECT_TRUE(errors.contains("\n* Remote directory is missing for sync task with account BadSync"));
    EXPECT_EQ(errors.count("\n* "), 2);
}

TEST_F(JsonConfigTest, FormatJson) {
    const QString pretty = JsonHelper::formatJson(QByteArray(R"({"a":[1,2.5,"x"],"b":{"c":null,"d":true}})"));
    bool ok = false;
    const QVariant parsed = qvariant_json_parse(pretty, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(parsed.toMap().value("a").toList().size(), 3);
    EXPECT_TRUE(pretty.contains("\n    \"a\": ["));

    RecordingLog log;
    EXPECT_EQ(JsonHelper::formatJson(QByteArray("{broken")), "{broken");
    EXPECT_TRUE(log.has("ERROR: JsonHelper::formatJson() yajl_parse() error: "));
}

}  // namespace
