// The sign-on adapter over the real sign-on library (not its stand-in),
// loaded from a program folder of the test's own: binding, the answers for
// an account without a token, and for one whose token record lies beside
// the application's data file.
#include <QDir>
#include <QFileInfo>

#include <filesystem>

#include "CoreAppFixture.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "SsoAdapterWin.h"
#include "TokenStore.h"
#include "qk/Utils.h"

namespace {

using Core::SsoAdapterWin;

class SsoLibraryAdapterTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
            std::make_shared<Core::ProxyProvider>());
        QDir().mkpath(dir("program"));
        Tav::Core::Utils::setProgramFolder(dir("program"));
        std::filesystem::copy_file(TV_SSO_LIBRARY, (dir("program") + "/liblogonview.so").toStdString());
    }
    void TearDown() override {
        Core::setSsoAdapter(nullptr);
        Tav::Core::Utils::setProgramFolder(QString());
        AppFixture::TearDown();
    }
    // A record as the library keeps it after a sign-in.
    void storeToken(const std::string& id, const std::string& token, int64_t expiry, const std::string& user) {
        QDir().mkpath(QFileInfo(app->dataFilePath()).path());
        Sso::TokenStore store(app->dataFilePath().toStdString());
        ASSERT_EQ(store.tokens.saveToken(id, "https://files.test/api/v1/oauth2/authorize?response_type=code", 2, token,
                                         expiry, user),
                  0);
    }
};

TEST_F(SsoLibraryAdapterTest, AnAccountWithoutATokenAnswersEmpty) {
    SsoAdapterWin sso;
    ASSERT_TRUE(sso.isBound());
    EXPECT_FALSE(sso.accountExists("acct"));
    EXPECT_TRUE(sso.isTokenExpired("acct"));
    EXPECT_EQ(sso.refreshToken("acct", 2, false), "");
    EXPECT_EQ(sso.getToken("https://files.test", 2, "acct"), "");  // no sign-in window in this build
    EXPECT_EQ(sso.authenticatedUserName("acct", 2), "");
    EXPECT_TRUE(sso.renameAccount("acct", "other"));
    EXPECT_FALSE(sso.accountExists("other"));
    sso.deleteToken("acct");
}

TEST_F(SsoLibraryAdapterTest, AStoredTokenIsFoundRefreshedFromStoreRenamedAndDeleted) {
    storeToken("acct", "{\"access_token\":\"a1\",\"refresh_token\":\"r1\"}", 4102444800, "ann@files.test");
    SsoAdapterWin sso;
    ASSERT_TRUE(sso.isBound());
    EXPECT_TRUE(sso.accountExists("acct"));
    EXPECT_FALSE(sso.isTokenExpired("acct"));
    // Still valid: the stored access token, no request.
    EXPECT_EQ(sso.refreshToken("acct", 2, false), "a1");
    EXPECT_EQ(sso.authenticatedUserName("acct", 2), "ann@files.test");

    EXPECT_TRUE(sso.renameAccount("acct", "renamed"));
    EXPECT_FALSE(sso.accountExists("acct"));
    EXPECT_EQ(sso.refreshToken("renamed", 2, false), "a1");
    sso.deleteToken("renamed");
    EXPECT_FALSE(sso.accountExists("renamed"));
    EXPECT_TRUE(sso.isTokenExpired("renamed"));
}

TEST_F(SsoLibraryAdapterTest, AStoredTokenOfAnyLengthTheLibraryTakesComesBackWhole) {
    SsoAdapterWin sso;
    ASSERT_TRUE(sso.isBound());
    // Tokens of several kilobytes are common; the longest one is as long
    // as the largest answer the library takes allows.
    for (const size_t length :
         {size_t{2047}, size_t{2048}, size_t{2103}, size_t{16384}, size_t{SSO_MAX_ANSWER_BYTES - 64}}) {
        SCOPED_TRACE(length);
        const std::string id = "long" + std::to_string(length);
        const std::string access(length, 'a');
        storeToken(id, "{\"access_token\":\"" + access + "\",\"refresh_token\":\"r1\"}", 4102444800, "ann@files.test");
        const std::string answered = sso.refreshToken(QString::fromStdString(id), 2, false).toStdString();
        EXPECT_EQ(answered.size(), length);
        EXPECT_TRUE(answered == access);
    }
}

}  // namespace
