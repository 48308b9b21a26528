// The file-system manager's registrations, after the application has
// registered its own providers: the account provider, the security handler
// it keeps or puts in place, and the file system's handlers by name.
#include "CoreAppFixture.h"
#include "FSAccountProvider.h"
#include "FileSystemManager.h"
#include "HttpSecurity.h"
#include "IFileSystemHandler.h"
#include "ServiceContainer.h"

namespace {

using Tavela::Foundation::ServiceLocator;
using Tavela::Http::IHttpSecurityHandler;

class FileSystemManagerTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        // The key-value store opens the data file first, as at start-up.
        Core::getSettings();
        app->openRecordStore();
        app->registerProviders();
    }
};

// A handler of the application's own.
class ProgramHandler : public Tavela::Http::InsecureHttpSecurityHandler {};

TEST_F(FileSystemManagerTest, KeepsARegisteredHandlerAndFillsAnEmptyOne) {
    {
        SCOPED_TRACE("registered object");
        auto own = std::make_shared<ProgramHandler>();
        ServiceLocator::registerInstance<IHttpSecurityHandler>(own);
        Core::FileSystemManager manager;
        manager.initialize();
        EXPECT_EQ(ServiceLocator::resolveNamed<IHttpSecurityHandler>(), own);
    }
    {
        SCOPED_TRACE("empty registration");
        ServiceLocator::registerInstance<IHttpSecurityHandler>(std::shared_ptr<IHttpSecurityHandler>());
        Core::FileSystemManager manager;
        manager.initialize();
        auto handler = ServiceLocator::resolveNamed<IHttpSecurityHandler>();
        ASSERT_TRUE(handler);
        EXPECT_TRUE(std::dynamic_pointer_cast<Tavela::Http::VerifyingHttpSecurityHandler>(handler));
        // Certificates and host names are checked, failures are final.
        EXPECT_FALSE(handler->skipVerification("any.example.com"));
        EXPECT_FALSE(handler->confirmCertificate("any.example.com", "self-signed", true));
        EXPECT_FALSE(handler->isTrusted("https://any.example.com"));
    }
}

TEST_F(FileSystemManagerTest, TheFileSystemFindsTheApplicationsProvider) {
    // Something else registered first is replaced.
    ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(std::make_shared<Core::FSAccountProvider>());
    Core::FileSystemManager manager;
    manager.initialize();
    EXPECT_TRUE(manager.isStarted());
    EXPECT_EQ(ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>(), app->fsAccountProvider());
    for (const char* name : {"root", "checkouts", "fls_workspace", "fls_container", "fls_box", "fls_packages", "fls",
                             "node", "crateo_box", "crateo_packages", "crateo_files", "shares2"})
        EXPECT_TRUE(ServiceLocator::resolveNamed<Tavela::FileSystem::IFileSystemHandler>(name)) << name;
    manager.shutdown();
    EXPECT_EQ(ServiceLocator::resolveNamed<Tavela::FileSystem::AccountProvider>(), app->fsAccountProvider());
}

}  // namespace
