// The file-system account provider over the real account manager (the main
// data file and the password store on disk): order of the records, the
// provisional account, what reaches a record and what only the credential
// operations answer, and the token through the sign-on library's stand-in.
#include <QDir>
#include <QElapsedTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "AccountManager.h"
#include "AppError.h"
#include "Attribute.h"
#include "CoreAppFixture.h"
#include "FSAccountProvider.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "SsoAdapterWin.h"
#include "qk/Utils.h"

namespace {

using Core::SAccount;
using Tavela::Foundation::AppError;

class FSAccountProviderRecords : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getAccountManager()->loadAccounts();
    }
    void TearDown() override {
        Qk::Core::Keychain::instance()->waitForBackground();
        AppFixture::TearDown();
    }

    // An account under a chosen id, with a password and, when given, a
    // storage password.
    static SAccount make(const QString& id, const QString& name, const QString& storagePassword = QString()) {
        SAccount account = Core::AccountManager::createAccount(
            name, "https://" + id + ".example.com", "ann", "pw-" + id, Core::AccountProperties::kStorageAzure,
            "store-" + id, "su", storagePassword, "/box", Core::AccountProperties::kBasic, 2, QString());
        account->setId(id);
        return account;
    }
    static SAccount add(const QString& id, const QString& name, const QString& storagePassword = QString()) {
        SAccount account = make(id, name, storagePassword);
        Core::getAccountManager()->insert(account);
        EXPECT_TRUE(Core::getAccountManager()->contains(id));
        return account;
    }
    // The sign-on adapter over the library's stand-in, copied into a
    // program folder of the test's own.
    void useSignOnStandIn() {
        const QString program = dir("program");
        QDir().mkpath(program);
        std::filesystem::copy_file(TV_LOGONVIEW_LIB, (program + "/liblogonview.so").toStdString());
        Tav::Core::Utils::setProgramFolder(program);
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
            std::make_shared<Core::ProxyProvider>());
        Core::setSsoAdapter(std::make_shared<Core::SsoAdapterWin>());
    }
    static std::vector<std::string> ids(const std::vector<std::shared_ptr<Tavela::FileSystem::Account>>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r ? r->id : std::string("<none>"));
        return out;
    }
};

TEST_F(FSAccountProviderRecords, ManagerOrderThenTheProvisionalAccount) {
    Core::FSAccountProvider provider;
    EXPECT_TRUE(provider.getAccounts().empty());

    add("bbb", "Second");
    add("aaa", "First");
    SAccount trial = make("ccc", "Trial");
    provider.setProvisionalAccount(trial);
    EXPECT_EQ(ids(provider.getAccounts()), (std::vector<std::string>{"aaa", "bbb", "ccc"}));

    // Saved under its id while still provisional: listed twice.
    Core::getAccountManager()->insert(trial);
    EXPECT_EQ(ids(provider.getAccounts()), (std::vector<std::string>{"aaa", "bbb", "ccc", "ccc"}));

    provider.reload();  // holds nothing, so nothing changes
    EXPECT_EQ(ids(provider.getAccounts()), (std::vector<std::string>{"aaa", "bbb", "ccc", "ccc"}));
    provider.setProvisionalAccount(nullptr);
    EXPECT_EQ(ids(provider.getAccounts()), (std::vector<std::string>{"aaa", "bbb", "ccc"}));
}

TEST_F(FSAccountProviderRecords, UnknownIdsFailOnlyWhileAProvisionalAccountIsSet) {
    Core::FSAccountProvider provider;
    add("aaa", "First");
    EXPECT_EQ(provider.getAccount("zzz"), nullptr);
    EXPECT_EQ(provider.getPassword("zzz"), "");
    EXPECT_EQ(provider.getBearerToken("zzz"), "");

    provider.setProvisionalAccount(make("ccc", "Trial"));
    ASSERT_TRUE(provider.getAccount("ccc"));
    EXPECT_EQ(provider.getAccount("ccc")->name, "Trial");
    EXPECT_EQ(provider.getPassword("ccc"), "pw-ccc");
    EXPECT_EQ(provider.getAccount("aaa")->name, "First");  // the manager's come first
    const std::function<void()> unknownCalls[] = {
        [&] { provider.getAccount("zzz"); },         [&] { provider.getPassword("zzz"); },
        [&] { provider.getStoragePassword("zzz"); }, [&] { provider.getStorageUrl("zzz"); },
        [&] { provider.getBearerToken("zzz"); },     [&] { provider.getAccount("CCC"); },
    };
    for (const auto& call : unknownCalls) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.code(), 404);
            EXPECT_STREQ(e.what(), "Account not found");
        }
    }
    // The lock went with the error: the provider still answers.
    EXPECT_EQ(provider.getAccounts().size(), 2u);
}

TEST_F(FSAccountProviderRecords, SecretsOnlyThroughTheCredentialCalls) {
    Core::FSAccountProvider provider;
    SAccount account = add("aaa", "First", "storage-secret");
    account->properties()->setFileEncryptionPassphrase("phrase-secret");
    account->properties()->setValue("host_trust_state", "trusted");

    auto record = provider.getAccount("aaa");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "First");
    EXPECT_EQ(record->host, "https://aaa.example.com");
    EXPECT_EQ(record->user, "ann");
    EXPECT_EQ(record->authenticationType, "BASIC");
    EXPECT_EQ(record->ssoHostType, 2u);
    EXPECT_EQ(record->storageType, "Windows Azure");
    EXPECT_EQ(record->storageHost, "store-aaa");
    const std::string json = Tavela::Foundation::toJsonString(record, false);
    for (const char* secret : {"pw-aaa", "storage-secret", "phrase-secret", "trusted"})
        EXPECT_EQ(json.find(secret), std::string::npos) << secret;

    EXPECT_EQ(provider.getPassword("aaa"), "pw-aaa");
    EXPECT_EQ(provider.getStoragePassword("aaa"), "storage-secret");
    EXPECT_EQ(provider.getStorageUrl("aaa"), account->properties()->storageUrl().toStdString());
    EXPECT_NE(provider.getStorageUrl("aaa").find("azu://store-aaa:"), std::string::npos);

    // Each call converts afresh: a change in the manager shows at once.
    account->properties()->setName("Renamed");
    EXPECT_EQ(provider.getAccount("aaa")->name, "Renamed");
}

TEST_F(FSAccountProviderRecords, BearerTokenIsARefreshWithoutWindowUnderTheId) {
    Core::getSettings()->setValue(Core::SsoAdapterWin::kFilesClientIdKey, "cid");
    useSignOnStandIn();

    Core::FSAccountProvider provider;
    add("aaa", "First");
    EXPECT_EQ(provider.getBearerToken("aaa"),
              "host=0 url=- id=aaa name=First show=0 cred=0 client=1 redirect=0 resource=0");

    Core::setSsoAdapter(nullptr);
    Tav::Core::Utils::setProgramFolder(QString());
}

// The file system asks from threads of its own while the accounts come, go
// and change on the main thread: each answer is the account as it stood
// before or after a change, its name reaching the sign-on library too, and
// the manager's own records are never read off the main thread (which the
// thread checker, in a build of its own, would report). Each change waits
// for one more round of questions, so the two threads interleave.
TEST_F(FSAccountProviderRecords, OtherThreadsReadCopiesWhileTheAccountsChange) {
    useSignOnStandIn();

    constexpr int kRounds = 12;
    Core::FSAccountProvider provider;
    SAccount account = add("aaa", "Name0");
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::set<std::string> names, tokens;  // the reader's until it is joined
    std::thread reader([&] {
        while (!stop) {
            provider.getAccounts();
            const auto record = provider.getAccount("aaa");
            names.insert(record ? record->name : std::string("<none>"));
            tokens.insert(provider.getBearerToken("aaa"));
            ++rounds;
        }
    });
    const auto oneMoreRound = [&] {
        const int seen = rounds.load();
        QElapsedTimer bound;
        bound.start();
        while (rounds.load() == seen && bound.elapsed() < 30000) std::this_thread::yield();
    };
    for (int i = 1; i <= kRounds; ++i) {
        account->properties()->setName(QStringLiteral("Name%1").arg(i));
        oneMoreRound();
        const QString extra = QStringLiteral("x%1").arg(i);
        add(extra, QStringLiteral("Extra%1").arg(i));
        oneMoreRound();
        Core::getAccountManager()->remove(extra);
        oneMoreRound();
    }
    stop = true;
    reader.join();

    std::set<std::string> known;
    for (int i = 0; i <= kRounds; ++i) known.insert("Name" + std::to_string(i));
    for (const std::string& name : names) EXPECT_EQ(known.count(name), 1u) << name;
    for (const std::string& token : tokens) {
        const size_t at = token.find(" name=");
        ASSERT_NE(at, std::string::npos) << token;
        EXPECT_EQ(known.count(token.substr(at + 6, token.find(' ', at + 6) - at - 6)), 1u) << token;
    }
    EXPECT_EQ(provider.getAccount("aaa")->name, "Name" + std::to_string(kRounds));

    Core::setSsoAdapter(nullptr);
    Tav::Core::Utils::setProgramFolder(QString());
}

}  // namespace
