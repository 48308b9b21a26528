// The wizard's decisions as tables: the page graph, the custom Back rule,
// the pages' refusals and the verifying pages' error text.
#include <gtest/gtest.h>

#include <QString>

#include "WizardFlow.h"

using namespace Coregui;

namespace {

// Calls the decision functions of WizardFlow.h directly, without opening a window or asking a
// server. The larger tables keep each input beside its expected answer, and a loop walks them with
// EXPECT, so one wrong row does not hide the rows after it. The tests share no state and can run
// in any order. wizard_test.cpp holds wizardNextId and accountPageRefusal against what real clicks
// do, so a changed rule has to be changed in both places.
struct NextRow {
    int current;
    WizardFlow flow;
    int next;
};

// The flags are positional and all bool, so a swapped pair still compiles. The two skip flags come
// last and default to false; a row that skips the inbox has to spell out syncSkipped as well, as
// in flowOf(false, false, false, true, false, true).
WizardFlow flowOf(bool sso, bool azure, bool sync, bool packages, bool syncSkipped = false, bool inboxSkipped = false) {
    WizardFlow flow;
    flow.ssoHost = sso;
    flow.azureCloud = azure;
    flow.sync = sync;
    flow.packages = packages;
    flow.syncSkipped = syncSkipped;
    flow.inboxSkipped = inboxSkipped;
    return flow;
}

}  // namespace

// The services rows fix the order of the choices: with Azure and sync but no packages the storage
// page comes next, while the same flow with packages goes straight to the first sync page. A skip
// flag passes over the pages left in its part, so a skipped sync with packages lands on
// kCrateo1Page. The last page and the unknown id 42 both give -1.
TEST(WizardFlowTest, NextPages) {
    const NextRow rows[] = {
        {kWelcomePage, flowOf(false, false, false, false), kAccountPage},
        {kAccountPage, flowOf(true, false, false, false), kVerifyingSsoPage},
        {kVerifyingSsoPage, flowOf(true, false, false, false), kAccount2Page},
        {kVerifyingSsoPage, flowOf(false, false, false, false), kAccount2BasicPage},
        {kAccount2Page, flowOf(false, false, false, false), kVerifyingServicesPage},
        {kAccount2BasicPage, flowOf(false, false, false, false), kVerifyingServicesPage},
        {kVerifyingServicesPage, flowOf(false, true, true, false), kAccount3StoragePage},
        {kVerifyingServicesPage, flowOf(false, true, true, true), kSync1Page},
        {kVerifyingServicesPage, flowOf(false, false, false, true), kCrateo1Page},
        {kVerifyingServicesPage, flowOf(false, false, false, false), kFinishPage},
        {kAccount3StoragePage, flowOf(false, true, false, false), kVerifyingStoragePage},
        {kVerifyingStoragePage, flowOf(false, true, false, false), kFinishPage},
        {kVerifyingStoragePage, flowOf(false, true, true, false), kSync1Page},
        {kSync1Page, flowOf(false, false, true, true, true), kCrateo1Page},
        {kSync1Page, flowOf(false, false, true, false, true), kFinishPage},
        {kSync1Page, flowOf(false, false, true, true), kSync2Page},
        {kSync2Page, flowOf(false, false, true, true), kCrateo1Page},
        {kSync2Page, flowOf(false, false, true, false), kFinishPage},
        {kCrateo1Page, flowOf(false, false, false, true, false, true), kFinishPage},
        {kCrateo1Page, flowOf(false, false, false, true), kCrateo2Page},
        {kCrateo2Page, flowOf(false, false, false, true), kCrateo3Page},
        {kCrateo3Page, flowOf(false, false, false, true), kFinishPage},
        {kFinishPage, flowOf(false, false, true, true), -1},
        {42, flowOf(false, false, true, true), -1},
    };
    for (const NextRow& row : rows) {
        // Several rows share a page id, but rows with the same id expect different next pages, so
        // the two together identify a failing row.
        SCOPED_TRACE(row.current);
        EXPECT_EQ(row.next, wizardNextId(row.current, row.flow));
    }
}

TEST(WizardFlowTest, BackRestartsOnlyWhereASignOnWouldBeLeftHalfMade) {
    // Relies on the page ids being consecutive with kFinishPage the highest; a page numbered above
    // it would not be visited here.
    for (int page = kWelcomePage; page <= kFinishPage; ++page) {
        SCOPED_TRACE(page);
        const bool restarts =
            page == kAccount2Page || page == kAccount2BasicPage || page == kSync1Page || page == kCrateo1Page;
        EXPECT_EQ(restarts, wizardBackRestarts(page, false));
        // The second argument changes the answer for kCrateo1Page alone: with true its Back is a
        // plain one, while the other three pages still restart.
        EXPECT_EQ(restarts && page != kCrateo1Page, wizardBackRestarts(page, true));
    }
}

// An empty token gets its own message when the other fields are good. A missing address, type 0 or
// saml false gives the general message even though a token is there.
TEST(WizardFlowTest, LoginRefusals) {
    struct Row {
        bool saml;
        const char* url;
        int type;
        const char* token;
        const char* refusal;
    };
    const Row rows[] = {
        {true, "https://login.example", 3, "t", ""},
        {true, "https://login.example", 3, "", "Could not retrieve token from OAuth provider"},
        {true, "", 3, "t", "Please enter all fields."},
        {true, "https://login.example", 0, "t", "Please enter all fields."},
        {false, "https://login.example", 3, "t", "Please enter all fields."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.refusal);
        EXPECT_EQ(QString::fromLatin1(row.refusal),
                  loginPageRefusal(row.saml, QString::fromLatin1(row.url), row.type, QString::fromLatin1(row.token)));
    }
}

TEST(WizardFlowTest, AccountRefusalsAndTheErrorText) {
    EXPECT_EQ("", accountPageRefusal("Home", "https://files.example", {"Office"}));
    // A name of two blanks counts as empty.
    EXPECT_EQ("Please enter all fields.", accountPageRefusal("  ", "https://files.example", {}));
    // Blanks around the name and its case are ignored, so " OFFICE " collides with "Office".
    EXPECT_EQ("An account with the same name already exists. Please choose a new name.",
              accountPageRefusal(" OFFICE ", "https://files.example", {"Office"}));
    // The percent sign has to come through unchanged, so the message must not be treated as a
    // format.
    EXPECT_EQ("Error verifying host: https://h.example.\n100% lost", verifyErrorText("https://h.example", "100% lost"));
    // With false the answer is 0 although 3 and 77 are given; with true and 0 it is the third
    // value, 77.
    EXPECT_EQ(0, inboxStartFrom(false, 3, 77));
    EXPECT_EQ(77, inboxStartFrom(true, 0, 77));
    EXPECT_EQ(900, inboxCheckIntervalSeconds(9));
}
