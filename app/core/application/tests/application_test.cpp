// The application object as the top of the core makes it: the record store
// and the providers of the service container, and its manager face with the
// file-system account provider.
#include <QFileInfo>

#include "CoreAppFixture.h"
#include "Db/SimpleDb.h"
#include "FSAccountProvider.h"
#include "FSPrefetch.h"
#include "FileSystemManager.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "node/NodeTransfersApi.h"

namespace {

using Tavela::Foundation::ServiceLocator;

class ApplicationFrame : public AppFixture {};

TEST_F(ApplicationFrame, TheRecordStoreAndTheProvidersAreRegistered) {
    app->openRecordStore();
    EXPECT_TRUE(ServiceLocator::isRegistered<Tavela::Foundation::SimpleDb>());
    EXPECT_TRUE(QFileInfo::exists(app->dataFilePath()));

    Core::Settings::setFsListLimit(250);
    app->registerProviders();
    auto config = ServiceLocator::resolveNamed<Tavela::Foundation::ConfigProvider>();
    EXPECT_EQ(config->getInt("fs.list.limit", 1000), 250);
    Core::Settings::setProxyHttpHost("p.example");
    Core::Settings::setProxyHttpUse(true);
    auto proxy = ServiceLocator::resolveNamed<Tavela::Http::IProxyProvider>()->getProxySettings();
    EXPECT_TRUE(proxy.httpUse);
    EXPECT_EQ(proxy.httpHost, "p.example");
    auto prefetch = ServiceLocator::resolveNamed<Tavela::FileSystem::FSPrefetch>();
    EXPECT_EQ(prefetch, ServiceLocator::resolveNamed<Tavela::FileSystem::FSPrefetch>());
    // Registered as a factory: made on first use (it needs the HTTP client then).
    EXPECT_TRUE(ServiceLocator::isRegistered<Tavela::Node::V3::NodeTransfersApi>());
    EXPECT_TRUE(Core::getFileSystemManager()->isStarted());
}

TEST_F(ApplicationFrame, TheObjectAnswersAsAManager) {
    EXPECT_EQ(app->qt_metacast("Core::Application"), static_cast<void*>(app.get()));
    EXPECT_EQ(app->qt_metacast("IManager"), static_cast<void*>(static_cast<Core::IManager*>(app.get())));
    EXPECT_EQ(app->version(), "3.1.5.163173");
    EXPECT_FALSE(app->confirm("sure?"));
    EXPECT_FALSE(app->runFirstSetup());
    EXPECT_NE(app->fsAccountProvider(), nullptr);
    EXPECT_TRUE(app->fsAccountProvider()->getAccounts().empty());
}

}  // namespace
