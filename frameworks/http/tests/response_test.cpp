// The plain response's status check and total count, and the typed answer's
// reading of JSON bodies.
#include <gtest/gtest.h>

#include <functional>

#include "Attribute.h"
#include "AuthError.h"
#include "HttpJsonResponse.h"
#include "http_test_support.h"

using namespace Tavela::Http;
using Tavela::Foundation::AppError;
using Tavela::Foundation::AuthError;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

namespace {

struct Item {
    TAVELA_JSON_RECORD(Item)
    std::string name;
    uint64_t size = 0;
};

const FieldList& Item::schema() {
    static const FieldList list{Tavela::Foundation::field<Item>(&Item::name, JsonAttrib("name", true)),
                                Tavela::Foundation::field<Item>(&Item::size, JsonAttrib("size", true))};
    return list;
}

// A record type that also treats an error member as a failure.
struct StrictResponse : HttpJsonResponse<Item> {
    using HttpJsonResponse<Item>::HttpJsonResponse;
    bool isError() const override { return true; }
};

HttpJsonResponse<Item> answer(int status, const std::string& body, const std::string& error = "") {
    HttpResponseBase plain(HttpRequest("https://h/api/items"));
    plain.status = status;
    plain.body = body;
    plain.errorMessage = error;
    HttpJsonResponse<Item> typed(plain);
    typed.parse();
    return typed;
}

}  // namespace

TEST(HttpResponse, CheckStatus) {
    struct Case {
        int status;
        bool throws;
        bool auth;
        int code;
        std::string text;
    } cases[] = {
        {200, false, false, 0, ""},     {299, false, false, 0, ""},       {199, true, false, 199, "err"},
        {300, true, false, 300, "err"}, {401, true, true, 401, "acct-1"}, {403, true, true, 403, "acct-1"},
        {404, true, false, 404, "err"}, {0, true, false, 0, "err"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        HttpResponseBase r;
        r.status = c.status;
        r.errorMessage = "err";
        try {
            r.checkStatus("acct-1");
            EXPECT_FALSE(c.throws);
        } catch (const AuthError& e) {
            EXPECT_TRUE(c.auth);
            EXPECT_EQ(c.code, e.code());
            EXPECT_EQ(c.text, e.what());
            EXPECT_EQ("acct-1", e.accountId());
        } catch (const AppError& e) {
            EXPECT_TRUE(c.throws);
            EXPECT_FALSE(c.auth);
            EXPECT_EQ(c.code, e.code());
            EXPECT_EQ(c.text, e.what());
        }
    }
    // An overridden isError does not stop 403 from being an AuthError.
    StrictResponse strict;
    strict.status = 403;
    EXPECT_THROW(strict.checkStatus(""), AuthError);
    strict.status = 200;
    EXPECT_THROW(strict.checkStatus(""), AppError);
}

TEST(HttpResponse, TotalCount) {
    struct Case {
        const char* name;
        const char* value;
        int expected;  // -2: an AppError
    } cases[] = {
        {"X-Total-Count", "25", 25},
        {"x-total-count", "25", -1},
        {"X-Total-Count", "", -1},
        {"X-Total-Count", "0", 0},
        {"X-Total-Count", "abc", -2},
        {"X-Total-Count", "12x", -2},
        {"X-Total-Count", "2147483647", 2147483647},
        {"X-Total-Count", "2147483648", -2},
        {"X-Total-Count", "99999999999999999999", -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        HttpResponseBase r;
        r.headers[c.name] = c.value;
        if (c.expected == -2) {
            try {
                r.totalCount();
                ADD_FAILURE();
            } catch (const AppError& e) {
                EXPECT_EQ(22, e.code());
            }
        } else {
            EXPECT_EQ(c.expected, r.totalCount());
        }
    }
    EXPECT_EQ(-1, HttpResponseBase().totalCount());
}

TEST(HttpJsonResponse, ReadsObjectsAndArrays) {
    auto obj = answer(200, R"({"name":"a","size":3,"other":1})");
    ASSERT_TRUE(obj.item);
    EXPECT_EQ("a", obj.item->name);
    EXPECT_EQ(3u, obj.item->size);
    EXPECT_TRUE(obj.items.empty());

    auto arr = answer(200, R"([{"name":"x"},5,{"name":"y"}])");
    EXPECT_FALSE(arr.item);
    ASSERT_EQ(3u, arr.items.size());
    EXPECT_EQ("x", arr.items[0]->name);
    EXPECT_FALSE(arr.items[1]);
    EXPECT_EQ("y", arr.items[2]->name);

    auto empty = answer(200, "[]");
    EXPECT_FALSE(empty.item);
    EXPECT_TRUE(empty.items.empty());

    auto nothing = answer(204, "");
    EXPECT_FALSE(nothing.item);
    EXPECT_TRUE(nothing.errorMessage.empty());

    auto defaults = answer(200, "{}");
    ASSERT_TRUE(defaults.item);
    EXPECT_EQ("", defaults.item->name);
    EXPECT_EQ(0u, defaults.item->size);

    // A root that is neither object nor array: no record, no error.
    for (const char* body : {"42", "\"text\"", "null", "true"}) {
        auto scalar = answer(500, body);
        EXPECT_FALSE(scalar.item);
        EXPECT_TRUE(scalar.items.empty());
        EXPECT_EQ("", scalar.errorMessage);
    }
}

TEST(HttpJsonResponse, FoldsServerMessageIntoErrorText) {
    struct Case {
        int status;
        std::string body;
        std::string preset;
        std::string expected;
    } cases[] = {
        {404, R"({"message":"Not found","request_id":"r-9"})", "", "Not found Request id: r-9"},
        {500, R"({"message":"Boom"})", "", "Boom "},
        {500, R"({"request_id":"r-1"})", "", "Request id: r-1"},
        {500, R"({"message":7,"request_id":null})", "", ""},
        {404, R"({"message":"Not found"})", "(CURLCode: 28) x", "(CURLCode: 28) x"},
        {200, R"({"message":"fine"})", "", ""},
        {500, R"([{"message":"in array"}])", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.expected, answer(c.status, c.body, c.preset).errorMessage);
    }
}

TEST(HttpJsonResponse, RefusesTooBigAndUnreadableBodies) {
    try {
        answer(413, "not even looked at {");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(22, e.code());
        EXPECT_STREQ("The request you submitted was too big.", e.what());
    }
    try {
        answer(413, "{\"message\":\"valid JSON\"}");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(22, e.code());
    }
    try {
        answer(200, "   ");
        ADD_FAILURE();
    } catch (const AppError& e) {
        EXPECT_EQ(28706, e.code());
    }
    // A failed status with an error page is reported by its status, with
    // the code callers test for an unreadable answer.
    const struct {
        int status;
        const char* body;
    } pages[] = {{502, "<html>bad gateway</html>"}, {500, "<html><h1>Internal Server Error</h1></html>"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.status);
        try {
            answer(page.status, page.body);
            ADD_FAILURE();
        } catch (const AppError& e) {
            EXPECT_EQ(28706, e.code());
            EXPECT_EQ("The server answered with HTTP status " + std::to_string(page.status) +
                          ". request[https://h/api/items]",
                      std::string(e.what()));
        }
    }
    // A record without JSON fields accepts any body.
    HttpResponseBase plain;
    plain.status = 200;
    plain.body = "OK";
    HttpJsonResponse<Empty> typed(plain);
    EXPECT_NO_THROW(typed.parse());
    EXPECT_FALSE(typed.item);
}

TEST(HttpJsonResponse, ParseErrorLogLineMasksSecrets) {
    // Bodies that fail to parse but carry secrets: a form answer, JSON cut
    // short (a time-out mid-body) and JSON followed by stray bytes.
    const char* bodies[] = {
        "access_token=S3CRET&token_type=bearer&scope=x",
        R"({"scope":"x","access_token":"S3CRET","expires_in":3)",
        R"({"scope":"x", "refresh_token" : "S3CRET)",
        R"({"scope":"x","password":"S3\"CRET"} trailing)",
        R"([{"scope":"x","cookie":12345S3CRET,"token":null}])",
        R"({"scope":"x","passphrase":)",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        std::string text;
        {
            LogCapture log(0, 1);
            try {
                answer(200, body);
                ADD_FAILURE();
            } catch (const AppError& e) {
                // The error keeps the body as it came.
                EXPECT_NE(std::string::npos, std::string(e.what()).find(std::string("body[") + body + "]"));
            }
            text = log.Text();
        }
        EXPECT_NE(std::string::npos,
                  text.find("Response has json parse error. request[https://h/api/items] code[200] body["))
            << text;
        EXPECT_NE(std::string::npos, text.find("scope")) << text;
        EXPECT_EQ(std::string::npos, text.find("CRET")) << text;
    }
}

TEST(HttpJsonResponse, ParseErrorLogLineMasksSecretsOfAnyShapeAndSpacing) {
    // Written at every log level: secrets holding arrays or objects in JSON
    // cut short, and form answers with blanks or line breaks.
    const char* bodies[] = {
        R"({"scope":"x","access_token":["S3CRET","S3CRET2")",
        R"({"scope":"x","secret":{"key":"S3CRET","more":[1,2]},"n":)",
        "scope=x&access_token=S3 CRET&token_type=bearer",
        "scope=x\r\naccess_token=S3CRET\r\ntoken_type=bearer",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        std::string text;
        {
            LogCapture log(0, 1);
            EXPECT_THROW(answer(200, body), AppError);
            text = log.Text();
        }
        EXPECT_NE(std::string::npos, text.find("code[200] body[")) << text;
        EXPECT_NE(std::string::npos, text.find("scope")) << text;
        EXPECT_EQ(std::string::npos, text.find("CRET")) << text;
    }
}
