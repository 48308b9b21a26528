// Core::FileSystemManager (see FileSystemManager.h).
#include "FileSystemManager.h"

#include <mutex>

#include "FSAccountProvider.h"
#include "FileSystemServices.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"

namespace Core {

using Tavela::Foundation::ServiceLocator;

namespace {

std::mutex g_lock;
QSharedPointer<FileSystemManager> g_manager;
AccountProviderSource g_providerSource;

AccountProviderSource providerSource() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_providerSource;
}

}  // namespace

QSharedPointer<FileSystemManager> getFileSystemManager() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_manager) g_manager = QSharedPointer<FileSystemManager>(new FileSystemManager());
    return g_manager;
}

void setAccountProviderSource(AccountProviderSource source) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_providerSource = std::move(source);
}

void FileSystemManager::shutdown() {}

void FileSystemManager::initialize() {
    if (m_started) return;
    const AccountProviderSource source = providerSource();
    if (auto provider = source ? source() : nullptr)
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(provider);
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
