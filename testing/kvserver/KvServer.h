// Test-side helpers for code that talks to a redis-protocol server:
// KvServer runs Debian's redis-server as a child process on a free loopback
// port in its own temp folder; KvMonitor watches what that server receives
// (MONITOR), so tests compare the exact arguments sent; RespStub is a tiny
// loopback stand-in that answers every request with scripted raw replies,
// for replies the real server cannot be made to give.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct redisContext;

class KvServer {
public:
    KvServer();
    // A server that demands this password (requirepass) before any command.
    explicit KvServer(const std::string& password);
    ~KvServer();
    KvServer(const KvServer&) = delete;
    KvServer& operator=(const KvServer&) = delete;

    // Starts the server (on a new free port the first time, on the same
    // port afterwards) and waits until it answers PING. False on failure.
    // The port stays reserved for this object from the first start on, so
    // no other test's server takes it while this one is stopped.
    bool Start();
    // Stops the server and waits for it to exit.
    void Stop();
    bool Restart() {
        Stop();
        return Start();
    }

    int Port() const { return m_port; }
    // "type:redis:url:127.0.0.1:<port>:5"
    std::string Spec() const;
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_password;
    int m_port = 0;
    int m_reserved = -1;  // the socket holding m_port
    pid_t m_pid = -1;
};

// A second connection in MONITOR mode; collects the commands the server
// receives, each as its quoted argument list ("ZRANGE" "z" "0" "-1").
class KvMonitor {
public:
    explicit KvMonitor(int port);
    ~KvMonitor();
    bool Ok() const { return m_rc != nullptr; }
    // The first received command that begins with prefix (for example
    // "\"ZRANGE\""), waiting up to ms; empty when none came.
    std::string Next(const std::string& prefix, int ms = 2000);

private:
    redisContext* m_rc = nullptr;
};

// Answers the n-th request on a connection with replies[n] (the last one
// repeats); an empty reply closes the connection instead.
class RespStub {
public:
    explicit RespStub(std::vector<std::string> replies);
    // Replies of a server that still loads its data file: the error reply to
    // any command, and the persistence info that says whether it loads.
    static constexpr const char* kLoading = "-LOADING Redis is loading the dataset in memory\r\n";
    static std::string LoadingInfo(bool loading);
    ~RespStub();
    int Port() const { return m_port; }
    std::string Spec() const;
    // Everything received so far, all connections in order.
    std::string Received();

private:
    void Run();
    void Serve(int fd);

    std::vector<std::string> m_replies;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_received;
};

// Stands between a client and a real server on loopback and cuts the
// connection after the client's first `commands` requests: the next request
// never reaches the server, and the client sees the connection closed. With
// loseLastReply the last request still runs on the server but its answer is
// dropped before the cut, as when the network fails right after a write.
// One client connection at a time; a later connection is cut at once.
class KvCutProxy {
public:
    KvCutProxy(int upstreamPort, int commands, bool loseLastReply = false);
    ~KvCutProxy();
    KvCutProxy(const KvCutProxy&) = delete;
    KvCutProxy& operator=(const KvCutProxy&) = delete;
    int Port() const { return m_port; }
    std::string Spec() const;
    // Whether the limit was reached and the connection cut.
    bool Cut() const { return m_cut.load(); }
    // The length of the first whole request (a RESP array of bulk strings)
    // at the front of bytes; 0 while it is incomplete.
    static size_t RequestLength(const std::string& bytes);

private:
    void Run();
    void Relay(int client);

    int m_upstream;
    int m_limit;
    bool m_loseLastReply;
    int m_listen = -1;
    int m_port = 0;
    int m_forwarded = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    std::thread m_thread;
};

// Base of a test suite whose tests share one redis-server, started before the
// suite's first test and stopped after its last.
class KvServerSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new KvServer();
        ASSERT_TRUE(s_server->Start());
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    static inline KvServer* s_server = nullptr;
};
