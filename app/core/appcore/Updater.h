// Core::Updater: finds out whether a newer release of the desktop program
// exists, downloads its installer package and hands it to the installer.
// One JSON document is fetched from the update endpoint (setting
// "UpdateServerEndpoint"); the entry for this machine's processor width and
// system version is compared with the program's own version; the user's
// choices to skip a version ("SkipVersion") or to be reminded later
// ("UpdateLater") are remembered; the package is downloaded with progress
// reports and started with the program of "UpdateInstallerProgram".
//
// Downloaded code is never run unchecked:
// - endpoint and package link must be https (the certificate verified by
//   the HTTP layer), and the link must stay on the endpoint's own host;
// - the package is saved under its plain base name in a fresh folder private
//   to the user (0700) below the temporary folder;
// - a detached signature at the package URL plus ".sig" (Base64 of an
//   Ed25519 signature over the package bytes) is verified against the
//   publisher key (PEM) in "UpdatePublisherKey" when the download ends and
//   again just before the installer starts; a bad signature deletes the
//   package. Without a key the update is downloaded and offered but never
//   run: install refuses.
//
// Settings read: "UpdateServerEndpoint" (default kDefaultEndpoint),
// "SkipVersion", "UpdateLater" (seconds since 1970), "UpdatePublisherKey"
// (PEM; default none), "UpdateInstallerProgram" (the installer's full path;
// default none, so install answers "Installer failed to start") and
// "UpdatePlatformVersion", the system version the entries' lowest versions
// are compared with: this system reports no such version, so it is
// configuration, default "6.3" (the newest the document's scheme names).
//
// Thread rule: the public operations are called on the main thread; the
// network operations run on one operation thread at a time (a new one
// cancels and awaits the running one), which writes the version
// information, the installer path and the flags before emitting the signal
// that announces them. Signals from the operation thread reach receivers on
// other threads as queued calls.
#pragma once

#include <QMutex>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

namespace Tavela {
namespace Http {
class HttpRequest;
}
}  // namespace Tavela

namespace Qk {
namespace Net {
namespace Http {
class HttpClient;
struct HttpContext;
}  // namespace Http
}  // namespace Net
}  // namespace Qk

namespace Core {

class Updater;

// Runs one updater operation and lets the updater forget it; deletes itself
// once finished. Every exception stops here and becomes the operation's
// failure.
class UpdaterThread : public QThread {
    Q_OBJECT
public:
    using Operation = void (Updater::*)();
    UpdaterThread(Operation operation, Updater* updater);
    ~UpdaterThread() override;

protected:
    void run() override;

private:
    Operation m_operation;
    Updater* m_updater;
};

class Updater : public QObject {
    Q_OBJECT
public:
    using Operation = UpdaterThread::Operation;

    explicit Updater(QObject* parent = nullptr);
    // Stops a running operation first (cancel and wait).
    ~Updater() override;

    // Reads the endpoint and takes the program's own version from the
    // application object.
    void loadSettings();
    // Starts a check on the operation thread; returns at once.
    void checkUpdates(bool automatic);
    // Platform name, system version, offered version, download link.
    QStringList versionInfo() const;
    bool isUpdateAvailable() const;
    bool isAutomaticCheck() const { return m_automatic; }
    // The version equals "SkipVersion", or "UpdateLater" lies ahead.
    bool isVersionSuppressed(const QString& version) const;
    void skipVersion(const QString& version);
    // No notice for three days.
    void remindLater();
    // Nothing without a download link; else downloads on the operation thread.
    void startDownload();
    bool isDownloaded() const { return m_downloaded; }
    // Whether an operation runs (its signals may still be on their way).
    bool isBusy() const;
    // Where the package was (or will be) saved; empty before a download.
    QString installerPath() const;
    // Verifies the package again and starts the installer detached with
    // "/i" and the package path. Throws Core::ApplicationException (code 0)
    // when there is no verified package or the installer cannot start.
    void install();
    // Whether the program is installed for every user of the machine.
    static bool isMachineInstall();
    // Greater than 0 when b is the newer version (at most three parts
    // count).
    static int compareVersions(const QString& a, const QString& b);

    QString endpoint() const { return m_endpoint; }
    QString ownVersion() const { return m_ownVersion; }

    // ---- seams for tests ----
    // The names of the programs installed for every user (an empty
    // function restores the system's list).
    static void setInstalledProducts(std::function<QStringList()> products);
    // This machine's platform name ("win32", "win64") in place of the
    // processor's (empty restores it).
    void setPlatformName(const QString& name) { m_platformOverride = name; }

    // ---- the operations (run on the operation thread) ----
    void checkUpdatesBlocking();
    void doUpdate();
    // Applies the document's entries: the offer becomes the chosen entry's,
    // or nothing when no entry (or no package link) qualifies; false
    // (changing nothing) when the chosen entry's package link is not usable.
    bool readEntries(const QVariantMap& document);

    // The built-in endpoint and the default system version.
    static const char* const kDefaultEndpoint;
    static const char* const kDefaultPlatformVersion;

signals:
    void versionsChecking();
    void versionsReady();
    void downloadProgress(int progress);
    void updateProgress(int progress);
    void failed(QString msg);

public:
    // Starts an operation after stopping the running one.
    virtual void runInThread(Operation operation);
    // Raises the cancel flag and waits without limit for the running
    // operation's thread.
    virtual void stop();
    // Raises the cancel flag and waits at most `msecs` for the running
    // operation's thread: true when none runs any more. An operation that
    // does not end in time goes on with the flag raised.
    virtual bool stopWithin(int msecs);

private:
    friend class UpdaterThread;
    void threadDone(UpdaterThread* thread);
    void operationFailed(Operation operation, const QString& text);
    // The check's GET: at most limit bytes of body, ended by a stop.
    Tavela::Http::HttpRequest boundedRequest(const Qk::Net::Http::HttpContext& context, size_t limit);
    QString packageUrl() const;
    void discardDownload();
    void setOffer(const QString& version, const QString& link);

    // Written by the operation thread before the announcing signal.
    QString m_platformName;
    QString m_platformVersion;
    QString m_offeredVersion;
    QString m_downloadLink;
    QString m_endpoint;
    QString m_installerPath;
    QString m_downloadFolder;
    QByteArray m_signature;
    QString m_ownVersion;
    QString m_platformOverride;
    std::unique_ptr<Qk::Net::Http::HttpClient> m_client;
    std::atomic<bool> m_downloaded{false};
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_automatic{false};
    mutable QMutex m_threadLock;
    UpdaterThread* m_thread = nullptr;
};

// The process's updater, made on first use; let go with the registry's
// release order.
QSharedPointer<Updater> getUpdater();

}  // namespace Core
