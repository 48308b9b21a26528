// The transfers paths: dispatch, the start and the operations on one
// transfer (see Transfers4HttpHandler.h).
#include "Transfers4HttpHandler.h"

#include <QElapsedTimer>
#include <QPointer>

#include "Application.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "TransferManager.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/Utils.h"

namespace Core {

namespace {

using namespace HttpStatus;

const QString kPost = QStringLiteral("POST");
const QString kStart = QStringLiteral("/start");
const QString kStartSlash = QStringLiteral("/start/");
const QString kStop = QStringLiteral("/stop/");
const QString kResume = QStringLiteral("/resume/");
const QString kModify = QStringLiteral("/modify/");
const QString kRemove = QStringLiteral("/remove/");
const QString kActivity = QStringLiteral("/activity");
const QString kActivitySlash = QStringLiteral("/activity/");
const QString kInfo = QStringLiteral("/info/");

// The keys of a modify body that only the program's own windows may set.
const QStringList& lockKeys() {
    static const QStringList keys = {QStringLiteral("lock_rate_policy"), QStringLiteral("lock_target_rate"),
                                     QStringLiteral("lock_min_rate")};
    return keys;
}

const QStringList& hiddenWords() {
    static const QStringList words = {QStringLiteral("password"), QStringLiteral("passphrase"),
                                      QStringLiteral("authorization_key"), QStringLiteral("token"),
                                      QStringLiteral("cookie")};
    return words;
}

// The text after the path's last "/" ("" for a path that ends in "/").
QString idOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// A body parsed as a JSON object; *parsed false when it is no JSON at all.
QVariantMap parseBody(const QString& text, bool* parsed) {
    bool ok = false;
    const QVariant value = qvariant_json_parse(text, ok);
    if (parsed) *parsed = ok;
    return ok ? value.toMap() : QVariantMap();
}

QVariantMap inputRecord(const STransfer& transfer) {
    return qvariant_json_parse(transfer->properties()->input()).toMap();
}

const QString kTransferWhat = QStringLiteral("transfer");

// What a start adds in one turn of the event loop while it answers a
// connection: at most this many transfers, and none more once the turn has
// taken the time below (with the transfers window up each new row costs
// milliseconds), so that a ping or a window waits tens of milliseconds, not
// the whole start.
constexpr int kStartBatch = 25;
constexpr qint64 kStartTurnMs = 30;

// The transfers of an accepted start, added in order; the first one the
// manager refuses ends it. Its answer names the transfers added.
class StartRun : public QObject {
public:
    StartRun(Transfers4HttpHandler* handler, const QList<STransfer>& transfers, QObject* parent = nullptr);
    // Adds the next transfer; false once none is left or one was refused.
    bool addNext();
    // Answers the start through its handler, if that is still there; true
    // when every transfer was added.
    bool answer();
    // Adds the next batch in a later turn of the event loop, then answers
    // and goes, or asks for the next turn.
    void continueLater();

private:
    QPointer<Transfers4HttpHandler> m_handler;
    const QList<STransfer> m_transfers;
    int m_next = 0;
    QVariantList m_records;
    quint16 m_status = HttpStatus::kStatusOk;
    QString m_message;
};

}  // namespace

Transfers4HttpHandler::Transfers4HttpHandler(QObject* parent)
    : HttpHandler(parent), m_transferSpecKey(QStringLiteral("transfer_spec")) {
    setApiVersion(QStringLiteral("4"));
}

Transfers4HttpHandler::~Transfers4HttpHandler() = default;

HttpHandler::Route Transfers4HttpHandler::route(const QString& method, const QString& path) const {
    // A wrong method or an unknown path is answered by processPath with its
    // own text; it touches nothing and shows nothing.
    if (method != kPost) return keyless();
    // Keyless, but its answer names files, folders, users and hosts: only
    // the listed origins' pages are allowed to read it, as on every other path.
    if (path == kActivity || path == kActivitySlash) return keyless();
    // The start checks the key of its own body, after its parse.
    if (path == kStart || path == kStartSlash) return keyless();
    if (path.startsWith(kStop) || path.startsWith(kResume) || path.startsWith(kModify) || path.startsWith(kRemove) ||
        path.startsWith(kInfo))
        return keyed();
    return keyless();
}

void Transfers4HttpHandler::sendJson(QVariantMap data, quint16 status, const QString& userMessage, bool log) {
    m_answerStatus = status;
    m_answerMessage = userMessage;
    HttpHandler::sendJson(data, status, userMessage, log);
}

void Transfers4HttpHandler::processPath(QString method, QString path, QString requestString) {
    QElapsedTimer clock;
    clock.start();
    if (!path.contains(QLatin1String("activity")))
        logInfo(QStringLiteral("/V%1 Transfers request: %2 %3").arg(apiVersion(), method, shownText(path)));
    if (method != kPost) {
        emit sendHeader(QStringLiteral("Allow"), kPost);
        const QString text = QStringLiteral("/V%1 Transfers request method should be POST.  Given: %2 %3")
                                 .arg(apiVersion(), method, shownText(path));
        logError(text);
        sendJson(QVariantMap(), kStatusMethodNotAllowed, text);
        return;
    }
    if (path == kStart || path == kStartSlash) {
        start(requestString, QString());
        if (isDebugLogging())
            logDebug(QStringLiteral("Transfers4HttpHandler::start() - end - elapsed time: %1").arg(clock.elapsed()));
    } else if (path.startsWith(kStop)) {
        stop(idOf(path));
    } else if (path.startsWith(kResume)) {
        resume(idOf(path), requestString);
    } else if (path.startsWith(kModify)) {
        modify(idOf(path), requestString);
    } else if (path.startsWith(kRemove)) {
        remove(idOf(path));
    } else if (path == kActivitySlash || path == kActivity) {
        activity(requestString);
    } else if (path.startsWith(kInfo)) {
        info(idOf(path));
    } else {
        const QString text = QStringLiteral("/V%1 Transfers request path not found.  Given: %2 %3")
                                 .arg(apiVersion(), method, shownText(path));
        logError(text);
        sendJson(QVariantMap(), kStatusNotFound, text);
    }
}

bool Transfers4HttpHandler::start(QString requestString, QString transferId) {
    logInfo(QStringLiteral("Transfers start requested."));
    QVariantMap body;
    QString problem = parseObjectBody(requestString, &body);
    if (problem.isEmpty() && body.isEmpty()) problem = QStringLiteral("The request body is an empty JSON object.");
    if (!problem.isEmpty()) {
        // The body may hold secrets: neither the log nor the answer repeats
        // it, only its length and what is wrong.
        logError(QStringLiteral("Error: An error occurred parsing json request. (%1 characters) %2")
                     .arg(requestString.size())
                     .arg(problem));
        sendJson(QVariantMap(), kStatusNotAcceptable,
                 QStringLiteral("An error occurred parsing json request. %1").arg(problem));
        return false;
    }
    // Only text can be the key; a number or an object is no key at all.
    const QVariant keyValue = body.value(kAuthorizationKey);
    const QString key = keyValue.type() == QVariant::String ? keyValue.toString().trimmed() : QString();
    Application* application = Application::instance();
    if (key.isEmpty() || !isSameKey(key, application ? application->authorizationKey() : QString())) {
        if (key.isEmpty())
            logInfo(QStringLiteral("\"authorization_key\" field not found or is empty."));
        else
            logWarning(QStringLiteral("\"authorization_key\" failed."));
        sendJson(QVariantMap(), kStatusUnauthorized, QStringLiteral("authorization_key required"));
        return false;
    }

    const QSharedPointer<TransferManager> manager = getTransferManager();
    // A caller's id that a transfer of the manager already has would
    // replace that transfer's record.
    if (!transferId.isEmpty() && manager && manager->contains(transferId)) {
        const QString text = QStringLiteral("Transfer id %1 is already in use.").arg(transferId);
        logError(text);
        sendJson(QVariantMap(), kStatusNotAcceptable, text);
        return false;
    }

    quint16 status = kStatusNotAcceptable;
    QString message;
    m_requestTransferId = transferId;
    const QList<STransfer> transfers = parseTransferSpecs(body, &status, &message);
    m_requestTransferId.clear();
    if (transfers.isEmpty() || !message.isEmpty()) {
        // Nothing has been added: the transfers made so far are dropped.
        sendJson(QVariantMap(), status, message);
        return false;
    }
    if (!manager) {
        sendJson(QVariantMap(), kStatusInternalError, QStringLiteral("Error getting transfer from system."));
        return false;
    }
    // A request prepared for an account that was removed meanwhile (the
    // caller asked its server before the removal reached it) is not run in
    // the name of an account the user no longer has.
    for (const STransfer& transfer : transfers) {
        const QString accountId = transfer->properties()->accountId();
        if (accountId.isEmpty() || transferAccountById(accountId)) continue;
        const QString text = QStringLiteral("The account %1 does not exist.").arg(accountId);
        logError(text);
        sendJson(QVariantMap(), kStatusNotAcceptable, text);
        return false;
    }

    if (!answersAConnection()) {
        StartRun run(this, transfers);
        while (run.addNext()) continue;
        return run.answer();
    }
    // Thousands of records written in one go would hold the event loop, and
    // with it every other request and the windows, for seconds: the run
    // adds a batch per turn of the loop and answers after the last one. It
    // goes on when the connection goes, as a start that held the loop did.
    auto* run = new StartRun(this, transfers, manager.data());
    run->continueLater();
    return true;
}

StartRun::StartRun(Transfers4HttpHandler* handler, const QList<STransfer>& transfers, QObject* parent)
    : QObject(parent), m_handler(handler), m_transfers(transfers) {}

bool StartRun::addNext() {
    if (m_next >= m_transfers.size()) return false;
    const STransfer transfer = m_transfers.at(m_next);
    m_records.append(inputRecord(transfer));
    // A transfer the manager did not take is not answered as started: the
    // answer names only the ids of those it holds.
    const auto refused = [&](quint16 status, const QString& message) {
        QObject::disconnect(transfer.get(), nullptr, nullptr, nullptr);
        m_records.removeLast();
        m_status = status;
        m_message = message;
        m_next = m_transfers.size();
        return false;
    };
    const auto notAdded = [&](const Exception& e, quint16 status) {
        logException(e);
        return refused(status, e.message());
    };
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (!manager) return refused(kStatusInternalError, QStringLiteral("Error getting transfer from system."));
    try {
        manager->addTransfer(transfer);
    } catch (const NotStoredException& e) {
        // Ours, not the request's: the transfer could not be written.
        return notAdded(e, kStatusInternalError);
    } catch (const Exception& e) {
        return notAdded(e, kStatusNotAcceptable);
    }
    ++m_next;
    return m_next < m_transfers.size();
}

bool StartRun::answer() {
    QVariantMap body;
    if (!m_records.isEmpty()) body.insert(QStringLiteral("transfer_specs"), m_records);
    if (m_handler) m_handler->sendJson(body, m_status, m_message);
    return m_status == kStatusOk;
}

void StartRun::continueLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            QElapsedTimer turn;
            turn.start();
            for (int i = 0; i < kStartBatch && (i == 0 || turn.elapsed() < kStartTurnMs); ++i)
                if (!addNext()) {
                    answer();
                    deleteLater();
                    return;
                }
            continueLater();
        },
        Qt::QueuedConnection);
}

STransfer Transfers4HttpHandler::lookUp(const QString& id, const QString& nullMessage) {
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (!manager || id.isEmpty() || !manager->contains(id)) {
        sendJson(QVariantMap(), kStatusNotFound);
        return STransfer();
    }
    const STransfer transfer = manager->item(id);
    if (transfer) return transfer;
    logError(QStringLiteral("Error: An error occurred getting transfer from id : \n %1.").arg(id));
    manager->remove(id);
    sendJson(QVariantMap(), kStatusInternalError, nullMessage);
    return STransfer();
}

bool Transfers4HttpHandler::stop(QString id) {
    logInfo(QStringLiteral("Transfers stop requested. Transfer id: (%1)").arg(id));
    const QSharedPointer<TransferManager> manager = getTransferManager();
    const STransfer transfer = manager && manager->contains(id) ? manager->item(id) : STransfer();
    if (!transfer) {
        sendJson(QVariantMap(), kStatusNotFound);
        return false;
    }
    // A stop the store cannot keep would come back as a running transfer
    // after a restart, while this run had ended its programs: it is answered
    // as not saved and changes nothing, as every request that cannot be
    // stored. The row is written first as it stands, and only then stopped
    // and written again (also when the stop changes nothing, so that a stop
    // repeated once there is room stores what an earlier one could not).
    const Qk::Core::Error writable = manager->update(transfer);
    if (writable != 0) {
        sendNotStored(kTransferWhat, writable);
        return false;
    }
    transfer->stop();
    const Qk::Core::Error stored = manager->update(transfer);
    if (stored != 0) {
        sendNotStored(kTransferWhat, stored);
        return false;
    }
    sendJson(QVariantMap(), kStatusOk);
    return true;
}

bool Transfers4HttpHandler::resume(QString id, QString requestString) {
    logInfo(QStringLiteral("Transfers resume requested. Transfer id: (%1)").arg(id));
    bool parsed = false;
    const QVariantMap body = parseBody(requestString, &parsed);
    if (!parsed && !requestString.trimmed().isEmpty()) {
        logError(QStringLiteral("An error occurred parsing json request."));
        sendJson(QVariantMap(), kStatusNotAcceptable, QStringLiteral("An error occurred parsing json request."));
        return false;
    }
    logInfo(QStringLiteral("Request (passwords removed): ") +
            Tav::Core::Utils::formatVariantMap(redactSecrets(body), hiddenWords(), 0, false));
    const STransfer transfer = lookUp(id, QStringLiteral("Error getting transfer from id."));
    if (!transfer) return false;

    QVariantMap answer;
    answer.insert(m_transferSpecKey, redactSecrets(inputRecord(transfer)));
    QVariantMap credentials;
    quint16 status = kStatusOk;
    QString message;
    if (parseCredentials(body, &credentials, &status, &message) && transfer->resume(credentials, &message)) {
        const Qk::Core::Error stored = getTransferManager()->update(transfer);
        if (stored == 0) {
            sendJson(answer, kStatusOk);
            return true;
        }
        // A resume answered as failed does not run on: the stored row still
        // says it is not running, and so does the transfer.
        transfer->stop();
        sendJson(answer, kStatusInternalError, notStoredText(kTransferWhat, stored));
        return false;
    }
    sendJson(answer, kStatusNotAcceptable, message);
    return false;
}

bool Transfers4HttpHandler::modify(QString id, QString requestString) {
    logInfo(QStringLiteral("Transfers modify requested. Transfer id: (%1)").arg(id));
    bool parsed = false;
    QVariantMap body = parseBody(requestString, &parsed);
    // The key may travel in the body; it is no rate option.
    body.remove(kAuthorizationKey);
    if (!parsed || body.isEmpty()) {
        logError(QStringLiteral("Transfers3HttpHandler::modify(): An error occurred parsing modify options (%1 "
                                "characters)")
                     .arg(requestString.size()));
        sendJson(QVariantMap(), kStatusNotAcceptable, QStringLiteral("Error parsing JSON input"));
        return false;
    }
    logInfo(QStringLiteral("request: \n") +
            Tav::Core::Utils::formatVariantMap(redactSecrets(body), hiddenWords(), 0, false));
    const STransfer transfer = lookUp(id, QStringLiteral("Error getting transfer from system."));
    if (!transfer) return false;

    for (const QString& key : lockKeys()) {
        if (!body.contains(key)) continue;
        // Rate locks are set when a transfer is made; another process may
        // not lift or set them afterwards.
        const QString text = QStringLiteral("\"%1\" cannot be changed after the transfer was started.").arg(key);
        logError(text);
        sendJson(QVariantMap(), kStatusNotAcceptable, text);
        return false;
    }
    QVariantMap rates;
    quint16 status = kStatusOk;
    QString message;
    if (validateRates(body, &rates, &status, &message) &&
        transfer->setRateParameters(rates, &message, Transfer::RateCaller::LocalApi)) {
        sendJson(QVariantMap(), kStatusOk);
        return true;
    }
    sendJson(QVariantMap(), kStatusNotAcceptable, message);
    return false;
}

bool Transfers4HttpHandler::remove(QString id) {
    logInfo(QStringLiteral("Transfers remove requested. Transfer id: (%1)").arg(id));
    const QSharedPointer<TransferManager> manager = getTransferManager();
    if (!manager || id.isEmpty() || !manager->contains(id)) {
        logError(QStringLiteral("Error: Transfer id not found."));
        sendJson(QVariantMap(), kStatusNotFound);
        return false;
    }
    const Qk::Core::Error stored = manager->removeStored(id);
    if (stored != 0) {
        sendNotStored(QStringLiteral("removal of the transfer"), stored);
        return false;
    }
    sendJson(QVariantMap(), kStatusOk);
    return true;
}

bool Transfers4HttpHandler::info(QString id) {
    logInfo(QStringLiteral("Transfers info requested (Undocumented). Transfer id: (%1)").arg(id));
    const STransfer transfer = lookUp(id, QStringLiteral("Error getting transfer from id."));
    if (!transfer) return false;
    QVariantMap values = transfer->properties()->values();
    // The transfer's own secret properties leave with no answer, whatever
    // their names.
    for (const QString& key : transfer->properties()->secureKeys()) values.remove(key);
    QVariantMap answer;
    answer.insert(QStringLiteral("transfer_info"), redactSecrets(values));
    sendJson(answer, kStatusOk);
    return true;
}

Transfers5HttpHandler::Transfers5HttpHandler(QObject* parent) : Transfers4HttpHandler(parent) {
    setApiVersion(QStringLiteral("5"));
    m_transferSpecKey = QStringLiteral("transfer_spec");
}

Qk::Net::Http::IHandler* Transfers4HttpHandlerFactory::create() { return new Transfers4HttpHandler(); }

Qk::Net::Http::IHandler* Transfers5HttpHandlerFactory::create() { return new Transfers5HttpHandler(); }

}  // namespace Core

#include "moc_Transfers4HttpHandler.cpp"
