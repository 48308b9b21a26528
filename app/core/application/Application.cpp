// Core::Application: construction and the wiring of the managers and
// providers made by the folders below it (see Application.h). The watch and
// the event routing are in ApplicationEvents.cpp and ApplicationInboxes.cpp,
// the account import in ApplicationImport.cpp.
#include "Application.h"

#include <QCoreApplication>

#include "AccountManager.h"
#include "FSAccountProvider.h"
#include "FSPrefetch.h"
#include "FeedProcessor.h"
#include "FileSystemManager.h"
#include "FilesInboxTask.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "NodeFileInfoGatherer.h"
#include "ProxyProvider.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "ServicesThread.h"
#include "Settings.h"
#include "SsoAdapterWin.h"
#include "SyncModule.h"
#include "SyncPaths.h"
#include "model/CoreServices.h"
#include "node/NodeTransfersApi.h"
#include "qk/Utils.h"

namespace Core {

namespace {

using Tavela::Foundation::ServiceLocator;

// The adapter is a QObject whose host tests report to the main thread:
// made on another thread, it moves there at once.
std::shared_ptr<ISsoAdapter> makeSsoAdapter() {
    auto adapter = std::make_shared<SsoAdapterWin>();
    if (auto* qt = QCoreApplication::instance()) {
        if (adapter->thread() != qt->thread()) adapter->moveToThread(qt->thread());
    }
    return adapter;
}

// The file system registers the registered application object's account
// provider.
std::shared_ptr<Tavela::FileSystem::AccountProvider> applicationAccountProvider() {
    Application* app = Application::instance();
    return app ? app->fsAccountProvider() : nullptr;
}

// The sync side's folder record, filled before the sync module is made.
void fillSyncPaths() {
    ApplicationBase* app = ApplicationBase::instance();
    if (!app) return;
    auto& paths = tavelamirra::SyncPaths::instance();
    paths.setTransferProgramFolder(app->transferProgramFolder());
    paths.setTransferConfigPath(Tav::Core::Utils::confFilePath());
    paths.setStateFolder(app->dataRoot() + QStringLiteral("/var/sync"));
    paths.setLogFolder(app->logPath());
    paths.setSshKeyPath(Tav::Core::Utils::sshKeyOpensshPath());
    paths.setTokenKeyPath(Tav::Core::Utils::tokenAuthKeyPath());
}

bool hasSyncTask(const QString& accountId) {
    const QSharedPointer<tavelamirra::SyncModule> sync = getSyncModule();
    return sync && !sync->findTaskForAccount(accountId).isNull();
}

}  // namespace

Application::Application(int argc, char** argv) : ApplicationBase(argc, argv) {
    m_fsAccountProvider = std::make_shared<FSAccountProvider>();
    setAccountProviderSource(applicationAccountProvider);
    // The sign-on adapter binds the sign-on library of the program folder
    // when it is first asked for; the registry lets it go at shutdown.
    setSsoAdapterFactory(makeSsoAdapter);
    setReleaseStep(ReleaseStep::SingleSignOn, [] { setSsoAdapter(nullptr); });
    // The account manager's checks are service discovery and the storage
    // test.
    installAccountChecks();
    // What the folders below need from the ones above them: the sync
    // module's folders and tasks, the inboxes' feed checks and the cloud
    // Files inbox task.
    setSyncModulePreparation(fillSyncPaths);
    setSyncTaskLookup(hasSyncTask);
    FeedProcessor::install();
    FilesInboxTask::install();
}

Application::~Application() = default;

Application* Application::instance() { return qobject_cast<Application*>(ApplicationBase::instance()); }

void Application::registerProviders() {
    ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(
        std::make_shared<CoreConfigProvider>(getSettings()));
    ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<ProxyProvider>());
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(httpSecurityHandler());
    ServiceLocator::registerFactory<Tavela::FileSystem::FSPrefetch>(
        false, [](const std::string&) { return std::make_shared<Tavela::FileSystem::FSPrefetch>(); });
    getFileSystemManager()->initialize();
    if (ServiceLocator::isRegistered<Tavela::Http::HttpClient2>())
        ServiceLocator::resolveNamed<Tavela::Http::HttpClient2>()->setCaBundlePath(
            caBundlePath().toUtf8().toStdString());
    ServiceLocator::registerFactory<Tavela::Node::V3::NodeTransfersApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V3::NodeTransfersApi>(); });
    // The remote folder trees gather through the Node API.
    NodeFileInfoGatherer::install();
}

std::shared_ptr<FSAccountProvider> Application::fsAccountProvider() { return m_fsAccountProvider; }

}  // namespace Core

#include "moc_Application.cpp"
