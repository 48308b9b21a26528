/*
 * Decides which page follows which in the account wizard, when Back starts over, and what the
 * input pages refuse or return. The caller collects the answers of the checks and the user's skips
 * in a WizardFlow and passes it in anew for each question. The branches after the checks run
 * through afterServices and afterSync, so sync comes before the inbox pages whichever way they are
 * reached.
 */
#include "WizardFlow.h"

#include "LocalText.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Utils.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// After the set-up of sync (done or skipped): the inbox pages, else Finish.
int afterSync(const WizardFlow& flow) { return flow.packages ? kCrateo1Page : kFinishPage; }
// After the account's services are known: sync first, then the inbox.
int afterServices(const WizardFlow& flow) { return flow.sync ? kSync1Page : afterSync(flow); }

// Seconds, in the order of the combo's entries; kDefaultCheckIntervalIndex points into this table
// and has to move with its 900.
const int kCheckIntervals[] = {60, 300, 900, 1800, 3600};

}  // namespace

// The ids do not follow the order of visit. With no single sign-on, sync skipped and no packages
// the path is 0, 1, 7, 3, 5, 11, 13, and then -1, which QWizard takes as the end.
int wizardNextId(int current, const WizardFlow& flow) {
    switch (current) {
    case kWelcomePage: return kAccountPage;
    case kAccountPage: return kVerifyingSsoPage;
    case kVerifyingSsoPage: return flow.ssoHost ? kAccount2Page : kAccount2BasicPage;
    case kAccount2Page:
    case kAccount2BasicPage: return kVerifyingServicesPage;
    case kVerifyingServicesPage: return flow.azureCloud && !flow.packages ? kAccount3StoragePage : afterServices(flow);
    case kAccount3StoragePage: return kVerifyingStoragePage;
    case kVerifyingStoragePage: return afterServices(flow);
    case kSync1Page: return flow.syncSkipped ? afterSync(flow) : kSync2Page;
    case kSync2Page: return afterSync(flow);
    case kCrateo1Page: return flow.inboxSkipped ? kFinishPage : kCrateo2Page;
    case kCrateo2Page: return kCrateo3Page;
    case kCrateo3Page: return kFinishPage;
    default: return -1;
    }
}

// The pages that restart come straight after a verifying page, so one step back would land on a
// finished check. Crateo1 follows such a page only when the account has no sync.
bool wizardBackRestarts(int current, bool cameFromSync1) {
    switch (current) {
    case kAccount2Page:
    case kAccount2BasicPage:
    case kSync1Page: return true;
    case kCrateo1Page: return !cameFromSync1;
    default: return false;
    }
}

QString accountPageRefusal(const QString& name, const QString& address, const QStringList& existingNames) {
    if (name.trimmed().isEmpty() || address.trimmed().isEmpty()) return localText("Please enter all fields.");
    // Only the new name goes through validName; the existing names are compared as passed in.
    const QString wanted = Core::AccountProperties::validName(name);
    for (const QString& existing : existingNames)
        if (wanted.compare(existing, Qt::CaseInsensitive) == 0)
            return localText("An account with the same name already exists. Please choose a new name.");
    return QString();
}

QString loginPageRefusal(bool samlSelected, const QString& samlUrl, int hostType, const QString& token,
                         const QString& reason) {
    // The token counts only once the other three conditions hold: with host type 0 even a token
    // that is present gives the refusal below.
    if (samlSelected && !samlUrl.isEmpty() && hostType != 0)
        return token.isEmpty()
                   ? Core::withSignOnReason(localText("Could not retrieve token from OAuth provider"), reason)
                   : QString();
    return localText("Please enter all fields.");
}

QString verifyErrorText(const QString& host, const QString& message) {
    // The UTF-8 temporaries live until the end of this statement, so their constData() pointers
    // must not be kept beyond it.
    return QString::fromStdString(
        TVLOCAL::format("Error verifying host: %s.\n%s", host.toUtf8().constData(), message.toUtf8().constData()));
}

// nowMsecs matters only with onlyNew, which overrides the index; the other choices are reckoned by
// the utilities object.
qint64 inboxStartFrom(bool onlyNew, int index, qint64 nowMsecs) {
    if (onlyNew) return nowMsecs;
    const auto utils = Core::getUtils();
    switch (index) {
    case 0: return utils->dateFromNow(-1, 0, 0);
    case 1: return utils->dateFromNow(-7, 0, 0);
    case 2: return utils->dateFromNow(0, -1, 0);
    default: return 0;  // every package ever sent
    }
}

int inboxCheckIntervalSeconds(int index) {
    const int count = static_cast<int>(sizeof(kCheckIntervals) / sizeof(kCheckIntervals[0]));
    // Index 1 gives 300; 5 and -1, a combo box's index without a selection, give 900.
    return index >= 0 && index < count ? kCheckIntervals[index] : kCheckIntervals[kDefaultCheckIntervalIndex];
}

}  // namespace Coregui
