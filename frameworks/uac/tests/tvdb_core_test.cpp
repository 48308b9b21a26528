// The key-value client core against a real redis-server and a RESP stand-in:
// DB specs and connect flags with their log lines, error replies and client
// failures mapped to codes, database selection, reconnecting, disconnecting,
// the loading check and the reply conversions.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>
#include <string>
#include <vector>

#include "KvServer.h"
#include "LogCapture.h"
#include "tvdb/tv_db.h"

namespace {

// Fixture for the tests that share the suite's one running server, reached through s_server. A
// test that changes server-wide state, stops the server or needs made-up replies builds its own
// KvServer or RespStub instead, so the tests here don't disturb each other.
class TvDbCore : public KvServerSuite {
protected:
    static std::string Spec(const char* type = "redis", int timeout = 5) {
        return std::string("type:") + type + ":url:127.0.0.1:" + std::to_string(s_server->Port()) + ":" +
               std::to_string(timeout);
    }
};

// A port nothing listens on.
int ClosedPort() {
    // The reply list is empty because nobody talks to this stub; only its port number is wanted.
    RespStub probe({});
    return probe.Port();  // closed again when probe goes
}

// One row of the connect table. Both spec and logged go through WithPort before use, since the
// port is known only at run time. The type field is compared only when rc is TV_OK.
struct ConnectCase {
    const char* name;
    std::string spec;  // "$" stands for the server's port
    uint32_t flags;
    tv_err_t rc;
    int type;            // expected server type on success
    std::string logged;  // a line that must be written ("" none required)
    bool silent;         // no line at all may be written
};

std::string WithPort(std::string s, int port) {
    size_t at = s.find('$');
    if (at != std::string::npos) s.replace(at, 1, std::to_string(port));
    return s;
}

TEST_F(TvDbCore, SpecsAndFlags) {
    // The rows show the flags as bits: 1 gives the handle a mutex, 2 demands a local host, 4 turns
    // logging on and 8 keeps the success line away. Flags 0 behaves like 5, that is 1 and 4
    // together. The type field is accepted by its prefix, so "redisfoo" counts as redis. The
    // remote host row expects TV_EINVAL, not the TV_EIO of a failed connection, so the refusal
    // comes from the local check.
    const std::vector<ConnectCase> cases = {
        {"three fields", "type:redis:url:127.0.0.1:$", 5, TV_EINVAL, 0,
         "invalid start spec: type:redis:url:127.0.0.1:$", false},
        {"unknown type", "type:memcache:url:127.0.0.1:$:5", 5, TV_EINVAL, 0,
         "tv_db_lib: does not support DB type='memcache'", false},
        {"unknown type, no logging", "type:memcache:url:127.0.0.1:$:5", 1, TV_EINVAL, 0, "", true},
        {"prefix redis", "type:redisfoo:url:127.0.0.1:$:5", 5, TV_OK, TV_DB_TYPE_REDIS,
         "tv_db_lib: connected to DB with spec='type:redisfoo:url:127.0.0.1:$:5'", false},
        {"spankv", "type:spankv:url:127.0.0.1:$:5", 5, TV_OK, TV_DB_TYPE_SPANKV, "", false},
        {"flags 0 as 5", "type:redis:url:127.0.0.1:$:5", 0, TV_OK, TV_DB_TYPE_REDIS,
         "tv_db_lib: connected to DB with spec='type:redis:url:127.0.0.1:$:5'", false},
        {"flags 1 writes nothing", "type:redis:url:127.0.0.1:$:5", 1, TV_OK, TV_DB_TYPE_REDIS, "", true},
        {"quiet", "type:redis:url:127.0.0.1:$:5", 4 | 8, TV_OK, TV_DB_TYPE_REDIS, "", true},
        {"local required, localhost", "type:redis:url:localhost:$:5", 2 | 4, TV_OK, TV_DB_TYPE_REDIS, "", false},
        {"local required, remote", "type:redis:url:192.0.2.1:$:5", 2 | 4, TV_EINVAL, 0,
         "tv_db_lib: does not allow non-local DB", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string spec = WithPort(c.spec, s_server->Port());
        tv_db_ctx* ctx = nullptr;
        std::string text;
        {
            // Only the connect runs under the capture. The later ping and disconnect may write
            // lines of their own, which must not count against the silent rows.
            LogCapture log(2, 1);
            EXPECT_EQ(tv_db_connect(spec.c_str(), nullptr, nullptr, c.flags, &ctx), c.rc);
            text = log.Text();
        }
        if (!c.logged.empty()) {
            EXPECT_NE(text.find(WithPort(c.logged, s_server->Port())), std::string::npos) << text;
        }
        if (c.silent) {
            EXPECT_EQ(text, "");
        }
        // A refused connect leaves the handle null, so there is nothing to ping or to free and the
        // row ends here.
        if (c.rc) {
            EXPECT_EQ(ctx, nullptr);
            continue;
        }
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->type, c.type);
        // The flags 4 | 8 and 2 | 4 lack bit 1, so those handles carry no mutex. Flags 0 has to be
        // named apart because it stands for 5, which does contain the bit.
        EXPECT_EQ(ctx->mutex != nullptr, (c.flags == 0 || (c.flags & 1)));
        EXPECT_EQ(tv_db_ping(ctx), 0);
        EXPECT_EQ(tv_db_disconnect(ctx), 0);
    }
}

// Calls the parser directly and needs no server, hence the plain TEST. TV_EINVAL stands for a spec
// of the wrong shape, such as a missing, empty or non-numeric field, and TV_ERANGE for a
// well-formed number outside its limits.
TEST(TvDbSpec, ParseChecksEachField) {
    // The large numbers catch narrowing. 4294973675 is 2^32 + 6379 and would turn into the valid
    // port 6379 if cut to 32 bits, while 2147483648 is one more than a 32-bit int can hold. A
    // time-out of 0 is allowed, a port of 0 is not.
    struct {
        const char* spec;
        tv_err_t rc;
        const char* host;
        int port;
        int timeout;
    } cases[] = {
        {"type:redis:url:db.local:31415:300", TV_OK, "db.local", 31415, 300},
        {"type:spankv:url:h:1:0", TV_OK, "h", 1, 0},
        {"type:redis:url:h:65535:2147483647", TV_OK, "h", 65535, 2147483647},
        {"type:redis:url:h:010:5", TV_OK, "h", 10, 5},  // decimal, never octal
        {"type:redis:url:h:0:5", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:65536:5", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:-6379:5", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:4294973675:5", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:99999999999999999999999:5", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:6379:-1", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:6379:2147483648", TV_ERANGE, nullptr, 0, 0},
        {"type:redis:url:h:6379", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url:h::5", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url:h:0x10:5", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url:h: 6379:5", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url:h:6379:5:", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url:h:6379:5s", TV_EINVAL, nullptr, 0, 0},
        {"type:redis:url::6379:5", TV_EINVAL, nullptr, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        // The parser is given no buffer sizes, so each buffer must hold the longest field
        // possible. The length of the whole spec plus the terminator is always enough.
        std::vector<char> type(strlen(c.spec) + 1), host(strlen(c.spec) + 1);
        // No valid port or time-out is negative, so a -7 that is still there afterwards proves the
        // parser did not write to it.
        int port = -7, timeout = -7;
        EXPECT_EQ(tv_db_parse_spec(c.spec, type.data(), host.data(), &port, &timeout), c.rc);
        if (c.rc == TV_OK) {
            EXPECT_STREQ(host.data(), c.host);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(timeout, c.timeout);
        } else {
            EXPECT_EQ(port, -7);  // nothing half-parsed is handed out
            EXPECT_EQ(timeout, -7);
        }
    }
}

// The shared server must be running for this to mean anything: with port 7000 the spec says 72536,
// and 72536 - 65536 is 7000 again. A wrapped port would therefore connect and return TV_OK.
TEST_F(TvDbCore, PortOutOfRangeIsRefusedNotWrapped) {
    // 65536 more than the server's port would land on it again in 16 bits.
    const std::string spec = "type:redis:url:127.0.0.1:" + std::to_string(s_server->Port() + 65536) + ":5";
    tv_db_ctx* ctx = nullptr;
    LogCapture log(2, 1);
    EXPECT_EQ(tv_db_connect(spec.c_str(), nullptr, nullptr, 5, &ctx), TV_ERANGE);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_NE(log.Text().find("invalid start spec (port 1-65535, time-out 0-2147483647 seconds): " + spec),
              std::string::npos)
        << log.Text();
}

// Checks what the handle remembers after connecting. The 300 seconds must arrive whole in
// timeout_sec with nothing in timeout_usec, and a new handle starts on database 0.
TEST_F(TvDbCore, HandleKeepsHostPortTimeoutAndName) {
    tv_db_ctx* ctx = nullptr;
    std::string spec = Spec("redis", 300);
    LogCapture log(2, 1);
    // The third argument replaces the "tv_db_lib" prefix that log lines carry when it is null.
    ASSERT_EQ(tv_db_connect(spec.c_str(), nullptr, "kiv_db_lib", 5, &ctx), 0);
    EXPECT_STREQ(ctx->conn->host, "127.0.0.1");
    EXPECT_EQ(ctx->conn->port, s_server->Port());
    EXPECT_EQ(ctx->conn->timeout_sec, 300);
    EXPECT_EQ(ctx->conn->timeout_usec, 0);
    EXPECT_EQ(ctx->db, 0);
    EXPECT_EQ(tv_db_disconnect(ctx), 0);
    // Read only after the disconnect, because both lines are checked. The disconnect is given
    // nothing but the handle, so the name and the spec in its line must come from there.
    std::string text = log.Text();
    EXPECT_NE(text.find("kiv_db_lib: connected to DB with spec='" + spec + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("kiv_db_lib: disconnected from DB with spec='" + spec + "'"), std::string::npos) << text;
}

TEST_F(TvDbCore, ConnectFailureIsIoErrorAndLoggedOnlyWithLogging) {
    std::string spec = "type:redis:url:127.0.0.1:" + std::to_string(ClosedPort()) + ":5";
    struct {
        uint32_t flags;
        bool logged;
    } cases[] = {{5, true}, {1, false}};
    for (const auto& c : cases) {
        tv_db_ctx* ctx = nullptr;
        LogCapture log(2, 1);
        EXPECT_EQ(tv_db_connect(spec.c_str(), nullptr, nullptr, c.flags, &ctx), TV_EIO);
        EXPECT_EQ(ctx, nullptr);
        std::string text = log.Text();
        // One comparison covers both rows: the line has to be there with flags 5 and absent with
        // flags 1. The searched text stops right after the opening quote of err, so the wording of
        // the system's message does not matter.
        EXPECT_EQ(text.find("could not connect to DB with spec='" + spec + "', errno=31, err='") != std::string::npos,
                  c.logged)
            << text;
    }
}

// Each call lacks something it cannot work without and must answer TV_EINVAL. A connect with
// nowhere to store the handle is refused even though its spec is good.
TEST_F(TvDbCore, MissingArguments) {
    tv_db_ctx* ctx = nullptr;
    EXPECT_EQ(tv_db_connect(nullptr, nullptr, nullptr, 5, &ctx), TV_EINVAL);
    EXPECT_EQ(tv_db_connect(Spec().c_str(), nullptr, nullptr, 5, nullptr), TV_EINVAL);
    EXPECT_EQ(tv_db_disconnect(nullptr), TV_EINVAL);
    EXPECT_EQ(tv_db_reconnect(nullptr), TV_EINVAL);
    EXPECT_EQ(tv_db_command(nullptr, "PING"), TV_EINVAL);
    EXPECT_EQ(tv_db_get(nullptr, "k", nullptr), TV_EINVAL);
}

// The reverse of tv_db_parse_spec, with the same limits but another code: a port of 0 or 65536
// gives TV_EINVAL here and TV_ERANGE there. A type number of 2 is reported as unsupported, a
// negative one as invalid.
TEST_F(TvDbCore, MakeSpec) {
    struct {
        int type;
        const char* host;
        int port;
        int timeout;
        tv_err_t rc;
        const char* text;
    } cases[] = {
        {0, "127.0.0.1", 31415, 300, 0, "type:redis:url:127.0.0.1:31415:300"},
        {1, "db.local", 1, 0, 0, "type:spankv:url:db.local:1:0"},
        {2, "h", 1, 5, TV_ENOTSUP, nullptr},
        {-1, "h", 1, 5, TV_EINVAL, nullptr},
        {0, nullptr, 1, 5, TV_EINVAL, nullptr},
        {0, "h", 0, 5, TV_EINVAL, nullptr},
        {0, "h", 65536, 5, TV_EINVAL, nullptr},
        {0, "h", 1, -1, TV_EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        char buf[128] = "";
        EXPECT_EQ(tv_db_make_spec(buf, sizeof buf, c.type, c.host, c.port, c.timeout), c.rc);
        if (c.text) {
            EXPECT_STREQ(buf, c.text);
        }
    }
    // The spec for these arguments, type:redis:url:h:1:5, has 20 characters and needs 21 bytes, so
    // 8 are too few and the answer is TV_EBUFFER. A size of 0 counts as a bad argument instead.
    char small[8];
    EXPECT_EQ(tv_db_make_spec(small, sizeof small, 0, "h", 1, 5), TV_EBUFFER);
    EXPECT_EQ(tv_db_make_spec(small, 0, 0, "h", 1, 5), TV_EINVAL);
}

TEST_F(TvDbCore, ServerErrorRepliesMapToCodes) {
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
    // The value must be a string that is not a number: LPUSH then fails on the type of the key and
    // the INCR further down fails on its content.
    ASSERT_EQ(tv_db_set(ctx, "core:str", "x"), 0);
    EXPECT_EQ(tv_db_command(ctx, "LPUSH %s %s", "core:str", "v"), TV_EINVAL);                              // WRONGTYPE
    EXPECT_EQ(tv_db_command(ctx, "EVALSHA %s 0", "0123456789012345678901234567890123456789"), TV_ENOENT);  // NOSCRIPT
    EXPECT_EQ(tv_db_command(ctx, "NOSUCHCOMMAND"), TV_EINVAL);                                             // ERR
    // A command the server refuses while queueing spoils the whole transaction. The bad command
    // reports its own error at once, and EXEC then answers EXECABORT, which has a code of its own.
    ASSERT_EQ(tv_db_multi(ctx), 0);
    EXPECT_EQ(tv_db_command(ctx, "NOSUCHCOMMAND"), TV_EINVAL);
    EXPECT_EQ(tv_db_exec(ctx), TV_ENFILE);  // EXECABORT
    // A failing code does not mean there is no reply. The caller owns it in this case too and must
    // free it, or it leaks.
    redisReply* r = nullptr;
    EXPECT_EQ(tv_db_command_reply(ctx, &r, "INCR %s", "core:str"), TV_EINVAL);
    ASSERT_NE(r, nullptr);  // the error reply still goes to the caller
    EXPECT_EQ(r->type, REDIS_REPLY_ERROR);
    freeReplyObject(r);
    EXPECT_EQ(tv_db_disconnect(ctx), 0);
}

// Feeds the mapping function directly, as many of these replies are hard to get from a healthy
// server. Several words share a code, so the code alone does not tell which reply arrived. A null
// text means no error and gives TV_OK, while an empty text still counts as one.
TEST_F(TvDbCore, ReplyWordTable) {
    struct {
        const char* text;
        tv_err_t code;
    } cases[] = {
        {"BUSY Redis is busy running a script", TV_ENOTREADY},
        {"EXECABORT Transaction discarded", TV_ENFILE},
        {"INPROG x", TV_EINPROGRESS},
        {"INVALIDOBJ x", TV_EINVAL},
        {"IOERR x", TV_EIO},
        {"LOADING Redis is loading the dataset in memory", TV_ENOTREADY},
        {"MASTERDOWN x", TV_EIO},
        {"MISCONF x", TV_EINVAL},
        {"NOAUTH Authentication required.", TV_EACCES},
        {"NOGOODSLAVE x", TV_EINTERNAL1},
        {"NOREPLICAS x", TV_EINTERNAL1},
        {"NOSCRIPT No matching script.", TV_ENOENT},
        {"NOTBUSY x", TV_ENOENT},
        {"OOM command not allowed", TV_ENOMEM},
        {"READONLY x", TV_EPERM},
        {"UNBLOCKED x", TV_ECONNRESET},
        {"UNKILLABLE x", TV_EPERM},
        {"WRONGTYPE Operation against a key", TV_EINVAL},
        {"ERR unknown command", TV_EINVAL},
        {"", TV_EINVAL},
        {nullptr, TV_OK},
    };
    for (const auto& c : cases) EXPECT_EQ(tv_db_errno_from_reply(c.text), c.code) << (c.text ? c.text : "(null)");
}

TEST_F(TvDbCore, PasswordsAuthAndNoAuth) {
    // The password applies to a whole server, so setting it on the shared one would lock out the
    // other tests.
    KvServer secured;
    ASSERT_TRUE(secured.Start());
    tv_db_ctx* admin = nullptr;
    // The admin handle has to connect before the password is set; a connection opened later would
    // first have to authenticate to change the configuration.
    ASSERT_EQ(tv_db_connect(secured.Spec().c_str(), nullptr, nullptr, 1, &admin), 0);
    ASSERT_EQ(tv_db_command(admin, "CONFIG SET requirepass %s", "s3cret-pw"), 0);

    tv_db_ctx* ctx = nullptr;
    // Connecting without a password succeeds, because the server turns down commands and not the
    // connection. The missing login shows only at the first GET.
    ASSERT_EQ(tv_db_connect(secured.Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
    EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), TV_EACCES);  // NOAUTH
    EXPECT_EQ(tv_db_auth(ctx, "s3cret-pw"), 0);
    EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), 0);
    EXPECT_EQ(0, tv_db_disconnect(ctx));

    // A wrong password keeps the open handle and never reaches the log.
    std::string text;
    {
        LogCapture log(2, 1);
        ctx = nullptr;
        // Unlike a refused spec or an unreachable server, a failed login returns an error and an
        // open handle together. The caller must therefore disconnect even though connect failed.
        EXPECT_EQ(tv_db_connect(secured.Spec().c_str(), "wrong-pw", nullptr, 5, &ctx), TV_EINVAL);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), TV_EACCES);
        EXPECT_EQ(0, tv_db_disconnect(ctx));
        text = log.Text();
    }
    EXPECT_NE(text.find("could not authenticate with DB, errno=22"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong-pw"), std::string::npos) << text;

    ctx = nullptr;
    EXPECT_EQ(tv_db_connect(secured.Spec().c_str(), "s3cret-pw", nullptr, 5, &ctx), 0);
    EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), 0);
    EXPECT_EQ(0, tv_db_disconnect(ctx));

    ctx = nullptr;
    std::string spank = "type:spankv:url:127.0.0.1:" + std::to_string(secured.Port()) + ":5";
    // The type comes from the spec, not from what the server really is. Passwords are not
    // supported for spankv, yet the handle is again returned and has to be disconnected.
    EXPECT_EQ(tv_db_connect(spank.c_str(), "s3cret-pw", nullptr, 1, &ctx), TV_ENOTSUP);
    EXPECT_NE(ctx, nullptr);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
    EXPECT_EQ(0, tv_db_disconnect(admin));
}

TEST_F(TvDbCore, ClientFailuresMapToCodes) {
    // The first two rows break the connection itself: one ends it, the other sends a first byte
    // that names no RESP type. The last two are proper error replies on a connection that goes on
    // working.
    struct {
        const char* name;
        std::vector<std::string> replies;
        tv_err_t code;
    } cases[] = {
        {"end of file", {""}, TV_ENOTCONN},
        {"protocol error", {"?garbage\r\n"}, TV_EINTERNAL1},
        {"loading", {"-LOADING Redis is loading the dataset in memory\r\n"}, TV_ENOTREADY},
        {"busy", {"-BUSY Redis is busy running a script\r\n"}, TV_ENOTREADY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RespStub stub(c.replies);
        tv_db_ctx* ctx = nullptr;
        ASSERT_EQ(tv_db_connect(stub.Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
        std::string text;
        {
            LogCapture log(2, 1);
            EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), c.code);
            text = log.Text();
        }
        // Only broken connections may write the "must reconnect" line. For LOADING and BUSY it
        // would be misleading, since the same handle can simply try again later.
        bool transport = c.code == TV_ENOTCONN || c.code == TV_EINTERNAL1;
        EXPECT_EQ(text.find("encountered connection error, must reconnect, errno=" + std::to_string(c.code)) !=
                      std::string::npos,
                  transport)
            << text;
        if (transport) {
            EXPECT_EQ(tv_db_command(ctx, "GET %s", "k"), c.code);  // stays broken until a reconnect
        }
        TV_IGNORE_RESULT(tv_db_disconnect(ctx), "the connection was broken on purpose; the disconnect still frees it");
    }
}

TEST_F(TvDbCore, SelectSendsOnlyChanges) {
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
    // The monitor must be listening before the first select, as it reports only commands that
    // arrive after it has started.
    KvMonitor mon(s_server->Port());
    ASSERT_TRUE(mon.Ok());
    std::string text;
    {
        LogCapture log(2, 1);
        // The handle is already on database 0, so this sends nothing. That is why the first SELECT
        // the monitor sees below is the one for 3.
        EXPECT_EQ(tv_db_select(ctx, 0), 0);
        EXPECT_EQ(tv_db_select(ctx, 3), 0);
        EXPECT_EQ(ctx->db, 3);
        // This one does go out and the server refuses it. The handle must keep 3, the database the
        // connection is still on; if it stored 99, a later select of 3 would be sent without need.
        EXPECT_EQ(tv_db_select(ctx, 99), TV_EINVAL);
        EXPECT_EQ(ctx->db, 3);
        text = log.Text();
    }
    EXPECT_EQ(mon.Next("\"SELECT\""), "\"SELECT\" \"3\"");
    EXPECT_EQ(mon.Next("\"SELECT\""), "\"SELECT\" \"99\"");
    // a reconnect lands on database 0, so selecting 3 again is sent again
    ASSERT_EQ(tv_db_reconnect(ctx), 0);
    EXPECT_EQ(ctx->db, 0);
    EXPECT_EQ(tv_db_select(ctx, 3), 0);
    EXPECT_EQ(mon.Next("\"SELECT\""), "\"SELECT\" \"3\"");
    EXPECT_NE(text.find("switched to DB=3"), std::string::npos) << text;
    EXPECT_NE(text.find("could not switch to DB=99"), std::string::npos) << text;
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

// Uses its own server because it restarts and stops it. After the restart the handle still holds a
// connection to the process that is gone.
TEST_F(TvDbCore, ReconnectAfterRestartAndWhenDown) {
    KvServer own;
    ASSERT_TRUE(own.Start());
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(own.Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
    ASSERT_TRUE(own.Restart());
    // A request too large for one write meets the closed peer mid-way: that
    // is a transport code, not a SIGPIPE that ends the process, and the
    // thread's signal mask is as it was.
    const std::string big(8 << 20, 'x');
    tv_err_t rc = tv_db_set(ctx, "core:big", big.c_str());
    // Which of the two codes comes back depends on how the loss shows itself, as a failed read or
    // write or as an end of file.
    EXPECT_TRUE(rc == TV_EIO || rc == TV_ENOTCONN) << rc;
    sigset_t mask;
    // With a null set this only reads the mask and changes nothing. A SIGPIPE left blocked would
    // alter how the rest of the thread behaves.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
    // A broken handle does not repair itself, even though the server is up again. Only the
    // explicit reconnect makes the next ping succeed.
    EXPECT_NE(tv_db_ping(ctx), 0);
    EXPECT_EQ(tv_db_reconnect(ctx), 0);
    EXPECT_EQ(tv_db_ping(ctx), 0);

    own.Stop();
    std::string text;
    {
        LogCapture log(2, 1);
        // With the server down, a reconnect reports TV_EINVAL, where a first connect to a dead
        // port reports TV_EIO. The handle survives the failure and can still be passed to ping and
        // disconnect.
        EXPECT_EQ(tv_db_reconnect(ctx), TV_EINVAL);
        EXPECT_NE(tv_db_ping(ctx), 0);
        // Disconnecting with the server gone still frees everything and
        // returns QUIT's failure.
        EXPECT_NE(tv_db_disconnect(ctx), 0);
        text = log.Text();
    }
    EXPECT_NE(text.find("could not reconnect to DB with spec='" + own.Spec() + "', errno=22"), std::string::npos)
        << text;
    EXPECT_NE(text.find("could not disconnect from DB with spec='" + own.Spec() + "'"), std::string::npos) << text;
}

TEST_F(TvDbCore, LoadingCheck) {
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
    // The check only ever writes 0 or 1 in these cases, so 7 shows whether it wrote at all.
    int loading = 7;
    EXPECT_EQ(tv_db_is_loading(ctx, &loading), 0);
    EXPECT_EQ(loading, 0);
    EXPECT_EQ(0, tv_db_disconnect(ctx));

    // Wraps a body as a RESP bulk string, whose length counts the body without the closing line
    // break. The 9 characters of loading:0 become $9, a line break, the body and another line
    // break.
    auto bulk = [](const std::string& body) { return "$" + std::to_string(body.size()) + "\r\n" + body + "\r\n"; };
    // A missing or unreadable loading line is not an error: the call returns 0, writes a log line
    // and leaves the output alone. A caller must therefore set the variable beforehand. An error
    // reply, in contrast, returns its mapped code.
    struct {
        const char* name;
        std::string reply;
        int expected;  // 7: left untouched
        tv_err_t rc;
        const char* logged;
    } cases[] = {
        {"loading", bulk("# Persistence\r\nloading:1\r\nrdb_changes_since_last_save:0\r\n"), 1, 0, nullptr},
        {"not loading", bulk("# Persistence\r\nloading:0\r\n"), 0, 0, nullptr},
        {"no line", bulk("# Persistence\r\nrdb_bgsave_in_progress:0\r\n"), 7, 0,
         "could not find DB server loading info, errno=0"},
        {"bad value", bulk("# Persistence\r\nloading:x\r\n"), 7, 0, "encountered invalid DB server loading info"},
        {"error reply", "-LOADING Redis is loading the dataset in memory\r\n", 7, TV_ENOTREADY,
         "could not check if DB server is loading, errno=21"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RespStub stub({c.reply});
        ASSERT_EQ(tv_db_connect(stub.Spec().c_str(), nullptr, nullptr, 5, &ctx), 0);
        std::string text;
        {
            LogCapture log(2, 1);
            loading = 7;
            EXPECT_EQ(tv_db_is_loading(ctx, &loading), c.rc);
            EXPECT_EQ(loading, c.expected);
            text = log.Text();
        }
        if (c.logged) {
            EXPECT_NE(text.find(c.logged), std::string::npos) << text;
        }
        // Shows that the request named the persistence section, which the canned reply alone would
        // not reveal.
        EXPECT_NE(stub.Received().find("persistence"), std::string::npos);
        TV_IGNORE_RESULT(tv_db_disconnect(ctx), "the connection was broken on purpose; the disconnect still frees it");
    }

    ASSERT_EQ(tv_db_connect(Spec("spankv").c_str(), nullptr, nullptr, 1, &ctx), 0);
    EXPECT_EQ(tv_db_is_loading(ctx, &loading), TV_ENOTSUP);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

// Runs real replies through the converters. Each reply is freed by the test before r is used
// again, and the converted arrays and trees are freed separately with their own functions.
TEST_F(TvDbCore, ReplyConversions) {
    tv_db_ctx* ctx = nullptr;
    ASSERT_EQ(tv_db_connect(Spec().c_str(), nullptr, nullptr, 1, &ctx), 0);
    redisReply* r = nullptr;

    // strings, integers and nil elements
    ASSERT_EQ(tv_db_command_reply(ctx, &r, "EVAL %s 0", "return {'a', 42, false, 'b'}"), 0);
    char** s = nullptr;
    uint32_t* lens = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(tv_db_reply_to_blobs(r, &s, &lens, &n), 0);
    ASSERT_EQ(n, 4u);
    EXPECT_STREQ(s[0], "a");
    EXPECT_STREQ(s[1], "42");
    // The integer is turned into the text "42", so its length is 2. The nil element keeps its
    // place as a null pointer, so n stays 4.
    EXPECT_EQ(lens[1], 2u);
    EXPECT_EQ(s[2], nullptr);
    EXPECT_STREQ(s[3], "b");
    // The count has to be passed in: the null at index 2 is a real entry and cannot mark the end
    // of the array.
    tv_db_free_string_array(&s, n);
    tv_db_free_and_clear(&lens);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(lens, nullptr);
    // odd count as pairs or scores
    char** f = nullptr;
    char** v = nullptr;
    double* sc = nullptr;
    // Here n counts pairs, not elements, so 4 elements give 2. The lengths are optional and are
    // left out with a null pointer.
    EXPECT_EQ(tv_db_reply_to_pairs(r, &f, &v, nullptr, &n), 0);  // 4 elements: 2 pairs
    EXPECT_EQ(n, 2u);
    tv_db_free_string_array(&f, n);
    tv_db_free_string_array(&v, n);
    freeReplyObject(r);

    ASSERT_EQ(tv_db_command_reply(ctx, &r, "EVAL %s 0", "return {'a', 'b', 'c'}"), 0);
    // Three elements cannot be split into pairs, nor into members with scores, so both converters
    // refuse the reply.
    EXPECT_EQ(tv_db_reply_to_pairs(r, &f, &v, nullptr, &n), TV_EINVAL);
    EXPECT_EQ(tv_db_reply_to_scored(r, &f, &sc, &n), TV_EINVAL);
    freeReplyObject(r);

    // an element that is itself an array cannot be a text
    ASSERT_EQ(tv_db_command_reply(ctx, &r, "EVAL %s 0", "return {'a', {'b'}}"), 0);
    EXPECT_EQ(tv_db_reply_to_strings(r, &s, &n), TV_EUNIMPL);
    // The first element could have been converted, but no partly filled array is handed out.
    EXPECT_EQ(s, nullptr);
    // ... but a tree takes anything but errors
    tv_db_result* tree = nullptr;
    ASSERT_EQ(tv_db_reply_to_result(r, &tree), 0);
    ASSERT_EQ(tree->type, TV_DB_RESULT_ARRAY);
    ASSERT_EQ(tree->u.arr.count, 2u);
    EXPECT_EQ(tree->u.arr.items[1].type, TV_DB_RESULT_ARRAY);
    EXPECT_STREQ(tree->u.arr.items[1].u.arr.items[0].u.str.str, "b");
    tv_db_eval_result_free(&tree);
    EXPECT_EQ(tree, nullptr);
    freeReplyObject(r);

    // not an array; empty array
    ASSERT_EQ(tv_db_command_reply(ctx, &r, "PING"), 0);
    EXPECT_EQ(tv_db_reply_to_strings(r, &s, &n), TV_EINVAL);
    // A plain status such as PONG is no list, so the string converter refused it, yet it makes a
    // tree of a single node.
    ASSERT_EQ(tv_db_reply_to_result(r, &tree), 0);
    EXPECT_EQ(tree->type, TV_DB_RESULT_STATUS);
    EXPECT_STREQ(tree->u.str.str, "PONG");
    tv_db_eval_result_free(&tree);
    freeReplyObject(r);
    ASSERT_EQ(tv_db_command_reply(ctx, &r, "KEYS %s", "core:none:*"), 0);
    // Starting from 9 proves that an empty array really sets the count to 0. Success with a null
    // array is the normal result here, so callers must go by n.
    n = 9;
    EXPECT_EQ(tv_db_reply_to_strings(r, &s, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s, nullptr);
    freeReplyObject(r);

    // an error reply does not convert into a tree
    EXPECT_EQ(tv_db_command_reply(ctx, &r, "EVAL %s 0", "return redis.error_reply('boom')"), TV_EINVAL);
    // The command has already returned TV_EINVAL but still delivered the reply, which is what
    // makes it possible to try the conversion and why it is freed below.
    EXPECT_EQ(tv_db_reply_to_result(r, &tree), TV_EUNIMPL);
    EXPECT_EQ(tree, nullptr);
    freeReplyObject(r);
    EXPECT_EQ(0, tv_db_disconnect(ctx));
}

// Pure argument checks that need no server. One null entry is enough to fail the "all" check, and
// one non-null entry is enough to pass the "any" check.
TEST(TvDbArgs, StringChecks) {
    const char* all[] = {"a", "b"};
    const char* some[] = {nullptr, "b"};
    const char* none[] = {nullptr, nullptr};
    EXPECT_TRUE(tv_db_has_str("x"));
    EXPECT_FALSE(tv_db_has_str(nullptr));
    EXPECT_TRUE(tv_db_all_strs(all, 2));
    EXPECT_FALSE(tv_db_all_strs(some, 2));
    EXPECT_TRUE(tv_db_all_strs(nullptr, 0));
    EXPECT_FALSE(tv_db_all_strs(nullptr, 1));
    EXPECT_TRUE(tv_db_any_strs(some, 2));
    EXPECT_FALSE(tv_db_any_strs(none, 2));
    // A null list with count 0 means that no list was given, and it passes. The next line passes a
    // real list with count 0, which holds no string to find and so fails.
    EXPECT_TRUE(tv_db_any_strs(nullptr, 0));
    EXPECT_FALSE(tv_db_any_strs(all, 0));
    // Both a null pointer and the exact text "(NULL)" with its parentheses count as null; the bare
    // word is ordinary text.
    EXPECT_TRUE(tv_db_is_null_text(nullptr));
    EXPECT_TRUE(tv_db_is_null_text("(NULL)"));
    EXPECT_FALSE(tv_db_is_null_text("NULL"));
}

}  // namespace
