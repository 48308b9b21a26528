// The "/v5/crateo" paths of the local API (see CrateoHttpHandler.h).
#include "CrateoHttpHandler.h"

#include <QVariantList>

#include "AccountManager.h"
#include "DriveHandlerFactories.h"
#include "GuiApplication.h"
#include "HttpStatus.h"
#include "QVariantJson.h"
#include "Settings.h"
#include "TrayHandler.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/CrateoSendRequest.h"
#include "model/TaskProperties.h"
#include "qk/QkHttpRequest.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

namespace Core {

const QString CrateoHttpHandler::kSignOnPage = QStringLiteral("<html><script>window.close();</script></html>");

namespace {

using namespace HttpStatus;

const QString kGet = QStringLiteral("GET");
const QString kPost = QStringLiteral("POST");
const QString kSendPackage = QStringLiteral("sendpackage");
const QString kAutoDownload = QStringLiteral("autodownload");
const QString kShowDialog = QStringLiteral("showdialog");
const QString kSkip = QStringLiteral("skip");
const QString kSignOnPrefix = QStringLiteral("saml_completion");
const QString kAccount = QStringLiteral("account");
const QString kPaths = QStringLiteral("paths");
const QString kPackages = QStringLiteral("packages");
const QString kData = QStringLiteral("data");

// The body parsed as a JSON object; false for anything else.
bool parseObject(const QString& body, QVariantMap* map) {
    bool ok = false;
    const QVariant parsed = qvariant_json_parse(body, ok);
    if (!ok || parsed.type() != QVariant::Map) return false;
    *map = parsed.toMap();
    return true;
}

}  // namespace

CrateoHttpHandler::CrateoHttpHandler(QObject* parent) : HttpHandler(parent) {}

CrateoHttpHandler::~CrateoHttpHandler() = default;

void CrateoHttpHandler::process(Qk::Net::Http::AbstractHttpRequest* request,
                                Qk::Net::Http::AbstractHttpResponse* response) {
    m_listedOrigin.clear();
    m_echoOrigin = false;
    if (request) {
        const QString origin = request->header(QStringLiteral("Origin")).trimmed();
        // Compared exactly: an origin is scheme, host and port as the browser
        // writes them, and a near match is another site.
        if (!origin.isEmpty() && Settings::getApiAllowedOrigins().contains(origin)) m_listedOrigin = origin;
    }
    HttpHandler::process(request, response);
}

void CrateoHttpHandler::respond(const QByteArray& body, quint16 status) {
    if (m_echoOrigin && !isCancelled()) emit sendHeader(QStringLiteral("Access-Control-Allow-Origin"), m_listedOrigin);
    HttpHandler::respond(body, status);
}

CrateoHttpHandler::Action CrateoHttpHandler::actionOf(const QString& method, const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (method == kPost && parts == QStringList{kSendPackage, kShowDialog}) return Action::SendPackageDialog;
    if (method == kPost && parts == QStringList{kAutoDownload, kShowDialog}) return Action::InboxDialog;
    if (method == kPost && parts == QStringList{kAutoDownload, kSkip}) return Action::SkipPackages;
    if (method == kGet && parts == QStringList{kAutoDownload}) return Action::ListInboxes;
    if (method == kGet && parts.size() == 1 && parts.first().startsWith(kSignOnPrefix)) return Action::SignOnEnd;
    return Action::None;
}

HttpHandler::Route CrateoHttpHandler::route(const QString& method, const QString& path) const {
    switch (actionOf(method, path)) {
    case Action::None: return notFound();
    // A fixed page that changes nothing: a browser window loads it.
    case Action::SignOnEnd: return keyless();
    // A web page of a listed origin may open the dialogs; what happens then
    // is the user's decision in the dialog.
    case Action::SendPackageDialog:
    case Action::InboxDialog: return m_listedOrigin.isEmpty() ? keyed() : keyless();
    case Action::SkipPackages:
    case Action::ListInboxes: break;
    }
    return keyed();
}

void CrateoHttpHandler::processPath(QString method, QString path, QString requestString) {
    Coregui::logShellRequest("Crateo", method, path, requestString);
    const Action action = actionOf(method, path);
    m_echoOrigin = !m_listedOrigin.isEmpty() && (action == Action::SendPackageDialog || action == Action::InboxDialog);
    switch (action) {
    case Action::SendPackageDialog: showSendPackageDialog(requestString); return;
    case Action::InboxDialog: showInboxDialog(requestString); return;
    case Action::SkipPackages: skipPackages(requestString); return;
    case Action::ListInboxes: listInboxes(); return;
    case Action::SignOnEnd: endSignOn(); return;
    case Action::None: break;
    }
    sendJson(QVariantMap(), kStatusNotFound);
}

bool CrateoHttpHandler::parseBody(const QString& body, QVariantMap* map) {
    if (body.trimmed().isEmpty()) {
        map->clear();
        return true;
    }
    if (parseObject(body, map)) return true;
    // Repeated as the log shows it: a body that is no JSON object may carry
    // the key or a password where nothing tells them apart, so it is not.
    sendJson(QVariantMap(), kStatusBadRequest,
             QStringLiteral("Could not parse request as json: %1").arg(shownBody(body)));
    return false;
}

void CrateoHttpHandler::showSendPackageDialog(const QString& body) {
    QVariantMap map;
    // A body that is no JSON object opens nothing and is no error.
    if (parseObject(body, &map)) {
        auto request = QSharedPointer<CrateoSendRequest>::create();
        if (map.contains(kAccount)) request->account = map.value(kAccount).toString();
        // A package goes from the account the caller named or from none:
        // an id no account has is refused, never sent from another one.
        if (!request->account.isEmpty()) {
            const QSharedPointer<AccountManager> accounts = getAccountManager();
            if (!accounts || !accounts->findById(request->account)) {
                sendJson(QVariantMap(), kStatusNotFound,
                         QStringLiteral("Account id not found: %1").arg(request->account));
                return;
            }
        }
        for (const QVariant& entry : map.value(kPaths).toList()) {
            // The first value in key order of each non-empty object.
            const QVariantMap item = entry.toMap();
            if (!item.isEmpty()) request->paths.push_back(item.first().toString().toStdString());
        }
        Coregui::queueOnApplication([request](Coregui::GuiApplication& app) { app.showSendToDialog(request); });
    }
    sendJson(QVariantMap(), kStatusOk);
}

void CrateoHttpHandler::showInboxDialog(const QString& body) {
    QVariantMap map;
    if (!parseBody(body, &map)) return;
    const QSharedPointer<AccountManager> accounts = getAccountManager();
    QString id = map.value(kAccount).toString();
    if (id.isEmpty()) {
        const SAccount first = accounts ? accounts->firstPackageAccount() : SAccount();
        if (!first) {
            sendJson(QVariantMap(), kStatusNotFound, QStringLiteral("No Inbox accounts found."));
            return;
        }
        id = first->id();
    }
    const SAccount account = accounts && accounts->contains(id) ? accounts->item(id) : SAccount();
    if (!account) {
        sendJson(QVariantMap(), kStatusNotFound, QStringLiteral("Account id not found: %1").arg(id));
        return;
    }
    sendJson(QVariantMap(), kStatusOk);
    // The dialog runs modally: the answer is out before it opens.
    Coregui::queueOnApplication([account](Coregui::GuiApplication& app) { app.showCrateoSettingsDialog(account); });
}

void CrateoHttpHandler::skipPackages(const QString& body) {
    if (isDebugLogging()) logDebug(shownBody(body));
    QVariantMap map;
    if (!parseBody(body, &map)) return;
    const QString id = map.value(kAccount).toString();
    const QSharedPointer<CrateoInboxManager> inboxes = getCrateoInboxManager();
    const CrateoInboxManager::STask task = inboxes ? inboxes->taskForAccount(id) : nullptr;
    if (!task || !task->properties()) {
        sendJson(QVariantMap(), kStatusNotFound, QStringLiteral("Inbox account not found. %1").arg(id));
        return;
    }
    const QVariantList packages = map.value(kPackages).toList();
    if (packages.isEmpty()) {
        sendJson(QVariantMap(), kStatusBadRequest, QStringLiteral("No package ids found for key \"packages\"."));
        return;
    }
    const QVariant before = task->properties()->value(CrateoInboxProperties::kPackagesDownloaded);
    bool added = false;
    for (const QVariant& package : packages) {
        const QString packageId = package.toString();
        if (packageId.isEmpty()) continue;
        task->properties()->addPackageDownloaded(packageId);
        added = true;
    }
    // Written at once: a mark that waits for the program's end is lost when
    // it does not end cleanly, and the package would be fetched again.
    const Qk::Core::Error stored = added ? inboxes->update(task) : Qk::Core::Error();
    if (stored != 0) {
        // What the inbox reads stays what its row holds.
        if (before.isValid())
            task->properties()->setValue(CrateoInboxProperties::kPackagesDownloaded, before);
        else
            task->properties()->remove(CrateoInboxProperties::kPackagesDownloaded);
        sendNotStored(QStringLiteral("inbox settings"), stored);
        return;
    }
    sendJson(QVariantMap(), kStatusOk);
}

void CrateoHttpHandler::listInboxes() {
    const QSharedPointer<AccountManager> accounts = getAccountManager();
    const QSharedPointer<CrateoInboxManager> inboxes = getCrateoInboxManager();
    if (!accounts || !inboxes) {
        sendJson(QVariantMap(), kStatusNotFound);
        return;
    }
    QVariantList list;
    // Identifier order: the table's keys are sorted.
    for (const QString& id : accounts->keys()) {
        const CrateoInboxManager::STask task = inboxes->taskForAccount(id);
        if (!task) continue;
        // The passphrase and every other secret stay in the program.
        QVariantMap values = redactSecrets(task->values());
        for (const QString& key : task->secureKeys()) values.remove(key);
        list.append(values);
    }
    QVariantMap data;
    data.insert(kData, list);
    sendJson(data, kStatusOk);
}

void CrateoHttpHandler::endSignOn() {
    if (isCancelled()) return;
    // The page itself, not a JSON answer: the browser shows it and closes.
    emit sendHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=utf-8"));
    emit sendResponse(kStatusOk, kSignOnPage.toUtf8());
}

Qk::Net::Http::IHandler* CrateoHttpHandlerFactory::create() { return new CrateoHttpHandler(); }

}  // namespace Core

#include "moc_CrateoHttpHandler.cpp"
