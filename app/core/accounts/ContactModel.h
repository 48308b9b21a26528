// The contact models behind the recipients edit of the send window: the
// completion list of the current account's contacts, and the reading of a
// recipients text back into the recipients it names.
//  - Core::ContactModel: the shared base (a string list model whose list is
//    the completion list) with the splitting rule's common start;
//  - Core::CrateoContactModel with its Core::ContactLoadThread: the
//    contacts of a package-exchange account, one load at a time;
//  - Core::FilesContactModel: the contacts of a cloud Files workspace,
//    loaded on threads of its own that may overlap (the newest one wins).
//
// Thread rule: the models belong to the thread that made them (the GUI
// thread). Loads build their list on a worker thread and hand it to the
// model's thread with a queued call; the stop and cancel flags are atomic.
// A Files load may wait on the sign-on provider for its token: the model
// never waits for one, it tells its loads to stop and lets them end alone.
#pragma once

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QStringListModel>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CrateoContact.h"
#include "HttpRequest.h"

namespace Tavela {
namespace Files {
namespace V2 {
class FilesApi;
}
}  // namespace Files
}  // namespace Tavela

namespace Core {

class Account;
using SAccount = std::shared_ptr<Account>;

class ContactModel : public QStringListModel {
    Q_OBJECT
public:
    explicit ContactModel(QObject* parent = nullptr);
    ~ContactModel() override;

    // The recipients a typed text names, in the order typed.
    virtual QStringList splitRecipients(const QString& text) const = 0;

    // What parts recipients in a typed text: a comma, a semicolon or a line
    // break (addresses pasted one per line).
    static const QRegularExpression& separators();

signals:
    void loadContactsCompleted();

protected:
    // The text cut at every separator, each piece trimmed, empty pieces left
    // out; an entry of the completion list stays one piece, also when its
    // name holds a separator (a contact chosen as "doe, jane (...)").
    QStringList recipientPieces(const QString& text) const;
    // A piece cut at every "(", empty parts left out.
    static QStringList parenthesisParts(const QString& piece);
    // The recipient a completion entry stands for, as the list was
    // installed with it; empty for a text that is no such entry.
    QString chosenRecipient(const QString& piece) const { return m_recipients.value(piece); }
    // Makes the list the completion list on the model's own thread, with
    // the recipient each entry stands for where that is not what the typed
    // rule reads from it: at once when called there, else through a queued
    // call (dropped when the model is gone by then).
    void installList(const QStringList& list, const QHash<QString, QString>& recipients = {});

private:
    // The entries of the list that hold a separator, longest first: only
    // they need looking for before the text is cut.
    const QStringList& wholeEntries() const;

    QHash<QString, QString> m_recipients;
    mutable QStringList m_wholeEntries;
    mutable bool m_wholeKnown = false;
};

class CrateoContactModel;

// Runs one package-exchange contact load for a model.
class ContactLoadThread : public QThread {
    Q_OBJECT
public:
    ContactLoadThread(CrateoContactModel* model, const SAccount& account);
    ~ContactLoadThread() override;

    void stop() { m_stop.store(true); }
    bool stopped() const { return m_stop.load(); }
    const std::atomic<bool>* stopFlag() const { return &m_stop; }

protected:
    void run() override;

private:
    std::atomic<bool> m_stop{false};
    SAccount m_account;
    CrateoContactModel* m_model;
};

class CrateoContactModel : public ContactModel {
    Q_OBJECT
public:
    explicit CrateoContactModel(QObject* parent = nullptr);
    ~CrateoContactModel() override;

    // A chosen user entry gives its address; a typed "name (address)"
    // gives its name; a work group gives itself.
    QStringList splitRecipients(const QString& text) const override;
    // Stops a load that runs (waiting for it) and starts a new one.
    virtual void load(const SAccount& account);
    // The load itself, on the load thread.
    virtual void loadContacts(const SAccount& account);
    // The completion entries of the contacts: "%1 (%2)" for users,
    // "%1 (external)" for external users, the name and "*name" for groups.
    // With recipients, also the address each user entry stands for.
    static QStringList entriesOf(const QList<CrateoContact>& contacts, const std::atomic<bool>* stop,
                                 QHash<QString, QString>* recipients = nullptr);

    QList<CrateoContact> contacts() const;

public slots:
    virtual void onLoadFinished();

private:
    mutable std::mutex m_contactsLock;  // the load thread writes m_contacts
    QList<CrateoContact> m_contacts;
    ContactLoadThread* m_thread = nullptr;
};

class FilesContactModel : public ContactModel {
    Q_OBJECT
public:
    explicit FilesContactModel(QObject* parent = nullptr);
    ~FilesContactModel() override;

    // "name (address)" gives its address; a plain address or group name
    // gives itself; a piece with two "(" gives nothing.
    QStringList splitRecipients(const QString& text) const override;
    // Synchronous load into the list; returns early, list untouched, once
    // the cancel flag (may be empty) is set.
    virtual void loadContacts(const SAccount& account, const QString& workspaceId, const QString& search,
                              const bool* includeExternal, const std::shared_ptr<std::atomic<bool>>& cancel);
    virtual void loadContacts(const SAccount& account, const QString& workspaceId, const QString& search,
                              const bool* includeExternal);
    virtual void load(const SAccount& account);
    // Cancels the loads that run and starts one on a thread of its own.
    virtual void loadInBackground(const SAccount& account, const QString& workspaceId, const QString& search,
                                  const bool* includeExternal);

    // The Files API request settings of the account: its discovery's
    // "API_URL" and a freshly refreshed sign-on token as bearer. A sign-on
    // that gives no token throws ApplicationException with its reason.
    static Tavela::Http::HttpRequest filesApiSettings(const SAccount& account);
    // The completion entries of the workspace's contacts, asked on the
    // calling thread; false for a failed or cancelled load, with what the
    // user is told of a failure in error (may be null; empty when there is
    // nothing to tell).
    static bool fetchContacts(const std::shared_ptr<Tavela::Files::V2::FilesApi>& api, const SAccount& account,
                              const QString& workspaceId, const QString& search, bool external,
                              const std::shared_ptr<std::atomic<bool>>& cancel, QStringList* list,
                              QString* error = nullptr);
    // Why the last background load that ended gave no list; empty after
    // one that succeeded.
    QString loadError() const { return m_loadError; }

    // Load threads not yet joined (the finished ones are joined when the
    // next load starts).
    int loadThreadCount() const;

private:
    struct LoadThread {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    std::mutex m_loadLock;             // one load fills the list at a time
    mutable std::mutex m_pendingLock;  // guards the two lists below
    std::vector<std::shared_ptr<std::atomic<bool>>> m_pending;
    std::vector<LoadThread> m_threads;
    std::shared_ptr<Tavela::Files::V2::FilesApi> m_api;
    QString m_loadError;
};

}  // namespace Core
