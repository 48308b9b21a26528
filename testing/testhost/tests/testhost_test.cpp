// The transfer road end to end through tavela-testhost: its published
// address and key, a start posted with the key, the tvcp stand-in copying
// the file into its remote folder, the transfer reaching "finished" and the
// activity query saying "completed" and a client of the event pipe seeing
// "transfer_started" and "transfer_done"; the same after one retryable
// failure; and a clean shutdown on SIGTERM that unpublishes the address.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "HostProcess.h"
#include "TvcpHarness.h"
#include "plat_pipe.h"
#include "plat_session.h"

namespace {

using testhost::HostProcess;
using testhost::Reply;

QJsonObject jsonOf(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}
std::string textOf(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// A client of the host's event pipe in its runtime folder.
class PipeClient {
public:
    explicit PipeClient(const std::string& runtimeFolder) {
        char path[512];
        if (plat_pipe_path((runtimeFolder + "/tavela").c_str(), plat_session_id(), path, sizeof path) != PLAT_PIPE_OK)
            return;
        result_ = plat_pipe_connect(path, static_cast<unsigned>(getuid()), &fd_);
    }
    ~PipeClient() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }
    int result() const { return result_; }
    // The "type" of every message about the transfer, in order, until one
    // of that type arrives (at most 60 seconds without a message).
    std::vector<std::string> typesUntil(const QString& id, const std::string& last) {
        std::vector<std::string> types;
        char buf[PLAT_PIPE_MESSAGE_MAX];
        for (;;) {
            size_t len = 0;
            if (plat_pipe_receive(fd_, buf, sizeof buf, &len, 60000) != PLAT_PIPE_OK) return types;
            const QJsonObject message = QJsonDocument::fromJson(QByteArray(buf, int(len))).object();
            if (message.value("data").toString() != id) continue;
            types.push_back(message.value("type").toString().toStdString());
            if (types.back() == last) return types;
        }
    }

private:
    int fd_ = -1;
    int result_ = PLAT_PIPE_ERROR;
};

class TestHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        std::filesystem::create_directories(tmp.file("src"));
        std::filesystem::create_directories(tmp.file("remote"));
        tvcpharness::writeFile(tmp.file("src/report.txt"), "end to end\n");
    }

    // A start body for report.txt with the host's key.
    std::string startBody(const std::string& key, const std::string& appId) const {
        QJsonObject spec{{"paths", QJsonArray{QJsonObject{{"source", "report.txt"}}}},
                         {"direction", "send"},
                         {"source_root", QString::fromStdString(tmp.file("src"))},
                         {"destination_root", "/inbox"},
                         {"remote_host", "https://files.example.test"},
                         {"remote_user", "bob"},
                         {"remote_password", "pw-1"}};
        QJsonObject element{{"transfer_spec", spec},
                            {"tavela_connect_settings", QJsonObject{{"app_id", appId.c_str()}}}};
        return textOf(
            QJsonObject{{"authorization_key", QString::fromStdString(key)}, {"transfer_specs", QJsonArray{element}}});
    }

    // Polls the activity query until the transfer has the status (at most
    // 120 seconds); the last entry seen.
    QJsonObject pollUntil(const HostProcess& host, const std::string& appId, const QString& id, const QString& status) {
        const std::string body =
            textOf(QJsonObject{{"tavela_connect_settings", QJsonObject{{"app_id", appId.c_str()}}}});
        QJsonObject last;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < until) {
            const Reply r = host.post("/v5/transfers/activity", body);
            EXPECT_EQ(r.status, 200) << r.body;
            for (const auto& e : jsonOf(r.body).value("transfers").toArray()) {
                if (e.toObject().value("uuid").toString() == id) last = e.toObject();
            }
            if (last.value("status").toString() == status) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return last;
    }

    TempDir tmp{"testhost"};
};

TEST_F(TestHostTest, AStartIsCopiedAndReportedCompleted) {
    tvcpharness::TvcpFolder folder("[default]\npassword pw-1\nremote-root " + tmp.file("remote") + "\n");
    ASSERT_TRUE(folder.ok());
    HostProcess host(tmp.path());
    ASSERT_TRUE(host.start({"--tvcp", folder.program()})) << host.errors();
    EXPECT_EQ(host.url().rfind("http://127.0.0.1:", 0), 0u) << host.url();
    EXPECT_EQ(host.key().size(), 36u);
    PipeClient pipe(tmp.file("run"));
    ASSERT_TRUE(pipe.connected()) << plat_pipe_strerror(pipe.result());

    const Reply started = host.post("/v5/transfers/start", startBody(host.key(), "e2e"));
    ASSERT_EQ(started.status, 200) << started.body;
    const QJsonArray records = jsonOf(started.body).value("transfer_specs").toArray();
    ASSERT_EQ(records.size(), 1);
    const QString id = records.at(0).toObject().value("uuid").toString();
    EXPECT_EQ(records.at(0)
                  .toObject()
                  .value("transfer_spec")
                  .toObject()
                  .value("tags")
                  .toObject()
                  .value("tavela")
                  .toObject()
                  .value("xfer_id")
                  .toString(),
              id);
    EXPECT_EQ(started.body.find("pw-1"), std::string::npos);

    const QJsonObject entry = pollUntil(host, "e2e", id, "completed");
    ASSERT_EQ(entry.value("status").toString(), "completed") << textOf(entry) << host.errors();
    EXPECT_EQ(entry.value("bytes_written").toInt(), 11);
    EXPECT_EQ(tvcpharness::readFile(tmp.file("remote/inbox/report.txt")), "end to end\n");
    // The pipe told of the start and of the end, in that order, and of no
    // failure.
    const std::vector<std::string> types = pipe.typesUntil(id, "transfer_done");
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "transfer_started");
    EXPECT_EQ(types.back(), "transfer_done");
    for (const std::string& type : types) EXPECT_TRUE(type == "transfer_started" || type == "transfer_done") << type;

    // The transfer itself says "finished"; its secrets stay inside.
    const Reply info = host.post("/v5/transfers/info/" + id.toStdString(), std::string(),
                                 "Authorization: Bearer " + host.key() + "\r\n");
    ASSERT_EQ(info.status, 200) << info.body;
    const QJsonObject values = jsonOf(info.body).value("transfer_info").toObject();
    EXPECT_EQ(values.value("state").toString(), "finished");
    EXPECT_EQ(values.value("host").toString(), "files.example.test");
    EXPECT_EQ(info.body.find("pw-1"), std::string::npos);
    // What the stand-in was given: the password from the request.
    const tvcpharness::Record run = tvcpharness::readRecord(folder.recordPath(id.toStdString()));
    EXPECT_EQ(run.exitCode, 0);

    const std::string published = host.dataRoot() + "/var/run/http.uri";
    EXPECT_TRUE(std::filesystem::exists(published));
    const int status = host.stop(SIGTERM);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(published));
    EXPECT_FALSE(std::filesystem::exists(host.dataRoot() + "/var/run/process.pid"));
}

TEST_F(TestHostTest, ARetryableFailureOnceThenCompleted) {
    // The transfer program is a script that runs the stand-in under a name
    // in the "fail" folder the first time (whose scenario ends the run with
    // the retryable code 13) and in the "pass" folder afterwards. The
    // stand-in reads its scenario beside the name it was started by.
    const std::string common = "password pw-1\nremote-root " + tmp.file("remote") + "\n";
    tvcpharness::writeFile(tmp.file("fail/tvcp.scenario"), "[default]\n" + common + "error-after-files 0 13 Timeout\n");
    tvcpharness::writeFile(tmp.file("pass/tvcp.scenario"), "[default]\n" + common);
    const std::string script = tmp.file("tvcp-once");
    tvcpharness::writeFile(script,
                           "#!/bin/bash\n"
                           "if /bin/mkdir '" +
                               tmp.file("first-run") +
                               "' 2>/dev/null; then\n"
                               "  exec -a '" +
                               tmp.file("fail/tvcp") +
                               "' '" TV_TVCP_PROGRAM
                               "' \"$@\"\n"
                               "fi\n"
                               "exec -a '" +
                               tmp.file("pass/tvcp") + "' '" TV_TVCP_PROGRAM "' \"$@\"\n");
    ASSERT_EQ(chmod(script.c_str(), 0700), 0);

    HostProcess host(tmp.path());
    ASSERT_TRUE(host.start({"--tvcp=" + script})) << host.errors();
    PipeClient pipe(tmp.file("run"));
    ASSERT_TRUE(pipe.connected()) << plat_pipe_strerror(pipe.result());
    const Reply started = host.post("/v4/transfers/start", startBody(host.key(), "retry"));
    ASSERT_EQ(started.status, 200) << started.body;
    const QString id = jsonOf(started.body).value("transfer_specs").toArray().at(0).toObject().value("uuid").toString();

    const QJsonObject entry = pollUntil(host, "retry", id, "completed");
    ASSERT_EQ(entry.value("status").toString(), "completed") << textOf(entry) << host.errors();
    EXPECT_EQ(tvcpharness::readFile(tmp.file("remote/inbox/report.txt")), "end to end\n");
    const tvcpharness::Record failed = tvcpharness::readRecord(tmp.file("fail/tvcp.record." + id.toStdString()));
    const tvcpharness::Record passed = tvcpharness::readRecord(tmp.file("pass/tvcp.record." + id.toStdString()));
    EXPECT_EQ(failed.exitCode, 13);
    EXPECT_EQ(passed.exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("fail/tvcp.record." + id.toStdString() + ".2")));
    // The pipe told of both runs: the failure in between, the end last.
    const std::vector<std::string> types = pipe.typesUntil(id, "transfer_done");
    const std::vector<std::string> expected{"transfer_started", "transfer_failed", "transfer_started", "transfer_done"};
    std::vector<std::string> distinct;
    for (const std::string& type : types)
        if (distinct.empty() || distinct.back() != type) distinct.push_back(type);
    EXPECT_EQ(distinct, expected);
    EXPECT_EQ(WEXITSTATUS(host.stop(SIGINT)), 0);
}

// The accounts paths are served by the host too, behind the key.
TEST_F(TestHostTest, TheAccountsPathsAnswerWithTheKeyOnly) {
    HostProcess host(tmp.path());
    ASSERT_TRUE(host.start({})) << host.errors();
    const std::string bearer = "Authorization: Bearer " + host.key() + "\r\n";
    const Reply list = testhost::httpRequest(host.port(), "GET", "/v5/account", "", bearer);
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(jsonOf(list.body).value("data").toArray(), QJsonArray());
    EXPECT_EQ(testhost::httpRequest(host.port(), "GET", "/v5/account", "").status, 401);
    // An id it does not hold is removed already: the same answer as any removal.
    EXPECT_EQ(testhost::httpRequest(host.port(), "DELETE", "/v5/account/none", "", bearer).status, 200);
    EXPECT_EQ(WEXITSTATUS(host.stop(SIGINT)), 0);
}

TEST_F(TestHostTest, ARefusedCommandLine) {
    HostProcess host(tmp.path());
    EXPECT_FALSE(host.start({"--unknown"}));
    const int status = host.stop(SIGKILL);
    EXPECT_TRUE(status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 2)) << status;
}

}  // namespace
