// The engine's C entry points: refused arguments and handles (their texts,
// their log lines, nothing changed), the one instance of a process, a
// terminated instance's handle, the error texts and the error buffer's
// terminating zero byte.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "EngineFixture.h"
#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "connection.h"
#include "sync_engine.h"
#include "sync_instance.h"
#include "sync_session.h"

using namespace engine_test;

namespace {

// The code these tests expect when a call is turned away for its arguments or its handle. A
// session the instance does not know gives 45065 instead, so the two kinds of refusal can be told
// apart.
constexpr int32_t GENERIC = 45056;

// Gives register_callback and deregister_callback a function that is not null, so that their
// refusal comes from the handle and not from a missing callback.
void Ignore(int32_t, void*, void*) {}

// Each row spoils one argument and keeps the others valid, so that a refusal can be put down to
// that argument.
TEST(EntryPoints, InitializeRefusesMissingArguments) {
    const std::string list = Init_list({"dbglevel=0"});
    void* handle = nullptr;
    struct Case {
        const char* name;
        void** out;
        const char* text;
        int32_t length;
    } cases[] = {
        {"no instance_out", nullptr, list.data(), Length(list)},
        {"no list", &handle, nullptr, Length(list)},
        {"length 0", &handle, list.data(), 0},
        {"negative length", &handle, list.data(), -1},
    };
    for (const Case& c : cases) {
        LogCapture log(-1, -1);
        char error[256];
        // The buffer holds no zero byte before the call, so the string comparison below passes
        // only if the call wrote the whole text and its end.
        memset(error, 'x', sizeof error);
        EXPECT_EQ(GENERIC, sync_initialize(c.out, c.text, c.length, nullptr, "/usr/bin/tvcp", error, sizeof error))
            << c.name;
        EXPECT_STREQ("sync_initialize: Invalid parameters", error) << c.name;
        EXPECT_TRUE(log.Has("SYNC API INIT")) << c.name << log.Text();
        EXPECT_TRUE(log.Has("sync_initialize: Invalid parameters")) << c.name << log.Text();
        // The slot is shared by the rows and starts as null; a refused call that stored something
        // in it would show up here.
        EXPECT_EQ(nullptr, handle) << c.name;
    }
}

TEST(EntryPoints, SecondInitializeLeavesTheFirstInstanceAlone) {
    Client_engine first;
    ASSERT_EQ(0, first.rc) << first.error;
    const std::string list = Init_list({"dbglevel=0"});
    // A marker that is neither null nor a real handle: it would reveal a stored handle as well as
    // a slot cleared to null.
    void* second = reinterpret_cast<void*>(0x1);
    char error[256] = "";
    EXPECT_EQ(GENERIC,
              sync_initialize(&second, list.data(), Length(list), nullptr, "/usr/bin/tvcp", error, sizeof error));
    EXPECT_STREQ("sync_initialize: Already initialized", error);
    // the refused call did not touch the caller's slot either
    EXPECT_EQ(reinterpret_cast<void*>(0x1), second);

    // the first handle is still the current one: its calls reach the
    // instance instead of being refused as invalid
    char start_error[256] = "";
    void* session = nullptr;
    // Length 0 gets the text for bad parameters, which differs from the "Invalid instance" that a
    // terminated handle gets with good arguments. No session starts, so there is none to stop
    // afterwards.
    EXPECT_EQ(GENERIC,
              sync_start(first.handle, &session, nullptr, list.data(), 0, nullptr, start_error, sizeof start_error));
    EXPECT_STREQ("sync_start: Invalid parameter", start_error);
    LogCapture log(-1, -1);
    // 45065 means that the handle was accepted and the session was looked up but not found. A
    // refused handle would give GENERIC and log the line ruled out below.
    EXPECT_EQ(45065, sync_stop(first.handle, reinterpret_cast<void*>(0x1234), 0, "", 0));
    EXPECT_FALSE(log.Has("Invalid instance")) << log.Text();
}

// The other arguments are valid in the three calls, so what is refused is the error buffer alone:
// size 0, a null pointer and a negative size.
TEST(EntryPoints, StartWithoutErrorBufferWritesNothing) {
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    const std::string list = Init_list({"name=p"});
    char buffer[16];
    memset(buffer, 'x', sizeof buffer);
    void* session = reinterpret_cast<void*>(0x1);
    LogCapture log(-1, -1);
    EXPECT_EQ(GENERIC, sync_start(engine.handle, &session, nullptr, list.data(), Length(list), nullptr, buffer, 0));
    EXPECT_EQ(GENERIC, sync_start(engine.handle, &session, nullptr, list.data(), Length(list), nullptr, nullptr, 16));
    // A negative size must not be converted to an unsigned one: -4 would become a huge length and
    // allow writes far past the 16 bytes.
    EXPECT_EQ(GENERIC, sync_start(engine.handle, &session, nullptr, list.data(), Length(list), nullptr, buffer, -4));
    // The bytes are checked one by one, because even a lone terminating zero byte would be a write
    // that the caller gave no room for.
    for (char c : buffer) EXPECT_EQ('x', c);
    EXPECT_EQ(reinterpret_cast<void*>(0x1), session);
    EXPECT_FALSE(log.Has("sync_start")) << log.Text();
    EXPECT_FALSE(log.Has("SESSION START")) << log.Text();
}

// Unlike sync_initialize, which also logs its refusal, sync_start reports a bad argument through
// its code and the error buffer alone.
TEST(EntryPoints, StartRefusesMissingArgumentsWithoutLogLine) {
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    const std::string list = Init_list({"name=p"});
    void* session = nullptr;
    struct Case {
        const char* name;
        void* instance;
        void** out;
        const char* text;
        int32_t length;
    } cases[] = {
        {"no instance", nullptr, &session, list.data(), Length(list)},
        {"no session_out", engine.handle, nullptr, list.data(), Length(list)},
        {"no list", engine.handle, &session, nullptr, Length(list)},
        {"length 0", engine.handle, &session, list.data(), 0},
    };
    for (const Case& c : cases) {
        LogCapture log(-1, -1);
        char error[64] = "";
        EXPECT_EQ(GENERIC, sync_start(c.instance, c.out, nullptr, c.text, c.length, nullptr, error, sizeof error))
            << c.name;
        EXPECT_STREQ("sync_start: Invalid parameter", error) << c.name;
        EXPECT_FALSE(log.Has("sync_start")) << c.name << log.Text();
        EXPECT_FALSE(log.Has("SESSION START")) << c.name << log.Text();
    }
}

// Follows one handle from its creation through its termination, then uses it twice more: while no
// instance exists and while a newer one runs. The second round matters because a lookup that only
// asked whether some instance is running would let the old handle through.
TEST(EntryPoints, TerminatedInstanceHandleIsRefusedEverywhere) {
    const std::string list = Init_list({"dbglevel=0"});
    void* old = nullptr;
    char error[256] = "";
    ASSERT_EQ(0, sync_initialize(&old, list.data(), Length(list), nullptr, "/usr/bin/tvcp", error, sizeof error))
        << error;
    ASSERT_NE(nullptr, old);
    EXPECT_EQ(0, sync_terminate(old));

    // Begun after the termination, so that the lines checked below come from the refused calls.
    LogCapture log(-1, -1);
    void* session = nullptr;
    char start_error[64] = "";
    const std::string session_list = Init_list({"name=p"});
    EXPECT_EQ(GENERIC, sync_start(old, &session, nullptr, session_list.data(), Length(session_list), nullptr,
                                  start_error, sizeof start_error));
    EXPECT_STREQ("sync_start: Invalid instance", start_error);
    // The pointer 0x10 is no session, but the call has to stop at the instance handle before any
    // session is looked up; otherwise the code would be 45065.
    EXPECT_EQ(GENERIC, sync_stop(old, reinterpret_cast<void*>(0x10), 0, "", 0));
    register_callback(old, Ignore, nullptr);
    deregister_callback(old, Ignore);
    // A second termination is refused like the other calls, but its text says "handle" where
    // theirs say "instance".
    EXPECT_EQ(GENERIC, sync_terminate(old));
    const std::string& text = log.Text();
    for (const char* line : {"sync_stop: Invalid instance", "register_callback: Invalid instance",
                             "deregister_callback: Invalid instance", "sync_terminate: Invalid handle"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;

    // after the termination a new instance may start; it may lie where the
    // old one lay, and the old handle still reaches nothing
    void* next = nullptr;
    // A process has room for one instance at a time, so this succeeds only because sync_terminate
    // gave up the place.
    ASSERT_EQ(0, sync_initialize(&next, list.data(), Length(list), nullptr, "/usr/bin/tvcp", error, sizeof error))
        << error;
    // The handle's value must be new even when the object reuses the old memory. A handle that was
    // merely the instance's address could come back and give its former owner control of the new
    // instance.
    EXPECT_NE(old, next);
    // A capture of its own for the second round: the same lines were already logged in the first
    // one and would satisfy the checks there.
    LogCapture again(-1, -1);
    EXPECT_EQ(GENERIC, sync_stop(old, reinterpret_cast<void*>(0x10), 0, "", 0));
    EXPECT_EQ(GENERIC, sync_start(old, &session, nullptr, session_list.data(), Length(session_list), nullptr,
                                  start_error, sizeof start_error));
    EXPECT_STREQ("sync_start: Invalid instance", start_error);
    EXPECT_EQ(GENERIC, sync_terminate(old));
    EXPECT_TRUE(again.Has("sync_stop: Invalid instance")) << again.Text();
    EXPECT_TRUE(again.Has("sync_terminate: Invalid handle")) << again.Text();
    // the refused calls left the new instance running: its handle works
    EXPECT_EQ(45065, sync_stop(next, reinterpret_cast<void*>(0x10), 0, "", 0));
    // The test made this instance by a direct call and has to end it itself; left running, it
    // would make the next sync_initialize in the process fail as already initialized.
    EXPECT_EQ(0, sync_terminate(next));
}

TEST(EntryPoints, MissingHandlesAreRefusedWithTheirTexts) {
    LogCapture log(-1, -1);
    EXPECT_EQ(GENERIC, sync_stop(nullptr, reinterpret_cast<void*>(0x10), 0, "", 0));
    // The missing session is noticed before the handle is examined: 0x10 is no instance either,
    // yet the text is "Invalid parameter". Together with the call above, that makes the count of
    // 2.
    EXPECT_EQ(GENERIC, sync_stop(reinterpret_cast<void*>(0x10), nullptr, 0, "", 0));
    EXPECT_EQ(GENERIC, sync_terminate(nullptr));
    register_callback(nullptr, Ignore, nullptr);
    deregister_callback(nullptr, Ignore);
    const std::string& text = log.Text();
    EXPECT_EQ(2, log.Count("sync_stop: Invalid parameter")) << text;
    // The last two lines announce the calls themselves and are logged even though the calls are
    // refused. "(nil)" is how glibc prints a null pointer.
    for (const char* line :
         {"sync_terminate: Invalid parameter", "register_callback: Invalid parameter",
          "deregister_callback: Invalid parameter", "SYNC API TERMINATE i=(nil)", "SYNC API SESSION STOP"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
}

TEST(EntryPoints, StopOfUnknownSessionLogsThePointerInHex) {
    ScopedSyncDebugLevel level(0);
    Client_engine engine;
    ASSERT_EQ(0, engine.rc) << engine.error;
    LogCapture log(-1, -1);
    tv_log_set_enabled(1);
    // No object lies at this address, so the stop may compare and print the pointer but must not
    // follow it. The digits a, b and c show that the number is printed in lower-case hex.
    EXPECT_EQ(45065, sync_stop(engine.handle, reinterpret_cast<void*>(0xabc123), 0, "", 0));
    EXPECT_TRUE(log.Has("Attempt to stop unknown session (0xabc123)")) << log.Text();
    EXPECT_TRUE(log.Has("SYNC API SESSION STOP i=")) << log.Text();
}

// A session whose peer never answers its termination request (the far end
// of its socket pair stays open and silent) is forced down once the stop's
// wait runs out; the termination still reports success to the host.
TEST(EntryPoints, TerminateSucceedsWhenASessionHadToBeForced) {
    TempDir dir("entry_forced");
    const std::string list = Init_list({"dbglevel=0"});
    void* handle = nullptr;
    char error[256] = "";
    ASSERT_EQ(0, sync_initialize(&handle, list.data(), Length(list), nullptr, "/usr/bin/tvcp", error, sizeof error))
        << error;
    Reports reports;
    // Registered before the session exists, so that its opening report reaches the test.
    register_callback(handle, Reports::Callback, &reports);
    // The C interface has no call for changing the waits or adding a session by hand, so the test
    // goes to the object behind the handle.
    Sync_instance* instance = Sync_instance_of(handle);
    Sync_instance_waits waits;
    // With a look every 20 ms, 300 ms leave room for about 15 looks before the stop is forced, and
    // the test stays short.
    waits.stop_wait = std::chrono::milliseconds(300);
    waits.stop_poll = std::chrono::milliseconds(20);
    instance->Set_waits(waits);

    // The test does not delete the record or the connection made below; both are handed to
    // Make_responder_session.
    auto* params = new Sync_session_params;
    params->localdir = dir.path();
    params->localdir_given = dir.path();
    params->remote_path = "/r";
    params->host = params->host_ip = "127.0.0.1";
    params->name = "stuck";
    params->user = "user";
    params->Set_private_dir();
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    Connection_endpoint local{"127.0.0.1", 1}, remote{"127.0.0.1", 2};
    auto* connection = new Connection(tv_sock{fds[0]}, local, remote);
    Sync_session_base* session = instance->Make_responder_session(connection, "own", "peer", nullptr, params);
    ASSERT_NE(nullptr, session);
    ASSERT_EQ(0, instance->Add_reactor_session(session));
    // The termination has to meet an open session, or there would be nothing to force.
    ASSERT_TRUE(reports.Wait_for(SYNC_EVENT_SESSION_OPENED, nullptr));

    LogCapture log(-1, -1);
    tv_log_set_enabled(1);
    EXPECT_EQ(0, sync_terminate(handle));
    EXPECT_TRUE(log.Has("Sync instance timeout during termination")) << log.Text();
    EXPECT_TRUE(log.Has("Forcing stop of session")) << log.Text();
    // the forced session was released with its closing report
    EXPECT_EQ(1, reports.Count(SYNC_EVENT_SESSION_CLOSED)) << log.Text();
    EXPECT_FALSE(log.Has("unstopped sessions")) << log.Text();
    // Closed only now: an earlier close would look like a peer that went away, and the session
    // could end without being forced.
    close(fds[1]);
}

// Code 45113 has a text of its own, which wins over the caller's default. The other codes tried
// here hand the default back unchanged, so 45056 without a default gives null and a caller must be
// ready for that.
TEST(EntryPoints, ErrorTexts) {
    const char* symlink = "Requested symlink action not allowed per server side configuration";
    struct Case {
        int32_t code;
        const char* default_text;
        const char* expected;
    } cases[] = {
        {45113, "other", symlink}, {45113, nullptr, symlink}, {45056, nullptr, nullptr},
        {45056, "given", "given"}, {0, "zero", "zero"},
    };
    for (const Case& c : cases) {
        const char* text = sync_error_text(c.code, c.default_text);
        if (!c.expected) {
            EXPECT_EQ(nullptr, text) << c.code;
        } else {
            ASSERT_NE(nullptr, text) << c.code;
            EXPECT_STREQ(c.expected, text) << c.code;
        }
    }
}

TEST(EntryPoints, LongTextInShortBufferEndsWithZeroByte) {
    const std::string list = Init_list({"dbglevel=0"});
    char buffer[12];
    memset(buffer, 'x', sizeof buffer);
    // the buffer is smaller than the text, and exactly the text's size
    EXPECT_EQ(GENERIC, sync_initialize(nullptr, list.data(), Length(list), nullptr, "", buffer, 10));
    // A stated size of 10 leaves room for nine characters and the zero byte. The byte after them
    // still belongs to the array, which has 12, so a write past the stated size can be seen.
    EXPECT_STREQ("sync_init", buffer);
    EXPECT_EQ('x', buffer[10]);
    const std::string text = "sync_initialize: Invalid parameters";
    // These 35 bytes hold the characters of the text but not its zero byte, so the last letter has
    // to give way and 34 characters remain.
    std::string exact(text.size(), 'x');
    EXPECT_EQ(GENERIC, sync_initialize(nullptr, list.data(), Length(list), nullptr, "", exact.data(),
                                       static_cast<int32_t>(exact.size())));
    EXPECT_EQ(text.substr(0, text.size() - 1), std::string(exact.c_str()));

    // The text "abcd" needs 5 bytes with its end: size 4 cuts it to "abc", size 5 fits exactly,
    // size 8 leaves bytes over, and size 1 has room for the zero byte alone.
    struct Case {
        int32_t size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "a"}, {4, "abc"}, {5, "abcd"}, {8, "abcd"}};
    for (const Case& c : cases) {
        char out[8];
        memset(out, 'x', sizeof out);
        Sync_copy_error_text(out, c.size, "abcd");
        EXPECT_STREQ(c.expected, out) << c.size;
        // the rest of the caller's size is zero-filled, nothing past it
        for (int32_t i = static_cast<int32_t>(strlen(c.expected)); i < c.size; ++i) EXPECT_EQ('\0', out[i]);
        for (int32_t i = c.size; i < 8; ++i) EXPECT_EQ('x', out[i]) << c.size;
    }
}

}  // namespace
