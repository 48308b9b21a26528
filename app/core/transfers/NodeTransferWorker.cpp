// The Node worker: the main-thread parts of its four operations, the
// network parts on the thread pool, and the writing of their outcomes.
#include "NodeTransferWorker.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <cmath>
#include <limits>

#include "AccountManagerTexts.h"
#include "AppError.h"
#include "AuthError.h"
#include "HttpRequest.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "TransferManager.h"
#include "model/Account.h"
#include "model/AccountProperties.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/ServiceDiscovery.h"
#include "node/NodeTransfersApi.h"
#include "qk/Localisation.h"
#include "tvmgmt/MaskSecrets.h"

namespace Core {

// Drives a transfer that a Node server carries out, by starting it, polling its status and
// cancelling or removing it over HTTP. Requests from the interface and from the status timer enter
// one queue, and one operation runs at a time. Each begins on the worker's thread, where it checks
// the state and copies what it needs into a Snapshot, then does its network part on the thread
// pool. That part touches no member and returns an Outcome, a list of steps that finish and apply
// carry out in order back on the worker's thread. Only then does the next queued operation begin.
const QString NodeTransferWorker::kStatusRunning = QStringLiteral("running");
const QString NodeTransferWorker::kStatusCompleted = QStringLiteral("completed");
const QString NodeTransferWorker::kStatusCanceled = QStringLiteral("canceled");
const QString NodeTransferWorker::kStatusWaiting = QStringLiteral("waiting");
const QString NodeTransferWorker::kStatusFailed = QStringLiteral("failed");
const QString NodeTransferWorker::kStatusError = QStringLiteral("error");
const QString NodeTransferWorker::kStatusOrphaned = QStringLiteral("orphaned");
const QString NodeTransferWorker::kStatusPartiallyCompleted = QStringLiteral("partially_completed");
const QString NodeTransferWorker::kStatusReady = QStringLiteral("ready");
const QString NodeTransferWorker::kStatusTransferring = QStringLiteral("transferring");

namespace {

using Tavela::Foundation::AppError;
using Tavela::Http::HttpRequest;
using Tavela::Node::V3::NodeTransfersApi;
using Outcome = NodeTransferWorker::Outcome;
using Step = NodeTransferWorker::Step;

// Carried by the AppErrors raised here for unusable local input. It reaches setFailed the same way
// as a status from the server.
constexpr int kBadArgument = 22;
constexpr int kNotFound = 404;
// A cancel answered with this status is tried again by polling.
constexpr int kServerError = 500;
// The failure code of a transfer given up after unknown statuses: not one
// the automatic retry takes up.
constexpr int kGivenUp = -1;
constexpr double kBitsPerKilobit = 1000.0;
constexpr double kBitsPerByte = 8.0;

const QString kBearerPrefix = QStringLiteral("Bearer ");
const QString kApiNode = QStringLiteral("node");
const QString kApiVersion2 = QStringLiteral("2");
const QString kPrecalcReady = QStringLiteral("ready");

QString text(const std::string& s) { return QString::fromStdString(s); }

QString value(const NodeTransferWorker::Snapshot& s, const QString& key) { return s.transfer.value(key).toString(); }

QString transferId(const NodeTransferWorker::Snapshot& s) { return value(s, kKeyId); }

// Kilobits per second to bits per second; a rate that is not a positive
// finite number counts as 0.
quint64 toBitsPerSecond(double kbps) {
    // The negated comparison also catches NaN, for which every ordering test is false. For
    // example, 2500 kbps gives 2500000, while -1 and NaN give 0.
    if (!(kbps > 0) || !std::isfinite(kbps)) return 0;
    const double bits = kbps * kBitsPerKilobit;
    // Converting a double beyond the integer's range is undefined, so the value is capped first.
    // The limit rounds up to 2^64 as a double, which is why the test is "greater or equal".
    if (bits >= double(std::numeric_limits<quint64>::max())) return std::numeric_limits<quint64>::max();
    return quint64(bits);
}

void addValue(Outcome& o, const QString& key, const QVariant& v) { o.steps.append(Step::value(key, v)); }
void addFailure(Outcome& o, int code, const QString& message) { o.steps.append(Step::failure(code, message)); }
void addTimer(Outcome& o, bool start) { o.steps.append(start ? Step::startTimer() : Step::stopTimer()); }

// The state written on every "running" poll, with counters, the last
// session's rates and, once the size is known, progress and the estimate.
void progressUpdate(Outcome& o, const Tavela::Node::V3::Transfer& t) {
    addValue(o, TaskProperties::kState, TaskState::Running);
    addValue(o, TransferProperties::kBytesWritten, qulonglong(t.bytesWritten));
    addValue(o, TransferProperties::kMicroSecondsElapsed, qulonglong(t.elapsedUsec));
    addValue(o, TransferProperties::kBitRate, qulonglong(toBitsPerSecond(t.avgRateKbps)));

    // Only the newest session counts. With no session, or an empty last entry, the rates written
    // earlier stay as they are.
    if (!t.sessions.empty() && t.sessions.back()) {
        const auto& last = *t.sessions.back();
        addValue(o, TransferProperties::kMinimumRate, qulonglong(toBitsPerSecond(double(last.minRateKbps))));
        addValue(o, TransferProperties::kMinimumLocked, true);
        addValue(o, TransferProperties::kTargetRate, qulonglong(toBitsPerSecond(double(last.targetRateKbps))));
        addValue(o, TransferProperties::kTargetRateLocked, true);
    }

    // Before the server has finished its size calculation there is no total to measure against.
    // Returning here leaves secondsKnown false, so apply keeps the previous estimate, and progress
    // is not touched.
    if (!t.precalc || text(t.precalc->status) != kPrecalcReady) return;
    const quint64 expected = t.precalc->bytesExpected;
    const quint64 files = t.precalc->filesExpected;
    const quint64 written = t.bytesWritten;
    const quint64 completed = t.filesCompleted;
    addValue(o, TransferProperties::kBytesExpected, qulonglong(expected));
    quint64 remaining = 0;
    quint32 seconds = 0;
    // Tested before subtracting because the values are unsigned and would wrap. With 1000 bytes
    // expected and 250 written, 750 remain and progress is 0.25.
    if (expected > written) {
        remaining = expected - written;
        addValue(o, TransferProperties::kProgress, double(written) / double(expected));
        // Without a measured rate there is no finite estimate: 0 stands for
        // "unknown", as before the first estimate.
        if (t.avgRateKbps > 0 && std::isfinite(t.avgRateKbps)) {
            // Bytes over 1000 over kbps, times 8, gives seconds. For 1000000 bytes left at 8000
            // kbps that is 1000, then 0.125, then 1 second. Fractions are cut off and huge results
            // are capped.
            const double estimate = double(remaining) / kBitsPerKilobit / t.avgRateKbps * kBitsPerByte;
            seconds = estimate >= double(std::numeric_limits<quint32>::max()) ? std::numeric_limits<quint32>::max()
                                                                              : quint32(estimate);
        }
    } else if (files > completed) {
        // With no bytes left to write, as with empty files, progress follows the file count: 3 of
        // 4 files gives 0.75. If the files are done too, progress keeps its last value.
        addValue(o, TransferProperties::kProgress, double(completed) / double(files));
    }
    // Set even when the estimate is 0, so that a stale number from an earlier poll is replaced.
    o.secondsKnown = true;
    o.seconds = seconds;
    if (isDebugLogging())
        logDebug(QStringLiteral("Expected: %1, Written: %2, Bytes Remaining:, %3, Remaining Seconds: %4")
                     .arg(expected)
                     .arg(written)
                     .arg(remaining)
                     .arg(seconds));
}

// Runs one network part on the pool; exceptions other than the ones the
// part handles itself are logged and give an empty outcome.
class NetworkRun : public QRunnable {
public:
    // Both callables are moved in and owned by the run, so they live as long as the task does.
    NetworkRun(std::function<Outcome()> work, std::function<void(const Outcome&)> done)
        : m_work(std::move(work)), m_done(std::move(done)) {}
    void run() override {
        Outcome outcome;
        try {
            // Nothing may escape from run, since an exception leaving a pool thread would end the
            // program. On a throw the outcome keeps its default and carries no steps.
            outcome = m_work();
        } catch (const AppError& e) {
            logError(QStringLiteral("Node transfer request ended with an error: %1").arg(text(e.what())));
        } catch (const Exception& e) {
            logException(e);
        } catch (const std::exception& e) {
            logError(QStringLiteral("Node transfer request ended with an error: %1").arg(text(e.what())));
        } catch (...) {
            logError(QStringLiteral("Node transfer request ended with an unknown error"));
        }
        // Reached on every path. Without this call m_current would stay occupied, no later
        // operation would begin, and the destructor would wait forever.
        m_done(outcome);
    }

private:
    std::function<Outcome()> m_work;
    std::function<void(const Outcome&)> m_done;
};

}  // namespace

// ---- outcome steps ----

NodeTransferWorker::Step NodeTransferWorker::Step::value(const QString& key, const QVariant& v) {
    Step s;
    s.kind = Kind::Value;
    s.key = key;
    s.data = v;
    return s;
}

// The message travels in data, the field that Value steps use for their value; the code has a
// field of its own.
NodeTransferWorker::Step NodeTransferWorker::Step::failure(int code, const QString& message) {
    Step s;
    s.kind = Kind::Fail;
    s.code = code;
    s.data = message;
    return s;
}

// Carries no interval; apply supplies m_statusIntervalMs when it emits the signal.
NodeTransferWorker::Step NodeTransferWorker::Step::startTimer() {
    Step s;
    s.kind = Kind::StartTimer;
    return s;
}

NodeTransferWorker::Step NodeTransferWorker::Step::stopTimer() {
    Step s;
    s.kind = Kind::StopTimer;
    return s;
}

// ---- construction ----

NodeTransferWorker::NodeTransferWorker(std::shared_ptr<TransferProperties> properties, QObject* parent)
    : ITransferWorker(std::move(properties), parent) {
    try {
        // Resolved once and then shared with each network part. If this fails, m_api stays null
        // and takeSnapshot throws the reason kept in m_apiError.
        m_api = Tavela::Foundation::ServiceLocator::resolveNamed<NodeTransfersApi>();
    } catch (const AppError& e) {
        // Every operation then fails with this reason instead of crashing.
        logError(QStringLiteral("Node transfers client unavailable: %1").arg(text(e.what())));
        m_apiError = text(e.what());
    }
    // Repeats until stopped. A tick that comes while a poll is waiting or running is dropped by
    // request, so slow answers do not pile up.
    m_statusTimer.setSingleShot(false);
    connect(&m_statusTimer, &QTimer::timeout, this, &NodeTransferWorker::onStatsTimeout);
    // The worker listens to its own two signals, so the timer is started and stopped through these
    // slots rather than directly by the steps.
    connect(this, &NodeTransferWorker::startTimer, this, &NodeTransferWorker::onStartTimer);
    connect(this, &NodeTransferWorker::stopTimer, this, &NodeTransferWorker::onStopTimer);
}

NodeTransferWorker::~NodeTransferWorker() {
    // No new operation may begin from here on. The wait below then blocks this thread until the
    // current network part has returned, so a slow request delays destruction.
    m_statusTimer.stop();
    m_queue.clear();
    // A network part still running posts its outcome to this object; once
    // it has, the outcome is discarded with the object's posted events.
    QMutexLocker hold(&m_runLock);
    while (m_running) m_runDone.wait(&m_runLock);
}

// ---- the interface ----

void NodeTransferWorker::testCredentials(std::shared_ptr<TransferProperties>) { emit testCredentialsResult(true); }

// The figure from the last poll that knew the size. It is not counted down between polls, and
// beginStart sets it back to 0.
int NodeTransferWorker::secondsRemaining() { return int(m_secondsRemaining); }

void NodeTransferWorker::requestStart() { request(Op::Start); }

void NodeTransferWorker::cancel() { request(Op::Cancel); }

void NodeTransferWorker::remove() { request(Op::Remove); }

void NodeTransferWorker::onStatsTimeout() { request(Op::Poll); }

// Starting a QTimer that is already active restarts it with the new interval, so repeated start
// steps leave a single timer running.
void NodeTransferWorker::onStartTimer(int interval) { m_statusTimer.start(interval); }

void NodeTransferWorker::onStopTimer() { m_statusTimer.stop(); }

// Cancel and Remove count as one kind, so either is dropped while the other is waiting or running.
// Start and Poll clash only with themselves.
bool NodeTransferWorker::isBusy(Op op) const {
    auto sameKind = [op](Op other) {
        if (op == Op::Cancel || op == Op::Remove) return other == Op::Cancel || other == Op::Remove;
        return other == op;
    };
    if (sameKind(m_current)) return true;
    for (Op waiting : m_queue)
        if (sameKind(waiting)) return true;
    return false;
}

void NodeTransferWorker::request(Op op) {
    // One of its kind waiting or running: dropped, not queued.
    if (isBusy(op)) return;
    // Appended even when the worker is idle; runNext takes it out again at once if no operation is
    // current.
    m_queue.append(op);
    runNext();
}

void NodeTransferWorker::runNext() {
    // An operation that ends in its main-thread part frees the slot and the loop tries the next
    // one. A submitted one keeps m_current set, which ends the loop until finish calls back.
    while (m_current == Op::None && !m_queue.isEmpty()) {
        const Op op = m_queue.takeFirst();
        // Set before the begin method runs, because that method emits signals and changes the
        // record. A request made in response is then queued instead of starting inside this one.
        m_current = op;
        bool submitted = false;
        switch (op) {
        case Op::Start: submitted = beginStart(); break;
        case Op::Cancel: submitted = beginCancel(false); break;
        case Op::Remove: submitted = beginCancel(true); break;
        case Op::Poll: submitted = beginPoll(); break;
        case Op::None: break;
        }
        if (!submitted) m_current = Op::None;
    }
}

void NodeTransferWorker::submit(std::function<Outcome()> work) {
    {
        // Raised before the pool gets the task, so the destructor cannot overlook a run that has
        // been handed over but has not begun.
        QMutexLocker hold(&m_runLock);
        m_running = true;
    }
    auto done = [this](const Outcome& outcome) {
        // The worker waits for this run before it goes, so it is still
        // there to receive the outcome on its own thread.
        QMetaObject::invokeMethod(
            this, [this, outcome]() { finish(outcome); }, Qt::QueuedConnection);
        // Cleared only after the outcome has been posted, because the destructor may proceed once
        // the flag is down and "this" must still exist for the posting. Waking under the lock also
        // keeps m_runDone alive until this thread is through with it.
        QMutexLocker hold(&m_runLock);
        m_running = false;
        m_runDone.wakeAll();
    };
    // The pool deletes the runnable after run, which is QRunnable's default, so nobody here keeps
    // the pointer.
    QThreadPool::globalInstance()->start(new NetworkRun(std::move(work), std::move(done)));
}

void NodeTransferWorker::finish(const Outcome& outcome) {
    // False means the worker was destroyed while the steps ran, so no member may be touched after
    // it. The slot is freed only after all steps, which keeps requests raised by them in the
    // queue.
    if (!apply(outcome)) return;
    m_current = Op::None;
    runNext();
}

bool NodeTransferWorker::apply(const Outcome& outcome) {
    // Both counters are updated here, on the worker's thread, and before any step that could end
    // the worker.
    if (outcome.secondsKnown) m_secondsRemaining = outcome.seconds;
    if (outcome.unknownStatus) ++m_unknownStatusCount;
    // A change may end the transfer and with it this worker (a removal the
    // manager prunes at once): the record is held here, and each step first
    // checks that the worker is still there.
    const std::shared_ptr<TransferProperties> properties = m_properties;
    // True because the worker still exists and may go on with its queue; only the steps are
    // skipped.
    if (!properties) return true;
    QPointer<NodeTransferWorker> self(this);
    for (const Step& step : outcome.steps) {
        if (!self) return false;
        switch (step.kind) {
        case Step::Kind::Value:
            if (step.key == TaskProperties::kState)
                properties->setState(step.data.toString());
            else
                properties->setValue(step.key, step.data);
            break;
        case Step::Kind::Fail: properties->setFailed(step.code, step.data.toString()); break;
        case Step::Kind::StartTimer: emit startTimer(m_statusIntervalMs); break;
        case Step::Kind::StopTimer: emit stopTimer(); break;
        }
    }
    // The loop checks before each step, so the effect of the last one has to be checked here.
    return !self.isNull();
}

// ---- the copy and the base request ----

NodeTransferWorker::Snapshot NodeTransferWorker::takeSnapshot() const {
    // Copies everything the network part will need while still on the worker's thread, so the pool
    // never reads the live record. Anything lacking is thrown as an AppError, which each begin
    // method turns into failure steps.
    if (!m_properties) throw AppError(kBadArgument, "Transfer properties null.");
    if (!m_api) throw AppError(0, m_apiError.toStdString());
    Snapshot s;
    s.transfer = m_properties->values();
    const QString accountId = m_properties->accountId();
    if (accountId.isEmpty()) throw AppError(kBadArgument, "Account id is empty");
    std::shared_ptr<Account> account = transferAccountById(accountId);
    if (!account) throw AppError(kBadArgument, "Account is missing");
    std::shared_ptr<AccountProperties> p = account->properties();
    if (!p) throw AppError(kBadArgument, "Account properties null");
    s.cloudAccount = account->isCloudAccount();
    s.accountId = accountId;
    s.ssoHostType = p->ssoHostType();
    // Builds a separate record from the copied values. Later edits to the account do not reach a
    // request that is already under way.
    s.account = std::make_shared<const AccountProperties>(p->values());
    s.password = p->password();
    if (!s.cloudAccount) {
        // Read from the record each time, so a changed capability list
        // applies from the next request on.
        NodeApiCaps caps;
        try {
            caps.fromVariantMap(p->nodeServices());
        } catch (const Exception&) {
            // No usable list: the account's host serves the calls.
        }
        // A missing or unreadable capability list leaves the address empty, which selects the
        // account's host on the next line.
        s.nodeApiUrl = caps.findCapability(kApiNode, kApiVersion2).url;
        if (s.nodeApiUrl.isEmpty()) s.nodeApiUrl = p->host();
    }
    return s;
}

HttpRequest NodeTransferWorker::getBaseRequest(const Snapshot& s) {
    HttpRequest request;
    // Runs on a pool thread and reads the snapshot, not the worker's members. The access key comes
    // from the transfer for both kinds of account.
    request.setAccessKey(value(s, TransferProperties::kNodeAccessKey).toStdString());
    QString token;
    QString url;
    if (s.cloudAccount) {
        // For a cloud account both the token and the host come from the transfer's own values; for
        // the others they come from the sign-on adapter and the account.
        token = value(s, TransferProperties::kToken);
        // The stored token may carry its scheme word; it is sent once.
        if (token.startsWith(kBearerPrefix)) token = token.mid(kBearerPrefix.size());
        url = value(s, TransferProperties::kNodeHost);
    } else {
        url = s.nodeApiUrl;
        // Sign-on tokens are kept per account id.
        token = getSsoAdapter()->refreshToken(s.accountId, s.ssoHostType, false);
        // The scheme word is put back once when the header is set, so "Bearer abc" and "abc" both
        // end as "Bearer abc".
        if (token.startsWith(kBearerPrefix)) token = token.mid(kBearerPrefix.size());
        // A signed-on account without a password has nothing to fall back
        // on: the transfer fails with the sign-on's reason, which the user
        // sees, instead of going out with empty credentials.
        const bool signedOn = s.account->authenticationType() == AccountProperties::kOAuth;
        // The refusal needs all three conditions. A signed-on account that has a password goes on
        // with basic credentials when no token is available.
        if (signedOn && token.isEmpty() && s.password.isEmpty())
            throw AppError(AccountTexts::kSignOnRefused,
                           AccountTexts::signOnRefusal(s.account->name(), s.accountId).toStdString());
    }
    request.setUrl(Tavela::Http::HttpUrl(url.toStdString()));
    // One "Authorization" header: the bearer token when there is one, else
    // the account's basic credentials; the password is not even handed to
    // the request when a token speaks for the account.
    if (!token.isEmpty()) {
        request.setBearerToken((kBearerPrefix + token).toStdString());
    } else {
        request.setUser(s.account->effectiveUser().toStdString());
        request.setPassword(s.password.toStdString());
    }
    return request;
}

// ---- start ----

bool NodeTransferWorker::beginStart() {
    if (!m_properties) return false;
    // A restarted transfer begins afresh: unknown statuses from an earlier run do not count
    // towards giving up on this one.
    m_secondsRemaining = 0;
    m_unknownStatusCount = 0;
    Snapshot snapshot;
    try {
        snapshot = takeSnapshot();
    } catch (const AppError& e) {
        // Applied directly, since nothing went to the pool. The id is read from the record because
        // the snapshot was not filled.
        Outcome o = startFailure(m_properties->id(), e);
        apply(o);
        return false;
    }
    std::shared_ptr<NodeTransfersApi> api = m_api;
    // Captures the client and the snapshot by value and leaves out "this", so the network part
    // holds its own references and cannot reach worker state.
    submit([api, snapshot]() { return startTransfer(*api, snapshot); });
    return true;
}

NodeTransferWorker::Outcome NodeTransferWorker::startFailure(const QString& id, const AppError& e) {
    Outcome o;
    logError(QStringLiteral("Could not start transfer %1. %2").arg(id, text(e.what())));
    // Placed before the failure because setFailed may end the worker, and apply then skips the
    // remaining steps.
    addTimer(o, false);
    // Only the text is replaced for a 404; the code is still handed on unchanged.
    const QString message = e.code() == kNotFound
                                ? QString::fromStdString(TVLOCAL::format("Resource not found. Cannot start transfer."))
                                : text(e.what());
    addFailure(o, e.code(), message);
    return o;
}

NodeTransferWorker::Outcome NodeTransferWorker::startTransfer(NodeTransfersApi& api, const Snapshot& s) {
    using Tavela::Node::V2::TransferSpecWrapper;
    try {
        // Built inside the try block, so a refused sign-on ends as a failed start like an error
        // from the server.
        HttpRequest request = getBaseRequest(s);
        const std::string input = value(s, TransferProperties::kInput).toStdString();
        std::shared_ptr<TransferSpecWrapper> wrapper = Tavela::Foundation::fromJsonString<TransferSpecWrapper>(input);
        // The input is the caller's text: anything but a wrapper with a
        // spec fails the start instead of posting an empty transfer.
        if (!wrapper || !wrapper->transferSpec) throw AppError(kBadArgument, "Transfer input is not a transfer spec.");
        std::shared_ptr<Tavela::Node::V2::TransferSpec> spec = wrapper->transferSpec;
        // Only share tags travel to the server.
        if (!spec->tags || !spec->tags->tavela || !spec->tags->tavela->shares) spec->tags.reset();

        auto response = api.startTransfer(request, spec);
        // An error record in the body is looked at before the HTTP status, because it carries a
        // message meant for the user.
        if (response.item && response.item->error) {
            const auto& error = *response.item->error;
            throw AppError(int(uint32_t(error.code)), error.userMessage);
        }
        // An error status is an error even when its body parsed as a record.
        if (response.isError()) response.checkStatus();

        Outcome o;
        // The node id comes before the timer step, because beginPoll sends no request while the id
        // is empty.
        if (response.item) addValue(o, TransferProperties::kNodeTransferId, text(response.item->id));
        addValue(o, TransferProperties::kMicroSecondsElapsed, qulonglong(0));
        addTimer(o, true);
        return o;
    } catch (const AppError& e) {
        return startFailure(transferId(s), e);
    }
}

// ---- status poll ----

bool NodeTransferWorker::beginPoll() {
    if (!m_properties) return false;
    Snapshot snapshot;
    try {
        snapshot = takeSnapshot();
    } catch (const AppError& e) {
        // A snapshot that cannot be taken, for example because the account is gone, ends the
        // polling and fails the transfer.
        apply(pollFailure(m_properties->id(), e));
        return false;
    }
    if (m_properties->nodeTransferId().isEmpty()) {
        logWarning(QStringLiteral("Transfer %1 has no node id. Setting transfer to stopped.").arg(m_properties->id()));
        return false;
    }
    if (m_properties->state() == TaskState::Removed) {
        // Polling a removed transfer has no purpose, so the timer is stopped here and no request
        // goes out.
        emit stopTimer();
        return false;
    }
    std::shared_ptr<NodeTransfersApi> api = m_api;
    // Copied because the pool part decides about giving up but may not read the member. Only one
    // operation runs at a time, so the copy cannot go stale.
    const int unknownSoFar = m_unknownStatusCount;
    submit([api, snapshot, unknownSoFar]() { return getTransferStats(*api, snapshot, unknownSoFar); });
    return true;
}

NodeTransferWorker::Outcome NodeTransferWorker::pollFailure(const QString& id, const AppError& e) {
    Outcome o;
    logError(QStringLiteral("Could not retrieve status. %1. %2 ").arg(id, text(e.what())));
    // One AppError during a poll is enough to end the polling and fail the transfer; there is no
    // second attempt here.
    addTimer(o, false);
    addFailure(o, e.code(), text(e.what()));
    return o;
}

NodeTransferWorker::Outcome NodeTransferWorker::getTransferStats(NodeTransfersApi& api, const Snapshot& s,
                                                                 int unknownSoFar) {
    try {
        HttpRequest request = getBaseRequest(s);
        Tavela::Node::V3::NodeTransferQuery query;
        query.transferId = value(s, TransferProperties::kNodeTransferId).toStdString();
        auto response = api.getTransfers(request, query);

        Outcome o;
        if (response.isError()) {
            const QString errorText = text(response.errorMessage);
            logError(errorText);
            addTimer(o, false);
            // The first text that is not empty wins: the response's own message, then the record's
            // user message, then its reason.
            QString message = errorText;
            if (message.isEmpty() && response.item && response.item->error) {
                message = text(response.item->error->userMessage);
                if (message.isEmpty()) message = text(response.item->error->reason);
            }
            addFailure(o, response.status, message);
            return o;
        }
        // A successful answer without a record changes nothing. The timer keeps running, so the
        // next tick asks again.
        if (!response.item) return o;

        const Tavela::Node::V3::Transfer& t = *response.item;
        // Both times are written whatever the status is, including one that is not recognised.
        addValue(o, TransferProperties::kStartTime, qulonglong(t.startTimeUsec));
        addValue(o, TransferProperties::kEndTime, qulonglong(t.endTimeUsec));
        const QString status = text(t.status);
        if (status == kStatusRunning) {
            progressUpdate(o, t);
        } else if (status == kStatusCompleted) {
            addValue(o, TaskProperties::kState, TaskState::Finished);
            addTimer(o, false);
        } else if (status == kStatusCanceled) {
            addValue(o, TaskProperties::kState, TaskState::Stopped);
            addTimer(o, false);
        } else if (status == kStatusWaiting) {
            // Only logged: the state stays as it is and the timer goes on, so a later poll sees
            // the transfer begin.
            logInfo(QStringLiteral("Transfer waiting. %1").arg(transferId(s)));
        } else if (status == kStatusFailed) {
            // A final outcome like the others: reported once, polling ends.
            addTimer(o, false);
            addFailure(o, int(uint32_t(t.errorCode)), text(t.errorDesc));
        } else {
            // Takes in every status without a branch above, including named ones such as
            // "orphaned" and "partially_completed". The record is masked before it is logged.
            const std::string record = Tavela::Foundation::toJsonString(response.item, false);
            logWarning(QStringLiteral("Error: Unknown status from transfer %1: %2. Response: %3")
                           .arg(transferId(s), status, text(Tavela::Foundation::maskSecrets(record))));
            o.unknownStatus = true;
            // This poll is not in unknownSoFar yet, as apply adds it later, hence the 1. A limit
            // of 3, say, would be reached with 2 counted before.
            if (unknownSoFar + 1 >= kUnknownStatusLimit) {
                const QString message = status.isEmpty()
                                            ? QStringLiteral("Could not retrieve status for transfer. Giving up.")
                                            : QStringLiteral("Unknown status: ") + status;
                logError(QStringLiteral("Could not retrieve status. %1. %2 ").arg(transferId(s), message));
                addTimer(o, false);
                addFailure(o, kGivenUp, message);
            }
        }
        return o;
    } catch (const AppError& e) {
        return pollFailure(transferId(s), e);
    }
}

// ---- cancel and remove ----

bool NodeTransferWorker::beginCancel(bool forRemove) {
    if (!m_properties) return false;
    const QString id = m_properties->id();
    const QString state = m_properties->state();
    // Becomes true only for a transfer in some other state than those listed below that has a node
    // id, so there may be something on the server to cancel.
    bool askServer = false;
    if (state == TaskState::Finished || state == TaskState::Removed || state == TaskState::Failed ||
        state == TaskState::Stopped) {
        // Nothing to stop.
    } else if (state == TaskState::Queued || state == TaskState::New || state == TaskState::Stopping) {
        // These states end locally: the record goes to Stopped, and a plain cancel sends no
        // request.
        emit stopTimer();
        m_properties->setState(TaskState::Stopped);
    } else {
        emit stopTimer();
        // Shown while the request is under way; pauseTransfer writes Stopped once the server has
        // accepted the cancel.
        m_properties->setState(TaskState::Stopping);
        if (m_properties->nodeTransferId().isEmpty()) {
            logWarning(QStringLiteral("Transfer %1 has no node id. Setting transfer to stopped.").arg(id));
            m_properties->setState(TaskState::Stopped);
        } else {
            askServer = true;
        }
    }
    // A plain cancel with nothing to stop on the server is done here. A removal goes on, because
    // an ended transfer may still have to be removed there.
    if (!forRemove && !askServer) return false;

    Snapshot snapshot;
    try {
        snapshot = takeSnapshot();
    } catch (const AppError& e) {
        Outcome o;
        // The two halves treat errors differently: an active transfer is failed when its cancel
        // cannot be sent, while one that had already ended keeps its state when only the removal
        // cannot.
        if (askServer) stopFailure(o, id, e, true);
        if (forRemove) stopFailure(o, id, e, false);
        apply(o);
        return false;
    }
    if (forRemove && !askServer && value(snapshot, TransferProperties::kNodeTransferId).isEmpty()) {
        logWarning(QStringLiteral("Transfer %1 has no node id. Setting transfer to stopped.").arg(id));
        return false;
    }
    std::shared_ptr<NodeTransfersApi> api = m_api;
    if (forRemove)
        submit([api, snapshot, askServer]() { return removeTransfer(*api, snapshot, askServer); });
    else
        submit([api, snapshot]() { return pauseTransfer(*api, snapshot); });
    return true;
}

void NodeTransferWorker::stopFailure(Outcome& o, const QString& id, const AppError& e, bool failOnOther) {
    logError(QStringLiteral("Could not stop transfer %1. %2 ").arg(id, text(e.what())));
    // beginCancel may have stopped the timer, so it is started again and later polls read the
    // server's view. Other codes fail the transfer only when failOnOther is set, and are otherwise
    // just logged.
    if (e.code() == kServerError) {
        addTimer(o, true);
    } else if (failOnOther) {
        addTimer(o, false);
        addFailure(o, e.code(), text(e.what()));
    }
}

NodeTransferWorker::Outcome NodeTransferWorker::pauseTransfer(NodeTransfersApi& api, const Snapshot& s) {
    Outcome o;
    try {
        HttpRequest request = getBaseRequest(s);
        auto response = api.cancelTransfer(request, value(s, TransferProperties::kNodeTransferId).toStdString());
        // Has to come before the state step, so that an error status goes to stopFailure and
        // Stopped is not recorded.
        response.checkStatus();
        addValue(o, TaskProperties::kState, TaskState::Stopped);
    } catch (const AppError& e) {
        stopFailure(o, transferId(s), e, true);
    }
    return o;
}

NodeTransferWorker::Outcome NodeTransferWorker::removeTransfer(NodeTransfersApi& api, const Snapshot& s,
                                                               bool cancelFirst) {
    Outcome o;
    // Its steps stay at the front of the list and the removal adds its own behind them. If both
    // succeed, apply sets Stopped, stops the timer and sets Removed. A failed cancel does not keep
    // the removal from being tried.
    if (cancelFirst) o = pauseTransfer(api, s);
    const std::string nodeId = value(s, TransferProperties::kNodeTransferId).toStdString();
    if (nodeId.empty()) {
        logWarning(QStringLiteral("Transfer %1 has no node id. Setting transfer to stopped.").arg(transferId(s)));
        return o;
    }
    try {
        HttpRequest request = getBaseRequest(s);
        // The removal uses the same client call as the cancel, so a transfer that was active gets
        // it twice.
        auto response = api.cancelTransfer(request, nodeId);
        response.checkStatus();
        // Comes before the Removed state, since that change may end the worker and with it the
        // remaining steps.
        addTimer(o, false);
        addValue(o, TaskProperties::kState, TaskState::Removed);
    } catch (const AppError& e) {
        // A failed removal leaves the transfer as it is.
        stopFailure(o, transferId(s), e, false);
    }
    return o;
}

}  // namespace Core

#include "moc_NodeTransferWorker.cpp"
