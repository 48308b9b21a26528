// The transfers paths over real loopback connections: method and path
// refusals with their texts and headers for both versions, the key rules,
// stop, resume, modify, remove and info on known, unknown and empty ids,
// and which answers any web page may read. Resume runs the tvcp stand-in
// against the real management server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "DrexManagementServer.h"
#include "TransfersTestSupport.h"
#include "TvcpHarness.h"
#include "localapi_support.h"

using localapi::Answer;
using transferstest::jsonOf;
using transferstest::TransfersFixture;

namespace {

class TransfersHandlerTest : public TransfersFixture {
protected:
    void SetUp() override {
        TransfersFixture::SetUp();
        server.reset(new Core::HttpServer());
        server->listen(0);
        server->registerHandler(QStringLiteral("/v4/transfers"), new Core::Transfers4HttpHandlerFactory());
        server->registerHandler(QStringLiteral("/v5/transfers"), new Core::Transfers5HttpHandlerFactory());
    }
    void TearDown() override {
        if (server) server->close();
        server.reset();
        if (management) management->shutdown();
        management.reset();
        TransfersFixture::TearDown();
    }

    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                const std::string& headers = std::string()) {
        const std::string bytes = method + " " + target +
                                  " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->serverPort()) + "\r\n" +
                                  headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        localapi::RawClient client;
        client.pieces = {bytes};
        client.start(server->serverPort());
        if (!localapi::spinUntil([&] { return client.done.load(); })) return Answer();
        client.thread.join();
        return localapi::parseAnswer(client.received);
    }
    std::string key() const { return app->authorizationKey().toStdString(); }
    std::string bearer() const { return "Authorization: Bearer " + key() + "\r\n"; }
    std::string keyed(const QVariantMap& more = {}) const {
        QVariantMap body = more;
        body.insert("authorization_key", app->authorizationKey());
        return jsonOf(body).toStdString();
    }
    static QString message(const Answer& a) {
        return a.json().value("error").toObject().value("user_message").toString();
    }
    // A transfer added through the start path; its id.
    QString addOne(const QVariantMap& spec, const QVariantMap& settings = {}) {
        const Answer a = call("POST", "/v5/transfers/start", startBody({element(spec, settings)}).toStdString());
        EXPECT_EQ(a.status, 200) << a.body.toStdString();
        return a.json().value("transfer_specs").toArray().at(0).toObject().value("uuid").toString();
    }

    std::unique_ptr<Core::HttpServer> server;
    QSharedPointer<Core::DrexManagementServer> management;
};

TEST_F(TransfersHandlerTest, MethodAndPathRefusalsForBothVersions) {
    for (int version : {4, 5}) {
        const std::string base = "/v" + std::to_string(version) + "/transfers";
        struct Case {
            const char* method;
            const char* path;
            int status;
            QString text;
        } cases[] = {
            {"GET", "/start", 405, QString("/V%1 Transfers request method should be POST.  Given: GET /start")},
            {"PUT", "/stop/x", 405, QString("/V%1 Transfers request method should be POST.  Given: PUT /stop/x")},
            {"GET", "/activity", 405, QString("/V%1 Transfers request method should be POST.  Given: GET /activity")},
            {"POST", "/startx", 404, QString("/V%1 Transfers request path not found.  Given: POST /startx")},
            {"POST", "/Start", 404, QString("/V%1 Transfers request path not found.  Given: POST /Start")},
            {"POST", "/stop", 404, QString("/V%1 Transfers request path not found.  Given: POST /stop")},
            {"POST", "/activityx", 404, QString("/V%1 Transfers request path not found.  Given: POST /activityx")},
        };
        for (const Case& c : cases) {
            const Answer a = call(c.method, base + c.path, keyed());
            const std::string name = std::string(c.method) + " " + base + c.path;
            EXPECT_EQ(a.status, c.status) << name;
            EXPECT_EQ(message(a), c.text.arg(version)) << name;
            EXPECT_EQ(a.header("allow"), c.status == 405 ? "POST" : "") << name;
            EXPECT_FALSE(a.has("access-control-allow-origin")) << name;
            EXPECT_EQ(a.json().value("error").toObject().value("code").toInt(), c.status) << name;
        }
    }
    EXPECT_EQ(transferCount(), 0);
}

TEST_F(TransfersHandlerTest, KeyRules) {
    const QString id = addOne(validSpec());
    ASSERT_FALSE(id.isEmpty());
    const QString admitted = manager->item(id)->state();
    const std::string stop = "/v5/transfers/stop/" + id.toStdString();
    struct Case {
        const char* name;
        std::string target, body, headers;
        int status;
    } cases[] = {
        // The start reads its key from its body only.
        {"start with bearer only", "/v5/transfers/start",
         jsonOf(QVariantMap{{"transfer_specs", QVariantList{element(validSpec())}}}).toStdString(), bearer(), 401},
        {"start with wrong key", "/v4/transfers/start",
         jsonOf(QVariantMap{{"authorization_key", "nope"}, {"transfer_specs", QVariantList{element(validSpec())}}})
             .toStdString(),
         "", 401},
        {"stop without key", stop, "", "", 401},
        {"stop with wrong bearer", "/v4/transfers/info/" + id.toStdString(), "", "Authorization: Bearer nope\r\n", 401},
        {"info with bearer", "/v4/transfers/info/" + id.toStdString(), "", bearer(), 200},
        {"info with body key", "/v5/transfers/info/" + id.toStdString(), keyed(), "", 200},
        {"remove unknown without key", "/v5/transfers/remove/none", "", "", 401},
    };
    for (const Case& c : cases) {
        const Answer a = call("POST", c.target, c.body, c.headers);
        EXPECT_EQ(a.status, c.status) << c.name << " " << a.body.toStdString();
        if (c.status == 401) {
            EXPECT_EQ(message(a), "authorization_key required") << c.name;
        }
        EXPECT_FALSE(a.has("access-control-allow-origin")) << c.name;
    }
    EXPECT_EQ(transferCount(), 1);
    // Neither refused stop touched the transfer.
    EXPECT_EQ(manager->item(id)->state(), admitted);
}

TEST_F(TransfersHandlerTest, StartOverTheWire) {
    // A body that is no JSON is refused with what is wrong, never echoed.
    Answer a = call("POST", "/v5/transfers/start", "{not json");
    EXPECT_EQ(a.status, 406);
    EXPECT_TRUE(message(a).startsWith("An error occurred parsing json request. The request body is not valid JSON"))
        << message(a).toStdString();
    EXPECT_FALSE(a.json().contains("transfer_spec"));

    a = call("POST", "/v4/transfers/start/",
             startBody({element(validSpec()), element(validSpec({{"direction", "receive"}}))}).toStdString());
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    const QJsonArray records = a.json().value("transfer_specs").toArray();
    ASSERT_EQ(records.size(), 2);
    EXPECT_FALSE(a.has("access-control-allow-origin"));
    EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
    for (const auto& r : records) EXPECT_TRUE(manager->contains(r.toObject().value("uuid").toString()));
}

// A start of many specs over a connection: what was posted to the event
// loop when the first transfer came is served before the start answers,
// and the answer still names every transfer, in order; a limit reached
// halfway ends the start with the transfers added until then.
TEST_F(TransfersHandlerTest, AStartOfManySpecsLetsTheEventLoopServeOthersMeanwhile) {
    struct Case {
        const char* name;
        int specs;
        int limit;  // the manager's most transfers held
        int status;
        int added;
    };
    const Case cases[] = {
        {"200 specs", 200, 500, 200, 200},
        {"the limit reached after 130", 150, 130, 406, 130},
    };
    for (const Case& c : cases) {
        manager->clear();
        manager->setMaxVisible(c.limit);
        QVariantList elements;
        for (int i = 0; i < c.specs; ++i)
            elements << element(
                validSpec({{"paths", QVariantList{QVariantMap{{"source", QString("/data/f%1").arg(i)}}}}}));
        QStringList added;
        int heldWhenServed = -1;
        const QMetaObject::Connection watch =
            QObject::connect(manager.data(), &Core::TransferManager::transferAdded, [&](QString id) {
                if (added.isEmpty())
                    QMetaObject::invokeMethod(
                        qApp, [&] { heldWhenServed = manager->count(); }, Qt::QueuedConnection);
                added << id;
            });
        const Answer a = call("POST", "/v5/transfers/start", startBody(elements).toStdString());
        // What a start that held the loop kept waiting runs now.
        QCoreApplication::sendPostedEvents();
        QObject::disconnect(watch);
        EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.left(300).toStdString();
        EXPECT_EQ(manager->count(), c.added) << c.name;
        EXPECT_GE(heldWhenServed, 1) << c.name;
        EXPECT_LT(heldWhenServed, c.added) << c.name << ": the start held the event loop to its end";
        QStringList answered;
        for (const auto& r : a.json().value("transfer_specs").toArray())
            answered << r.toObject().value("uuid").toString();
        EXPECT_EQ(answered, added) << c.name;
        const QString refusal = c.status == 200 ? QString() : "Max Active Transfers reached. Transfer can not be added";
        EXPECT_EQ(message(a), refusal) << c.name;
    }
}

TEST_F(TransfersHandlerTest, OperationsOnKnownUnknownAndEmptyIds) {
    const QString id = addOne(validSpec({{"remote_password", "pw-secret"}, {"rate_policy", "fair"}}));
    ASSERT_FALSE(id.isEmpty());
    const std::string sid = id.toStdString();
    struct Case {
        const char* path;
        int status;
    } cases[] = {
        {"/stop/", 404},   {"/stop/unknown", 404},   {"/resume/", 404}, {"/resume/unknown", 404},
        {"/modify/", 406}, {"/modify/unknown", 404}, {"/remove/", 404}, {"/remove/unknown", 404},
        {"/info/", 404},   {"/info/unknown", 404},
    };
    for (const Case& c : cases) {
        const std::string body = std::string(c.path).rfind("/modify/", 0) == 0 && std::string(c.path) != "/modify/"
                                     ? keyed({{"target_rate_kbps", 10}})
                                     : std::string();
        const Answer a = call("POST", std::string("/v5/transfers") + c.path, body, bearer());
        EXPECT_EQ(a.status, c.status) << c.path << " " << a.body.toStdString();
        EXPECT_TRUE(message(a).isEmpty() || c.status == 406) << c.path;
    }
    // An id after two parts acts on the last part.
    Answer a = call("POST", "/v5/transfers/info/ignored/" + sid, "", bearer());
    ASSERT_EQ(a.status, 200);
    const QVariantMap info = qvariant_json_parse(a.body).toMap().value("transfer_info").toMap();
    EXPECT_EQ(info.value("id").toString(), id);
    EXPECT_EQ(info.value("host").toString(), "files.example.test");
    QStringList keys;
    transferstest::collectKeys(info, &keys);
    for (const char* secret : {"host_password", "passphrase", "token", "cookie", "authorization_key"})
        EXPECT_FALSE(keys.contains(secret)) << secret;
    EXPECT_FALSE(a.body.contains("pw-secret"));

    // Modify: rates through the checks; lock keys refused.
    a = call("POST", "/v5/transfers/modify/" + sid, keyed({{"target_rate_kbps", "2000"}, {"rate_policy", "FIXED"}}));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(manager->item(id)->properties()->targetRate(), 2000000u);
    EXPECT_EQ(manager->item(id)->properties()->ratePolicy(), "fixed");
    for (const char* lock : {"lock_rate_policy", "lock_target_rate", "lock_min_rate"}) {
        a = call("POST", "/v5/transfers/modify/" + sid, keyed({{lock, false}, {"target_rate_kbps", 5}}));
        EXPECT_EQ(a.status, 406) << lock;
        EXPECT_EQ(message(a), QString("\"%1\" cannot be changed after the transfer was started.").arg(lock));
    }
    EXPECT_EQ(manager->item(id)->properties()->targetRate(), 2000000u);
    a = call("POST", "/v5/transfers/modify/" + sid, keyed({{"rate_policy", "turbo"}}));
    EXPECT_EQ(a.status, 406);
    EXPECT_EQ(message(a),
              "\"rate_policy\" contains invalid values.  Accepts \"fixed\",\"fair\",\"high\",\"low\". "
              "Given :turbo");
    for (const std::string& body : {std::string("{"), std::string("{}"), keyed()}) {
        a = call("POST", "/v5/transfers/modify/" + sid, body, bearer());
        EXPECT_EQ(a.status, 406) << body;
        EXPECT_EQ(message(a), "Error parsing JSON input") << body;
    }

    // Resume: not for a running transfer; a broken body is refused first.
    manager->item(id)->properties()->setState("running");
    a = call("POST", "/v5/transfers/resume/" + sid, "", bearer());
    EXPECT_EQ(a.status, 406);
    EXPECT_EQ(message(a), "Transfer has already started.");
    EXPECT_EQ(a.json().value("transfer_spec").toObject().value("uuid").toString(), id);
    EXPECT_FALSE(a.body.contains("pw-secret"));
    a = call("POST", "/v5/transfers/resume/" + sid, "{", bearer());
    EXPECT_EQ(a.status, 406);
    EXPECT_EQ(message(a), "An error occurred parsing json request.");

    // Stop, then remove: the manager keeps it as removed.
    manager->item(id)->properties()->setState("stopped");
    a = call("POST", "/v5/transfers/stop/" + sid, "", bearer());
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.json().isEmpty()) << a.body.toStdString();
    a = call("POST", "/v4/transfers/remove/" + sid, "", bearer());
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.json().isEmpty()) << a.body.toStdString();
    EXPECT_EQ(manager->item(id)->state(), "removed");
    a = call("POST", "/v4/transfers/resume/" + sid, "", bearer());
    EXPECT_EQ(a.status, 406);
    EXPECT_EQ(message(a), "Transfer has already been removed.");
}

TEST_F(TransfersHandlerTest, ResumePassesNewCredentialsToTheRun) {
    tvcpharness::TvcpFolder folder;
    ASSERT_TRUE(folder.ok());
    const QString src = QString::fromStdString(folder.file("src"));
    QDir().mkpath(src);
    QDir().mkpath(QString::fromStdString(folder.file("remote")));
    {
        QFile f(src + "/a.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("resumed bytes");
    }
    folder.setScenario("[default]\npassword pw-right\nremote-root " + folder.file("remote") + "\n");
    app->setTransferProgramPath(QString::fromStdString(folder.program()));
    management = Core::getDrexManagementServer();
    management->initialize();

    const QString id = addOne(validSpec({{"source_root", src},
                                         {"paths", QVariantList{QVariantMap{{"source", "a.txt"}}}},
                                         {"remote_password", "pw-wrong"}}));
    ASSERT_FALSE(id.isEmpty());
    manager->item(id)->properties()->setState("stopped");
    // A resume takes a free slot like any start.
    manager->setMaxConcurrent(1);
    const Answer a = call("POST", "/v5/transfers/resume/" + id.toStdString(),
                          keyed({{"remote_user", "carol"}, {"remote_password", "pw-right"}}));
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.json().value("transfer_spec").toObject().value("uuid").toString(), id);
    EXPECT_FALSE(a.body.contains("pw-right"));
    const Core::STransfer t = manager->item(id);
    ASSERT_TRUE(localapi::spinUntil([&] { return t->state() == "finished" || t->state() == "failed"; }, 60000));
    EXPECT_EQ(t->state(), "finished") << t->properties()->errorMessage().toStdString();
    EXPECT_EQ(t->properties()->hostUser(), "carol");
    QFile copied(QString::fromStdString(folder.file("remote")) + "/inbox/a.txt");
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "resumed bytes");
}

// The activity query needs no key, but its answer names files, users and
// hosts: a page of a listed origin may read it (its origin is echoed), a
// page of any other origin may not (no permission header at all), and no
// path answers with "*".
TEST_F(TransfersHandlerTest, TheActivityQueryIsReadableOnlyByListedOrigins) {
    const std::string activity =
        jsonOf(QVariantMap{{"tavela_connect_settings", QVariantMap{{"app_id", "web"}}}}).toStdString();
    const std::string listed = "https://pages.example";
    Core::Settings::setApiAllowedOrigins({QString::fromStdString(listed)});
    struct Restore {
        ~Restore() { Core::Settings::setApiAllowedOrigins({}); }
    } restore;
    struct Case {
        const char* method;
        const char* target;
        std::string body;
        std::string origin;  // the request's Origin header, or none
        int status;
        std::string allowed;  // the answer's Access-Control-Allow-Origin
    } cases[] = {
        {"POST", "/v5/transfers/activity", activity, "", 200, ""},
        {"POST", "/v5/transfers/activity", activity, listed, 200, listed},
        {"POST", "/v5/transfers/activity", activity, "https://elsewhere.example", 200, ""},
        {"POST", "/v4/transfers/activity/", activity, "https://elsewhere.example", 200, ""},
        {"POST", "/v4/transfers/activity/", activity, listed, 200, listed},
        {"POST", "/v5/transfers/activity", "{", "", 406, ""},
        {"POST", "/v5/transfers/activity", "{}", "", 404, ""},
        {"GET", "/v5/transfers/activity", activity, "", 405, ""},
        {"POST", "/v5/transfers/start", keyed(), "", 406, ""},
        {"POST", "/v5/transfers/start", "{}", "", 406, ""},
        {"POST", "/v5/transfers/info/x", "", "", 401, ""},
        {"POST", "/v5/transfers/nothing", "", "", 404, ""},
    };
    for (const Case& c : cases) {
        const Answer a =
            call(c.method, c.target, c.body, c.origin.empty() ? std::string() : "Origin: " + c.origin + "\r\n");
        const std::string name = std::string(c.method) + " " + c.target + " " + c.body + " from " + c.origin;
        EXPECT_EQ(a.status, c.status) << name << " " << a.body.toStdString();
        EXPECT_EQ(a.header("access-control-allow-origin").toStdString(), c.allowed) << name;
        EXPECT_EQ(a.header("access-control-allow-headers"), "origin, content-type, accept") << name;
    }
}

// An error answer says what is wrong and never repeats the body: a start
// whose broken body holds the key, and a large broken body on the path any
// web page may read.
TEST_F(TransfersHandlerTest, ErrorAnswersNeverRepeatTheBodyOrTheKey) {
    const std::string start = "{\"authorization_key\":\"" + key() + "\",\"transfer_specs\":[{";
    const std::string activity =
        "{\"tavela_connect_settings\":{\"app_id\":\"" + key() + "\",\"pad\":\"" + std::string(200 * 1024, 'x') + "\"";
    struct Case {
        const char* target;
        std::string body;
        const char* message;
    } cases[] = {
        {"/v5/transfers/start", start,
         "An error occurred parsing json request. The request body is not valid JSON (error at character 79)."},
        {"/v5/transfers/activity", activity,
         "An error occurred parsing json request: The request body is not valid JSON (error at character 204884)."},
    };
    for (const Case& c : cases) {
        const Answer a = call("POST", c.target, c.body);
        EXPECT_EQ(a.status, 406) << c.target;
        EXPECT_EQ(message(a).toStdString(), c.message) << c.target;
        EXPECT_FALSE(a.body.contains(app->authorizationKey())) << c.target;
        EXPECT_LT(a.body.size(), 1024) << c.target;
    }
}

}  // namespace
