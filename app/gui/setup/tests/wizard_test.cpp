// The account wizard on real windows: the page graph driven with clicks,
// the custom Back rule and the sign-on token it drops, Cancel and close,
// the Account and login pages' refusals, and the verifying pages' results
// (including late ones and ones for another account, and the real host
// check's reasons for a failure).
#include <QAbstractButton>
#include <QCloseEvent>
#include <QLabel>
#include <QRadioButton>
#include <QSignalSpy>

#include "AccountPages.h"
#include "HttpClient.h"
#include "OnSmallDisk.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "VerifyingPages.h"
#include "WizardDriver.h"

using namespace Coregui;
using Tavela::Testing::keepScreenshot;

namespace {

struct GraphRow {
    const char* name;
    bool welcome;
    const char* host;
    bool ssoHost;
    int hostType;
    bool useSaml;
    bool sync;
    bool packages;
    std::vector<int> expected;
};

// The paths are bare page ids, which do not rise in visiting order: 1 account, 7 host check, 3
// basic login or 2 method choice, 5 service check, 4 and 6 storage and its check, 11 and 12 sync,
// 8 to 10 inbox, 13 finish. Welcome is 0 and appears only when the run starts there.
const GraphRow kGraphRows[] = {
    {"SyncAndPackages",
     false,
     "https://files.example",
     false,
     0,
     false,
     true,
     true,
     {1, 7, 3, 5, 11, 12, 8, 9, 10, 13}},
    {"AzureCloudWithoutPackages",
     false,
     "https://acme.azurefiles.tavela.example",
     false,
     0,
     false,
     true,
     false,
     {1, 7, 3, 5, 4, 6, 11, 12, 13}},
    {"NeitherSyncNorPackages", false, "https://files.example", false, 0, false, false, false, {1, 7, 3, 5, 13}},
    {"WelcomeFirst", true, "https://files.example", false, 0, false, false, true, {0, 1, 7, 3, 5, 8, 9, 10, 13}},
    {"SsoHostWithBasic", false, "https://files.example", true, 1, false, false, false, {1, 7, 2, 5, 13}},
    {"SsoHostWithSaml", false, "https://files.example", true, 3, true, true, false, {1, 7, 2, 5, 11, 12, 13}},
};

class WizardGraph : public WizardFixture, public ::testing::WithParamInterface<GraphRow> {};

}  // namespace

// Takes each row through the wizard twice, once by clicks and once by asking wizardNextId from
// page to page, and expects the same path from both. After that it checks what Finish handed over.
TEST_P(WizardGraph, ClicksFollowTheGraph) {
    const GraphRow& row = GetParam();
    server.sync = row.sync;
    server.packages = row.packages;
    sso->ssoHost = row.ssoHost;
    // The table keeps the host type as a plain number, so nothing but this cast ties it to the
    // enum.
    sso->hostType = static_cast<Core::SsoAdapter::HostType>(row.hostType);
    sso->samlUrl = row.ssoHost ? QStringLiteral("https://login.example/saml") : QString();
    sso->tokenToGive = QStringLiteral("token-1");
    RunScript run;
    run.host = QString::fromLatin1(row.host);
    run.useSaml = row.useSaml;
    record();
    start(row.welcome);
    // runThrough() is entered on the Account page in both cases, so a run from Welcome needs one
    // click first.
    if (row.welcome) {
        ASSERT_EQ(kWelcomePage, wizard->currentId());
        clickNext();
    }
    runThrough(run);
    EXPECT_EQ(row.expected, path);
    // The graph functions say the same as the clicks.
    WizardFlow flow;
    flow.ssoHost = row.ssoHost;
    // The flow's Azure flag is worked out from the address, so the row needs no field for it. Of
    // the table's hosts only acme.azurefiles.tavela.example contains the word, and that row alone
    // passes pages 4 and 6.
    flow.azureCloud = QString::fromLatin1(row.host).contains(QLatin1String("azurefiles"));
    flow.sync = row.sync;
    flow.packages = row.packages;
    // Begins at the row's first page and appends each answer until -1. The limit of 20 ends the
    // walk if the graph ever runs in a circle; the longest expected path has 10 pages.
    std::vector<int> walked{row.expected.front()};
    while (walked.back() != -1 && walked.size() < 20) walked.push_back(wizardNextId(walked.back(), flow));
    // Drops the closing -1, which is no page: 1, 7, 3, 5, 13, -1 becomes 1, 7, 3, 5, 13. A walk
    // stopped by the limit loses a real id here but still has 19 left, too many to match a row.
    walked.pop_back();
    EXPECT_EQ(row.expected, walked);

    ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
    EXPECT_EQ(QDialog::Accepted, wizard->result());
    // Has to be an ASSERT, because front() on an empty container is undefined.
    ASSERT_EQ(1u, app->imported.size());
    const Imported& made = app->imported.front();
    EXPECT_EQ("Office", made.account->name());
    // The inbox and the sync are handed over just when the server offered them; otherwise the
    // pointer is null.
    EXPECT_EQ(row.packages, made.inbox != nullptr);
    EXPECT_EQ(row.sync, !made.sync.isNull());
    EXPECT_TRUE(made.start);
    // The type follows the method the user chose and not the kind of host: SsoHostWithBasic has a
    // sign-on host and still ends as BASIC.
    EXPECT_EQ(row.useSaml ? "OAUTH" : "BASIC", made.account->properties()->authenticationType());
    // The pages check their fields only; the account's token is refreshed
    // by its check, on the check's thread.
    EXPECT_EQ(0, sso->refreshedOnGuiThread.load());
    // Neither the password nor the token reached a log line or the title.
    EXPECT_EQ(0, count(QStringLiteral("secret-1")));
    EXPECT_EQ(0, count(QStringLiteral("token-1")));
    EXPECT_FALSE(wizard->windowTitle().contains(QLatin1String("secret-1")));
}

INSTANTIATE_TEST_SUITE_P(Rows, WizardGraph, ::testing::ValuesIn(kGraphRows),
                         [](const ::testing::TestParamInfo<GraphRow>& info) { return info.param.name; });

// ---- custom Back, Cancel, close ----

namespace {
// expectedPage and deletes belong together: a restart leads to the Account page and deletes one
// token, a plain Back goes to the page before and deletes none.
struct BackRow {
    const char* name;
    int page;          // where Back is pressed
    bool sync;         // the server offers sync (the run passes 11 and 12)
    int expectedPage;  // where Back leads
    int deletes;       // tokens deleted
};
// kCrateo1Page is listed twice because its Back depends on the path taken. Straight after the
// service check it restarts; after the sync pages it goes back to kSync2Page and the token stays.
const BackRow kBackRows[] = {
    {"Login", kAccount2BasicPage, false, kAccountPage, 1},      {"FirstSync", kSync1Page, true, kAccountPage, 1},
    {"InboxWithoutSync", kCrateo1Page, false, kAccountPage, 1}, {"InboxAfterSync", kCrateo1Page, true, kSync2Page, 0},
    {"SecondInbox", kCrateo2Page, false, kCrateo1Page, 0},
};
class WizardBack : public WizardFixture, public ::testing::WithParamInterface<BackRow> {};
}  // namespace

TEST_P(WizardBack, RestartsOrGoesBackOnePage) {
    const BackRow& row = GetParam();
    server.sync = row.sync;
    // Packages are on in each row so that the inbox pages exist; sync alone decides whether 11 and
    // 12 come before them.
    server.packages = true;
    start(false);
    RunScript run;
    // The bound keeps a wrong graph from looping forever. If the page is not met within 20 steps,
    // the ASSERT below ends the test.
    for (int i = 0; i < 20 && wizard->currentId() != row.page; ++i) ASSERT_TRUE(step(run));
    ASSERT_EQ(row.page, wizard->currentId());
    // Taken before Back is pressed, so that the deletion is matched to the account open at that
    // moment.
    const QString id = wizard->account()->id();
    clickBack();
    EXPECT_EQ(row.expectedPage, wizard->currentId());
    // The count for this id and the size of the whole list must be equal, which rules out a
    // deletion for a different account or a second one for this account.
    EXPECT_EQ(row.deletes, sso->deleted.count(id));
    EXPECT_EQ(row.deletes, sso->deleted.size());
}

INSTANTIATE_TEST_SUITE_P(Rows, WizardBack, ::testing::ValuesIn(kBackRows),
                         [](const ::testing::TestParamInfo<BackRow>& info) { return info.param.name; });

// The method choice appears only for a host with sign-on, which the runs of the table above do not
// set up, so its restart is tested by itself.
TEST_F(WizardFixture, BackOnTheMethodChoiceRestartsAndDropsTheToken) {
    ASSERT_TRUE(toMethodChoice(Core::SsoAdapter::CrateoSaml));
    const QString id = wizard->account()->id();
    clickBack();
    EXPECT_EQ(kAccountPage, wizard->currentId());
    // Comparing the whole list checks both the id and that it was deleted just once.
    EXPECT_EQ(QStringList{id}, sso->deleted);
}

TEST_F(WizardFixture, BackButtonIsDisabledAtTheStartOfARun) {
    start(false);
    EXPECT_EQ(kAccountPage, wizard->currentId());
    // CustomButton1 is the wizard's own Back button, which takes the place of QWizard's.
    EXPECT_FALSE(wizard->button(QWizard::CustomButton1)->isEnabled());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/account"));
    // The wizard must be hidden before it is started again, since a run is refused while one is
    // open.
    wizard->hide();

    start(true);
    EXPECT_EQ(kWelcomePage, wizard->currentId());
    EXPECT_FALSE(wizard->button(QWizard::CustomButton1)->isEnabled());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/welcome"));
    clickNext();
    EXPECT_EQ(kAccountPage, wizard->currentId());
    // The same page had Back disabled above. What counts is whether the run has a page before it,
    // not which page is shown.
    EXPECT_TRUE(wizard->button(QWizard::CustomButton1)->isEnabled());
    // Back from the Account page reached from Welcome is a plain back.
    clickBack();
    EXPECT_EQ(kWelcomePage, wizard->currentId());
    EXPECT_TRUE(sso->deleted.isEmpty());
}

// Both ways out are tried from the login page, one after the other in the same fixture. Cancel
// deletes the account's token; closing the window keeps the token but lets go of the account.
TEST_F(WizardFixture, CancelDropsTheTokenAndClosingDropsNone) {
    start(false);
    RunScript run;
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2BasicPage));
    const QString first = wizard->account()->id();
    click(QWizard::CancelButton);
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_EQ(QDialog::Rejected, wizard->result());
    EXPECT_EQ(QStringList{first}, sso->deleted);

    // Empties the first run's record, so that the check after close() sees only deletions of the
    // second run.
    sso->deleted.clear();
    start(false);
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2BasicPage));
    EXPECT_TRUE(wizard->close());
    EXPECT_FALSE(wizard->isVisible());
    EXPECT_TRUE(sso->deleted.isEmpty());
    EXPECT_FALSE(wizard->account());
}

TEST_F(WizardFixture, ASecondRunWhileOpenIsRefused) {
    start(true);
    // Moves off Welcome first, because a second run(true) that took effect would show itself by
    // going back there.
    clickNext();
    ASSERT_EQ(kAccountPage, wizard->currentId());
    EXPECT_FALSE(wizard->run(true));
    // The open run is left as it was.
    EXPECT_EQ(kAccountPage, wizard->currentId());
    EXPECT_TRUE(wizard->isShown());
}

TEST_F(WizardFixture, EnterActsAsNextOnlyWhileNextIsEnabled) {
    // With the service answer held, the verifying page stays up and its Next stays disabled, which
    // the last key press depends on.
    server.held = true;
    start(false);
    auto* account = page<AccountWizardPage>(kAccountPage);
    fillAccount(RunScript());
    QTest::keyClick(account->addressEdit(), Qt::Key_Return);
    ASSERT_TRUE(reach(kAccount2BasicPage));
    fillLogin();
    QTest::keyClick(page<Account2BasicWizardPage>(kAccount2BasicPage)->passwordEdit(), Qt::Key_Return);
    ASSERT_TRUE(reach(kVerifyingServicesPage));
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    // The key goes to the page itself. With Next disabled it must not move the wizard, although
    // the same key did so on the two pages before.
    QTest::keyClick(wizard->page(kVerifyingServicesPage), Qt::Key_Return);
    EXPECT_EQ(kVerifyingServicesPage, wizard->currentId());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/verifying"));
}

// ---- Account and login pages ----

namespace {
struct RefusalRow {
    const char* name;
    const char* accountName;
    const char* address;
    const char* error;
};
// Blanks alone count as an empty field, and names are compared without regard to case, so "office"
// collides with the "Office" inserted by the test.
const RefusalRow kRefusals[] = {
    {"EmptyName", "", "https://files.example", "Please enter all fields."},
    {"BlankAddress", "Home", "   ", "Please enter all fields."},
    {"NameInOtherCase", "office", "https://files.example",
     "An account with the same name already exists. Please choose a new name."},
};
class AccountRefusal : public WizardFixture, public ::testing::WithParamInterface<RefusalRow> {};
}  // namespace

TEST_P(AccountRefusal, KeepsTheUserOnThePage) {
    // The existing account differs in host and user, so the name alone causes the collision. It
    // has to be there before Next is clicked.
    accounts->insert(Core::AccountManager::createAccount("Office", "https://other.example", "bob", "secret-2"));
    start(false);
    RunScript run;
    run.name = QString::fromLatin1(GetParam().accountName);
    run.host = QString::fromLatin1(GetParam().address);
    fillAccount(run);
    clickNext();
    EXPECT_EQ(kAccountPage, wizard->currentId());
    EXPECT_EQ(GetParam().error, page<MyWizardPage>(kAccountPage)->errorText());
    EXPECT_EQ(0, sso->queries);
    // The free function says the same.
    EXPECT_EQ(GetParam().error, accountPageRefusal(run.name, run.host, {QStringLiteral("Office")}));
}

INSTANTIATE_TEST_SUITE_P(Rows, AccountRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalRow>& info) { return info.param.name; });

TEST_F(WizardFixture, LoginPageRefusesBlankCredentials) {
    start(false);
    RunScript run;
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2BasicPage));
    auto* login = page<Account2BasicWizardPage>(kAccount2BasicPage);
    type(login->userEdit(), QStringLiteral("alice"));
    // The user name is filled in, so the blank password alone causes the refusal; its three blanks
    // count as nothing entered.
    type(login->passwordEdit(), QStringLiteral("   "));
    clickNext();
    EXPECT_EQ(kAccount2BasicPage, wizard->currentId());
    EXPECT_EQ("Please enter all fields.", login->errorText());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/login-basic"));
}

namespace {
struct SamlRow {
    const char* name;
    const char* host;
    int hostType;
    bool basicEnabled;
    bool samlSelected;
};
// Types 3 and 6 rule out basic sign-in whatever the address. Type 1 depends on the host:
// acme.files.tavela.example turns basic off, while files.example leaves it on and has it chosen at
// first.
const SamlRow kSamlRows[] = {
    {"Office365", "https://files.example", 3, false, true},
    {"Shares2", "https://files.example", 6, false, true},
    {"CloudAccount", "https://acme.files.tavela.example", 1, false, true},
    {"OtherHostType", "https://files.example", 1, true, false},
};
class SamlChoice : public WizardFixture, public ::testing::WithParamInterface<SamlRow> {};
}  // namespace

TEST_P(SamlChoice, BasicIsOfferedOnlyWhereTheHostAllowsIt) {
    const SamlRow& row = GetParam();
    ASSERT_TRUE(toMethodChoice(static_cast<Core::SsoAdapter::HostType>(row.hostType), QString::fromLatin1(row.host)));
    QWidget* p = wizard->page(kAccount2Page);
    auto* saml = part<QRadioButton>(p, "_samlAuthRadioBtn");
    auto* basic = part<QRadioButton>(p, "_basicAuthRadioBtn");
    EXPECT_TRUE(saml->isVisible());
    EXPECT_EQ(row.basicEnabled, basic->isEnabled());
    EXPECT_EQ(row.samlSelected, saml->isChecked());
    // Together with the line above this shows that exactly one of the two methods is chosen.
    EXPECT_EQ(!row.samlSelected, basic->isChecked());
    // The check wrote what it found into the account.
    EXPECT_EQ("https://login.example/saml", wizard->account()->properties()->ssoAuthUrl());
    // Type and address come from the host check and not from the form, so they show that its
    // result was written before the page opened.
    EXPECT_EQ(row.hostType, wizard->account()->properties()->ssoHostType());
    if (row.hostType == 3) keepScreenshot(wizard.get(), QStringLiteral("wizard/login-saml"));
}

INSTANTIATE_TEST_SUITE_P(Rows, SamlChoice, ::testing::ValuesIn(kSamlRows),
                         [](const ::testing::TestParamInfo<SamlRow>& info) { return info.param.name; });

TEST_F(WizardFixture, AnEmptyTokenKeepsTheMethodChoice) {
    ASSERT_TRUE(toMethodChoice(Core::SsoAdapter::Office365));
    clickNext();
    // The sign-in runs on its worker; the refusal comes back to the page.
    ASSERT_TRUE(waitFor([this] { return !page<MyWizardPage>(kAccount2Page)->errorText().isEmpty(); }));
    EXPECT_EQ(kAccount2Page, wizard->currentId());
    EXPECT_EQ("Could not retrieve token from OAuth provider", page<MyWizardPage>(kAccount2Page)->errorText());
    EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(sso->tokenAskedOnGuiThread);
    ASSERT_EQ(1, sso->getTokenCalls.size());
    EXPECT_EQ("https://login.example/saml|3|" + wizard->account()->id(), sso->getTokenCalls.front());
}

// ---- verifying pages ----

TEST_F(WizardFixture, AFailedCheckShowsTheHostAndTheMessage) {
    server.error = QStringLiteral("Could not resolve host.");
    start(false);
    RunScript run;
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2BasicPage));
    fillLogin();
    clickNext();
    ASSERT_TRUE(reach(kVerifyingServicesPage));
    auto* verifying = page<VerifyingWizardPage>(kVerifyingServicesPage);
    ASSERT_TRUE(waitFor([verifying] { return !verifying->errorText().isEmpty(); }));
    // The status holds the address as entered, a full stop, a line break and then the check's
    // message unchanged.
    EXPECT_EQ("Error verifying host: https://files.example.\nCould not resolve host.", verifying->statusText());
    EXPECT_FALSE(verifying->isLoaderRunning());
    // After a failed check Next stays disabled, so the wizard cannot go on with a host that was
    // not verified.
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/verify-error"));
}

namespace {
// The real sign-on host check behind the page: an address no request can be
// sent to is refused with its reason, one that nothing answers on as a host
// that could not be reached.
struct HostFailureRow {
    const char* name;
    const char* address;  // empty: a loopback port nothing listens on
    const char* cause;
};
// The port rows sit just outside the valid range on either side: 0 is one below 1, and 65536 is
// one above 65535.
const HostFailureRow kHostFailures[] = {
    {"NotAUrl", "ht!tp:/ /bad url", "Server address is invalid."},
    {"SchemeOnly", "http://", "Server address is invalid."},
    {"PortZero", "http://127.0.0.1:0", "Server port is invalid. Valid range is 1 to 65535."},
    {"PortAboveRange", "http://127.0.0.1:65536", "Server port is invalid. Valid range is 1 to 65535."},
    {"Unreachable", "", "Failed to communicate with the host."},
};
class HostFailure : public WizardFixture, public ::testing::WithParamInterface<HostFailureRow> {
protected:
    static void SetUpTestSuite() {
        using Tavela::Foundation::ServiceLocator;
        // The locator is shared by the whole program, so the services are registered only if
        // nothing has done so before this suite.
        if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
    }
};
}  // namespace

TEST_P(HostFailure, TheSsoPageNamesTheCause) {
    const HostFailureRow& row = GetParam();
    Core::setSsoAdapter(std::make_shared<Core::SsoAdapter>());
    start(false);
    RunScript run;
    // Tests the first character, so an empty string selects the loopback address. Its port is
    // asked for while the test runs, which is why the row cannot hold it.
    run.host = *row.address ? QString::fromLatin1(row.address)
                            : QStringLiteral("http://127.0.0.1:%1").arg(Tavela::Testing::closedPort());
    fillAccount(run);
    clickNext();
    ASSERT_EQ(kVerifyingSsoPage, wizard->currentId());
    auto* verifying = page<VerifyingWizardPage>(kVerifyingSsoPage);
    ASSERT_TRUE(waitFor([verifying] { return !verifying->errorText().isEmpty(); }));
    // The host line names the address as the account keeps it.
    const QString expected = "Error verifying host: " + wizard->account()->host() + ".\n" + row.cause;
    EXPECT_EQ(expected, verifying->statusText());
    EXPECT_EQ("Connecting...", verifying->title());
    EXPECT_EQ(kVerifyingSsoPage, wizard->currentId());
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    // Goes through std::string because comparing a const char* with a literal would compare
    // addresses and not text.
    if (std::string(row.name) == "PortAboveRange") keepScreenshot(wizard.get(), QStringLiteral("wizard/verify-port"));
}

INSTANTIATE_TEST_SUITE_P(Rows, HostFailure, ::testing::ValuesIn(kHostFailures),
                         [](const ::testing::TestParamInfo<HostFailureRow>& info) { return info.param.name; });

// Sends the account manager's signals by hand, first under a foreign id and then under the
// wizard's own. The page has to tell them apart by the id alone.
TEST_F(WizardFixture, ResultsForAnotherAccountOrWithoutServicesAreHandled) {
    // The real answer is held back, so that what the page shows can only come from the signals
    // sent below.
    server.held = true;
    start(false);
    RunScript run;
    ASSERT_TRUE(step(run));
    ASSERT_TRUE(reach(kAccount2BasicPage));
    fillLogin();
    clickNext();
    ASSERT_TRUE(reach(kVerifyingServicesPage));
    auto* verifying = page<VerifyingWizardPage>(kVerifyingServicesPage);
    const QString looking = verifying->statusText();
    emit accounts->queryAccountServicesError(QStringLiteral("another-id"), QStringLiteral("not yours"));
    emit accounts->queryAccountServicesFinished(QStringLiteral("another-id"));
    // Gives a queued delivery time to arrive; without it the unchanged text would prove little.
    settle();
    EXPECT_EQ(looking, verifying->statusText());
    EXPECT_EQ(kVerifyingServicesPage, wizard->currentId());
    // A finished check that left the account without any service.
    emit accounts->queryAccountServicesFinished(wizard->account()->id());
    // Read straight after the signal with no wait, so the page has to handle it within the emit. A
    // check that finishes with no service found counts as a failure and does not move the wizard
    // on.
    EXPECT_EQ("Error verifying host: https://files.example.\nAccount is invalid.", verifying->statusText());
    EXPECT_EQ(kVerifyingServicesPage, wizard->currentId());
}

TEST_F(WizardFixture, TheSsoPageIgnoresAnotherAccountAndLateResults) {
    sso->error = QStringLiteral("Failed to communicate with the host.");
    sso->errorAccountId = QStringLiteral("another-id");
    start(false);
    RunScript run;
    fillAccount(run);
    clickNext();
    ASSERT_EQ(kVerifyingSsoPage, wizard->currentId());
    auto* verifying = page<VerifyingWizardPage>(kVerifyingSsoPage);
    // First the worker has to end, then settle() lets its result be delivered. In the other order
    // the result might not have been sent yet, and the checks below would pass without testing
    // anything.
    sso->joinAll();
    settle();
    EXPECT_EQ("Looking up host...", verifying->statusText());
    // A foreign result does not end the wait: the page is still looking for its own answer.
    EXPECT_TRUE(verifying->isLoaderRunning());

    // Back while the next check is held: the check is aborted and its
    // late answer moves nothing.
    clickBack();
    ASSERT_EQ(kAccountPage, wizard->currentId());
    EXPECT_EQ(1, sso->aborts);
    // With the error and the foreign id gone, the next check would succeed for this account, so a
    // late answer that was not ignored would carry the wizard forward.
    sso->error.clear();
    sso->errorAccountId.clear();
    sso->hold = true;
    fillAccount(run);
    clickNext();
    ASSERT_EQ(kVerifyingSsoPage, wizard->currentId());
    clickBack();
    ASSERT_EQ(kAccountPage, wizard->currentId());
    // The count runs on from the first Back, so 2 means one abort for each of the two checks.
    EXPECT_EQ(2, sso->aborts);
    // Released only after Back, which is what makes the answer late.
    sso->release();
    sso->joinAll();
    settle();
    EXPECT_EQ(kAccountPage, wizard->currentId());
    // The whole path is compared as well, since a short jump forward and back would still end on
    // the Account page.
    EXPECT_EQ(std::vector<int>({1, 7, 1, 7, 1}), path);
}

TEST_F(WizardFixture, AHostRefusedDuringTheCheckLeadsBackToTheAccountPage) {
    start(false);
    RunScript run;
    fillAccount(run);
    // The user refuses the host's certificate while the check runs.
    sso->hold = true;
    clickNext();
    ASSERT_EQ(kVerifyingSsoPage, wizard->currentId());
    Core::getSettings()->setSecurityHostProfile(run.host, false);
    sso->release();
    ASSERT_TRUE(reach(kAccountPage));
    EXPECT_EQ(kAccountPage, wizard->currentId());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"

// ---- Finish on a full disk ----

namespace {
// The account manager's data file on a small disk that the test fills.
class FullDiskWizard : public OnSmallDisk<WizardFixture> {
protected:
    void SetUp() override {
        OnSmallDisk::SetUp();
        // Has the import at Finish really store the account through the account manager, so that a
        // full disk can make it fail.
        app->storeImported = true;
    }
};
}  // namespace

// Finish that cannot store the account does not close as if saved: the
// account manager says why, the wizard stays on its last page, and once
// there is room Finish stores the account and closes.
TEST_F(FullDiskWizard, FinishThatCannotStoreTheAccountStaysOpen) {
    // With neither sync nor packages the run is the shortest one, 1, 7, 3, 5, 13, and the test is
    // about its last click.
    server.sync = false;
    server.packages = false;
    start(false);
    RunScript run;
    for (int i = 0; i < 20 && wizard->currentId() != kFinishPage; ++i) ASSERT_TRUE(step(run));
    ASSERT_EQ(kFinishPage, wizard->currentId());
    // Created only now, so that it counts errors raised by Finish and none from the pages before.
    QSignalSpy told(accounts.data(), &Core::AccountManager::error);

    // Filled only once the last page is up, so that Finish is the first step to meet the full
    // disk.
    ASSERT_TRUE(disk->fill());
    click(QWizard::FinishButton);
    settle();
    EXPECT_TRUE(wizard->isVisible());
    EXPECT_EQ(kFinishPage, wizard->currentId());
    // An ASSERT, because the next line reads the first entry.
    ASSERT_EQ(1, told.count());
    // The account manager's own sentence comes first, followed by SQLite's text for a full
    // database.
    EXPECT_EQ("Could not save account. database or disk is full", told.at(0).at(0).toString().toStdString());
    // The failed account must not stay in the manager's list either, or the program would show one
    // that is not on disk.
    EXPECT_FALSE(accounts->findByName(QStringLiteral("Office")));

    disk->makeRoom();
    // The same open wizard is used again, so the account built from the user's entries has to
    // survive the failed attempt.
    click(QWizard::FinishButton);
    ASSERT_TRUE(waitFor([this] { return !wizard->isVisible(); }));
    EXPECT_EQ(QDialog::Accepted, wizard->result());
    const Core::SAccount stored = accounts->findByName(QStringLiteral("Office"));
    ASSERT_TRUE(stored);
    QVariant row;
    // Reads the record from the database itself by the account's id, since findByName alone does
    // not show that it was written. Code 0 means the read succeeded.
    EXPECT_EQ(0, Core::getKVDatabase()->get(QStringLiteral("account"), stored->id(), row).code());
}
