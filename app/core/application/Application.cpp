// Core::Application: construction and the wiring of the managers and
// providers made by the folders below it (see Application.h). The watch and
// the event routing are in ApplicationEvents.cpp and ApplicationInboxes.cpp,
// the account import in ApplicationImport.cpp.
#include "Application.h"

#include <QCoreApplication>

#include "FSAccountProvider.h"
#include "FSPrefetch.h"
#include "FileSystemManager.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "NodeFileInfoGatherer.h"
#include "ProxyProvider.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "ServicesThread.h"
#include "Settings.h"
#include "SsoAdapterWin.h"
#include "model/CoreServices.h"
#include "node/NodeTransfersApi.h"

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
