// The core's utilities object.
#include "Utils.h"

#include "Serializeable.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QTextStream>
#include <QUrl>

#include <sys/stat.h>

#include "CoreServices.h"
#include "qk/Localisation.h"
#include "qk/SqlConnections.h"

namespace Core {

namespace {

constexpr int kUpperLimit = 99999;
constexpr int kMaxDescription = 100;
constexpr mode_t kPrivateFileMode = 0600;
const QString kIllegalDescriptionChars = QStringLiteral("\\/*?:\"<>|");

void appendLine(QString* error, const char* key, const QString& prefix) {
    if (error) *error += QString::fromStdString(TVLOCAL::format(key, prefix.toUtf8().constData()));
}

}  // namespace

Utils::Utils(QObject* parent) : QObject(parent) {}

int Utils::upperLimit() { return kUpperLimit; }

int Utils::maxDescriptionLength() { return kMaxDescription; }

qint64 Utils::dateFromNow(int days, int months, int years) {
    const QDate date = QDate::currentDate().addDays(days).addMonths(months).addYears(years);
    return QDateTime(date, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

QString Utils::formatMsecs(qint64 msecs) {
    if (msecs == 0) return QString();
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime).toString(Qt::ISODate);
}

bool Utils::writeFile(const QString& path, const QString& text) {
    // The files written here list the user's paths: the owner's only.
    bool opened = false;
    QString reason;
    if (Tav::Core::Utils::writePrivateFile(path, text.toUtf8(), kPrivateFileMode, &opened, &reason)) return true;
    if (opened)
        logError(QStringLiteral("Failed to write to file. (Reason: %1)").arg(reason));
    else
        logError(QStringLiteral("Failed to open file for writing %1. (Reason: %2)").arg(path, reason));
    return false;
}

bool Utils::makePrivateFolder(const QString& path) { return Qk::Database::makePrivateFolder(path); }

bool Utils::hasIllegalCharacters(const QString& text) {
    for (QChar c : kIllegalDescriptionChars)
        if (text.contains(c)) return true;
    return false;
}

bool Utils::validateAccount(const QString& descriptionIn, const QString& serverAddress, const QString& userIn,
                            const QString& passwordIn, const QString& storageType, const QString& storageCredentialIn,
                            const QString& storageText1, const QString& storageText2, const QString& storagePathIn,
                            QString* error, const QString& prefix, const QString& authTypeIn,
                            const QString& furtherText) {
    const QString description = descriptionIn.trimmed();
    const QString user = userIn.trimmed();
    const QString password = passwordIn.trimmed();
    const QString credential = storageCredentialIn.trimmed();
    const QString storagePath = storagePathIn.trimmed();
    const QString authType = authTypeIn.trimmed();
    Q_UNUSED(storageText1);
    Q_UNUSED(storageText2);
    Q_UNUSED(furtherText);
    const QString host = QUrl::fromUserInput(serverAddress).host();
    bool valid = true;
    auto fail = [&](const char* key) {
        appendLine(error, key, prefix);
        valid = false;
    };

    if (description.isEmpty()) fail("\n%sDescription is empty.");
    if (getUtils()->hasIllegalCharacters(description))
        fail("\n%sDescription cannot contain these characters: \\ / * ? : \" < > |");
    if (description.size() > maxDescriptionLength()) {
        if (error)
            *error += QString::fromStdString(TVLOCAL::format("\n%sDescription is greater than max length: %d",
                                                             prefix.toUtf8().constData(), maxDescriptionLength()));
        valid = false;
    }
    if (serverAddress.trimmed().isEmpty()) {
        fail("\n%sServer address is empty.");
    } else if (host.isEmpty()) {
        fail("\n%sServer address is invalid.");
    } else if (auto settings = getSettingsView()) {
        if (settings->getSecurityHostProfiles(serverAddress) && !settings->isHostProfileSet(serverAddress))
            settings->setHostProfiles(serverAddress);
    }
    if (authType.isEmpty()) fail("\n%sAuthentication type is empty.");
    if (authType == QLatin1String("BASIC")) {
        if (user.isEmpty()) fail("\n%sUsername is empty.");
        if (password.isEmpty()) fail("\n%sPassword is empty.");
    }
    if (storageType == QLatin1String("Windows Azure") && (storagePath.isEmpty() || storagePath == QLatin1String("/")))
        fail("\n%sStorage path for Azure can not be empty or \"/\".");
    if (storageType == QLatin1String("Windows Azure SAS") && !credential.contains(QLatin1String("sp=rwdl")) &&
        !credential.contains(QLatin1String("sp=rl"))) {
        // A line of its own with the prefix, like every other problem; the
        // catalogue's key stays the one it always was.
        if (error)
            *error += QLatin1Char('\n') + prefix +
                      QString::fromStdString(TVLOCAL::format(
                          "Shared access signature must have either Read-List permissions or Read-Write-Delete-List "
                          "permissions."));
        valid = false;
    }
    return valid;
}

void Utils::showMessage(const QString&) {}

bool Utils::askQuestion(const QString&) { return false; }

bool Utils::confirm(const QString&) { return false; }

bool Utils::confirm(const QString& question, QWidget*) { return confirm(question); }

QString Utils::chooseFolder(const QString&, QWidget*) { return QString(); }

QStringList Utils::checkFoldersExist(NodeFileSystemModel*, const QStringList&, int) { return QStringList(); }

QList<tavelamirra::RemoteSelection> Utils::remoteSelectionsFromChecked(NodeFileSystemModel*, const QStringList&,
                                                                       const QList<tavelamirra::RemoteSelection>&) {
    return {};
}

}  // namespace Core

#include "moc_Utils.cpp"
