// Core::Application: the folder layout. Every file and folder of the program
// is found through these virtual operations: the per-user data root with its
// "var" tree, the user's folders, and what is installed beside the
// executable.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include "Application.h"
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

bool Application::ensureFolder(const QString& path) { return QDir(path).exists() || QDir().mkpath(path); }

QString Application::documentsFolder() {
    return QDir::fromNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

QString Application::payloadFolder() {
    const QString folder = documentsFolder();
    if (ensureFolder(folder)) return folder;
    logError(QStringLiteral("Application::payloadFolder() could not create path ") + folder);
    return QDir::homePath();
}

QString Application::archiveFolder() {
    const QString folder = documentsFolder() + QStringLiteral("/%1 Archive").arg(QCoreApplication::applicationName());
    if (ensureFolder(folder)) return folder;
    logError(QStringLiteral("Application::archiveFolder() could not create path ") + folder);
    return QDir::tempPath();
}

QString Application::dataRoot() {
    if (m_dataRoot.isEmpty()) m_dataRoot = Tav::Core::Utils::localAppDataPath();
    return m_dataRoot;
}

QString Application::localesFolder(const QString& sub) {
    return QDir(applicationFolder() + QStringLiteral("/..") + QStringLiteral("/locales/") + sub).absolutePath();
}

QString Application::cryptToolPath() {
    const QString name = programName("tavelacrypt");
    const QString beside = applicationFolder() + QLatin1Char('/') + name;
    if (QFileInfo::exists(beside)) return beside;
    return applicationFolder() + QStringLiteral("/../bin/") + name;
}

QString Application::logPath() {
    const QString path = dataRoot() + QStringLiteral("/var/log");
    if (!ensureFolder(path)) logError(QStringLiteral("Application::logPath() could not create path ") + path);
    return path;
}

QString Application::logFilePath() {
    return joinPath(logPath(), QStringLiteral("tavela-%1.log").arg(dataFileSuffix()));
}

QString Application::varFolder() { return m_varFolder.isEmpty() ? dataRoot() + QStringLiteral("/var") : m_varFolder; }

void Application::setVarFolder(const QString& path) { m_varFolder = path; }

QString Application::caBundlePath() {
    QDir dir(applicationFolder());
    dir.cdUp();
    dir.cd(QStringLiteral("etc"));  // stays at the parent when there is no "etc"
    return QDir::toNativeSeparators(dir.absolutePath() + QStringLiteral("/curl-ca-bundle.crt"));
}

QString Application::dataFilePath() {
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

QString Application::downloadsFolder() { return joinPath(QDir::homePath(), QStringLiteral("Downloads")); }

QString Application::servicesFolder() { return QString(); }

QString Application::legacyFolder() { return QString(); }

QString Application::desktopFolder() {
    return joinPath(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation),
                    QStringLiteral("TavelaDrive (Preview)"));
}

QString Application::localCachePath() { return joinPath(QDir::homePath(), QStringLiteral(".tavela/localcache")); }

void Application::accountsUiHook() {}

void Application::cleanupHook() {}

QString Application::transferProgramPath() {
    if (m_transferProgramPath.isEmpty()) m_transferProgramPath = Tav::Core::Utils::tvcpPath();
    return m_transferProgramPath;
}

void Application::setTransferProgramPath(const QString& path) { m_transferProgramPath = path; }

QString Application::transferProgramFolder() {
    if (m_transferProgramFolder.isEmpty())
        m_transferProgramFolder = Tav::Core::Utils::parentPath(transferProgramPath());
    return m_transferProgramFolder;
}

void Application::setTransferProgramFolder(const QString& path) { m_transferProgramFolder = path; }

}  // namespace Core
