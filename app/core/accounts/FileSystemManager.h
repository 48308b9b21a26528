// Core::FileSystemManager: puts into the service container, once at
// start-up, what the remote file system needs before it serves any account:
//   1. the application's file-system account provider (what the installed
//      source answers) as the Tavela::FileSystem::AccountProvider,
//      replacing any earlier one;
//   2. an HTTP security handler: a registration that carries an object is
//      left in place; an empty one gets the verifying handler (certificates
//      and host names checked), never one that trusts everything;
//   3. the file system's own services and its handler types by name, once
//      per process.
// The application's provider registration calls initialize after it has
// registered the configuration provider, the proxy provider, its security
// handler and the prefetch provider; no security-handler registration at
// all fails with the container's "Type is not registered: " error.
//
// Thread rule: main thread.
#pragma once

#include <QObject>
#include <QSharedPointer>

#include <functional>
#include <memory>

namespace Tavela {
namespace FileSystem {
class AccountProvider;
}
}  // namespace Tavela

namespace Core {

class FileSystemManager : public QObject {
    Q_OBJECT
public:
    explicit FileSystemManager(QObject* parent = nullptr) : QObject(parent) {}
    // Nothing to take down: the container releases the services.
    virtual void shutdown();
    // The registrations above; a second call does nothing.
    virtual void initialize();
    bool isStarted() const { return m_started; }

private:
    bool m_started = false;
};

// The process's file-system manager, made on first use; releaseManagers
// leaves it alone.
QSharedPointer<FileSystemManager> getFileSystemManager();

// Where initialize finds the account provider it registers (the application
// object installs its own); none, or a null answer, registers nothing.
using AccountProviderSource = std::function<std::shared_ptr<Tavela::FileSystem::AccountProvider>()>;
void setAccountProviderSource(AccountProviderSource source);

}  // namespace Core
