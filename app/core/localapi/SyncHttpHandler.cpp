// The "/v5/sync" paths of the local API (see SyncHttpHandler.h).
#include "SyncHttpHandler.h"

#include <QVariantList>

#include "HttpStatus.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/CoreServices.h"
#include "model/SyncProperties.h"

namespace Core {

namespace {

using namespace HttpStatus;
// A task that refused the action: the request was understood but the
// task's state does not allow it.
constexpr quint16 kStatusConflict = 409;

const QString kSyncGet = QStringLiteral("GET");
const QString kSyncPost = QStringLiteral("POST");
const QString kStatus = QStringLiteral("status");
const QString kStop = QStringLiteral("stop");
const QString kPause = QStringLiteral("pause");
const QString kResume = QStringLiteral("resume");

}  // namespace

// The module is looked up once, here, and may be null; isReady() tests it on each request.
SyncHttpHandler::SyncHttpHandler(QObject* parent) : HttpHandler(parent), m_module(getSyncModule()) {}

SyncHttpHandler::~SyncHttpHandler() = default;

void SyncHttpHandler::processPath(QString method, QString path, QString requestString) {
    logInfo(QStringLiteral("Sync request: %1 %2 %3").arg(method, shownText(path), shownBody(requestString)));
    // Lower-casing lets "/ABC/Pause/" arrive as "abc" and "pause": the action then matches its
    // lower-case constant, and findTask() has to ignore case because the account id was lowered
    // too. Empty parts are dropped, so leading, trailing and doubled slashes do not change the
    // count. The method is compared as it came.
    const QStringList parts = path.toLower().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (method == kSyncPost && parts.size() == 2) {
        runAction(parts.at(0), parts.at(1));
        return;
    }
    if (method == kSyncGet && parts.isEmpty()) {
        listTasks();
        return;
    }
    if (method == kSyncGet && parts.size() == 1) {
        getTask(parts.at(0));
        return;
    }
    // A second part other than "status" falls through to the 404, as does a GET with three parts
    // or more.
    if (method == kSyncGet && parts.size() == 2 && parts.at(1) == kStatus) {
        taskState(parts.at(0));
        return;
    }
    notFound();
}

// Has to hold before findTask() or listTasks() goes through the task list, since both use m_module
// without a check of their own.
bool SyncHttpHandler::isReady() const { return m_module && m_module->isInitialized(); }

// Returns the first task whose account id matches, or a null pointer; null entries in the list are
// skipped.
QSharedPointer<tavelamirra::SyncTask> SyncHttpHandler::findTask(const QString& accountId) const {
    for (const QSharedPointer<tavelamirra::SyncTask>& task : m_module->taskItems())
        if (task && task->accountId().compare(accountId, Qt::CaseInsensitive) == 0) return task;
    return QSharedPointer<tavelamirra::SyncTask>();
}

// One answer for a module that is not ready, an unknown account, an unknown action and an unknown
// path, so a client cannot tell them apart by status.
void SyncHttpHandler::notFound() { sendJson(QVariantMap(), kStatusNotFound, QString(), true); }

void SyncHttpHandler::listTasks() {
    if (!isReady()) return notFound();
    // With no tasks this stays an empty list and the answer is still 200, unlike the 404 of a
    // module that is not ready.
    QVariantList data;
    for (const QSharedPointer<tavelamirra::SyncTask>& task : m_module->taskItems())
        if (task) data.append(task->properties()->values());
    sendJson(QVariantMap{{QStringLiteral("data"), data}}, kStatusOk, QString(), true);
}

void SyncHttpHandler::getTask(const QString& accountId) {
    if (!isReady()) return notFound();
    const QSharedPointer<tavelamirra::SyncTask> task = findTask(accountId);
    if (!task) return notFound();
    sendJson(QVariantMap{{QStringLiteral("data"), task->properties()->values()}}, kStatusOk, QString(), true);
}

void SyncHttpHandler::taskState(const QString& accountId) {
    if (!isReady()) return notFound();
    const QSharedPointer<tavelamirra::SyncTask> task = findTask(accountId);
    if (!task) return notFound();
    // The state sits at the top level of the answer, not under "data" as in listTasks() and
    // getTask().
    QVariantMap state{{QStringLiteral("state"), task->stateName()}};
    const tavelamirra::SyncTask::Failure& failure = task->lastFailure();
    // "error" is present only when the task has a failure text. Its time is sent in UTC: 14:00 at
    // two hours ahead of UTC ends in "T12:00:00Z".
    if (!failure.text.isEmpty())
        state.insert(QStringLiteral("error"),
                     QVariantMap{{QStringLiteral("message"), failure.text},
                                 {QStringLiteral("time"), failure.time.toUTC().toString(Qt::ISODate)}});
    sendJson(state, kStatusOk, QString(), true);
}

// The account is looked up before the action is compared, so nothing is called on a task unless
// both are known. "resume" maps to start(). A task that returns an error gives 409 with the
// error's text.
void SyncHttpHandler::runAction(const QString& accountId, const QString& action) {
    if (!isReady()) return notFound();
    const QSharedPointer<tavelamirra::SyncTask> task = findTask(accountId);
    if (!task) return notFound();
    tavelamirra::SyncError error;
    if (action == kStop)
        error = task->stop();
    else if (action == kPause)
        error = task->pause();
    else if (action == kResume)
        error = task->start();
    else
        return notFound();
    if (error.type() != tavelamirra::SyncError::NoError) {
        sendJson(QVariantMap(), kStatusConflict, error.toString(), true);
        return;
    }
    sendJson(QVariantMap(), kStatusOk, QString(), true);
}

Qk::Net::Http::IHandler* SyncHttpHandlerFactory::create() { return new SyncHttpHandler(); }

}  // namespace Core

#include "moc_SyncHttpHandler.cpp"
