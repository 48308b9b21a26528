// tavela-testhost [--tvcp PATH] [--application NAME]: a headless host of
// the application core that runs the transfer road outside a test process.
// The data root comes from the environment
// ($XDG_DATA_HOME/<organisation>/<application>, the application "Test Host"
// unless --application names another, such as the desktop program's own for
// a test where the file-manager extension must find it; under that name
// it also keeps the program's data file, whose accounts the extension
// reads), the transfer program from --tvcp. It registers the providers of the service container
// as the desktop program does (Core::Application::registerProviders, the
// one registration both use), loads the accounts, then starts the management server, the
// transfer manager with its queue, the transfer manager of the shared
// libraries (registered in the service container), the event pipe and the
// local HTTP server with the transfers and accounts handlers; once "http.uri" is
// published it announces that it is ready (the start-up event) and prints
// "data-root: <path>" as its first line. SIGTERM or SIGINT shut it down
// cleanly: the location files are removed, the pipe and the transfers are
// closed, the managers released and the start-up event taken back. Exit codes: 0 after a signal, 2 for a wrong command
// line, 1 when a part cannot start.
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <string>

#include "AccountManager.h"
#include "AccountsHttpHandler.h"
#include "CoreTestApplication.h"
#include "DrexManagementServer.h"
#include "FileLocksHttpHandler.h"
#include "FileSystemHttpHandler.h"
#include "HttpServer.h"
#include "InfoHttpHandler.h"
#include "IpcEvents.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "SettingsHttpHandler.h"
#include "TerminationSignals.h"
#include "TransferManager.h"
#include "TransferManager2.h"
#include "Transfers4HttpHandler.h"
#include "plat_startup_event.h"
#include "qk/Keychain.h"
#include "qk/Utils.h"
#include "records/SecureFields.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: tavela-testhost [--tvcp PATH] [--application NAME]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QString tvcp;
    QString application = QStringLiteral("Test Host");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tvcp" && i + 1 < argc)
            tvcp = QString::fromLocal8Bit(argv[++i]);
        else if (arg.rfind("--tvcp=", 0) == 0)
            tvcp = QString::fromLocal8Bit(argv[i] + std::strlen("--tvcp="));
        else if (arg == "--application" && i + 1 < argc && argv[i + 1][0] != '\0')
            application = QString::fromLocal8Bit(argv[++i]);
        else
            return usage();
    }

    int qtArgc = 1;
    QCoreApplication qt(qtArgc, argv);
    // A signal that arrives during start-up ends the loop as soon as it runs.
    Core::TerminationSignals termination;
    if (!termination.isInstalled()) return 1;
    QObject::connect(&termination, &Core::TerminationSignals::requested, &qt, &QCoreApplication::quit);
    QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
    // A name with a folder separator would put the data root elsewhere.
    if (application.contains(QLatin1Char('/')) || application == QStringLiteral("..")) return usage();
    QCoreApplication::setApplicationName(application);
    // The password store lives in the data root; it must be chosen before
    // the application object opens it.
    Qk::Core::Keychain::instance()->setStoreFolder(Tav::Core::Utils::localAppDataPath() + QStringLiteral("/keychain"));
    Tavela::Testing::CoreTestApplication app(qtArgc, argv);
    if (!tvcp.isEmpty()) app.setTransferProgramPath(tvcp);
    if (application == Qk::Database::kDefaultApplicationName) app.setDataFileSuffix(QStringLiteral("drive"));

    Core::getSettings();
    app.registerProviders();
    const QSharedPointer<Core::DrexManagementServer> management = Core::getDrexManagementServer();
    management->initialize();
    if (management->serverPort() == 0) {
        std::fprintf(stderr, "tavela-testhost: the management server could not listen\n");
        return 1;
    }
    // Before the local API listens: a start names its account, which must be known by then.
    Core::getAccountManager()->loadAccounts();
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    if (transfers->load().code() != 0) std::fprintf(stderr, "tavela-testhost: some transfers could not be loaded\n");

    const std::shared_ptr<Core::TransferManager2> libraryTransfers = Core::TransferManager2::install();
    const QSharedPointer<Core::IpcEvents> events = Core::getIpcEvents();
    if (!events->isListening()) std::fprintf(stderr, "tavela-testhost: the event pipe is not listening\n");

    Core::HttpServer* server = Core::HttpServer::instance();
    server->registerHandler(QStringLiteral("/v4/transfers"), new Core::Transfers4HttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/transfers"), new Core::Transfers5HttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/account"), new Core::AccountsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/settings"), new Core::SettingsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/filelocks"), new Core::FileLocksHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/filesystem"), new Core::FileSystemHttpHandlerFactory());
    server->listen(0);
    const QString location =
        Core::HttpServer::locationDirectory() + QLatin1Char('/') + Core::HttpServer::locationFileName();
    if (server->serverPort() == 0 || !QFile::exists(location)) {
        std::fprintf(stderr, "tavela-testhost: the local API could not be published\n");
        return 1;
    }

    events->notifyApplicationReady();
    std::printf("data-root: %s\n", app.dataRoot().toLocal8Bit().constData());
    std::fflush(stdout);
    const int code = qt.exec();

    server->close();
    Core::HttpServer::destroyInstance();
    Tavela::Foundation::ServiceLocator::registerInstance<ITransferManager>(nullptr);
    transfers->close();
    management->shutdown();
    Core::releaseManagers();
    // A program that has ended is no longer ready.
    plat_event_remove(PLAT_STARTUP_EVENT_NAME);
    return code;
}
