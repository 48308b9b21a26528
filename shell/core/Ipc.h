// The extension's client of the program's event pipe: one background thread
// per process connects to the pipe of its own session ("tavela_drive_ipc"
// and the session number, in the folder plat_pipe_folder picks), polls it
// once a second, reads each message (at most 2048 bytes) as a JSON object of
// "type" and "data", and hands account, settings and transfer events to the
// listeners on that thread, in registration order. "open_to_path" turns an
// open window to a path of the namespace.
//
// The server is authenticated before anything is read: one running for
// another user is refused, closed and tried again a poll later. A message
// that cannot be read, a foreign exception of a listener or a failure of a
// cycle is logged; the thread lives on.
//
// The thread is a shell worker (SHCreateThread), so a host about to unload
// the library waits for it with tvshell::waitShellThreads. requestStop only
// signals it (what the library's detach does); stop also waits for its end,
// except on the pipe thread itself, where it only signals.
//
// Thread rule: start, stop, requestStop and addListener may come from any
// thread and are serialised by one mutex, which stop does not hold while it
// waits; the pipe thread never takes it and calls the listeners without it. Listeners are registered before the first
// start (the module does so in its configuration) and must outlive the pipe
// thread.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"

namespace Didez {

class CoreApi;

// What the event pipe tells. Called on the pipe thread; data is the message's
// "data" text (the transfer id of transfer events), shared by all listeners
// of one message.
class IpcListener {
public:
    virtual void onAccountsChanged() = 0;
    virtual void onSettingsChanged() = 0;
    virtual void onTransferStarted(const std::string& data) = 0;
    virtual void onTransferStopped(const std::string& data) = 0;
    virtual void onTransferDone(const std::string& data) = 0;
    virtual void onTransferFailed(const std::string& data) = 0;
    // Each time a connection to the program is made, before its first
    // message is read: what the program told while no client listened is
    // lost, so a listener waiting on an event asks the program here.
    virtual void onPipeConnected() {}

protected:
    ~IpcListener() = default;
};

// One event of the pipe.
struct IpcMessage {
    TAVELA_JSON_RECORD(IpcMessage)
    std::string type;
    std::string data;
};

class Ipc {
public:
    static constexpr int kPollMs = 1000;

    struct Options {
        // The pause before each connection attempt and each poll.
        int pollMs = kPollMs;
        // Read every waiting message at a poll instead of one.
        bool drainPerPoll = false;
        // The pipe's folder; "" means the one plat_pipe_folder picks for the
        // program's data folder.
        std::string folder;
    };

    Ipc();
    explicit Ipc(Options options);
    Ipc(const Ipc&) = delete;
    Ipc& operator=(const Ipc&) = delete;
    // stop, then forgets the listeners without touching them.
    virtual ~Ipc();

    // Starts the pipe thread once per object: not after stop, not inside the
    // program, not when a thread was made before (even one that ended). The
    // container's AppError when no local-API client is registered.
    void start();
    // Asks the thread to end at its next check; returns at once.
    void requestStop();
    // requestStop, then waits for the thread to end (not on the thread
    // itself). Later starts do nothing.
    void stop();
    void addListener(IpcListener* listener);

    // Reads and dispatches one message text (the pipe thread's step; public
    // for the module's tests of single events).
    void onIpcMessage(const std::string& text);

    // "<folder>/tavela_drive_ipc<session>", built afresh for each attempt;
    // "" when no folder can be had.
    std::string pipePath() const;
    bool running() const;

private:
    // What the pipe thread works on; it holds a share of it, so an object
    // destroyed on another thread leaves it nothing dangling.
    class State;

    std::shared_ptr<State> m_state;
    std::mutex m_mutex;
};

}  // namespace Didez

TAVELA_STRUCT_NAME(Didez::IpcMessage)
TAVELA_CLASS_NAME(Didez::Ipc)
