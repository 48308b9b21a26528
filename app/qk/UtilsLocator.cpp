// The transfer program locator: where the transfer program, its
// configuration and its keys lie in the install tree, and the test for
// client-side encrypted files.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <vector>

#include "plat_exe.h"
#include "qk/Logger.h"
#include "qk/Utils.h"
#include "tvplatform/tv_progdir.h"

namespace Tav {
namespace Core {

namespace {

QMutex g_folderLock;
QString g_programFolder;  // guarded by g_folderLock; empty: the executable's folder

const char* const kTvcpName = "tvcp";
const QString kEncryptedSuffix = QStringLiteral("tavela-env");
// The last four bytes of a file in the client-side encrypted format.
const char kEncryptedTrailer[] = {'\xB1', '\x0B', '\xB1', '\x0B'};
constexpr int kTrailerSize = sizeof(kEncryptedTrailer);
constexpr size_t kPathBuffer = 4096;

QString etcPath(const char* name) { return Utils::installRootPath() + QStringLiteral("/etc/") + QLatin1String(name); }

}  // namespace

void Utils::setProgramFolder(const QString& folder) {
    QMutexLocker hold(&g_folderLock);
    g_programFolder = folder;
}

QString Utils::programFolder() {
    {
        QMutexLocker hold(&g_folderLock);
        if (!g_programFolder.isEmpty()) return QDir::fromNativeSeparators(g_programFolder);
    }
    // Qt knows the folder only once an application object exists; the
    // runtime reads it from the system either way.
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    char dir[kPathBuffer];
    return tv_get_module_dir(dir, sizeof dir) > 0 ? QString::fromUtf8(dir) : QString();
}

QString Utils::installRootPath() {
    return QDir::cleanPath(QDir(programFolder()).absoluteFilePath(QStringLiteral("..")));
}

QString Utils::tvcpPath() {
    const QString name = QLatin1String(kTvcpName) + QString::fromUtf8(plat_exe_suffix());
    const QString installed = installRootPath() + QStringLiteral("/bin/") + name;
    if (QFileInfo(installed).isFile()) return installed;
    const QString beside = programFolder() + QLatin1Char('/') + name;
    if (QFileInfo(beside).isFile())
        Qk::Core::logInfo(QStringLiteral("Found tvcp: %1").arg(beside));
    else
        Qk::Core::logError(QStringLiteral("Could not find path to tvcp: %1").arg(beside));
    return beside;
}

QString Utils::confFilePath() { return etcPath("tavela.conf"); }
QString Utils::webCertPath() { return etcPath("tavela_web_cert.pem"); }
QString Utils::webKeyPath() { return etcPath("tavela_web_key.pem"); }
QString Utils::sshKeyOpensshPath() { return etcPath("tavelaweb_id_dsa.openssh"); }
QString Utils::sshKeyPuttyPath() { return etcPath("tavelaweb_id_dsa.putty"); }

QString Utils::tokenAuthKeyPath() {
    const QString path = etcPath("tavela_tokenauth_id_rsa");
    return QFileInfo::exists(path) ? path : QString();
}

bool Utils::isEncryptedFile(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    if (info.suffix() == kEncryptedSuffix) return true;
    QFile file(path);
    // Unreadable or too short to hold the trailer: not in the encrypted format.
    if (!file.open(QIODevice::ReadOnly) || file.size() < kTrailerSize) return false;
    if (!file.seek(file.size() - kTrailerSize)) return false;
    const QByteArray tail = file.read(kTrailerSize);
    return tail == QByteArray(kEncryptedTrailer, kTrailerSize);
}

bool Utils::containsEncryptedFiles(const QStringList& paths) {
    // Depth-first with a stack of its own, so a deep tree cannot exhaust the
    // thread's stack; entries are taken in the order the folder lists them.
    std::vector<QString> pending(paths.crbegin(), paths.crend());
    while (!pending.empty()) {
        const QString path = pending.back();
        pending.pop_back();
        const QFileInfo info(path);
        if (info.isFile()) {
            if (isEncryptedFile(path)) return true;
        } else if (info.isDir()) {
            const QFileInfoList entries = QDir(path).entryInfoList(
                QDir::Dirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                QDir::Unsorted);
            for (auto it = entries.crbegin(); it != entries.crend(); ++it)
                pending.push_back(path + QLatin1Char('/') + it->fileName());
        }
    }
    return false;
}

}  // namespace Core
}  // namespace Tav
