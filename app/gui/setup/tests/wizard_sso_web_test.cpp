// A sign-on account made through the whole wizard as a user makes it: the
// real sign-on library in a program folder of the test's own with its
// browser module beside it, its sign-in window on Qt WebEngine, the account
// manager's real checks, and the server's stand-in (testing/apistub) on
// loopback answering the host probe, the sign-in, the signed-in user and the
// service discovery. Runs under its own X server (tv_add_display_test).
#include <QDir>
#include <QFileInfo>
#include <QRadioButton>

#include <filesystem>
#include <string>

#include "IdpStub.h"
#include "ProxyProvider.h"
#include "ServiceContainer.h"
#include "ServicesThread.h"
#include "Settings.h"
#include "SignOnProgramFolder.h"
#include "SsoAdapterWin.h"
#include "StubClientServices.h"
#include "TokenStore.h"
#include "WizardDriver.h"
#include "qk/Utils.h"

using namespace Coregui;

namespace {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

class WizardSignOnTest : public WizardFixture {
protected:
    static void SetUpTestSuite() {
        using Tavela::Foundation::ServiceLocator;
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
        ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<Core::ProxyProvider>());
    }
    void SetUp() override {
        WizardFixture::SetUp();
        Tavela::Testing::installSignOnLibrary(dir("program").toStdString(), TV_SSO_LIBRARY, TV_WEB_ENGINE_MODULE);
        Tav::Core::Utils::setProgramFolder(dir("program"));
        // The library keeps its tokens beside the application's data file.
        QDir().mkpath(QFileInfo(app->dataFilePath()).path());
        adapter = std::make_shared<Core::SsoAdapterWin>();
        Core::setSsoAdapter(adapter);
        Core::installAccountChecks();
        app->storeImported = true;
        server = idp.stub().baseUrl();
    }
    void TearDown() override {
        wizard.reset();
        Core::setSsoAdapter(nullptr);
        adapter.reset();
        Tav::Core::Utils::setProgramFolder(QString());
        WizardFixture::TearDown();
    }
    // A node server of the kind that signs its users on in the browser and
    // hands the token answer to a page of its own (at login, by default
    // the server itself).
    // heldLookup: the server answers who signed in only after
    // idp.stub().release().
    void shares2Server(const std::string& userAnswer, const std::string& login = std::string(),
                       bool heldLookup = false) {
        idp.stub().route("GET", "/node_api/app", 200,
                         R"({"application": "shares2", "app_login_url": ")" + (login.empty() ? server : login) +
                             R"(/s2/authorize"})",
                         kJson);
        idp.fragment("/s2/authorize", server + "/s2/done", "access_token=AT&token_type=Bearer&expires_in=3600");
        idp.stub().route("GET", "/s2/done", 200, "<html>signed in</html>", {{"Content-Type", "text/html"}});
        if (heldLookup) {
            Tavela::Testing::StubAnswer held;
            held.body = userAnswer;
            held.headers = kJson;
            held.hold = true;
            idp.stub().route("GET", "/node_api/current_user", {held});
        } else {
            idp.user("/node_api/current_user", "AT", userAnswer);
        }
        // Its service discovery is the node itself.
        idp.stub().route("GET", "/node_api", 200,
                         R"({"application": "shares2", "apis": [{"name": "node", "version": "2", "url": ")" + server +
                             R"(/node_api"}], "capabilities": [{"name": "sync", "value": false}]})",
                         kJson);
        idp.stub().route("GET", "/node_api/info", 200, R"({"application": "shares2"})", kJson);
    }

    // The user's run through the wizard: the account's name and the
    // server's address, the sign-on method, and on as far as it goes.
    void runTheWizard() {
        start(false);
        RunScript run;
        run.name = QStringLiteral("Shares Office");
        run.host = QString::fromStdString(server);
        run.useSaml = true;
        runThrough(run);
    }

    // Whether the data file's token store holds a token for the account.
    bool storesToken(const QString& accountId) {
        Sso::TokenModel record;
        return !Sso::TokenStore(app->dataFilePath().toStdString())
                    .tokens.readToken(accountId.toStdString(), record)
                    .empty();
    }

    Tavela::Testing::IdpStub idp;
    std::string server;
    std::shared_ptr<Core::SsoAdapterWin> adapter;
};

// What the user does while the server is still asked who signed in.
enum class Meanwhile { Waits, GoesBack, Cancels };
struct HeldRow {
    const char* name;
    Meanwhile meanwhile;
};
const HeldRow kHeldRows[] = {
    {"Waits", Meanwhile::Waits},
    {"GoesBack", Meanwhile::GoesBack},
    {"Cancels", Meanwhile::Cancels},
};
void PrintTo(const HeldRow& row, std::ostream* out) { *out << row.name; }
class WizardHeldSignOnTest : public WizardSignOnTest, public ::testing::WithParamInterface<HeldRow> {};

}  // namespace

// The sign-in window has captured the token and the library asks the server
// who signed in, which holds its answer: the wizard is served all the while
// (its loop sees the question outstanding, on the sign-in page, "Signing
// in..." and Next disabled), and the sign-in ends as the user chose meanwhile.
TEST_P(WizardHeldSignOnTest, TheWizardIsServedWhileTheServerIsAskedWhoSignedIn) {
    const HeldRow& row = GetParam();
    ASSERT_TRUE(adapter->isBound());
    shares2Server(R"({"email": "alice@example.com"})", std::string(), true);
    start(false);
    RunScript run;
    run.name = QStringLiteral("Shares Office");
    run.host = QString::fromStdString(server);
    run.useSaml = true;
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2Page));
    const QString accountId = wizard->account()->id();
    auto* signIn = page<Account2WizardPage>(kAccount2Page);
    part<QRadioButton>(signIn, "_samlAuthRadioBtn")->setChecked(true);
    clickNext();
    // Seen by the wizard's own loop: a program whose loop waits on the
    // server sees the question only once it was answered.
    ASSERT_TRUE(waitFor([this] { return !idp.stub().requestsTo("/node_api/current_user").empty(); }, 60000));
    EXPECT_EQ(kAccount2Page, wizard->currentId());
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    EXPECT_EQ(QStringLiteral("Signing in..."), signIn->statusText());
    EXPECT_TRUE(signIn->hasSignInRunning());

    if (row.meanwhile == Meanwhile::GoesBack) clickBack();
    if (row.meanwhile == Meanwhile::Cancels) click(QWizard::CancelButton);
    const int left = wizard->currentId();
    idp.stub().release();
    ASSERT_TRUE(waitFor([signIn] { return !signIn->hasSignInRunning(); }));

    if (row.meanwhile == Meanwhile::Waits) {
        // The page moved on by itself, and the rest of the wizard ran.
        ASSERT_TRUE(waitFor([this] { return wizard->currentId() != kAccount2Page; }));
        runThrough(run);
        ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
        EXPECT_EQ(QDialog::Accepted, wizard->result());
        const Core::SAccount stored = accounts->findByName(QStringLiteral("Shares Office"));
        ASSERT_TRUE(stored);
        EXPECT_EQ(accountId, stored->id());
        EXPECT_TRUE(storesToken(accountId));
        EXPECT_EQ("alice@example.com", stored->properties()->value(Core::AccountProperties::kUser).toString());
        return;
    }
    // The late sign-in moved nothing and left no token behind for an
    // account the wizard no longer holds.
    settle();
    EXPECT_EQ(left, wizard->currentId());
    EXPECT_EQ(row.meanwhile == Meanwhile::GoesBack, wizard->isVisible());
    EXPECT_FALSE(storesToken(accountId));
    EXPECT_TRUE(app->imported.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, WizardHeldSignOnTest, ::testing::ValuesIn(kHeldRows),
                         [](const ::testing::TestParamInfo<HeldRow>& info) { return info.param.name; });

TEST_F(WizardSignOnTest, TheAccountAndItsTokenRecordHoldTheSignedInUser) {
    ASSERT_TRUE(adapter->isBound());
    shares2Server(R"({"email": "alice@example.com", "name": "Alice"})");
    runTheWizard();
    ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
    ASSERT_EQ(QDialog::Accepted, wizard->result());

    const Core::SAccount stored = accounts->findByName(QStringLiteral("Shares Office"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(Core::SsoAdapter::Shares2, stored->properties()->ssoHostType());
    // The sign-in asked the server who signed in, with the new token.
    const auto asked = idp.stub().requestsTo("/node_api/current_user");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ("Bearer AT", asked.front().header("Authorization"));

    Sso::TokenModel record;
    EXPECT_FALSE(Sso::TokenStore(app->dataFilePath().toStdString())
                     .tokens.readToken(stored->id().toStdString(), record)
                     .empty());
    EXPECT_EQ("alice@example.com", record.getUser());
    EXPECT_EQ("alice@example.com", stored->properties()->value(Core::AccountProperties::kUser).toString());
    // And so does the account as the program reads it again from its data file.
    accounts->loadAccounts();
    const Core::SAccount loaded = accounts->findByName(QStringLiteral("Shares Office"));
    ASSERT_TRUE(loaded);
    EXPECT_EQ("alice@example.com", loaded->properties()->value(Core::AccountProperties::kUser).toString());
}

// A sign-in page whose certificate the system does not trust and nobody
// accepted (a login host on a TLS stand-in of its own, reached through the
// server's stand-in as the program's proxy): the sign-in ends by itself and
// the wizard's page says why, in the sign-on library's words.
TEST_F(WizardSignOnTest, AFailedSignInIsShownWithItsReason) {
    ASSERT_TRUE(adapter->isBound());
    Tavela::Testing::IdpStub login(true, {"login.test"});
    idp.stub().tunnel("login.test", login.port());
    Core::Settings::setProxyProvider(QStringLiteral("manual"));
    Core::Settings::setProxyHttpHost(QStringLiteral("127.0.0.1"));
    Core::Settings::setProxyHttpPort(idp.port());
    Core::Settings::setProxyHttpUse(true);
    shares2Server(R"({"email": "alice@example.com"})", "https://login.test");
    runTheWizard();
    // The sign-in is over and the user is still on the sign-in page of the
    // wizard, told why.
    ASSERT_EQ(Coregui::kAccount2Page, wizard->currentId());
    auto* page = qobject_cast<Coregui::MyWizardPage*>(wizard->currentPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(QStringLiteral("Could not retrieve token from OAuth provider: The sign-in page of login.test could not "
                             "be opened: its security certificate is not trusted (Server's certificate is not "
                             "trusted)."),
              page->errorText());
    // Nothing of the sign-in reached the login host.
    EXPECT_TRUE(login.stub().requests().empty());
    Core::Settings::setProxyHttpUse(false);
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"
