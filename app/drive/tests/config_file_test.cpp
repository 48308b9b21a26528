// The configuration file of -f (import) and -w (export): TavelaDrive as a
// child process in a temporary user's folders for the exit codes, the log
// and the files written; the program object in this process for what the
// import leaves in the settings, the password store and the inbox table.
#include <QFile>
#include <QJsonArray>
#include <QVariantMap>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "DriveProcess.h"
#include "MessagesFixture.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "TempDir.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "qk/KVDatabase.h"
#include "records/JsonConfig.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace {

using drivetest::DriveProcess;
using drivetest::DriveUser;

const char kSucceeded[] = "Reading/Writing configuration file succeeded";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file of format version 1 with the settings and accounts given (JSON
// texts).
std::string configText(const std::string& settings, const std::string& accounts) {
    return R"({"conf":{"version":1,"settings":)" + settings + R"(,"accounts":)" + accounts + "}}";
}

const std::string kWorkAccount =
    R"({"name":"Work","host":"https://files.example.test","user":"alice","password_cleartext":"s3cret-pw",
        "crateo":{"download_dir":"/dl","last_favlink":"/old/Work.lnk","passphrase_cleartext":"s3cret-phrase"}})";

class ConfigFileTest : public msgtest::DriveFixture {
protected:
    ConfigFileTest() : DriveFixture("config_file") {}
    // An import starts the sync module, and with it the process's one sync
    // engine: it is ended as the program ends it, so the next test can
    // start its own.
    void TearDown() override {
        if (Core::hasSyncModule()) Core::getSyncModule()->shutdown();
        DriveFixture::TearDown();
    }

    std::string file(const std::string& name) const { return tmp.path() + "/" + name; }
    // The in-process road: the command line parsed, then the import or
    // export run; the exception that ends it is returned.
    Core::ConfigException load(const QString& commandLine) {
        EXPECT_TRUE(app->argsParser().parse(commandLine));
        try {
            app->loadConfiguration();
        } catch (const Core::ConfigException& e) {
            return e;
        }
        ADD_FAILURE() << "no ConfigException";
        return Core::ConfigException(-1, QString());
    }
};

// What an argument "@fifo" or "@big" names, made in the folder: a named
// pipe, and a file one byte over the reader's limit (sparse, so nothing is
// written). Other arguments name nothing made here.
void makeNamedFile(const std::string& token, const std::string& path) {
    if (token == "@fifo") {
        ASSERT_EQ(0, ::mkfifo(path.c_str(), 0600));
    }
    if (token == "@big") {
        std::ofstream(path, std::ios::binary).close();
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(JsonConfig::kMaxFileBytes) + 1);
    }
}

struct ChildCase {
    const char* name;
    std::string content;  // the import file; not written when empty
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> logged;  // parts of the log
};

}  // namespace

TEST_F(ConfigFileTest, ImportAndExportRunsEndTheProgramWithTheirCodes) {
    const std::string good = configText(R"({"transfers.maxConcurrent":4})", "[" + kWorkAccount + "]");
    const std::vector<ChildCase> cases{
        {"import", good, {"-q", "-f", "@in"}, 0, {kSucceeded, "Parsing configuration file from "}},
        {"import without accounts", configText("{}", "[]"), {"-q", "-f", "@in"}, 0, {kSucceeded}},
        {"missing file", "", {"-q", "-f", "@in"}, 1, {"ERROR: Configuration file not found at path"}},
        {"not JSON", "{conf", {"-q", "-f", "@in"}, 1, {"ERROR: Configuration file contains invalid JSON"}},
        {"no conf", R"({"settings":{}})", {"-q", "-f", "@in"}, 1, {"The \"conf\" key was not found"}},
        {"bad version",
         R"({"conf":{"version":"one"}})",
         {"-q", "-f", "@in"},
         1,
         {"Could not parse configuration file version"}},
        {"an entry with errors",
         configText("{}", R"([{"name":"NoHost","user":"x"},{"name":"Fine","host":"https://fine.example.test"}])"),
         {"-q", "-f", "@in"},
         1,
         {"Errors occurred while loading the configuration file:", "Host is empty for account NoHost"}},
        {"export", "", {"-q", "-w", "@out"}, 0, {kSucceeded, "Writing configuration file to "}},
        {"export to a folder that does not exist",
         "",
         {"-q", "-w", "@missing/out.json"},
         1,
         {"Could not open configuration file for writing"}},
        {"import wins over export", good, {"-q", "-f", "@in", "-w", "@out"}, 0, {kSucceeded}},
        // Neither waits for a writer nor reads without end.
        {"import from a named pipe",
         "",
         {"-q", "-f", "@fifo"},
         1,
         {"Could not open configuration file for reading at path ", "/fifo: not a regular file"}},
        {"import from a device",
         "",
         {"-q", "-f", "/dev/zero"},
         1,
         {"Could not open configuration file for reading at path /dev/zero: not a regular file"}},
        {"import over the size limit",
         "",
         {"-q", "-f", "@big"},
         1,
         {"/big is larger than the limit of " + std::to_string(JsonConfig::kMaxFileBytes) + " bytes"}},
        {"export to a named pipe",
         "",
         {"-q", "-w", "@fifo"},
         1,
         {"Could not open configuration file for writing at path ", "/fifo: not a regular file"}},
    };
    for (const ChildCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir own{"drive_config"};
        DriveUser user{own.path()};
        const std::string in = own.path() + "/in.json";
        const std::string out = own.path() + "/out.json";
        if (!c.content.empty()) writeFile(in, c.content);
        std::vector<std::string> args;
        for (const std::string& a : c.args) {
            if (a == "@in")
                args.push_back(in);
            else if (a == "@out")
                args.push_back(out);
            else if (a.rfind("@", 0) == 0) {
                args.push_back(own.path() + "/" + a.substr(1));
                makeNamedFile(a, args.back());
            } else
                args.push_back(a);
        }
        DriveProcess run(user);
        ASSERT_TRUE(run.start(args));
        EXPECT_EQ(c.exitCode, run.exitCode()) << run.errors();
        for (const std::string& part : c.logged) EXPECT_GE(user.logCount(part), 1) << part << "\n" << user.log();
        // -q: no box; and the program never got as far as its local API.
        EXPECT_EQ(0, user.logCount("Recorded box")) << user.log();
        EXPECT_FALSE(tvtest::fileExists(user.uriPath()));
        // An export happens only when asked for alone.
        const bool exported = c.args[1] == "-w";
        EXPECT_EQ(exported && c.exitCode == 0, tvtest::fileExists(out));
    }
}

TEST_F(ConfigFileTest, AnImportedConfigurationIsExportedWithoutItsPasswords) {
    DriveUser user{file("user")};
    QDir().mkpath(QString::fromStdString(user.root()));
    const std::string in = file("in.json");
    const std::string out = file("out.json");
    writeFile(in, configText(R"({"transfers.maxConcurrent":4,"proxy.http.password_cleartext":"s3cret-proxy"})",
                             "[" + kWorkAccount + "]"));
    {
        DriveProcess import(user);
        ASSERT_TRUE(import.start({"-q", "-f", in}));
        ASSERT_EQ(0, import.exitCode()) << import.errors() << user.log();
    }
    {
        DriveProcess exportRun(user);
        ASSERT_TRUE(exportRun.start({"-q", "-w", out}));
        ASSERT_EQ(0, exportRun.exitCode()) << exportRun.errors() << user.log();
    }
    const std::string text = tvtest::readWhole(out);
    for (const char* secret : {"s3cret-pw", "s3cret-phrase", "s3cret-proxy"})
        EXPECT_FALSE(contains(text, secret)) << text;
    // Neither the data file nor the log holds them in the clear either.
    for (const char* secret : {"s3cret-pw", "s3cret-proxy"}) {
        EXPECT_FALSE(contains(tvtest::readWhole(user.dataFile()), secret));
        EXPECT_FALSE(contains(user.log(), secret));
    }

    // The reader takes the exported file back.
    JsonConfig config(QString::fromStdString(out));
    ASSERT_TRUE(config.read()) << config.errorString().toStdString();
    EXPECT_TRUE(config.errorString().isEmpty()) << config.errorString().toStdString();
    ASSERT_EQ(1, config.accounts().size());
    EXPECT_EQ("Work", config.accounts().at(0)->name().toStdString());
    EXPECT_EQ(4, config.settings().value("transfers.maxConcurrent").toInt());
    EXPECT_TRUE(config.settings().value("custom_configuration").toBool());
    EXPECT_FALSE(config.settings().contains("proxy.http.password"));
    const auto inbox = config.takeInbox(config.accounts().at(0)->id());
    ASSERT_TRUE(inbox);
    EXPECT_EQ("/dl", inbox->downloadDir().toStdString());
}

TEST_F(ConfigFileTest, ClearTextProxyPasswordsGoOnlyToThePasswordStore) {
    struct Case {
        const char* name;
        const char* settings;
        QString http;  // the HTTP proxy password afterwards
        QString drex;  // the DREX proxy password afterwards
    } cases[] = {
        {"clear text alone", R"({"proxy.http.password_cleartext":"clear-1"})", "clear-1", "before-drex"},
        {"clear text beside an empty password",
         R"({"proxy.http.password":"","proxy.http.password_cleartext":"clear-2"})", "clear-2", "before-drex"},
        {"the usual password wins", R"({"proxy.http.password":"plain-3","proxy.http.password_cleartext":"clear-3"})",
         "plain-3", "before-drex"},
        {"an empty clear text keeps the stored password", R"({"proxy.http.password_cleartext":""})", "before-http",
         "before-drex"},
        {"drex", R"({"proxy.drex.password_cleartext":"clear-5"})", "before-http", "clear-5"},
    };
    const QSharedPointer<Core::Settings> settings = Core::getSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core::Settings::setHttpProxyPassword(QStringLiteral("before-http"));
        Core::Settings::setDrexProxyPassword(QStringLiteral("before-drex"));
        settings->setValue(QStringLiteral("custom_configuration"), false);
        settings->store();
        const std::string in = file("in.json");
        writeFile(in, configText(c.settings, "[]"));

        const Core::ConfigException end = load(QStringLiteral("prog -f \"%1\" ").arg(QString::fromStdString(in)));
        EXPECT_EQ(0, end.code()) << end.message().toStdString();
        EXPECT_EQ(c.http, Core::Settings::getProxyHttpPassword());
        EXPECT_EQ(c.drex, Core::Settings::getProxyDrexPassword());
        EXPECT_TRUE(settings->value(QStringLiteral("custom_configuration")).toBool());
        EXPECT_FALSE(settings->contains(QStringLiteral("proxy.http.password_cleartext")));
        EXPECT_FALSE(settings->contains(QStringLiteral("proxy.drex.password_cleartext")));
        // The stored row holds no password in the clear.
        QVariant row;
        Core::getKVDatabase()->get(QStringLiteral("settings"), QStringLiteral("user"), row);
        const QString stored = QString::fromUtf8(QJsonDocument::fromVariant(row).toJson());
        for (const QString& password : {c.http, c.drex})
            EXPECT_FALSE(stored.contains(password)) << stored.toStdString();
    }
}

TEST_F(ConfigFileTest, ImportedAccountsKeepTheirInboxesButNotTheOldFavouriteLinks) {
    const std::string in = file("in.json");
    writeFile(in, configText("{}", "[" + kWorkAccount + R"(,{"name":"Broken","user":"x"}])"));

    const Core::ConfigException end = load(QStringLiteral("prog -f %1 ").arg(QString::fromStdString(in)));
    EXPECT_EQ(1, end.code());
    EXPECT_TRUE(end.message().startsWith("Errors occurred while loading the configuration file:\n"))
        << end.message().toStdString();
    EXPECT_TRUE(end.message().contains("Host is empty for account Broken")) << end.message().toStdString();

    // The readable account was imported all the same, with its inbox.
    const Core::SAccount work = accounts->findByName(QStringLiteral("Work"));
    ASSERT_TRUE(work);
    EXPECT_EQ("s3cret-pw", work->properties()->password().toStdString());
    const auto inbox = Core::getCrateoInboxManager()->taskForAccount(work->id());
    ASSERT_TRUE(inbox);
    EXPECT_EQ("/dl", inbox->properties()->downloadDir().toStdString());
    EXPECT_NE("/old/Work.lnk", inbox->properties()->lastFavlink().toStdString());
    EXPECT_FALSE(accounts->findByName(QStringLiteral("Broken")));
}

TEST_F(ConfigFileTest, AnImportedSyncTaskIsInTheTaskTable) {
    const std::string in = file("in.json");
    writeFile(in, configText("{}", R"([{"name":"Mirror","host":"https://files.example.test","user":"bob",
        "sync":{"id":"file-task","account_id":"file-account","stats_id":"file-stats","localdir":"/home/bob/Mirror",
                "remote_selection":[{"remotedir":"/projects"}],"auto_start":true,"last_favlink":"/old/Mirror.lnk"}}])"));

    const Core::ConfigException end = load(QStringLiteral("prog -f %1 ").arg(QString::fromStdString(in)));
    ASSERT_EQ(0, end.code()) << end.message().toStdString();

    const Core::SAccount mirror = accounts->findByName(QStringLiteral("Mirror"));
    ASSERT_TRUE(mirror);
    QString taskId;
    {
        const QSharedPointer<tavelamirra::SyncModule> module = Core::getSyncModule();
        ASSERT_TRUE(module && module->isInitialized());
        // Exactly one task, the account's, with the file's values and none of
        // its ids.
        ASSERT_EQ(1, module->taskItems().size());
        const QSharedPointer<tavelamirra::SyncTask> task = module->findTaskForAccount(mirror->id());
        ASSERT_TRUE(task);
        const std::shared_ptr<tavelamirra::SyncProperties> properties = module->taskProperties(task);
        EXPECT_EQ("/home/bob/Mirror", properties->localdir().toStdString());
        ASSERT_EQ(1, properties->remoteSelection().size());
        EXPECT_EQ("/projects", properties->remoteSelection().at(0).remotedir().toStdString());
        EXPECT_NE("file-task", properties->id().toStdString());
        EXPECT_NE("file-stats", properties->statsId().toStdString());
        EXPECT_NE("/old/Mirror.lnk", properties->lastFavlink().toStdString());
        // The import starts nothing, whatever "auto_start" says.
        EXPECT_TRUE(task->isStopped());
        // The account may now run it.
        EXPECT_TRUE(mirror->supportsSync());
        taskId = properties->id();
        // As at the program's end: the engine is let go and the table kept.
        module->shutdown();
    }

    // The table on disk holds it too: a new module loads it back.
    Core::releaseManagers();
    accounts = Core::getAccountManager();
    accounts->loadAccounts();
    const QSharedPointer<tavelamirra::SyncModule> again = Core::getSyncModule();
    ASSERT_TRUE(again);
    again->initialize();
    const QSharedPointer<tavelamirra::SyncTask> reloaded = again->task(taskId);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ(mirror->id().toStdString(), again->taskProperties(reloaded)->accountId().toStdString());
    EXPECT_EQ("/home/bob/Mirror", again->taskProperties(reloaded)->localdir().toStdString());
}
