// The sync set-up of a task against the API stand-in: the records the call
// exchanges, the body the server receives, the start spec made of
// its answer, and the refusals around it (a local folder chosen by the
// server, include entries that leave it, a spec without paths, credentials
// for a node URL on another host, secrets in the dumps).
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "NodeApi.h"
#include "RecordingLog.h"
#include "Settings.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "model/AccountProperties.h"
#include "model/Exceptions.h"
#include "model/SyncProperties.h"
#include "syncmgmt/SetupRecords.h"
#include "syncmgmt/SyncSetupCalls.h"

using Core::NodeApi;
using Tavela::Testing::ApiStub;
using tavelamirra::RemoteSelection;
using tavelamirra::SetupResponse;
using tavelamirra::StartSpec;
using tavelamirra::SyncProperties;

namespace {

const std::vector<std::pair<std::string, std::string>> kJson = {{"Content-Type", "application/json"}};

// The check is non-fatal because gtest's ASSERT macros need a function returning void. A malformed
// text is reported, and the test goes on with whatever map the parser returned.
QVariantMap json(const char* text) {
    bool ok = true;
    const QVariantMap map = Core::parseJsonMap(QString::fromUtf8(text), &ok);
    EXPECT_TRUE(ok) << text;
    return map;
}

// Returns 0 when the reader accepts the text, otherwise the code of the exception. The message is
// checked here, so callers compare the code alone.
int parseErrorOf(const char* text) {
    try {
        SetupResponse response;
        response.setData(json(text));
    } catch (const Core::JsonException& e) {
        EXPECT_EQ("Json parse error.", e.message());
        return e.code();
    }
    return 0;
}

// One response object is filled again and again, which also shows that setData replaces the
// earlier content: the list still has one element after two successive answers with one spec each.
TEST(SetupRecords, ResponseReader) {
    SetupResponse response;
    // An empty error object counts as no error, yet its presence is enough for an answer without
    // transfer_specs to be accepted. The text with just an unrelated key is refused further down.
    response.setData(json(R"({"error": {}})"));
    EXPECT_FALSE(response.hasError());
    EXPECT_TRUE(response.transferSpecs().isEmpty());

    response.setData(json(R"({"error": {"code": 404}})"));
    EXPECT_TRUE(response.hasError());
    EXPECT_EQ(404, response.error().code());
    EXPECT_EQ("", response.error().userMessage());

    // A top-level error wins over the list: the spec next to it is not read.
    response.setData(json(R"({"error": {"code": 1}, "transfer_specs": [{"transfer_spec": {}}]})"));
    EXPECT_TRUE(response.hasError());
    EXPECT_TRUE(response.transferSpecs().isEmpty());

    // The second element's error ends the list; the third is never read
    // (it would throw).
    response.setData(json(R"({"transfer_specs": [
        {"transfer_spec": {"paths": [{"source": "/A", "destination": "/x/A"}]}},
        {"error": {"code": 409, "user_message": "busy"}},
        "never read"]})"));
    // Specs read before the failing element are kept, so a response can hold usable specs and an
    // error at once. Callers have to look at both.
    ASSERT_EQ(1, response.transferSpecs().size());
    EXPECT_EQ("/A", response.transferSpecs().first().paths().first().source());
    EXPECT_EQ(409, response.error().code());
    EXPECT_EQ("busy", response.error().userMessage());

    // An error inside the transfer spec itself ends the list too.
    response.setData(json(R"({"transfer_specs": [{"transfer_spec": {"error": {"code": 5}}}, "never read"]})"));
    // Here the spec carrying the error is itself kept in the list, unlike an element whose error
    // stands in place of the spec.
    EXPECT_EQ(1, response.transferSpecs().size());
    EXPECT_EQ(5, response.error().code());

    // Covers each level of the structure: the list missing, empty or of another type, an element
    // or a spec that is no object, and paths that are no list. All give the same code 1.
    const char* refused[] = {
        R"({"transfer_specs": []})",
        R"({"transfer_specs": "x"})",
        R"({"transfer_specs": {"transfer_spec": {}}})",
        R"({"other": 1})",
        R"({"transfer_specs": ["x"]})",
        R"({"transfer_specs": [{"transfer_spec": "x"}]})",
        R"({"transfer_specs": [{"transfer_spec": {"paths": {}}}]})",
    };
    for (const char* text : refused) EXPECT_EQ(1, parseErrorOf(text)) << text;
}

TEST(SetupRecords, TransferSpecPathsAndResponseHandOver) {
    node::TransferSpec spec;
    EXPECT_TRUE(spec.paths().isEmpty());
    node::TransferPath a, b;
    a.setSource(QStringLiteral("/A"), false);
    a.setDestination(QStringLiteral("/x/A"), false);
    b.setSource(QStringLiteral("/B"), false);
    b.setDestination(QStringLiteral("/x/B"), false);
    spec.setPaths({a, b});
    // The order of the paths is part of the comparison, since a QVariantList is equal only element
    // by element.
    EXPECT_EQ(json(R"({"paths": [{"source": "/A", "destination": "/x/A"}, {"source": "/B", "destination": "/x/B"}]})"),
              spec.toVariantMap());
    node::TransferSpec back;
    back.setData(spec.toVariantMap());
    ASSERT_EQ(2, back.paths().size());
    EXPECT_EQ(a.toVariantMap(), back.paths().at(0).toVariantMap());
    EXPECT_EQ(b.toVariantMap(), back.paths().at(1).toVariantMap());

    // A list element that is not an object throws after the ones before it.
    try {
        // back held two paths before this call and holds one afterwards: the old list is dropped,
        // /A is read, then the string throws. After an exception the spec is partly filled and not
        // restored.
        back.setData(json(R"({"paths": [{"source": "/A", "destination": "/x"}, "x"]})"));
        ADD_FAILURE() << "no exception";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(1, e.code());
    }
    EXPECT_EQ(1, back.paths().size());

    SetupResponse source;
    // The answer yields one spec followed by an error, so the assignment below can be checked for
    // both parts.
    source.setData(json(R"({"transfer_specs": [{"transfer_spec": {"name": "T"}}, {"error": {"code": 2}}]})"));
    SetupResponse target;
    // Assignment hands the specs over rather than copying them: the source list is empty
    // afterwards, while the error is present on both sides. Code that assigns a response must read
    // the specs from the target from then on.
    target = source;
    EXPECT_EQ(1, target.transferSpecs().size());
    EXPECT_TRUE(source.transferSpecs().isEmpty());
    EXPECT_EQ(2, source.error().code());
    EXPECT_EQ(2, target.error().code());
}

// The account's host is the address of the stub, so calls made with this account end there and can
// be inspected through stub.requests().
class SyncSetupTest : public AppFixture {
protected:
    // The service locator is shared by the whole process, so the stub services are registered only
    // if no earlier suite has done it.
    static void SetUpTestSuite() {
        if (!Tavela::Foundation::ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>())
            Tavela::Testing::registerStubHttpServices();
    }
    // The proxy setting is static and could be left over from another test; it is switched off so
    // that requests reach the stub directly.
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        base = QString::fromStdString(stub.baseUrl());
        account = std::make_shared<Core::AccountProperties>(QVariantMap{
            {"id", "acct-1"}, {"name", "Work"}, {"host", base}, {"user", "ann"}, {"password", "pw-secret"}});
    }

    // A pull task on localdir with one selection per remote folder.
    std::shared_ptr<SyncProperties> task(const QString& localdir, const QStringList& remotes,
                                         int direction = SyncProperties::Pull) {
        auto props = std::make_shared<SyncProperties>();
        // The id T is one of the parts of the session name, so the hash expected in
        // AnswerBecomesTheStartSpec depends on it.
        props->setValue(QStringLiteral("id"), QStringLiteral("T"));
        props->setLocaldir(localdir);
        props->setDirection(direction);
        QList<RemoteSelection> selections;
        for (const QString& remote : remotes) {
            RemoteSelection s;
            s.setRemotedir(remote);
            selections.append(s);
        }
        props->setRemoteSelection(selections);
        return props;
    }

    // Zero or less switches a limit off but leaves its stored number alone. After a call with
    // 500/300, one with 500/0 still has 300 stored for uploads, and the enable flag is what keeps
    // it out. Both units are set to Kbps so that the numbers compare directly with
    // target_rate_kbps.
    static void setBackgroundLimits(int down, int up) {
        Core::Settings::setConnectionLimitBgDownloadUnit(Core::Settings::Kbps);
        Core::Settings::setConnectionLimitBgUploadUnit(Core::Settings::Kbps);
        Core::Settings::setConnectionLimitBgDownloadEnable(down > 0);
        Core::Settings::setConnectionLimitBgUploadEnable(up > 0);
        if (down > 0) Core::Settings::setConnectionLimitBgDownload(down);
        if (up > 0) Core::Settings::setConnectionLimitBgUpload(up);
    }

    // One transfer spec of an answer for a pull of remote into local.
    static node::TransferSpec answerSpec(const QString& remote, const QString& local, const QVariantMap& extra = {}) {
        // extra goes in first, so the fixed entries below replace any of the same name. It can add
        // a cipher, but it cannot change the type or the paths.
        QVariantMap map = extra;
        map.insert("type", "sync_download");
        map.insert("name", "T");
        map.insert("remote_host", "node.example");
        map.insert("ssh_port", 33001);
        map.insert("token", "tok-secret");
        map.insert("paths", QVariantList{QVariantMap{{"source", remote}, {"destination", local}}});
        node::TransferSpec spec;
        spec.setData(map);
        return spec;
    }

    // gtest builds a new fixture object for each test, so the request list of the stub starts
    // empty and can be checked by its exact size.
    ApiStub stub;
    QString base;
    std::shared_ptr<Core::AccountProperties> account;
};

TEST_F(SyncSetupTest, SetupBodyOfTheDefaultTask) {
    auto props = task(QStringLiteral("/x/s"), {QStringLiteral("/A")});
    // The route has to exist before syncSetup is called, which sends its request at once and
    // parses this answer.
    stub.route("POST", "/files/sync_setup", 200,
               R"({"transfer_specs": [{"transfer_spec": {"type": "sync_download", "name": "T",
                   "paths": [{"source": "/A", "destination": "/x/s/A"}]}}]})",
               kJson);
    const tavelamirra::SetupRequest request = tavelamirra::setupRequestFrom(props, account);
    const SetupResponse response = NodeApi::syncSetup(request.connectionInfo(), request);
    ASSERT_EQ(1, response.transferSpecs().size());
    const auto got = stub.requests();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("POST", got[0].method);
    EXPECT_EQ("/files/sync_setup", got[0].path);
    EXPECT_EQ("Basic YW5uOnB3LXNlY3JldA==", got[0].header("Authorization"));
    // Both sides are compared as parsed maps, so key order and spacing do not matter, but an
    // additional or missing key fails. The destination is the local folder /x/s joined with the
    // remote folder /A.
    EXPECT_EQ(json(R"({"transfer_requests": [{"transfer_request": {
                  "type": "sync_download", "name": "T", "preserve_root_attrs": "0", "cipher": "aes-128",
                  "rate_policy": "fair", "target_rate_kbps": 0,
                  "paths": [{"source": "/A", "destination": "/x/s/A"}]}}]})"),
              Core::parseJsonMap(QString::fromStdString(got[0].body), nullptr))
        << got[0].body;
}

// A pull takes the download limit and a push the upload limit. In both directions the smaller
// enabled one counts: 500/300 gives 300. A switched-off limit is left out rather than taken as
// zero, so 500/0 gives 500, and 0 results when neither is on.
TEST_F(SyncSetupTest, TargetRateFollowsTheBackgroundLimits) {
    const struct {
        int down;
        int up;
        int direction;
        quint64 rate;
    } cases[] = {
        {500, 300, SyncProperties::Bidi, 300}, {500, 0, SyncProperties::Bidi, 500},
        {0, 300, SyncProperties::Bidi, 300},   {0, 0, SyncProperties::Bidi, 0},
        {500, 300, SyncProperties::Pull, 500}, {500, 300, SyncProperties::Push, 300},
    };
    for (const auto& c : cases) {
        // Limits are set before the spec is made because transferSpecFrom takes the rate from the
        // settings at the time of the call.
        setBackgroundLimits(c.down, c.up);
        const node::TransferSpec spec = tavelamirra::transferSpecFrom(task("/x/s", {"/A"}, c.direction));
        EXPECT_EQ(c.rate, spec.value("target_rate_kbps").toULongLong()) << c.down << "/" << c.up << " " << c.direction;
    }
}

// For a push the local folder is the source and the remote one the destination, the reverse of a
// pull. Paths follow the order of the selections.
TEST_F(SyncSetupTest, PushPathsAndCipherNames) {
    auto props = task("/x/s", {"/A", "/B"}, SyncProperties::Push);
    node::TransferSpec spec = tavelamirra::transferSpecFrom(props);
    ASSERT_EQ(2, spec.paths().size());
    EXPECT_EQ("/x/s/A", spec.paths().at(0).source());
    EXPECT_EQ("/A", spec.paths().at(0).destination());
    EXPECT_EQ("/x/s/B", spec.paths().at(1).source());
    EXPECT_EQ("sync_upload", spec.value("type").toString());
    EXPECT_EQ("aes-128", spec.value("cipher").toString());
    // Without a cipher entry the key is left out of the spec altogether; the default aes-128 seen
    // above is not filled in again.
    props->values().remove("cipher");
    EXPECT_FALSE(tavelamirra::transferSpecFrom(props).toVariantMap().contains("cipher"));

    // Columns are the task's name, the name sent to the server and the name in the start spec. The
    // AES names gain a hyphen on the way out and lose it on the way back, while blowfish goes out
    // as none and stays none.
    const struct {
        const char* task;
        const char* wire;
        const char* back;
    } ciphers[] = {{"aes128", "aes-128", "aes128"},
                   {"aes192", "aes-192", "aes192"},
                   {"aes256", "aes-256", "aes256"},
                   {"blowfish", "none", "none"},
                   {"none", "none", "none"}};
    for (const auto& c : ciphers) {
        props->setValue("cipher", c.task);
        spec = tavelamirra::transferSpecFrom(props);
        EXPECT_EQ(c.wire, spec.value("cipher").toString()) << c.task;
        // The request spec is fed straight back as if it were the server's answer, with the name
        // such an answer carries.
        spec.insert("name", "T");
        const StartSpec start = tavelamirra::startSpecFrom(spec, props, {});
        EXPECT_EQ(c.back, start.value("cipher").toString()) << c.task;
    }
}

// Follows the renaming from answer to start spec: sync_download becomes pull, remote_host becomes
// host, ssh_port becomes tcpport, and for a pull the path's source is the remote folder and its
// destination the local one.
TEST_F(SyncSetupTest, AnswerBecomesTheStartSpec) {
    auto props = task("/x/s", {"/A"});
    props->setValue("exclude", QStringList{"*.tmp"});
    const StartSpec spec =
        tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A", {{"cipher", "aes-256"}}), props, {"*.part"});
    EXPECT_EQ("pull", spec.direction());
    EXPECT_EQ("node.example", spec.host());
    EXPECT_EQ(33001, spec.value("tcpport").toInt());
    EXPECT_EQ("/x/s/A", spec.localdir());
    EXPECT_EQ("/A", spec.remotedir());
    EXPECT_EQ("aes256", spec.value("cipher").toString());
    // The task's own exclusions come first, followed by those passed as the third argument.
    EXPECT_EQ((QStringList{"*.tmp", "*.part"}), spec.exclude());
    EXPECT_EQ("T", spec.taskId());
    // The name is the MD5 of task id, local folder and remote folder written together without
    // separators: T, /x/s/A and /A. Changing the parts or their order would give the same folder
    // pair another session name.
    EXPECT_EQ(QString::fromLatin1(QCryptographicHash::hash("T/x/s/A/A", QCryptographicHash::Md5).toHex()), spec.name());
    // Another remote folder, another session name.
    auto other = task("/x/s", {"/B"});
    EXPECT_NE(spec.name(), tavelamirra::startSpecFrom(answerSpec("/B", "/x/s/B"), other, {}).name());
    // Neither the cipher nor the additional exclusion of the first call enters the name, so the
    // same pair keeps it when such options change.
    EXPECT_EQ(spec.name(), tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {}).name());
}

// The path in the answer decides which selection supplies the options. /A finds the one that is
// not deletable and yields ignore_delete 1; /B finds the other, which gives 0 and its include
// list.
TEST_F(SyncSetupTest, IgnoreDeleteAndIncludeFollowTheMatchingSelection) {
    auto props = task("/x/s", {});
    RemoteSelection a, b;
    a.setRemotedir("/A");
    a.setDeletable(false);
    b.setRemotedir("/B");
    b.setInclude({"docs", "pics/2024"});
    props->setRemoteSelection({a, b});
    StartSpec spec = tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {});
    EXPECT_EQ("1", spec.value("ignore_delete").toString());
    spec = tavelamirra::startSpecFrom(answerSpec("/B", "/x/s/B"), props, {});
    EXPECT_EQ("0", spec.value("ignore_delete").toString());
    EXPECT_EQ((QStringList{"docs", "pics/2024"}), spec.include());

    // A selection without include entries stands for its whole folder and ends in a slash. With
    // entries, one path per entry is returned and the folder itself is not listed.
    EXPECT_EQ((QStringList{"/A/", "/B/docs", "/B/pics/2024"}), tavelamirra::remotePaths({a, b}));
}

// The task asks for hardlink both times. With md5 the value survives; with an empty checksum it is
// emptied and a line is logged, but the start spec is still made.
TEST_F(SyncSetupTest, DedupNeedsAChecksumThatSupportsIt) {
    RecordingLog log(0);
    auto props = task("/x/s", {"/A"});
    props->setValue("checksum", "md5");
    props->setValue("dedup", "hardlink");
    const QString kept = tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {}).value("dedup").toString();
    EXPECT_FALSE(kept.isEmpty());
    EXPECT_FALSE(log.has("Disabling dedup"));
    props->setValue("checksum", "");
    EXPECT_EQ("", tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {}).value("dedup").toString());
    EXPECT_TRUE(log.has("] Disabling dedup for unsupported checksum type ")) << log.all().toStdString();
}

// The server may not choose where files land: an answer whose local folder
// is not one of the task's is refused, and nothing is made there.
TEST_F(SyncSetupTest, RefusesALocalFolderTheServerChose) {
    TempDir temp;
    const QString local = QString::fromStdString(temp.path()) + "/Sync";
    const QString elsewhere = QString::fromStdString(temp.path()) + "/elsewhere";
    auto props = task(local, {"/A"});
    // In turn: an unrelated folder, a path that begins correctly but climbs out through its dots,
    // the sync folder itself instead of A below it, and no folder. A comparison of prefixes would
    // let the second through.
    const struct {
        const char* remote;
        QString destination;
    } cases[] = {{"/A", elsewhere}, {"/A", local + "/A/../../etc"}, {"/A", local}, {"/A", QString()}};
    for (const auto& c : cases) {
        try {
            tavelamirra::startSpecFrom(answerSpec(c.remote, c.destination), props, {});
            ADD_FAILURE() << c.destination.toStdString();
        } catch (const Core::Exception& e) {
            // The message quotes the destination exactly as the server sent it, not a tidied form.
            EXPECT_EQ("Refused local folder from the server: " + c.destination, e.message());
        }
    }
    EXPECT_FALSE(QDir(elsewhere).exists());
    // The local folder is the task's own form even when the answer spells it
    // with a trailing separator.
    EXPECT_EQ(local + "/A", tavelamirra::startSpecFrom(answerSpec("/A", local + "/A/"), props, {}).localdir());
}

// Entries are judged by path component: docs/../../x goes down one level and up two, so it ends
// above the folder. Empty and blank entries are refused as well. The valid docs in front shows
// that one bad entry rejects the whole spec.
TEST_F(SyncSetupTest, RefusesIncludeEntriesThatLeaveTheFolder) {
    auto props = task("/x/s", {});
    for (const char* entry : {"..", "../other", "docs/../../x", "", " "}) {
        RemoteSelection s;
        s.setRemotedir("/A");
        s.setInclude({"docs", entry});
        props->setRemoteSelection({s});
        EXPECT_THROW(tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {}), Core::Exception) << entry;
    }
    RemoteSelection s;
    s.setRemotedir("/A");
    // Two dots inside a name are no step upwards, so a..b passes; a plain search for dots would
    // refuse it. The leading slash of /docs is kept as written.
    s.setInclude({"/docs", "a..b"});
    props->setRemoteSelection({s});
    EXPECT_EQ((QStringList{"/docs", "a..b"}),
              tavelamirra::startSpecFrom(answerSpec("/A", "/x/s/A"), props, {}).include());
}

// Without a path there is no folder pair to match against the selections, so an exception is
// raised instead of a start spec with empty folders.
TEST_F(SyncSetupTest, TransferSpecWithoutPathsIsASetupError) {
    auto props = task("/x/s", {"/A"});
    node::TransferSpec spec;
    spec.setData(json(R"({"type": "sync_download", "name": "T"})"));
    EXPECT_THROW(tavelamirra::startSpecFrom(spec, props, {}), Core::Exception);
}

TEST_F(SyncSetupTest, BadAnswersThrowParseErrors) {
    // The last two are valid JSON but no object at the top level, and they end in the same parse
    // error as a wrong or missing list.
    const char* answers[] = {R"({"transfer_specs": []})", R"({"transfer_specs": 3})", R"({"unrelated": true})",
                             R"([{"transfer_spec": {}}])", R"("text")"};
    auto props = task("/x/s", {"/A"});
    const tavelamirra::SetupRequest request = tavelamirra::setupRequestFrom(props, account);
    for (const char* answer : answers) {
        // Every answer comes with status 200, so the body alone causes the failure. The request
        // can be reused because just the stub's answer changes.
        stub.route("POST", "/files/sync_setup", 200, answer, kJson);
        try {
            NodeApi::syncSetup(request.connectionInfo(), request);
            ADD_FAILURE() << answer;
        } catch (const Core::JsonException& e) {
            EXPECT_EQ(1, e.code()) << answer;
        }
    }
}

TEST_F(SyncSetupTest, DumpsMaskTheSecrets) {
    // Recording starts before the request is built, because a dump of the request is among the
    // lines checked below.
    RecordingLog log(2);
    auto props = task("/x/s", {"/A"});
    stub.route("POST", "/files/sync_setup", 200,
               R"({"transfer_specs": [{"transfer_spec": {"type": "sync_download", "name": "T", "token": "tok-secret",
                   "paths": [{"source": "/A", "destination": "/x/s/A"}]}}]})",
               kJson);
    const tavelamirra::SetupRequest request = tavelamirra::setupRequestFrom(props, account);
    const SetupResponse response = NodeApi::syncSetup(request.connectionInfo(), request);
    tavelamirra::startSpecFrom(response.transferSpecs().first(), props, {});
    // The dumps must be present first: without these three checks the absence of the secrets would
    // also hold if nothing were logged. The token comes from the server's answer, the password
    // from the account.
    EXPECT_TRUE(log.has("[SetupRequest="));
    EXPECT_TRUE(log.has("NodeApi::syncSetup() [SetupResponse="));
    EXPECT_TRUE(log.has("[startSpecFrom::StartSpec="));
    EXPECT_FALSE(log.all().contains("tok-secret")) << log.all().toStdString();
    EXPECT_FALSE(log.all().contains("pw-secret"));
}

// A node URL from a document receives the account's credentials only on the
// account's own host (or an allowed host, over https).
TEST_F(SyncSetupTest, CredentialsGoOnlyToTheAccountsOwnNode) {
    const struct {
        QString nodeUrl;
        bool allowed;
    } cases[] = {
        {base + "/node", true},
        {"https://evil.example/node", false},
        {"http://evil.example/node", false},
        {"https://nodes.example/node", true},
        {"http://nodes.example/node", false},
    };
    // An allowed host is accepted over https alone, which is why nodes.example appears twice in
    // the table with different results. The account's own host passes over the stub's plain
    // address.
    Core::getSettings()->setNodeHostAllowList({"nodes.example"});
    for (const auto& c : cases) {
        RecordingLog log(0);
        // Each case works on a copy of the account's values, so the node document of one case does
        // not reach the shared account or the next case.
        auto props = std::make_shared<Core::AccountProperties>(account->values());
        props->setValue("node_services", json(("{\"apis\": [{\"name\": \"node\", \"version\": \"2\", \"url\": \"" +
                                               c.nodeUrl.toStdString() + "\"}]}")
                                                  .c_str()));
        if (c.allowed) {
            // An accepted URL is used unchanged, including its path.
            EXPECT_EQ(c.nodeUrl, tavelamirra::ConnectionInfo::fromAccount(*props).url);
            continue;
        }
        try {
            tavelamirra::ConnectionInfo::fromAccount(*props);
            ADD_FAILURE() << c.nodeUrl.toStdString();
        } catch (const Core::JsonException& e) {
            EXPECT_EQ(1, e.code());
        }
        EXPECT_TRUE(log.has("evil.example") || log.has("nodes.example")) << log.all().toStdString();
        EXPECT_FALSE(log.all().contains("pw-secret"));
    }

    // Capability discovery: the document's node on another host is not asked.
    stub.route("GET", "/", 200, R"({"apis": [{"name": "node", "version": "2", "url": "https://evil.example/n"}]})",
               kJson);
    NodeApi api;
    EXPECT_THROW(api.capabilities(base, "ann", "pw-secret", QString(), 0, QString(), QString()), Core::JsonException);
    // The single request is the discovery itself. Its answer names a node on another host, and the
    // call ends with the same exception type as fromAccount above.
    EXPECT_EQ(1u, stub.requests().size());
}

// An empty apis list names no node URL, so the version is read from info below the address that
// was asked. For the tenant that is /api/t-1/ plus info, with no doubled slash although the base
// already ends in one.
TEST_F(SyncSetupTest, DiscoveryWithoutNodeUrlReadsInformationBelowTheDiscoveryBase) {
    Core::getSettings()->setValue(NodeApi::kTenantApiUrlKey, base + "/api/");
    const struct {
        int type;
        const char* tenant;
        std::vector<std::string> requests;
    } cases[] = {
        {6, "", {"GET /node_api", "GET /node_api/info"}},
        {3, "t-1", {"GET /api/t-1/", "GET /api/t-1/info"}},
    };
    for (const auto& c : cases) {
        // Clearing drops the requests of the previous case, which would otherwise show up in seen;
        // the routes are then set again.
        stub.clear();
        stub.route("GET", "/node_api", 200, R"({"apis": []})", kJson);
        stub.route("GET", "/api/t-1/", 200, R"({"apis": []})", kJson);
        stub.route("GET", "/node_api/info", 200, R"({"version": "6"})", kJson);
        stub.route("GET", "/api/t-1/info", 200, R"({"version": "3"})", kJson);
        NodeApi api;
        const Core::NodeApiCaps caps =
            api.capabilities(base, "ann", "pw", QString(), c.type, QString(), QString::fromLatin1(c.tenant));
        std::vector<std::string> seen;
        for (const auto& r : stub.requests()) seen.push_back(r.method + " " + r.target);
        EXPECT_EQ(c.requests, seen) << c.type;
        // The two info routes return different versions, each equal to the type of its case, so
        // the value also proves which of them was read.
        EXPECT_EQ(QString::number(c.type), caps.toVariantMap().value("version").toString());
    }
}

// The file is viewable in both calls, so the second argument alone turns readable off or on. The
// other rights do not depend on it here: editable becomes writeable, and deletable is carried over
// as false.
TEST(SyncSetupHelpers, SelectionsOfFilesAndStampedErrors) {
    Core::FileRepresentation file;
    file.setPath("/Shared/.hidden");
    file.setName(".hidden");
    file.setViewable(true);
    file.setDeletable(false);
    file.setEditable(true);
    RemoteSelection s = tavelamirra::makeSelection(file, false);
    EXPECT_FALSE(s.readable());
    EXPECT_TRUE(s.syncable());
    EXPECT_TRUE(s.writeable());
    EXPECT_FALSE(s.deletable());
    EXPECT_TRUE(tavelamirra::makeSelection(file, true).readable());

    // The input list is const and used twice: withAccount and withContext return stamped errors
    // and leave the originals as they are.
    const QList<tavelamirra::SyncError> errors{tavelamirra::SyncError(), tavelamirra::SyncError()};
    for (const auto& e : tavelamirra::withAccount(errors, "Work")) EXPECT_EQ("Work", e.account());
    for (const auto& e : tavelamirra::withContext(errors, "setup")) EXPECT_EQ("setup", e.context());
}

}  // namespace
