// The event pipe client (see Ipc.h).
#include "Ipc.h"

#include <rapidjson/document.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <vector>

#include "AppError.h"
#include "CoreApi.h"
#include "JsonText.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "com_text.h"
#include "plat_pipe.h"
#include "plat_session.h"
#include "shell_nsapi.h"
#include "tvplatform/tv_log.h"

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

namespace Didez {

const FieldList& IpcMessage::schema() {
    static const FieldList list{
        field<IpcMessage>(&IpcMessage::type, JsonAttrib("type", false)),
        field<IpcMessage>(&IpcMessage::data, JsonAttrib("data", false)),
    };
    return list;
}

namespace {

constexpr size_t kPathMax = 4096;

void trace(int level, const char* line) {
    if (tv_log_get_level() >= level) tv_log_dbg("%s", line);
}

// A message the client takes: one JSON object whose "type" and "data", when
// present, are texts. Anything else is not an event of the program.
std::shared_ptr<IpcMessage> readMessage(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    if (doc.HasParseError() || !doc.IsObject()) return nullptr;
    for (const char* member : {"type", "data"}) {
        const auto found = doc.FindMember(member);
        if (found != doc.MemberEnd() && !found->value.IsString()) return nullptr;
    }
    return fromJsonText<IpcMessage>(text);
}

// The listener calls of the events, by "type".
enum class Event { None, Accounts, Settings, Started, Stopped, Done, Failed, OpenToPath };

struct EventName {
    const char* type;
    Event event;
    const char* line;  // level-1 line
};
constexpr EventName kEvents[] = {
    {"account_added", Event::Accounts, "IPC event: Accounts changed"},
    {"account_changed", Event::Accounts, "IPC event: Accounts changed"},
    {"account_removed", Event::Accounts, "IPC event: Accounts changed"},
    {"settings_changed", Event::Settings, "IPC event: Settings changed"},
    {"transfer_started", Event::Started, "IPC event: Transfer started"},
    {"transfer_stopped", Event::Stopped, "IPC event: Transfer stopped"},
    {"transfer_done", Event::Done, "IPC event: Transfer done"},
    {"transfer_failed", Event::Failed, "IPC event: Transfer failed"},
    {"open_to_path", Event::OpenToPath, nullptr},
};

void call(IpcListener* listener, Event event, const std::string& data) {
    switch (event) {
    case Event::Accounts: listener->onAccountsChanged(); break;
    case Event::Settings: listener->onSettingsChanged(); break;
    case Event::Started: listener->onTransferStarted(data); break;
    case Event::Stopped: listener->onTransferStopped(data); break;
    case Event::Done: listener->onTransferDone(data); break;
    case Event::Failed: listener->onTransferFailed(data); break;
    default: break;
    }
}

}  // namespace

class Ipc::State {
public:
    explicit State(Options options) : options(std::move(options)) {}

    const Options options;
    std::atomic<bool> stopped{false};
    std::shared_ptr<CoreApi> coreApi;  // set before the thread exists

    std::mutex listenersMutex;
    std::vector<IpcListener*> listeners;

    std::mutex endMutex;
    std::condition_variable wake;  // stop wakes a pause
    std::condition_variable endedCv;
    bool threadMade = false;
    bool ended = false;
    std::atomic<pid_t> threadId{0};

    std::string pipePath() const {
        std::string folder = options.folder;
        if (folder.empty()) {
            char chosen[kPathMax];
            const std::string root = driveDataDir();
            if (plat_pipe_folder(root.c_str(), chosen, sizeof chosen) != PLAT_PIPE_OK) return {};
            folder = chosen;
        }
        char path[kPathMax];
        if (plat_pipe_path(folder.c_str(), plat_session_id(), path, sizeof path) != PLAT_PIPE_OK) return {};
        return path;
    }

    bool mustExit() const { return isUnloading() || stopped || !coreApi || isLoadedInCore(); }

    void pause() {
        std::unique_lock<std::mutex> lock(endMutex);
        wake.wait_for(lock, std::chrono::milliseconds(options.pollMs), [this] { return stopped.load(); });
    }

    void signalStop() {
        std::lock_guard<std::mutex> lock(endMutex);
        stopped = true;
        wake.notify_all();
    }

    void markEnded() {
        std::lock_guard<std::mutex> lock(endMutex);
        ended = true;
        endedCv.notify_all();
    }

    void waitEnded() {
        std::unique_lock<std::mutex> lock(endMutex);
        endedCv.wait(lock, [this] { return !threadMade || ended; });
    }

    void run() {
        threadId = static_cast<pid_t>(gettid());
        while (true) {
            pause();
            if (mustExit()) {
                trace(2, "IPC: Exiting pipe thread");
                break;
            }
            int fd = -1;
            try {
                cycle(&fd);
            } catch (const std::exception& e) {
                tv_log_err("IPC error: %s", e.what());
            } catch (...) {
                tv_log_err("IPC error: %s", "unknown error");
            }
            if (fd >= 0) close(fd);
        }
    }

    // One connection: connect, check, poll and dispatch until it breaks.
    void cycle(int* fd) {
        coreApi->resetCoreUrl();
        tv_log_dbg("IPC: attempting connection");
        const std::string path = pipePath();
        if (path.empty()) {
            trace(2, "IPC: Could not open pipe: no pipe folder.");
            return;
        }
        const int rc = plat_pipe_connect(path.c_str(), static_cast<unsigned>(geteuid()), fd);
        if (rc == PLAT_PIPE_FOREIGN) {
            // Not the program of this user: nothing it sends is read.
            tv_log_err("IPC: refused a pipe server that runs for another user: %s", path.c_str());
            *fd = -1;
            return;
        }
        if (rc != PLAT_PIPE_OK) {
            if (tv_log_get_level() >= 2) tv_log_dbg("IPC: Could not open pipe. GLE=%d", errno);
            *fd = -1;
            return;
        }
        trace(2, "IPC: Pipe opened. Setting message mode");
        notifyConnected();
        readLoop(fd);
    }

    void readLoop(int* fd) {
        std::vector<char> buffer(PLAT_PIPE_MESSAGE_MAX);
        while (true) {
            if (mustExit()) break;
            pause();
            if (mustExit()) break;
            do {
                size_t len = 0;
                const int rc = plat_pipe_receive(*fd, buffer.data(), buffer.size(), &len, 0);
                if (rc == PLAT_PIPE_TIMEOUT) break;
                if (rc != PLAT_PIPE_OK) {
                    // Too long, closed or failed: the connection is made anew.
                    if (tv_log_get_level() >= 2)
                        tv_log_dbg("IPC: ReadFile from pipe failed. GLE=%d (%s)", rc, plat_pipe_strerror(rc));
                    trace(2, "IPC: Pipe broken");
                    return;
                }
                dispatch(std::string(buffer.data(), len));
            } while (options.drainPerPoll && !mustExit());
        }
        trace(2, "IPC: Pipe broken");
    }

    std::vector<IpcListener*> currentListeners() {
        std::lock_guard<std::mutex> lock(listenersMutex);
        return listeners;
    }

    void notifyConnected() {
        for (IpcListener* listener : currentListeners()) {
            // One listener's failure must not keep the others from catching up.
            try {
                listener->onPipeConnected();
            } catch (const std::exception& e) {
                tv_log_err("Error occured during IPC connection handling: %s", e.what());
            } catch (...) {
                tv_log_err("Error occured during IPC connection handling: %s", "unknown error");
            }
        }
    }

    void dispatch(const std::string& text) {
        if (tv_log_get_level() >= 1) tv_log_dbg("IPC message received: %s", text.c_str());
        const std::shared_ptr<IpcMessage> message = readMessage(text);
        if (!message) {
            tv_log_err("IPC message failed to parse");
            return;
        }
        const EventName* name = nullptr;
        for (const EventName& candidate : kEvents)
            if (message->type == candidate.type) {
                name = &candidate;
                break;
            }
        if (!name) {
            tv_log_err("Unknown IPC message type received: %s", text.c_str());
            return;
        }
        try {
            if (name->line) trace(1, name->line);
            if (name->event == Event::OpenToPath) {
                TV_IGNORE_RESULT(OS::navigateToPath(tvcom::utf8ToUtf16(message->data)),
                                 "a window that cannot be turned stays where it is");
                return;
            }
            const std::vector<IpcListener*> current = currentListeners();
            const std::string data = message->data;
            for (IpcListener* listener : current) call(listener, name->event, data);
        } catch (const std::exception& e) {
            tv_log_err("Error occured during IPC handling: %s", e.what());
        } catch (...) {
            tv_log_err("Error occured during IPC handling: %s", "unknown error");
        }
    }
};

Ipc::Ipc() : Ipc(Options()) {}

Ipc::Ipc(Options options) : m_state(std::make_shared<State>(std::move(options))) {}

Ipc::~Ipc() {
    stop();
    std::lock_guard<std::mutex> guard(m_mutex);
    std::lock_guard<std::mutex> lock(m_state->listenersMutex);
    m_state->listeners.clear();
}

void Ipc::start() {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_state->stopped) return;
    if (!m_state->coreApi) m_state->coreApi = Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>();
    if (isLoadedInCore()) return;
    {
        std::lock_guard<std::mutex> lock(m_state->endMutex);
        if (m_state->threadMade) return;
        m_state->threadMade = true;
    }
    // The thread owns one share of the state until it ends.
    auto* share = new std::shared_ptr<State>(m_state);
    auto routine = [](void* data) -> DWORD {
        std::unique_ptr<std::shared_ptr<State>> owned(static_cast<std::shared_ptr<State>*>(data));
        (*owned)->run();
        (*owned)->markEnded();
        return 0;
    };
    if (!SHCreateThread(routine, share, 0, nullptr)) {
        delete share;
        tv_log_err("IPC: the pipe thread could not be started");
        m_state->markEnded();
    }
}

void Ipc::requestStop() { m_state->signalStop(); }

void Ipc::stop() {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_state->signalStop();
    }
    // A listener that stops the pipe must not wait for its own thread; and
    // the wait holds no lock, so work on the thread that leads to start (which
    // then does nothing) cannot hang on it.
    if (m_state->threadId.load() == static_cast<pid_t>(gettid())) return;
    m_state->waitEnded();
}

void Ipc::addListener(IpcListener* listener) {
    std::lock_guard<std::mutex> guard(m_mutex);
    std::lock_guard<std::mutex> lock(m_state->listenersMutex);
    m_state->listeners.push_back(listener);
}

void Ipc::onIpcMessage(const std::string& text) { m_state->dispatch(text); }

std::string Ipc::pipePath() const { return m_state->pipePath(); }

bool Ipc::running() const {
    std::lock_guard<std::mutex> lock(m_state->endMutex);
    return m_state->threadMade && !m_state->ended;
}

}  // namespace Didez
