// The activity query of the transfers paths: the state and progress of one
// application's transfers, polled by web pages and other processes with an
// iteration token, so that a poll lists only what changed since the last
// one and every running transfer. It needs no key and answers no secret.
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "model/Utils.h"

namespace Core {

namespace {

using namespace HttpStatus;
constexpr quint64 kBitsPerKbit = 1000;
constexpr quint64 kMicrosecondsPerSecond = 1000000;

const QString kConnectSettings = QStringLiteral("tavela_connect_settings");

// Rates are kept in bits per second and reported in Kbps as the low 32
// bits of the quotient.
quint32 kbps(quint64 bitsPerSecond) { return static_cast<quint32>(bitsPerSecond / kBitsPerKbit); }

}  // namespace

QString Transfers4HttpHandler::statusName(const QString& state) {
    if (state == TaskState::New || state == TaskState::Initializing || state == TaskState::Authenticating ||
        state == TaskState::Measuring)
        return QStringLiteral("initiating");
    if (state == TaskState::Running || state == TaskState::Stopping) return QStringLiteral("running");
    if (state == TaskState::Retrying) return QStringLiteral("willretry");
    if (state == TaskState::Stopped) return QStringLiteral("cancelled");
    if (state == TaskState::Failed) return QStringLiteral("failed");
    if (state == TaskState::Queued) return QStringLiteral("queued");
    if (state == TaskState::Finished) return QStringLiteral("completed");
    return QString();
}

bool Transfers4HttpHandler::activity(QString requestString) {
    // Any web page may call this path: no answer or log line repeats the
    // body, which may hold a key or a password.
    QVariantMap body;
    const QString problem = parseObjectBody(requestString, &body);
    if (!problem.isEmpty()) {
        logError(QStringLiteral("Transfers4HttpHandler::activity() - An error occurred parsing json request "
                                "(%1 characters): %2")
                     .arg(requestString.size())
                     .arg(problem));
        sendJson(QVariantMap(), kStatusNotAcceptable,
                 QStringLiteral("An error occurred parsing json request: %1").arg(problem));
        return false;
    }
    const QVariantMap settings = body.value(kConnectSettings).toMap();
    if (settings.isEmpty()) {
        const QString text = QStringLiteral("\"tavela_connect_settings\" not found or is empty in json request.");
        logError(text);
        sendJson(QVariantMap(), kStatusNotFound, text);
        return false;
    }
    const QString appId = settings.value(QStringLiteral("app_id")).toString().trimmed();
    if (appId.isEmpty()) {
        const QString text = QStringLiteral("\"tavela_connect_settings.app_id\" not found in json request.");
        logError(QStringLiteral("Transfers4HttpHandler::activity() - ") + text);
        sendJson(QVariantMap(), kStatusNotFound, text);
        return false;
    }
    bool isNumber = false;
    quint64 token = body.value(QStringLiteral("iteration_token")).toULongLong(&isNumber);
    if (!isNumber) token = 0;

    const QSharedPointer<TransferManager> manager = getTransferManager();
    const QList<STransfer> transfers = manager ? manager->activity(appId, token) : QList<STransfer>();
    if (!transfers.isEmpty())
        logInfo(QStringLiteral("V4 Activity found %1 transfers for app_id %2").arg(transfers.size()).arg(appId));

    const std::shared_ptr<Utils> utils = getUtils();
    QVariantList entries;
    for (const STransfer& transfer : transfers) {
        if (!transfer) continue;
        const std::shared_ptr<TransferProperties> p = transfer->properties();
        if (!p || p->state() == TaskState::New) continue;
        const QString state = p->state();
        const QString previous = p->previousState();
        const QVariantMap input = redactSecrets(qvariant_json_parse(p->input()).toMap());
        const int remainingSeconds = transfer->estimatedSecondsRemaining();

        QVariantMap entry;
        entry.insert(QStringLiteral("uuid"), p->id());
        entry.insert(QStringLiteral("add_time"), utils->formatMsecs(static_cast<qint64>(p->addedTime())));
        entry.insert(QStringLiteral("start_time"), utils->formatMsecs(static_cast<qint64>(p->startTime())));
        entry.insert(QStringLiteral("modify_time"), utils->formatMsecs(static_cast<qint64>(p->modifiedTime())));
        entry.insert(QStringLiteral("end_time"), utils->formatMsecs(static_cast<qint64>(p->endTime())));
        entry.insert(QStringLiteral("status"), statusName(state));
        entry.insert(QStringLiteral("previous_status"), statusName(previous));
        if (state == TaskState::Failed || (state == TaskState::Removed && previous == TaskState::Failed)) {
            entry.insert(QStringLiteral("error_code"), p->errorCode());
            entry.insert(QStringLiteral("error_desc"), p->errorMessage());
        }
        entry.insert(QStringLiteral("title"), transfer->displayName());
        entry.insert(QStringLiteral("rate_policy"), p->ratePolicy());
        entry.insert(QStringLiteral("target_rate_kbps"), kbps(p->targetRate()));
        entry.insert(QStringLiteral("min_rate_kbps"), kbps(p->minimumRate()));
        entry.insert(QStringLiteral("lock_rate_policy"), p->ratePolicyLocked());
        entry.insert(QStringLiteral("lock_target_rate"), p->targetRateLocked());
        entry.insert(QStringLiteral("target_rate_cap_kbps"), kbps(p->bandwidthCap()));
        entry.insert(QStringLiteral("lock_min_rate"), p->minimumLocked());
        entry.insert(QStringLiteral("bytes_written"), p->bytesWritten());
        entry.insert(QStringLiteral("bytes_expected"), p->bytesExpected());
        entry.insert(QStringLiteral("percentage"), static_cast<double>(p->progress()));
        entry.insert(QStringLiteral("calculated_rate_kbps"), kbps(p->bitRate()));
        entry.insert(QStringLiteral("elapsed_usec"), p->microSecondsElapsed());
        // The worker's estimate is in whole seconds.
        entry.insert(QStringLiteral("remaining_usec"),
                     static_cast<quint64>(remainingSeconds > 0 ? remainingSeconds : 0) * kMicrosecondsPerSecond);
        entry.insert(QStringLiteral("current_file"), p->currentFile());
        entry.insert(kConnectSettings, input.value(kConnectSettings).toMap());
        entry.insert(m_transferSpecKey, input.value(m_transferSpecKey).toMap());
        entry.insert(QStringLiteral("transfer_iteration_token"), p->iterationToken());
        entries.append(entry);
    }

    QVariantMap answer;
    answer.insert(QStringLiteral("result_count"), entries.size());
    answer.insert(QStringLiteral("transfers"), entries);
    answer.insert(QStringLiteral("iteration_token"), manager ? manager->nextIterationToken() : quint64(1));
    sendJson(answer, kStatusOk, QString(), false);
    return true;
}

}  // namespace Core
