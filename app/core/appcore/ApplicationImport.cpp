// Account import and validation of the application object (see
// Application.h).
#include "AccountManager.h"
#include "Application.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"
#include "qk/Localisation.h"

namespace Core {

namespace {
constexpr int kInvalidAccount = 2;
}  // namespace

void Application::validateAccount(const QString& name, const QString& serverAddress, const QString& user,
                                  const QString& password, const QString& storageType,
                                  const QString& sharedAccessSignature, const QString& storagePath,
                                  const QString& authenticationType, const QString& storageText1,
                                  const QString& storageText2, const QString& storageText3,
                                  const std::shared_ptr<Account>& edited) {
    const QString prefix = QString::fromStdString(TVLOCAL::format("Accounts: "));
    QString error;
    bool taken = false;
    if (getAccountManager()->hasAccountNamed(name, edited)) {
        error +=
            QString::fromStdString(TVLOCAL::format("%sDescription is already taken.", prefix.toUtf8().constData()));
        taken = true;
    }
    const bool fieldsValid = getUtils()->validateAccount(name, serverAddress, user, password, storageType,
                                                         sharedAccessSignature, storageText1, storageText2, storagePath,
                                                         &error, prefix, authenticationType, storageText3);
    if (taken || !fieldsValid) throw ApplicationException(kInvalidAccount, error);
}

}  // namespace Core
