// The typed answers of the Files V2 records: what the body parse makes of
// each kind of answer (413, empty, not JSON, object, array, scalar), the
// error text built from the server's "message" and "request_id", and the
// status check callers use afterwards.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppError.h"
#include "AuthError.h"
#include "FilesApi.h"
#include "FilesV2PackageRecords.h"
#include "FilesV2Records.h"
#include "FilesV2WorkspaceRecords.h"
#include "HttpJsonResponse.h"
#include "filesv2_test_support.h"
#include "tvplatform/tv_err.h"

using namespace Tavela::Files::V2;
using filesv2test::raised;
using Tavela::Foundation::AuthError;
using Tavela::Http::HttpJsonResponse;
using Tavela::Http::HttpRequest;
using Tavela::Http::HttpResponseBase;

namespace {

const char* kUrl = "http://127.0.0.1:9/api/v1/users/u1";

HttpResponseBase answer(int status, const std::string& body, const std::string& error = "") {
    HttpResponseBase plain{HttpRequest(kUrl)};
    plain.status = status;
    plain.body = body;
    plain.errorMessage = error;
    return plain;
}

template <class T>
HttpJsonResponse<T> parsed(int status, const std::string& body, const std::string& error = "") {
    HttpJsonResponse<T> typed(answer(status, body, error));
    typed.parse();
    return typed;
}

}  // namespace

TEST(FilesV2Responses, BodiesThatRaise) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        int code;
        std::string message;
    };
    const std::string parseError = std::string("Response has json parse error. request[") + kUrl + "] code[";
    const std::vector<Case> cases = {
        {"413 with valid JSON", 413, R"({"id":"u1"})", 22, "The request you submitted was too big."},
        {"413 with no body", 413, "", 22, "The request you submitted was too big."},
        {"200 not JSON", 200, "<html>", TV_EBADTOKEN, parseError + "200] body[<html>]"},
        {"401 not JSON", 401, "denied", TV_EBADTOKEN,
         std::string("The server answered with HTTP status 401. request[") + kUrl + "]"},
        {"blanks only", 200, "   ", TV_EBADTOKEN, parseError + "200] body[   ]"},
        {"truncated object", 200, R"({"id":)", TV_EBADTOKEN, parseError + "200] body[{\"id\":]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = raised([&] { parsed<User>(c.status, c.body); });
        EXPECT_EQ(c.code, got.first);
        EXPECT_EQ(c.message, got.second);
    }
}

TEST(FilesV2Responses, BodiesThatRead) {
    auto empty = parsed<User>(200, "");
    EXPECT_EQ(nullptr, empty.item);
    EXPECT_TRUE(empty.items.empty());

    auto defaults = parsed<User>(200, "{}");
    ASSERT_NE(nullptr, defaults.item);
    EXPECT_EQ("", defaults.item->id);
    EXPECT_TRUE(defaults.items.empty());

    auto two = parsed<User>(200, R"([{"id":"u1"},{"id":"u2","x":1}])");
    EXPECT_EQ(nullptr, two.item);
    ASSERT_EQ(2u, two.items.size());
    EXPECT_EQ("u1", two.items[0]->id);
    EXPECT_TRUE(two.items[1]->undefined.HasMember("x"));

    auto mixed = parsed<Package>(200, R"([{"id":"p1"},3])");
    ASSERT_EQ(2u, mixed.items.size());
    EXPECT_EQ(nullptr, mixed.items[1]);

    for (const char* scalar : {"42", "\"text\"", "true", "null"}) {
        SCOPED_TRACE(scalar);
        auto r = parsed<Node>(200, scalar);
        EXPECT_EQ(nullptr, r.item);
        EXPECT_TRUE(r.items.empty());
        EXPECT_EQ("", r.errorMessage);
    }

    // No record expected: a body that is not JSON is only logged.
    auto none = parsed<Tavela::Http::Empty>(200, "OK");
    EXPECT_EQ(nullptr, none.item);
    auto noneObject = parsed<Tavela::Http::Empty>(204, R"({"id":"p1"})");
    EXPECT_NE(nullptr, noneObject.item);
}

TEST(FilesV2Responses, ErrorTextFromTheServersAnswer) {
    struct Case {
        const char* what;
        int status;
        const char* body;
        const char* preset;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"message and request id", 404, R"({"message":"Not found","request_id":"r-17"})", "",
         "Not found Request id: r-17"},
        {"message only", 422, R"({"message":"Bad"})", "", "Bad "},
        {"request id only", 500, R"({"request_id":"r-1"})", "", "Request id: r-1"},
        {"pre-set text kept", 404, R"({"message":"Not found","request_id":"r"})", "(CURLCode: 7) refused",
         "(CURLCode: 7) refused"},
        {"success leaves it", 200, R"({"message":"hello","request_id":"r"})", "", ""},
        {"array body", 500, R"([{"message":"x"}])", "", ""},
        {"non-text members", 400, R"({"message":{"a":1},"request_id":7})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, parsed<Contact>(c.status, c.body, c.preset).errorMessage);
    }
    // The error body is read into the record as well, its members kept.
    auto r = parsed<Contact>(404, R"({"message":"Not found","request_id":"r-17"})");
    ASSERT_NE(nullptr, r.item);
    EXPECT_TRUE(r.item->undefined.HasMember("request_id"));
}

TEST(FilesV2Responses, StatusCheckAfterwards) {
    EXPECT_NO_THROW(parsed<Self>(200, "{}").checkStatus(""));
    EXPECT_NO_THROW(parsed<Self>(299, "").checkStatus(""));
    for (int status : {401, 403}) {
        try {
            parsed<Self>(status, R"({"message":"no"})").checkStatus("acct");
            ADD_FAILURE() << status;
        } catch (const AuthError& e) {
            EXPECT_EQ(status, e.code());
        }
    }
    EXPECT_EQ((std::pair<int, std::string>{404, "Gone Request id: r"}),
              raised([] { parsed<Self>(404, R"({"message":"Gone","request_id":"r"})").checkStatus(""); }));
    EXPECT_EQ((std::pair<int, std::string>{0, "Max retry count reached"}),
              raised([] { parsed<Self>(0, "", "Max retry count reached").checkStatus(""); }));
}

// Nothing in this program registers the HTTP client, so the Files client
// cannot be made.
TEST(FilesV2Responses, ClientNeedsTheRegisteredHttpClient) {
    auto got = raised([] { FilesApi api; });
    EXPECT_EQ(0, got.first);
    EXPECT_EQ("Type is not registered: class Tavela::Http::HttpClient2", got.second);
}
