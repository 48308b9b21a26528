// A signed-on account whose sign-on the provider refuses, with a reason:
// every route that needs the account's token tells the user that reason
// where the route's errors are shown (the transfer's error, the send
// window's error, the contact list's error, the file system's error for the
// account), and nothing reaches the server without a credential.
#include <QSignalSpy>
#include <QtTest/QTest>

#include "AppError.h"
#include "ContactModel.h"
#include "DialogFixture.h"
#include "FSAccountProvider.h"
#include "NodeTransferWorker.h"
#include "model/ServiceDiscovery.h"
#include "model/TransferProperties.h"
#include "node/NodeTransfersApi.h"

namespace {

using namespace sendtest;

// Drives five routes with an adapter that refuses every request for a token or user name, and puts
// the same two questions to each. A route sets up an account, triggers its work, waits for the
// outcome and returns the account with the text the user saw. The parameterized test then looks
// for the full refusal sentence in that text and searches the stub server's request log for calls
// that needed the token. The refusing adapter goes in after the base fixture is set up and before
// the route runs.
const char kReason[] = "The provider refused the grant (invalid_grant).";

// The sign-on library's refusals as the adapter hands them on: no token, no
// user, and the reason of the calling thread's last refused call.
class RefusingSso : public Core::ISsoAdapter {
public:
    QString refreshToken(const QString&, int, bool) override { return refuse(); }
    QString authenticatedUserName(const QString&, int) override { return refuse(); }
    QString lastRefusal() const override { return t_reason; }

private:
    QString refuse() {
        // The reason is stored before the empty string is returned, because the empty string is
        // all the caller gets and the reason is fetched by a separate call.
        t_reason = QString::fromLatin1(kReason);
        return QString();
    }
    // One copy per thread: a route that works in the background must ask for the reason on the
    // thread whose call was refused, or it reads an empty text.
    static inline thread_local QString t_reason;
};

// A spec with a direction and one source path, so that the refused sign-on is what ends the
// transfer and not an empty input.
const char* const kSpecInput = R"({"transfer_spec":{"direction":"send","paths":[{"source":"/a"}]}})";

class SignOnRefusal : public DialogFixture {
protected:
    static void SetUpTestSuite() {
        // This static function hides the base's one, so the base setup runs only because it is
        // called here.
        DialogFixture::SetUpTestSuite();
        using Tavela::Foundation::ServiceLocator;
        // The locator is shared by the whole process, so a registration made earlier is kept and
        // not added again.
        if (!ServiceLocator::isRegistered<Tavela::Node::V3::NodeTransfersApi>())
            ServiceLocator::registerFactory<Tavela::Node::V3::NodeTransfersApi>(
                false, [](const std::string&) { return std::make_shared<Tavela::Node::V3::NodeTransfersApi>(); });
    }
    void SetUp() override {
        DialogFixture::SetUp();
        Core::setSsoAdapter(std::make_shared<RefusingSso>());
    }

    // A package-exchange account signed on with a token (no user, no
    // password), its node API on the stand-in.
    Core::SAccount signedOnAccount() {
        const QString base = QString::fromStdString(stub->baseUrl());
        auto a = Core::AccountManager::createAccount(QStringLiteral("Signed"), base, QString(), QString());
        a->properties()->validateAuthenticationType(Core::AccountProperties::kOAuth);
        a->properties()->setSsoHostType(1);
        // The node address points at the stub under "/node-api", the prefix the final check
        // searches for, so a transfer request that got through would be seen there.
        a->properties()->setNodeServices(QVariantMap{
            {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", base + "/node-api"}}}}});
        exchangeServices(*a);
        accounts->insert(a);
        return a;
    }
    QString refusalOf(const Core::SAccount& a) const {
        // The three values are filled in by one arg() call, so a percent sign in a name or id is
        // not taken for a placeholder.
        return QStringLiteral("Account name(%1) id(%2) has empty authentication token: %3")
            .arg(a->name(), a->id(), QString::fromLatin1(kReason));
    }

public:
    // Each route: the account it used and what the user was shown.
    struct Shown {
        Core::SAccount account;
        QString text;
    };

    Shown transferError() {
        const Core::SAccount a = signedOnAccount();
        // The stub would accept this request. An error can therefore not come from the server, and
        // a request sent without a token would show up in the log.
        stub->route("POST", "/node-api/ops/transfers", 200, R"({"id":"nt-1"})");
        auto p = std::make_shared<Core::TransferProperties>(QVariantMap{{"id", "nt-local"},
                                                                        {"transfer_mode", "node"},
                                                                        {"account_id", a->id()},
                                                                        {"state", "initializing"},
                                                                        {"input", kSpecInput}});
        Core::NodeTransferWorker worker(p);
        worker.requestStart();
        waitFor([&] { return !p->errorMessage().isEmpty(); });
        // The message can appear while the worker is still finishing; waiting until it is idle
        // keeps the local worker from being destroyed in the middle of its work.
        waitFor([&] { return !worker.isBusy(); });
        return {a, p->errorMessage()};
    }

    Shown submissionError() {
        const Core::SAccount a = signedOnAccount();
        stub->route("GET", "/people/@me/@all", 200, "<response/>");
        stub->route("POST", "/submit", 200, "<response/>");
        open(a, {file("a/report.pdf")});
        // The form can be filled in only once the recipients field is enabled. If that never
        // happens the route returns an empty text, which fails the check in the test.
        if (!waitFor([&] { return dialog->_recipientsMulti->isEnabled(); })) return {a, QString()};
        dialog->_recipientsMulti->setPlainText(QStringLiteral("alice"));
        dialog->_subjectEdit->setText(QStringLiteral("T"));
        // The spy is connected before the click so that a submission that ends at once is still
        // counted.
        QSignalSpy finished(dialog.data(), &Coregui::SendToDialog::submissionFinished);
        QTest::mouseClick(dialog->_sendBtn, Qt::LeftButton);
        waitFor([&] { return finished.count() == 1; });
        return {a, prompts->errors.join(QLatin1Char('\n'))};
    }

    Shown sendWindowError() {
        const Core::SAccount a = cloudAccount();
        serveCloud();
        open(a, {file("a/report.pdf")});
        // Nothing is clicked here: opening the window for this account is enough to need the
        // token, so the error must appear by itself.
        waitFor([&] { return !prompts->errors.isEmpty(); });
        return {a, prompts->errors.join(QLatin1Char('\n'))};
    }

    Shown contactListError() {
        const Core::SAccount a = cloudAccount();
        serveCloud();
        Core::FilesContactModel model;
        QSignalSpy completed(&model, &Core::ContactModel::loadContactsCompleted);
        // The flag is passed by address, so it is a named local that stays in scope through the
        // wait below.
        const bool external = true;
        model.loadInBackground(a, QStringLiteral("W2"), QString(), &external);
        waitFor([&] { return completed.count() == 1; });
        return {a, model.loadError()};
    }

    Shown fileSystemError() {
        const Core::SAccount a = signedOnAccount();
        Core::FSAccountProvider provider;
        // This route answers on the calling thread, so there is nothing to wait for. If no
        // exception comes, the empty text returned below makes the test fail.
        try {
            provider.getBearerToken(a->id().toStdString());
        } catch (const Tavela::Foundation::AppError& e) {
            return {a, QString::fromUtf8(e.what())};
        }
        return {a, QString()};
    }
};

struct RouteRow {
    const char* name;
    // A pointer to a member function lets the table name the routes before a fixture object
    // exists; the test calls it on its own instance.
    SignOnRefusal::Shown (SignOnRefusal::*route)();
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of RouteRow; without
// it a failing row would be printed as raw bytes.
void PrintTo(const RouteRow& row, std::ostream* out) { *out << row.name; }

class SignOnRefusalRoutes : public SignOnRefusal, public ::testing::WithParamInterface<RouteRow> {
public:
    static const RouteRow kRows[];
};

// The names become part of the test names, so they must be unique and made of letters, digits or
// underscores.
const RouteRow SignOnRefusalRoutes::kRows[] = {
    {"ATransfer", &SignOnRefusal::transferError},
    {"ASubmission", &SignOnRefusal::submissionError},
    {"TheSendWindowOfAFilesAccount", &SignOnRefusal::sendWindowError},
    {"TheContactList", &SignOnRefusal::contactListError},
    {"TheFileSystem", &SignOnRefusal::fileSystemError},
};

}  // namespace

TEST_P(SignOnRefusalRoutes, TheUserIsToldTheSignOnsReason) {
    const Shown shown = (this->*GetParam().route)();
    // The account is checked first because the next line reads its name and id.
    ASSERT_TRUE(shown.account);
    EXPECT_TRUE(shown.text.contains(refusalOf(shown.account))) << shown.text.toStdString();
    // Nothing went to the server in the account's name without its token.
    for (const auto& r : stub->requests())
        EXPECT_TRUE(r.path.rfind("/node-api", 0) != 0 && r.path != "/submit" &&
                    r.path.find("/contacts") == std::string::npos)
            << r.method << " " << r.target;
}

INSTANTIATE_TEST_SUITE_P(Rows, SignOnRefusalRoutes, ::testing::ValuesIn(SignOnRefusalRoutes::kRows),
                         [](const ::testing::TestParamInfo<RouteRow>& info) { return info.param.name; });
