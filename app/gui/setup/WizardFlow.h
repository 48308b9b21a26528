// The account wizard's decisions as plain functions, so that the pages and
// the tests share one copy: the page ids, the page graph, the custom Back
// rule, the refusals of the Account and login pages, the verifying pages'
// error text and the inbox pages' choices (start time, check interval).
//
// Thread rule: none; the functions keep no state.
#pragma once

#include <QString>
#include <QStringList>

namespace Coregui {

// The wizard's page ids; other code compares against these numbers.
enum WizardPageId {
    kWelcomePage = 0,
    kAccountPage = 1,
    kAccount2Page = 2,
    kAccount2BasicPage = 3,
    kAccount3StoragePage = 4,
    kVerifyingServicesPage = 5,
    kVerifyingStoragePage = 6,
    kVerifyingSsoPage = 7,
    kCrateo1Page = 8,
    kCrateo2Page = 9,
    kCrateo3Page = 10,
    kSync1Page = 11,
    kSync2Page = 12,
    kFinishPage = 13,
};
constexpr int kWizardPageCount = 14;
// reset() visits the ids below this bound.
constexpr int kWizardResetBound = 16;

// What the page graph depends on: what the checks found and what the user
// skipped.
struct WizardFlow {
    bool ssoHost = false;       // the Verifying SSO page found single sign-on
    bool azureCloud = false;    // the host is on the Azure-hosted cloud domain
    bool sync = false;          // the account supports sync
    bool packages = false;      // the account offers packages
    bool syncSkipped = false;   // Sync1's "not now"
    bool inboxSkipped = false;  // Crateo1's "not now"
};

// The page after `current`; -1 after Finish and for an unknown id.
int wizardNextId(int current, const WizardFlow& flow);
// Whether the custom Back button restarts the wizard on `current`
// (dropping the sign-on token) rather than going back one page: on the
// method-choice, login and first sync pages, and on the first inbox page
// unless it was reached from the sync pages.
bool wizardBackRestarts(int current, bool cameFromSync1);

// The Account page's refusal of a name and address: empty when accepted.
// Names compare after the account model's name rules, ignoring case.
QString accountPageRefusal(const QString& name, const QString& address, const QStringList& existingNames);
// The method-choice page's refusal when Basic did not apply: with SAML
// selected, a SAML address and a host type, an empty token is refused as
// not retrieved; any other state is refused as incomplete. Empty when the
// token came back. reason: the sign-on library's, told after the refusal.
QString loginPageRefusal(bool samlSelected, const QString& samlUrl, int hostType, const QString& token,
                         const QString& reason = QString());
// "Error verifying host: <host>.\n<message>", localised.
QString verifyErrorText(const QString& host, const QString& message);

// Crateo2's start time in milliseconds since the epoch: `onlyNew` gives
// `nowMsecs`; otherwise index 0 yesterday's, 1 a week's, 2 a month's local
// midnight (through the utilities object), 3 and any other 0.
qint64 inboxStartFrom(bool onlyNew, int index, qint64 nowMsecs);
// Crateo3's check interval in seconds by combo index (60 … 3600); an index
// out of range gives the default's (900).
int inboxCheckIntervalSeconds(int index);
constexpr int kDefaultCheckIntervalIndex = 2;

}  // namespace Coregui
