// Core::ApplicationBase: the folder layout. Every file and folder of the program
// is found through these virtual operations: the per-user data root with its
// "var" tree, the user's folders, and what is installed beside the
// executable.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "ApplicationBase.h"
#include "FileSystemServices.h"
#include "model/CoreServices.h"
#include "plat_exe.h"
#include "qk/Utils.h"

namespace Core {

namespace {

// Joins with one "/" after cleaning both parts; a trailing "/" of the second
// part is kept.
QString joinPath(const QString& first, const QString& second) {
    const QString a = QDir::cleanPath(first.trimmed());
    const QString b = second.trimmed();
    if (b.isEmpty()) return QDir::toNativeSeparators(a);
    QString joined = a.isEmpty() ? QDir::cleanPath(b) : QDir::cleanPath(a + QLatin1Char('/') + b);
    if (b.endsWith(QLatin1Char('/')) && !joined.endsWith(QLatin1Char('/'))) joined += QLatin1Char('/');
    return QDir::toNativeSeparators(joined);
}

QString programName(const char* name) { return QLatin1String(name) + QString::fromUtf8(plat_exe_suffix()); }

// The running program's folder (Tav::Core::Utils::setProgramFolder moves it
// for tests and for programs run from another tree).
QString applicationFolder() { return Tav::Core::Utils::programFolder(); }

}  // namespace

bool ApplicationBase::ensureFolder(const QString& path) { return QDir(path).exists() || QDir().mkpath(path); }

QString ApplicationBase::documentsFolder() {
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString ApplicationBase::payloadFolder() {
    const QString folder = documentsFolder();
    if (ensureFolder(folder)) return folder;
    logError(QStringLiteral("Application::payloadFolder() could not create path ") + folder);
    return QDir::homePath();
}

QString ApplicationBase::archiveFolder() {
    const QString folder = documentsFolder() + QStringLiteral("/%1 Archive").arg(QCoreApplication::applicationName());
    if (ensureFolder(folder)) return folder;
    logError(QStringLiteral("Application::archiveFolder() could not create path ") + folder);
    return QDir::tempPath();
}

QString ApplicationBase::dataRoot() {
    if (m_dataRoot.isEmpty()) m_dataRoot = Tav::Core::Utils::localAppDataPath();
    return m_dataRoot;
}

QString ApplicationBase::localesFolder(const QString& sub) {
    return QDir(applicationFolder() + QStringLiteral("/..") + QStringLiteral("/locales/") + sub).absolutePath();
}

QString ApplicationBase::cryptToolPath() {
    const QString name = programName("tavelacrypt");
    const QString beside = applicationFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside)) return beside;
    return applicationFolder() + QStringLiteral("/../bin/") + name;
}

QString ApplicationBase::logPath() {
    const QString path = dataRoot() + QStringLiteral("/var/log");
    if (!ensureFolder(path)) logError(QStringLiteral("Application::logPath() could not create path ") + path);
    return path;
}

QString ApplicationBase::logFilePath() {
    return joinPath(logPath(), QStringLiteral("tavela-%1.log").arg(dataFileSuffix()));
}

QString ApplicationBase::varFolder() {
    return m_varFolder.isEmpty() ? dataRoot() + QStringLiteral("/var") : m_varFolder;
}

void ApplicationBase::setVarFolder(const QString& path) { m_varFolder = path; }

QString ApplicationBase::caBundlePath() {
    QDir dir(applicationFolder());
    dir.cdUp();
    dir.cd(QStringLiteral("etc"));  // stays at the parent when there is no "etc"
    return QDir::toNativeSeparators(dir.absolutePath() + QStringLiteral("/curl-ca-bundle.crt"));
}

QString ApplicationBase::dataFilePath() {
    // The desktop program's file in the standard data root is also the
    // record store the remote file system opens on its own: that library
    // names the file, so both always open the same one.
    const QString shared = QString::fromStdString(Tavela::FileSystem::defaultDataFilePath());
    const QString sharedRoot = QFileInfo(QFileInfo(shared).path()).path();
    if (m_varFolder.isEmpty() && dataFileSuffix() == QLatin1String("drive") && !shared.isEmpty() &&
        QDir::cleanPath(dataRoot()) == QDir::cleanPath(sharedRoot))
        return shared;
    return joinPath(varFolder(), QStringLiteral("tavela%1.data").arg(dataFileSuffix()));
}

QString ApplicationBase::downloadsFolder() { return joinPath(QDir::homePath(), QStringLiteral("Downloads")); }

QString ApplicationBase::servicesFolder() { return QString(); }

QString ApplicationBase::legacyFolder() { return QString(); }

QString ApplicationBase::desktopFolder() {
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                    QStringLiteral("TavelaDrive (Preview)"));
}

QString ApplicationBase::localCachePath() { return joinPath(QDir::homePath(), QStringLiteral(".tavela/localcache")); }

void ApplicationBase::accountsUiHook() {}

void ApplicationBase::cleanupHook() {}

QString ApplicationBase::transferProgramPath() {
    if (m_transferProgramPath.isEmpty()) m_transferProgramPath = Tav::Core::Utils::tvcpPath();
    return m_transferProgramPath;
}

void ApplicationBase::setTransferProgramPath(const QString& path) { m_transferProgramPath = path; }

QString ApplicationBase::transferProgramFolder() {
    if (m_transferProgramFolder.isEmpty())
        m_transferProgramFolder = Tav::Core::Utils::parentPath(transferProgramPath());
    return m_transferProgramFolder;
}

void ApplicationBase::setTransferProgramFolder(const QString& path) { m_transferProgramFolder = path; }

}  // namespace Core
