// Core::FileSystemManager (see FileSystemManager.h).
#include "FileSystemManager.h"

#include <mutex>

#include "Application.h"
#include "FSAccountProvider.h"
#include "FileSystemServices.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"

namespace Core {

using Tavela::Foundation::ServiceLocator;

void FileSystemManager::shutdown() {}

void FileSystemManager::initialize() {
    if (m_started) return;
    if (Application* app = Application::instance())
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(app->fsAccountProvider());
    // An empty registration would leave the HTTP clients without a
    // handler; the one put in its place verifies everything.
    if (!ServiceLocator::resolveNamed<Tavela::Http::IHttpSecurityHandler>())
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>());
    // The file system's services are assembled once per process (its HTTP
    // library may be initialised only once).
    static std::once_flag assembled;
    std::call_once(assembled, Tavela::FileSystem::registerFileSystemServices);
    m_started = true;
}

}  // namespace Core

#include "moc_FileSystemManager.cpp"
