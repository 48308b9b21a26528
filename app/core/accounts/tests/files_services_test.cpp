// The cloud Files client: organisation and URLs from host URLs with the
// configured domain suffixes, the authorization URL (encoded values, random
// state, PKCE challenge and its verifier kept once), and the service
// discovery with the user's own record, fetched from "api.<domain>" through
// the settings' proxy, which tunnels to a TLS stand-in.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QUrlQuery>

#include <string>

#include "ApiStub.h"
#include "AuthError.h"
#include "CoreAppFixture.h"
#include "FilesApi.h"
#include "FilesServices.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "accounts/FeedProcessor.h"

using Core::FilesServiceDiscovery;
using Core::FilesServices;
using Tavela::Foundation::ServiceLocator;
using Tavela::Testing::ApiStub;

namespace {

const char* const kSelf = R"({"id": "u1", "email": "ann@acme.example", "first_name": "Ann",)"
                          R"( "default_workspace": {"__type__": "Workspace", "id": "w1", "name": "Team"}})";

class FilesServicesTest : public AppFixture {
protected:
    // GoogleTest runs this once before the first test of the suite, so the services registered
    // here are shared by its tests, while the settings are written anew for each one in SetUp.
    static void SetUpTestSuite() {
        // Once per process: both suites of this program share the services.
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
        // The queued client takes its proxy from the program's settings.
        ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<Core::ProxyProvider>());
        ServiceLocator::registerInstance<Tavela::Http::HttpClient2>(std::make_shared<Tavela::Http::HttpClient2>());
        ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    }
    void SetUp() override {
        AppFixture::SetUp();
        // The entries differ on purpose: one has a capital letter and one lacks the leading dot.
        // The first test expects the former in lower case and the latter ignored, so
        // "x.nodot.example" belongs to no organisation.
        Core::getSettings()->setValue(QStringLiteral("files.cloudDomains"),
                                      QStringList{QStringLiteral(".Cloud.test"), QStringLiteral(".files.example"),
                                                  QStringLiteral("nodot.example")});
        // The space and the "&" make encoding matter: left raw, the "&" would end the client_id
        // parameter and "1" would start another. The redirect address below carries its own "?"
        // and "=" for the same reason.
        Core::getSettings()->setValue(QStringLiteral("files.oauthClientId"), QStringLiteral("client id&1"));
        Core::getSettings()->setValue(QStringLiteral("files.oauthRedirectUri"),
                                      QStringLiteral("https://cloud.test/token?x=1"));
        services = Core::getFilesServices();
    }
    // The fixture gives up its reference before the base class takes its environment down.
    void TearDown() override {
        services.reset();
        AppFixture::TearDown();
    }

    QSharedPointer<FilesServices> services;
};

}  // namespace

TEST_F(FilesServicesTest, OrganisationAndApiUrlFromTheHost) {
    // An empty org and api mean that the host is not recognised. The domain must match at the end
    // of the host and with its dot: "evilcloud.test" ends in "cloud.test" but not in
    // ".cloud.test", and "acme.cloud.test.evil.example" has the domain only in the middle. For
    // "eu.acme.cloud.test" the first label "eu" is cut off and "api." goes before the remaining
    // "acme.cloud.test".
    struct Case {
        const char* host;
        const char* org;
        const char* api;
    } cases[] = {
        {"https://acme.cloud.test", "acme", "https://api.cloud.test/api/v1"},
        {"https://ACME.Cloud.Test/some/path?q=1", "acme", "https://api.cloud.test/api/v1"},
        {"https://acme.files.example", "acme", "https://api.files.example/api/v1"},
        // Without a scheme the text names no host.
        {"acme.files.example", "", ""},
        // Two labels: the organisation is the first, the domain keeps the rest.
        {"https://eu.acme.cloud.test", "eu", "https://api.acme.cloud.test/api/v1"},
        // The API is always reached over https.
        {"http://acme.cloud.test:8080", "acme", "https://api.cloud.test/api/v1"},
        {"https://acme.example.com", "", ""},
        {"https://acme.cloud.test.evil.example", "", ""},
        {"https://evilcloud.test", "", ""},
        {"https://x.nodot.example", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const QString host = QString::fromLatin1(c.host);
        EXPECT_EQ(QString::fromLatin1(c.org), services->getOrganization(host)) << c.host;
        EXPECT_EQ(QString::fromLatin1(c.api), services->getApiUrl(host)) << c.host;
        // The authorization URL is empty exactly when the organisation is, so a caller can take an
        // empty URL to mean an unsupported host.
        EXPECT_EQ(QString(c.org).isEmpty(), services->getOAuthUrl(host).isEmpty()) << c.host;
    }
    EXPECT_EQ(QStringList({".cloud.test", ".files.example"}), FilesServices::cloudDomains());
}

// Two URLs are requested for the same host, because only a second one can show that the state
// changes with each call.
TEST_F(FilesServicesTest, AuthorizationUrlIsEncodedWithRandomStateAndChallenge) {
    const QUrl first(services->getOAuthUrl(QStringLiteral("https://acme.cloud.test")));
    const QUrl second(services->getOAuthUrl(QStringLiteral("https://acme.cloud.test")));
    EXPECT_EQ("https", first.scheme());
    EXPECT_EQ("api.cloud.test", first.host());
    EXPECT_EQ("/api/v1/oauth2/acme/authorize", first.path());
    // The fully encoded text is searched first, since the parsed query below would hide how the
    // values were written.
    const QString raw = first.toString(QUrl::FullyEncoded);
    EXPECT_TRUE(raw.contains(QStringLiteral("client_id=client%20id%261"))) << raw.toStdString();
    EXPECT_TRUE(raw.contains(QStringLiteral("redirect_uri=https%3A%2F%2Fcloud.test%2Ftoken%3Fx%3D1")));
    EXPECT_TRUE(raw.contains(QStringLiteral("scope=user%3Aall")));

    const QUrlQuery query(first);
    EXPECT_EQ("code", query.queryItemValue("response_type"));
    EXPECT_EQ("client id&1", query.queryItemValue("client_id", QUrl::FullyDecoded));
    EXPECT_EQ("S256", query.queryItemValue("code_challenge_method"));
    const QString state = query.queryItemValue("state");
    EXPECT_GE(state.size(), 20);
    EXPECT_NE(state, QUrlQuery(second).queryItemValue("state"));
    EXPECT_NE(QStringLiteral("foo"), state);

    // The verifier behind the challenge is handed out once, for its state.
    QString verifier;
    // Asserted rather than expected, because the checks that follow need the verifier this call
    // fills in.
    ASSERT_TRUE(services->takeOAuthVerifier(state, &verifier));
    EXPECT_GE(verifier.size(), 43);
    // Recomputes the S256 challenge from the verifier: the 32 bytes of the SHA-256 digest become
    // 44 base64 characters, or 43 once the trailing "=" is omitted. The URL-safe alphabet avoids
    // "+" and "/".
    const QString challenge =
        QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    EXPECT_EQ(challenge, query.queryItemValue("code_challenge"));
    EXPECT_FALSE(services->takeOAuthVerifier(state, &verifier));
    EXPECT_FALSE(services->takeOAuthVerifier(QStringLiteral("made-up"), &verifier));
    // Taking the first verifier leaves the one of the second URL in place, so several sign-ins can
    // be pending at once. A null output pointer is accepted.
    EXPECT_TRUE(services->takeOAuthVerifier(QUrlQuery(second).queryItemValue("state"), nullptr));
}

// "api.cloud.test" is reached through the settings' proxy (a plain
// stand-in) that tunnels the name to the TLS stand-in.
TEST_F(FilesServicesTest, DiscoveryReadsSelfThroughTheProxyTunnel) {
    ApiStub api(true, {"api.cloud.test"});
    ApiStub proxy;
    proxy.tunnel("api.cloud.test", api.port());
    Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
    Core::Settings::setProxyHttpPort(proxy.port());
    Core::Settings::setProxyHttpUse(true);
    api.route("GET", "/api/v1/self", 200, kSelf, {{"Content-Type", "application/json"}});

    // Comes before the call that carries the token, so that the final check on the log covers it.
    record();
    const FilesServiceDiscovery discovery =
        services->getFilesServiceDiscovery(QStringLiteral("https://acme.cloud.test"), QStringLiteral("tok-1"));
    EXPECT_EQ("https://api.cloud.test/api/v1", discovery.value(FilesServiceDiscovery::kApiUrl));
    EXPECT_EQ("acme", discovery.value(FilesServiceDiscovery::kOrg));
    EXPECT_EQ("client id&1", discovery.value(FilesServiceDiscovery::kClientId));
    // Only the beginning is compared, as the rest of the URL holds a random state and challenge.
    EXPECT_TRUE(discovery.value(FilesServices::kOAuthUrl).startsWith("https://api.cloud.test/api/v1/oauth2/acme/"));
    const QString self = discovery.value(FilesServiceDiscovery::kSelfData);
    // The line break and the four spaces show that the record is written out again with
    // indentation.
    EXPECT_TRUE(self.contains(QStringLiteral("\n    \"id\": \"u1\""))) << self.toStdString();
    EXPECT_TRUE(self.contains(QStringLiteral("\"default_workspace\": {"))) << self.toStdString();
    EXPECT_TRUE(self.contains(QStringLiteral("\"name\": \"Team\"")));
    EXPECT_FALSE(self.contains(QStringLiteral("__type__")));
    EXPECT_EQ(5, discovery.toVariantMap().size());

    const auto got = api.requests();
    ASSERT_EQ(1u, got.size());
    // The query asks for the workspace to be embedded. Its brackets are percent-encoded with
    // lower-case hex digits, and this comparison is case-sensitive.
    EXPECT_EQ("/api/v1/self?embed%5b%5d=default_workspace", got[0].target);
    EXPECT_EQ("Bearer tok-1", got[0].header("Authorization"));
    const auto tunnelled = proxy.requests();
    ASSERT_EQ(1u, tunnelled.size());
    EXPECT_EQ("CONNECT", tunnelled[0].method);
    // The https URL names no port, so the tunnel is asked for the default 443.
    EXPECT_EQ("api.cloud.test:443", tunnelled[0].target);
    EXPECT_FALSE(logged(QStringLiteral("tok-1")));
}

TEST_F(FilesServicesTest, RefusedTokenRaisesAuthErrorAndNoDiscovery) {
    ApiStub api(true, {"api.cloud.test"});
    ApiStub proxy;
    proxy.tunnel("api.cloud.test", api.port());
    Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
    Core::Settings::setProxyHttpPort(proxy.port());
    Core::Settings::setProxyHttpUse(true);
    // 401 and 403 must arrive as AuthError, while 500 must arrive as another AppError. In each
    // case the exception's code is the HTTP status.
    struct Case {
        int status;
        bool auth;
    } cases[] = {{401, true}, {403, true}, {500, false}};
    for (const Case& c : cases) {
        // Set again in each round, so the same path answers with the next status.
        api.route("GET", "/api/v1/self", c.status, R"({"message": "refused", "request_id": "r1"})",
                  {{"Content-Type", "application/json"}});
        bool authError = false;
        int code = 0;
        try {
            services->getFilesServiceDiscovery(QStringLiteral("https://acme.cloud.test"), QStringLiteral("tok-1"));
            ADD_FAILURE() << "no exception for " << c.status;
        } catch (const Tavela::Foundation::AuthError& e) {
            // Handlers are tried in order, so this one stands before the AppError handler, which
            // would otherwise catch an AuthError derived from it and leave the flag false.
            authError = true;
            code = e.code();
        } catch (const Tavela::Foundation::AppError& e) {
            code = e.code();
        }
        EXPECT_EQ(c.auth, authError) << c.status;
        EXPECT_EQ(c.status, code);
    }
}

TEST_F(FilesServicesTest, FilesProcessorAndTheInheritedOperations) {
    QSharedPointer<Core::FeedCheck> processor = services->createFeedProcessor();
    ASSERT_TRUE(processor);
    // The meta-object gives the class of the object itself, although the pointer is of the
    // FeedCheck type.
    EXPECT_STREQ("Core::FilesFeedProcessor", processor->metaObject()->className());
    EXPECT_STREQ("Core::FilesServices", services->metaObject()->className());
    EXPECT_TRUE(qobject_cast<Core::IManager*>(services.data()));
    // Asking again gives the same shared instance, which is what lets a verifier stored by one
    // caller be taken by another.
    EXPECT_EQ(services, Core::getFilesServices());
    // A default-constructed account yields an empty discovery instead of an exception.
    EXPECT_TRUE(services->getServiceDiscovery(Core::SAccount()).isEmpty());
}
