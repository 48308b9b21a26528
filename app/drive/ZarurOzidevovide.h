// Didez::ZarurOzidevovide: the one application object of the desktop program
// TavelaDrive. Over the windowed layer (Coregui::GuiApplication) it decides
// the order in which the program's stores, managers, servers and signal
// connections come to life (initialize) and go down again (shutdown), owns
// the command line, the publish-subscribe server "TAVELA_DRIVE" and the
// subscriptions to the file-locks manager, and answers the messages of
// other local programs (Core::Publisher).
//
// The entry (DriveMain) makes it, parses the command line through it before
// the single-instance check, runs initialize and the event loop, and calls
// shutdown once whatever ended start-up.
//
// Thread rule: main thread only; the publish-subscribe server hands its
// messages over on the main thread, the file-locks manager's events arrive
// on whichever thread fires them and are only logged. A finished upload's
// package is marked as sent on a worker of its own, which hands its answer
// back to the main thread.
#pragma once

#include <QString>
#include <QVariant>

#include <memory>

#include "ArgsParser.h"
#include "Event.h"
#include "GuiApplication.h"
#include "PubsubMessage.h"
#include "TrayHandler.h"

namespace Core {
class Pubsub;
}
namespace Tavela {
namespace FileSystem {
class FileLocksManager;
}
namespace Node {
namespace V3 {
struct FileLock;
}
}  // namespace Node
}  // namespace Tavela

namespace Didez {

class ZarurOzidevovide : public Coregui::GuiApplication, public Core::Publisher {
    Q_OBJECT
public:
    // The single-instance identifier of the program.
    static const char* const kInstanceId;   // "TavelaDrive"
    static const char* const kDisplayName;  // "Tavela Didez"
    static const char* const kShortName;    // "drive"
    // The name of the publish-subscribe exchange.
    static const char* const kPubsubName;  // "TAVELA_DRIVE"

    // Codes of the Core::ArgsException that ends start-up for a command-line
    // request: the message is the report (help, version, uninstall), the
    // command line cannot be used, a protocol registration failed, or one
    // succeeded (its message is information, the program ends with 0).
    static constexpr int kArgsReport = 0;
    static constexpr int kArgsUnusable = 1;
    static constexpr int kArgsRegistrationFailed = 2;
    static constexpr int kArgsRegistered = 3;

    // argc must outlive the object (the Qt application keeps a reference).
    ZarurOzidevovide(int& argc, char** argv);
    ~ZarurOzidevovide() override;

    // ---- start-up and shutdown ----
    // Parses the process's command line once; initialize acts on the result
    // (the entry calls this before the single-instance check; initialize
    // calls it when nobody did).
    bool parseArguments();
    bool argumentsParsed() const { return m_parsed; }
    void initialize() override;
    void shutdown() override;
    // Removes the application data folder (-u).
    void uninstall() override;
    // -f and -w: imports or exports the configuration; ends start-up with a
    // Core::ConfigException when either was given.
    void loadConfiguration() override;
    // The Explorer integration and the pipe event broadcaster.
    void createShellHelper() override { setupShellIntegration(); }
    virtual void setupShellIntegration();
    void connectCoreSignals() override;
    // Opens the main data store and brings it to the current migration level.
    virtual void openDataStore();
    void openRecordStore() override { openDataStore(); }
    void registerProviders() override { registerGlobalDeps(); }

    // ---- names and folders ----
    QString dataFileSuffix() override;  // "drive"
    QString shortName() { return dataFileSuffix(); }
    QString userAgent() override;
    QString productName() override;  // "Tavela Didez"
    QString displayName() { return productName(); }
    // The user's data folder of the program: $XDG_DATA_HOME (else
    // ~/.local/share) followed by "Tavela/Tavela Didez"; empty without either.
    virtual QString appDataPath();
    // The installed bundle of certificate authorities ("curl-ca-bundle.crt"
    // in the installation's "etc"); without one, the system's bundle.
    QString caBundlePath() override;

    // ---- the command line ----
    ArgsParser& argsParser() { return *m_args; }
    // The arguments as the Qt application left them (its own options taken out).
    int argumentCount() const { return m_argc; }
    char** arguments() const { return m_argv; }
    const ArgsParser& argsParser() const { return *m_args; }

    // ---- publish-subscribe ----
    std::shared_ptr<Core::PubsubMessage> onPubsubMessage(std::shared_ptr<Core::PubsubMessage> message) override;
    // The server, empty before initialize made it.
    std::shared_ptr<Core::Pubsub> pubsub() const { return m_pubsub; }

    // ---- session end ----
    // The system asks the program to end (SIGTERM, SIGINT): open modal
    // dialogs are rejected and the event loop ends with 0 without the
    // question about active transfers.
    void closeRequested();

signals:
    // The reaction to a completed transfer has ended: for an upload that
    // filled a Files package, only once the server answered the package's
    // mark as sent (a later turn of the event loop).
    void transferFinished(QString id);

public slots:
    // Starts the transfers of a local API start body (its key included)
    // and shows the activity window.
    void onStartTransfer(QString json, QString id);
    // The answer to one message of a client: always a Core::PubsubResponse.
    // "TRANSFER_START", "TRANSFER_UPDATE" and "TRANSFER_FINISH" create and
    // follow a mirrored transfer (Core::ExternalTransfer) by the id in their
    // "properties"; a report naming one of the program's own transfers
    // changes nothing and is answered with the error flag set.
    std::shared_ptr<Core::PubsubMessage> onSubscriberMessage(std::shared_ptr<Core::PubsubMessage> msg);
    void registerGlobalDeps();
    void onFilelockEvent(std::shared_ptr<Tavela::Node::V3::FileLock> fl);
    // A check-in that could not be finished after its upload: the user is
    // told, from the event loop (the lock manager raises it on the thread of
    // the transfer's completion).
    void onCheckinFailed(std::shared_ptr<Tavela::Node::V3::FileLock> lock, std::string message);
    void onCheckoutFailed(std::shared_ptr<Tavela::Node::V3::FileLock> lock, std::string message);
    // Logs the line with the message and shows it in a warning box.
    void warnOfLock(const QString& logLine, const std::string& message);

protected slots:
    void postStartup() override;
    // A second instance's command line: only its protocol URL is acted on.
    void onMessageReceived(QString message) override;
    void onTransferCompleted(QString transferId) override;
    void onAccountAdded(QString id) override;
    void onAccountRemoved(QString id) override;
    void onAccountChanged(QString id, QString key, QVariant value) override;
    void onSettingsChanged(QString key, QVariant value) override;

protected:
    // Hands the message to every client of the publish-subscribe server;
    // nothing while there is no server. Tests replace it to see what the
    // program publishes.
    virtual void publish(std::shared_ptr<Core::PubsubMessage> message);
    // Starts the download of a drex protocol URL (--protocol) into the
    // downloads folder; any other URL is only logged.
    virtual void handleProtocolUrl(const QString& url);
    // Whether initialize ran to its end.
    bool isInitialized() const { return m_initialized; }

private:
    // The transfer reports of other programs: what the message asks of the
    // mirrored transfer its "properties" name; refusals go into the response.
    void handleTransferReport(const Core::PubsubMessage& message, Core::PubsubResponse& response);
    // -f and -w.
    void importConfiguration(const QString& path);
    void exportConfiguration(const QString& path);
    void runArgumentRequests();
    // The end of a completed transfer's reaction, once its package (if any)
    // was marked as sent: the failure text fails the transfer, when it is
    // still the one listed under the id; transferFinished comes either way.
    void finishCompletion(const QString& transferId, const Core::STransfer& transfer, const QString& packageFailure);
    void registerLocalApi();
    void connectManagers();

    std::unique_ptr<ArgsParser> m_args;
    bool m_parsed = false;
    bool m_parseResult = false;
    bool m_initialized = false;
    bool m_syncTaken = false;  // start-up took the sync module from its accessor
    std::shared_ptr<Core::Pubsub> m_pubsub;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_fileLocks;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockAddedSub;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockRemovedSub;
    Tavela::Foundation::EventBase::SubscriptionHandle m_lockChangedSub;
    Tavela::Foundation::EventBase::SubscriptionHandle m_checkinFailedSub;
    Tavela::Foundation::EventBase::SubscriptionHandle m_checkoutFailedSub;
};

}  // namespace Didez
