// Benchmark of the local-API client, run by hand:
//   build/shell/core/bench/tvdrive_coreapi_bench [requests]
// Requests per second of callCore against the loopback stand-in as the
// program, and the time of startTransfers for 1, 100 and 1,000 specs (one
// POST each, one after another), each beside the same requests made by the
// curl program with keep-alive (all URLs of one run on one connection) to
// the same stand-in in the same run.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "CoreApi.h"
#include "HttpClient.h"
#include "JsonText.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "TempDir.h"
#include "os_process.h"
#include "plat_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using Tavela::Node::V2::TransferSpecCollection;

constexpr char kKey[] = "bench-key";
constexpr char kPath[] = "/v4/windows/preferences/";
constexpr char kStartPath[] = "/v5/transfers/start";

double secondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs curl with the arguments; the seconds it took (negative when it failed).
double runCurl(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy(args);
    copy.insert(copy.begin(), "curl");
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const Clock::time_point t0 = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Every answer's body goes nowhere (-o names only the first URL's).
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, STDOUT_FILENO);
        execvp("curl", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double took = secondsSince(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

// The same URL n times, so curl keeps one connection for all of them.
std::vector<std::string> curlArgs(const std::string& url, int n, const std::vector<std::string>& options) {
    std::vector<std::string> args{"-s"};
    args.insert(args.end(), options.begin(), options.end());
    for (int i = 0; i < n; ++i) args.push_back(url);
    return args;
}

std::shared_ptr<TransferSpecCollection> specs(int n) {
    auto c = std::make_shared<TransferSpecCollection>();
    for (int i = 0; i < n; ++i) {
        auto w = Didez::fromJsonText<Tavela::Node::V2::TransferSpecWrapper>(
            "{\"transfer_spec\": {\"remote_host\": \"h" + std::to_string(i) + "\", \"direction\": \"receive\"}}");
        c->transferSpecs.push_back(w);
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    TempDir dir("tvdrive_bench");
    ScopedEnv data("XDG_DATA_HOME", dir.file("data"));
    Tavela::Testing::ApiStub stub;
    stub.route("GET", kPath, 200, "{}");
    stub.route("POST", kStartPath, 200,
               "{\"transfer_specs\": [{\"transfer_spec\": {\"tags\": {\"tavela\": {\"xfer_id\": \"x\"}}}}]}");
    const std::string runDir = dir.file("data") + "/Tavela/Tavela Didez/var/run";
    std::filesystem::create_directories(runDir);
    std::ofstream(runDir + "/http.uri") << stub.baseUrl() << "\n" << kKey;
    std::filesystem::create_directories(dir.file("procs"));
    tvos::injectProcess({4242, "TavelaDrive", "", plat_session_id()});

    using Tavela::Foundation::ServiceLocator;
    ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
        false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
    ServiceLocator::registerFactory<Tavela::Http::IHttpSecurityHandler>(
        false, [](const std::string&) { return std::make_shared<Tavela::Http::VerifyingHttpSecurityHandler>(); });
    ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
        true, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });

    Didez::CoreApi::Options options;
    options.procRoot = dir.file("procs");
    Didez::CoreApi api(options);
    api.callCore(kPath, "GET", "");  // reads the URL file and checks the listener once

    const Clock::time_point t0 = Clock::now();
    for (int i = 0; i < requests; ++i) api.callCore(kPath, "GET", "");
    const double ours = requests / secondsSince(t0);
    const double curlTook = runCurl(curlArgs(stub.baseUrl() + kPath, requests, {}));
    std::printf("callCore GET, %d requests\n", requests);
    std::printf("  ours %10.0f requests/s   curl keep-alive %10.0f requests/s\n\n", ours,
                curlTook > 0 ? requests / curlTook : 0.0);

    std::printf("startTransfers, one POST per transfer request, serial\n");
    const std::string body =
        "{\"authorization_key\": \"bench-key\", \"transfer_specs\": [{\"transfer_spec\": "
        "{\"remote_host\": \"h0\", \"direction\": \"receive\"}}]}";
    for (int n : {1, 100, 1000}) {
        const auto collection = specs(n);
        const Clock::time_point s0 = Clock::now();
        const auto result = api.startTransfers(collection);
        const double took = secondsSince(s0);
        const double reference = runCurl(curlArgs(stub.baseUrl() + kStartPath, n,
                                                  {"-X", "POST", "-H", "Accept: application/vnd.tavela.xferreq+json",
                                                   "-H", "Content-Type: application/json", "-d", body}));
        std::printf("  %5d specs: ours %9.1f ms (%zu started)   curl keep-alive %9.1f ms\n", n, took * 1e3,
                    result->transferSpecs.size(), reference * 1e3);
    }
    return 0;
}
