// The local API's cross-origin rules in a real browser: a page served from
// another loopback origin polls the activity query with fetch and reads the
// answers, while its fetch of a keyed path (a transfer start) is refused by
// the browser; preflights are answered for the origins the settings list
// and refused for others. Debian's headless chromium runs the pages against
// tavela-testhost; each page writes what it saw into its DOM, which the
// browser prints.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "HostProcess.h"
#include "TvcpHarness.h"

namespace {

using testhost::HostProcess;

const char* const kBrowsers[] = {"/usr/bin/chromium", "/usr/bin/chromium-browser"};

std::string browserPath() {
    for (const char* path : kBrowsers)
        if (access(path, X_OK) == 0) return path;
    return std::string();
}

// Serves one page to every GET on 127.0.0.1 (another origin than the API's)
// until destroyed.
class PageServer {
public:
    explicit PageServer(std::string page) : page_(std::move(page)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || listen(fd_, 16) != 0) return;
        socklen_t size = sizeof at;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size);
        port_ = ntohs(at.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~PageServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            timeval bound{10, 0};
            setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
            std::string request;
            char buf[2048];
            ssize_t n;
            while (request.find("\r\n\r\n") == std::string::npos && (n = recv(client, buf, sizeof buf, 0)) > 0)
                request.append(buf, static_cast<size_t>(n));
            const bool page = request.rfind("GET /page.html ", 0) == 0;
            const std::string body = page ? page_ : std::string("not here");
            const std::string answer =
                std::string(page ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n\r\n" + body;
            (void)send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            close(client);
        }
    }

    std::string page_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The page: two polls of the activity query (the second with the token of
// the first), then a start with a guessed key; each outcome is written into
// the element "result".
std::string pageFor(const std::string& api) {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><pre id="result">pending</pre><script>
const api = ")" +
           api + R"(";
async function poll(token) {
  const r = await fetch(api + "/v5/transfers/activity", {method: "POST",
      body: JSON.stringify({tavela_connect_settings: {app_id: "page"}, iteration_token: token})});
  const answer = await r.json();
  return {status: r.status, answer: answer};
}
async function run() {
  const seen = [];
  try {
    const first = await poll(0);
    seen.push("poll1=" + first.status + "/" + first.answer.result_count + "/" + (first.answer.iteration_token > 0));
    const second = await poll(first.answer.iteration_token);
    seen.push("poll2=" + second.status + "/" + Array.isArray(second.answer.transfers));
  } catch (e) {
    seen.push("poll=refused");
  }
  try {
    const r = await fetch(api + "/v5/transfers/start", {method: "POST",
        body: JSON.stringify({authorization_key: "guessed", transfer_specs: [{transfer_spec: {paths: [{source: "x"}],
            direction: "send", remote_host: "h", remote_user: "u"}}]})});
    seen.push("start=read:" + r.status);
  } catch (e) {
    seen.push("start=refused:" + e.name);
  }
  document.getElementById("result").textContent = "done " + seen.join(" ");
}
run();
</script></body></html>)";
}

// Runs headless chromium on the page at pageUrl, in a profile of its own
// under tmp (named by tag), and answers the text of the page's element
// "result" once its work has run (network waits do not use up virtual
// time); empty with what the browser printed in `output` when it has none.
std::string browse(const std::string& browser, TempDir& tmp, const std::string& pageUrl, const std::string& tag,
                   std::string* output) {
    const std::string out = tmp.file(tag + "-dom.html");
    const std::string profile = tmp.file(tag + "-profile");
    std::filesystem::create_directories(profile);
    std::vector<std::string> args{browser,
                                  "--headless",
                                  "--no-sandbox",
                                  "--disable-gpu",
                                  "--no-first-run",
                                  "--disable-extensions",
                                  "--user-data-dir=" + profile,
                                  "--virtual-time-budget=30000",
                                  "--dump-dom",
                                  pageUrl};
    const std::vector<std::string> env{"HOME=" + tmp.file("home"), "PATH=/usr/bin:/bin",
                                       "XDG_CONFIG_HOME=" + tmp.file("config"), "XDG_CACHE_HOME=" + tmp.file("cache")};
    std::vector<char*> a, e;
    for (const auto& text : args) a.push_back(const_cast<char*>(text.c_str()));
    for (const auto& text : env) e.push_back(const_cast<char*>(text.c_str()));
    a.push_back(nullptr);
    e.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open((out + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 1);
        if (err >= 0) dup2(err, 2);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    if (pid <= 0) return std::string();
    int status = 0;
    // The bound only keeps a broken browser from hanging the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const std::string dom = testhost::readWhole(out);
    const std::string open = "<pre id=\"result\">";
    const size_t from = dom.find(open);
    const size_t to = from == std::string::npos ? from : dom.find("</pre>", from);
    if (to == std::string::npos) {
        if (output) *output = dom + testhost::readWhole(out + ".stderr");
        return std::string();
    }
    return dom.substr(from + open.size(), to - from - open.size());
}

std::string pageUrl(const PageServer& pages) {
    return "http://127.0.0.1:" + std::to_string(pages.port()) + "/page.html";
}

// The activity query names files, users and hosts: a page of an origin that
// is not listed reads neither it nor a keyed path (the answers carry no
// permission for it, so the browser keeps them from the page); once the
// page's origin is listed, it reads the activity query twice, the second
// time with the token the first answer gave.
TEST(BrowserTest, OnlyAListedOriginReadsTheActivity) {
    const std::string browser = browserPath();
    if (browser.empty()) GTEST_SKIP() << "no chromium installed here (scripts/setup-deps installs it)";

    TempDir tmp("browser");
    ASSERT_FALSE(tmp.path().empty());
    tvcpharness::TvcpFolder folder;
    HostProcess host(tmp.path());
    ASSERT_TRUE(host.start({"--tvcp", folder.program()})) << host.errors();
    PageServer pages(pageFor(host.url()));
    ASSERT_GT(pages.port(), 0);
    ASSERT_NE(pages.port(), host.port());

    std::string output;
    EXPECT_EQ(browse(browser, tmp, pageUrl(pages), "unlisted", &output), "done poll=refused start=refused:TypeError")
        << output;

    const std::string origin = "http://127.0.0.1:" + std::to_string(pages.port());
    const tvtest::Reply set = host.post("/v5/settings", R"({"api.allowedOrigins":[")" + origin + R"("]})",
                                        "Authorization: Bearer " + host.key() + "\r\n");
    ASSERT_EQ(200, set.status) << set.body;
    const std::string listed = browse(browser, tmp, pageUrl(pages), "listed", &output);
    EXPECT_EQ(0u, listed.rfind("done poll1=200/0/true poll2=200/true ", 0)) << listed << output;
    EXPECT_EQ(WEXITSTATUS(host.stop(SIGTERM)), 0);
}

// The page of the preflight test: a keyed read of the settings with the key
// in the "Authorization" header and a JSON activity poll, both requests a
// browser asks permission for first; each outcome goes into "result".
std::string preflightPage(const std::string& api, const std::string& key) {
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><pre id="result">pending</pre><script>
const api = ")" +
           api + R"(";
async function attempt(name, url, options) {
  try {
    const r = await fetch(url, options);
    const answer = await r.json();
    return name + "=" + r.status + (answer["api.allowedOrigins"] ? "/listed" : "");
  } catch (e) {
    return name + "=refused:" + e.name;
  }
}
async function run() {
  const seen = [];
  seen.push(await attempt("settings", api + "/v5/settings", {headers: {"Authorization": "Bearer )" +
           key + R"("}}));
  seen.push(await attempt("activity", api + "/v5/transfers/activity", {method: "POST",
      headers: {"Content-Type": "application/json"},
      body: JSON.stringify({tavela_connect_settings: {app_id: "page"}})}));
  document.getElementById("result").textContent = "done " + seen.join(" ");
}
run();
</script></body></html>)";
}

// A page of an origin listed in "api.allowedOrigins" (set through the
// settings path) may call a keyed path with the key after its preflight,
// and poll the activity query with a JSON body; a page of another origin is
// refused at both preflights, even with the key.
TEST(BrowserTest, PreflightsAnswerListedOriginsOnly) {
    const std::string browser = browserPath();
    if (browser.empty()) GTEST_SKIP() << "no chromium installed here (scripts/setup-deps installs it)";

    TempDir tmp("preflight");
    ASSERT_FALSE(tmp.path().empty());
    tvcpharness::TvcpFolder folder;
    HostProcess host(tmp.path());
    ASSERT_TRUE(host.start({"--tvcp", folder.program()})) << host.errors();
    PageServer listed(preflightPage(host.url(), host.key()));
    PageServer other(preflightPage(host.url(), host.key()));
    ASSERT_GT(listed.port(), 0);
    ASSERT_GT(other.port(), 0);

    const std::string origin = "http://127.0.0.1:" + std::to_string(listed.port());
    const tvtest::Reply set = host.post("/v5/settings", R"({"api.allowedOrigins":[")" + origin + R"("]})",
                                        "Authorization: Bearer " + host.key() + "\r\n");
    ASSERT_EQ(200, set.status) << set.body;

    std::string output;
    EXPECT_EQ("done settings=200/listed activity=200", browse(browser, tmp, pageUrl(listed), "listed", &output))
        << output;
    EXPECT_EQ("done settings=refused:TypeError activity=refused:TypeError",
              browse(browser, tmp, pageUrl(other), "other", &output))
        << output;
    EXPECT_EQ(WEXITSTATUS(host.stop(SIGTERM)), 0);
}

}  // namespace
