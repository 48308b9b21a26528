// The event pipe, the proxy provider and the account provider beside plain
// code doing the same work:
//  - event delivery over a real pipe socket: bursts of 1, 10 and 100 events,
//    the time from the burst's send until the last event reached the
//    listener and the events per second, for the client reading one message
//    per poll and draining every waiting message per poll, beside a plain
//    client blocked in plat_pipe_receive;
//  - getProxySettings per call beside copying the same fields by hand;
//  - an account reload of 1, 100 and 1,000 accounts beside a raw sqlite3
//    select of the rows and a RapidJSON parse of each.
// Usage: tvdrive_events_accounts_bench [poll-ms]   (default 1000; one message
// per poll takes a poll per event, so its 100-event burst runs only with a
// poll of 100 ms or less.)
#include <rapidjson/document.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "CoreApi.h"
#include "DataFile.h"
#include "DbAccountProvider.h"
#include "HttpSecurity.h"
#include "Ipc.h"
#include "JsonBenchTiming.h"
#include "ProxyProvider.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TempDir.h"
#include "plat_pipe.h"
#include "plat_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tavela::Foundation::ServiceLocator;

// Counts deliveries and lets the bench wait for a number of them.
class Counter : public Didez::IpcListener {
public:
    void onAccountsChanged() override {}
    void onSettingsChanged() override {}
    void onTransferStarted(const std::string&) override {}
    void onTransferStopped(const std::string&) override {}
    void onTransferDone(const std::string&) override { add(); }
    void onTransferFailed(const std::string&) override {}
    void add() {
        std::lock_guard<std::mutex> lock(mutex);
        ++count;
        changed.notify_all();
    }
    void waitFor(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return count >= n; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

struct Server {
    explicit Server(const std::string& folder) {
        plat_pipe_make_folder(folder.c_str());
        char buf[4096];
        plat_pipe_path(folder.c_str(), plat_session_id(), buf, sizeof buf);
        path = buf;
        if (plat_pipe_listen(path.c_str(), &listener) != PLAT_PIPE_OK) std::abort();
    }
    ~Server() {
        if (client >= 0) close(client);
        plat_pipe_close_listener(listener, path.c_str());
    }
    void accept() {
        if (plat_pipe_accept(listener, static_cast<unsigned>(geteuid()), &client) != PLAT_PIPE_OK) std::abort();
    }
    void burst(int n) {
        const std::string text = R"({"type": "transfer_done", "data": "x"})";
        for (int i = 0; i < n; ++i)
            while (plat_pipe_send(client, text.data(), text.size()) == PLAT_PIPE_AGAIN) std::this_thread::yield();
    }
    std::string path;
    int listener = -1;
    int client = -1;
};

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void eventDelivery(const std::string& folder, int pollMs) {
    std::printf("Event delivery (poll %d ms): burst, time to the last event, events/s\n", pollMs);
    for (int burst : {1, 10, 100}) {
        for (bool drain : {false, true}) {
            if (!drain && burst * pollMs > 20000) {
                std::printf("  %3d  one per poll   skipped (about %d s)\n", burst, burst * pollMs / 1000);
                continue;
            }
            Server server(folder);
            Counter counter;
            Didez::Ipc::Options options;
            options.pollMs = pollMs;
            options.folder = folder;
            options.drainPerPoll = drain;
            Didez::Ipc ipc(options);
            ipc.addListener(&counter);
            ipc.start();
            server.accept();
            const auto start = Clock::now();
            server.burst(burst);
            counter.waitFor(burst);
            const double ms = msSince(start);
            ipc.stop();
            std::printf("  %3d  %-13s %9.1f ms %9.1f/s\n", burst, drain ? "drain" : "one per poll", ms,
                        burst / (ms / 1000.0));
        }
        // Reference: a client blocked in the receive, reading as they come.
        Server server(folder);
        int fd = -1;
        std::thread connect([&] { plat_pipe_connect(server.path.c_str(), static_cast<unsigned>(geteuid()), &fd); });
        server.accept();
        connect.join();
        const auto start = Clock::now();
        server.burst(burst);
        char buf[PLAT_PIPE_MESSAGE_MAX];
        for (int i = 0; i < burst; ++i) {
            size_t len = 0;
            plat_pipe_receive(fd, buf, sizeof buf, &len, -1);
        }
        const double ms = msSince(start);
        close(fd);
        std::printf("  %3d  %-13s %9.3f ms %9.0f/s\n", burst, "plain receive", ms, burst / (ms / 1000.0));
    }
}

void proxySettings() {
    auto api = std::make_shared<Didez::CoreApi>();
    ServiceLocator::registerInstance<Didez::CoreApi>(api);
    const std::shared_ptr<Didez::DriveSettings> s = api->getSettings();
    Didez::ProxyProvider provider;
    Tavela::Http::ProxySettings sink;
    const auto pair = JsonBenchTiming::compare([&] { sink = provider.getProxySettings(); },
                                               [&] {
                                                   const std::shared_ptr<Didez::DriveSettings> held = s;
                                                   sink.httpUse = held->proxyHttpUse;
                                                   sink.httpHost = held->proxyHttpHost;
                                                   sink.httpPort = static_cast<int64_t>(held->proxyHttpPort);
                                                   sink.httpUser = held->proxyHttpUser;
                                                   sink.httpPassword = held->proxyHttpPassword.value;
                                                   sink.drexUse = held->proxyDrexUse;
                                                   sink.drexHost = held->proxyDrexHost;
                                                   sink.drexPort = static_cast<int64_t>(held->proxyDrexPort);
                                                   sink.drexType = static_cast<int64_t>(held->proxyDrexType);
                                                   sink.drexUser = held->proxyDrexUser;
                                               });
    std::printf("getProxySettings: %.3f us per call; direct field copy %.3f us\n", pair.ours * 1e6,
                pair.reference * 1e6);
}

// The rows' data through sqlite3 and RapidJSON alone.
size_t rawRead(const std::string& file) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "select id, data from account order by id", -1, &stmt, nullptr);
    size_t objects = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const char* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
        rapidjson::Document doc;
        doc.Parse(data ? data : "");
        if (!doc.HasParseError() && doc.IsObject()) ++objects;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return objects;
}

void accountReload(const TempDir& dir) {
    std::printf("Account reload: accounts, ours, raw sqlite3 select + RapidJSON parse\n");
    for (int count : {1, 100, 1000}) {
        std::filesystem::remove(Didez::dataFilePath());
        shelltest::Rows rows;
        std::vector<std::string> texts;
        texts.reserve(count);
        for (int i = 0; i < count; ++i)
            texts.push_back(R"({"id": "a)" + std::to_string(i) + R"(", "name": "Account )" + std::to_string(i) +
                            R"(", "authentication_type": "BASIC", "host": "https://h.example", "user": "u",)"
                            R"( "node_services": {"application": "node"}, "storage_type": "Windows Azure",)"
                            R"( "storage_host": "acct", "storage_path": "/c", "version": 3})");
        for (int i = 0; i < count; ++i) rows.emplace_back("a" + std::to_string(i), texts[i].c_str());
        shelltest::writeTable(Didez::dataFilePath(), "account", rows);
        Didez::DbAccountProvider::Options options;
        options.signOnLibrary = dir.file("none/liblogonview.so");
        Didez::DbAccountProvider provider(options);
        size_t sink = 0;
        const auto pair = JsonBenchTiming::compare(
            [&] {
                provider.reload();
                sink += provider.getAccounts().size();
            },
            [&] { sink += rawRead(Didez::dataFilePath()); });
        std::printf("  %5d  %9.3f ms  %9.3f ms  (%zu read)\n", count, pair.ours * 1e3, pair.reference * 1e3,
                    sink > 0 ? static_cast<size_t>(count) : 0u);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int pollMs = argc > 1 ? std::atoi(argv[1]) : Didez::Ipc::kPollMs;
    JsonBenchTiming::keepHeapWarm();
    TempDir dir("tvdrive_events_bench");
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
    ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
        false, [](const std::string&) { return std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>(); });
    ServiceLocator::registerFactory<Didez::CoreApi>(
        false, [](const std::string&) { return std::make_shared<Didez::CoreApi>(); });
    Didez::setUnloading(false);
    proxySettings();
    accountReload(dir);
    eventDelivery(dir.file("run"), pollMs > 0 ? pollMs : Didez::Ipc::kPollMs);
    return 0;
}
