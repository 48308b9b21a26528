// Two figures of the sync module's paths, each beside a reference measured
// in the same run:
//  1. engine reports per second through the module (report callback, posted
//     event, session look-up, session, task, task statistics) with 1, 10
//     and 50 sessions of one task, beside a bare QCoreApplication::postEvent
//     + customEvent loop of the same count;
//  2. the Node set-up of 100 selections against the API stand-in: requests
//     per set-up (one listing and one sync set-up per selection expected)
//     and wall time, beside the same number of bare JSON POSTs to the
//     stand-in through the program's request function.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

#include <cstdio>
#include <memory>
#include <string>

#include "AccountManager.h"
#include "ApiStub.h"
#include "BenchFrame.h"
#include "FakeEngine.h"
#include "HttpClient.h"
#include "Registry.h"
#include "ServerRequests.h"
#include "Session.h"
#include "Settings.h"
#include "SetupWorker.h"
#include "StubClientServices.h"
#include "SyncModule.h"
#include "SyncPaths.h"
#include "SyncTask.h"
#include "TempDir.h"
#include "model/Account.h"
#include "model/SyncProperties.h"
#include "qk/KVDatabase.h"
#include "sync_engine.h"

namespace {

constexpr int kEvents = 50000;
constexpr int kSelections = 100;

class Sink : public QObject {
public:
    int seen = 0;

protected:
    void customEvent(QEvent*) override { ++seen; }
};

double barePostLoop(int count) {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    Sink sink;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i) QCoreApplication::postEvent(&sink, new QEvent(type));
    QCoreApplication::sendPostedEvents(&sink);
    return count / (timer.nsecsElapsed() / 1e9);
}

Core::SAccount syncAccount(const QString& name, const QString& host) {
    Core::SAccount account = Core::AccountManager::createAccount(name, host, "user", "pw");
    Core::NodeApiCaps caps;
    caps.fromVariantMap(
        QVariantMap{{"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", "2"}, {"url", host}}}},
                    {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
    account->setNodeApiCaps(caps);
    return account;
}

// Reports through the module to `sessions` sessions of one task.
double moduleEvents(const QString& root, int sessions) {
    Tavela::Testing::FakeEngine engine;
    auto db = std::make_shared<Qk::Database::SqliteKVDatabase>(root + QString("/bench-%1.data").arg(sessions));
    if (db->open() != 0) return 0;
    QSharedPointer<Core::AccountManager> accounts(new Core::AccountManager(db, true));
    QSharedPointer<tavelamirra::SyncModule> module(new tavelamirra::SyncModule(db, accounts, Core::getSettings()));
    module->initialize();
    accounts->insert(syncAccount("Bench", "https://node.example"));
    const auto task = module->taskItems().value(0);
    if (!task) return 0;
    std::vector<std::string> names;
    for (int i = 0; i < sessions; ++i) {
        const QString name = QString("session-%1").arg(i);
        tavelamirra::StartSpec spec;
        spec.setData(QVariantMap{{"name", name}, {"host", "h"}, {"remotedir", "/r" + QString::number(i)}});
        spec.setTaskId(task->id());
        task->addSession(LocalRemotePair("/l", "/r" + QString::number(i)),
                         new tavelamirra::Session(engine.instance(), spec));
        names.push_back(name.toStdString());
    }
    int delivered = 0;
    QObject::connect(module.data(), &tavelamirra::SyncModule::syncEvent, [&](tavelamirra::SSyncEvent) { ++delivered; });
    std::vector<std::unique_ptr<Session_report_data>> records;
    for (const std::string& name : names)
        records.emplace_back(new Session_report_data(nullptr, "pair", "hash", name.c_str()));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kEvents; ++i)
        tavelamirra::SyncModule::onEngineReport(SYNC_EVENT_SESSION_STATS, records[i % records.size()].get(),
                                                module.data());
    QCoreApplication::sendPostedEvents(module.data());
    QCoreApplication::processEvents();
    const double rate = delivered / (timer.nsecsElapsed() / 1e9);
    module->shutdown();
    if (delivered != kEvents) std::printf("  (only %d of %d events reached the module's signal)\n", delivered, kEvents);
    return rate;
}

class Worker : public tavelamirra::SetupWorker {
public:
    using SetupWorker::run;
    using SetupWorker::SetupWorker;
};

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("module_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Module Bench", argc, argv);
    const QString root = QString::fromStdString(tmp.path());
    tavelamirra::SyncPaths::instance().setStateFolder(root + "/var/sync");
    tavelamirra::SyncPaths::instance().setLogFolder(root + "/var/log");

    std::printf("engine reports through the module (%d events)\n", kEvents);
    const double bare = barePostLoop(kEvents);
    std::printf("  bare postEvent loop:        %12.0f events/s\n", bare);
    for (int sessions : {1, 10, 50}) {
        const double rate = moduleEvents(root, sessions);
        std::printf("  module, %2d sessions:       %12.0f events/s  (%.1fx the bare loop's cost)\n", sessions, rate,
                    rate > 0 ? bare / rate : 0.0);
    }

    Tavela::Testing::registerStubHttpServices();
    Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
    Tavela::Testing::ApiStub stub;
    const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
    const QString base = QString::fromStdString(stub.baseUrl());
    auto account = std::make_shared<Core::Account>(
        QVariantMap{{"id", "a"}, {"name", "Bench"}, {"host", base}, {"user", "u"}, {"password", "p"}});
    QList<tavelamirra::RemoteSelection> selections;
    for (int i = 0; i < kSelections; ++i) {
        tavelamirra::RemoteSelection s;
        s.setRemotedir(QString("/d%1").arg(i));
        s.setReadable(true);
        s.setSyncable(true);
        selections.append(s);
    }
    tavelamirra::SyncProperties properties;
    properties.setLocaldir("/l");
    properties.setDirection(tavelamirra::SyncProperties::Pull);
    stub.route("POST", "/files/browse", 200,
               R"({"self":{"path":"/d","type":"directory","permissions":[{"name":"view"},{"name":"edit"},)"
               R"({"name":"delete"},{"name":"read"}]},"items":[]})",
               json);
    stub.route("POST", "/files/sync_setup", 200, R"({"transfer_specs":[]})", json);
    Worker worker(properties.values(), account, selections);
    QElapsedTimer timer;
    timer.start();
    worker.run();
    const double setupMs = timer.nsecsElapsed() / 1e6;
    const size_t requests = stub.requests().size();

    timer.restart();
    for (size_t i = 0; i < requests; ++i) {
        try {
            Core::processJsonRequest("u", "p", QString(), QUrl(base + "/files/browse"), 1, "{}", QString());
        } catch (...) {
        }
    }
    const double bareMs = timer.nsecsElapsed() / 1e6;
    std::printf("set-up of %d selections against the API stand-in\n", kSelections);
    std::printf("  requests: %zu (%.2f per selection)\n", requests, static_cast<double>(requests) / kSelections);
    std::printf("  set-up:            %8.1f ms\n", setupMs);
    std::printf("  bare JSON POSTs:   %8.1f ms (%zu requests, same stand-in)\n", bareMs, requests);
    // The registry's data file goes while the Qt application still exists.
    Core::releaseManagers();
    return 0;
}
