// The contact models of the send window: completion lists and recipient
// splitting for package-exchange and cloud Files accounts.
#include "ContactModel.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>

#include "AccountManagerTexts.h"
#include "CrateoServices.h"
#include "FilesApi.h"
#include "ServiceContainer.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"

namespace Core {

namespace {

void trace(const QString& line) {
    if (isTraceLogging()) logTrace(line);
}

const QString kUsersTag = QStringLiteral("users");
const QString kExternalTag = QStringLiteral("external-users");
const QString kGroupsTag = QStringLiteral("workgroups");
const std::string kUserSource = "user";
const std::string kGroupSource = "group";

}  // namespace

// ---- ContactModel ----

ContactModel::ContactModel(QObject* parent) : QStringListModel(parent) {
    // Every change of the list, whichever way it comes.
    const auto forget = [this]() { m_wholeKnown = false; };
    connect(this, &QAbstractItemModel::modelReset, this, forget);
    connect(this, &QAbstractItemModel::rowsInserted, this, forget);
    connect(this, &QAbstractItemModel::rowsRemoved, this, forget);
    connect(this, &QAbstractItemModel::dataChanged, this, forget);
}

ContactModel::~ContactModel() = default;

namespace {

// A text edit's plain text has a line feed for a paragraph break; pasted
// text may bring carriage returns and the Unicode line and paragraph
// separators.
const QString& separatorChars() {
    static const QString chars =
        QStringLiteral(";,\r\n") + QChar(QChar::LineSeparator) + QChar(QChar::ParagraphSeparator);
    return chars;
}

bool isSeparator(QChar c) { return separatorChars().contains(c); }

}  // namespace

const QRegularExpression& ContactModel::separators() {
    static const QRegularExpression re(QLatin1Char('[') + QRegularExpression::escape(separatorChars()) +
                                       QLatin1Char(']'));
    return re;
}

const QStringList& ContactModel::wholeEntries() const {
    if (m_wholeKnown) return m_wholeEntries;
    m_wholeEntries.clear();
    for (const QString& entry : stringList())
        if (entry.contains(separators())) m_wholeEntries << entry.trimmed();
    std::stable_sort(m_wholeEntries.begin(), m_wholeEntries.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    m_wholeKnown = true;
    return m_wholeEntries;
}

QStringList ContactModel::recipientPieces(const QString& text) const {
    const QStringList& whole = wholeEntries();
    QStringList out;
    int at = 0;
    while (at < text.size()) {
        if (text.at(at).isSpace() || isSeparator(text.at(at))) {
            ++at;
            continue;
        }
        // An entry counts only as all of its piece: blanks may follow it,
        // nothing else before the next separator.
        int end = -1;
        for (const QString& entry : whole) {
            if (entry.isEmpty() || !text.midRef(at).startsWith(entry)) continue;
            int after = at + entry.size();
            while (after < text.size() && text.at(after).isSpace() && !isSeparator(text.at(after))) ++after;
            if (after == text.size() || isSeparator(text.at(after))) {
                out << entry;
                end = after;
                break;
            }
        }
        if (end < 0) {
            end = text.indexOf(separators(), at);
            if (end < 0) end = text.size();
            const QString piece = text.mid(at, end - at).trimmed();
            if (!piece.isEmpty()) out << piece;
        }
        at = end;
    }
    return out;
}

QStringList ContactModel::parenthesisParts(const QString& piece) {
    return piece.split(QLatin1Char('('), Qt::SkipEmptyParts);
}

void ContactModel::installList(const QStringList& list, const QHash<QString, QString>& recipients) {
    if (QThread::currentThread() == thread()) {
        m_recipients = recipients;
        setStringList(list);
        return;
    }
    // The completer reads the list on the GUI thread, so only that thread
    // may replace it.
    QMetaObject::invokeMethod(
        this,
        [this, list, recipients]() {
            m_recipients = recipients;
            setStringList(list);
        },
        Qt::QueuedConnection);
}

// ---- ContactLoadThread ----

ContactLoadThread::ContactLoadThread(CrateoContactModel* model, const SAccount& account)
    : m_account(account), m_model(model) {
    trace(QStringLiteral("ContactLoadThread::ContactLoadThread() - %1").arg(account ? account->id() : QString()));
}

ContactLoadThread::~ContactLoadThread() { trace(QStringLiteral("ContactLoadThread::~ContactLoadThread()")); }

void ContactLoadThread::run() { m_model->loadContacts(m_account); }

// ---- CrateoContactModel ----

CrateoContactModel::CrateoContactModel(QObject* parent) : ContactModel(parent) {}

CrateoContactModel::~CrateoContactModel() {
    if (m_thread) {
        m_thread->stop();
        m_thread->wait();
        delete m_thread;
        m_thread = nullptr;
    }
}

QStringList CrateoContactModel::splitRecipients(const QString& text) const {
    QStringList out;
    for (const QString& piece : recipientPieces(text)) {
        // A contact chosen from the list goes by its address: its name may
        // hold anything, also a separator.
        const QString chosen = chosenRecipient(piece);
        if (!chosen.isEmpty()) {
            out << chosen;
            continue;
        }
        const QStringList parts = parenthesisParts(piece);
        if (!parts.isEmpty()) out << parts.first().trimmed();
    }
    return out;
}

void CrateoContactModel::load(const SAccount& account) {
    if (m_thread) {
        m_thread->stop();
        m_thread->wait();
    }
    auto* thread = new ContactLoadThread(this, account);
    // The thread a finished() names is the one that ends, which may be an
    // older one than m_thread when a load started while its finish was
    // still queued; the older one is then deleted here.
    if (m_thread) {
        m_thread->disconnect();
        m_thread->deleteLater();
    }
    m_thread = thread;
    connect(thread, &QThread::finished, this, &CrateoContactModel::onLoadFinished, Qt::QueuedConnection);
    thread->start(QThread::InheritPriority);
}

QStringList CrateoContactModel::entriesOf(const QList<CrateoContact>& contacts, const std::atomic<bool>* stop,
                                          QHash<QString, QString>* recipients) {
    QStringList list;
    for (const CrateoContact& c : contacts) {
        if (stop && stop->load()) return QStringList();
        if (c.tags.contains(kUsersTag)) {
            const QString address = c.email();
            list << QStringLiteral("%1 (%2)").arg(c.preferredUsername, address);
            if (recipients && !address.isEmpty()) recipients->insert(list.last().trimmed(), address);
        }
        if (c.tags.contains(kExternalTag)) list << QStringLiteral("%1 (external)").arg(c.preferredUsername);
        if (c.tags.contains(kGroupsTag)) list << c.preferredUsername << QLatin1Char('*') + c.preferredUsername;
    }
    return list;
}

void CrateoContactModel::loadContacts(const SAccount& account) {
    auto* self = qobject_cast<ContactLoadThread*>(QThread::currentThread());
    try {
        {
            std::lock_guard<std::mutex> hold(m_contactsLock);
            m_contacts.clear();
        }
        const QList<CrateoContact> contacts = getCrateoServices()->getContacts(account);
        {
            std::lock_guard<std::mutex> hold(m_contactsLock);
            m_contacts = contacts;
        }
        // A stop before the list is whole leaves the completion list as it was.
        QHash<QString, QString> recipients;
        const QStringList list = entriesOf(contacts, self ? self->stopFlag() : nullptr, &recipients);
        if (self && self->stopped()) return;
        installList(list, recipients);
    } catch (const Exception&) {
        trace(QStringLiteral("ContactLoadThread: Failed to load contacts"));
    } catch (const std::exception&) {
        trace(QStringLiteral("ContactLoadThread: Failed to load contacts"));
    }
}

QList<CrateoContact> CrateoContactModel::contacts() const {
    std::lock_guard<std::mutex> hold(m_contactsLock);
    return m_contacts;
}

void CrateoContactModel::onLoadFinished() {
    auto* finished = qobject_cast<ContactLoadThread*>(sender());
    if (!finished) finished = m_thread;
    if (!finished) return;
    const bool current = finished == m_thread;
    finished->disconnect();
    if (current) {
        delete finished;
        m_thread = nullptr;
    }
    // A superseded load was already handed to deleteLater by load(); its
    // completion is not announced, the newer load's is.
    if (current) emit loadContactsCompleted();
}

// ---- FilesContactModel ----

FilesContactModel::FilesContactModel(QObject* parent)
    : ContactModel(parent),
      m_api(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::Files::V2::FilesApi>(std::string())) {}

FilesContactModel::~FilesContactModel() {
    disconnect();
    std::vector<LoadThread> threads;
    {
        std::lock_guard<std::mutex> hold(m_pendingLock);
        for (const auto& flag : m_pending) flag->store(true);
        m_pending.clear();
        threads.swap(m_threads);
    }
    // A load may wait on the sign-on provider for its token: the model never
    // waits for it. The loads use only what they hold themselves and hand
    // their list back through a guarded pointer, so they may end on their
    // own once told to stop.
    for (LoadThread& t : threads)
        if (t.thread.joinable()) t.thread.detach();
}

QStringList FilesContactModel::splitRecipients(const QString& text) const {
    QStringList out;
    for (const QString& piece : recipientPieces(text)) {
        const QStringList parts = parenthesisParts(piece);
        if (parts.size() == 1) {
            out << parts.first().trimmed();
        } else if (parts.size() == 2) {
            const QStringList inner = parts.at(1).trimmed().split(QLatin1Char(')'), Qt::SkipEmptyParts);
            if (!inner.isEmpty()) out << inner.first().trimmed();
        }
    }
    return out;
}

Tavela::Http::HttpRequest FilesContactModel::filesApiSettings(const SAccount& account) {
    if (!account || !account->properties()) throw InternalException(2, QStringLiteral("No account."));
    Tavela::Http::HttpRequest request(
        account->filesServiceDiscovery().value(FilesServiceDiscovery::kApiUrl).toStdString());
    const QString token = getSsoAdapter()->refreshToken(account->id(), account->properties()->ssoHostType(), false);
    // Every Files API call goes with the bearer token: without one the user
    // is told why the sign-on gave none.
    if (token.isEmpty())
        throw ApplicationException(AccountTexts::kSignOnRefused,
                                   AccountTexts::signOnRefusal(account->name(), account->id()));
    request.setBearerToken(token.toStdString());
    return request;
}

bool FilesContactModel::fetchContacts(const std::shared_ptr<Tavela::Files::V2::FilesApi>& api, const SAccount& account,
                                      const QString& workspaceId, const QString& search, bool external,
                                      const std::shared_ptr<std::atomic<bool>>& cancel, QStringList* list,
                                      QString* error) {
    trace(QStringLiteral("FilesContactLoadThread: load called"));
    auto cancelled = [&cancel]() { return cancel && cancel->load(); };
    if (cancelled()) return false;
    try {
        Tavela::Files::V2::ContactQuery query;
        query.currentWorkspaceId = workspaceId.toStdString();
        query.workspaceId = workspaceId.toStdString();
        query.searchText = search.toStdString();
        const auto answer = api->getContacts(filesApiSettings(account), query);
        answer.checkStatus(std::string());
        trace(QStringLiteral("FilesContactLoadThread: got contacts"));
        if (answer.items.empty() && answer.item)
            logWarning(QStringLiteral("FilesContactLoadThread: the contact list is no list; no contacts offered"));
        for (const auto& contact : answer.items) {
            if (cancelled()) return false;
            if (!contact || !(external || contact->member)) continue;
            if (contact->sourceType == kUserSource)
                *list << QStringLiteral("%1 (%2)").arg(QString::fromStdString(contact->name),
                                                       QString::fromStdString(contact->email));
            else if (contact->sourceType == kGroupSource)
                *list << QString::fromStdString(contact->name);
        }
        return true;
    } catch (const ApplicationException& e) {
        // The sign-on's refusal, for the user.
        trace(QStringLiteral("FilesContactLoadThread: Failed to load contacts: ") + e.message());
        if (error) *error = e.message();
    } catch (const Exception&) {
        trace(QStringLiteral("FilesContactLoadThread: Failed to load contacts"));
    } catch (const std::exception&) {
        // The client's HTTP and JSON errors end the load the same way.
        trace(QStringLiteral("FilesContactLoadThread: Failed to load contacts"));
    }
    return false;
}

void FilesContactModel::loadContacts(const SAccount& account, const QString& workspaceId, const QString& search,
                                     const bool* includeExternal, const std::shared_ptr<std::atomic<bool>>& cancel) {
    QStringList list;
    if (!fetchContacts(m_api, account, workspaceId, search, includeExternal && *includeExternal, cancel, &list)) return;
    std::lock_guard<std::mutex> hold(m_loadLock);
    installList(list);
}

void FilesContactModel::loadContacts(const SAccount& account, const QString& workspaceId, const QString& search,
                                     const bool* includeExternal) {
    loadContacts(account, workspaceId, search, includeExternal, nullptr);
}

void FilesContactModel::load(const SAccount& account) {
    const bool includeExternal = true;
    loadContacts(account, QString(), QString(), &includeExternal);
}

void FilesContactModel::loadInBackground(const SAccount& account, const QString& workspaceId, const QString& search,
                                         const bool* includeExternal) {
    trace(QStringLiteral("FilesContactLoadThread: loadInBackground called"));
    const bool external = includeExternal && *includeExternal;
    std::lock_guard<std::mutex> hold(m_pendingLock);
    for (const auto& flag : m_pending) flag->store(true);
    m_pending.clear();
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    m_pending.push_back(cancel);
    // Threads that have ended are joined now, so they do not pile up over a
    // long session.
    for (auto it = m_threads.begin(); it != m_threads.end();) {
        if (it->done->load()) {
            if (it->thread.joinable()) it->thread.join();
            it = m_threads.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    LoadThread entry;
    entry.done = done;
    // The thread holds no reference to the model: the model may go while
    // the load waits on the sign-on provider (see the destructor).
    const QPointer<FilesContactModel> model(this);
    const std::shared_ptr<Tavela::Files::V2::FilesApi> api = m_api;
    entry.thread = std::thread([model, api, account, workspaceId, search, external, cancel, done]() {
        QStringList list;
        QString error;
        const bool loaded = fetchContacts(api, account, workspaceId, search, external, cancel, &list, &error);
        if (!cancel->load()) {
            // The list and the news reach the model on its own thread, if
            // it is still there and the load still its latest.
            QMetaObject::invokeMethod(
                qApp,
                [model, list, loaded, error, cancel]() {
                    if (!model || cancel->load()) return;
                    {
                        std::lock_guard<std::mutex> pending(model->m_pendingLock);
                        auto& flags = model->m_pending;
                        flags.erase(std::remove(flags.begin(), flags.end(), cancel), flags.end());
                    }
                    if (loaded) model->setStringList(list);
                    model->m_loadError = error;
                    emit model->loadContactsCompleted();
                },
                Qt::QueuedConnection);
        }
        trace(QStringLiteral("FilesContactLoadThread: loadContactsCompleted emitted"));
        done->store(true);
    });
    m_threads.push_back(std::move(entry));
}

int FilesContactModel::loadThreadCount() const {
    std::lock_guard<std::mutex> hold(m_pendingLock);
    return int(m_threads.size());
}

}  // namespace Core

#include "moc_ContactModel.cpp"
