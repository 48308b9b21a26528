// A sign-in through the sign-on adapter as the program makes it: the real
// sign-on library in a program folder of the test's own with its browser
// module beside it, its window on Qt WebEngine, and the identity-provider
// stand-in on loopback as the server. Runs under xvfb-run -a.
#include <QDir>
#include <QFileInfo>

#include <filesystem>
#include <string>
#include <vector>

#include "CoreAppFixture.h"
#include "IdpStub.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "SignOnProgramFolder.h"
#include "SsoAdapterWin.h"
#include "TokenStore.h"
#include "qk/Utils.h"

namespace {

using Core::SsoAdapterWin;
using Tavela::Testing::IdpStub;
using Tavela::Testing::StubRequest;

class SsoWebAdapterTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
            std::make_shared<Core::ProxyProvider>());
        Tavela::Testing::installSignOnLibrary(dir("program").toStdString(), TV_SSO_LIBRARY, TV_WEB_ENGINE_MODULE);
        Tav::Core::Utils::setProgramFolder(dir("program"));
        // The library keeps its tokens beside the application's data file.
        QDir().mkpath(QFileInfo(app->dataFilePath()).path());
    }
    void TearDown() override {
        Core::setSsoAdapter(nullptr);
        Tav::Core::Utils::setProgramFolder(QString());
        AppFixture::TearDown();
    }
    std::vector<StubRequest> requestsTo(const std::string& path) { return idp.stub().requestsTo(path); }

    IdpStub idp;
};

// The program passes no redirect URI for Shares2: the server hands the token
// answer to a page of its own, where the window takes it.
TEST_F(SsoWebAdapterTest, AShares2AccountSignsOnAndItsTokenIsStored) {
    const std::string server = idp.stub().baseUrl();
    const std::string fragment = "access_token=AT&token_type=Bearer&expires_in=3600";
    idp.fragment("/s2/authorize", server + "/s2/done", fragment);
    idp.stub().route("GET", "/s2/done", 200, "<html>signed in</html>", {{"Content-Type", "text/html"}});
    idp.user("/node_api/current_user", "AT", "{\"email\":\"bo@s2.test\"}");

    SsoAdapterWin sso;
    ASSERT_TRUE(sso.isBound());
    const std::string start = server + "/s2/authorize";
    EXPECT_EQ(sso.getToken(QString::fromStdString(start), SSO_HOST_SHARES2, "acct"), "AT");

    ASSERT_EQ(requestsTo("/s2/authorize").size(), 1u);
    const auto user = requestsTo("/node_api/current_user");
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].header("Authorization"), "Bearer AT");

    Sso::TokenModel record;
    EXPECT_EQ(Sso::TokenStore(app->dataFilePath().toStdString()).tokens.readToken("acct", record),
              R"({"access_token":"AT","token_type":"Bearer","expires_in":3600})");
    EXPECT_EQ(record.getHostType(), SSO_HOST_SHARES2);
    EXPECT_EQ(record.getServiceUri(), start);
    EXPECT_EQ(record.getUser(), "bo@s2.test");
    // The program's next request gets it from the store.
    EXPECT_FALSE(sso.isTokenExpired("acct"));
    EXPECT_EQ(sso.refreshToken("acct", SSO_HOST_SHARES2, false), "AT");
}

}  // namespace
