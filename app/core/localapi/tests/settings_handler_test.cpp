// The "/v5/settings" paths over a real loopback client on the real settings
// store: GET's exact key set with typed values and the two password flags,
// POST of each accepted key (stored), refusals that change nothing, an
// empty host-profile object, other methods, the path ignored, and the key
// rule.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

#include "AccountsHttpHandler.h"
#include "FileLocksHttpHandler.h"
#include "HostKeyPins.h"
#include "OnSmallDisk.h"
#include "SettingsHttpHandler.h"
#include "SyncPaths.h"
#include "localapi_support.h"
#include "qk/Keychain.h"

using localapi::Answer;

namespace {

// Sends real HTTP requests to the settings handler and checks each result from several sides. A
// test goes through call(), which builds the request and returns the parsed answer, then looks at
// the live values through the getters of Core::Settings and at the data file through stored().
// Refusals are mostly tables of bodies and exact messages, followed by a check that no change
// signal came and the old values stand. The fixture's settings pointer serves the per-instance
// calls and the signal spies. The last fixture runs the same set-up on a disk that the test can
// fill.
class SettingsApi : public localapi::ServerFixture {
protected:
    void SetUp() override {
        // The base goes first, because the handler is registered on its server. The tests reach
        // the handler under this one prefix with a trailing slash or a longer path as well.
        ServerFixture::SetUp();
        settings = Core::getSettings();
        server->registerHandler(QStringLiteral("/v5/settings"), new Core::SettingsHttpHandlerFactory());
    }
    void TearDown() override {
        // Background keychain work has to finish before the settings are released and the base is
        // torn down, so that none of it runs on into the next test.
        Qk::Core::Keychain::instance()->waitForBackground();
        settings.reset();
        ServerFixture::TearDown();
    }

    Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                bool withKey = true) {
        // With withKey false the request carries no Authorization header, which the key rule test
        // uses both for refusals and for sending the key in the body instead.
        const std::string header = withKey ? "Authorization: Bearer " + key() + "\r\n" : std::string();
        return exchange(request(method, target, body, header));
    }
    static QString userMessage(const Answer& a) {
        // A missing level reads as an empty object or text in Qt's JSON classes, so an answer
        // without an error gives "" rather than failing here.
        return a.json().value("error").toObject().value("user_message").toString();
    }
    // What a fresh load of the data file holds.
    QVariant stored(const QString& key) {
        // A new object that is synced first, so the value comes from the file and not from what
        // the shared instance holds in memory. A key that was never stored gives an invalid
        // QVariant.
        Core::Settings fresh;
        fresh.sync();
        return fresh.value(key);
    }

    // Released in TearDown before the base's own clean-up, so the fixture does not hold the
    // settings past it.
    QSharedPointer<Core::Settings> settings;
};

TEST_F(SettingsApi, GetAnswersTheKeySetWithTypesAndNoPassword) {
    // Values are set for the keys checked below, so that a default answered by mistake would show.
    // The drex password is left unset on purpose for the opposite flag.
    Core::Settings::setProxyHttpHost(QStringLiteral("proxy.example"));
    Core::Settings::setProxyHttpPort(3128);
    Core::Settings::setHttpProxyPassword(QStringLiteral("pw-http"));
    Core::Settings::setConnectionLimitDownloadEnable(true);
    settings->setSecurityHostProfile(QStringLiteral("https://a.example"), true);

    // The three targets must answer alike, because the handler ignores what follows its prefix.
    for (const char* target : {"/v5/settings", "/v5/settings/", "/v5/settings/anything/here"}) {
        const Answer a = call("GET", target);
        ASSERT_EQ(200, a.status) << target;
        EXPECT_FALSE(a.has("access-control-allow-origin"));
        const QJsonObject s = a.json();
        // QJsonObject::keys() is sorted, so this list must be too, and a key added to the answer
        // has to go in at its sorted place. For example "download.enable" comes before
        // "downloadUnit", as "." sorts before "U".
        const QStringList keys = {"api.allowedOrigins",
                                  "connection.limit.download",
                                  "connection.limit.download.enable",
                                  "connection.limit.downloadUnit",
                                  "connection.limit.upload",
                                  "connection.limit.upload.enable",
                                  "connection.limit.uploadUnit",
                                  "logging.level",
                                  "platform.launchOnStart",
                                  "proxy.drex.host",
                                  "proxy.drex.password",
                                  "proxy.drex.port",
                                  "proxy.drex.type",
                                  "proxy.drex.use",
                                  "proxy.drex.user",
                                  "proxy.http.host",
                                  "proxy.http.password",
                                  "proxy.http.port",
                                  "proxy.http.use",
                                  "proxy.http.user",
                                  "proxy.provider",
                                  "security.hostCertificates",
                                  "security.hostProfiles",
                                  "sync.hostKeys",
                                  "transfers.closeOnComplete",
                                  "transfers.iterationToken",
                                  "transfers.maxConcurrent",
                                  "transfers.openOnBegin",
                                  "transfers.queue"};
        EXPECT_EQ(keys, s.keys()) << target;
        // The type is checked apart from the value because toBool() and toInt() quietly fall back
        // to a default on a value of another type. JSON knows one number type, hence isDouble for
        // whole numbers.
        EXPECT_TRUE(s.value("connection.limit.download.enable").isBool());
        EXPECT_TRUE(s.value("connection.limit.download.enable").toBool());
        EXPECT_TRUE(s.value("connection.limit.upload.enable").isBool());
        EXPECT_TRUE(s.value("logging.level").isDouble());
        EXPECT_TRUE(s.value("transfers.iterationToken").isDouble());
        EXPECT_TRUE(s.value("proxy.provider").isString());
        EXPECT_EQ("proxy.example", s.value("proxy.http.host").toString());
        EXPECT_EQ(3128, s.value("proxy.http.port").toInt());
        // Whether a password is set, never the password.
        EXPECT_EQ(QJsonValue(true), s.value("proxy.http.password"));
        EXPECT_EQ(QJsonValue(false), s.value("proxy.drex.password"));
        EXPECT_TRUE(s.value("security.hostProfiles").isObject());
        // Searches the whole body, so the password would be found under any key, not just its own.
        EXPECT_FALSE(a.body.contains(QStringLiteral("pw-http")));
    }
}

TEST_F(SettingsApi, PostAppliesAndStoresEachAcceptedKey) {
    // This key and "downloads.defaultDir" are accepted by POST but are not in the set that GET
    // answers, so the result is checked through the getter and the file instead.
    const Answer prompt = call("POST", "/v5/settings/", R"({"downloads.promptForDir": true})");
    EXPECT_EQ(200, prompt.status);
    EXPECT_EQ(QJsonObject(), prompt.json());
    EXPECT_TRUE(Core::Settings::getDownloadsPromptForDir());
    EXPECT_TRUE(stored("downloads.promptForDir").toBool());

    const QString target = dir("downloads-here");
    // The folder goes into the JSON text without escaping, which holds as long as the test
    // folder's path has no quote or backslash.
    const Answer folder = call("POST", "/v5/settings", "{\"downloads.defaultDir\": \"" + target.toStdString() + "\"}");
    EXPECT_EQ(200, folder.status);
    EXPECT_EQ(target, Core::Settings::getDownloadsDefaultDir());
    EXPECT_EQ(target, stored("downloads.defaultDir").toString());

    const Answer hosts = call("POST", "/v5/settings", R"({"security.hostProfiles": {"https://b.example": true}})");
    EXPECT_EQ(200, hosts.status);
    // The live instance is asked about the host itself, then the file for the number of hosts, so
    // a stray extra entry would fail as well.
    EXPECT_TRUE(settings->isHostProfileSet(QStringLiteral("https://b.example")));
    EXPECT_TRUE(stored("security.hostProfiles").toMap().size() == 1);
}

// The web origins allowed to call the API are a setting like the others:
// a list (or one text) of origins exactly as a browser sends them, which
// replaces the list; anything else is refused and changes nothing.
TEST_F(SettingsApi, AllowedOriginsAreSetThroughTheApi) {
    // Checked in three places: the getter, a fresh load of the file and the next GET, where the
    // list must come back as a JSON array in the order it was sent.
    const Answer set =
        call("POST", "/v5/settings", R"({"api.allowedOrigins": ["http://127.0.0.1:8080", "https://pages.example"]})");
    EXPECT_EQ(200, set.status) << userMessage(set).toStdString();
    const QStringList listed{"http://127.0.0.1:8080", "https://pages.example"};
    EXPECT_EQ(listed, Core::Settings::getApiAllowedOrigins());
    EXPECT_EQ(listed, stored("api.allowedOrigins").toStringList());
    const Answer got = call("GET", "/v5/settings");
    EXPECT_EQ(QJsonArray({"http://127.0.0.1:8080", "https://pages.example"}),
              got.json().value("api.allowedOrigins").toArray());

    // The cases are a path after the host, two bad entries at once and a value of the wrong shape.
    // With two bad entries each gets its own line, in list order, so the messages can be compared
    // as one text.
    const struct {
        std::string body;
        const char* message;
    } refused[] = {
        {R"({"api.allowedOrigins": ["https://pages.example/path"]})",
         "\"https://pages.example/path\" is not an origin (scheme, host and port as a browser sends them) in "
         "\"api.allowedOrigins\".\n"},
        {R"({"api.allowedOrigins": ["ftp://files.example", "*"]})",
         "\"ftp://files.example\" is not an origin (scheme, host and port as a browser sends them) in "
         "\"api.allowedOrigins\".\n\"*\" is not an origin (scheme, host and port as a browser sends them) in "
         "\"api.allowedOrigins\".\n"},
        {R"({"api.allowedOrigins": {"https://a.example": true}})",
         "\"api.allowedOrigins\" must be a list of origins.\n"},
    };
    for (const auto& c : refused) {
        const Answer a = call("POST", "/v5/settings", c.body);
        EXPECT_EQ(400, a.status) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.message), userMessage(a)) << c.body;
    }
    // Still the two origins from the first request, after all the refusals.
    EXPECT_EQ(listed, Core::Settings::getApiAllowedOrigins());

    // A single text becomes a list of one and replaces both earlier origins; it is not added to
    // them. An empty list is valid and clears the setting, unlike an empty host-profile object.
    EXPECT_EQ(200, call("POST", "/v5/settings", R"({"api.allowedOrigins": "https://one.example"})").status);
    EXPECT_EQ(QStringList{"https://one.example"}, Core::Settings::getApiAllowedOrigins());
    EXPECT_EQ(200, call("POST", "/v5/settings", R"({"api.allowedOrigins": []})").status);
    EXPECT_TRUE(Core::Settings::getApiAllowedOrigins().isEmpty());
}

// A body that is no JSON object is refused with what is wrong, and
// changes nothing: broken text, another value, and nesting far too deep.
TEST_F(SettingsApi, ABodyThatIsNoJsonObjectIsRefused) {
    const QString before = Core::Settings::getDownloadsDefaultDir();
    // 200000 brackets that would be well-formed if depth did not matter. The parser gives up after
    // 1024 opening ones, so the message names character 1024 and not the end of the text.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The position is where parsing stopped, counted from 0: "nonsense" fails at its first
    // character, while the cut-off object is 43 characters long and fails at its end, 43.
    const struct {
        std::string body;
        const char* message;
    } cases[] = {
        {"", "The request body is empty."},
        {"[1]", "The request body is not a JSON object."},
        {"nonsense", "The request body is not valid JSON (error at character 0)."},
        {R"({"downloads.defaultDir": "/tmp/elsewhere", )",
         "The request body is not valid JSON (error at character 43)."},
        {deep, "The request body is not valid JSON (error at character 1024)."},
    };
    // Counting signals also catches a value that was changed and then put back, which comparing
    // before and after would miss.
    QSignalSpy changes(settings.data(), &Core::Settings::settingsChanged);
    for (const auto& c : cases) {
        const Answer a = call("POST", "/v5/settings", c.body);
        EXPECT_EQ(400, a.status) << c.body.substr(0, 60);
        EXPECT_EQ(QString::fromUtf8(c.message), userMessage(a)) << c.body.substr(0, 60);
    }
    EXPECT_EQ(0, changes.count());
    EXPECT_EQ(before, Core::Settings::getDownloadsDefaultDir());
}

// One bad key refuses the whole body, even when the others are valid, so everything must be
// checked before anything is applied. Several bodies therefore put a good value beside the bad
// one.
TEST_F(SettingsApi, RefusalsApplyNothing) {
    const QString before = Core::Settings::getDownloadsDefaultDir();
    // Keys are case-sensitive, and a key that GET answers, such as "logging.level", is not thereby
    // accepted by POST. Unknown keys are reported before a bad host map, as the body with "x"
    // shows although "x" sorts last. Empty maps count as errors, and the number 7 is quoted back
    // as text.
    const struct {
        std::string body;
        const char* message;
    } cases[] = {
        {R"({"downloads.defaultDir": "/tmp/elsewhere", "logging.level": 2})",
         "\"logging.level\" is not a valid settings key.\n"},
        {R"({"Downloads.promptForDir": true, "zzz": 1, "downloads.promptForDir": true})",
         "\"Downloads.promptForDir\" is not a valid settings key.\n\"zzz\" is not a valid settings key.\n"},
        {R"({"security.hostProfiles": {}, "downloads.defaultDir": "/tmp/elsewhere"})",
         "Error getting hosts map for key \"security.hostProfiles\"\n"},
        {R"({"security.hostProfiles": "https://c.example", "x": 1})",
         "\"x\" is not a valid settings key.\nError getting hosts map for key \"security.hostProfiles\"\n"},
        {R"({"security.hostProfiles": {"https://c.example": true}, "proxy.http.password": "pw"})",
         "\"proxy.http.password\" is not a valid settings key.\n"},
        {R"({"security.hostProfiles": {"https://c.example": true}, "security.hostCertificates": {"https://c.example": "ab12"}})",
         "\"ab12\" is not a certificate's SHA-256 in \"security.hostCertificates\".\n"},
        {R"({"security.hostCertificates": {"c.example": 7}})",
         "\"7\" is not a certificate's SHA-256 in \"security.hostCertificates\".\n"},
        {R"({"security.hostCertificates": {}})",
         "Error getting certificates map for key \"security.hostCertificates\"\n"},
        {R"({"security.hostCertificates": "c.example"})",
         "Error getting certificates map for key \"security.hostCertificates\"\n"},
    };
    QSignalSpy changes(settings.data(), &Core::Settings::settingsChanged);
    for (const auto& c : cases) {
        const Answer a = call("POST", "/v5/settings", c.body);
        EXPECT_EQ(400, a.status) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.message), userMessage(a)) << c.body;
    }
    EXPECT_EQ(0, changes.count());
    EXPECT_EQ(before, Core::Settings::getDownloadsDefaultDir());
    // These look at the values that the refused bodies carried beside their bad keys: the prompt
    // flag, the host c.example and the folder, the last one in the file as well.
    EXPECT_FALSE(Core::Settings::getDownloadsPromptForDir());
    EXPECT_FALSE(settings->hasHostProfile(QStringLiteral("https://c.example")));
    EXPECT_FALSE(stored("downloads.defaultDir").toString().contains(QStringLiteral("elsewhere")));
}

// The certificate accepted per host travels with the decision: pins are
// stored lower-case beside the host's profile, "" forgets one, and a host
// stored as refused keeps none.
TEST_F(SettingsApi, CertificatePinsAreStoredWithTheDecisionAndAnswered) {
    // A SHA-256 is 64 hex digits. Sending it in capitals and expecting small letters shows that
    // the stored form is folded; the second host's digits have no case, so they stay as they are.
    const std::string pin(64, 'A');
    const std::string lower(64, 'a');
    const Answer trusted = call("POST", "/v5/settings/",
                                R"({"security.hostProfiles": {"files.example": true, "node.example": true},
                                    "security.hostCertificates": {"files.example": ")" +
                                    pin + R"(", "node.example": ")" + std::string(64, '1') + "\"}}");
    ASSERT_EQ(200, trusted.status) << userMessage(trusted).toStdString();
    EXPECT_TRUE(settings->isHostProfileSet(QStringLiteral("files.example")));
    const QVariantMap pins = stored("security.hostCertificates").toMap();
    EXPECT_EQ(QString::fromStdString(lower), pins.value("files.example").toString());
    EXPECT_EQ(2, pins.size());
    // GET answers the pin itself, unlike the passwords, for which it only tells whether one is
    // set.
    EXPECT_EQ(QString::fromStdString(lower), call("GET", "/v5/settings")
                                                 .json()
                                                 .value("security.hostCertificates")
                                                 .toObject()
                                                 .value("files.example")
                                                 .toString());

    // Two ways to lose a pin in one request: files.example sends "" for its pin, while
    // node.example sends only the decision false and no pin at all. Both entries must go, so the
    // stored map falls from two to none.
    const Answer changed = call("POST", "/v5/settings/",
                                R"({"security.hostProfiles": {"node.example": false},
                                    "security.hostCertificates": {"files.example": ""}})");
    ASSERT_EQ(200, changed.status) << userMessage(changed).toStdString();
    EXPECT_TRUE(stored("security.hostCertificates").toMap().isEmpty());
    EXPECT_FALSE(settings->isHostProfileSet(QStringLiteral("node.example")));
}

// The SSH host keys the sync sessions pinned are answered beside the
// settings and forgotten one by one with ""; a fingerprint is never taken
// from a request, and a refused request forgets nothing.
TEST_F(SettingsApi, PinnedHostKeysAreAnsweredAndForgotten) {
    // Recording starts before the requests because the last check looks for a log line.
    record();
    // The handler finds the pins through this state folder, so it must be the same one that the
    // test's own HostKeyPins opens below.
    ASSERT_TRUE(tavelamirra::SyncPaths::instance().setStateFolder(dir("var/sync")));
    tavelamirra::HostKeyPins pins(dir("var/sync"));
    const QString a(40, 'a'), b(40, 'b');
    ASSERT_TRUE(pins.pin("node.example:33001", a));
    ASSERT_TRUE(pins.pin("127.0.0.1:2222", b));
    // The answer maps "host:port" to the fingerprint, so the same host on two ports would be two
    // entries.
    EXPECT_EQ((QJsonObject{{"node.example:33001", a}, {"127.0.0.1:2222", b}}),
              call("GET", "/v5/settings").json().value("sync.hostKeys").toObject());

    // The first two bodies also hold a valid wish to forget node.example:33001. It must not be
    // carried out when another key or another entry in the same map is refused, which the count of
    // 2 afterwards confirms.
    const struct {
        std::string body;
        const char* message;
    } refused[] = {
        {R"({"sync.hostKeys": {"node.example:33001": ""}, "zzz": 1})", "\"zzz\" is not a valid settings key.\n"},
        {R"({"sync.hostKeys": {"node.example:33001": "", "127.0.0.1:2222": "cccc"}})",
         "\"127.0.0.1:2222\" in \"sync.hostKeys\": a pinned key can only be forgotten (\"\").\n"},
        {R"({"sync.hostKeys": "node.example:33001"})",
         "\"sync.hostKeys\" must map \"host:port\" to \"\" to forget its pinned key.\n"},
    };
    for (const auto& c : refused) {
        const Answer answer = call("POST", "/v5/settings", c.body);
        EXPECT_EQ(400, answer.status) << c.body;
        EXPECT_EQ(QString::fromUtf8(c.message), userMessage(answer)) << c.body;
    }
    EXPECT_EQ(2, pins.all().size());

    // A host with no pin is no error.
    const Answer forgot =
        call("POST", "/v5/settings", R"({"sync.hostKeys": {"node.example:33001": "", "never.example:22": ""}})");
    ASSERT_EQ(200, forgot.status) << userMessage(forgot).toStdString();
    // Only the named pin is gone. The test's own pins object sees the removal that the handler
    // made, so both work on the same stored state.
    EXPECT_EQ((QMap<QString, QString>{{"127.0.0.1:2222", b}}), pins.all());
    EXPECT_TRUE(logged("Settings: forgot the pinned SSH host key of node.example:33001"));
}

// The request lines of the handlers that store or change things show the
// body as the handlers read it: a key written in escapes, in a value or as
// a member's name, is masked like one written plainly.
TEST_F(SettingsApi, RequestLinesShowTheBodyAsReadWithTheKeyMasked) {
    // Two more handlers on the same server, as the masking rule is checked for their request lines
    // too.
    server->registerHandler(QStringLiteral("/v5/account"), new Core::AccountsHttpHandlerFactory());
    server->registerHandler(QStringLiteral("/v5/filelocks"), new Core::FileLocksHttpHandlerFactory());
    record();
    const std::string k = key();
    // The same key in JSON escapes: the raw body does not contain the plain key, yet the parsed
    // value equals it, so masking the raw text alone would let it through.
    const std::string escaped = localapi::jsonEscaped(k);
    // The expected body is the parsed one written out again, hence no space after the colon. The
    // first line has two spaces before the body because the path behind "/v5/settings" is empty
    // there: "POST", a space, nothing, a space.
    const struct {
        const char* what;
        const char* method;
        std::string target;
        std::string body;
        QString line;  // the request line's start
        QString shown;
    } cases[] = {
        {"settings, escaped key in a value", "POST", "/v5/settings", R"({"note": ")" + escaped + R"("})",
         "Settings request: POST  ", R"({"note":"***"})"},
        {"settings, escaped key as a member name", "POST", "/v5/settings/", R"({")" + escaped + R"(": true})",
         "Settings request: POST / ", R"({"***":true})"},
        {"settings, the key in the path", "GET", "/v5/settings/" + k, "", "Settings request: GET /*** ", ""},
        {"accounts", "POST", "/v5/account/showdialog", R"({"account": "a1", "note": ")" + escaped + R"("})",
         "Accounts request: POST /showdialog ", R"({"account":"a1","note":"***"})"},
        {"file locks", "POST", "/v5/filelocks/lock", R"({"note": ")" + escaped + R"("})",
         "FileLocks request: POST /lock ", R"({"note":"***"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // Starts each case with an empty list, so that a line from an earlier case cannot
            // satisfy it. The lock is held for the clearing alone and not across the request,
            // whose log lines go into the same list.
            std::lock_guard<std::mutex> hold(linesLock);
            lines.clear();
        }
        // The answer is not looked at, since only the log matters here; "note", for one, is no
        // settings key.
        call(c.method, c.target, c.body);
        EXPECT_TRUE(logged(c.line + c.shown)) << (c.line + c.shown).toStdString();
        std::lock_guard<std::mutex> hold(linesLock);
        // Goes through every line recorded for the case, not just the request line, and looks for
        // both spellings of the key without regard to case, as hex digits in escapes may be
        // written either way.
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(QString::fromStdString(k), Qt::CaseInsensitive)) << line.toStdString();
            EXPECT_FALSE(line.contains(QString::fromStdString(escaped), Qt::CaseInsensitive)) << line.toStdString();
        }
    }
}

TEST_F(SettingsApi, MethodsAndTheKeyRule) {
    // These carry a valid key, so the 404 comes from the method and not from the key rule.
    for (const char* method : {"PUT", "DELETE", "PATCH"}) {
        const Answer a = call(method, "/v5/settings", "{}");
        EXPECT_EQ(404, a.status) << method;
    }
    for (const char* method : {"GET", "POST"}) {
        const Answer a = call(method, "/v5/settings/", R"({"downloads.promptForDir": true})", false);
        EXPECT_EQ(401, a.status) << method;
        EXPECT_EQ("authorization_key required", userMessage(a));
    }
    // The refused POST above asked for true, so false here shows that the key is checked before
    // the body is applied.
    EXPECT_FALSE(Core::Settings::getDownloadsPromptForDir());
    // The key in the body, as on the other keyed paths, is the request's
    // credential, no setting of its own.
    const Answer inBody = call("POST", "/v5/settings",
                               "{\"authorization_key\": \"" + key() + "\", \"downloads.promptForDir\": true}", false);
    // Were "authorization_key" treated like any other unknown name, this would be a 400 as in
    // RefusalsApplyNothing. It has to be taken out before the keys are checked, and the invalid
    // value below shows that it is not stored either.
    EXPECT_EQ(200, inBody.status) << inBody.body.toStdString();
    EXPECT_TRUE(Core::Settings::getDownloadsPromptForDir());
    EXPECT_FALSE(stored("authorization_key").isValid());
}

// A request whose body length cannot be told for sure, or whose text is not
// UTF-8, is answered 400 before it reaches the settings, the connection is
// closed, and nothing is stored.
TEST_F(SettingsApi, UnreadableLengthsAndTextThatIsNotUtf8StoreNothing) {
    // Written by hand because the cases need length headers that contradict each other or the
    // body. The key is valid, so a refusal cannot come from the key rule.
    const std::string head = "POST /v5/settings HTTP/1.1\r\n" + hostLine() + "Authorization: Bearer " + key() + "\r\n";
    const std::string body = R"({"downloads.defaultDir": "/tmp/elsewhere"})";
    const std::string length = std::to_string(body.size());
    // The byte E9 is an accented e in Latin-1. In UTF-8 it would open a sequence of three bytes,
    // and the quote after it cannot continue one. The case sends the true byte count, so only the
    // encoding is wrong.
    const std::string latin1 = "{\"downloads.defaultDir\": \"/tmp/caf\xe9\"}";
    const struct {
        const char* name;
        std::string request;
    } cases[] = {
        {"a negative length", head + "Content-Length: -5\r\n\r\n" + body},
        {"a length beside Transfer-Encoding",
         head + "Content-Length: " + length + "\r\nTransfer-Encoding: chunked\r\n\r\n" + body},
        {"two different lengths", head + "Content-Length: " + length +
                                      "\r\nContent-Length: " + std::to_string(body.size() + 5) + "\r\n\r\n" + body},
        {"a folder name that is not UTF-8",
         head + "Content-Length: " + std::to_string(latin1.size()) + "\r\n\r\n" + latin1},
    };
    const QString before = Core::Settings::getDownloadsDefaultDir();
    QSignalSpy changes(settings.data(), &Core::Settings::settingsChanged);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Answer a = exchange({c.request});
        EXPECT_EQ(400, a.status);
        // Once the length is in doubt, the server cannot tell where a next request would begin, so
        // the connection must not be used again.
        EXPECT_EQ(QStringLiteral("close"), a.header("connection"));
    }
    EXPECT_EQ(0, changes.count());
    EXPECT_EQ(before, Core::Settings::getDownloadsDefaultDir());
    EXPECT_EQ(before, stored("downloads.defaultDir").toString());
}

// The data file on a small disk that the test fills: a write that cannot be
// stored is answered as not saved, what is read stays what is stored, and
// once there is room the next write is stored beside everything before it.
class FullDiskSettingsApi : public OnSmallDisk<SettingsApi> {
protected:
    // The map's keys come out sorted, so expected lists have to be in alphabetical order. It reads
    // through stored(), and thus from the file.
    QStringList storedHosts() { return stored("security.hostProfiles").toMap().keys(); }
};

TEST_F(FullDiskSettingsApi, AWriteThatCannotBeStoredIsRefusedAndNothingStoredIsLost) {
    // Stored while there is still room, to give the failed writes something that they could lose.
    ASSERT_EQ(200, call("POST", "/v5/settings", R"({"security.hostProfiles": {"a.example.com": true}})").status);
    ASSERT_TRUE(disk->fill());
    // Made after the first successful write, so the count of 0 further down covers just the writes
    // on the full disk.
    QSignalSpy stores(settings.data(), &Core::Settings::settingsStored);

    // The second body changes three settings at once, to show that none of them stays behind when
    // the write as a whole fails.
    const struct {
        const char* what;
        std::string body;
    } refused[] = {
        {"a host profile", R"({"security.hostProfiles": {"e.example.com": true}})"},
        {"three keys at once", R"({"security.hostProfiles": {"e.example.com": true}, "downloads.promptForDir": true,
                                   "api.allowedOrigins": ["https://pages.example"]})"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        const Answer a = call("POST", "/v5/settings", c.body);
        // A 500 and not a 400, since the request itself is in order. The end of the message is
        // SQLite's own text for a full disk, passed on to the user.
        EXPECT_EQ(500, a.status);
        EXPECT_EQ("The settings could not be saved: database or disk is full", userMessage(a).toStdString());
        // What is read is what is stored.
        const QJsonObject now = call("GET", "/v5/settings").json();
        // The new host must be missing from the answer and from the live instance alike, so a
        // value that failed to reach the file is not kept in memory.
        EXPECT_EQ(QStringList{"a.example.com"}, now.value("security.hostProfiles").toObject().keys());
        EXPECT_TRUE(now.value("api.allowedOrigins").toArray().isEmpty());
        EXPECT_FALSE(settings->isHostProfileSet(QStringLiteral("e.example.com")));
        EXPECT_FALSE(Core::Settings::getDownloadsPromptForDir());
    }
    EXPECT_EQ(0, stores.count());

    disk->makeRoom();
    // Looked at before the next write, so that what survived the full disk is seen by itself and
    // not mixed with the new entry.
    EXPECT_EQ(QStringList{"a.example.com"}, storedHosts());
    const Answer after = call("POST", "/v5/settings", R"({"security.hostProfiles": {"e.example.com": true}})");
    EXPECT_EQ(200, after.status) << userMessage(after).toStdString();
    // The new host joins the old one, so the write after the failures neither starts from an empty
    // map nor drops the earlier entry.
    EXPECT_EQ((QStringList{"a.example.com", "e.example.com"}), storedHosts());
}

}  // namespace
