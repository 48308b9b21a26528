// The blocking client's download against the loopback stand-in: the file
// and its progress, what the server received, and every way a download can
// fail (error status, short answer, closed port, cancel) leaving neither a
// partial target nor a temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ApiStub.h"
#include "HttpClient.h"
#include "TempDir.h"
#include "http_test_support.h"

using namespace Tavela::Http;
using Tavela::Testing::ApiStub;

namespace {

struct Download : ::testing::Test {
    void SetUp() override {
        HttpClient::setProxy(false, HttpUrl(), "", "");
        HttpClient::setCaBundlePath("");
    }
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Names in the folder, so a left-over temporary shows.
    static std::vector<std::string> entries(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string pattern(size_t size) {
        std::string s(size, '\0');
        for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
        return s;
    }
    httptest::Services services;
    TempDir dir{"download"};
};

}  // namespace

TEST_F(Download, WholeFileWithRisingProgressAndTheRequestAsSent) {
    ApiStub stub;
    const std::string body = pattern(512 * 1024);
    stub.route("GET", "/files/big.bin", 200, body);
    HttpRequest req(HttpUrl(stub.baseUrl() + "/files/big.bin"), "", "", "tok-1", "");
    req.setHeader("X-Extra", "yes");
    HttpClient client;
    int32_t status = -1;
    std::string error = "stale";
    std::vector<std::pair<int64_t, int64_t>> calls;
    const std::string target = dir.file("big.bin");
    const bool kept = client.download(req, target, status, error, [&](int64_t got, int64_t total) {
        calls.emplace_back(got, total);
        return true;
    });
    EXPECT_TRUE(kept);
    EXPECT_EQ(200, status);
    EXPECT_EQ("", error);
    EXPECT_EQ(body, readFile(target));
    EXPECT_EQ(std::vector<std::string>{"big.bin"}, entries(dir.path()));
    ASSERT_FALSE(calls.empty());
    const int64_t size = static_cast<int64_t>(body.size());
    EXPECT_EQ(size, calls.back().first);
    EXPECT_EQ(size, calls.back().second);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_LE(calls[i - 1].first, calls[i].first);
    auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("GET", got[0].method);
    EXPECT_EQ("Bearer tok-1", got[0].header("Authorization"));
    EXPECT_EQ("yes", got[0].header("X-Extra"));
}

TEST_F(Download, FailuresLeaveTheTargetAsItWasAndNoTemporary) {
    ApiStub stub;
    stub.route("GET", "/missing", 404, "{\"error\":\"gone\"}");
    stub.route("GET", "/short", 200, "only ten b", {{"Content-Length", "100"}, {"Connection", "close"}});
    stub.route("GET", "/big", 200, pattern(256 * 1024));
    struct Case {
        const char* name;
        std::string url;
        bool cancel;
        int32_t status;
        bool transportError;  // a "(CURLCode: N)" text
        std::string error;
    } cases[] = {
        {"error status", stub.baseUrl() + "/missing", false, 404, false, ""},
        {"answer shorter than announced", stub.baseUrl() + "/short", false, 200, true, ""},
        {"closed port", "http://127.0.0.1:" + std::to_string(httptest::closedPort()) + "/x", false, 0, true, ""},
        {"cancelled", stub.baseUrl() + "/big", true, 0, false, "Download cancelled"},
    };
    HttpClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = dir.file("keep.txt");
        std::ofstream(target) << "previous";
        int32_t status = -1;
        std::string error;
        int calls = 0;
        // The status alone does not say it: a short answer keeps the 200.
        const bool kept = client.download(HttpRequest(c.url), target, status, error, [&](int64_t, int64_t) {
            ++calls;
            return !c.cancel;
        });
        EXPECT_FALSE(kept);
        EXPECT_EQ(c.status, status);
        if (c.transportError)
            EXPECT_NE(std::string::npos, error.find("(CURLCode: ")) << error;
        else
            EXPECT_EQ(c.error, error);
        if (c.cancel) {
            EXPECT_EQ(1, calls) << "no call after the refusal";
        }
        EXPECT_EQ("previous", readFile(target));
        EXPECT_EQ(std::vector<std::string>{"keep.txt"}, entries(dir.path()));
    }
}

TEST_F(Download, ATargetInAFolderThatIsNotThereFailsCleanly) {
    ApiStub stub;
    stub.route("GET", "/f", 200, "data");
    HttpClient client;
    int32_t status = -1;
    std::string error;
    EXPECT_FALSE(client.download(HttpRequest(stub.baseUrl() + "/f"), dir.file("no/such/f"), status, error));
    EXPECT_EQ(0, status);
    EXPECT_NE(std::string::npos, error.find("Cannot create download file")) << error;
    EXPECT_TRUE(stub.requests().empty()) << "nothing asked when the file cannot be made";
}
