// Opening files and folders, revealing files and the decryption tool (see
// OpenFiles.h), with the application object's operations that use them.
#include "OpenFiles.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QUrl>

#include "AccountManager.h"
#include "GuiApplication.h"
#include "GuiUtils.h"
#include "TrayHandler.h"
#include "WindowRegistry.h"
#include "activity/ActivityWindow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/TransferProperties.h"
#include "qk/Logger.h"
#include "qk/Utils.h"
#include "transfers/Transfer.h"
#include "transfers/TransferManager.h"

extern "C" {
#include "plat_shellsvc.h"
#include "plat_zone.h"
}

namespace Coregui {

// Compared without its dot, since QFileInfo::suffix() leaves the dot out.
const QString kEncryptedSuffix = QStringLiteral("tavela-env");

namespace {

const QString kFileScheme = QStringLiteral("file://");
const QString kFileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
const QString kRevealBusName = QStringLiteral("tavela-reveal");
// The origin mark's buffers.
const int kZoneUrlMax = 4096;

QMutex g_backendLock;  // guards g_backend
RevealBackend g_backend;

// The file manager service of the bus shows the item; false when there is
// no bus, no such service or it refused.
bool showOnBus(const RevealBackend& backend, const QString& path) {
    // The session bus connection is shared by the whole process and stays open. A backend with its
    // own address gets a separate connection under kRevealBusName, which is dropped again below.
    QDBusConnection bus = backend.busAddress.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(backend.busAddress, kRevealBusName);
    if (!bus.isConnected()) return false;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kFileManagerService, kFileManagerPath, kFileManagerService, QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Blocks the calling thread for up to busTimeoutMs, 5000 ms unless the backend says otherwise,
    // without running the event loop.
    const QDBusMessage reply = bus.call(call, QDBus::Block, backend.busTimeoutMs);
    // Qt keeps a named connection until it is disconnected by name, and connectToBus with a known
    // name returns the old connection. Without this, a later backend with another address would
    // still talk to the first bus.
    if (!backend.busAddress.isEmpty()) QDBusConnection::disconnectFromBus(kRevealBusName);
    // A call that times out also arrives as an error message, so a file manager that hangs leads
    // to the opener just as a missing one does.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        Qk::Core::logInfo(QStringLiteral("BrowseToFile: the file manager answers %1.").arg(reply.errorName()));
        return false;
    }
    return true;
}

// The operations behind the menu entries ask this first and do nothing while a modal dialog is up.
bool modalOpen() { return GuiUtils::instance()->isModal(); }

QString withoutFileScheme(QString path) { return path.remove(kFileScheme); }

}  // namespace

void setRevealBackend(const RevealBackend& backend) {
    QMutexLocker hold(&g_backendLock);
    g_backend = backend;
}

// Hands out a copy made under the lock, so a reveal in progress keeps its settings while
// setRevealBackend replaces them for later ones.
RevealBackend revealBackend() {
    QMutexLocker hold(&g_backendLock);
    return g_backend;
}

// "/d/report.pdf.tavela-env" has the suffix "tavela-env" and the complete base name "report.pdf",
// which gives "/d/report.pdf". The comparison is case-sensitive, and the disk is not asked whether
// the plain file exists.
QString plainSibling(const QString& path) {
    const QFileInfo info(path);
    if (info.suffix() != kEncryptedSuffix) return QString();
    return info.path() + QLatin1Char('/') + info.completeBaseName();
}

int BrowseToFile(const QString& given) {
    QString path = given;
    // A file that went is shown by its nearest folder that is still there,
    // within a few levels.
    for (int i = 0; i < kBrowseClimbMax && !path.isEmpty(); ++i) {
        // With "/a/b/c.txt" given and "b" gone, the first two rounds climb to "/a/b" and "/a", and
        // the third stops there.
        if (QFileInfo::exists(path)) break;
        path = Tav::Core::Utils::parentPath(path);
    }
    const QString native = QDir::toNativeSeparators(path);
    Qk::Core::logInfo(QStringLiteral("BrowseToFile %1.").arg(native));
    if (path.isEmpty()) {
        Qk::Core::logInfo(QStringLiteral("BrowseToFile: no path to show for %1.").arg(given));
        return BrowseNoPath;
    }
    // Kept in a local because the C call below gets a pointer into its buffer.
    const QByteArray encoded = QFile::encodeName(path);
    // While the recorder is on, its answer is final: neither the bus nor the opener is tried after
    // it.
    if (plat_showitem_recording()) return plat_showitem_show(encoded.constData()) == 0 ? BrowseOk : BrowseNotShown;

    const RevealBackend backend = revealBackend();
    if (showOnBus(backend, path)) return BrowseOk;
    // Without a file manager service the folder opens, without selection.
    const QString folder = QFileInfo(path).absolutePath();
    // startDetached only tells that the opener was started; whether the folder then appears is not
    // known here.
    if (!backend.opener.isEmpty() && QProcess::startDetached(backend.opener, {folder})) return BrowseOk;
    Qk::Core::logInfo(QStringLiteral("BrowseToFile: %1 fails to open %2.").arg(backend.opener, folder));
    return BrowseNotShown;
}

QString downloadOrigin(const std::shared_ptr<Core::Transfer>& transfer) {
    // The empty result is one that markAsDownloaded accepts: it then marks nothing.
    if (!transfer || !transfer->properties()) return QString();
    const auto& properties = transfer->properties();
    QString host;
    const auto accounts = Core::getAccountManager();
    const Core::SAccount account =
        accounts && !properties->accountId().isEmpty() ? accounts->findById(properties->accountId()) : nullptr;
    // The account's host comes first; the one stored with the transfer serves when the account
    // cannot be found or has no host.
    if (account) host = account->host();
    if (host.isEmpty()) host = properties->host();
    if (host.isEmpty()) return QString();
    // A bare host name is an address of the program's secure transport.
    if (!host.contains(QStringLiteral("://"))) host.prepend(QStringLiteral("https://"));
    return host;
}

void markAsDownloaded(const QString& given, const QString& serverUrl) {
    const QString path = withoutFileScheme(given);
    if (path.isEmpty() || serverUrl.isEmpty()) return;
    QStringList files{path};
    const QString plain = plainSibling(path);
    if (!plain.isEmpty() && QFileInfo::exists(plain)) files.append(plain);
    const QByteArray url = serverUrl.toUtf8();
    for (const QString& file : files) {
        // The encrypted file may be gone after decryption while its plain sibling is there, so
        // each is checked on its own.
        if (!QFileInfo::exists(file)) continue;
        const int marked = plat_zone_mark(QFile::encodeName(file).constData(), url.constData());
        // A failed mark is logged and the loop goes on, so one file's failure does not keep the
        // other from being marked.
        if (marked != 0) Core::logError(QStringLiteral("Could not mark %1 as downloaded (%2)").arg(file).arg(marked));
    }
}

void openDownloadedFile(const QString& given) {
    QString path = withoutFileScheme(given);
    const QString plain = plainSibling(path);
    // The plain file wins even while the encrypted one still exists; exploreTransfer, in contrast,
    // turns to it only once the encrypted one is gone.
    if (!plain.isEmpty() && QFileInfo::exists(plain)) path = plain;
    if (!QFileInfo::exists(path)) return;
    // Made absolute first, because fromLocalFile turns a relative path into a relative URL.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

// ---- the application object's operations ----

void GuiApplication::launchCrypt() {
    if (modalOpen()) return;
    // Quoted, so a program folder with spaces stays one path.
    const QString command = QLatin1Char('"') + cryptToolPath() + QLatin1Char('"');
    // The window as parent bounds the process object's life: if the window is destroyed first, the
    // QProcess goes with it and kills a tool that still runs. Otherwise one of the two slots below
    // releases it.
    auto* process = new QProcess(activityWindow());
    // Both signals are connected before start(), so a failure reported during the start is not
    // missed.
    connect(process, &QProcess::errorOccurred, this, &GuiApplication::onCryptLaunchError);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            &GuiApplication::onCryptClose);
    // Takes the quotes off again and yields the program path as the first part, with any spaces in
    // it kept.
    QStringList parts = QProcess::splitCommand(command);
    const QString program = parts.isEmpty() ? QString() : parts.takeFirst();
    process->start(program, parts, QIODevice::ReadWrite);
    Core::logInfo(QStringLiteral("Launching Crypt: %1 ").arg(command));
}

// QProcess does not emit finished() for a program that never started, so the object has to be
// released here too.
void GuiApplication::onCryptLaunchError(QProcess::ProcessError) {
    if (auto* process = qobject_cast<QProcess*>(sender())) {
        Core::logInfo(QStringLiteral("Decryption failed."));
        process->deleteLater();
    }
}

void GuiApplication::onCryptClose(int, QProcess::ExitStatus) {
    if (auto* process = qobject_cast<QProcess*>(sender())) {
        if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("Tavela Crypt from menu closed."));
        // Cuts the links to both slots before the deferred deletion, so nothing the process emits
        // until then comes back here.
        disconnect(process, nullptr, nullptr, nullptr);
        process->deleteLater();
    }
}

namespace {

void openFolder(const QString& folder) {
    Core::logInfo(QStringLiteral("Opening folder: %1").arg(folder));
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace

void GuiApplication::openLogFolder() {
    if (modalOpen()) return;
    openFolder(logPath());
}

void GuiApplication::openPayloadFolder() {
    if (modalOpen()) return;
    openFolder(payloadFolder());
}

void GuiApplication::exploreTransfer(const QString& transferId) {
    const auto manager = Core::getTransferManager();
    if (!manager || !manager->contains(transferId)) return;
    const Core::STransfer transfer = manager->item(transferId);
    if (!transfer) return;
    QString path = withoutFileScheme(transfer->localPath());
    Core::logInfo(QStringLiteral("Explore Path: %1").arg(path));
    // The encrypted file went once it was decrypted: the plain file is shown.
    const QString plain = plainSibling(path);
    // plainSibling is empty for a path without the encrypted suffix, so such a path is kept even
    // if its file is gone, and BrowseToFile then climbs to a folder.
    if (!plain.isEmpty() && !QFileInfo::exists(path)) path = plain;
    Core::logInfo(QStringLiteral("Opening in file viewer: %1").arg(path));
    if (!path.isEmpty()) BrowseToFile(path);
}

}  // namespace Coregui
