// The file-system path of the local API (see FileSystemHttpHandler.h).
#include "FileSystemHttpHandler.h"

#include <exception>

#include "AppError.h"
#include "FsApi.h"
#include "NodeErrorAnswer.h"
#include "model/CoreServices.h"

namespace Core {

namespace {
constexpr int kFirstSuccess = 200;
constexpr int kLastSuccess = 299;
constexpr int64_t kFsInternalError = 500;
}  // namespace

FileSystemHttpHandler::~FileSystemHttpHandler() = default;

void FileSystemHttpHandler::process(Qk::Net::Http::AbstractHttpRequest* request,
                                    Qk::Net::Http::AbstractHttpResponse* response) {
    if (!request || !response) return;
    // The query is FsApi's; the base hands on only the path below the prefix.
    m_target = request->uri();
    HttpHandler::process(request, response);
}

HttpHandler::Route FileSystemHttpHandler::route(const QString&, const QString&) const { return keyed(); }

void FileSystemHttpHandler::processPath(QString method, QString, QString requestString) {
    try {
        FsApi api;
        const FsApi::Response answer =
            api.processRequest(method.toStdString(), m_target.toStdString(), requestString.toStdString());
        if (answer.status < kFirstSuccess || answer.status > kLastSuccess) {
            sendFsError(answer.status, QString::fromStdString(answer.error));
            return;
        }
        // Answered from FsApi's own buffer, without a copy: the answer
        // leaves (or is copied into the socket) before respond returns,
        // since the base wires the answer signals directly.
        respond(QByteArray::fromRawData(answer.body.data(), static_cast<int>(answer.body.size())),
                static_cast<quint16>(answer.status));
    } catch (const Tavela::Foundation::AppError& e) {
        sendFsError(e.code(), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        sendFsError(kFsInternalError, QString::fromUtf8(e.what()));
    } catch (...) {
        sendFsError(kFsInternalError, QStringLiteral("Unknown error"));
    }
}

void FileSystemHttpHandler::sendFsError(int64_t code, const QString& text) {
    const quint16 status = httpStatusForErrorCode(code);
    if (status != code || code >= kFsInternalError)
        logError(QStringLiteral("File-system request failed: code %1 (status %2): %3").arg(code).arg(status).arg(text));
    respond(nodeErrorJson(code, text), status);
}

Qk::Net::Http::IHandler* FileSystemHttpHandlerFactory::create() { return new FileSystemHttpHandler(); }

}  // namespace Core

#include "moc_FileSystemHttpHandler.cpp"
