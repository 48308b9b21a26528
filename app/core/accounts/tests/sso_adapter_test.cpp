// The sign-on adapter over the sign-on library's stand-in, loaded through
// the runtime's loader from a program folder of the test's own: binding,
// what each operation hands the library (from the stand-in's answers and
// its call record), and the buffer limits.
#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "SsoAdapterWin.h"
#include "qk/Utils.h"

namespace {

using Core::SsoAdapterWin;

class SsoAdapterTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
            std::make_shared<Core::ProxyProvider>());
        QDir().mkpath(program());
        Tav::Core::Utils::setProgramFolder(program());
    }
    void TearDown() override {
        Core::setSsoAdapter(nullptr);
        Tav::Core::Utils::setProgramFolder(QString());
        AppFixture::TearDown();
    }

    QString program() const { return dir("program"); }
    QString libraryFile() const { return program() + "/liblogonview.so"; }
    void install(const char* built) const { std::filesystem::copy_file(built, libraryFile().toStdString()); }
    // The stand-in's call record, one line per call; empty when none.
    std::string calls() const {
        std::ifstream in((program() + "/logonview.calls").toStdString());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dataFile() const { return app->dataFilePath().toStdString(); }
    void setConstants() const {
        auto settings = Core::getSettings();
        for (const QString& key : {SsoAdapterWin::kFilesClientCredentialKey, SsoAdapterWin::kFilesClientIdKey,
                                   SsoAdapterWin::kFilesRedirectUriKey, SsoAdapterWin::kOffice365ClientIdKey,
                                   SsoAdapterWin::kOffice365RedirectUriKey, SsoAdapterWin::kOffice365ResourceKey})
            settings->setValue(key, "value of " + key);
    }

    // Every operation of an adapter that must not reach the library.
    static void expectInert(SsoAdapterWin& sso) {
        EXPECT_FALSE(sso.isBound());
        EXPECT_EQ(sso.getToken("https://s", 2, "acct"), "");
        EXPECT_EQ(sso.refreshToken("acct", 2, true), "");
        EXPECT_EQ(sso.authenticatedUserName("acct", 2), "");
        EXPECT_FALSE(sso.accountExists("exists"));
        EXPECT_FALSE(sso.isTokenExpired("stale"));
        sso.deleteToken("acct");
        EXPECT_FALSE(sso.renameAccount("a", "b"));
    }
};

TEST_F(SsoAdapterTest, WithoutAWholeLibraryNothingIsCalled) {
    {
        SCOPED_TRACE("no file");
        SsoAdapterWin sso;
        EXPECT_EQ(sso.libraryPath(), libraryFile());
        expectInert(sso);
    }
    {
        SCOPED_TRACE("not a library");
        QFile junk(libraryFile());
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        junk.write("not an ELF file");
        junk.close();
        SsoAdapterWin sso;
        expectInert(sso);
        QFile::remove(libraryFile());
    }
    {
        SCOPED_TRACE("six of the seven exports");
        install(TV_LOGONVIEW6_LIB);
        SsoAdapterWin sso;
        expectInert(sso);
    }
    EXPECT_EQ(calls(), "");
}

TEST_F(SsoAdapterTest, OnlyAnAbsoluteProgramFolderIsSearched) {
    install(TV_LOGONVIEW_LIB);
    // A relative folder would let the current folder choose the library.
    Tav::Core::Utils::setProgramFolder(QStringLiteral("program"));
    SsoAdapterWin sso;
    EXPECT_FALSE(sso.isBound());
    EXPECT_EQ(sso.libraryPath(), "");
}

TEST_F(SsoAdapterTest, GetTokenPassesTheConstantsOfItsHostType) {
    install(TV_LOGONVIEW_LIB);
    setConstants();
    SsoAdapterWin sso;
    ASSERT_TRUE(sso.isBound());
    const struct {
        int hostType;
        const char* answer;
    } cases[] = {
        {1, "host=1 url=https://s id=acct name=- show=0 cred=0 client=0 redirect=0 resource=0"},
        {2, "host=2 url=https://s id=acct name=- show=0 cred=1 client=1 redirect=1 resource=0"},
        {3, "host=3 url=https://s id=acct name=- show=0 cred=0 client=1 redirect=1 resource=1"},
        {4, "host=4 url=https://s id=acct name=- show=0 cred=0 client=0 redirect=0 resource=0"},
        {6, "host=6 url=https://s id=acct name=- show=0 cred=0 client=0 redirect=0 resource=0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sso.getToken("https://s", c.hostType, "acct"), c.answer) << c.hostType;

    // Constants the deployment has not supplied pass as null.
    Core::getSettings()->setValue(SsoAdapterWin::kFilesClientIdKey, QString());
    EXPECT_EQ(sso.getToken("https://s", 2, "acct"),
              "host=2 url=https://s id=acct name=- show=0 cred=1 client=0 redirect=1 resource=0");
}

TEST_F(SsoAdapterTest, RefreshAndUserNameSendNoServerAndNoHostType) {
    install(TV_LOGONVIEW_LIB);
    setConstants();
    SsoAdapterWin sso;
    EXPECT_EQ(sso.refreshToken("acct", 3, true),
              "host=0 url=- id=acct name=- show=1 cred=0 client=1 redirect=1 resource=1");
    EXPECT_EQ(sso.refreshToken("acct", 2, false),
              "host=0 url=- id=acct name=- show=0 cred=1 client=1 redirect=1 resource=0");
    EXPECT_EQ(sso.authenticatedUserName("acct", 2),
              "host=0 url=- id=acct name=- show=0 cred=1 client=1 redirect=1 resource=0");
}

TEST_F(SsoAdapterTest, WhatEveryRecordCallCarries) {
    install(TV_LOGONVIEW_LIB);
    auto account = Core::AccountManager::createAccount("Work Files", "https://files.example.com", "", "");
    Core::getAccountManager()->loadAccounts();
    Core::getAccountManager()->insert(account);
    SsoAdapterWin sso;
    // The token is kept under the id; the name only titles the window.
    EXPECT_EQ(sso.getToken("https://files.example.com", 1, account->id()),
              QStringLiteral("host=1 url=https://files.example.com id=%1 name=Work Files show=0 cred=0 client=0 "
                             "redirect=0 resource=0")
                  .arg(account->id()));
    const std::string expected = "GetTokenExternal id=" + account->id().toStdString() + " db=" + dataFile() +
                                 " log=" + app->logFilePath().toStdString() + " level=0 proxy=1\n";
    EXPECT_EQ(calls(), expected);
}

TEST_F(SsoAdapterTest, TextCallsAndEmptyNames) {
    install(TV_LOGONVIEW_LIB);
    SsoAdapterWin sso;
    EXPECT_TRUE(sso.accountExists("exists"));
    EXPECT_FALSE(sso.accountExists("other"));
    EXPECT_FALSE(sso.isTokenExpired("fresh"));
    EXPECT_TRUE(sso.isTokenExpired("stale"));
    // An empty name asks nothing...
    EXPECT_FALSE(sso.accountExists(""));
    EXPECT_FALSE(sso.isTokenExpired(""));
    EXPECT_EQ(sso.authenticatedUserName("", 2), "");
    // ...but deleting and renaming pass it on.
    sso.deleteToken("");
    EXPECT_TRUE(sso.renameAccount("", "new-id"));
    sso.renameAccount("old-id", "");
    const std::string db = " db=" + dataFile() + "\n";
    EXPECT_EQ(calls(), "AccountExistsExternal id=exists" + db + "AccountExistsExternal id=other" + db +
                           "IsTokenExpiredExternal id=fresh" + db + "IsTokenExpiredExternal id=stale" + db +
                           "DeleteTokenExternal id=" + db + "RenameAccountExternal id= to=new-id" + db +
                           "RenameAccountExternal id=old-id to=" + db);
}

TEST_F(SsoAdapterTest, ResultsUpToTheirBufferLessOneByte) {
    install(TV_LOGONVIEW_LIB);
    record();
    SsoAdapterWin sso;
    // A token takes any length the library gives out (its answers' bound).
    const int longest = SsoAdapterWin::kTokenBufferSize - 1;
    const QString fits = QStringLiteral("len:%1").arg(longest);
    const QString over = QStringLiteral("len:%1").arg(longest + 1);
    EXPECT_EQ(longest, static_cast<int>(SSO_MAX_ANSWER_BYTES));
    EXPECT_EQ(sso.getToken("https://s", 2, "len:2103"), QString(2103, 'x'));
    EXPECT_EQ(sso.getToken("https://s", 2, fits), QString(longest, 'x'));
    EXPECT_EQ(sso.getToken("https://s", 2, over), "");
    EXPECT_EQ(sso.refreshToken("len:2048", 2, false), QString(2048, 'x'));
    EXPECT_EQ(sso.refreshToken(fits, 2, false), QString(longest, 'x'));
    EXPECT_EQ(sso.refreshToken(over, 2, false), "");
    EXPECT_EQ(sso.authenticatedUserName("len:511", 1), QString(511, 'x'));
    EXPECT_EQ(sso.authenticatedUserName("len:512", 1), "");
    EXPECT_EQ(sso.getToken("https://s", 2, "fail"), "");
    // The library's reason is in the log.
    EXPECT_TRUE(logged("The sign-on library refused the call for account fail: Sign-in failed. (31)"));
    EXPECT_TRUE(logged("for account " + over + ": Output buffer too small. (122)"));
}

// Each caller hears the library's reason for its own last call: a later
// call that succeeds clears it, and another thread's refusal is not this
// thread's.
TEST_F(SsoAdapterTest, TheLibrarysReasonOfTheCallersLastRefusedCallIsKept) {
    install(TV_LOGONVIEW_LIB);
    SsoAdapterWin sso;
    const struct {
        const char* what;
        std::function<QString()> call;
        QString reason;
    } cases[] = {
        {"a refused sign-in", [&] { return sso.getToken("https://s", 2, "fail"); }, "Sign-in failed."},
        {"then a sign-in that succeeds", [&] { return sso.getToken("https://s", 2, "acct"); }, ""},
        {"a refused refresh", [&] { return sso.refreshToken("fail", 2, false); }, "Sign-in failed."},
        {"a name that does not fit", [&] { return sso.authenticatedUserName("len:512", 1); },
         "Output buffer too small."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        EXPECT_EQ(c.reason, sso.lastRefusal());
    }
    QString elsewhere;
    std::thread other([&] {
        sso.getToken("https://s", 2, "fail");
        elsewhere = sso.lastRefusal();
    });
    other.join();
    EXPECT_EQ("Sign-in failed.", elsewhere);
    EXPECT_EQ("Output buffer too small.", sso.lastRefusal());
}

TEST_F(SsoAdapterTest, TheProcessAdapterIsMadeOverTheLibrary) {
    install(TV_LOGONVIEW_LIB);
    Core::setSsoAdapter(nullptr);
    auto adapter = std::dynamic_pointer_cast<SsoAdapterWin>(Core::getSsoAdapter());
    ASSERT_TRUE(adapter);
    EXPECT_TRUE(adapter->isBound());
    EXPECT_EQ(Core::getSsoAdapter(), adapter);  // one per process
    EXPECT_TRUE(Core::getSsoAdapter()->accountExists("exists"));
    // Released with the other managers; the next call binds afresh.
    Core::releaseManagers();
    EXPECT_NE(Core::getSsoAdapter(), adapter);
}

}  // namespace
