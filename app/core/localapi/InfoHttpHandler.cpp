// The "/v5/core" paths of the local API (see InfoHttpHandler.h).
#include "InfoHttpHandler.h"

#include "Application.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "model/CoreServices.h"
#include "model/TransferProperties.h"
#include "model/Utils.h"
#include "qk/Utils.h"
#include "transfers/Transfer.h"

namespace Core {

namespace {

using namespace HttpStatus;
constexpr uint kLowestPort = 0;
constexpr uint kHighestPort = 65535;

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kPing = QStringLiteral("/ping");
const QString kExit = QStringLiteral("/exit");
const QString kVersion = QStringLiteral("/version");
const QString kAuthenticate = QStringLiteral("/authenticate");
const QString kParseError = QStringLiteral("An error occurred parsing json request.");

// The path without one trailing "/".
QString normalised(const QString& path) {
    return path.size() > 1 && path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

}  // namespace

InfoHttpHandler::InfoHttpHandler(QObject* parent) : HttpHandler(parent) {}

InfoHttpHandler::~InfoHttpHandler() {
    if (m_test) {
        m_test->disconnect(this);
        m_test->deleteLater();
    }
}

HttpHandler::Route InfoHttpHandler::route(const QString& method, const QString& path) const {
    const QString p = normalised(path);
    if (p == kPing || p == kVersion) return method == kGet ? keyless() : wrongMethod(kGet);
    if (p == kExit) return method == kPost ? keyed() : wrongMethod(kPost);
    // Without a key any local process or web page could use the program to
    // try passwords against servers.
    if (p == kAuthenticate) return keyed();
    return notFound();
}

void InfoHttpHandler::processPath(QString method, QString path, QString requestString) {
    const QString p = normalised(path);
    if (p == kPing && method == kGet) {
        sendJson(QVariantMap(), kStatusOk, QString(), true);
        return;
    }
    if (p == kExit) {
        logInfo(QStringLiteral("/exit: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
        Application* app = Application::instance();
        const bool quits = app && app->quitTriggered(0);
        sendJson(QVariantMap(), quits ? kStatusOk : kStatusForbidden, QString(), true);
        return;
    }
    if (p == kVersion && method == kGet) {
        logInfo(QStringLiteral("/version: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
        Application* app = Application::instance();
        QVariantMap data;
        data.insert(QStringLiteral("product_name"), app ? app->productName() : QString());
        data.insert(QStringLiteral("user_agent"), app ? app->userAgent() : QString());
        data.insert(QStringLiteral("internal_version"), app ? app->version() : QString());
        data.insert(QStringLiteral("release_version"), app ? app->releaseVersion() : QString());
        sendJson(data, kStatusOk, QString(), true);
        return;
    }
    if (p == kAuthenticate) {
        authenticate(requestString);
        return;
    }
    sendJson(QVariantMap(), kStatusNotFound, QString(), true);
}

void InfoHttpHandler::authenticate(const QString& requestString) {
    bool parsed = false;
    const QVariant value = qvariant_json_parse(requestString, parsed);
    const QVariantMap request = parsed && value.type() == QVariant::Map ? value.toMap() : QVariantMap();
    if (request.isEmpty()) {
        logError(kParseError);
        sendJson(QVariantMap(), kStatusNotAcceptable, kParseError, true);
        return;
    }
    logInfo(QStringLiteral("Request (passwords removed): ") +
            Tav::Core::Utils::formatVariantMap(redactSecrets(request), QStringList(), 0, false));

    const QString host = request.value(QStringLiteral("remote_host")).toString().trimmed();
    if (host.isEmpty()) {
        sendJson(QVariantMap(), kStatusNotAcceptable, QStringLiteral("\"remote_host\" is empty or doesn't exist."),
                 true);
        return;
    }
    QVariantMap collected;
    bool ok = true;
    QString error;
    getUtils()->validateAndMapQUIntField(QStringLiteral("ssh_port"), request, QStringLiteral("host_port"), collected,
                                         kLowestPort, kHighestPort, &ok, &error, true);
    if (!ok) {
        sendJson(QVariantMap(), kStatusNotAcceptable, error, true);
        return;
    }
    QString bare = host;
    bare.remove(QStringLiteral("http://"));
    bare.remove(QStringLiteral("https://"));
    collected.insert(QStringLiteral("host"), bare);

    quint16 status = kStatusNotAcceptable;
    QString message;
    if (!parseCredentials(request, &collected, &status, &message)) {
        sendJson(QVariantMap(), status, message, true);
        return;
    }

    auto properties = std::make_shared<TransferProperties>();
    properties->setValues(collected);
    properties->setHostPassword(collected.value(QStringLiteral("host_password")).toString());
    properties->setPassphrase(collected.value(QStringLiteral("passphrase")).toString());
    auto* transfer = new Transfer(properties);
    const QString refusal = transfer->validate();
    if (!refusal.isEmpty()) {
        sendJson(QVariantMap(), kStatusNotAcceptable, refusal, true);
        transfer->disconnect();
        transfer->deleteLater();
        return;
    }
    m_test = transfer;
    connect(transfer, &Transfer::testCredentialsResult, this, &InfoHttpHandler::onTestCredentialsResult);
    connect(transfer, &Transfer::statusChanged, this, &InfoHttpHandler::onTestTransferStatus);
    transfer->testCredentials();
}

void InfoHttpHandler::onTestCredentialsResult(bool success) {
    auto* transfer = qobject_cast<Transfer*>(sender());
    if (!transfer) {
        sendJson(QVariantMap(), kStatusInternalError, QString(), true);
        return;
    }
    if (success)
        sendJson(QVariantMap(), kStatusOk, QString(), true);
    else
        sendJson(QVariantMap(), kStatusNotAcceptable, QStringLiteral("Authentication Failed"), true);
    finishTest(transfer);
}

void InfoHttpHandler::onTestTransferStatus(const QString&, const QString& state) {
    auto* transfer = qobject_cast<Transfer*>(sender());
    // A test that fails before it reports (no host or user, the transfer
    // program missing, no answer in time) would otherwise leave the request
    // open for good.
    if (!transfer || state != TaskState::Failed) return;
    const QString text = transfer->errorText();
    sendJson(QVariantMap(), kStatusNotAcceptable, text.isEmpty() ? QStringLiteral("Authentication Failed") : text,
             true);
    finishTest(transfer);
}

void InfoHttpHandler::finishTest(Transfer* transfer) {
    transfer->disconnect();
    transfer->deleteLater();
    m_test.clear();
}

Qk::Net::Http::IHandler* InfoHttpHandlerFactory::create() {
    auto* handler = new InfoHttpHandler();
    handler->setApiVersion(QStringLiteral("4"));
    return handler;
}

}  // namespace Core

#include "moc_InfoHttpHandler.cpp"
