// The frame of the account set-up's window tests: the application frame in
// a temporary home over the program's one QApplication, the real account
// manager on the data file, and stand-ins where the wizard meets the
// outside:
// - ScriptedSso: the sign-on adapter; its host test answers from a worker
//   thread (held until released when asked), its tokens are kept by account
//   id and every getToken and deleteToken is recorded;
// - the account checks of the account manager (ServerScript): what the
//   server offers (sync, packages) or the error it reports, optionally held;
// - ScriptedUtils: the utilities' questions, folder chooser and remote
//   selection rules, recorded and answered from a script;
// - SetupTestApp: records what the Finish page hands to the application.
#pragma once

#include <QApplication>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWizard>
#include <QtTest/QTest>

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include "AccountCheck.h"
#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "CoreTestApplication.h"
#include "FakeLister.h"
#include "GuiTest.h"
#include "Registry.h"
#include "Settings.h"
#include "SsoAdapter.h"
#include "SyncModule.h"
#include "SyncTask.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Serializeable.h"
#include "model/ServiceDiscovery.h"
#include "model/Utils.h"
#include "transfers/CrateoInboxTask.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// What the Finish page handed over.
struct Imported {
    Core::SAccount account;
    std::shared_ptr<Core::CrateoInboxTask> inbox;
    QSharedPointer<tavelamirra::SyncTask> sync;
    bool start = false;
};

class SetupTestApp : public Tavela::Testing::CoreTestApplication {
    Q_OBJECT
public:
    SetupTestApp() : CoreTestApplication(0, nullptr) {}
    void importAccount(std::shared_ptr<Core::Account> account, std::shared_ptr<Core::CrateoInboxTask> inbox,
                       QSharedPointer<tavelamirra::SyncTask> sync, bool start) override {
        imported.push_back({account, inbox, sync, start});
        if (storeImported) Core::getAccountManager()->insert(account);
    }
    std::vector<Imported> imported;
    bool storeImported = false;
};

// The sign-on adapter's stand-in.
class ScriptedSso : public Core::SsoAdapter {
    Q_OBJECT
public:
    ~ScriptedSso() override {
        release();
        joinAll();
    }

    // The host test's answer.
    bool ssoHost = false;
    HostType hostType = None;
    QString samlUrl;
    QString error;           // non-empty: the test fails with it
    QString errorAccountId;  // the id the error names; empty: the account's
    bool hold = false;       // the answer waits for release()
    // getToken's answer.
    QString tokenToGive;

    QStringList getTokenCalls;  // "<url>|<type>|<id>"
    std::atomic<bool> tokenAskedOnGuiThread{false};
    std::atomic<int> refreshedOnGuiThread{0};
    QStringList deleted;  // ids
    int queries = 0;
    int aborts = 0;

    void querySsoHost(const Core::SAccount& account) override {
        ++queries;
        const QString id = errorAccountId.isEmpty() ? account->id() : errorAccountId;
        const bool found = ssoHost;
        const HostType type = hostType;
        const QString url = samlUrl;
        const QString failure = error;
        const bool held = hold;
        QThread* thread = QThread::create([this, id, found, type, url, failure, held] {
            while (held && !m_released.load()) QThread::msleep(2);
            if (failure.isEmpty())
                emit querySsoHostFinished(found, type, url);
            else
                emit querySsoHostError(id, failure);
        });
        m_threads.push_back(thread);
        thread->start();
    }
    void abortQuerySsoHostTest() override { ++aborts; }
    void release() { m_released = true; }
    void joinAll() {
        for (QThread* thread : m_threads) {
            thread->wait();
            delete thread;
        }
        m_threads.clear();
    }

    QString getToken(const QString& url, int type, const QString& accountId) override {
        QMutexLocker hold(&m_lock);
        getTokenCalls << QStringLiteral("%1|%2|%3").arg(url).arg(type).arg(accountId);
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) tokenAskedOnGuiThread = true;
        if (!tokenToGive.isEmpty()) m_tokens.insert(accountId, tokenToGive);
        return tokenToGive;
    }
    QString refreshToken(const QString& accountId, int, bool) override {
        QMutexLocker hold(&m_lock);
        // A refresh may wait on the provider: never on the GUI thread.
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++refreshedOnGuiThread;
        return m_tokens.value(accountId);
    }
    // The store's questions: a token kept is valid.
    bool accountExists(const QString& accountId) override {
        QMutexLocker hold(&m_lock);
        return m_tokens.contains(accountId);
    }
    bool isTokenExpired(const QString& accountId) override { return !accountExists(accountId); }
    void deleteToken(const QString& accountId) override {
        QMutexLocker hold(&m_lock);
        deleted << accountId;
        m_tokens.remove(accountId);
    }
    void storeToken(const QString& accountId, const QString& token) {
        QMutexLocker hold(&m_lock);
        m_tokens.insert(accountId, token);
    }

private:
    QMutex m_lock;
    QMap<QString, QString> m_tokens;
    std::atomic<bool> m_released{false};
    std::vector<QThread*> m_threads;
};

// What the account checks find on the server.
struct ServerScript {
    bool sync = false;
    bool packages = false;
    QString error;                  // non-empty: every check fails with it
    QString nodeUrl;                // the node API's address; empty: on the account's host
    std::atomic<bool> held{false};  // checks wait while true
    std::atomic<int> started{0};
};

class ScriptedCheck : public Core::AccountCheck {
public:
    ScriptedCheck(const QVariantMap& account, ServerScript* script) : AccountCheck(account), m_script(script) {}
    // The base's own error first: a signed-on account without a token.
    QString errorString() const override {
        const QString own = AccountCheck::errorString();
        return own.isEmpty() ? m_script->error : own;
    }
    Core::NodeApiCaps nodeApiCaps() const override {
        Core::NodeApiCaps caps;
        caps.fromVariantMap(QVariantMap{
            {"apis",
             QVariantList{QVariantMap{{"name", "node"},
                                      {"version", "2"},
                                      {"url", m_script->nodeUrl.isEmpty() ? host() + "/node" : m_script->nodeUrl}}}},
            {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", m_script->sync}}}}});
        return caps;
    }
    Core::CrateoServiceDiscovery crateoServiceDiscovery() const override {
        Core::CrateoServiceDiscovery crateo;
        if (m_script->packages)
            crateo.fromVariantMap(QVariantMap{
                {Core::CrateoServiceDiscovery::kPackageAccessType, QStringLiteral("https://host.example/pkgaccess")}});
        return crateo;
    }

protected:
    // After the base's sign-on step, as a real check's work.
    void work() override {
        ++m_script->started;
        while (m_script->held.load() && !isCancelled()) QThread::msleep(2);
    }

private:
    ServerScript* m_script;
};

class ScriptedUtils : public Core::Utils {
public:
    QStringList questions;
    QList<QWidget*> questionParents;
    QList<bool> answers;  // taken in order; true once they run out
    QStringList messages;
    QString folderToChoose;
    QStringList choosers;  // the start folders asked with
    QStringList folderWarnings;

    bool confirm(const QString& question, QWidget* parent) override {
        questions << question;
        questionParents << parent;
        return answers.isEmpty() ? true : answers.takeFirst();
    }
    bool confirm(const QString& question) override { return confirm(question, nullptr); }
    void showMessage(const QString& text) override { messages << text; }
    QString chooseFolder(const QString& startFolder, QWidget*) override {
        choosers << startFolder;
        return folderToChoose;
    }
    QStringList checkFoldersExist(Core::NodeFileSystemModel*, const QStringList&, int) override {
        return folderWarnings;
    }
    QList<tavelamirra::RemoteSelection> remoteSelectionsFromChecked(
        Core::NodeFileSystemModel*, const QStringList& checked, const QList<tavelamirra::RemoteSelection>&) override {
        QList<tavelamirra::RemoteSelection> selections;
        for (const QString& path : checked) {
            tavelamirra::RemoteSelection selection;
            selection.setRemotedir(path);
            selections << selection;
        }
        return selections;
    }
};

class SetupSyncModule : public tavelamirra::SyncModule {
public:
    bool isInitialized() const override { return true; }
    QSharedPointer<tavelamirra::SyncTask> findTaskForAccount(const QString&) const override { return {}; }
    QSharedPointer<tavelamirra::SyncTask> task(const QString&) const override { return {}; }
    // The syncs of other accounts the test set up before the wizard runs.
    QList<QSharedPointer<tavelamirra::SyncTask>> taskItems() const override { return others(); }
    static QList<QSharedPointer<tavelamirra::SyncTask>>& others() {
        static QList<QSharedPointer<tavelamirra::SyncTask>> tasks;
        return tasks;
    }
};

class SetupFixture : public AppFrame<SetupTestApp> {
protected:
    SetupFixture() : AppFrame("gui_setup") {}
    SetupTestApp* newApp() override { return new SetupTestApp(); }

    void SetUp() override {
        AppFrame::SetUp();
        Core::setPayloadFolder(dir("payload"));
        sso = std::make_shared<ScriptedSso>();
        Core::setSsoAdapter(sso);
        utils = std::make_shared<ScriptedUtils>();
        Core::setUtils(utils);
        Core::setAccountCheckFactory([this](Core::AccountCheck::Kind, const QVariantMap& account) {
            return new ScriptedCheck(account, &server);
        });
        Core::setSyncModuleFactory([](std::shared_ptr<Qk::Database::KVDatabase>, QSharedPointer<Core::Settings>) {
            return QSharedPointer<tavelamirra::SyncModule>(new SetupSyncModule());
        });
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
    }
    void TearDown() override {
        SetupSyncModule::others().clear();
        server.held = false;
        if (sso) sso->release();
        // Checks still running report into the manager before it goes.
        waitFor([this] { return accounts->runningChecks() == 0; });
        accounts.reset();
        Core::setAccountCheckFactory(nullptr);
        Core::setUtils(nullptr);
        Core::setSsoAdapter(nullptr);
        sso.reset();
        AppFrame::TearDown();
    }

    // Runs the event loop until the condition holds; false when it never
    // did (the results come by queued signals from worker threads).
    static bool waitFor(const std::function<bool()>& done, int limitMs = 20000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < limitMs) QApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
    // Lets queued events run for a moment (to see that nothing arrives).
    static void settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
    }
    static void type(QLineEdit* field, const QString& text) {
        field->setFocus();
        field->selectAll();
        field->insert(text);
    }
    template <class W = QWidget>
    static W* part(QWidget* window, const char* name) {
        return window->findChild<W*>(QString::fromLatin1(name));
    }

    // The account's remote folders, listed without a server.
    FakeLister lister{{{QStringLiteral("/"), {QStringLiteral("Documents"), QStringLiteral("Photos")}}}};
    std::shared_ptr<ScriptedSso> sso;
    std::shared_ptr<ScriptedUtils> utils;
    ServerScript server;
    QSharedPointer<Core::AccountManager> accounts;
};
