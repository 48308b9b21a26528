// The event pipe with real socket clients of the platform's reader: the
// exact bytes of every notice, one message per account property change,
// which transfer states are announced, clients that come late, go away or
// stop reading, the owner checks, the length limit, where the pipe lives,
// the shutdown, and the start-up event seen by a launcher in a child
// process.
#include <QFile>
#include <QVariant>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AccountManager.h"
#include "IpcEvents.h"
#include "IpcMessage.h"
#include "TransferManager.h"
#include "localapi_support.h"
#include "plat_pipe.h"
#include "plat_startup_event.h"

// POSIX leaves this declaration to the program. The launcher test passes it to posix_spawn, so the
// child starts with this process's environment.
extern char** environ;

namespace {

using Core::IpcEvents;
using localapi::spinUntil;

// The default user a Reader expects behind the pipe. The tests use this value plus one to play
// another user.
const unsigned kOwnUid = static_cast<unsigned>(geteuid());

// The platform's reader over one connection.
struct Reader {
    // -1 means not connected, and leave() closes nothing then.
    int fd = -1;
    ~Reader() { leave(); }
    int open(const QString& path, unsigned uid = kOwnUid) {
        return plat_pipe_connect(QFile::encodeName(path).constData(), uid, &fd);
    }
    // The next message, or its result code in angle brackets.
    std::string next() {
        char buf[PLAT_PIPE_MESSAGE_MAX];
        size_t len = 0;
        // The long timeout turns a lost message into "<timed out>" instead of a hang. Messages in
        // these tests start with "{" or a digit, so a leading "<" marks a result code.
        const int rc = plat_pipe_receive(fd, buf, sizeof buf, &len, 30000);
        if (rc != PLAT_PIPE_OK) return std::string("<") + plat_pipe_strerror(rc) + ">";
        return std::string(buf, len);
    }
    // Whether a message waits on the socket, left there unread.
    bool hasWaiting(int timeout_ms = 30000) const {
        pollfd p = {fd, POLLIN, 0};
        // A timeout, a poll error or an event without POLLIN gives false.
        return poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN);
    }
    // May be called more than once: the descriptor is reset, so the destructor does not close it
    // again after a test has left early.
    void leave() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// Builds the expected text without escaping anything, so callers pass data already in its escaped
// form. The order of the keys and the spaces count, as the result is compared byte for byte.
std::string notice(const char* type, const std::string& data) {
    return "{ \"data\" : \"" + data + "\", \"type\" : \"" + type + "\" }";
}

// SetUp only fills in the options; the server is made by start(). A test that needs another folder
// or peer user changes the options in between.
class PipeFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        options.folder = dir("ipc");
        options.session = 5;
        // The process id keeps test processes that run at the same time from sharing one event.
        options.startupEvent = QStringLiteral("Local\\TvTestReady_%1").arg(getpid());
    }
    void TearDown() override {
        // The server goes first, while the event it was given and the base fixture still exist.
        events.reset();
        plat_event_remove(QFile::encodeName(options.startupEvent).constData());
        AppFixture::TearDown();
    }
    void start() {
        // The new server is built before reset() destroys an old one, so a test that starts twice
        // empties the pointer itself first.
        events.reset(new IpcEvents(options));
        ASSERT_TRUE(events->isListening());
    }
    // Readers the server has taken on.
    std::vector<std::unique_ptr<Reader>> connect(int n) {
        // Held by pointer because Reader can be copied: a growing vector of plain Readers would
        // destroy the old copies and close descriptors still in use.
        std::vector<std::unique_ptr<Reader>> readers;
        for (int i = 0; i < n; ++i) {
            readers.push_back(std::make_unique<Reader>());
            EXPECT_EQ(PLAT_PIPE_OK, readers.back()->open(events->pipePath()));
        }
        // Connecting can succeed before the server has counted the client, and a notice sent in
        // that gap could miss it. The count must match exactly, so call this with no other client
        // connected.
        EXPECT_TRUE(spinUntil([&] { return events->clientCount() == n; }));
        return readers;
    }

    IpcEvents::Options options;
    std::unique_ptr<IpcEvents> events;
};

TEST_F(PipeFixture, EveryNoticeHasItsExactBytes) {
    start();
    auto readers = connect(2);
    auto accounts = Core::getAccountManager();
    auto transfers = Core::getTransferManager();
    struct Case {
        const char* name;
        std::function<void()> cause;
        std::string bytes;
    } cases[] = {
        {"settings stored", [] { Core::getSettings()->store(); }, notice("settings_changed", "")},
        {"settings direct", [&] { events->notifySettingsChanged(); }, notice("settings_changed", "")},
        {"account added", [&] { emit accounts->added("acc-1"); }, notice("account_added", "acc-1")},
        {"account changed", [&] { emit accounts->changed("acc-1", "host", QVariant("h")); },
         notice("account_changed", "acc-1")},
        {"account removed", [&] { emit accounts->removed("acc-1"); }, notice("account_removed", "acc-1")},
        {"transfer started", [&] { emit transfers->transferStarted("t-1"); }, notice("transfer_started", "t-1")},
        {"transfer done", [&] { emit transfers->transferCompleted("t-1"); }, notice("transfer_done", "t-1")},
        {"transfer failed", [&] { emit transfers->transferStatusChanged("t-1", "failed"); },
         notice("transfer_failed", "t-1")},
        {"transfer stopped", [&] { emit transfers->transferStatusChanged("t-1", "stopped"); },
         notice("transfer_stopped", "t-1")},
        {"open to path", [&] { events->notifyOpenToPath(QStringLiteral("/Acc/Ordner \u00e4/x.txt")); },
         notice("open_to_path", "/Acc/Ordner \xc3\xa4/x.txt")},
        {"escaped path", [&] { events->notifyOpenToPath(QString::fromUtf8("a\\b\"c\nd\te\rf\bg\fh")); },
         notice("open_to_path", "a\\\\b\\\"c\\nd\\te\\rf\\bg\\fh")},
        {"path cut at a zero", [&] { events->notifyOpenToPath(QString::fromUtf8("ab\0cd", 5)); },
         notice("open_to_path", "ab")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.cause();
        // Both readers are emptied after each cause, so a surplus message from one case shows up
        // as a mismatch in the next.
        for (auto& reader : readers) EXPECT_EQ(c.bytes, reader->next());
    }
    EXPECT_EQ(notice("x", "y"), Core::IpcMessage("x", "y").toJsonString().toStdString());
}

TEST_F(PipeFixture, OneMessagePerChangedPropertyAndOnlyFailedOrStoppedStates) {
    start();
    auto readers = connect(1);
    Reader& reader = *readers[0];
    auto accounts = Core::getAccountManager();
    auto transfers = Core::getTransferManager();
    for (const char* key : {"host", "user", "port"}) emit accounts->changed("acc-2", key, QVariant(1));
    // Three changes to one account give three equal messages: they are not merged, and the
    // property's name is not part of them.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(notice("account_changed", "acc-2"), reader.next());

    // Silent states first; the next message read proves none was sent.
    for (const char* state : {"new", "queued", "initializing", "authenticating", "measuring", "running", "retrying",
                              "willretry", "finished", "stopping", "removed", "Failed", "STOPPED", " failed", ""})
        emit transfers->transferStatusChanged("t-2", state);
    emit transfers->transferStatusChanged("t-2", "failed");
    emit transfers->transferStatusChanged("t-2", "stopped");
    EXPECT_EQ(notice("transfer_failed", "t-2"), reader.next());
    EXPECT_EQ(notice("transfer_stopped", "t-2"), reader.next());
    EXPECT_EQ("<timed out>", [&] {
        char buf[16];
        size_t len;
        // A timeout of 0 asks without waiting, where next() would sit out its full timeout on an
        // empty socket.
        const int rc = plat_pipe_receive(reader.fd, buf, sizeof buf, &len, 0);
        return std::string("<") + plat_pipe_strerror(rc) + ">";
    }());
}

TEST_F(PipeFixture, LateClientsHearOnlyLaterNotices) {
    start();
    events->notifyOpenToPath("/before");  // nobody listens: dropped
    auto readers = connect(1);
    events->notifyOpenToPath("/after");
    // Had "/before" been kept for newcomers, it would be read here first.
    EXPECT_EQ(notice("open_to_path", "/after"), readers[0]->next());
}

TEST_F(PipeFixture, AClientThatGoesAwayCostsTheOthersNothing) {
    start();
    auto readers = connect(3);
    // The server may not have noticed this yet when the two notices go out, so it can still be
    // sending to a closed connection.
    readers[1]->leave();
    events->notifyOpenToPath("/one");
    events->notifyOpenToPath("/two");
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notice("open_to_path", "/one"), readers[i]->next());
        EXPECT_EQ(notice("open_to_path", "/two"), readers[i]->next());  // never "/one" twice
    }
    // The count falls only when the server notices the closed end, hence the wait.
    EXPECT_TRUE(spinUntil([&] { return events->clientCount() == 2; }));
}

TEST_F(PipeFixture, AClientThatStopsReadingHoldsUpNobodyAndIsDroppedWhenItsQueueIsFull) {
    start();
    auto readers = connect(2);
    Reader& reading = *readers[0];
    Reader& stuck = *readers[1];
    // Staying below the queue's limit means neither client can be dropped here, even if no writer
    // thread has run yet.
    const int burst = IpcEvents::kQueueMax - 24;  // the reader's queue can hold it all
    for (int i = 0; i < burst; ++i) ASSERT_TRUE(events->sendMessageToAllClients(QString::number(i)));
    for (int i = 0; i < burst; ++i) ASSERT_EQ(std::to_string(i), reading.next());
    EXPECT_EQ(2, events->clientCount());  // stuck, but not yet too far behind
    // Its thread has begun to fill its socket. On a busy machine that thread
    // may first run only now, and a client dropped before any write has
    // nothing to read.
    ASSERT_TRUE(stuck.hasWaiting());

    // With nobody else listening, keep sending until the stuck one is let go.
    reading.leave();
    // Numbering goes on from the burst, so the stuck reader's messages form one sequence from 0.
    int sent = burst;
    // The bound ends the loop if the client is never dropped; the count check after it then fails.
    while (sent < 200000 && events->clientCount() > 0)
        ASSERT_TRUE(events->sendMessageToAllClients(QString::number(sent++)));
    ASSERT_EQ(0, events->clientCount());
    // What it still reads comes in order, each message once, then the end.
    int expected = 0;
    std::string m;
    while ((m = stuck.next())[0] != '<') ASSERT_EQ(std::to_string(expected++), m);
    EXPECT_EQ("<the other end has gone>", m);
    EXPECT_GT(expected, 0);
    // Fewer than were sent: what was still queued for the client when it was dropped is lost.
    EXPECT_LT(expected, sent);
}

TEST_F(PipeFixture, BothEndsCheckTheOthersUser) {
    record();
    options.peerUid = kOwnUid + 1;  // as if our clients were another user's
    start();
    Reader dropped;
    // Connecting works, since the reader finds its own user at the server's end. The server's
    // refusal shows only as the closed connection on the next read.
    ASSERT_EQ(PLAT_PIPE_OK, dropped.open(events->pipePath()));
    EXPECT_EQ("<the other end has gone>", dropped.next());
    EXPECT_TRUE(spinUntil([&] { return logged("Pipe client of another user refused."); }));
    EXPECT_EQ(0, events->clientCount());

    // A reader that expects another user's server refuses ours.
    Reader refusing;
    EXPECT_EQ(PLAT_PIPE_FOREIGN, refusing.open(events->pipePath(), kOwnUid + 1));
    // A refused connection leaves no descriptor behind for the reader to close.
    EXPECT_EQ(-1, refusing.fd);
}

TEST_F(PipeFixture, AMessageOverTheReadersBufferIsRefusedWhole) {
    record();
    start();
    auto readers = connect(1);
    // The bytes around an empty path, here 40. The letter p takes one byte and no escape, so 2008
    // of them make a message of exactly 2048 bytes, and one more makes 2049.
    const int overhead = Core::IpcMessage("open_to_path", "").toJson().size();
    const QString fits(IpcEvents::kMessageMax - overhead, QLatin1Char('p'));
    events->notifyOpenToPath(fits);
    events->notifyOpenToPath(fits + QStringLiteral("p"));
    events->notifyOpenToPath(QStringLiteral("/after"));
    const std::string whole = readers[0]->next();
    EXPECT_EQ(static_cast<size_t>(IpcEvents::kMessageMax), whole.size());
    // The message that was too long left nothing in the stream, not even a shortened form.
    EXPECT_EQ(notice("open_to_path", "/after"), readers[0]->next());
    EXPECT_TRUE(logged(QStringLiteral("Pipe message of 2049 bytes is longer than 2048 and is not sent")));
    // The limit counts bytes, not characters: 1025 characters would fit, but each takes two bytes.
    EXPECT_FALSE(events->sendMessageToAllClients(QString(1025, QChar(0x00e4))));  // 2050 bytes of UTF-8
}

TEST_F(PipeFixture, ShutdownEndsEveryThreadAndClosesEveryClient) {
    start();
    auto readers = connect(2);
    for (int i = 0; i < 500; ++i) events->sendMessageToAllClients(QString::number(i));  // nobody reads
    const QString path = events->pipePath();
    // A weak reference does not keep the state alive, so it expires once the last owner lets go.
    std::weak_ptr<const void> state = events->sharedState();
    events.reset();
    // Checked without waiting: the destructor must have ended the threads by the time it returns.
    EXPECT_TRUE(state.expired());  // no thread is left holding it
    EXPECT_FALSE(QFile::exists(path));
    for (auto& reader : readers) {
        std::string m;
        // Messages delivered before the shutdown may still be readable, so they are skipped up to
        // the first result code.
        while ((m = reader->next())[0] != '<') {
        }
        EXPECT_EQ("<the other end has gone>", m);
    }
}

TEST_F(PipeFixture, ThePipeLivesInTheRuntimeFolderElseUnderTheDataRoot) {
    // With no folder given, the server picks one itself. The session number 5 from the options
    // ends the file name.
    options.folder.clear();
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path() + "/run");
        start();
        EXPECT_EQ(dir("run") + "/tavela/tavela_drive_ipc5", events->pipePath());
        auto readers = connect(1);
        // Ends the first server while its runtime folder is still set, and before start() builds
        // the second.
        events.reset();
    }
    ScopedEnv unset("XDG_RUNTIME_DIR", nullptr);
    start();
    EXPECT_EQ(dataRoot() + "/var/run/ipc/tavela_drive_ipc5", events->pipePath());
    // Qt reports the owner's rights a second time as those of the current user. Equality also
    // rules out any right for group or others.
    EXPECT_EQ(
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser,
        QFile::permissions(dataRoot() + "/var/run/ipc"));
}

TEST_F(PipeFixture, TheRegistryMakesOnePipeAndReleasesIt) {
    ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path() + "/run");
    QSharedPointer<IpcEvents> first = Core::getIpcEvents();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, Core::getIpcEvents());
    const QString path = first->pipePath();
    // The fixture's options play no part here, so only the part before the session number is
    // compared.
    EXPECT_TRUE(path.startsWith(dir("run") + "/tavela/tavela_drive_ipc"));
    // This reference would keep the pipe alive past releaseManagers(), and its file would still be
    // there.
    first.reset();
    Core::releaseManagers();
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(PipeFixture, ALauncherProcessSeesTheProgramReady) {
    start();
    const QByteArray name = QFile::encodeName(options.startupEvent);
    const std::string timeout = "60000";
    // posix_spawn takes non-const pointers. They point into name and timeout, which must outlive
    // the call.
    char* argv[] = {const_cast<char*>(EVENT_WAITER_PATH), const_cast<char*>(name.constData()),
                    const_cast<char*>(timeout.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so 0 is success.
    ASSERT_EQ(0, posix_spawn(&pid, EVENT_WAITER_PATH, nullptr, nullptr, argv, environ));
    // Nothing waits for the child to be listening first, so the event has to reach it whether it
    // starts waiting before or after this call.
    events->notifyApplicationReady();
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
