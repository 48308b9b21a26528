// The file-locks paths of the local API (see FileLocksHttpHandler.h).
#include "FileLocksHttpHandler.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

#include "AppError.h"
#include "FSItem.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "HttpStatus.h"
#include "NodeErrorAnswer.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "model/CoreServices.h"
#include "model/Utils.h"

namespace Core {

namespace {

using namespace HttpStatus;

const QString kLock = QStringLiteral("lock");
const QString kUnlock = QStringLiteral("unlock");
const QString kLocksPost = QStringLiteral("POST");
const char* const kDriveApiRoot = "drive_api";
const char* const kLocalFlag = "is_local";

// The body's members; an empty object for a body that is no JSON object.
QJsonObject bodyObject(const QString& body) { return QJsonDocument::fromJson(body.toUtf8()).object(); }

}  // namespace

FileLocksHttpHandler::FileLocksHttpHandler(QObject* parent) : HttpHandler(parent) {
    try {
        m_locks = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    } catch (const Tavela::Foundation::AppError& e) {
        m_lookupCode = e.code();
        m_lookupError = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        m_lookupCode = kStatusInternalError;
        m_lookupError = QString::fromUtf8(e.what());
    }
}

FileLocksHttpHandler::~FileLocksHttpHandler() = default;

QString FileLocksHttpHandler::commandOf(const QString& path) {
    const QStringList parts = path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.first();
}

HttpHandler::Route FileLocksHttpHandler::route(const QString& method, const QString& path) const {
    const QString command = commandOf(path);
    if (method != kLocksPost || (command != kLock && command != kUnlock)) return notFound();
    return keyed();
}

void FileLocksHttpHandler::processPath(QString method, QString path, QString requestString) {
    // The body may carry the key or a password, written in escapes too: the
    // line shows it as the handlers read it, secrets masked.
    logInfo(QStringLiteral("FileLocks request: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
    const QString command = commandOf(path);
    if (method != kLocksPost || (command != kLock && command != kUnlock)) {
        sendJson(QVariantMap(), kStatusNotFound);
        return;
    }
    // Nothing thrown below leaves the handler: every failure is an answer.
    try {
        if (!m_locks) {
            sendError(m_lookupCode, m_lookupError);
            return;
        }
        if (command == kUnlock)
            unlock(requestString);
        else
            lock(requestString);
    } catch (const Tavela::Foundation::AppError& e) {
        sendError(e.code(), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        sendError(kStatusInternalError, QString::fromUtf8(e.what()));
    } catch (...) {
        sendError(kStatusInternalError, QStringLiteral("Unknown error"));
    }
}

void FileLocksHttpHandler::unlock(const QString& requestString) {
    const QJsonObject body = bodyObject(requestString);
    const QString path = body.value(QStringLiteral("path")).toString();
    const bool revert = body.value(QStringLiteral("revert")).toBool(false);
    const std::string copy = localCopyOf(path.toStdString());
    if (revert) {
        // A revert that will be refused asks nobody to discard anything.
        m_locks->checkRevertable({copy});
        const QString question = QCoreApplication::translate(
            "Core::FileLocksHttpHandler", "Are you sure you want to discard your changes to the selected files?");
        if (!getUtils()->confirm(question)) {
            respond(QByteArray(), kStatusOk);
            return;
        }
    }
    m_locks->checkin(std::vector<std::string>{copy}, revert);
    respond(QByteArray(), kStatusOk);
}

std::string FileLocksHttpHandler::localCopyOf(const std::string& path) const {
    const std::string& cache = m_locks->cacheRoot();
    if (path.size() > cache.size() && path.compare(0, cache.size(), cache) == 0 && path[cache.size()] == '/')
        return path;
    // As the check-out placed it; a path that climbs out of the cache folder
    // is refused by the check-in.
    return Tavela::Foundation::joinPath(cache, path);
}

void FileLocksHttpHandler::lock(const QString& requestString) {
    const std::string path = bodyObject(requestString).value(QStringLiteral("path")).toString().toStdString();
    auto facade = Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
    auto root = facade->getRoot(kDriveApiRoot);
    auto item = facade->getItemByPath(root, path);
    if (!item) {
        respond(QByteArray(), kStatusNotFound);
        return;
    }
    if (item->getProp(kLocalFlag) == "true") {
        // Made locally inside a checked-out folder: recorded as the user's.
        auto parent = facade->getItemByPath(root, Tavela::Foundation::parentPath(path));
        if (parent) m_locks->checkoutNewFile(parent, Tavela::Foundation::baseName(path));
    } else {
        Tavela::FileSystem::CheckoutOptions options;
        options.withDialogs = true;
        options.openAfterDownload = true;
        options.skipDownload = false;
        // The lock manager follows the download itself.
        (void)m_locks->checkoutRemoteFile(item, options);
    }
    respond(QByteArray(), kStatusOk);
}

void FileLocksHttpHandler::sendError(int64_t code, const QString& message) {
    const quint16 status = httpStatusForErrorCode(code);
    logError(QStringLiteral("FileLocks request failed: code %1 (status %2): %3").arg(code).arg(status).arg(message));
    respond(nodeErrorJson(code, message), status);
}

Qk::Net::Http::IHandler* FileLocksHttpHandlerFactory::create() { return new FileLocksHttpHandler(); }

}  // namespace Core

#include "moc_FileLocksHttpHandler.cpp"
