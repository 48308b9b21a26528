// A request with a secret in each place the clients' trace shows, for the
// tests of both clients: what the stand-in must receive whole, and what the
// log may hold at each level.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ApiStub.h"
#include "HttpConstants.h"
#include "HttpRequest.h"

namespace httptest {

// A POST that carries a secret in each place a trace line shows (the query,
// also under an escaped name and in the fragment, the user information, the
// headers, the body) to the stand-in's "/login", which answers with one.
struct SecretsEverywhere {
    explicit SecretsEverywhere(Tavela::Testing::ApiStub& stub) {
        stub.route("POST", "/login", 200, R"({"refresh_token":"R-TOK7","name":"n"})");
        const std::string base = stub.baseUrl();
        const size_t authority = base.find("://") + 3;
        request = Tavela::Http::HttpRequest(
            Tavela::Http::HttpUrl(base.substr(0, authority) + "who:UI-PW1@" + base.substr(authority) +
                                  "/login?name=n&access_token=Q-TOK2&api%5Fkey=Q-KEY3&page=3#id_token=F-TOK4"),
            "", "", "H-TOK5", "H-AK6");
        request.setHeader("Cookie", "session=H-CK8");
        request.setVerb(Tavela::Http::VerbPost);
        request.setBody(R"({"user":"u","password":"B-PW9"})");
    }
    // What reaches the stand-in is the request as it was made: the masking
    // is for the log only.
    static void expectSentWhole(const Tavela::Testing::StubRequest& sent) {
        EXPECT_EQ("/login?name=n&access_token=Q-TOK2&api%5Fkey=Q-KEY3&page=3", sent.target);
        EXPECT_EQ("Bearer H-TOK5", sent.header("Authorization"));
        EXPECT_EQ("session=H-CK8", sent.header("Cookie"));
        EXPECT_EQ(R"({"user":"u","password":"B-PW9"})", sent.body);
    }
    // No secret in the log at any level; the trace (level 2 and up) keeps
    // the rest of the URL and says where each secret was.
    static void expectMasked(const std::string& log, int level) {
        for (const char* secret :
             {"UI-PW1", "Q-TOK2", "Q-KEY3", "F-TOK4", "H-TOK5", "H-AK6", "R-TOK7", "H-CK8", "B-PW9"})
            EXPECT_EQ(std::string::npos, log.find(secret)) << secret << " at level " << level << " in " << log;
        if (level < 2) {
            EXPECT_EQ(std::string::npos, log.find("HttpClient")) << log;
            return;
        }
        for (const char* kept :
             {"://who:***@127.0.0.1:", "/login?name=n&access_token=***&api%5Fkey=***&page=3#id_token=***",
              "\"Authorization: ***\"", "\"Cookie: ***\"", R"("user":"u","password":"***")"})
            EXPECT_NE(std::string::npos, log.find(kept)) << kept << " at level " << level << " in " << log;
    }

    Tavela::Http::HttpRequest request;
};

}  // namespace httptest
