// The error reporter: what the user sees for application errors (a warning
// box through the prompt service), nothing for account errors, and the
// network-error dialog for refused sign-ons of known accounts.
#include <gtest/gtest.h>

#include <string>

#include "AuthError.h"
#include "ErrorReport.h"
#include "ExtTestSupport.h"
#include "LogCapture.h"

namespace {

using Didez::AuthErrorDlg;
using Didez::reportError;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;

constexpr char kErrorCaption[] = "Tavela Didez - Error";
constexpr UINT kErrorStyle = 0x40030;  // OK, exclamation icon, topmost

class ErrorReportTest : public exttest::PromptsFixture {
protected:
    // A new account list for every test replaces the one registered before, so accounts and the
    // count of reloads start from nothing.
    void SetUp() override {
        PromptsFixture::SetUp();
        accounts_ = std::make_shared<exttest::MapAccounts>();
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
    }
    std::shared_ptr<exttest::MapAccounts> accounts_;
};

// One error, given by code and message, and the full text the box must show for it. The code does
// not appear in that text.
struct ShownCase {
    const char* name;
    int code;
    std::string message;
    std::string text;
};

TEST_F(ErrorReportTest, AnApplicationErrorIsOneWarningBoxWithTheMessageAsItsDetails) {
    // The percent case guards against using the message as a format string: %s, %d and %n must
    // come out as typed. Without a message the whole "Details" part, with its blank line, is left
    // out.
    const ShownCase cases[] = {
        {"details", 5, "Download has not completed.",
         "Tavela Didez couldn't complete the request.\n\nDetails: Download has not completed."},
        {"percent shown as written", 22, "50%s done %d %n",
         "Tavela Didez couldn't complete the request.\n\nDetails: 50%s done %d %n"},
        {"no message, no details", 5, "", "Tavela Didez couldn't complete the request."},
        {"HTTP status", 500, "Internal Server Error",
         "Tavela Didez couldn't complete the request.\n\nDetails: Internal Server Error"},
    };
    // Only compared, not used as a window, so any value other than null will do.
    HWND owner = reinterpret_cast<HWND>(0x1234);
    for (const ShownCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the box of the previous case, so that exactly one record belongs to this one.
        tvui::Prompts::reset();
        reportError(owner, AppError(c.code, c.message));
        const auto shown = tvui::Prompts::records();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(c.text, shown[0].text);
        EXPECT_EQ(kErrorCaption, shown[0].caption);
        EXPECT_EQ(kErrorStyle, shown[0].flags);
        EXPECT_EQ(owner, shown[0].owner);
    }
}

TEST_F(ErrorReportTest, ANullOwnerGivesABoxWithoutOwner) {
    reportError(nullptr, AppError(5, "x"));
    ASSERT_EQ(1u, tvui::Prompts::records().size());
    EXPECT_EQ(nullptr, tvui::Prompts::records()[0].owner);
}

TEST_F(ErrorReportTest, AMessageBeyondTheLimitIsCutSoTheTextStaysWithin999Bytes) {
    reportError(nullptr, AppError(5, std::string(5000, 'm')));
    ASSERT_EQ(1u, tvui::Prompts::records().size());
    const std::string text = tvui::Prompts::records()[0].text;
    // The limit covers the whole text, fixed sentence included, so far fewer than the 5000 bytes
    // of the message remain. The next check finds the sentence and the start of the message still
    // in place: the cut falls at the end.
    EXPECT_LE(text.size(), 999u);
    EXPECT_EQ(0u, text.rfind("Tavela Didez couldn't complete the request.\n\nDetails: mmm", 0));
}

TEST_F(ErrorReportTest, AccountErrorsAreNeverShown) {
    LogCapture log;
    // Two different messages under one code: the code decides that nothing is shown, not the
    // wording. Unlike a refused sign-on without an account, these errors leave no log line either.
    reportError(nullptr, AppError(Didez::kAccountErrorCode, "Account not found"));
    reportError(nullptr, AppError(Didez::kAccountErrorCode, "Node API info not found"));
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_EQ("", log.Text());
}

TEST_F(ErrorReportTest, ARefusedSignOnWithoutAccountIdIsOnlyLogged) {
    LogCapture log;
    // With no account to name there is nothing to open the network-error dialog for, so a log line
    // is the only trace.
    reportError(nullptr, AuthError(403, "", "Forbidden"));
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_TRUE(log.Has("Authentication error without account id.")) << log.Text();
}

TEST_F(ErrorReportTest, ARefusedSignOnOfAnAccountNoLongerListedShowsAndLogsNothing) {
    LogCapture log;
    // The list is empty in this test, so the id "gone" cannot be found in it.
    reportError(nullptr, AuthError(401, "gone", "Unauthorized"));
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_FALSE(log.Has("Authentication error"));
}

TEST_F(ErrorReportTest, NothingOfARefusedSignOnWhileANetworkErrorDialogShows) {
    // The account is listed, so the Showing object below is what holds the report back, not a
    // missing account.
    accounts_->add("acc-1", "files.example.org");
    LogCapture log;
    {
        // Marks a network-error dialog as open for as long as the object lives; the inner block
        // ends that state before the checks.
        AuthErrorDlg::Showing showing;
        EXPECT_TRUE(AuthErrorDlg::isShowing());
        reportError(nullptr, AuthError(401, "acc-1", "Unauthorized"));
        reportError(nullptr, AuthError(401, "", "Unauthorized"));
    }
    EXPECT_TRUE(tvui::Prompts::records().empty());
    EXPECT_FALSE(log.Has("Authentication error"));
    // The reporter gave up before it reloaded the account list, so a series of refused sign-ons
    // costs nothing while the dialog is open.
    EXPECT_EQ(0, accounts_->reloads());
    // Other errors are still shown meanwhile.
    AuthErrorDlg::Showing showing;
    reportError(nullptr, AppError(5, "x"));
    EXPECT_EQ(1u, tvui::Prompts::records().size());
}

}  // namespace
