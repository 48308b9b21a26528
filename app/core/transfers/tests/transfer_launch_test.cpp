// Launching the transfer program, checked against what the stand-in
// recorded: the argument list token for token, the rules that add or leave
// out arguments, the environment, the path files, the registration, the
// values refused before anything starts, and the test login.
#include <QSignalSpy>

#include "QVariantJson.h"
#include "TransferTestSupport.h"
#include "qk/Utils.h"

namespace {

using Core::Settings;
using transfertest::TestWorker;
using transfertest::WorkerFixture;

class TransferLaunch : public WorkerFixture {
protected:
    // Starts the worker's transfer and returns what the stand-in recorded;
    // the stand-in exits at once without connecting.
    tvcpharness::Record launch(TestWorker& worker, const std::string& id = "xfer-1") {
        worker.requestStart();
        return waitForRecord(id);
    }
    // The argument list for a record after a change, with the path file written.
    QStringList argumentsAfter(const std::function<void(Core::TransferProperties&)>& change) {
        auto p = upload({"a.txt"});
        change(*p);
        TestWorker w(p);
        EXPECT_TRUE(w.createPathFiles());
        return w.buildArguments();
    }
    static bool hasRun(const QStringList& args, const QStringList& run) {
        for (int i = 0; i + run.size() <= args.size(); ++i)
            if (args.mid(i, run.size()) == run) return true;
        return false;
    }
};

TEST_F(TransferLaunch, ReferenceRecordGetsTheArgumentListInOrder) {
    scenario("exit-before-connect 0\n");
    writeLocal("src/a.txt", "hello");
    auto p = upload({"a.txt", "sub/b.txt"});
    TestWorker worker(p);
    const tvcpharness::Record r = launch(worker);
    ASSERT_EQ(r.exitCode, 0);

    const QString data = local("data");
    const std::vector<std::string> expected = {folder.program(),
                                               "-L",
                                               app->logPath().toStdString(),
                                               "-P",
                                               "22",
                                               "-O",
                                               "33001",
                                               "--policy=fair",
                                               "-U",
                                               "2",
                                               "-k",
                                               "2",
                                               "-M",
                                               std::to_string(server->serverPort()),
                                               "-u",
                                               "xfer-1",
                                               "--ignore-host-key",
                                               "--precalculate-job-size",
                                               "--user=bob",
                                               "--host=files.example.test",
                                               "--mode=send",
                                               "--dest64",
                                               "--file-manifest=text",
                                               "--file-manifest-path=" + data.toStdString(),
                                               "--source-prefix64=" + b64(local("src") + "/"),
                                               "--file-list=" + (data + "/file-list.utf8").toStdString(),
                                               b64("/inbox")};
    EXPECT_EQ(r.argv, expected);
    EXPECT_TRUE(r.unknown.empty());
    EXPECT_EQ(p->pathsFile(), data + "/file-list.utf8");
    ASSERT_EQ(r.pathfileData.size(), 1u);
    EXPECT_EQ(r.pathfileData[0], "a.txt\nsub/b.txt\n");
    // Registered under the transfer id before the program started; the
    // program never connected, so the registration still waits.
    EXPECT_TRUE(server->isRegistered("xfer-1"));
    EXPECT_EQ(p->state(), "initializing");
}

TEST_F(TransferLaunch, RulesAddAndLeaveOutArguments) {
    using P = Core::TransferProperties;
    struct Case {
        const char* name;
        std::function<void(P&)> change;
        QStringList present;  // a run of tokens that must appear
        QStringList absent;   // tokens that must not appear
    };
    const QString cert = Tav::Core::Utils::webCertPath();
    const QString key = Tav::Core::Utils::webKeyPath();
    const Case cases[] = {
        {"high priority", [](P& p) { p.setRatePolicy("high"); }, {"--policy=high", "-U", "1"}, {}},
        {"fixed", [](P& p) { p.setRatePolicy("fixed"); }, {"--policy=fixed", "-U", "2"}, {}},
        {"trickle", [](P& p) { p.setRatePolicy("trickle"); }, {"--policy=low", "-U", "2"}, {}},
        {"unknown policy", [](P& p) { p.setValue("rate_policy", "bursty"); }, {"--policy=fair", "-U", "2"}, {}},
        {"target below a kilobit", [](P& p) { p.setTargetRate(999); }, {"-l", "0"}, {"-wf"}},
        {"no target", [](P& p) { p.setTargetRate(0); }, {"-U", "2", "-k"}, {"-l"}},
        {"rates", [](P& p) { p.setTargetRate(20000000), p.setMinimumRate(5000); }, {"-l", "20000", "-m", "5"}, {"-wf"}},
        {"target share",
         [](P& p) { p.setTargetRate(80000), p.setTargetRateIsPercentage(true); },
         {"-l", "80%", "-wf"},
         {"-m"}},
        {"minimum share",
         [](P& p) { p.setMinimumRate(20000), p.setMinimumRateIsPercentage(true); },
         {"-m", "20%", "-wf"},
         {"-l"}},
        {"no encryption", [](P& p) { p.setValue("encryption_cipher", "none"); }, {"-O", "33001", "-T"}, {}},
        {"aes", [](P& p) { p.setValue("encryption_cipher", "aes-128"); }, {}, {"-T"}},
        {"no ports", [](P& p) { p.setHostPort(0), p.setValue("udp_port", 0u); }, {}, {"-P", "-O"}},
        {"public key",
         [](P& p) { p.setAuthenticationMethod("public_key"); },
         {"-i", Tav::Core::Utils::sshKeyOpensshPath()},
         {}},
        {"datagram",
         [](P& p) { p.setValue("auto_detect_path_mtu", false), p.setValue("datagram_size", 1400u); },
         {"-Z", "1400"},
         {}},
        {"create path", [](P& p) { p.setValue("create_path", true); }, {"-d"}, {}},
        {"resume none", [](P& p) { p.setResumeCheck("none"); }, {"-k", "0"}, {}},
        {"resume attribute", [](P& p) { p.setResumeCheck("attribute"); }, {"-k", "1"}, {}},
        {"resume full", [](P& p) { p.setResumeCheck("full"); }, {"-k", "3"}, {}},
        {"resume unknown", [](P& p) { p.setResumeCheck("Full"); }, {}, {"-k"}},
        {"http fallback",
         [](P& p) { p.setValue("http_fallback_allowed", true), p.setValue("http_port", 8080u); },
         {"-y", "1", "-t", "8080", "-I", cert, "-Y", key},
         {"-x"}},
        {"http fallback without port",
         [](P& p) { p.setValue("http_fallback_allowed", true), p.setValue("http_port", 0u); },
         {"-y", "1", "-I", cert},
         {"-t"}},
        {"encrypt upload",
         [](P& p) { p.setPassphrase("pp"), p.setContentProtection(true); },
         {"--file-crypt=encrypt"},
         {"pp"}},
        {"decrypt download",
         [](P& p) { p.setPassphrase("pp"), p.setContentProtection(true), p.setOperation("pull"); },
         {"--file-crypt=decrypt", "-M"},
         {}},
        {"passphrase without protection", [](P& p) { p.setPassphrase("pp"); }, {}, {"--file-crypt=encrypt"}},
        {"fingerprint",
         [](P& p) { p.setValue("ssh_fp", "SHA256:abc"); },
         {"--precalculate-job-size", "--user=bob"},
         {"--ignore-host-key"}},
        {"preserve times",
         [](P& p) {
             p.setValue("preserve_access_time", true), p.setValue("preserve_creation_time", true);
             p.setValue("preserve_modification_time", true), p.setValue("preserve_source_access_time", true);
         },
         {"--preserve-access-time", "--preserve-creation-time", "--preserve-modification-time",
          "--preserve-source-access-time"},
         {}},
        {"source base", [](P& p) { p.setSourceBase("/base dir"); }, {"--src-base=/base dir"}, {}},
        {"prefix with slash",
         [](P& p) { p.setSourceRoot("/s/"); },
         {"--source-prefix64=" + QString("/s/").toUtf8().toBase64()},
         {}},
        {"prefix with backslash",
         [](P& p) { p.setSourceRoot("C:\\s\\"); },
         {"--source-prefix64=" + QString("C:\\s\\").toUtf8().toBase64()},
         {}},
        {"no prefix", [](P& p) { p.setSourceRoot(""); }, {}, {"--source-prefix64="}},
        {"blank destination", [](P& p) { p.setDestinationRoot("   "); }, {QString("/").toUtf8().toBase64()}, {}},
        {"quote in user", [](P& p) { p.setHostUser("bo\"b x"); }, {"--user=bo\"b x", "--host=files.example.test"}, {}},
        {"no data folder manifest",
         [this](P& p) { p.setDataFolder(local("d2")); },
         {"--file-manifest=text", "--file-manifest-path=" + local("d2")},
         {}},
    };
    for (const Case& c : cases) {
        const QStringList args = argumentsAfter(c.change);
        EXPECT_TRUE(hasRun(args, c.present)) << c.name << ": " << args.join(' ').toStdString();
        for (const QString& a : c.absent) EXPECT_FALSE(args.contains(a)) << c.name << ": " << a.toStdString();
    }
    // The fingerprint goes after --dest64 as one token.
    const QStringList fp = argumentsAfter([](P& p) { p.setValue("ssh_fp", "SHA256:abc"); });
    EXPECT_TRUE(hasRun(fp, {"--dest64", "--check-sshfp=SHA256:abc"})) << fp.join(' ').toStdString();
    // Tags travel as the Base64 of their JSON text.
    const QVariantMap tags{{"tavela", QVariantMap{{"xfer_id", "x-9"}}}};
    const QStringList tagged = argumentsAfter([&](P& p) { p.setTags(tags); });
    EXPECT_TRUE(tagged.contains("--tags64=" + QString::fromLatin1(qvariant_json_serialize(QVariant(tags)).toBase64())));
}

TEST_F(TransferLaunch, SettingsAddLoggingProxiesAndTheHostKeyRule) {
    using P = Core::TransferProperties;
    const auto none = [](P&) {};
    EXPECT_FALSE(argumentsAfter(none).contains("-D"));
    Settings::setLoggingLevel(1);
    EXPECT_EQ(argumentsAfter(none).first(), "-D");
    Settings::setLoggingLevel(2);
    EXPECT_EQ(argumentsAfter(none).first(), "-DDD");
    Settings::setLoggingLevel(0);

    Settings::setProxyHttpUse(true);
    Settings::setProxyHttpHost("proxy.local");
    Settings::setProxyHttpPort(3128);
    // The HTTP proxy only matters for the HTTP fallback.
    EXPECT_FALSE(argumentsAfter(none).contains("-x"));
    EXPECT_TRUE(
        hasRun(argumentsAfter([](P& p) { p.setValue("http_fallback_allowed", true); }), {"-x", "proxy.local:3128"}));

    Settings::setProxyDrexUse(true);
    Settings::setProxyDrexHost("dproxy.local");
    Settings::setProxyDrexPort(9092);
    Settings::setProxyDrexType(1);
    Settings::setProxyDrexUser("pu");
    Settings::setDrexProxyPassword("proxy-secret");
    const QStringList proxied = argumentsAfter(none);
    EXPECT_TRUE(hasRun(proxied, {"--proxy", "dnats://pu@dproxy.local:9092"})) << proxied.join(' ').toStdString();
    EXPECT_FALSE(proxied.join(' ').contains("proxy-secret"));
    Settings::setProxyDrexType(0);
    Settings::setProxyDrexUser("");
    Settings::setProxyDrexPort(0);
    EXPECT_TRUE(hasRun(argumentsAfter(none), {"--proxy", "dnat://dproxy.local"}));

    // Without a fingerprint the host key is skipped unless the setting asks
    // for the check.
    Core::getSettings()->setValue(Core::TransferWorker::kIgnoreHostKeySetting, false);
    const QStringList strict = argumentsAfter(none);
    EXPECT_FALSE(strict.contains("--ignore-host-key"));
    EXPECT_FALSE(strict.join(' ').contains("--check-sshfp"));
}

TEST_F(TransferLaunch, EnvironmentCarriesTheSecretsAndTheLogDoesNot) {
    record();
    struct Case {
        const char* name;
        QString password, token, cookie, passphrase, proxyPassword, httpUser, httpPassword;
        QStringList present, absent;
    } cases[] = {
        {"nothing",
         "",
         "",
         "",
         "",
         "",
         "",
         "",
         {"TAVELA_SCP_PASS=" + Core::TransferWorker::kTokenAuthPasswordDefault},
         {"TAVELA_SCP_TOKEN", "TAVELA_SCP_COOKIE", "TAVELA_SCP_FILEPASS", "TAVELA_PROXY_PASS",
          "TAVELA_SCP_PROXY_AUTH_USER"}},
        {"placeholder",
         "_ctmreg-rbx_",
         "tk",
         "",
         "",
         "",
         "",
         "",
         {"TAVELA_SCP_PASS=" + Core::TransferWorker::kTokenAuthPasswordDefault, "TAVELA_SCP_TOKEN=tk"},
         {}},
        {"everything",
         "pw-9",
         "tk-9",
         "ck-9",
         "fp-9",
         "px-9",
         "hu",
         "hp-9",
         {"TAVELA_SCP_PASS=pw-9", "TAVELA_SCP_TOKEN=tk-9", "TAVELA_SCP_COOKIE=ck-9", "TAVELA_SCP_FILEPASS=fp-9",
          "TAVELA_PROXY_PASS=px-9", "TAVELA_SCP_PROXY_AUTH_USER=hu", "TAVELA_SCP_PROXY_AUTH_PASSWORD=hp-9"},
         {}},
        {"proxy user without password",
         "pw",
         "",
         "",
         "",
         "",
         "hu",
         "",
         {"TAVELA_SCP_PASS=pw"},
         {"TAVELA_SCP_PROXY_AUTH_USER", "TAVELA_SCP_PROXY_AUTH_PASSWORD"}},
    };
    TestWorker w(upload({"a.txt"}));
    for (const Case& c : cases) {
        const QStringList env =
            w.buildEnvironment(c.password, c.token, c.cookie, c.passphrase, c.proxyPassword, c.httpUser, c.httpPassword)
                .toStringList();
        for (const QString& e : c.present) EXPECT_TRUE(env.contains(e)) << c.name << ": " << e.toStdString();
        for (const QString& name : c.absent)
            for (const QString& e : env) EXPECT_FALSE(e.startsWith(name + "=")) << c.name << ": " << e.toStdString();
        // The rest of the environment is the system's.
        EXPECT_TRUE(env.contains("HOME=" + qEnvironmentVariable("HOME"))) << c.name;
    }
    EXPECT_TRUE(logged("Setting environment TAVELA_SCP_PASS - token authentication"));
    EXPECT_TRUE(logged("Setting environment TAVELA_SCP_PROXY_AUTH_USER = hu"));
    for (const char* secret : {"pw-9", "tk-9", "ck-9", "fp-9", "px-9", "hp-9", "d41c7e09"})
        EXPECT_FALSE(lines.join('\n').contains(secret)) << secret;

    // The token-authentication password is a setting with that default.
    Core::getSettings()->setValue(Core::TransferWorker::kTokenAuthPasswordSetting, "site-id-2");
    EXPECT_TRUE(w.buildEnvironment("", "", "", "", "", "", "").toStringList().contains("TAVELA_SCP_PASS=site-id-2"));
}

TEST_F(TransferLaunch, ThePathFilesTheProgramReads) {
    scenario("exit-before-connect 0\n");
    auto p = upload({"a.txt"});
    p->setPaths({QVariantMap{{"source", "one.txt"}, {"destination", "uno.txt"}},
                 QVariantMap{{"source", "dir/two.txt"}, {"destination", "x/dos.txt"}}});
    TestWorker worker(p);
    const tvcpharness::Record r = launch(worker);
    ASSERT_EQ(r.pathfileData.size(), 1u);
    EXPECT_EQ(r.pathfileData[0], "one.txt\nuno.txt\ndir/two.txt\nx/dos.txt\n");
    EXPECT_EQ(r.pathfiles[0], (local("data") + "/file-pair-list.utf8").toStdString());
    EXPECT_EQ(r.argv[r.argv.size() - 2], "--file-pair-list=" + r.pathfiles[0]);
}

TEST_F(TransferLaunch, BadPathListsFailTheStartAndAnOldFileNeverStandsIn) {
    record();
    struct Case {
        QVariantList paths;
        const char* line;
    } cases[] = {
        {{QVariantMap{{"source", "a"}, {"destination", "A"}}, QVariantMap{{"source", "b"}}},
         "TransferWorker::validatePaths() - destination 1 is empty but first element was parsed as --file-pairs-list."},
        {{QVariantMap{{"source", "a"}}, QVariantMap{{"source", "b"}, {"destination", "B"}}},
         "TransferWorker::validatePaths() - destination 1 is not empty but first element was parsed as --file-list."},
        {{QVariantMap{{"source", "a"}}, QVariantMap{{"destination", "B"}}},
         "TransferWorker::validatePaths() - source 1 is empty from paths."},
        {{QVariantMap{{"source", "a"}}, QVariantMap()}, "TransferWorker::validatePaths() - map is empty from paths."},
        {{}, "TransferWorker::validatePaths() - paths is empty."},
        {{QVariantMap{{"source", "a\nb"}}}, "TransferWorker::validatePaths() - path 0 holds a line break."},
    };
    scenario("exit-before-connect 0\n");
    int run = 0;
    for (const Case& c : cases) {
        // A path file left by an earlier start lies where the new one would go.
        writeLocal("data/file-list.utf8", "old.txt\n");
        auto p = upload({"a.txt"});
        p->setPathsFile(local("data/file-list.utf8"));
        p->setPaths(c.paths);
        lines.clear();
        TestWorker worker(p);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed"; })) << c.line;
        EXPECT_EQ(p->errorCode(), 1009) << c.line;
        EXPECT_EQ(p->errorMessage(), "Could not write the list of files to transfer.");
        EXPECT_TRUE(logged(c.line)) << c.line;
        EXPECT_TRUE(logged("TransferWorker::createPathFiles() - failed to get sources/destinations from paths"));
        EXPECT_FALSE(worker.hasProcess());
        ++run;
    }
    // No program ever ran.
    EXPECT_TRUE(QDir(QString::fromStdString(folder.path())).entryList({"tvcp.record.*"}).isEmpty());
}

TEST_F(TransferLaunch, ALeftOverLinkIsReplacedNotFollowed) {
    scenario("exit-before-connect 0\n");
    writeLocal("elsewhere.txt", "keep me\n");
    QDir().mkpath(local("data"));
    ASSERT_TRUE(QFile::link(local("elsewhere.txt"), local("data/file-list.utf8")));
    auto p = upload({"new.txt"});
    TestWorker worker(p);
    const tvcpharness::Record r = launch(worker);
    ASSERT_EQ(r.pathfileData.size(), 1u);
    EXPECT_EQ(r.pathfileData[0], "new.txt\n");
    EXPECT_EQ(readLocal("elsewhere.txt"), "keep me\n");
    EXPECT_FALSE(QFileInfo(local("data/file-list.utf8")).isSymLink());
}

TEST_F(TransferLaunch, IdsAndHostsThatAreNotPlainValuesAreRefusedBeforeAnythingStarts) {
    struct Case {
        const char* id;
        const char* host;
    } cases[] = {
        {"-M", "files.example.test"},     {".hidden", "files.example.test"}, {"a b", "files.example.test"},
        {"x/../y", "files.example.test"}, {"", "files.example.test"},        {"xfer-2", "files example"},
        {"xfer-3", "files\"example"},     {"xfer-4", "-oProxyCommand=x"},    {"xfer-5", "files\texample"},
    };
    scenario("exit-before-connect 0\n");
    for (const Case& c : cases) {
        auto p = upload({"a.txt"}, c.id);
        p->setHost(c.host);
        TestWorker worker(p);
        worker.requestStart();
        ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed"; })) << c.id << " " << c.host;
        EXPECT_EQ(p->errorCode(), 1009);
        EXPECT_FALSE(worker.hasProcess());
        EXPECT_FALSE(server->isRegistered(c.id));
    }
    EXPECT_TRUE(QDir(QString::fromStdString(folder.path())).entryList({"tvcp.record.*"}).isEmpty());
}

TEST_F(TransferLaunch, TestLoginGivesTheProgramsAnswer) {
    scenario("expect-user bob\nexpect-port 2222\n");
    struct Case {
        const char* password;
        bool accepted;
    } cases[] = {{"pw-1", true}, {"wrong", false}};
    for (const Case& c : cases) {
        auto p = upload({"a.txt"});
        p->setHostPort(2222);
        p->setHostPassword(c.password);
        TestWorker worker(p);
        QSignalSpy result(&worker, &Core::ITransferWorker::testCredentialsResult);
        worker.testCredentials(p);
        ASSERT_TRUE(waitUntil([&]() { return result.count() == 1; })) << c.password;
        EXPECT_EQ(result.at(0).at(0).toBool(), c.accepted) << c.password;
        const tvcpharness::Record r = waitForOnlyRecord();
        EXPECT_EQ(r.exitCode, c.accepted ? 0 : 19);
        const std::vector<std::string> argv = {
            folder.program(), "--mode=test-login", "--user=bob", "--host=files.example.test", "-P",
            "2222",           "--ignore-host-key"};
        EXPECT_EQ(r.argv, argv);
        EXPECT_TRUE(r.hasEnv(std::string("TAVELA_SCP_PASS=") + c.password));
        for (const QString& name : QDir(QString::fromStdString(folder.path())).entryList({"tvcp.record.*"}))
            QFile::remove(local(name));
    }
}

TEST_F(TransferLaunch, AMissingProgramFailsTheTransferAndTheTestLogin) {
    app->setTransferProgramPath(local("no-such/tvcp"));
    auto p = upload({"a.txt"});
    TestWorker worker(p);
    worker.requestStart();
    ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed"; }));
    EXPECT_EQ(p->errorCode(), 1001);
    EXPECT_EQ(p->errorMessage(), "DREX process failed to start. Check tvcp binary.");
    EXPECT_FALSE(worker.hasProcess());

    p->setState("new");
    QSignalSpy result(&worker, &Core::ITransferWorker::testCredentialsResult);
    worker.testCredentials(p);
    ASSERT_TRUE(waitUntil([&]() { return p->state() == "failed"; }));
    EXPECT_EQ(p->errorCode(), 1001);
    EXPECT_EQ(result.count(), 0);
}

}  // namespace
