// The "/v5/core" paths over a real loopback client: ping with and without
// "/", wrong methods with "Allow", capitals, the version keys, "/exit"
// accepted and refused, the "/authenticate" refusals and the credential test
// through the tvcp stand-in's test login, the key rule on every path, and no
// secret in the log (the run's key in no form, a body that is no JSON
// object not at all).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>

#include "DrexManagementServer.h"
#include "InfoHttpHandler.h"
#include "TvcpHarness.h"
#include "localapi_support.h"

using localapi::Answer;

namespace {

// A test application that refuses to quit until told otherwise.
class QuitApp : public Tavela::Testing::CoreTestApplication {
public:
    // Zero arguments and a null argv are passed on, so the application under test sees no command
    // line.
    QuitApp() : CoreTestApplication(0, nullptr) {}
    // The code is noted before the answer is given, so quitCodes lists refused attempts as well as
    // accepted ones. An empty list therefore proves that no request got as far as asking the
    // application to quit.
    bool quitTriggered(int code) override {
        quitCodes.append(code);
        return acceptQuit;
    }
    bool acceptQuit = false;
};

class CoreApi : public localapi::ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        // The base fixture's application is destroyed before the new one is constructed. A single
        // reset(new QuitApp()) would build the second while the first still existed.
        app.reset();
        quitApp = new QuitApp();
        app.reset(quitApp);
        ASSERT_TRUE(folder.ok());
        app->setTransferProgramPath(QString::fromStdString(folder.program()));
        app->setReleaseVersion(QStringLiteral("4.2.1"));
        server->registerHandler(QStringLiteral("/v5/core"), new Core::InfoHttpHandlerFactory());
    }

    // With withKey false no Authorization header is sent at all, which leaves the body as the only
    // place a key can come from. A wrong key needs exchange() directly.
    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                bool withKey = true) {
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, body, header));
    }
    // A missing "error" or "user_message" gives an empty string and no failure, because each Qt
    // JSON step falls back to an empty value. Comparing with an empty string thus accepts both an
    // absent and an empty message.
    static QString userMessage(const Answer& a) {
        return a.json().value("error").toObject().value("user_message").toString();
    }

    // Points to the object that app owns and must not be deleted here. It is kept beside app
    // because acceptQuit exists only on the derived class.
    QuitApp* quitApp = nullptr;
    tvcpharness::TvcpFolder folder{"password pw-good\nexpect-user bob\n"};
};

TEST_F(CoreApi, PingAndVersionAnswerWithoutKey) {
    for (const char* target : {"/v5/core/ping", "/v5/core/ping/"}) {
        const Answer ping = call("GET", target, "", false);
        EXPECT_EQ(200, ping.status) << target;
        EXPECT_EQ(QJsonObject(), ping.json()) << target;
        EXPECT_FALSE(ping.has("access-control-allow-origin"));
    }
    const Answer version = call("GET", "/v5/core/version/", "", false);
    EXPECT_EQ(200, version.status);
    const QJsonObject v = version.json();
    // QJsonObject returns its keys sorted, so the list is written alphabetically. The comparison
    // is exact: an additional key in the answer fails it just as a missing one does.
    EXPECT_EQ((QStringList{"internal_version", "product_name", "release_version", "user_agent"}), v.keys());
    EXPECT_EQ("Tavela Test", v.value("product_name").toString());
    EXPECT_EQ("TavelaTest/1.0", v.value("user_agent").toString());
    EXPECT_EQ("4.2.1", v.value("release_version").toString());
    EXPECT_EQ(app->version(), v.value("internal_version").toString());
    EXPECT_FALSE(version.has("access-control-allow-origin"));
}

TEST_F(CoreApi, MethodsCapitalsAndUnknownPaths) {
    const struct {
        const char* method;
        const char* target;
        int status;
        const char* allow;
    } cases[] = {
        {"POST", "/v5/core/ping", 405, "GET"}, {"DELETE", "/v5/core/version", 405, "GET"},
        {"GET", "/v5/core/exit", 405, "POST"}, {"GET", "/v5/core/Ping", 404, ""},
        {"GET", "/v5/core", 404, ""},          {"GET", "/v5/core/versions", 404, ""},
    };
    for (const auto& c : cases) {
        const Answer a = call(c.method, c.target);
        EXPECT_EQ(c.status, a.status) << c.method << " " << c.target;
        // For the 404 rows the expected value is empty, so those answers must carry no "Allow"
        // value, while the 405 rows must name the one method that is accepted.
        EXPECT_EQ(QString::fromLatin1(c.allow), a.header("allow")) << c.target;
        // The body repeats the HTTP status as error.code, and clients may read either, so the two
        // must agree.
        EXPECT_EQ(c.status, a.json().value("error").toObject().value("code").toInt()) << c.target;
    }
}

TEST_F(CoreApi, ExitAndAuthenticateNeedTheKey) {
    const Answer exit = call("POST", "/v5/core/exit", "{}", false);
    EXPECT_EQ(401, exit.status);
    EXPECT_EQ("authorization_key required", userMessage(exit));
    EXPECT_TRUE(app->quitCodes.isEmpty());
    const Answer wrongKey = exchange(request("POST", "/v5/core/exit", "", "Authorization: Bearer not-the-key\r\n"));
    EXPECT_EQ(401, wrongKey.status);
    EXPECT_TRUE(app->quitCodes.isEmpty());
    // Without a key even GET and PUT get 401. The missing key decides the answer before the method
    // does, so a caller without it learns nothing about which methods are accepted.
    for (const char* method : {"POST", "GET", "PUT"}) {
        const Answer auth =
            call(method, "/v5/core/authenticate", R"({"remote_host": "h", "remote_password": "pw-good"})", false);
        EXPECT_EQ(401, auth.status) << method;
    }
    // The key may come in the body as well.
    const Answer inBody = call("POST", "/v5/core/exit", "{\"authorization_key\": \"" + key() + "\"}", false);
    // 403 is the application's refusal, as acceptQuit is still false, and shows that the key was
    // accepted; a rejected key would have given 401.
    EXPECT_EQ(403, inBody.status);
    // Three exit requests were sent, but the list holds a single 0: the two answered with 401
    // never reached quitTriggered().
    EXPECT_EQ(QList<int>{0}, app->quitCodes);
}

TEST_F(CoreApi, ExitFollowsTheApplicationsAnswer) {
    record();
    const Answer refused = call("POST", "/v5/core/exit/", "{}");
    EXPECT_EQ(403, refused.status);
    EXPECT_EQ(QString(), userMessage(refused));
    // The log line keeps the trailing slash of the request although the path is served like
    // "/exit".
    EXPECT_TRUE(logged(QStringLiteral("/exit: POST /exit/ {}")));
    quitApp->acceptQuit = true;
    EXPECT_EQ(200, call("POST", "/v5/core/exit").status);
    // One 0 comes from the refused request and one from the accepted request. The flag is read at
    // each attempt, so the same server can give both answers.
    EXPECT_EQ((QList<int>{0, 0}), app->quitCodes);
}

TEST_F(CoreApi, AuthenticateRefusals) {
    const struct {
        std::string body;
        const char* message;
    } cases[] = {
        {"", "An error occurred parsing json request."},
        {"{}", "An error occurred parsing json request."},
        {"[1, 2]", "An error occurred parsing json request."},
        {"{not json", "An error occurred parsing json request."},
        {R"({"remote_host": "   ", "remote_password": "x"})", "\"remote_host\" is empty or doesn't exist."},
        {R"({"remote_password": "x"})", "\"remote_host\" is empty or doesn't exist."},
        {R"({"remote_host": "h", "ssh_port": 70000})", "Key: ssh_port, Value: 70000 is not in range 0 to 65535"},
        {R"({"remote_host": "h", "ssh_port": "22a"})",
         "\"ssh_port\" is invalid. Could not convert to unsigned int: 22a"},
        {R"({"remote_host": "h", "authentication": "kerberos"})",
         "\"authentication\" contains invalid values.  Accepts \"password\" or \"token\". Given :kerberos"},
        // A refused value is repeated, but never the run's key.
        {R"({"remote_host": "h", "authentication": ")" + key() + "\"}",
         "\"authentication\" contains invalid values.  Accepts \"password\" or \"token\". Given :***"},
        {R"({"remote_host": "h", "remote_user": "bob", "remote_password": ")" + std::string(64, 'p') + "\"}", nullptr},
    };
    record();
    // A null message marks a row whose exact wording is left open; such a row must still give 406
    // and some text for the user.
    for (const auto& c : cases) {
        const Answer a = call("POST", "/v5/core/authenticate", c.body);
        EXPECT_EQ(406, a.status) << c.body;
        if (c.message) {
            EXPECT_EQ(QString::fromUtf8(c.message), userMessage(a)) << c.body;
        }
        EXPECT_FALSE(userMessage(a).isEmpty()) << c.body;
    }
    // A refused over-long password never reaches the log, nor the key.
    EXPECT_FALSE(logged(QString(64, QLatin1Char('p'))));
    // The lock is held to the end of the test while lines is read. std::mutex is not recursive, so
    // any call that takes linesLock itself has to stay above this line.
    std::lock_guard<std::mutex> hold(linesLock);
    for (const QString& line : lines)
        if (line.contains(QString::fromStdString(key()))) ADD_FAILURE() << line.toStdString();
}

TEST_F(CoreApi, RequestLinesShowNoKeyNorABodyThatIsNoObject) {
    record();
    // This is valid JSON but an array, not an object. Its logged size is the key's length plus 15:
    // two characters before the key and thirteen after it.
    const std::string array = R"([")" + key() + R"(", "hunter2"])";
    const std::string plain = "version of " + key();
    const struct {
        const char* method;
        const char* target;
        std::string body;
        QString line;
    } cases[] = {
        {"POST", "/v5/core/exit", array,
         QStringLiteral("/exit: POST /exit [body of %1 characters not shown: no JSON object]").arg(array.size())},
        {"POST", "/v5/core/exit", R"({"note": "key )" + key() + R"(", "remote_password": "hunter2"})",
         R"(/exit: POST /exit {"note":"key ***","remote_password":"***"})"},
        {"GET", "/v5/core/version", plain,
         QStringLiteral("/version: GET /version [body of %1 characters not shown: no JSON object]").arg(plain.size())},
    };
    for (const auto& c : cases) {
        // The answer is ignored on purpose: these rows are about the log line, which has to appear
        // whatever the status is.
        call(c.method, c.target, c.body);
        EXPECT_TRUE(logged(c.line)) << c.line.toStdString();
    }
    // A path no handler serves is named in the log, the key never.
    for (const std::string& target : {"/" + key(), "/v5/" + key(), "/v5/x" + key() + "y"}) call("GET", target);
    EXPECT_TRUE(logged(QStringLiteral("No HTTP handler found to service request for URI: /v5/x***y")));
    EXPECT_FALSE(logged(QString::fromStdString(key())));
    EXPECT_FALSE(logged(QStringLiteral("hunter2")));
}

TEST_F(CoreApi, CredentialTestThroughTheTestLogin) {
    Core::getDrexManagementServer()->initialize();
    record();
    const Answer good = call("POST", "/v5/core/authenticate",
                             R"({"remote_host": "https://files.example.test", "remote_user": "bob",)"
                             R"( "remote_password": "pw-good", "ssh_port": 33001})");
    EXPECT_EQ(200, good.status) << good.body.toStdString();
    EXPECT_EQ(QJsonObject(), good.json());

    const Answer bad =
        call("POST", "/v5/core/authenticate/",
             R"({"remote_host": "files.example.test", "remote_user": "bob", "remote_password": "pw-bad"})");
    EXPECT_EQ(406, bad.status);
    EXPECT_EQ("Authentication Failed", userMessage(bad));
    EXPECT_EQ("Not Acceptable", bad.json().value("error").toObject().value("internal_message").toString());

    // No user: the transfer fails before it tests; the request is still
    // answered.
    const Answer noUser = call("POST", "/v5/core/authenticate", R"({"remote_host": "files.example.test"})");
    EXPECT_EQ(406, noUser.status);

    // What the stand-in was started with: the host without its scheme, the
    // port, and the password only in its environment.
    QStringList records = QDir(QString::fromStdString(folder.path())).entryList({"tvcp.record.*"});
    ASSERT_EQ(2, records.size());
    records.sort();
    // Only the first request sent a port, and the record names do not tell which request they
    // belong to, so it is enough that one of the two records has it.
    bool sawPort = false;
    for (const QString& name : records) {
        const tvcpharness::Record r = tvcpharness::readRecord(folder.file(name.toStdString()));
        EXPECT_TRUE(std::find(r.argv.begin(), r.argv.end(), "--host=files.example.test") != r.argv.end());
        sawPort = sawPort || std::find(r.argv.begin(), r.argv.end(), "33001") != r.argv.end();
        // The prefix "pw-" covers both the right and the wrong password, wherever it might stand
        // within an argument.
        for (const std::string& arg : r.argv) EXPECT_EQ(std::string::npos, arg.find("pw-"));
    }
    EXPECT_TRUE(sawPort);
    EXPECT_FALSE(logged(QStringLiteral("pw-good")));
    EXPECT_FALSE(logged(QStringLiteral("pw-bad")));
    EXPECT_FALSE(logged(QString::fromStdString(key())));
    // This line must be present, otherwise the checks for absent passwords above would also pass
    // if the request had not been logged at all.
    EXPECT_TRUE(logged(QStringLiteral("Request (passwords removed): ")));
    // Nor in the log file.
    QFile file(app->logFilePath());
    // If the log file cannot be opened its checks are skipped; the captured lines have been
    // checked by then.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains("pw-good"));
        EXPECT_FALSE(text.contains(QByteArray::fromStdString(key())));
    }
}

}  // namespace
