// The handler base: answers and their error object, headers per path, the
// key check, bodies that arrive in pieces, cancelled handlers, credential
// keys, request redaction and the response log, over real loopback
// connections where the wire matters and on the handler itself elsewhere.
#include <gtest/gtest.h>

#include <QJsonArray>

#include "Settings.h"
#include "localapi_support.h"

using localapi::Answer;
using localapi::ServerFixture;

namespace {

// What a handler emitted, without a connection behind it.
struct Emitted {
    QStringList events;  // "header <name>" and "response <status>", in order
    QList<QPair<QString, QString>> headers;
    // Counted apart from status, so that a second answer, or none at all, is noticed.
    int responses = 0;
    int status = 0;
    QString body;

    // The lambdas keep a pointer to this record, so it must stay where it is for as long as it is
    // connected. The handler is both sender and context, so the connections end with it, or with a
    // disconnect that names it as receiver. Both signals append to events, which keeps their order
    // relative to each other.
    void watch(Core::HttpHandler* handler) {
        QObject::connect(handler, &Qk::Net::Http::IHandler::sendHeader, handler, [this](QString field, QString value) {
            events.append(QStringLiteral("header ") + field);
            headers.append({field, value});
        });
        QObject::connect(handler, &Qk::Net::Http::IHandler::sendResponse, handler,
                         [this](quint16 code, QByteArray text) {
                             events.append(QStringLiteral("response %1").arg(code));
                             ++responses;
                             status = code;
                             body = QString::fromUtf8(text);
                         });
    }
    QJsonObject json() const { return QJsonDocument::fromJson(body.toUtf8()).object(); }
    // Returns the first match with exactly this spelling. A header that was not sent gives a null
    // string, which isEmpty() treats like an empty one.
    QString header(const QString& name) const {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return QString();
    }
};

// Comparing parsed objects instead of texts makes the order of members and the spacing irrelevant.
QJsonObject parse(const char* json) { return QJsonDocument::fromJson(QByteArray(json)).object(); }

// Runs a handler with no server or connection: what it would send is caught from its signals by
// emitted.
class HandlerUnit : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        handler.reset(new localapi::TestHandler(std::make_shared<localapi::Seen>()));
        emitted.watch(handler.get());
    }
    void TearDown() override {
        // Done here and not left to the destructor: members are destroyed in reverse order, so
        // emitted would go first while the handler's connections still pointed to it.
        handler.reset();
        AppFixture::TearDown();
    }
    // Starts a fresh record of what the handler emits.
    void rewatch() {
        // Drops the connections that watch() made, whose receiver is the handler itself. Without
        // this, each further watch() would add a second pair, and one answer would count as two.
        QObject::disconnect(handler.get(), nullptr, handler.get(), nullptr);
        emitted = Emitted();
        emitted.watch(handler.get());
    }
    std::unique_ptr<localapi::TestHandler> handler;
    Emitted emitted;
};

// A handler that finds every request invalid.
class RefusingHandler : public Core::HttpHandler {
public:
    // With this, the request should be turned away before processPath. That one would answer 200,
    // so a mistake in the order would be visible in the status.
    bool isValidRequest(Qk::Net::Http::AbstractHttpRequest*) override { return false; }
    void processPath(QString, QString, QString) override { sendJson(QVariantMap(), 200); }

protected:
    // Keyless, so that a refusal can't come from the key check.
    Route route(const QString&, const QString&) const override { return keyless(); }
};

class RefusingFactory : public Qk::Net::Http::HandlerFactory {
public:
    // A new handler for each call, handed over as a raw pointer for the caller to own.
    Qk::Net::Http::IHandler* create() override { return new RefusingHandler(); }
};

}  // namespace

TEST_F(HandlerUnit, AnswersCarryTheErrorObjectForEveryStatusButSuccess) {
    struct Case {
        quint16 status;
        QVariantMap data;
        // Becomes "user_message" in the error object and is left out when empty. The 202 row
        // passes one and expects its data back unchanged, because no error object is added there.
        const char* message;
        const char* expected;
    } cases[] = {
        {200, {}, "", "{}"},
        {202, {{"id", "a1"}}, "ignored", R"({"id":"a1"})"},
        {404, {{"k", "v"}}, "", R"({"k":"v","error":{"code":404,"internal_message":"Not Found"}})"},
        {404, {}, "", R"({"error":{"code":404,"internal_message":"Not Found"}})"},
        {406,
         {},
         "Authentication Failed",
         R"({"error":{"code":406,"internal_message":"Not Acceptable","user_message":"Authentication Failed"}})"},
        {400, {}, "", R"({"error":{"code":400,"internal_message":"Bad Request"}})"},
        {401, {}, "", R"({"error":{"code":401,"internal_message":"Unauthorized"}})"},
        {403, {}, "", R"({"error":{"code":403,"internal_message":"Forbidden"}})"},
        {405, {}, "", R"({"error":{"code":405,"internal_message":"Method Not Allowed"}})"},
        {500, {}, "", R"({"error":{"code":500,"internal_message":"Internal Server Error"}})"},
        // Any other success still reports itself; a code without phrase
        // keeps an empty one.
        {201, {}, "", R"({"error":{"code":201,"internal_message":"Created"}})"},
        {299, {}, "", R"({"error":{"code":299,"internal_message":""}})"},
        // The handler's own "error" member is replaced, the rest kept.
        {400,
         {{"error", "mine"}, {"n", 2}},
         "m",
         R"({"n":2,"error":{"code":400,"internal_message":"Bad Request","user_message":"m"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // The record has to start afresh for each row, or the count of one answer below would fail
        // from the second row on.
        rewatch();
        handler->sendJson(c.data, c.status, QString::fromLatin1(c.message));
        EXPECT_EQ(1, emitted.responses);
        EXPECT_EQ(c.status, emitted.status);
        // Always a JSON object, "{}" at the least, never an empty body.
        EXPECT_TRUE(QJsonDocument::fromJson(emitted.body.toUtf8()).isObject()) << emitted.body.toStdString();
        // Compares the complete object, so members of the data that must survive beside "error"
        // are checked along with it.
        EXPECT_EQ(parse(c.expected), emitted.json()) << emitted.body.toStdString();
        EXPECT_EQ(QStringLiteral("application/json; charset=utf-8"), emitted.header(QStringLiteral("Content-Type")));
        EXPECT_EQ(QStringLiteral("origin, content-type, accept"),
                  emitted.header(QStringLiteral("Access-Control-Allow-Headers")));
        EXPECT_TRUE(emitted.header(QStringLiteral("Access-Control-Allow-Origin")).isEmpty());
    }
    // An empty body has no content type.
    rewatch();
    // respond() sends the bytes as given, with no error object around them.
    handler->respond(QByteArray(), 204);
    EXPECT_TRUE(emitted.header(QStringLiteral("Content-Type")).isEmpty());
    EXPECT_EQ(204, emitted.status);
}

TEST_F(HandlerUnit, AnAnswerThatCannotBeWrittenIsAnError) {
    QVariantMap data;
    // A pointer to an object has no form in JSON, so this map can't be turned into a body.
    data.insert(QStringLiteral("object"), QVariant::fromValue(static_cast<QObject*>(handler.get())));
    handler->sendJson(data, 200);
    // The caller asked for 200, yet the status becomes 500 and the data is dropped as a whole: the
    // expected object has only the "error" member.
    EXPECT_EQ(500, emitted.status);
    EXPECT_EQ(parse(R"({"error":{"code":500,"internal_message":"Internal Server Error"}})"), emitted.json());
}

TEST_F(HandlerUnit, AWrongMethodNamesTheAllowedOneBeforeTheAnswer) {
    // "/keyed" serves POST only. The helper is called directly with method, path and body, so no
    // request object is needed.
    handler->processPathHelper(QStringLiteral("GET"), QStringLiteral("/keyed"), QString());
    // The headers have to be emitted before the response, since the answer is complete with it; a
    // later "Allow" would miss it.
    EXPECT_EQ(
        QStringList({"header Allow", "header Content-Type", "header Access-Control-Allow-Headers", "response 405"}),
        emitted.events);
    EXPECT_EQ(QStringLiteral("POST"), emitted.header(QStringLiteral("Allow")));
}

TEST_F(HandlerUnit, ACancelledHandlerSendsNothing) {
    // Cancelled before anything was sent. Success, error and raw answer are then each tried,
    // because all three ways have to stay silent.
    handler->cancel();
    EXPECT_TRUE(handler->isCancelled());
    handler->sendJson(QVariantMap(), 200);
    handler->sendJson(QVariantMap(), 500, QStringLiteral("late"));
    handler->respond(QByteArrayLiteral("{}"), 200);
    EXPECT_EQ(0, emitted.responses);
    // No header either, so nothing of an answer gets out.
    EXPECT_TRUE(emitted.headers.isEmpty());
}

TEST_F(HandlerUnit, CredentialKeysBecomeTransferProperties) {
    // The two lengths on either side of the limit: 63 is the longest password accepted, 64 the
    // first one refused.
    const QString at63 = QString(63, QLatin1Char('p'));
    const QString at64 = QString(64, QLatin1Char('p'));
    // Values are padded to show the trimming. The password is 63 characters plus two blanks at
    // each end, 67 in all, and still passes, so its length is measured after trimming. " Token "
    // is matched without regard to blanks and case and comes out as "public_key". "remote_host" is
    // no credential and must not turn up among the properties.
    const QVariantMap full = {{"token", " t0ken-value "},
                              {"cookie", "c00kie-value"},
                              {"remote_user", " alice "},
                              {"authentication", " Token "},
                              {"remote_password", QStringLiteral("  %1  ").arg(at63)},
                              {"content_protection_passphrase", "phrase-value"},
                              {"sshfp", "SHA256:fingerprint"},
                              {"remote_host", "ignored.example"}};
    struct Case {
        const char* name;
        QVariantMap request;
        bool ok;
        // What the map holds after the call, also when it fails: parsing stops at the first bad
        // value and leaves the earlier ones in place. In the row with the unknown method, the
        // token is stored already, while the password that follows is never looked at.
        QVariantMap properties;
        const char* message;
    } cases[] = {
        {"every key, values trimmed", full, true,
         QVariantMap{{"token", "t0ken-value"},
                     {"cookie", "c00kie-value"},
                     {"host_user", "alice"},
                     {"authentication_method", "public_key"},
                     {"host_password", at63},
                     {"passphrase", "phrase-value"},
                     {"ssh_fp", "SHA256:fingerprint"}},
         ""},
        {"nothing", {}, true, {}, ""},
        {"password method", {{"authentication", "PASSWORD"}}, true, {{"authentication_method", "password"}}, ""},
        {"unknown method keeps what came before",
         {{"token", "t"}, {"authentication", " OAuth "}, {"remote_password", "x"}},
         false,
         {{"token", "t"}},
         "\"authentication\" contains invalid values.  Accepts \"password\" or \"token\". Given :OAuth"},
        {"password of 64",
         {{"remote_user", "bob"}, {"remote_password", at64}},
         false,
         {{"host_user", "bob"}},
         "Value for key \"remote_password\" is greater than max length: 63.  Given length: 64"},
        {"passphrase of 64",
         {{"content_protection_passphrase", at64}},
         false,
         {},
         "Value for key \"content_protection_passphrase\" is greater than max length: 63.  Given length: 64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each row, because a failed parse leaves its partial result in the map.
        QVariantMap properties;
        quint16 status = 0;
        QString message;
        EXPECT_EQ(c.ok, handler->parseCredentials(c.request, &properties, &status, &message));
        EXPECT_EQ(c.properties, properties);
        EXPECT_EQ(QString::fromLatin1(c.message), message);
        // The status is written only on failure; on success it keeps the 0 it was set to above.
        EXPECT_EQ(c.ok ? 0 : 406, status);
    }
}

TEST_F(HandlerUnit, NoSecretReachesAnyLogLine) {
    record();
    // Digits stand in for some letters so that a secret can't be mistaken for a key name or
    // ordinary log text: "t0ken-value" never matches the word "token".
    const QVariantMap request = {{"token", "t0ken-value"},
                                 {"cookie", "c00kie-value"},
                                 {"remote_user", "alice"},
                                 {"authentication", "password"},
                                 {"remote_password", "pa55word-value"},
                                 {"content_protection_passphrase", "phrase-value"},
                                 {"sshfp", "SHA256:fingerprint"}};
    QVariantMap properties;
    quint16 status = 0;
    QString message;
    ASSERT_TRUE(handler->parseCredentials(request, &properties, &status, &message));
    QVariantMap tooLong = request;
    // One character over the limit, to provoke the refusal. The search below looks for eight of
    // these letters in a row, so even a shortened piece of the password in the log would be found.
    tooLong.insert(QStringLiteral("remote_password"), QString(64, QLatin1Char('z')));
    EXPECT_FALSE(handler->parseCredentials(tooLong, &properties, &status, &message));

    // Answers that carry secrets at any depth, as errors and as logged
    // successes.
    const QVariantMap nested = {{"token", "t0ken-value"}};
    // The secrets sit directly in the answer, in a list, in a nested map and in maps within a
    // list, so that filtering only the top level is not enough.
    const QVariantMap answer = {
        {"remote_host", "host.example"},
        {"host_password", "pa55word-value"},
        {"keys", QVariantList{"k3y-value"}},
        {"spec", QVariantMap{{"public_key", "k3y-value"}, {"cookie", "c00kie-value"}, {"user", "alice"}}},
        {"list", QVariantList{nested, QVariantMap{{"authorization_key", app->authorizationKey()}}}},
        {"passphrase", "phrase-value"}};
    handler->sendJson(answer, 500);
    // The last argument asks for a success to be logged, which otherwise happens for errors only.
    handler->sendJson(answer, 200, QString(), true);
    handler->sendJson(handler->redactSecrets(request), 200, QString(), true);

    const QString all = lines.join(QLatin1Char('\n'));
    // The harmless values have to be there. This proves that the answers were really logged; with
    // an empty log, the checks for missing secrets would pass without meaning anything.
    EXPECT_TRUE(all.contains(QStringLiteral("host.example")));
    EXPECT_TRUE(all.contains(QStringLiteral("alice")));
    EXPECT_TRUE(logged(QStringLiteral("HTTP response [code=500")));
    EXPECT_TRUE(logged(QStringLiteral("HTTP response [code=200")));
    for (const char* secret : {"t0ken-value", "c00kie-value", "pa55word-value", "phrase-value", "k3y-value", "zzzzzzzz",
                               "SHA256:fingerprint"})
        EXPECT_FALSE(all.contains(QString::fromLatin1(secret))) << secret << "\n" << all.toStdString();
    // The run's key differs from run to run, so it is checked apart from the fixed list.
    EXPECT_FALSE(all.contains(app->authorizationKey()));
}

TEST_F(HandlerUnit, SuccessesAreLoggedOnlyWhenAskedAndDebugging) {
    record();
    // Not asked for, so not logged, although the recording is on.
    handler->sendJson(QVariantMap(), 200, QString(), false);
    EXPECT_EQ(0, count(QStringLiteral("HTTP response")));
    Core::setLogState(0, Qk::Core::LevelTrace);  // normal level, every line kept
    handler->sendJson(QVariantMap(), 200, QString(), true);
    // Asked for this time, but the level is no longer a debugging one, so the count is still zero.
    // The case where both conditions hold is covered by the test before this one.
    EXPECT_EQ(0, count(QStringLiteral("HTTP response")));
    // An error is logged at the normal level and without being asked for.
    handler->sendJson(QVariantMap(), 404);
    EXPECT_EQ(1, count(QStringLiteral("ERROR: HTTP response [code=404")));
}

TEST_F(HandlerUnit, RedactionLeavesOutSecretsAtEveryDepth) {
    // Secrets at the top, in a map, in a map inside a list, and two maps deep, each next to
    // something harmless that has to stay.
    const QVariantMap request = {
        {"remote_password", "p"},
        {"authorization_key", "k"},
        {"content_protection_passphrase", "pp"},
        {"token", "t"},
        {"cookie", "c"},
        {"remote_host", "h"},
        {"transfer_spec",
         QVariantMap{{"token", "t"}, {"paths", QVariantList{QVariantMap{{"source", "a"}, {"cookie", "c"}}}}}},
        {"tags", QVariantMap{{"tavela", QVariantMap{{"xfer_id", "x"}, {"remote_password", "p"}}}}},
    };
    // A secret is taken out together with its name, not masked, and the containers around it stay
    // even if they lose members.
    const QVariantMap expected = {
        {"remote_host", "h"},
        {"transfer_spec", QVariantMap{{"paths", QVariantList{QVariantMap{{"source", "a"}}}}}},
        {"tags", QVariantMap{{"tavela", QVariantMap{{"xfer_id", "x"}}}}},
    };
    EXPECT_EQ(expected, handler->redactSecrets(request));
    const QVariantMap top = {{"remote_password", "p"}, {"authorization_key", "k"}, {"remote_host", "h"}};
    EXPECT_EQ(QVariantMap({{"remote_host", "h"}}), handler->redactSecrets(top));

    // The run's key under a name that is no secret, in any letter case, is
    // replaced all the same.
    const QString key = app->authorizationKey();
    // The key appears inside a longer text, as the name of a member, in a list of variants and in
    // a list of strings.
    const QVariantMap carrying = {{"note", "my key " + key.toUpper()},
                                  {key, "v"},
                                  {"list", QVariantList{key}},
                                  {"names", QStringList{"a", key + "b"}}};
    // Only the key itself is replaced and the text around it stays, so the key followed by "b"
    // becomes "***b".
    const QVariantMap shown = {
        {"note", "my key ***"}, {"***", "v"}, {"list", QVariantList{"***"}}, {"names", QStringList{"a", "***b"}}};
    EXPECT_EQ(shown, handler->redactSecrets(carrying));
}

// ---- over loopback

using HandlerRequests = ServerFixture;

TEST_F(HandlerRequests, HeadersAndStatusesPerPath) {
    struct Case {
        std::string method, target;
        int status;
        const char* allow;  // the "Allow" header, or null for none
        bool anyOrigin;
        // Whether the handler's own work is expected to run. A wrong method or an unknown path is
        // answered before it comes to that.
        bool reached;
    } cases[] = {
        {"GET", "/t/ping", 200, nullptr, false, true},     {"GET", "/t/activity", 200, nullptr, true, true},
        {"GET", "/t/keyed", 405, "POST", false, false},    {"POST", "/t/ping", 405, "GET", false, false},
        {"POST", "/t/activity", 405, "GET", false, false}, {"GET", "/t/elsewhere", 404, nullptr, false, false},
    };
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // No key is sent with any row. A GET on the keyed path still gets 405 and not 401, so the
        // method is judged before the key.
        const Answer answer = exchange(request(c.method, c.target));
        EXPECT_EQ(c.status, answer.status);
        EXPECT_EQ(QStringLiteral("application/json; charset=utf-8"), answer.header("content-type"));
        EXPECT_EQ(QStringLiteral("origin, content-type, accept"), answer.header("access-control-allow-headers"));
        EXPECT_EQ(c.anyOrigin ? QStringLiteral("*") : QString(), answer.header("access-control-allow-origin"));
        EXPECT_EQ(c.allow ? QString::fromLatin1(c.allow) : QString(), answer.header("allow"));
        // Exactly one, as a second one could contradict the first.
        EXPECT_EQ(1, answer.headers.count(QStringLiteral("connection")));
        const QJsonObject error = answer.json().value(QStringLiteral("error")).toObject();
        if (c.status == 200) {
            EXPECT_TRUE(error.isEmpty());
            // The handler sees the path without the prefix it is registered under: mid(2) cuts
            // "/t" off "/t/ping" and leaves "/ping".
            EXPECT_EQ(QString::fromStdString(c.target).mid(2), answer.json().value(QStringLiteral("path")).toString());
        } else {
            EXPECT_EQ(c.status, error.value(QStringLiteral("code")).toInt());
            EXPECT_FALSE(error.contains(QStringLiteral("user_message")));
        }
        if (c.reached) ++reached;
        // seen->processed keeps counting over all rows, so it is compared with a running total. A
        // refused row must leave it where it was.
        EXPECT_EQ(reached, seen->processed);
    }
}

TEST_F(HandlerRequests, KeyedPathsNeedTheRunsKey) {
    record();
    const std::string k = key();
    std::string changed = k;
    // Replaces the last character by "0", or by "1" if it is a "0" already, so the result always
    // differs from the key while its length stays the same.
    changed[changed.size() - 1] = changed.back() == '0' ? '1' : '0';
    std::string upper = k;
    // The cast matters because toupper is undefined for negative values, which a plain char can
    // have.
    for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    const std::string none;
    struct Case {
        const char* name;
        std::string headers, body;
        int status;
        // The log tells a key that is missing from one that is wrong, while the client gets the
        // same message in both cases.
        const char* line;  // the log line of a refusal
    } cases[] = {
        {"missing", none, none, 401, "\"authorization_key\" field not found or is empty."},
        {"empty object", none, "{}", 401, "field not found"},
        {"empty", none, R"({"authorization_key":""})", 401, "field not found"},
        {"blank", none, R"({"authorization_key":"  \t "})", 401, "field not found"},
        {"not text", none, R"({"authorization_key":12345})", 401, "field not found"},
        {"not json", none, "authorization_key=" + k, 401, "field not found"},
        {"wrong", none, R"({"authorization_key":"wrong"})", 401, "\"authorization_key\" failed."},
        {"one character off", none, R"({"authorization_key":")" + changed + "\"}", 401, "failed."},
        {"other case", none, R"({"authorization_key":")" + upper + "\"}", 401, "failed."},
        {"longer", none, R"({"authorization_key":")" + k + "0\"}", 401, "failed."},
        {"body", none, R"({"authorization_key":")" + k + "\"}", 200, nullptr},
        {"padded body", none, R"({"authorization_key":"  )" + k + " \\t\"}", 200, nullptr},
        {"bearer", "Authorization: Bearer " + k + "\r\n", none, 200, nullptr},
        {"bearer any case, padded", "Authorization: bearer    " + k + "  \r\n", none, 200, nullptr},
        {"wrong bearer", "Authorization: Bearer " + changed + "\r\n", none, 401, "failed."},
        {"other scheme", "Authorization: Basic " + k + "\r\n", none, 401, "field not found"},
        {"glued scheme", "Authorization: Bearer" + k + "\r\n", none, 401, "field not found"},
        {"wrong bearer, right body", "Authorization: Bearer wrong\r\n", R"({"authorization_key":")" + k + "\"}", 200,
         nullptr},
    };
    // The rows show what is tolerated: blanks around the key, any letter case of "Bearer", and a
    // wrong header as long as the body has the right key. The key itself has to match in full, in
    // its exact case.
    int reached = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, so that the count of one refusal line below refers to this request
        // alone.
        lines.clear();
        const Answer answer = exchange(request("POST", "/t/keyed", c.body, c.headers));
        EXPECT_EQ(c.status, answer.status);
        if (c.status == 200) ++reached;
        EXPECT_EQ(reached, seen->processed);
        if (c.status == 401) {
            const QJsonObject error = answer.json().value(QStringLiteral("error")).toObject();
            EXPECT_EQ(QStringLiteral("authorization_key required"),
                      error.value(QStringLiteral("user_message")).toString());
            EXPECT_EQ(QStringLiteral("Unauthorized"), error.value(QStringLiteral("internal_message")).toString());
            EXPECT_FALSE(answer.has("access-control-allow-origin"));
            EXPECT_EQ(1, count(QString::fromLatin1(c.line))) << lines.join(QLatin1Char('\n')).toStdString();
        }
        // Holds for every row, so the key stays out of the log even when it was right.
        EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(app->authorizationKey()));
    }
}

// CORS preflights are answered by the base: for a method the path serves,
// from an origin the settings list (any origin where any page may read),
// with the path's methods and headers; any other is refused without a
// permission header. Admitted requests of a listed origin name it in their
// answer. No preflight reaches the handler's work.
TEST_F(HandlerRequests, PreflightsAndAnswersForListedOrigins) {
    const QString listed = QStringLiteral("http://listed.example:8080");
    // This setting outlives the requests, so it is emptied again at the end of the test.
    Core::Settings::setApiAllowedOrigins({listed});
    struct Case {
        const char* what;
        std::string target, origin, method;
        int status;
        const char* allowOrigin;   // null: none
        const char* allowMethods;  // null: none
        const char* allowHeaders;  // null: none
    } cases[] = {
        {"keyed, listed", "/t/keyed", "http://listed.example:8080", "POST", 204, "http://listed.example:8080", "POST",
         "origin, content-type, accept, authorization"},
        {"keyed, other origin", "/t/keyed", "http://other.example", "POST", 403, nullptr, nullptr, nullptr},
        {"keyed, near origin", "/t/keyed", "http://listed.example", "POST", 403, nullptr, nullptr, nullptr},
        {"keyed, method not served", "/t/keyed", "http://listed.example:8080", "GET", 403, nullptr, nullptr, nullptr},
        {"keyless, listed", "/t/ping", "http://listed.example:8080", "GET", 204, "http://listed.example:8080", "GET",
         "origin, content-type, accept"},
        {"any page, other origin", "/t/activity", "http://other.example", "GET", 204, "*", "GET",
         "origin, content-type, accept"},
        {"unknown path", "/t/elsewhere", "http://listed.example:8080", "GET", 403, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sent without the key, also for the keyed path: the preflight only asks for permission,
        // and the request that follows it still has to bring the key.
        const Answer answer =
            exchange(request("OPTIONS", c.target, std::string(),
                             "Origin: " + c.origin + "\r\nAccess-Control-Request-Method: " + c.method +
                                 "\r\nAccess-Control-Request-Headers: authorization, content-type\r\n"));
        EXPECT_EQ(c.status, answer.status);
        // A null value means that the header must be missing, which reads back as an empty string.
        auto expect = [&answer](const char* name, const char* value) {
            EXPECT_EQ(value ? QString::fromLatin1(value) : QString(), answer.header(name)) << name;
        };
        expect("access-control-allow-origin", c.allowOrigin);
        expect("access-control-allow-methods", c.allowMethods);
        expect("access-control-allow-headers", c.allowHeaders);
        // Still zero after each row, granted or refused, so this must be checked before the real
        // requests below.
        EXPECT_EQ(0, seen->processed);
    }

    const std::string keyHeader = "Authorization: Bearer " + key() + "\r\n";
    const Answer fromListed =
        exchange(request("POST", "/t/keyed", "", keyHeader + "Origin: " + listed.toStdString() + "\r\n"));
    EXPECT_EQ(200, fromListed.status);
    EXPECT_EQ(listed, fromListed.header("access-control-allow-origin"));
    // The answer now depends on who asked. "Vary" tells caches so; without it, they could hand the
    // permission for one origin to another.
    EXPECT_EQ(QStringLiteral("Origin"), fromListed.header("vary"));
    // The right key is enough to be served, whatever the origin. Only the permission for the
    // browser to show the answer to that page is left out.
    const Answer fromOther = exchange(request("POST", "/t/keyed", "", keyHeader + "Origin: http://other.example\r\n"));
    EXPECT_EQ(200, fromOther.status);
    EXPECT_FALSE(fromOther.has("access-control-allow-origin"));
    // A listed origin does not replace the key, and a refusal does not name the origin.
    const Answer refused = exchange(request("POST", "/t/keyed", "", "Origin: " + listed.toStdString() + "\r\n"));
    EXPECT_EQ(401, refused.status);
    EXPECT_FALSE(refused.has("access-control-allow-origin"));
    // Back to no listed origins, so that tests running later in this process are not affected.
    Core::Settings::setApiAllowedOrigins({});
}

TEST_F(HandlerRequests, ABodyInPiecesIsAdmittedWhenComplete) {
    const std::string body = R"({"authorization_key":")" + key() + R"(","remote_host":"h"})";
    const std::string whole = request("POST", "/t/keyed", body);
    // The body stands at the end of the request, so the difference in length is where it begins.
    const size_t head = whole.size() - body.size();
    // The cuts are placed to hurt: the first 10 bytes of the body end within the name, at
    // "authoriz", and the next 20 end a few characters into the key's value. The key can't be
    // judged from any piece before the last.
    const Answer answer =
        exchange({whole.substr(0, head), whole.substr(head, 10), whole.substr(head + 10, 20), whole.substr(head + 30)});
    EXPECT_EQ(200, answer.status);
    // Once for the whole request, not once for each piece.
    ASSERT_EQ(1, seen->processed);
    EXPECT_EQ(QString::fromStdString(body), seen->body);
    EXPECT_EQ(QStringLiteral("POST"), seen->method);
    EXPECT_EQ(QStringLiteral("/keyed"), seen->path);
}

TEST_F(HandlerRequests, AClientThatLeavesCancelsTheLaterAnswer) {
    localapi::RawClient client;
    client.pieces = {request("POST", "/t/later", R"({"authorization_key":")" + key() + "\"}")};
    // The client hangs up without waiting for the answer, which "/t/later" holds back until
    // answerNow() is called.
    client.leaveEarly = true;
    client.start(port());
    // All three conditions are needed: the client is gone, the work had begun, and the cancel has
    // reached the handler. Going on earlier would test an answer that was not yet cancelled.
    ASSERT_TRUE(localapi::spinUntil([&] { return client.done.load() && seen->processed == 1 && seen->cancels == 1; }));
    client.thread.join();
    // The handler has to exist still, as the next lines call it.
    ASSERT_TRUE(seen->last);
    EXPECT_TRUE(seen->last->isCancelled());
    // Plays the part of work that finishes after the client has left; nothing may be emitted for
    // it.
    static_cast<localapi::TestHandler*>(seen->last.data())->answerNow();
    EXPECT_EQ(0, seen->responsesAfterCancel);
}

TEST_F(HandlerRequests, AnInvalidRequestIsRefusedBeforeAnyWork) {
    // Registered under a prefix of its own, beside the one the other requests here use.
    server->registerHandler(QStringLiteral("/refusing"), new RefusingFactory());
    const Answer answer = exchange(request("GET", "/refusing/x"));
    // The request has no key and the route needs none, so the 406 comes from isValidRequest alone.
    // A 200 would mean that processPath had run in spite of it.
    EXPECT_EQ(406, answer.status);
    EXPECT_EQ(QStringLiteral("Request is invalid"),
              answer.json().value(QStringLiteral("error")).toObject().value(QStringLiteral("user_message")).toString());
}
