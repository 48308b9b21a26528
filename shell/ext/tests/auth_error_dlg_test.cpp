// The network-error dialog as real widgets on the test's own X server,
// opened by the error reporter for a refused sign-on: a runner stands in
// for the user of the modal run (clicking the controls found by their ids),
// and the loopback stand-in is the desktop program's local API that
// "Open Settings" asks.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "AuthError.h"
#include "AuthErrorDlg.h"
#include "CoreApiFixture.h"
#include "ErrorReport.h"
#include "ExtTestSupport.h"
#include "GuiTest.h"
#include "WidgetControls.h"
#include "ui_prompts.h"

namespace {

using Didez::AuthErrorDlg;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::ServiceLocator;

constexpr char kShowDialog[] = "/v5/account/showdialog";

using exttest::control;

class AuthErrorDlgTest : public shelltest::CoreApiFixture {
protected:
    void SetUp() override {
        CoreApiFixture::SetUp();
        tvui::Prompts::reset();
        programRuns();
        ServiceLocator::registerInstance<Didez::CoreApi>(std::make_shared<Didez::CoreApi>(options()));
        accounts_ = std::make_shared<exttest::MapAccounts>();
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
        accounts_->add("acc-1", "files.example.org");
        stub_.route("POST", kShowDialog, 200, "{}");
    }
    void TearDown() override {
        AuthErrorDlg::setModalRunner(nullptr);
        tvui::Prompts::reset();
        CoreApiFixture::TearDown();
    }
    // The requests for the account dialog the program has received, their
    // bodies without layout (no value here holds a blank).
    std::vector<std::string> accountDialogBodies() {
        std::vector<std::string> bodies;
        for (const auto& request : stub_.requests()) {
            if (request.method != "POST" || request.path != kShowDialog) continue;
            std::string body;
            for (char c : request.body)
                if (c != ' ' && c != '\n') body += c;
            bodies.push_back(body);
        }
        return bodies;
    }
    // The detached thread's request: waited for, bounded so a lost request
    // fails the test instead of hanging it.
    std::vector<std::string> awaitAccountDialog() {
        for (int i = 0; i < 3000 && accountDialogBodies().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return accountDialogBodies();
    }

    std::shared_ptr<exttest::MapAccounts> accounts_;
};

TEST_F(AuthErrorDlgTest, TheDialogNamesTheHostAndOpenSettingsAsksForTheAccountsDialog) {
    int runs = 0;
    AuthErrorDlg::setModalRunner([&](QDialog* shown) {
        ++runs;
        EXPECT_TRUE(AuthErrorDlg::isShowing());
        EXPECT_EQ("Network Error", shown->windowTitle().toStdString());
        EXPECT_EQ("Tavela Didez cannot access files.example.org",
                  control<QLabel>(shown, AuthErrorDlg::kHeadline)->text().toStdString());
        EXPECT_TRUE(control<QLabel>(shown, AuthErrorDlg::kHeadline)->font().bold());
        EXPECT_EQ("Check the account settings and passwords. Otherwise, there might be a problem with your network.",
                  control<QLabel>(shown, AuthErrorDlg::kAdviceText)->text().toStdString());
        auto* openSettings = control<QPushButton>(shown, AuthErrorDlg::kOpenSettingsButton);
        EXPECT_EQ("Open Settings", openSettings->text().toStdString());
        EXPECT_TRUE(openSettings->isDefault());
        EXPECT_EQ("Cancel", control<QPushButton>(shown, AuthErrorDlg::kCancelButton)->text().toStdString());
        // A second refusal while the dialog shows opens nothing more.
        Didez::reportError(nullptr, AuthError(401, "acc-1", "Unauthorized"));
        ASSERT_TRUE(Tavela::Testing::showAndWait(shown));
        Tavela::Testing::keepScreenshot(shown, "shell/network_error");
        QTest::mouseClick(openSettings, Qt::LeftButton);
    });
    Didez::reportError(reinterpret_cast<HWND>(0x99), AuthError(401, "acc-1", "Unauthorized"));
    EXPECT_EQ(1, runs);
    EXPECT_FALSE(AuthErrorDlg::isShowing());
    EXPECT_EQ(std::vector<std::string>{R"({"account":"acc-1"})"}, awaitAccountDialog());
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(AuthErrorDlgTest, TheButtonsAnswerOneAndTwoAndCancelSendsNothing) {
    struct Case {
        const char* name;
        int button;  // 0: the run ends without a click (closed)
        int result;
    };
    const Case cases[] = {
        {"cancel", AuthErrorDlg::kCancelButton, 2},
        {"closed", 0, 2},
        {"open settings", AuthErrorDlg::kOpenSettingsButton, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuthErrorDlg::setModalRunner([&](QDialog* shown) {
            if (c.button) QTest::mouseClick(control<QPushButton>(shown, c.button), Qt::LeftButton);
        });
        AuthErrorDlg dialog("files.example.org", accounts_->getAccount("acc-1"));
        EXPECT_EQ(c.result, dialog.run());
        EXPECT_FALSE(AuthErrorDlg::isShowing());
        // The Open Settings row runs last: before it nothing was asked.
        if (c.result == 1) {
            EXPECT_EQ(1u, awaitAccountDialog().size());
        } else {
            EXPECT_TRUE(accountDialogBodies().empty());
        }
    }
}

TEST_F(AuthErrorDlgTest, AProgramThatCannotShowTheDialogIsReportedFromTheThread) {
    stub_.route("POST", kShowDialog, 500, R"({"error":{"user_message":"The account is gone."}})");
    AuthErrorDlg::setModalRunner([](QDialog* shown) {
        QTest::mouseClick(control<QPushButton>(shown, AuthErrorDlg::kOpenSettingsButton), Qt::LeftButton);
    });
    AuthErrorDlg dialog("files.example.org", accounts_->getAccount("acc-1"));
    EXPECT_EQ(1, dialog.run());
    for (int i = 0; i < 3000 && tvui::Prompts::records().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto shown = tvui::Prompts::records();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ("Tavela Didez - Error", shown[0].caption);
    EXPECT_EQ(nullptr, shown[0].owner);
}

}  // namespace
