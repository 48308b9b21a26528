// Package downloads: the token asked of the loopback API stand-in and handed
// to the transfer program's stand-in only through its environment, the
// token failures of both package kinds as a table, the folder step of a
// start, a long token kept sealed in the "transfer" row across a restart,
// and the Files package record.
#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "AccountManager.h"
#include "ApiStub.h"
#include "CrateoTransfer.h"
#include "FilesPackageTransfer.h"
#include "HeldSso.h"
#include "StubClientServices.h"
#include "TransferManager.h"
#include "TransferTestSupport.h"
#include "model/Account.h"
#include "qk/KVDatabase.h"

namespace {

using Core::CrateoTransfer;
using Core::CrateoTransferProperties;
using Core::FilesPackageTransfer;
using Core::FilesPackageTransferProperties;
using Tavela::Testing::ApiStub;
using transfertest::WorkerFixture;

// The protected steps a test drives directly.
class TestCrateo : public CrateoTransfer {
public:
    using CrateoTransfer::CrateoTransfer;
    using CrateoTransfer::loadToken;
    using CrateoTransfer::onTokenError;
    using CrateoTransfer::transfer;
};

class TestFilesPackage : public FilesPackageTransfer {
public:
    using FilesPackageTransfer::FilesPackageTransfer;
    using FilesPackageTransfer::onTokenError;
};

class PackageTransferTest : public WorkerFixture {
protected:
    static void SetUpTestSuite() {
        Tavela::Testing::registerStubHttpServices();
        stub = new ApiStub();
    }
    static void TearDownTestSuite() {
        delete stub;
        stub = nullptr;
    }
    void SetUp() override {
        WorkerFixture::SetUp();
        stub->clear();
        Core::registerPackageTransferTypes();
        auto accounts = Core::getAccountManager();
        accounts->loadAccounts();
        account = Core::AccountManager::createAccount("Packages", QString::fromStdString(stub->baseUrl()), "alice",
                                                      "pw-account");
        Core::CrateoServiceDiscovery discovery;
        discovery.fromVariantMap({{Core::CrateoServiceDiscovery::kIssueTokenType,
                                   QString::fromStdString(stub->baseUrl()) + "/issue-token"}});
        account->setCrateoServiceDiscovery(discovery);
        accounts->insert(account);
        ASSERT_TRUE(accounts->findById(account->id()));
        QDir().mkpath(local("downloads"));
    }
    void TearDown() override {
        Qk::Core::Keychain::instance()->waitForBackground();
        WorkerFixture::TearDown();
    }

    // A package record of one drex source below the stand-in's remote folder.
    std::shared_ptr<CrateoTransferProperties> package(const QString& id, const QString& title,
                                                      const QVariantMap& more = {}) {
        auto p = std::make_shared<CrateoTransferProperties>();
        p->setPackageMap({{"package_id", "pk-" + id},
                          {"package_title", title},
                          {"package_sources", QStringList{"drex://bob@files.example.test/pkgs/" + id + "/a.bin"}}});
        p->setId(id);
        p->setAccountId(account->id());
        p->setUseAbsoluteDestinationPath(true);
        p->setDestinationRoot(local("downloads") + "/" + title);
        p->setDataFolder(local("data"));
        p->setSeparatePackageFolders(true);
        for (auto it = more.begin(); it != more.end(); ++it) p->setValue(it.key(), it.value());
        return p;
    }

    static ApiStub* stub;
    Core::SAccount account;
};

ApiStub* PackageTransferTest::stub = nullptr;

TEST_F(PackageTransferTest, TokenFromTheServerReachesTheProgramOnlyThroughItsEnvironment) {
    const std::string token = "pkg-token-7f3a";
    stub->route("POST", "/issue-token", 200, token);
    folder.setScenario("[default]\nremote-root " + folder.file("remote") + "\n");
    writeLocal("remote/pkgs/pkg-1/a.bin", "package bytes");
    record();

    auto t = std::make_shared<CrateoTransfer>(package("pkg-1", "Report"));
    t->start();
    const tvcpharness::Record r = waitForRecord("pkg-1");
    ASSERT_TRUE(waitUntil([&]() { return t->state() == "finished" || t->state() == "failed"; }));
    EXPECT_EQ(t->state(), "finished") << t->properties()->errorMessage().toStdString();

    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.hasEnv("TAVELA_SCP_TOKEN=" + token));
    for (const std::string& arg : r.argv) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
    EXPECT_EQ(t->properties()->token().toStdString(), token);
    EXPECT_TRUE(t->properties()->value("has_started").toBool());
    EXPECT_EQ(readLocal("downloads/Report/a.bin"), QByteArray("package bytes"));

    // What the server was asked: the account's credentials (its own origin)
    // and the package's source in the url-list.
    const auto requests = stub->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/vnd.tavela.url-list+xml");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic " + QByteArray("alice:pw-account").toBase64().toStdString());
    EXPECT_NE(requests[0].body.find("drex://bob@files.example.test/pkgs/pkg-1/a.bin"), std::string::npos);
    for (const QString& line : lines) EXPECT_FALSE(line.contains(QString::fromStdString(token))) << line.toStdString();
}

// A package whose folder cannot be made (a title longer than a name may be,
// a download folder below a plain file) fails with the system's reason as
// the transfer program reports it; it never ends finished without its file.
TEST_F(PackageTransferTest, APackageWhoseFolderCannotBeMadeFailsWithTheReason) {
    stub->route("POST", "/issue-token", 200, "pkg-token");
    folder.setScenario("[default]\nremote-root " + folder.file("remote") + "\n");
    writeLocal("remote/pkgs/pkg-5/a.bin", "package bytes");
    writeLocal("plain-file", "not a folder");
    const struct {
        const char* name;
        QString destinationRoot;
        const char* reason;
    } cases[] = {
        {"title of 300 letters", local("downloads") + "/" + QString(300, 'L'), "File name too long"},
        {"download folder below a file", local("plain-file/Downloads") + "/Report", "Not a directory"},
    };
    int run = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = package(QString("pkg-5-%1").arg(++run), "Report");
        p->setPackageMap({{"package_id", "pk-5"},
                          {"package_title", "Report"},
                          {"package_sources", QStringList{"drex://bob@files.example.test/pkgs/pkg-5/a.bin"}}});
        p->setDestinationRoot(c.destinationRoot);
        auto t = std::make_shared<CrateoTransfer>(p);
        t->start();
        ASSERT_TRUE(waitUntil([&]() { return t->state() == "finished" || t->state() == "failed"; }));
        EXPECT_EQ(t->state(), "failed");
        EXPECT_EQ(p->errorCode(), 36);
        EXPECT_TRUE(p->errorMessage().contains(c.reason)) << p->errorMessage().toStdString();
        EXPECT_FALSE(QFile::exists(c.destinationRoot + "/a.bin"));
    }
}

TEST_F(PackageTransferTest, LoadTokenWhileLoadingAsksOnce) {
    stub->route("POST", "/issue-token", 200, "tok-once");
    auto p = package("pkg-2", "Twice");
    p->setTransferMode("manual-only");  // no worker: the start ends with the token
    auto t = std::make_shared<TestCrateo>(p);
    int folderSteps = 0;
    CrateoTransfer::setFolderCreatedHook([&folderSteps]() { ++folderSteps; });
    t->loadToken();
    EXPECT_TRUE(t->isLoadingToken());
    t->loadToken();  // still loading: nothing more is asked
    ASSERT_TRUE(waitUntil([&]() { return !t->isLoadingToken(); }));
    QCoreApplication::processEvents();
    CrateoTransfer::setFolderCreatedHook(nullptr);
    EXPECT_EQ(t->properties()->token(), "tok-once");
    EXPECT_EQ(stub->requests().size(), 1u);
    EXPECT_EQ(folderSteps, 1);  // the answer went on to the folder step once
}

// A signed-on account's token may wait on the provider: the package token's
// request is made, with it, on the loader's worker.
TEST_F(PackageTransferTest, ASignedOnAccountsTokenIsAskedOnTheLoadersWorker) {
    auto held = std::make_shared<HeldSso>();
    Core::setSsoAdapter(held);
    account->properties()->setAuthenticationType("OAUTH");
    stub->route("POST", "/issue-token", 200, "tok-signed-on");
    auto p = package("pkg-3", "Signed");
    p->setTransferMode("manual-only");  // no worker: the start ends with the token
    auto t = std::make_shared<TestCrateo>(p);
    t->loadToken();
    ASSERT_TRUE(waitUntil([&]() { return !t->isLoadingToken(); }));
    EXPECT_EQ(t->properties()->token(), "tok-signed-on");
    const auto asked = stub->requestsTo("/issue-token");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Authorization"), "Bearer " + held->token.toStdString());
    EXPECT_GT(held->calls(), 0);
    EXPECT_EQ(held->onMainThread(), 0);
    EXPECT_EQ(held->served(), held->calls());
    held->letGo();
    Core::setSsoAdapter(nullptr);
}

TEST_F(PackageTransferTest, TokenFailuresOfBothKindsAsATable) {
    struct Case {
        const char* message;
        int crateoCode;
        const char* crateoText;  // null: the message as it came
        const char* filesText;   // Files packages always end with code 37
    } cases[] = {
        {"Could not resolve host name", 14, nullptr, nullptr},
        {"Failed to CONNECT to server", 14, nullptr, nullptr},
        {"Invalid credentials", 37, "Authentication failure.", "Authentication failure."},
        {"Authentication required", 37, "Authentication failure.", "Authentication failure."},
        {"User is not authorized", 37, "Could not get token for transfer.", nullptr},
        {"Internal error 500", 37, "Could not get token for transfer.", "Server refused request."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto crateo = std::make_shared<TestCrateo>(package("c", "C"));
        crateo->onTokenError(c.message);
        EXPECT_EQ(crateo->state(), "failed");
        EXPECT_EQ(crateo->properties()->errorCode(), c.crateoCode);
        EXPECT_EQ(crateo->properties()->errorMessage(), c.crateoText ? c.crateoText : c.message);

        auto files = std::make_shared<TestFilesPackage>(std::make_shared<FilesPackageTransferProperties>());
        files->onTokenError(c.message);
        EXPECT_EQ(files->properties()->errorCode(), 37);
        EXPECT_EQ(files->properties()->errorMessage(), c.filesText ? c.filesText : c.message);
    }
}

TEST_F(PackageTransferTest, MissingAccountOrSourcesFailWithoutARequest) {
    struct Case {
        const char* name;
        bool knownAccount;
        bool sources;
        const char* input;
    } cases[] = {
        {"no account", false, true, ""},
        {"no sources and no input", true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        record();
        auto p = package("pkg-3", "Broken");
        if (!c.knownAccount) p->setAccountId("no-such-account");
        if (!c.sources) p->setValue("package_map", QVariantMap{{"package_title", "Broken"}});
        p->setInput(c.input);
        auto t = std::make_shared<CrateoTransfer>(p);
        t->start();
        EXPECT_EQ(t->state(), "failed");
        EXPECT_EQ(t->properties()->errorCode(), 37);
        EXPECT_EQ(t->properties()->errorMessage(), "Could not get token for transfer.");
        EXPECT_TRUE(stub->requests().empty());
        EXPECT_FALSE(t->isLoadingToken());
    }
    EXPECT_TRUE(logged("Could not get token: Transfer has no account."));
    EXPECT_TRUE(logged("Could not get token: No sources found for Drex Transfer."));
}

TEST_F(PackageTransferTest, ServerRefusalsEndTheStart) {
    // The loader reports a refused or failed answer without a text of its
    // own; only a connection that cannot be made names the connection.
    struct Case {
        const char* name;
        Tavela::Testing::StubAnswer answer;
        bool unreachable;
        int code;
        const char* message;  // null: the loader's text, which names the connection
    } cases[] = {
        {"refused credentials", {401, "", {}, 0, false}, false, 37, "Could not get token for transfer."},
        {"server error", {500, "", {}, 0, false}, false, 37, "Could not get token for transfer."},
        {"dropped connection", {200, "", {}, 0, true}, false, 37, "Could not get token for transfer."},
        {"nothing listening", {}, true, 14, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        stub->route("POST", "/issue-token", {c.answer});
        if (c.unreachable) {
            Core::CrateoServiceDiscovery elsewhere;
            elsewhere.fromVariantMap(
                {{Core::CrateoServiceDiscovery::kIssueTokenType,
                  QStringLiteral("http://127.0.0.1:%1/issue-token").arg(Tavela::Testing::closedPort())}});
            account->setCrateoServiceDiscovery(elsewhere);
        }
        record();
        auto p = package("pkg-7", "Refused");
        p->setTransferMode("manual-only");
        auto t = std::make_shared<CrateoTransfer>(p);
        t->start();
        ASSERT_TRUE(waitUntil([&]() { return t->state() == "failed"; }));
        EXPECT_FALSE(t->isLoadingToken());
        EXPECT_TRUE(p->token().isEmpty());
        EXPECT_FALSE(p->hasStarted());  // the folder step never ran
        EXPECT_FALSE(QFileInfo::exists(local("downloads/Refused")));
        EXPECT_EQ(p->errorCode(), c.code);
        if (c.message) {
            EXPECT_EQ(p->errorMessage(), c.message);
        } else {
            EXPECT_TRUE(p->errorMessage().contains("connect", Qt::CaseInsensitive)) << p->errorMessage().toStdString();
        }
        EXPECT_EQ(stub->requests().size(), c.unreachable ? 0u : 1u);
        for (const QString& line : lines) EXPECT_FALSE(line.contains("pw-account")) << line.toStdString();
        stopRecording();
        lines.clear();
    }
}

TEST_F(PackageTransferTest, StartChoosesThePackageFolder) {
    struct Case {
        const char* name;
        bool separate;
        bool exists;
        bool hasStarted;
        const char* expected;  // below downloads
    } cases[] = {
        {"new folder made", true, false, false, "Report"},
        {"taken folder renumbered", true, true, false, "Report (2)"},
        {"started download reuses", true, true, true, "Report"},
        {"separate folders off", false, true, false, "Report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(local("downloads")).removeRecursively();
        QDir().mkpath(local("downloads"));
        if (c.exists) QDir().mkpath(local("downloads/Report"));
        auto p = package("pkg-4", "Report", {{"separate_package_folders", c.separate}, {"has_started", c.hasStarted}});
        p->setTransferMode("manual-only");
        auto t = std::make_shared<TestCrateo>(p);
        t->transfer("tok-4");
        EXPECT_EQ(p->destinationRoot(), local("downloads") + "/" + c.expected);
        EXPECT_TRUE(QFileInfo(p->destinationRoot()).isDir());
        EXPECT_TRUE(p->hasStarted());
        EXPECT_EQ(p->token(), "tok-4");
        EXPECT_EQ(QDir(local("downloads")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(),
                  c.exists && c.separate && !c.hasStarted ? 2 : 1);
    }
}

TEST_F(PackageTransferTest, LongTokenStaysSealedInTheRowAcrossARestart) {
    const QString token = QString(3000, QLatin1Char('t')) + "-end";  // over the password store's 1024 bytes
    auto manager = Core::getTransferManager();
    manager->setMaxConcurrent(0);
    auto p = package("pkg-5", "Long", {{"authentication_method", "public_key"}});
    auto t = std::make_shared<CrateoTransfer>(p);
    manager->addTransfer(t);
    p->setToken(token);
    ASSERT_EQ(manager->update(t).code(), 0);

    QVariant row;
    ASSERT_EQ(Core::getKVDatabase()->get(Core::TransferManager::kTable, "pkg-5", row).code(), 0);
    EXPECT_FALSE(row.toMap().contains("token"));
    EXPECT_TRUE(row.toMap().contains("token_protected"));
    QFile data(Core::kvDatabasePath());
    ASSERT_TRUE(data.open(QIODevice::ReadOnly));
    EXPECT_FALSE(data.readAll().contains(token.toUtf8()));

    manager->close();
    manager.reset();
    t.reset();
    Core::releaseManagers();
    Core::getAccountManager()->loadAccounts();
    manager = Core::getTransferManager();
    manager->setMaxConcurrent(0);
    ASSERT_EQ(manager->load().code(), 0);
    auto back = std::dynamic_pointer_cast<CrateoTransfer>(manager->item("pkg-5"));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->properties()->token(), token);
    EXPECT_EQ(back->displayName(), "Long");
}

TEST_F(PackageTransferTest, NamesAndLocalPaths) {
    auto p = package("pkg-6", "Quarterly");
    CrateoTransfer t(p);
    EXPECT_EQ(t.displayName(), "Quarterly");
    EXPECT_EQ(t.packageValue("package_id").toString(), "pk-pkg-6");
    EXPECT_FALSE(t.packageValue("absent").isValid());
    p->setSourceBase("/pkgs/pkg-6/a.bin");
    p->setPaths({QVariantMap{{"source", "/pkgs/pkg-6/a.bin"}, {"destination", "a.bin"}}});
    EXPECT_EQ(t.localPath(), local("downloads") + "/Quarterly/a.bin");

    // A Files package always joins, and keeps its package map as given.
    auto fp = std::make_shared<FilesPackageTransferProperties>();
    EXPECT_EQ(fp->type(), "files_package");
    EXPECT_EQ(fp->packageKind(), "files_package");
    for (const char* key : {"separate_package_folders", "auto_downloaded", "has_started"})
        EXPECT_EQ(fp->value(key), QVariant(false)) << key;
    fp->setPackageMap({{"package_title", "From Files"}, {"package_sources", QStringList{"not a drex url"}}});
    EXPECT_TRUE(fp->paths().isEmpty());
    fp->setDestinationRoot("/dl");
    FilesPackageTransfer files(fp);
    EXPECT_EQ(files.displayName(), "From Files");
    EXPECT_EQ(files.localPath(), "/dl");
    EXPECT_EQ(files.filesPackageProperties(), fp);
}

}  // namespace
