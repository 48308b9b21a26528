// Saving the account edited in the preferences' accounts pane (see
// GuiApplication.h).
//
// The verification runs on a trial account with an id of its own. A
// signed-on account's token moves to the trial's id for the check, so the
// trial is checked with the account's own sign-in; an accepted account takes
// the token (the one it had, or one the check obtained) back under its own
// id, and a refused one gets back what it had (a token the check obtained
// for an account that had none is deleted). A check that failed for want of
// a sign-in offers the sign-in in the verification dialog. The edited
// account itself changes only once the server accepted;
// the preferences hand it a copy, and its tasks follow the account once
// Apply stored it (onAccountSaved).
#include "GuiApplication.h"

#include "AccountManager.h"
#include "AccountVerificationDialog.h"
#include "GuiUtils.h"
#include "Registry.h"
#include "Settings.h"
#include "SsoAdapter.h"
#include "TrayHandler.h"  // GuiApplication.h holds its tray handler by QPointer
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

constexpr int kInvalidAccount = 2;

// The catalogue's text for the key, never read as a format: a translation
// may hold a "%" of its own.
QString localised(const char* key) {
    return QString::fromStdString(TVLOCAL::format("%s", TVLOCAL::localisation_table_instance().lookup(key).c_str()));
}

}  // namespace

void GuiApplication::saveAccount(const QString& name, const QString& host, const QString& user, const QString& password,
                                 const QString& authenticationType, const QString& validationText,
                                 const QString& storageType, const QString& storageHost, const QString& storageUser,
                                 const QString& storagePassword, const QString& storagePath, Core::SAccount edited,
                                 bool trustCertificate) {
    const QString prefix = localised("Accounts: ");
    // The pane always edits an account; without one there is nothing to
    // take the result.
    if (!edited) throw Core::ApplicationException(kInvalidAccount, prefix + localised("Account is Null."));
    // The fields, and a name that another account bears.
    validateAccount(name, host, user, password, storageType, storagePassword, storagePath, authenticationType,
                    storageHost, storageUser, validationText, edited);

    const auto editedProperties = edited->properties();
    const Core::SAccount trial = Core::AccountManager::createAccount(
        name, host, user, password, storageType, storageHost, storageUser, storagePassword, storagePath,
        authenticationType, editedProperties->ssoHostType(), editedProperties->ssoAuthUrl());

    const QSharedPointer<Core::Settings> settings = Core::getSettings();
    const bool hadProfile = settings->hasHostProfile(host);
    const bool wasTrusted = settings->isHostProfileSet(host);
    if (wasTrusted && !trustCertificate) forgetAcceptedHost(host);
    settings->setSecurityHostProfile(host, trustCertificate);

    const std::shared_ptr<Core::ISsoAdapter> sso = Core::getSsoAdapter();
    const auto adapter = std::dynamic_pointer_cast<Core::SsoAdapter>(sso);
    const bool lentToken =
        adapter && sso->accountExists(edited->id()) && adapter->renameAccount(edited->id(), trial->id());

    QString errorText;
    bool accepted = GuiUtils::instance()->verifyAccount(trial, 0, &errorText);
    if (!accepted && AccountVerificationDialog::needsSignIn(*trial)) {
        // Only a new sign-in makes the account pass: it is offered. The
        // dialog says why and signs in with its Next (into the trial's id,
        // which the account takes below), then checks again; the account
        // being edited is not the dialog's to remove.
        accepted = GuiUtils::instance()->verifyAccount(
            trial, GuiUtils::kVerifyShowErrors | GuiUtils::kVerifyKeepsAccount, &errorText);
        if (!accepted && AccountVerificationDialog::needsSignIn(*trial))
            errorText = QString::fromStdString(TVLOCAL::format(
                "The account '%s' was not signed in again, so its changes were not saved.", name.toUtf8().constData()));
    }
    if (!accepted || !trial->validate().isEmpty()) {
        // The host's profile as it was, an absent one included.
        if (hadProfile)
            settings->setSecurityHostProfile(host, wasTrusted);
        else
            settings->removeHostProfile(host);
        if (lentToken)
            adapter->renameAccount(trial->id(), edited->id());
        else
            sso->deleteToken(trial->id());
        throw Core::ApplicationException(kInvalidAccount, prefix + errorText);
    }
    if (adapter) adapter->renameAccount(trial->id(), edited->id());

    edited->setNodeApiCaps(trial->nodeApiCaps());
    // A Files account keeps what the check found (API address, the user's
    // own record) until the next check, as the other two documents.
    edited->setFilesServiceDiscovery(trial->filesServiceDiscovery());
    edited->setCrateoServiceDiscovery(trial->crateoServiceDiscovery());
    edited->refreshError();
    editedProperties->setName(name);
    editedProperties->setHost(host);
    editedProperties->setUser(user);
    editedProperties->setPassword(password);
    editedProperties->setStorageType(storageType);
    editedProperties->setStorageHost(storageHost);
    editedProperties->setStorageUser(storageUser);
    editedProperties->setStoragePassword(storagePassword);
    editedProperties->setStoragePath(storagePath);
}

void GuiApplication::onAccountSaved(Core::SAccount account) {
    if (account) GuiUtils::alignAccountTasks(account, true);
}

}  // namespace Coregui
