// Didez::ZarurOzidevovide: construction, start-up, shutdown and uninstall
// of the program's application object (see ZarurOzidevovide.h). The first
// turn of the event loop and the reactions to core events are in
// ZarurOzidevovidePost.cpp, the messages of other instances and local
// clients in ZarurOzidevovideMessages.cpp, the configuration file in
// ZarurOzidevovideConfig.cpp.
#include "ZarurOzidevovide.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>

#include "AccountManager.h"
#include "AccountsHttpHandler.h"
#include "CrateoServices.h"
#include "Db/Migration.h"
#include "DriveDialogServices.h"
#include "DriveHandlerFactories.h"
#include "FileLocksHttpHandler.h"
#include "FileLocksManager.h"
#include "FileSystemHttpHandler.h"
#include "GuiUtils.h"
#include "HttpClient.h"
#include "HttpServer.h"
#include "InfoHttpHandler.h"
#include "Log.h"
#include "ProtocolRegistration.h"
#include "Pubsub.h"
#include "QSimpleDb.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "SettingsHttpHandler.h"
#include "ShellHelper.h"
#include "SingleApplication.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "TransferManager2.h"
#include "Transfers4HttpHandler.h"
#include "TrayHandler.h"
#include "WindowRegistry.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoTransfer.h"
#include "transfers/DrexManagementServer.h"
#include "transfers/FuseManager.h"
#include "transfers/TransferManager.h"

namespace Didez {

const char* const ZarurOzidevovide::kInstanceId = "TavelaDrive";
const char* const ZarurOzidevovide::kDisplayName = "Tavela Didez";
const char* const ZarurOzidevovide::kShortName = "drive";
const char* const ZarurOzidevovide::kPubsubName = "TAVELA_DRIVE";

namespace {

using Tavela::Foundation::ServiceLocator;

// The Qt names decide the data root, which the GUI base reads while it is
// built: they are set before it.
QString nameApplication() {
    QCoreApplication::setOrganizationDomain(QStringLiteral("tavela.example"));
    QCoreApplication::setOrganizationName(QStringLiteral("Tavela"));
    QCoreApplication::setApplicationName(QLatin1String(ZarurOzidevovide::kDisplayName));
    return QLatin1String(ZarurOzidevovide::kInstanceId);
}

// The installed program's bundle beside its "etc"; without one, the
// system's bundle of the certificate authorities.
const char* const kSystemCaBundle = "/etc/ssl/certs/ca-certificates.crt";

// The sync module over the data file, the program's accounts and settings.
QSharedPointer<tavelamirra::SyncModule> makeSyncModule(std::shared_ptr<Qk::Database::KVDatabase> database,
                                                       QSharedPointer<Core::Settings> settings) {
    return QSharedPointer<tavelamirra::SyncModule>(
        new tavelamirra::SyncModule(std::move(database), Core::getAccountManager(), std::move(settings)));
}

// The most modal dialogs a close request rejects one after the other; a
// dialog that refuses to go away does not keep the request looping.
constexpr int kMaxModalRejects = 32;

}  // namespace

ZarurOzidevovide::ZarurOzidevovide(int& argc, char** argv)
    : Coregui::GuiApplication(nameApplication(), argc, argv), m_args(new ArgsParser()) {
    // The mount manager of the base is made now, with the mount folder on
    // the desktop and the mount program beside the executable.
    fuseManager();
    Core::setSyncModuleFactory(makeSyncModule);
}

ZarurOzidevovide::~ZarurOzidevovide() {
    // The subscriptions end before the manager they belong to is let go.
    m_lockAddedSub.reset();
    m_lockRemovedSub.reset();
    m_lockChangedSub.reset();
    m_checkinFailedSub.reset();
    m_checkoutFailedSub.reset();
    m_fileLocks.reset();
    m_pubsub.reset();
    m_args.reset();
}

// ---- start-up ----

bool ZarurOzidevovide::parseArguments() {
    if (!m_parsed) {
        m_parseResult = m_args->parse(m_argc, m_argv);
        m_parsed = true;
    }
    return m_parseResult;
}

void ZarurOzidevovide::runArgumentRequests() {
    if (!parseArguments()) throw Core::ArgsException(kArgsUnusable, m_args->message());
    if (m_args->version()) throw Core::ArgsException(kArgsReport, m_args->message());
    if (m_args->help()) throw Core::ArgsException(kArgsReport, m_args->message());
    if (m_args->uninstall()) {
        uninstall();
        throw Core::ArgsException(kArgsReport, m_args->message());
    }
    // Only the first registration request set, in this order, is carried out.
    bool (*registration)() = nullptr;
    if (m_args->registerProtocolSystemWide())
        registration = Core::registerProtocolSystem;
    else if (m_args->registerProtocolCurrentUser())
        registration = Core::registerProtocolUser;
    else if (m_args->unregisterProtocolSystemWide())
        registration = Core::unregisterProtocolSystem;
    else if (m_args->unregisterProtocolCurrentUser())
        registration = Core::unregisterProtocolUser;
    if (registration)
        throw Core::ArgsException(registration() ? kArgsRegistered : kArgsRegistrationFailed, m_args->message());
}

void ZarurOzidevovide::initialize() {
    runArgumentRequests();

    if (Core::HttpServer::isOtherInstanceRunning()) throw Core::ApplicationException(1, QString());

    Tavela::Http::HttpClient::setCaBundlePath(caBundlePath().toUtf8().toStdString());
    logBanner();
    initLibraries();
    QCoreApplication::installTranslator(&m_translator);
    QCoreApplication::installTranslator(&m_qtTranslator);
    initLocale();

    openDataStore();
    // The transfers' own types are known before anything reads their table.
    Core::registerPackageTransferTypes();

    const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
    const QSharedPointer<Core::CrateoInboxManager> inboxes = Core::getCrateoInboxManager();
    const QSharedPointer<Core::CrateoServices> packageServices = Core::getCrateoServices();
    const QSharedPointer<tavelamirra::SyncModule> sync = Core::getSyncModule();
    m_syncTaken = true;
    Q_UNUSED(packageServices);

    registerGlobalDeps();

    Coregui::GuiUtils* utils = Coregui::GuiUtils::instance();
    // The window registry owns the utilities; the core only borrows them.
    Core::setUtils(std::shared_ptr<Core::Utils>(utils, [](Core::Utils*) {}));
    // The windows' boxes, folder checks and capability queries go through
    // the utilities too.
    Coregui::setDialogServices(std::make_shared<Coregui::DriveDialogServices>());

    if (sync)
        ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(
            std::make_shared<tavelamirra::SyncQueueManager>(sync));

    m_pubsub = std::make_shared<Core::Pubsub>();
    if (!m_pubsub->registerPublisher(QLatin1String(kPubsubName), this))
        Core::logWarning(QStringLiteral("Could not register Pubsub."));
    ServiceLocator::registerInstance<Core::Pubsub>(m_pubsub);

    m_fileLocks = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    m_lockAddedSub = m_fileLocks->lockAdded.subscribe(this, &ZarurOzidevovide::onFilelockEvent);
    m_lockRemovedSub = m_fileLocks->lockRemoved.subscribe(this, &ZarurOzidevovide::onFilelockEvent);
    m_lockChangedSub = m_fileLocks->lockChanged.subscribe(this, &ZarurOzidevovide::onFilelockEvent);
    m_checkinFailedSub = m_fileLocks->checkinFailed.subscribe(this, &ZarurOzidevovide::onCheckinFailed);
    m_checkoutFailedSub = m_fileLocks->checkoutFailed.subscribe(this, &ZarurOzidevovide::onCheckoutFailed);

    loadConfiguration();

    Coregui::startGdiplus();
    utils->startClock();

    connect(utils, &Coregui::GuiUtils::beginModal, this, &ZarurOzidevovide::onBeginModal);
    connect(utils, &Coregui::GuiUtils::endModal, this, &ZarurOzidevovide::onEndModal);
    connect(this, &Core::Application::aboutToQuit, this, &ZarurOzidevovide::handleAboutToQuit);

    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(windowIcon());

    if (Coregui::TrayHandler* tray = Coregui::DriveTrayHandler::instance()) {
        setTrayHandler(tray);
        tray->setApplication(this);
        tray->createActions();
    }

    Coregui::hostsModel();
    Coregui::activityWindow();

    registerLocalApi();
    connectCoreSignals();
    Core::configureHttpProxy();

    const QSharedPointer<Core::DrexManagementServer> management = Core::getDrexManagementServer();
    management->initialize();
    accounts->loadAccounts();
    Core::getTransferManager()->initialize();
    Core::TransferManager2::install();
    // Before the event loop delivers any transfer's end: the check-ins and
    // downloads an earlier run left pending are matched as they finish.
    m_fileLocks->connectTransferManager();
    inboxes->initialize();
    if (sync) sync->initialize();

    connectManagers();
    querySystemProxy();
    QTimer::singleShot(0, this, &ZarurOzidevovide::postStartup);
    // The settings move the proxy passwords into the password store as they
    // load (Core::getSettings above), so nothing of them is left here.

    m_initialized = true;
}

void ZarurOzidevovide::registerLocalApi() {
    Core::HttpServer* server = Core::HttpServer::instance();
    server->applyLimitSettings();
    server->listen(0);
    server->registerHandler(QStringLiteral("/v4/transfers"), new Core::Transfers4HttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/transfers"), new Core::Transfers5HttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/account"), new Core::AccountsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/crateo"), new Core::CrateoHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/sync"), new Core::SyncHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/settings"), new Core::SettingsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v4/windows"), new Coregui::WindowsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/filelocks"), new Core::FileLocksHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/filesystem"), new Core::FileSystemHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/notifications"), new Coregui::NotificationsHttpHandlerFactory());
}

void ZarurOzidevovide::connectManagers() {
    connect(&qtApplication(), &Coregui::SingleApplication::messageReceived, this, &ZarurOzidevovide::onMessageReceived);
    Core::TransferManager* transfers = Core::getTransferManager().data();
    connect(transfers, &Core::TransferManager::transferAdded, this, &ZarurOzidevovide::onTransferAdded);
    connect(transfers, &Core::TransferManager::transferRemoved, this, &ZarurOzidevovide::onTransferRemoved);
    connect(transfers, &Core::TransferManager::transferCompleted, this, &ZarurOzidevovide::onTransferCompleted);
    connect(transfers, &Core::TransferManager::passphraseRequired, this, &ZarurOzidevovide::onPassphraseRequired);
    connect(transfers, &Core::TransferManager::authenticationRequired, this,
            &ZarurOzidevovide::onAuthenticationRequired);
    connect(transfers, &Core::TransferManager::downloadsFolderRequired, this,
            &ZarurOzidevovide::onDownloadsFolderRequired);
    Core::AccountManager* accounts = Core::getAccountManager().data();
    connect(accounts, &Core::AccountManager::added, this, &ZarurOzidevovide::onAccountAdded);
    connect(accounts, &Core::AccountManager::removed, this, &ZarurOzidevovide::onAccountRemoved);
    connect(accounts, &Core::AccountManager::changed, this, &ZarurOzidevovide::onAccountChanged);
    connect(accounts, &Core::AccountManager::error, this, &ZarurOzidevovide::onApplicationError);
    connect(Core::getSettings().data(), &Core::Settings::settingsChanged, this, &ZarurOzidevovide::onSettingsChanged);
    connect(&proxyWatcher(), &QFutureWatcher<QNetworkProxy>::finished, this, &ZarurOzidevovide::onProxyWatcherFinished);
}

void ZarurOzidevovide::connectCoreSignals() {
    Coregui::GuiApplication::connectCoreSignals();
    connect(Core::getCrateoInboxManager().data(), &Core::CrateoInboxManager::changed, this,
            &ZarurOzidevovide::onInboxEvent);
    if (const QSharedPointer<tavelamirra::SyncModule> sync = Core::getSyncModule())
        connect(sync.data(), &tavelamirra::SyncModule::syncEvent, this, &ZarurOzidevovide::onSyncEvent);
}

void ZarurOzidevovide::openDataStore() {
    const QString path = dataFilePath();
    // The store makes its file, not the folder the file lies in.
    ensureFolder(QFileInfo(path).absolutePath());
    auto store = std::make_shared<Core::QSimpleDb>(path);
    ServiceLocator::registerInstance<Tavela::Foundation::SimpleDb>(store);

    std::vector<std::unique_ptr<Tavela::Foundation::DbMigration>> migrations;
    migrations.push_back(std::make_unique<Tavela::Foundation::Migration_01_ZiriZodur2>(path.toUtf8().toStdString()));
    const int level = store->getMigrationLevel();
    for (const auto& migration : migrations) {
        if (migration->level <= level) continue;
        Core::logInfo(QStringLiteral("Migrating the data file to level %1").arg(migration->level));
        migration->run();
    }
}

void ZarurOzidevovide::registerGlobalDeps() {
    // The same registration as the headless test host's, the remote folder
    // trees' browse worker included.
    Core::Application::registerProviders();
}

// ---- shutdown ----

void ZarurOzidevovide::shutdown() {
    Core::logInfo(QStringLiteral("Shutting down %1.").arg(QCoreApplication::applicationName()));

    // Asked only when start-up made it: the accessor would make one (and
    // its folders and store) just to be told it never started.
    if (m_syncTaken) {
        const QSharedPointer<tavelamirra::SyncModule> sync = Core::getSyncModule();
        // Also after a start-up whose table did not load: the engine ends.
        if (sync) sync->shutdown();
    }

    if (m_initialized) {
        Core::getTransferManager()->close();
        Core::getAccountManager()->shutdown();
        Core::getCrateoInboxManager()->shutdown();
        Core::getDrexManagementServer()->shutdown();
        fuseManager().stop();
    }

    if (const std::shared_ptr<Core::IShellHelper> shell = Core::getShellHelper()) shell->removeTemporaryCopies();

    // Only files this run published are its to remove: a run that never
    // listened (a request like -h, a failed start-up) leaves another
    // instance's in place.
    Core::HttpServer* server = Core::HttpServer::instance();
    if (server->serverPort() == 0) server->setUnpublishOnClose(false);
    server->close();
    Core::HttpServer::destroyInstance();

    // What start-up put into the service container goes with the objects it
    // refers to, not at the end of the process.
    ServiceLocator::registerInstance<ITransferManager>(nullptr);
    ServiceLocator::registerInstance<tavelamirra::SyncQueueManager>(nullptr);
    ServiceLocator::registerInstance<Core::Pubsub>(nullptr);

    // The core stops borrowing the utilities before the registry deletes
    // them with the windows (and releases the core's managers).
    Core::setUtils(nullptr);
    Coregui::setDialogServices(nullptr);
    setTrayHandler(nullptr);
    Coregui::releaseWindows();

    finiLibraries();
    Core::logInfo(QStringLiteral("Shutdown finished."));
}

void ZarurOzidevovide::uninstall() {
    Core::logInfo(QStringLiteral("Uninstalling application data..."));
    const QString folder = appDataPath();
    // Nothing may write into the folder while it goes: the log and the data
    // store are closed first.
    Core::releaseManagers();
    Core::destroyLog();
    const bool removed =
        folder.isEmpty() || !QFileInfo::exists(folder) || Tav::Core::Utils::removeDirectory(folder, true);
    if (!removed) {
        Core::initLog(logFilePath(), Core::getSettings());
        Core::logError(QStringLiteral("Could not remove %1").arg(folder));
    }
}

// ---- names and folders ----

QString ZarurOzidevovide::dataFileSuffix() { return QLatin1String(kShortName); }

QString ZarurOzidevovide::userAgent() { return Tav::Core::Utils::userAgent(productName(), releaseVersion()); }

QString ZarurOzidevovide::productName() { return QLatin1String(kDisplayName); }

QString ZarurOzidevovide::appDataPath() { return Tav::Core::Utils::localAppDataPath(); }

QString ZarurOzidevovide::caBundlePath() {
    const QString installed = Core::Application::caBundlePath();
    if (QFileInfo::exists(installed) || !QFileInfo::exists(QLatin1String(kSystemCaBundle))) return installed;
    return QLatin1String(kSystemCaBundle);
}

// ---- messages ----
// The messages of other instances and local clients are in
// ZarurOzidevovideMessages.cpp, the configuration file in
// ZarurOzidevovideConfig.cpp.

void ZarurOzidevovide::onFilelockEvent(std::shared_ptr<Tavela::Node::V3::FileLock>) {}

void ZarurOzidevovide::onCheckinFailed(std::shared_ptr<Tavela::Node::V3::FileLock>, std::string message) {
    warnOfLock(QStringLiteral("Check-in not finished: %1"), message);
}

void ZarurOzidevovide::onCheckoutFailed(std::shared_ptr<Tavela::Node::V3::FileLock>, std::string message) {
    warnOfLock(QStringLiteral("Check-out not finished: %1"), message);
}

void ZarurOzidevovide::warnOfLock(const QString& logLine, const std::string& message) {
    const QString text = QString::fromStdString(message);
    Core::logWarning(logLine.arg(text));
    // Queued: a box must not hold up the transfer manager's notice.
    QMetaObject::invokeMethod(
        this, [text] { Coregui::GuiUtils::instance()->showMessage(text, nullptr, QMessageBox::Warning); },
        Qt::QueuedConnection);
}

// ---- session end ----

void ZarurOzidevovide::closeRequested() {
    Core::logInfo(QStringLiteral("The session asks %1 to close.").arg(QCoreApplication::applicationName()));
    for (int i = 0; i < kMaxModalRejects; ++i) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
    QApplication::closeAllWindows();
    // Ends every running loop, nested ones of dialogs included.
    QCoreApplication::exit(0);
}

}  // namespace Didez

#include "moc_ZarurOzidevovide.cpp"
