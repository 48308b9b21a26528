// Built, not run by ctest: one status poll of the Node worker against the
// loopback API stand-in (the copy on the main thread, the GET on a pool
// thread, the record mapped into the properties back on the main thread),
// beside a bare libcurl GET of the same address on a reused handle and the
// shared HTTP client's GET on the calling thread, in the same run.
#include <curl/curl.h>

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <string>

#include "AccountManager.h"
#include "ApiStub.h"
#include "BenchFrame.h"
#include "HttpClient2.h"
#include "NodeTransferWorker.h"
#include "PairedBench.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "model/Account.h"
#include "node/NodeTransfersApi.h"
#include "qk/Keychain.h"

namespace {

size_t discard(char*, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(size * count, ' ');
    return size * count;
}

const char* const kRecord = R"({"id":"nt-1","status":"running","bytes_written":250,"avg_rate_kbps":2.0,
    "elapsed_usec":5000000,"sessions":[{"min_rate_kbps":100,"target_rate_kbps":5000}],
    "precalc":{"status":"ready","bytes_expected":1000,"files_expected":3},"files_completed":1})";

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("node_poll_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Node Poll Bench", argc, argv);
    using Tavela::Foundation::ServiceLocator;
    Tavela::Testing::registerStubHttpServices();
    ServiceLocator::registerFactory<Tavela::Node::V3::NodeTransfersApi>(
        false, [](const std::string&) { return std::make_shared<Tavela::Node::V3::NodeTransfersApi>(); });
    Core::getSettings();

    Tavela::Testing::ApiStub stub;
    stub.route("GET", "/ops/transfers/nt-1", 200, kRecord);
    const std::string url = stub.baseUrl() + "/ops/transfers/nt-1";

    auto accounts = Core::getAccountManager();
    accounts->loadAccounts();
    Core::SAccount account =
        Core::AccountManager::createAccount("Server", QString::fromStdString(stub.baseUrl()), "alice", "s3cret");
    accounts->insert(account);
    auto properties = std::make_shared<Core::TransferProperties>(QVariantMap{{"id", "bench-1"},
                                                                             {"transfer_mode", "node"},
                                                                             {"account_id", account->id()},
                                                                             {"state", "running"},
                                                                             {"node_transfer_id", "nt-1"}});
    Core::NodeTransferWorker worker(properties);

    bool ok = true;
    auto ours = [&] {
        QMetaObject::invokeMethod(&worker, "onStatsTimeout");
        while (worker.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        ok = ok && properties->bytesExpected() == 1000;
        return ok;
    };

    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERPWD, "alice:s3cret");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    auto bare = [&] {
        body.clear();
        long status = 0;
        const bool done = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return done && status == 200 && !body.empty();
    };

    auto client = ServiceLocator::resolveNamed<Tavela::Http::HttpClient2>();
    Tavela::Http::HttpRequest request(url);
    request.setUser("alice");
    request.setPassword("s3cret");
    request.setJsonHeaders();
    auto shared = [&] { return client->getJson<Tavela::Node::V3::Transfer>(request).status == 200; };

    const benchsupport::Figures vsCurl = benchsupport::compare(bare, ours, 20);
    std::printf("worker poll round trip (pool thread and back):  %.0f polls/s\n", vsCurl.ours);
    std::printf("bare libcurl GET, reused handle:                %.0f GETs/s\n", vsCurl.reference);
    std::printf("ratio ours/reference (elapsed): %.3f, (CPU): %.3f\n", vsCurl.ratio, vsCurl.cpuRatio);
    const benchsupport::Figures vsClient = benchsupport::compare(shared, ours, 20);
    std::printf("worker poll round trip:                         %.0f polls/s\n", vsClient.ours);
    std::printf("shared HTTP client GET on the calling thread:   %.0f GETs/s\n", vsClient.reference);
    std::printf("ratio ours/reference (elapsed): %.3f, (CPU): %.3f\n", vsClient.ratio, vsClient.cpuRatio);
    curl_easy_cleanup(curl);
    if (!ok) std::printf("a poll did not map its record\n");
    accounts.reset();
    account.reset();
    Core::releaseManagers();
    Qk::Core::Keychain::instance()->waitForBackground();
    Qk::Core::Keychain::instance()->setStoreFolder(QString());
    return ok ? 0 : 1;
}
