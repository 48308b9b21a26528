// Core::FileSystemHttpHandler serves "/v5/filesystem" of the local API (the
// commands are FsApi's). It is the one handler of the API that runs on a
// thread of its own: every request gets a new thread, where the calls into
// the remote file system, which may wait for its servers, take place.
// Every request needs the per-run key (it lists, creates, deletes and moves
// remote items), and no answer is readable by other web origins. Failures
// answer a Node error record (NodeErrorAnswer.h).
//
// Thread rule: the handler runs on its request's thread and reaches only
// the application's key, the service container and the facade, all safe
// from there.
#pragma once

#include <QString>

#include "HttpHandler.h"

namespace Core {

class FileSystemHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    using HttpHandler::HttpHandler;
    ~FileSystemHttpHandler() override;

    void process(Qk::Net::Http::AbstractHttpRequest* request, Qk::Net::Http::AbstractHttpResponse* response) override;
    bool runsOnWorkerThread() const override { return true; }

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    void sendFsError(int64_t code, const QString& text);

    QString m_target;  // the request's path and query as received
};

class FileSystemHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
