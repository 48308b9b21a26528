// The local-API client against the loopback stand-in as the program: the
// two attempts of a request, the empty answer, when the URL file is read,
// which URL files and listeners are trusted, the client inside the program,
// the bodies of the window, dialog and settings requests, and the transfer
// start's loop (one request per transfer, the transfer window once, the
// program's error object, the time-out that names what was started).
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AppError.h"
#include "CoreApiFixture.h"
#include "JsonText.h"
#include "LogCapture.h"
#include "os_process.h"

namespace {

using Didez::CoreApi;
using Tavela::Foundation::AppError;
using Tavela::Node::V2::TransferSpecCollection;
using Tavela::Testing::StubAnswer;
using Tavela::Testing::StubRequest;

// The other fields of StubAnswer keep their defaults, so a test that needs a held answer sets hold
// on the result itself.
StubAnswer answer(int status, const std::string& body = "") {
    StubAnswer a;
    a.status = status;
    a.body = body;
    return a;
}

class CoreApiTest : public shelltest::CoreApiFixture {
protected:
    // GoogleTest calls only the most derived SetUp, so the base one has to be called here, and
    // before programRuns().
    void SetUp() override {
        CoreApiFixture::SetUp();
        programRuns();
    }

    // The AppError a call raises (code -1 and "no error" when none).
    template <class F>
    static AppError errorOf(F call) {
        // Only AppError is caught and returned as a copy. Any other exception leaves the helper
        // and fails the test that called it.
        try {
            call();
        } catch (const AppError& e) {
            return e;
        }
        // No test here expects -1, so a call that wrongly succeeds fails the comparison of codes,
        // even in the tests that expect code 0.
        return AppError(-1, "no error");
    }
};

TEST_F(CoreApiTest, TwoFailedAttemptsRaiseTheLastStatusWithAnEmptyText) {
    // A route given a bare status answers both attempts alike, with no body; the error's text is
    // empty because there is no answer to take it from.
    stub_.route("POST", "/v5/notifications/message", 500);
    CoreApi api(options());
    const AppError e = errorOf([&] { api.showNotification("Tavela Didez", "Folder is limited to 5 items."); });
    EXPECT_EQ(500, e.code());
    EXPECT_STREQ("", e.what());
    const std::vector<StubRequest> got = stub_.requests();
    ASSERT_EQ(2u, got.size());
    for (const StubRequest& r : got) {
        EXPECT_EQ("POST", r.method);
        EXPECT_EQ("application/vnd.tavela.xferreq+json", r.header("Accept"));
        EXPECT_EQ("application/json", r.header("Content-Type"));
        // The body is parsed back instead of compared as text, so member order and spacing do not
        // matter here.
        const auto body = Didez::fromJsonText<Didez::NotificationRequest>(r.body);
        ASSERT_TRUE(body);
        EXPECT_EQ("Folder is limited to 5 items.", body->message);
    }
}

TEST_F(CoreApiTest, AnEmptySuccessIsAnErrorWithoutASecondAttempt) {
    // 204 is a success without a body. The client turns it into its own error 87, and as the
    // status was no failure it does not try again: one request is recorded, not two.
    stub_.route("GET", "/v4/windows/preferences/", 204);
    CoreApi api(options());
    const AppError e = errorOf([&] { api.showPreferences(); });
    EXPECT_EQ(87, e.code());
    EXPECT_STREQ("empty response from core", e.what());
    EXPECT_EQ(1u, stub_.requests().size());
}

TEST_F(CoreApiTest, TheUrlFileIsReadAgainOnlyAfterAFailedRequest) {
    // The answers are given in order. The first call takes the 200; the second call takes the 500
    // on its first attempt, reads the URL file again and reaches the other stub on its second
    // attempt.
    stub_.route("GET", "/v4/windows/preferences/", {answer(200, "{}"), answer(500)});
    Tavela::Testing::ApiStub second;
    second.route("GET", "/v4/windows/preferences/", 200, "{\"second\":true}");
    CoreApi api(options());

    EXPECT_EQ("{}", api.callCore("/v4/windows/preferences/", "GET", ""));
    // The file holds the base URL on its first line and the key on its second. It is rewritten
    // between the calls, so the next call still begins with the URL the client already has.
    writeUri(second.baseUrl() + "\nk-2");
    // Still the first program: the rewritten file is not read while the URL works.
    EXPECT_EQ("{\"second\":true}", api.callCore("/v4/windows/preferences/", "GET", ""));
    // Two requests here are the 200 and the 500, and the one at the second stub is the repeated
    // attempt. The key changes together with the URL, as both come from the same reading of the
    // file.
    EXPECT_EQ(2u, stub_.requests().size());
    EXPECT_EQ(1u, second.requests().size());
    EXPECT_EQ("k-2", api.authorizationKey());
}

// URL files the client refuses: nothing is sent, and the error names the file.
struct BadUri {
    const char* name;
    // A function and not a fixed text, because the stub's port is known only once it runs. Lambdas
    // without captures convert to this pointer type.
    std::string (*content)(int port);
};

const BadUri kBadUris[] = {
    {"OneLine", [](int port) { return "http://127.0.0.1:" + std::to_string(port); }},
    {"EmptyFirstLine", [](int) { return std::string("\nk"); }},
    {"CarriageReturns", [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "\r\nk\r\n"; }},
    {"OtherHost", [](int port) { return "http://localhost:" + std::to_string(port) + "\nk"; }},
    {"WithPath", [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/x\nk"; }},
    {"PortZero", [](int) { return std::string("http://127.0.0.1:0\nk"); }},
    {"PortTooLarge", [](int) { return std::string("http://127.0.0.1:70000\nk"); }},
    {"Https", [](int port) { return "https://127.0.0.1:" + std::to_string(port) + "\nk"; }},
};

class BadUriTest : public CoreApiTest, public ::testing::WithParamInterface<BadUri> {};

TEST_P(BadUriTest, NothingIsSent) {
    // The route would answer with success, so a client that accepted the file would raise nothing
    // and errorOf would give -1 instead of the expected 0.
    stub_.route("GET", "/v4/windows/preferences/", 200, "{}");
    writeUri(GetParam().content(stub_.port()));
    CoreApi api(options());
    const AppError e = errorOf([&] { api.showPreferences(); });
    EXPECT_EQ(0, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find(uriFile())) << e.what();
    EXPECT_TRUE(stub_.requests().empty());
    // Asked directly, the reader reports a refused file as an empty URL; the error with the file's
    // name comes from the request.
    EXPECT_EQ(std::string(), api.readCoreUrl().url);
}

// The entry's name becomes the end of the test's name, as in NothingIsSent/OneLine. GoogleTest
// needs these names to be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Files, BadUriTest, ::testing::ValuesIn(kBadUris),
                         [](const ::testing::TestParamInfo<BadUri>& info) { return std::string(info.param.name); });

// Ignores its argument and reports each listener as another user's, although the stub runs in this
// very process.
int foreignListener(int) { return PLAT_PEER_OTHER; }

TEST_F(CoreApiTest, AListenerOfAnotherUserGetsNoRequestAndTheFileIsReadAgain) {
    stub_.route("GET", "/v4/windows/preferences/", 200, "{}");
    CoreApi api(options());
    // The hook stays in place until it is reset below. Only EXPECT checks stand in between, so the
    // reset is reached even when one of them fails.
    plat_peer_set_resolver(foreignListener);
    const AppError e = errorOf([&] { api.showPreferences(); });
    EXPECT_NE(std::string::npos, std::string(e.what()).find("is not Tavela Didez of this user")) << e.what();
    EXPECT_TRUE(stub_.requests().empty());

    plat_peer_set_resolver(nullptr);
    // Capturing starts after the refused call, so the one line counted below is the reading done
    // by the second call. The refusal made the client forget the URL, though the file itself has
    // not changed.
    LogCapture log(2, 1);
    EXPECT_EQ("{}", api.callCore("/v4/windows/preferences/", "GET", ""));
    EXPECT_EQ(1, log.Count("Reading Tavela Didez URL from " + uriFile()));
    EXPECT_EQ(1u, stub_.requests().size());
}

TEST_F(CoreApiTest, InsideTheProgramNothingIsSent) {
    stub_.route("GET", "/v4/windows/preferences/", 200, "{}");
    // The client tells from the process name that it is loaded in the program itself. callCore
    // then gives an empty text and a log line, and raises no error.
    tvos::setCurrentProcessName("TavelaDrive");
    CoreApi api(options());
    LogCapture log;
    EXPECT_EQ("", api.callCore("/v4/windows/preferences/", "GET", ""));
    EXPECT_TRUE(log.Has("Making a call to core while loaded in core..."));
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(CoreApiTest, DialogAndSettingsRequestsSendTheirBodies) {
    stub_.route("POST", "/v5/account/showdialog", 200, "{}");
    stub_.route("POST", "/v5/crateo/sendpackage/showdialog", 200, "{}");
    stub_.route("POST", "/v5/settings/", 200, "{}");
    // The first answer is valid JSON but not an object, so the first call gives a null result
    // without an error; the second answer gives the window handle 77.
    stub_.route("POST", "/v4/windows/transfer-monitor/t-9",
                {answer(200, "[1]"), answer(200, "{\"window_handle\":77}")});
    CoreApi api(options());

    api.showAccountDialog("");
    api.showSendPackageDialog("acc", {"/a", "/b c"});
    api.saveTrustedHosts({{"srv:443", "1"}});
    EXPECT_FALSE(api.showTransferMonitor("t-9"));
    const auto monitor = api.showTransferMonitor("t-9");
    ASSERT_TRUE(monitor);
    EXPECT_EQ(77u, monitor->window_handle);

    // The requests are in the order of the calls: 0 is the account dialog, 1 the package dialog, 2
    // the settings, and 3 and 4 are the two monitor calls.
    const std::vector<StubRequest> got = stub_.requests();
    ASSERT_EQ(5u, got.size());
    // Searched as text to show that an empty account is still written as a member. The search
    // includes the space after the colon, so it depends on how the client lays out its JSON.
    EXPECT_NE(std::string::npos, got[0].body.find("\"account\": \"\"")) << got[0].body;
    const auto package = Didez::fromJsonText<Didez::DriveRequest>(got[1].body);
    ASSERT_TRUE(package);
    EXPECT_EQ("acc", package->account);
    ASSERT_EQ(2u, package->paths.size());
    EXPECT_EQ("/b c", package->paths[1]->path);
    EXPECT_NE(std::string::npos, got[2].body.find("\"srv:443\": \"1\"")) << got[2].body;
    const auto monitorBody = Didez::fromJsonText<Didez::TransferMonitorRequest>(got[3].body);
    ASSERT_TRUE(monitorBody);
    EXPECT_TRUE(monitorBody->close_when_done);
}

TEST_F(CoreApiTest, EveryCallCarriesTheProgramsKey) {
    // Pairs a call with the method and path it must use. With a wrong pair the stub has no
    // matching route for the request.
    struct Route {
        const char* method;
        const char* path;
        std::function<void(CoreApi&)> call;
    };
    const std::vector<Route> routes = {
        {"GET", "/v4/windows/transfer-manager/", [](CoreApi& api) { api.showTransferManager(); }},
        {"GET", "/v4/windows/preferences/", [](CoreApi& api) { api.showPreferences(); }},
        {"POST", "/v4/windows/transfer-monitor/t-1", [](CoreApi& api) { api.showTransferMonitor("t-1"); }},
        {"POST", "/v5/account/showdialog", [](CoreApi& api) { api.showAccountDialog("acc"); }},
        {"POST", "/v5/crateo/sendpackage/showdialog", [](CoreApi& api) { api.showSendPackageDialog("acc", {"/a"}); }},
        {"POST", "/v5/notifications/message", [](CoreApi& api) { api.showNotification("t", "m"); }},
        {"POST", "/v5/settings/",
         [](CoreApi& api) {
             api.saveTrustedHosts({{"srv:443", "1"}});
         }},
    };
    for (const Route& r : routes) {
        SCOPED_TRACE(r.path);
        // Drops the requests of the round before, so the count of one below belongs to this call
        // alone. The client is new in each round too, and so has to read the key for itself.
        stub_.clear();
        stub_.route(r.method, r.path, 200, "{}");
        CoreApi api(options());
        r.call(api);
        const std::vector<StubRequest> got = stub_.requests();
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(std::string("Bearer ") + kKey, got[0].header("Authorization"));
    }
}

TEST_F(CoreApiTest, TheProgramsAnswerIsTheErrorsText) {
    // The text is taken from user_message inside the error object, while a failure without a body
    // leaves it empty.
    stub_.route("GET", "/v4/windows/preferences/",
                {answer(401, R"({"error":{"code":401,"user_message":"authorization_key required"}})")});
    CoreApi api(options());
    const AppError e = errorOf([&] { api.showPreferences(); });
    EXPECT_EQ(401, e.code());
    EXPECT_STREQ("authorization_key required", e.what());
}

// Transfer starts.
class StartTransfersTest : public CoreApiTest {
protected:
    // A collection of specs to hosts h0, h1 ...; the first allows dialogs.
    static std::shared_ptr<TransferSpecCollection> specs(int count) {
        // The collection is built as text and then parsed. specs(2) gives h0 with allow_dialogs in
        // a tavela_connect_settings object beside its transfer_spec, and h1 with a transfer_spec
        // only.
        std::string text = "{\"transfer_specs\": [";
        for (int i = 0; i < count; ++i) {
            text += i ? "," : "";
            text += "{\"transfer_spec\": {\"remote_host\": \"h" + std::to_string(i) + "\"}";
            if (i == 0) text += ", \"tavela_connect_settings\": {\"allow_dialogs\": true}";
            text += "}";
        }
        text += "]}";
        auto c = Didez::fromJsonText<TransferSpecCollection>(text);
        // ASSERT_TRUE returns without a value and so cannot be used in a function that returns
        // one. After a failure here the caller gets a null pointer.
        EXPECT_TRUE(c);
        return c;
    }
    // The program's answer for a started transfer.
    static StubAnswer started(const std::string& id) {
        // The id sits under tags, tavela, xfer_id, which is where firstTransferId looks for it.
        return answer(200, "{\"transfer_specs\": [{\"transfer_spec\": {\"tags\": {\"tavela\": {\"xfer_id\": \"" + id +
                               "\"}}}}]}");
    }
    // The one spec's host of a start request, after checking its form.
    static std::string hostOf(const StubRequest& r) {
        // A bad request gives a marker text in place of the host, so it appears in the road that a
        // test compares. The checks run from left to right, so the first spec is read only when
        // there is exactly one.
        const auto body = Didez::fromJsonText<TransferSpecCollection>(r.body);
        if (!body || body->transferSpecs.size() != 1 || !body->transferSpecs[0]->transferSpec) return "(bad body)";
        if (body->authorizationKey != kKey) return "(wrong key)";
        return body->transferSpecs[0]->transferSpec->remoteHost;
    }
    // One text per request, in the order received, such as "POST /v5/transfers/start h0". Only a
    // POST is parsed for a host, as the GET for the window carries no spec.
    static std::vector<std::string> road(const std::vector<StubRequest>& got) {
        std::vector<std::string> out;
        for (const StubRequest& r : got)
            out.push_back(r.method + " " + r.path + (r.method == "POST" ? " " + hostOf(r) : ""));
        return out;
    }
};

TEST_F(StartTransfersTest, OneRequestPerSpecAndTheTransferWindowOnce) {
    stub_.route("POST", "/v5/transfers/start", {started("x0"), started("x1"), started("x2")});
    stub_.route("GET", "/v4/windows/transfer-manager/", 200, "{}");
    CoreApi api(options());
    LogCapture log(2, 1);
    const auto result = api.startTransfers(specs(3));
    ASSERT_TRUE(result);
    ASSERT_EQ(3u, result->transferSpecs.size());
    EXPECT_EQ("x0", Didez::firstTransferId(result));
    // The window is asked for straight after the first successful start and before the second, not
    // when the loop has ended.
    EXPECT_EQ((std::vector<std::string>{"POST /v5/transfers/start h0", "GET /v4/windows/transfer-manager/",
                                        "POST /v5/transfers/start h1", "POST /v5/transfers/start h2"}),
              road(stub_.requests()));
    // The key travels in every body, and never into the client's log lines.
    std::istringstream lines(log.Text());
    // Counts the lines looked at. Without it the loop would pass unnoticed if the client's log
    // wording changed and no line matched.
    int logged = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("CoreApi - POST /v5/transfers/start") == std::string::npos) continue;
        ++logged;
        EXPECT_EQ(std::string::npos, line.find(kKey)) << line;
    }
    EXPECT_EQ(3, logged);
}

TEST_F(StartTransfersTest, TheProgramsErrorObjectStopsTheLoop) {
    // The error object arrives with status 200, so the client has to look into the body to see the
    // failure. The third answer stays unused because h2 is not sent.
    stub_.route("POST", "/v5/transfers/start",
                {started("x0"), answer(200, "{\"error\":{\"code\":409,\"user_message\":\"busy\"}}"), started("x2")});
    stub_.route("GET", "/v4/windows/transfer-manager/", 200, "{}");
    CoreApi api(options());
    const AppError e = errorOf([&] { api.startTransfers(specs(3)); });
    EXPECT_EQ(409, e.code());
    // The text is the program's alone: x0 has started by now, but it is not named as it is after a
    // time-out.
    EXPECT_STREQ("busy", e.what());
    EXPECT_EQ((std::vector<std::string>{"POST /v5/transfers/start h0", "GET /v4/windows/transfer-manager/",
                                        "POST /v5/transfers/start h1"}),
              road(stub_.requests()));
}

TEST_F(StartTransfersTest, AWindowThatCannotBeShownLeavesTheStartedTransfers) {
    for (int status : {500, 404}) {
        SCOPED_TRACE(status);
        stub_.clear();
        stub_.route("POST", "/v5/transfers/start", {started("x0"), started("x1")});
        stub_.route("GET", "/v4/windows/transfer-manager/", status, "{}");
        CoreApi api(options());
        std::shared_ptr<TransferSpecCollection> result;
        // The macro runs its statement in a block of its own, so result is declared before it. A
        // failed window request must neither raise an error nor cost the caller the ids of running
        // transfers.
        EXPECT_NO_THROW(result = api.startTransfers(specs(2)));
        ASSERT_TRUE(result);
        ASSERT_EQ(2u, result->transferSpecs.size());
        EXPECT_EQ("x0", Didez::firstTransferId(result));
    }
}

TEST_F(StartTransfersTest, AnErrorStatusIsRaisedWithoutARetry) {
    // The notification above is posted twice when it fails, but a start is posted once, as a
    // repeat could begin the same transfer a second time. The second spec is not sent either.
    stub_.route("POST", "/v5/transfers/start", 401);
    CoreApi api(options());
    const AppError e = errorOf([&] { api.startTransfers(specs(2)); });
    EXPECT_EQ(401, e.code());
    EXPECT_EQ(1u, stub_.requests().size());
}

TEST_F(StartTransfersTest, NoSpecsSendNothingAndGiveAnEmptyCollection) {
    // No route is set because neither a start nor the window may be asked for. The result is an
    // empty collection, not a null pointer, and its first id is an empty text.
    CoreApi api(options());
    const auto result = api.startTransfers(specs(0));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->transferSpecs.empty());
    EXPECT_EQ("", Didez::firstTransferId(result));
    EXPECT_TRUE(stub_.requests().empty());
}

TEST_F(StartTransfersTest, ATimeOutIsAnErrorNamingTheTransfersAlreadyStarted) {
    // With hold set, the stub keeps this answer back until release(). It goes to h1, after x0 has
    // been given to h0.
    StubAnswer held = answer(200, "{}");
    held.hold = true;
    stub_.route("POST", "/v5/transfers/start", {started("x0"), held, started("x2")});
    stub_.route("GET", "/v4/windows/transfer-manager/", 200, "{}");
    CoreApi::Options o = options();
    // The held answer never comes, so only the limit ends the wait; it is
    // wide enough that the other answers never meet it on a busy machine.
    o.requestTimeoutMs = 3000;
    CoreApi api(o);
    const AppError e = errorOf([&] { api.startTransfers(specs(3)); });
    // Called once the client has given up, so that the stub does not go on holding the answer.
    stub_.release();
    EXPECT_EQ(ETIMEDOUT, e.code());
    EXPECT_NE(std::string::npos, std::string(e.what()).find("Timeout was reached")) << e.what();
    // The caller gets no collection when an error is raised, so the text is its only way to learn
    // that x0 is already running.
    EXPECT_NE(std::string::npos, std::string(e.what()).find("transfers already started: x0")) << e.what();
    EXPECT_EQ(3u, stub_.requests().size());  // h0, the window, h1; h2 is never sent
}

}  // namespace
