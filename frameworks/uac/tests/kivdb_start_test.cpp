// The starter of a local key-value server in a temp install tree whose
// "sbin" holds the stand-in wrapper around Debian's redis-server, with the
// install folder recorded in the registry stand-in: the settings read back
// from the running server, its pid file, extra lines, and the refusals that
// start nothing. Each started server is stopped through its pid file.
#include <gtest/gtest.h>
#include <hiredis/hiredis.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "LogCapture.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "read_file.h"
#include "tvdb/tv_db_server.h"

namespace fs = std::filesystem;

namespace {

int FreePort() {
    RespStub probe({});
    return probe.Port();  // closed again when probe goes
}

redisContext* Connect(int port) {
    timeval tv{1, 0};
    redisContext* c = redisConnectWithTimeout("127.0.0.1", port, tv);
    if (c && c->err) {
        redisFree(c);
        c = nullptr;
    }
    return c;
}

// Waits generously for the daemon to answer; the start itself does not wait.
redisContext* AwaitServer(int port) {
    for (int i = 0; i < 400; i++) {
        if (redisContext* c = Connect(port)) {
            redisReply* r = (redisReply*)redisCommand(c, "PING");
            bool ok = r && r->type == REDIS_REPLY_STATUS;
            if (r) freeReplyObject(r);
            if (ok) return c;
            redisFree(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

std::string ConfigGet(redisContext* c, const char* name) {
    redisReply* r = (redisReply*)redisCommand(c, "CONFIG GET %s", name);
    std::string v = r && r->type == REDIS_REPLY_ARRAY && r->elements == 2 ? r->element[1]->str : "<none>";
    if (r) freeReplyObject(r);
    return v;
}

using uactest::ReadFile;

class KivDbStart : public ::testing::Test {
protected:
    void SetUp() override {
        tv_db_server_reset();
        install_ = fs::canonical(dir_.path()).string() + "/install";
        fs::create_directories(install_ + "/sbin");
        fs::copy_file(TV_TEST_TAVELAREDISD, install_ + "/sbin/tavelaredisd");
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\DREX",
                                         "InstallDir", PLAT_REG_SZ, install_.c_str()));
    }
    void TearDown() override {
        for (const std::string& pidfile : pidfiles_) StopThroughPidFile(pidfile);
        tv_db_server_reset();
    }
    std::string PidFile(int port) { return install_ + "/var/run/redis." + std::to_string(port) + ".pid"; }
    // A free port is closed again before the server binds it, so a test running in another process may take it
    // first; the server reached then belongs to that test. Ours runs from this install tree: a start that lost
    // the race is made again on new ports. `start` starts a server and answers the port it listens on.
    template <class Start>
    redisContext* StartOwnServer(Start start) {
        for (int attempt = 0; attempt < kPortAttempts; attempt++) {
            redisContext* c = AwaitServer(start());
            if (!c) return nullptr;
            if (ConfigGet(c, "pidfile").rfind(install_ + "/", 0) == 0) return c;
            redisFree(c);
        }
        return nullptr;
    }
    static constexpr int kPortAttempts = 5;
    // Reads the pid the server wrote and ends it.
    void StopThroughPidFile(const std::string& pidfile) {
        std::string text;
        for (int i = 0; i < 200 && (text = ReadFile(pidfile)).empty(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pid_t pid = (pid_t)atoi(text.c_str());
        if (pid <= 1) return;
        kill(pid, SIGTERM);
        for (int i = 0; i < 400 && kill(pid, 0) == 0; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    TempDir dir_;
    ScopedEnv registry_{"TV_REGISTRY_DIR", (fs::path(dir_.path()) / "registry").string()};
    std::string install_;
    std::vector<std::string> pidfiles_;
};

TEST_F(KivDbStart, StartsFromTheInstallTreeWithItsSettings) {
    int port = 0;
    std::string logs = install_ + "/logs";
    fs::create_directories(logs);
    ASSERT_EQ(TV_OK, tv_db_server_set_save("900 1"));
    redisContext* c = StartOwnServer([&] {
        port = FreePort();
        EXPECT_EQ(TV_OK, tv_db_server_set_log_file(logs.c_str(), port));
        EXPECT_EQ(TV_OK, tv_db_server_start("redis", port, nullptr, "bind 127.0.0.1", nullptr));
        pidfiles_.push_back(PidFile(port));
        return port;
    });
    EXPECT_TRUE(fs::is_directory(install_ + "/var/run"));  // made for the pid file
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(install_ + "/var", ConfigGet(c, "dir"));
    EXPECT_EQ("redis." + std::to_string(port) + ".rdb", ConfigGet(c, "dbfilename"));
    EXPECT_EQ("900 1", ConfigGet(c, "save"));
    EXPECT_EQ("0", ConfigGet(c, "timeout"));
    EXPECT_EQ("yes", ConfigGet(c, "daemonize"));
    EXPECT_EQ("127.0.0.1", ConfigGet(c, "bind"));
    EXPECT_EQ(PidFile(port), ConfigGet(c, "pidfile"));
    EXPECT_EQ(logs + "/redis." + std::to_string(port) + ".log", ConfigGet(c, "logfile"));

    // the pid file is the server's own: it holds the server's pid
    redisReply* r = (redisReply*)redisCommand(c, "INFO server");
    ASSERT_NE(nullptr, r);
    std::string info = r->str;
    freeReplyObject(r);
    redisFree(c);
    std::string pid = info.substr(info.find("process_id:") + 11);
    pid = pid.substr(0, pid.find('\r'));
    std::string text;
    for (int i = 0; i < 200 && (text = ReadFile(PidFile(port))).empty(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(pid, text.substr(0, text.find('\n')));

    char path[600];
    ASSERT_EQ(TV_OK, tv_db_server_pid_path(path, sizeof path, port));
    EXPECT_EQ(PidFile(port), path);
    ASSERT_EQ(TV_OK, tv_db_server_pid_path(path, sizeof path, 0));
    EXPECT_EQ(PidFile(31415), path);
}

TEST_F(KivDbStart, PortLineReplacesThePortItemButNotTheFileNames) {
    int named = 0;
    redisContext* c = StartOwnServer([&] {
        named = FreePort();
        int listening = FreePort();
        std::string line = "port " + std::to_string(listening);
        EXPECT_EQ(TV_OK, tv_db_server_start("redis", named, nullptr, line.c_str(), "bind 127.0.0.1", nullptr));
        pidfiles_.push_back(PidFile(named));
        return listening;
    });
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("redis." + std::to_string(named) + ".rdb", ConfigGet(c, "dbfilename"));
    EXPECT_EQ(PidFile(named), ConfigGet(c, "pidfile"));
    redisFree(c);
}

TEST_F(KivDbStart, StartFromASpecWithItsBindAddress) {
    redisContext* c = StartOwnServer([&] {
        int port = FreePort();
        std::string spec = "type:redis:url:127.0.0.1:" + std::to_string(port) + ":5";
        EXPECT_EQ(TV_OK, tv_db_server_parse_spec(spec.c_str(), "127.0.0.1", nullptr));
        pidfiles_.push_back(PidFile(port));
        return port;
    });
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("127.0.0.1", ConfigGet(c, "bind"));
    redisFree(c);
}

TEST_F(KivDbStart, RefusalsStartNothing) {
    int port = FreePort();
    std::vector<std::string> many(128, "maxclients 100");
    auto with_lines = [&](const std::vector<std::string>& lines) {
        // the variadic list of one start, ended by a null pointer
        std::vector<const char*> v;
        for (const auto& l : lines) v.push_back(l.c_str());
        while (v.size() < 130) v.push_back(nullptr);
        return tv_db_server_start(
            "redis", port, nullptr, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10], v[11], v[12],
            v[13], v[14], v[15], v[16], v[17], v[18], v[19], v[20], v[21], v[22], v[23], v[24], v[25], v[26], v[27],
            v[28], v[29], v[30], v[31], v[32], v[33], v[34], v[35], v[36], v[37], v[38], v[39], v[40], v[41], v[42],
            v[43], v[44], v[45], v[46], v[47], v[48], v[49], v[50], v[51], v[52], v[53], v[54], v[55], v[56], v[57],
            v[58], v[59], v[60], v[61], v[62], v[63], v[64], v[65], v[66], v[67], v[68], v[69], v[70], v[71], v[72],
            v[73], v[74], v[75], v[76], v[77], v[78], v[79], v[80], v[81], v[82], v[83], v[84], v[85], v[86], v[87],
            v[88], v[89], v[90], v[91], v[92], v[93], v[94], v[95], v[96], v[97], v[98], v[99], v[100], v[101], v[102],
            v[103], v[104], v[105], v[106], v[107], v[108], v[109], v[110], v[111], v[112], v[113], v[114], v[115],
            v[116], v[117], v[118], v[119], v[120], v[121], v[122], v[123], v[124], v[125], v[126], v[127], v[128],
            nullptr);
    };
    EXPECT_EQ(TV_EINVAL, with_lines(many));
    EXPECT_EQ(TV_ENOTSUP, tv_db_server_start("spankv", port, nullptr, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_db_server_start(nullptr, port, nullptr, nullptr));
    EXPECT_EQ(TV_EINVAL, tv_db_server_start("redis", port, nullptr, "maxclients 1\nport 1", nullptr));
    EXPECT_EQ(TV_EINVAL, tv_db_server_start("redis", port, nullptr, "bind not-an-address", nullptr));
    EXPECT_EQ(TV_EINVAL, tv_db_server_start("redis", port, nullptr, "bind ", nullptr));
    std::string spec = "type:redis:url:127.0.0.1:" + std::to_string(port) + ":5";
    EXPECT_EQ(TV_EINVAL, tv_db_server_parse_spec(spec.c_str(), "127.0.0.1\nport 9", nullptr));
    {
        LogCapture log(0);
        EXPECT_EQ(TV_EINVAL, tv_db_server_start_spec("type:redis:url:127.0.0.1", nullptr));
        EXPECT_TRUE(log.Has("invalid start spec: type:redis:url:127.0.0.1")) << log.Text();
    }
    // a snapshot rule of 64 characters is refused and the previous one stays
    EXPECT_EQ(TV_OK, tv_db_server_set_save("300 5"));
    EXPECT_EQ(TV_EINVAL, tv_db_server_set_save(std::string(64, '1').c_str()));
    EXPECT_EQ(TV_EINVAL, tv_db_server_set_save("60 1\nport 1"));
    EXPECT_EQ(TV_EINVAL, tv_db_server_set_data_dir("/tmp/a\nb"));
    EXPECT_EQ(TV_EINVAL, tv_db_server_set_base_dir("spankv", "/x"));
    EXPECT_EQ(TV_EINVAL, tv_db_server_set_base_dir("redis", ""));
    EXPECT_FALSE(fs::exists(install_ + "/var"));  // nothing was started
    EXPECT_EQ(nullptr, Connect(port));
}

TEST_F(KivDbStart, WithoutAnInstallFolderNothingIsRunByBareName) {
    ASSERT_EQ(0, plat_reg_delete_key(PLAT_REG_LOCAL_MACHINE, PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\DREX"));
    EXPECT_EQ(TV_ENOENT, tv_db_server_start("redis", FreePort(), nullptr, nullptr));
    char path[600];
    EXPECT_EQ(TV_ENOENT, tv_db_server_pid_path(path, sizeof path, 1));

    // an install tree without the program: not found in "sbin" or "bin"
    tv_db_server_reset();
    fs::remove(install_ + "/sbin/tavelaredisd");
    ASSERT_EQ(TV_OK, tv_db_server_set_base_dir("redis", install_.c_str()));
    EXPECT_EQ(TV_ENOENT, tv_db_server_start("redis", FreePort(), nullptr, nullptr));
    // a base folder that does not exist has no pid path
    ASSERT_EQ(TV_OK, tv_db_server_set_base_dir("redis", (install_ + "/gone").c_str()));
    EXPECT_EQ(TV_ENOENT, tv_db_server_pid_path(path, sizeof path, 1));
}

TEST_F(KivDbStart, ProgramInBinAndAGivenDataDirectory) {
    fs::create_directories(install_ + "/bin");
    fs::rename(install_ + "/sbin/tavelaredisd", install_ + "/bin/tavelaredisd");
    std::string data = install_ + "/data";
    ASSERT_EQ(TV_OK, tv_db_server_set_data_dir(data.c_str()));
    EXPECT_TRUE(fs::is_directory(data + "/run"));
    fs::create_directories(install_ + "/var/run");  // where the pid file goes
    redisContext* c = StartOwnServer([&] {
        int port = FreePort();
        EXPECT_EQ(TV_OK, tv_db_server_start("redis", port, nullptr, "bind 127.0.0.1", nullptr));
        pidfiles_.push_back(PidFile(port));
        return port;
    });
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(data, ConfigGet(c, "dir"));
    redisFree(c);
}

// A backslash is a character of a folder's name here: the install folder, the
// data folder under it and the log folder given are the ones named, not
// look-alikes whose names split at it.
TEST_F(KivDbStart, FoldersWhoseNamesHoldABackslashAreTakenWhole) {
    const std::string base = install_ + "/ba\\se", logs = install_ + "/lo\\gs";
    fs::create_directories(base + "/sbin");
    fs::create_directories(logs);
    fs::rename(install_ + "/sbin/tavelaredisd", base + "/sbin/tavelaredisd");
    ASSERT_EQ(TV_OK, tv_db_server_set_base_dir("redis", base.c_str()));
    int port = 0;
    redisContext* c = StartOwnServer([&] {
        port = FreePort();
        EXPECT_EQ(TV_OK, tv_db_server_set_log_file(logs.c_str(), port));
        EXPECT_EQ(TV_OK, tv_db_server_start("redis", port, nullptr, "bind 127.0.0.1", nullptr));
        pidfiles_.push_back(base + "/var/run/redis." + std::to_string(port) + ".pid");
        return port;
    });
    ASSERT_NE(nullptr, c);
    EXPECT_EQ(base + "/var", ConfigGet(c, "dir"));
    EXPECT_EQ(base + "/var/run/redis." + std::to_string(port) + ".pid", ConfigGet(c, "pidfile"));
    EXPECT_EQ(logs + "/redis." + std::to_string(port) + ".log", ConfigGet(c, "logfile"));
    redisFree(c);
    char path[600];
    ASSERT_EQ(TV_OK, tv_db_server_pid_path(path, sizeof path, port));
    EXPECT_EQ(base + "/var/run/redis." + std::to_string(port) + ".pid", path);
    EXPECT_FALSE(fs::exists(install_ + "/ba")) << "a folder split at the backslash was made";
}

}  // namespace
