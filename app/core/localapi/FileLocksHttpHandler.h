// Core::FileLocksHttpHandler serves "/v5/filelocks" of the local API: a
// client checks a remote file out for editing ("lock") or checks it back in,
// keeping or discarding the local changes ("unlock"). The lock manager of
// the remote file system does the work; the handler reads the request, asks
// the user before local changes are discarded, and answers.
//
//   POST /lock    {"path": p}                  200 empty; 404 empty when p names no item
//   POST /unlock  {"path": p, "revert": bool}  200 empty (also when the user declines);
//                 p is the remote path the file was locked by
//   anything else                              404 with the API's error object
// The first non-empty part of the path, lower-cased, is the command; later
// parts are ignored. Both commands need the per-run key (they lock, upload
// and discard files), and no answer is readable by other web origins.
// Failures answer a Node error record (NodeErrorAnswer.h): an application
// error with its code and message, anything else thrown as 500.
//
// Thread rule: main thread (the confirmation may open a dialog there).
#pragma once

#include <QString>

#include <memory>
#include <string>

#include "HttpHandler.h"

namespace Tavela {
namespace FileSystem {
class FileLocksManager;
}
}  // namespace Tavela

namespace Core {

class FileLocksHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    // Looks the lock manager up in the service container; a failure is kept
    // and answered with the request.
    explicit FileLocksHttpHandler(QObject* parent = nullptr);
    ~FileLocksHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    static QString commandOf(const QString& path);
    void unlock(const QString& requestString);
    // The local copy of the file a client names by its remote path, where
    // the check-out put it; a path already inside the local cache folder
    // names the copy itself.
    std::string localCopyOf(const std::string& path) const;
    void lock(const QString& requestString);
    void sendError(int64_t code, const QString& message);

    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_locks;
    int64_t m_lookupCode = 0;
    QString m_lookupError;  // why the lock manager could not be found
};

class FileLocksHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
