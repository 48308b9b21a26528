// The file-system account provider's conversions and its lock, measured:
//   1. getAccounts() and getAccount() over 1, 10 and 100 accounts of the
//      account manager, beside the least a conversion must do with the same
//      property maps (QJsonDocument::toJson, then a RapidJSON parse);
//   2. p50 and p99 of getPassword() called from 8 threads (one call due
//      every millisecond, latency counted from when it was due) while one
//      getBearerToken() waits 1 s inside the sign-on library's stand-in,
//      beside the same calls with no token request in flight.
// Built, not run by ctest. Usage: fs_account_provider_bench [seconds per figure]
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "AccountManager.h"
#include "BenchFrame.h"
#include "FSAccountProvider.h"
#include "PairedBench.h"
#include "ProxyProvider.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "SsoAdapterWin.h"
#include "TempDir.h"
#include "qk/Utils.h"

namespace {

constexpr int kReaders = 8;
constexpr int kTokenWaitMs = 1000;
constexpr int kPaceMs = 1;

Core::SAccount makeAccount(int i) {
    auto account = Core::AccountManager::createAccount(QStringLiteral("Account %1").arg(i),
                                                       QStringLiteral("https://h%1.example.com").arg(i), "ann",
                                                       QStringLiteral("pw-%1").arg(i));
    account->setId(QStringLiteral("id-%1").arg(i, 4, 10, QLatin1Char('0')));
    auto props = account->properties();
    props->setSsoHostType(2);
    props->setNodeServices(
        QVariantMap{{"application", "node"},
                    {"version", "4.1.0"},
                    {"apis", QVariantList{QVariantMap{{"name", "node"}, {"version", 2}, {"url", "https://n/v2"}}}},
                    {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
    props->setFilesServices(QVariantMap{{"API_URL", "https://api.example.com"}, {"ORG", "org"}});
    return account;
}

// What any conversion of these maps costs at least: JSON text out, parsed
// back.
bool referenceConversion(const QList<Core::SAccount>& accounts) {
    for (const auto& account : accounts) {
        const QByteArray text =
            QJsonDocument(QJsonObject::fromVariantMap(account->properties()->values())).toJson(QJsonDocument::Compact);
        rapidjson::Document doc;
        doc.Parse(text.constData(), static_cast<size_t>(text.size()));
        if (doc.HasParseError() || !doc.IsObject()) return false;
    }
    return true;
}

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    size_t calls = 0;
};

// getPassword from kReaders threads for about `seconds`; with `token` set,
// one getBearerToken is started first and the readers begin while it waits.
Percentiles passwordLatencies(Core::FSAccountProvider& provider, double seconds, bool token) {
    std::atomic<bool> stop{false};
    std::thread refresher;
    if (token) {
        refresher = std::thread([&] { provider.getBearerToken("id-0000"); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it take the lock
    }
    std::vector<std::vector<double>> perThread(kReaders);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            const std::string id = "id-000" + std::to_string(t % 10);
            // Open loop: one call due every kPaceMs; a late call counts from
            // when it was due, so time spent waiting for the lock shows.
            auto due = std::chrono::steady_clock::now();
            while (!stop.load()) {
                std::this_thread::sleep_until(due);
                provider.getPassword(id);
                perThread[t].push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
                due += std::chrono::milliseconds(kPaceMs);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (auto& r : readers) r.join();
    if (refresher.joinable()) refresher.join();
    std::vector<double> all;
    for (const auto& v : perThread) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    Percentiles p;
    p.calls = all.size();
    if (!all.empty()) {
        p.p50 = all[all.size() / 2];
        p.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::max(0.1, std::atof(argv[1]));
    TempDir root("fsaccounts_bench");
    Tavela::Testing::BenchFrame frame(root.path(), "FS Accounts Bench", argc, argv);

    const QString program = QString::fromStdString(root.file("program"));
    QDir().mkpath(program);
    std::filesystem::copy_file(TV_LOGONVIEW_LIB, root.file("program/liblogonview.so"));
    Tav::Core::Utils::setProgramFolder(program);
    Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(
        std::make_shared<Core::ProxyProvider>());
    Core::setSsoAdapter(std::make_shared<Core::SsoAdapterWin>());

    auto manager = Core::getAccountManager();
    manager->loadAccounts();
    Core::FSAccountProvider provider;
    std::printf("conversions (calls/s; ratio = ours/reference by elapsed time, by CPU time)\n");
    int made = 0;
    for (int n : {1, 10, 100}) {
        for (; made < n; ++made) manager->insert(makeAccount(made));
        const QList<Core::SAccount> accounts = manager->itemList();
        const Core::SAccount one = accounts.first();
        auto all = benchsupport::compare([&] { return referenceConversion(accounts); },
                                         [&] { return provider.getAccounts().size() == static_cast<size_t>(n); }, 4);
        auto single = benchsupport::compare([&] { return referenceConversion({one}); },
                                            [&] { return provider.getAccount("id-0000") != nullptr; }, 64);
        std::printf("  %3d accounts  getAccounts %9.0f  reference %9.0f  ratio %.2f (cpu %.2f)\n", n, all.ours,
                    all.reference, all.ratio, all.cpuRatio);
        std::printf("  %3d accounts  getAccount  %9.0f  reference %9.0f  ratio %.2f (cpu %.2f)\n", n, single.ours,
                    single.reference, single.ratio, single.cpuRatio);
    }

    const double window = std::max(1.5, benchsupport::g_seconds * 3);
    const Percentiles idle = passwordLatencies(provider, window, false);
    {
        std::ofstream delay(root.file("program/logonview.delay"));
        delay << kTokenWaitMs;
    }
    const Percentiles waiting = passwordLatencies(provider, window, true);
    std::printf("getPassword from %d threads over %.1f s (ms)\n", kReaders, window);
    std::printf("  no token request      p50 %8.3f  p99 %8.3f  (%zu calls)\n", idle.p50, idle.p99, idle.calls);
    std::printf("  token request 1 s     p50 %8.3f  p99 %8.3f  (%zu calls)\n", waiting.p50, waiting.p99, waiting.calls);
    Core::setSsoAdapter(nullptr);
    // The managers go while the Qt application object still exists.
    manager.reset();
    Core::releaseManagers();
    return 0;
}
