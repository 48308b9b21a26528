// Didez::ZarurOzidevovide: what reaches the running program from outside its
// own windows: a second instance's forwarded command line, a protocol URL,
// the transfer reports of other local programs on the publish-subscribe
// exchange, and start requests handed to the local API's transfer handler.
#include "ZarurOzidevovide.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <exception>
#include <memory>
#include <string>

#include "ExternalTransferInfo.h"
#include "Pubsub.h"
#include "Settings.h"
#include "Transfers4HttpHandler.h"
#include "activity/ActivityWindow.h"
#include "model/CoreServices.h"
#include "model/DrexUrl.h"
#include "model/Exceptions.h"
#include "model/PackageTransferProperties.h"
#include "transfers/ExternalTransfer.h"
#include "transfers/TransferManager.h"
#include "tvmgmt/MaskSecrets.h"

namespace Didez {

namespace {

// The transfer reports of other programs.
const char* const kTransferStart = "TRANSFER_START";
const char* const kTransferUpdate = "TRANSFER_UPDATE";
const char* const kTransferFinish = "TRANSFER_FINISH";
// The member of a report's text that holds the transfer's state.
const char* const kProperties = "properties";

const QString kOperationPush = QStringLiteral("push");
const QString kOperationPull = QStringLiteral("pull");

// Forwarded command lines and URLs may carry passwords and tokens.
QString masked(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

// The "properties" of a report's text; an empty record when the text has
// none (its empty id names no transfer). The exchange only hands over texts
// that are JSON objects.
Core::ExternalTransferInfo reportedTransfer(const Core::PubsubMessage& message) {
    const QJsonObject text = QJsonDocument::fromJson(QByteArray::fromStdString(message.receivedText)).object();
    return Core::ExternalTransferInfo::fromJson(text.value(QLatin1String(kProperties)).toObject());
}

// A refusal or failure of one message: logged, and told in the response.
void refuse(Core::PubsubResponse& response, const QString& text) {
    Core::logError(QStringLiteral("ZarurOzidevovide::onPubsubMessage: %1").arg(text));
    response.error = true;
    response.errorText = text.toStdString();
}

void copyCounters(Core::TransferProperties& properties, const Core::ExternalTransferInfo& info) {
    properties.setProgress(info.progress);
    properties.setBitRate(info.bitRate);
    properties.setBytesWritten(info.bytesWritten);
    properties.setBytesExpected(info.bytesExpected);
    properties.setMicroSecondsElapsed(info.elapsedUSecs);
}

}  // namespace

// ---- the publish-subscribe exchange ----

std::shared_ptr<Core::PubsubMessage> ZarurOzidevovide::onPubsubMessage(std::shared_ptr<Core::PubsubMessage> message) {
    return onSubscriberMessage(std::move(message));
}

std::shared_ptr<Core::PubsubMessage> ZarurOzidevovide::onSubscriberMessage(std::shared_ptr<Core::PubsubMessage> msg) {
    auto response = std::make_shared<Core::PubsubResponse>(msg ? msg->id : std::string());
    if (!msg) return response;
    try {
        handleTransferReport(*msg, *response);
    } catch (const std::exception& e) {
        refuse(*response, masked(QString::fromUtf8(e.what())));
    } catch (const Core::Exception& e) {
        refuse(*response, masked(e.message()));
    }
    return response;
}

void ZarurOzidevovide::handleTransferReport(const Core::PubsubMessage& message, Core::PubsubResponse& response) {
    const bool start = message.type == kTransferStart;
    const bool update = message.type == kTransferUpdate;
    const bool finish = message.type == kTransferFinish;
    if (!start && !update && !finish) return;

    const Core::ExternalTransferInfo info = reportedTransfer(message);
    const QSharedPointer<Core::TransferManager> transfers = Core::getTransferManager();
    const Core::STransfer found =
        !info.id.isEmpty() && transfers->contains(info.id) ? transfers->item(info.id) : Core::STransfer();
    // Another program reports only the transfers it runs itself: the
    // program's own transfers are not its to restart, finish or stop.
    const auto mirror = std::dynamic_pointer_cast<Core::ExternalTransfer>(found);
    if (found && !mirror) {
        refuse(response, QStringLiteral("Transfer %1 is not an external transfer").arg(info.id));
        return;
    }

    if (start) {
        if (mirror) {
            mirror->start();
            return;
        }
        // A transfer without an id could never be reported on again.
        if (info.id.isEmpty()) {
            refuse(response, QStringLiteral("TRANSFER_START without a transfer id"));
            return;
        }
        auto properties = std::make_shared<Core::ExternalTransferProperties>();
        properties->setId(info.id);
        properties->setSourceRoot(info.path);
        properties->setOperation(info.isUpload ? kOperationPush : kOperationPull);
        properties->setDestinationRoot(info.title);
        auto transfer = std::make_shared<Core::ExternalTransfer>(properties);
        transfers->addTransfer(transfer);
        transfer->start();
        return;
    }

    if (!mirror) {
        Core::logError(QStringLiteral("ZarurOzidevovide::onPubsubMessage: Could not find transfer id %1").arg(info.id));
        return;
    }
    Core::TransferProperties& properties = *mirror->properties();
    copyCounters(properties, info);
    if (finish || info.status == QLatin1String(Core::ExternalTransferInfo::kStatusFinished)) {
        properties.setState(Core::TaskState::Finished);
    } else if (info.status == QLatin1String(Core::ExternalTransferInfo::kStatusStopped)) {
        mirror->stop();
    } else if (info.status == QLatin1String(Core::ExternalTransferInfo::kStatusError)) {
        mirror->setFailed(info.errorCode, info.errorMessage);
    } else if (info.status == QLatin1String(Core::ExternalTransferInfo::kStatusRunning)) {
        if (!mirror->isActive()) mirror->start();
        properties.setState(Core::TaskState::Running);
    }
}

void ZarurOzidevovide::publish(std::shared_ptr<Core::PubsubMessage> message) {
    if (m_pubsub && message) m_pubsub->publish(std::move(message));
}

// ---- start requests of the local API ----

void ZarurOzidevovide::onStartTransfer(QString json, QString id) {
    try {
        Core::Transfers5HttpHandler handler;
        if (!handler.start(json, id))
            Core::logError(QStringLiteral("onStartTransfer: the transfers were not started: %1 (status %2)")
                               .arg(handler.answerMessage())
                               .arg(handler.answerStatus()));
        showActivityWindow(Coregui::ActivityWindow::TRANSFERS);
    } catch (const Core::Exception& e) {
        Core::logError(masked(e.message()));
    }
}

// ---- a second instance and protocol URLs ----

void ZarurOzidevovide::onMessageReceived(QString message) {
    Core::logInfo(QStringLiteral("Message received from other Didez instance. %1").arg(masked(message)));
    // Of a forwarded command line only its protocol URL is acted on. It is
    // read by a parser of its own: the line neither hands on a URL of an
    // earlier line nor changes what this run's own command line asked for
    // (-q, -s). A line that does not even split is not acted on.
    ArgsParser forwarded;
    if (!forwarded.parse(message)) return;
    const QString url = forwarded.protocolUrl();
    if (!url.isEmpty()) handleProtocolUrl(url);
}

void ZarurOzidevovide::handleProtocolUrl(const QString& url) {
    const std::unique_ptr<Tav::Drex::DrexUrl> drexUrl(Tav::Drex::DrexUrl::fromString(url));
    if (!drexUrl) {
        Core::logError(QStringLiteral("Protocol URL not supported: %1").arg(masked(url)));
        return;
    }
    try {
        auto properties = std::make_shared<Core::TransferProperties>();
        properties->parseInputUrl(url);
        properties->setId(newId());
        properties->setOperation(kOperationPull);
        properties->setDestinationRoot(Core::Settings::getDownloadsDefaultDir());
        properties->setContentProtection(false);
        Core::getTransferManager()->addTransfer(std::make_shared<Core::Transfer>(properties));
    } catch (const Core::Exception& e) {
        Core::logException(e);
    }
}

}  // namespace Didez
