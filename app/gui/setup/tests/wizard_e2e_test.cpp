// Sign-on accounts made through the whole wizard against stand-ins of the
// outside, with the account manager's real checks: the server
// (testing/apistub) answers the sign-on probes and the service discovery,
// a cloud account's host and API are reached over TLS through a proxy
// stand-in's tunnel, and the real sign-on adapter loads the sign-on
// library's stand-in by its absolute path. The account ends up stored, its
// token with the sign-on library and never in the data file.
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <filesystem>

#include "AccountVerificationDialog.h"
#include "ApiStub.h"
#include "FilesApi.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "ProxyProvider.h"
#include "ServerRequests.h"
#include "ServiceContainer.h"
#include "ServicesThread.h"
#include "Settings.h"
#include "SsoAdapterWin.h"
#include "StubClientServices.h"
#include "WizardDriver.h"
#include "model/CoreServices.h"
#include "qk/Utils.h"

using namespace Coregui;

namespace {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

std::string samlXrds(const std::string& loginUrl) {
    return R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x"
           "<Service><Type>" +
           Core::SsoAdapter::kSamlLoginServiceType.toStdString() + "</Type><URI>" + loginUrl +
           "</URI></Service></XRD></xrds:XRDS>";
}

const char* const kSelf = R"({"id": "u1", "email": "ann@acme.example", "first_name": "Ann",)"
                          R"( "default_workspace": {"__type__": "Workspace", "id": "w1", "name": "Team"}})";

class WizardEndToEnd : public WizardFixture {
protected:
    static void SetUpTestSuite() {
        using Tavela::Foundation::ServiceLocator;
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
        // The clients take their proxy from the program's settings (none
        // unless a test sets one), as in the program.
        ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<Core::ProxyProvider>());
        ServiceLocator::registerInstance<Tavela::Http::HttpClient2>(std::make_shared<Tavela::Http::HttpClient2>());
        ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    }
    void SetUp() override {
        WizardFixture::SetUp();
        QDir().mkpath(dir("program"));
        std::filesystem::copy_file(TV_LOGONVIEW_LIB, (dir("program") + "/liblogonview.so").toStdString());
        Tav::Core::Utils::setProgramFolder(dir("program"));
        adapter = std::make_shared<Core::SsoAdapterWin>();
        Core::setSsoAdapter(adapter);
        // The account manager's own checks (service discovery and storage
        // test), against the stand-in server: the fixture's scripted ones
        // would never ask it.
        Core::installAccountChecks();
        base = QString::fromStdString(stub.baseUrl());
        stub.route("GET", "/", 200,
                   R"({"application": "node", "apis": [{"name": "node", "version": "2", "url": ")" + stub.baseUrl() +
                       R"(/node"}], "capabilities": [{"name": "sync", "value": false}]})",
                   kJson);
        stub.route("GET", "/node/info", 200, R"({"application": "node"})", kJson);
        app->storeImported = true;
    }
    void TearDown() override {
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        wizard.reset();
        Core::setSsoAdapter(nullptr);
        adapter.reset();
        Tav::Core::Utils::setProgramFolder(QString());
        WizardFixture::TearDown();
    }
    QString calls() const {
        QFile file(dir("program") + "/logonview.calls");
        return file.open(QFile::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    Tavela::Testing::ApiStub stub;
    std::shared_ptr<Core::SsoAdapterWin> adapter;
    QString base;
};

}  // namespace

TEST_F(WizardEndToEnd, ASamlAccountIsMadeAndStoredWithoutItsToken) {
    ASSERT_TRUE(adapter->isBound());
    stub.route("POST", "/tavela/crateo", 200, samlXrds("https://idp.example/saml"));
    start(false);
    RunScript run;
    run.name = QStringLiteral("Saml Office");
    run.host = base;
    run.useSaml = true;
    runThrough(run);
    EXPECT_EQ(std::vector<int>({1, 7, 2, 5, 13}), path);
    ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
    ASSERT_EQ(QDialog::Accepted, wizard->result());

    const Core::SAccount stored = accounts->findByName(QStringLiteral("Saml Office"));
    ASSERT_TRUE(stored);
    EXPECT_EQ("OAUTH", stored->properties()->authenticationType());
    EXPECT_EQ("https://idp.example/saml", stored->properties()->ssoAuthUrl());
    EXPECT_EQ(Core::SsoAdapter::CrateoSaml, stored->properties()->ssoHostType());
    // The library was asked for the token under the account's id.
    const QString log = calls();
    EXPECT_TRUE(log.contains(QStringLiteral("id=") + stored->id()) || log.contains(stored->id())) << log.toStdString();
    // The token (the stand-in's answer names the account id) is nowhere in
    // the data file.
    const QString token = adapter->refreshToken(stored->id(), stored->properties()->ssoHostType(), false);
    ASSERT_FALSE(token.isEmpty());
    QFile data(Core::kvDatabasePath());
    ASSERT_TRUE(data.open(QFile::ReadOnly));
    EXPECT_FALSE(data.readAll().contains(token.toUtf8()));
}

// A cloud account: its host and API are names of the configured cloud
// domain, reached over TLS through the settings' proxy (a plain stand-in)
// that tunnels both names to a TLS stand-in whose certificate names them.
TEST_F(WizardEndToEnd, AnOAuthCloudAccountIsMadeAndStoredWithoutItsToken) {
    ASSERT_TRUE(adapter->isBound());
    Tavela::Testing::ApiStub cloud(true, {"acme.files.tavela.example", "api.files.tavela.example"});
    Tavela::Testing::ApiStub proxy;
    proxy.tunnel("acme.files.tavela.example", cloud.port());
    proxy.tunnel("api.files.tavela.example", cloud.port());
    Core::getSettings()->setValue(QStringLiteral("files.cloudDomains"),
                                  QStringList{QStringLiteral(".files.tavela.example")});
    Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
    Core::Settings::setProxyHttpPort(proxy.port());
    Core::Settings::setProxyHttpUse(true);
    Core::configureHttpProxy();
    cloud.route("GET", "/", 200, "{}", kJson);
    cloud.route("GET", "/api/v1/self", 200, kSelf, kJson);

    start(false);
    RunScript run;
    run.name = QStringLiteral("Cloud Office");
    run.host = QStringLiteral("https://acme.files.tavela.example");
    run.useSaml = true;
    runThrough(run);
    // A cloud account offers sync and packages: all their set-up pages.
    EXPECT_EQ(std::vector<int>({1, 7, 2, 5, 11, 12, 8, 9, 10, 13}), path);
    ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
    ASSERT_EQ(QDialog::Accepted, wizard->result());

    const Core::SAccount stored = accounts->findByName(QStringLiteral("Cloud Office"));
    ASSERT_TRUE(stored);
    EXPECT_EQ("OAUTH", stored->properties()->authenticationType());
    EXPECT_EQ(Core::SsoAdapter::Files, stored->properties()->ssoHostType());
    EXPECT_TRUE(stored->isCloudAccount());
    const QString token = adapter->refreshToken(stored->id(), stored->properties()->ssoHostType(), false);
    ASSERT_FALSE(token.isEmpty());
    QFile data(Core::kvDatabasePath());
    ASSERT_TRUE(data.open(QFile::ReadOnly));
    EXPECT_FALSE(data.readAll().contains(token.toUtf8()));
    // The service discovery asked the API for the user's own record with
    // the account's token (the stand-in's tokens name the account id),
    // over the tunnel to the API's name.
    std::string bearer;
    for (const auto& r : cloud.requests())
        if (r.path == "/api/v1/self") bearer = r.header("Authorization");
    EXPECT_EQ(0u, bearer.find("Bearer ")) << bearer;
    EXPECT_NE(std::string::npos, bearer.find("id=" + stored->id().toStdString())) << bearer;
    bool tunnelled = false;
    for (const auto& r : proxy.requests())
        tunnelled |= r.method == "CONNECT" && r.target == "api.files.tavela.example:443";
    EXPECT_TRUE(tunnelled);
}

TEST_F(WizardEndToEnd, SigningInAgainRunsOffTheGuiThreadAndVerifiesTheAccount) {
    // The scripted adapter keeps no token for the account until it signs
    // in; the host's sign-on details come from the stand-in server.
    Core::setSsoAdapter(sso);
    stub.route("POST", "/tavela/crateo", 200, samlXrds("https://idp.example/saml"));
    const Core::SAccount account = Core::AccountManager::createAccount("Sign-on", base, "", "");
    accounts->insert(account);
    sso->tokenToGive = QStringLiteral("token-9");
    AccountVerificationDialog dialog;
    dialog.setAccount(account, true);
    dialog.lookUpHost();
    // The check finds no token on its own thread and offers Next.
    ASSERT_TRUE(waitFor([&dialog] { return dialog.nextButton() != nullptr; }));
    QTimer::singleShot(0, &dialog, [&dialog] {
        ASSERT_TRUE(waitFor([&dialog] { return dialog.isVisible(); }));
        QTest::mouseClick(dialog.nextButton(), Qt::LeftButton);
        EXPECT_FALSE(dialog.isEnabled());
    });
    EXPECT_EQ(QDialog::Accepted, dialog.showModal());
    ASSERT_EQ(1, sso->getTokenCalls.size());
    EXPECT_EQ("https://idp.example/saml|1|" + account->id(), sso->getTokenCalls.front());
    EXPECT_FALSE(sso->tokenAskedOnGuiThread);
    EXPECT_TRUE(account->properties()->errorMessage().isEmpty());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"
