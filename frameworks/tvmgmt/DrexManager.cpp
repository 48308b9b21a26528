// The transfer manager: the singleton, its listening management socket, the
// handler thread that pairs connections with jobs and applies their messages,
// the control operations callers run on jobs, and the port file.
#include "DrexManager.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>

#include "plat_peer.h"
#include "tvplatform/tv_fdset.h"
#include "tvplatform/tv_file.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_mask.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_sock.h"
#include "tvplatform/tv_time.h"
#include "tvplatform/tv_user.h"
#include "tvplatform/tv_uuid.h"

namespace Tavela {
namespace DrexManager {

namespace {

const int kListenBacklog = 10;
const int kInitTimeoutDefaultMs = 20000;
const int kHandlerWaitDefaultMs = 1000;
const int kMaxLogLevel = 4;
const size_t kMaxPortFilePath = 519;
const char kLogFile[] = "tavela-drexmanager.log";

ManagerImpl* g_instance = nullptr;
// Orders GetInstance and Destroy; the handler thread never takes it.
std::mutex g_instanceMutex;
int g_initTimeoutMs = kInitTimeoutDefaultMs;
int g_handlerWaitMs = kHandlerWaitDefaultMs;
std::string g_portFilePath;
bool g_portFilePathBuilt = false;

void* handlerEntry(void* arg) {
    static_cast<ManagerImpl*>(arg)->RunHandler();
    return nullptr;
}

// Fields whose values never reach the log.
bool secretField(int field) {
    return field == TV_MGMT_F_Password || field == TV_MGMT_F_Token || field == TV_MGMT_F_Cookie;
}

std::string userString(const tv_mgmt_args* msg) { return msg->values[TV_MGMT_F_UserStr]; }

// A launched job seen from the launching thread while its program starts.
struct StartWatch {
    tv_mutex* mutex;
    const std::map<std::string, std::unique_ptr<Job>>* jobs;
    std::string id;

    // Nonzero once the program has reported back or the job is gone.
    static int reported(void* arg) {
        const auto* watch = static_cast<const StartWatch*>(arg);
        MutexGuard guard(watch->mutex);
        const auto it = watch->jobs->find(watch->id);
        return it == watch->jobs->end() || it->second->state() != Idle;
    }
};

}  // namespace

void SetInitTimeoutMs(int ms) { g_initTimeoutMs = ms > 0 ? ms : kInitTimeoutDefaultMs; }
void SetHandlerWaitMs(int ms) { g_handlerWaitMs = ms > 0 ? ms : kHandlerWaitDefaultMs; }

const char* GetPortFilePath() {
    if (g_portFilePathBuilt) return g_portFilePath.empty() ? nullptr : g_portFilePath.c_str();
    const char* program = FindTvcpPath();
    if (!program) return nullptr;
    // A backslash is a character of a folder's name here: the install root
    // is found, and the path cleaned, as a name of this system only.
    const std::filesystem::path folder = std::filesystem::path(program).lexically_normal().parent_path();
    if (folder.empty() || folder == folder.root_path() || folder.parent_path().empty()) return nullptr;
    std::string root = folder.parent_path().string();  // the install root above tvcp's folder
    if (root.back() != '/') root += '/';
    char user[256];
    tv_timeval now;
    if (tv_get_user_name(user, sizeof user) != TV_OK || tv_clock_get_usec(&now) != TV_OK) return nullptr;
    char text[kMaxPortFilePath + 1];
    int n = snprintf(text, sizeof text, "%svar/run/tavela/drexmgr.%s.%ld.optport", root.c_str(), user,
                     static_cast<long>(now.tv_usec));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text || std::strchr(text, '\n')) return nullptr;
    g_portFilePath = std::filesystem::path(text).lexically_normal().string();
    g_portFilePathBuilt = true;
    return g_portFilePath.c_str();
}

ManagerImpl* CurrentInstance() { return g_instance; }

ManagerImpl* GetInstance(bool ownLog) {
    // Sessions made at the same time each ask for the manager: one of them
    // makes and starts it, the others wait and share it.
    std::lock_guard<std::mutex> hold(g_instanceMutex);
    if (!g_instance) g_instance = new ManagerImpl(ownLog);
    // A manager whose first start failed is started again, rather than left
    // without a handler thread.
    if (g_instance->state() != ManagerImpl::Running) g_instance->Start();
    return g_instance;
}

void Destroy() {
    std::lock_guard<std::mutex> hold(g_instanceMutex);
    if (!g_instance) return;
    g_instance->Stop();
    delete g_instance;
    g_instance = nullptr;
}

ManagerImpl::ManagerImpl(bool ownLog) : ownsLog_(ownLog), message_(new tv_mgmt_args) {
    if (ownLog) {
        TV_IGNORE_RESULT(tv_log_init(TV_LOG_KIND_DEFAULT, kLogFile),
                         "the own log is optional; the program runs without one");
        tv_log_set_enabled(1);
        tv_log_set_debug(0);
    }
    TV_IGNORE_RESULT(tv_clock_init(), "the monotonic clock does not fail on this platform");
    TV_IGNORE_RESULT(tv_mutex_init(&jobMutex_), "a default mutex initialises without failure on this platform");
    TV_IGNORE_RESULT(tv_mutex_init(&callbackMutex_), "a default mutex initialises without failure on this platform");
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ManagerImpl::~ManagerImpl() {
    {
        MutexGuard guard(&jobMutex_);
        jobs_.clear();
    }
    tv_log_msg("DREX Manager: deleting DREX Manager");
    if (listenSocket_ >= 0) close(listenSocket_);
    if (wakeFd_ >= 0) close(wakeFd_);
    for (int fd : connections_) close(fd);
    TV_IGNORE_RESULT(tv_mutex_destroy(&jobMutex_), "tear-down: nothing is left to do if it fails");
    TV_IGNORE_RESULT(tv_mutex_destroy(&callbackMutex_), "tear-down: nothing is left to do if it fails");
    if (ownsLog_) tv_log_close();
}

void ManagerImpl::Start() {
    if (state_ == Running) return;
    if (!FindTvcpPath()) throw Exception("tvcp not found");
    tv_log_msg("DREX Manager: starting DREX Manager version %s", "0.0.0.0");
    state_ = Running;
    try {
        Init();
    } catch (...) {
        state_ = Stopped;
        throw;
    }
    if (tv_thread_create(&handlerThread_, handlerEntry, this) != TV_OK) {
        tv_log_err("DREX Manager: error spawning DREX handler thread, errno=%d (throwing exception)", errno);
        state_ = Stopped;
        throw Exception("error spawning handler thread");
    }
    threadStarted_ = true;
}

void ManagerImpl::Init() {
    if (listenSocket_ >= 0) close(listenSocket_);
    listenSocket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenSocket_ < 0 || setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listenSocket_, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
        tv_log_err("DREX Manager: can't bind server socket, errno=%d (throwing exception)", errno);
        throw SocketException("error binding server socket");
    }
    socklen_t len = sizeof sin;
    if (getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
        tv_log_err("DREX Manager: can't read server socket info, errno=%d (throwing exception)", errno);
        throw SocketException("error reading server socket info");
    }
    managementPort_ = ntohs(sin.sin_port);
    tv_log_msg("DREX Manager: DREX Manager started on port %hu", managementPort_);
    if (listen(listenSocket_, kListenBacklog) != 0) {
        tv_log_err("DREX Manager: can't set socket listen number, errno=%d (throwing exception)", errno);
        throw SocketException("error setting socket listen number");
    }
}

void ManagerImpl::Stop() {
    if (state_ == Running) {
        state_ = Stopped;
        if (wakeFd_ >= 0) {
            const uint64_t one = 1;
            TV_IGNORE_RESULT(write(wakeFd_, &one, sizeof one),
                             "the counter is readable whether or not this adds to it");
        }
        if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: joining on drex manager listener thread");
        if (threadStarted_) {
            tv_err_t rc = tv_thread_join(&handlerThread_);
            if (rc != TV_OK)
                tv_log_err("DREX Manager: error stopping DREX Manager thread (%d)", static_cast<int>(rc));
            else if (tv_log_get_level() >= 1)
                tv_log_dbg("DREX Manager: stopping DREX Manager thread");
            threadStarted_ = false;
        }
    } else if (threadStarted_) {
        // The thread ended by itself (AbortAllJobs): reap it.
        TV_IGNORE_RESULT(tv_thread_join(&handlerThread_), "shutting down: the thread is gone either way");
        threadStarted_ = false;
    }
    PublishPortFile(false);
}

// ---- the handler thread ---------------------------------------------------

void ManagerImpl::RunHandler() {
    try {
        DoWork();
    } catch (const Exception& e) {
        tv_log_err("Internal error in DREX management - %s", e.message.c_str());
        AbortAllJobs();
    } catch (...) {
        tv_log_err("Unexpected internal error in DREX management");
        AbortAllJobs();
    }
}

void ManagerImpl::DoWork() {
    while (state_ == Running) {
        tv_fdset rs, es;
        TV_IGNORE_RESULT(tv_fdset_clear(&rs), "fails only for a null set, never passed here");
        TV_IGNORE_RESULT(tv_fdset_clear(&es), "fails only for a null set, never passed here");
        for (int fd : connections_) {
            if (fd == -1) continue;
            TV_IGNORE_RESULT(tv_fdset_add(tv_sock{fd}, &rs), "fails only for a null set, never passed here");
            TV_IGNORE_RESULT(tv_fdset_add(tv_sock{fd}, &es), "fails only for a null set, never passed here");
        }
        TV_IGNORE_RESULT(tv_fdset_add(tv_sock{listenSocket_}, &rs), "fails only for a null set, never passed here");
        if (wakeFd_ >= 0)
            TV_IGNORE_RESULT(tv_fdset_add(tv_sock{wakeFd_}, &rs), "fails only for a null set, never passed here");
        tv_timeval wait = {g_handlerWaitMs / 1000, (g_handlerWaitMs % 1000) * 1000};
        int ready = 0;
        tv_err_t rc = tv_select(&rs, nullptr, &es, &wait, &ready);
        if (rc != TV_OK) {
            if (rc != TV_EINTR && rc != TV_EWOULDBLOCK && rc != TV_EMSGSIZE && rc != TV_ECONNRESET) {
                tv_log_err("DREX Manager: non recoverable error selecting DREX Job sock, errno=%d",
                           static_cast<int>(rc));
                AbortAllJobs();
                return;
            }
        } else {
            if (wakeFd_ >= 0 && tv_fdset_isset(tv_sock{wakeFd_}, &rs)) {
                uint64_t count = 0;
                TV_IGNORE_RESULT(read(wakeFd_, &count, sizeof count),
                                 "only empties the counter; a failure leaves it for the next wait");
            }
            if (tv_fdset_isset(tv_sock{listenSocket_}, &rs)) AcceptConnection();
            if (tv_log_get_level() >= 2) tv_log_dbg("DREX Manager: checking monitoring messages (ready=%d)", ready);
            std::vector<int> current(connections_.begin(), connections_.end());
            for (int fd : current) {
                if (tv_log_get_level() >= 2)
                    tv_log_dbg("DREX Manager: entered jsock checking loop - list has %u jsocks",
                               static_cast<unsigned>(connections_.size()));
                bool failed = tv_fdset_isset(tv_sock{fd}, &es);
                if (tv_fdset_isset(tv_sock{fd}, &rs) && ReadJobMessage(fd) != 0) failed = true;
                if (failed) {
                    HandleLostConnection(fd);
                    closedSockets_.push_back(fd);
                }
            }
        }
        CheckInitTimeouts();
        PurgeClosedSockets();
    }
}

void ManagerImpl::AcceptConnection() {
    int fd = accept(listenSocket_, nullptr, nullptr);
    if (fd < 0) {
        tv_log_err("DREX Manager: error accepting new DREX connection, errno=%d", errno);
        return;
    }
    // Only programs of this user may report to the manager.
    if (plat_peer_check(fd) != PLAT_PEER_SAME) {
        tv_log_err("DREX Manager: refused management connection from another user");
        close(fd);
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    connections_.push_back(fd);
    readers_[fd].reset(new ConnectionReader(fd));
}

// Every message the connection's reader holds whole, and the one the socket's
// readiness announced: bytes a receive took past a message stay in the reader,
// where the next wait would not see them.
int ManagerImpl::ReadJobMessage(int fd) {
    std::unique_ptr<ConnectionReader>& entry = readers_[fd];
    if (!entry) entry.reset(new ConnectionReader(fd));
    tv_mgmt_reader* reader = &entry->reader;
    for (;;) {
        if (ReadOneMessage(fd, reader) != 0) return -1;
        // A DONE or ERROR closed the connection: what follows is dropped.
        if (std::find(closedSockets_.begin(), closedSockets_.end(), fd) != closedSockets_.end()) return 0;
        if (tv_mgmt_reader_pending(reader) == 0) return 0;
    }
}

int ManagerImpl::ReadOneMessage(int fd, tv_mgmt_reader* reader) {
    tv_mgmt_args* msg = message_.get();
    int rc = tv_mgmt_reader_read(reader, msg);
    if (rc == TV_MGMT_READ_INVALID) {
        tv_log_err("DREX Manager: parsing error in DREX message");
        return 0;
    }
    if (rc == TV_MGMT_READ_CLOSED) {
        tv_log_err("DREX Manager: connection lost while reading a management message");
        return -1;
    }
    if (rc == TV_MGMT_READ_ERROR) {
        tv_log_err("DREX Manager: error reading DREX message");
        return -1;
    }
    if (rc < 0) return 0;
    if (tv_log_get_level() >= 1)
        tv_log_dbg("DREX Manager: now processing %s", tv_mgmt_cmd2str(static_cast<unsigned>(msg->command)));
    if (tv_log_get_level() >= 2)
        for (int f = 0; f < TV_MGMT_NUM_FIELDS; ++f)
            if (msg->values[f][0])
                tv_log_dbg("DREX Manager: %s=%s", tv_mgmt_field2str(static_cast<unsigned>(f)),
                           secretField(f) ? TV_MASK_TEXT : msg->values[f]);
    MutexGuard guard(&jobMutex_);
    Job* job = nullptr;
    for (auto& entry : jobs_)
        if (fd > 0 && entry.second->socket() == fd) {
            job = entry.second.get();
            break;
        }
    if (!job) {
        if (tv_log_get_level() >= 2) tv_log_dbg("DREX Manager: didn't find job matching socket");
        auto it = jobs_.find(userString(msg));
        if (it != jobs_.end()) job = it->second.get();
    }
    if (!job) {
        if (tv_log_get_level() >= 2)
            tv_log_dbg("DREX Manager: user string (%s) NOT found in job list - this is an external session",
                       userString(msg).c_str());
        std::unique_ptr<Job> external(new Job());
        job = external.get();
        jobs_.emplace(job->GetId(), std::move(external));
    }
    job->setSocket(fd);
    try {
        ProcessDrexMsg(job, msg);
    } catch (const SendException& e) {
        tv_log_err("DREX Manager: [%s] send error while processing management message (%s)", userString(msg).c_str(),
                   e.message.c_str());
    }
    return 0;
}

void ManagerImpl::ProcessDrexMsg(Job* job, const tv_mgmt_args* msg) {
    int event = -1;
    switch (msg->command) {
    case TV_MGMT_QUERY:
        job->AnswerQuery(msg);  // sets Authenticating for a password query
        event = SessionConnecting;
        break;
    case TV_MGMT_STATS:
        job->setState(Transferring);
        job->UpdateStats(msg);
        event = job->stats().newFile ? FileStarted : Progress;
        break;
    case TV_MGMT_STOP:
        job->UpdateStats(msg);
        event = FileStop;
        break;
    case TV_MGMT_ERROR: {
        job->setState(Failed);
        job->UpdateStats(msg);
        closedSockets_.push_back(job->socket());
        job->Close();
        unsigned code = static_cast<unsigned>(MessageNumber(msg->values[TV_MGMT_F_Code]));
        tv_log_err("DREX Manager: received ERROR msg, error=%u, %s", code, tv_mgmt_err2str(code));
        event = SessionError;
        break;
    }
    case TV_MGMT_DONE:
        job->setState(Finished);
        job->UpdateStats(msg);
        closedSockets_.push_back(job->socket());
        job->Close();
        event = SessionDone;
        break;
    case TV_MGMT_FILEERROR: {
        job->UpdateStats(msg);
        unsigned code = static_cast<unsigned>(MessageNumber(msg->values[TV_MGMT_F_Code]));
        tv_log_err("DREX Manager: received FILEERROR msg, error=%u, %s", code, tv_mgmt_err2str(code));
        event = FileError;
        break;
    }
    case TV_MGMT_SESSION:
        job->setState(Starting);
        job->UpdateSess(msg);
        event = SessionStart;
        break;
    case TV_MGMT_NOTIFICATION:
        job->UpdateSessNotif(msg);
        event = msg->values[TV_MGMT_F_BWMeasurement][0] ? BandwidthNotification : Notification;
        break;
    case TV_MGMT_INIT:
        job->setState(Connecting);
        job->HandleInit(msg);
        event = SessionConnecting;
        break;
    case TV_MGMT_SKIP:
        job->UpdateStats(msg);
        event = FileSkipped;
        break;
    case TV_MGMT_ARGSTOP:
        job->setState(Transferring);
        job->UpdateArgStop(msg);
        event = ArgumentStop;
        break;
    default: break;
    }
    if (event >= 0) job->InvokeCallback(event);
}

namespace {
void failUnexpectedly(Job* job) {
    job->setState(Failed);
    if (job->stats().errorCode == 0)
        job->SetError(job->stats().filesFinished > 0 ? 2 : 27, "Transfer failed unexpectedly");
    job->Close();
    job->InvokeCallback(SessionError);
}
}  // namespace

void ManagerImpl::HandleLostConnection(int fd) {
    MutexGuard guard(&jobMutex_);
    for (auto& entry : jobs_)
        if (fd > 0 && entry.second->socket() == fd) {
            failUnexpectedly(entry.second.get());  // closes the socket
            return;
        }
    close(fd);  // a connection without a job is only dropped
}

void ManagerImpl::CheckInitTimeouts() {
    MutexGuard guard(&jobMutex_);
    for (auto& entry : jobs_) {
        Job* job = entry.second.get();
        if (job->state() != Idle) continue;
        if (Stats::ElapsedMs(job->GetStartTime()) <= static_cast<uint64_t>(g_initTimeoutMs)) continue;
        tv_log_err("DREX Manager: error - INIT not received after %d seconds. Closing mgmt socket.",
                   g_initTimeoutMs / 1000);
        job->setState(Failed);
        job->Close();
        job->SetError(11, job->spawnResult() != 0 ? "unable to start tvcp process" : "tvcp process timed out");
        job->InvokeCallback(SessionError);
    }
}

void ManagerImpl::PurgeClosedSockets() {
    for (int fd : closedSockets_) {
        connections_.remove(fd);
        readers_.erase(fd);
    }
    closedSockets_.clear();
}

void ManagerImpl::AbortAllJobs() {
    {
        MutexGuard guard(&jobMutex_);
        for (auto& entry : jobs_) failUnexpectedly(entry.second.get());
    }
    state_ = Stopped;
    PublishPortFile(false);
}

// ---- operations -----------------------------------------------------------

Job* ManagerImpl::FindJob(const char* jobId) {
    auto it = jobId ? jobs_.find(jobId) : jobs_.end();
    if (it == jobs_.end()) throw JobNotFoundException("error locating DREX Job");
    return it->second.get();
}

char* ManagerImpl::LaunchJob(JobRequest* request, const Functor* callback) {
    return ExtendedLaunchJob(request, callback, "");
}

char* ManagerImpl::ExtendedLaunchJob(JobRequest* request, const Functor* callback, const char* extraArgs) {
    if (state_ != Running) throw Exception("DREX Manager is not running");
    if (!request) throw ValidationException("no transfer request");
    // Defaults for a request without parameters stay the manager's own: the
    // caller gets back nothing it has to free.
    XferParams defaults;
    XferParams params = request->params ? *request->params : defaults;
    if (!request->params) tv_log_msg("DREX Manager: Warning... no XferParams specified, assuming defaults.");
    auto holdsPath = [](const Location* loc) {
        auto* impl = dynamic_cast<const LocationImpl*>(loc);
        return impl && impl->GetPathCount() > 0;
    };
    if (params.persistent && (holdsPath(request->source) || holdsPath(request->destination)))
        throw ValidationException(
            "To start a persistent session do not add any paths to Source or Destination objects");
    if (!params.persistent && !holdsPath(request->source)) {
        tv_log_msg("DREX Manager: Warning... no source file specified, assuming persistent transfer.");
        params.persistent = true;
    }
    if (params.autoBandwidth) {
        if (params.minRate > 100)
            throw ValidationException(
                "Invalid minimum rate. When auto bandwidth detection is enabled, this value must be between 0 and "
                "100.");
        if (params.targetRate > 100)
            throw ValidationException(
                "Invalid target rate. When auto bandwidth detection is enabled, this value must be between 0 and "
                "100.");
    }
    tv_uuid uuid;
    char id[64] = "";
    TV_IGNORE_RESULT(tv_uuid_generate(&uuid), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_to_str(&uuid, id), "fails only for a null argument, never passed here");
    std::unique_ptr<Job> job(
        new Job(request->source, request->destination, &params, callback, id, extraArgs ? extraArgs : ""));
    std::string cmd;
    std::vector<std::string> env;
    job->BuildCmd(cmd, env, managementPort_, logLevel_);
    Job* raw = job.get();
    // The start waits for the program only until it has reported (its INIT
    // moves the job out of Idle) or left the table; a persistent job's
    // program never ends by itself, so the start's whole bound is time lost.
    StartWatch watch{&jobMutex_, &jobs_, id};
    raw->setStartWatch(&StartWatch::reported, &watch);
    {
        MutexGuard guard(&jobMutex_);
        jobs_.emplace(id, std::move(job));
    }
    const int started = raw->BeginXfer(cmd, env);
    raw->setStartWatch(nullptr, nullptr);
    if (started != 0) {
        MutexGuard guard(&jobMutex_);
        jobs_.erase(id);
        throw XferException("Unable to start tvcp");
    }
    return strdup(id);
}

namespace {

// A job that finished or failed takes no more messages.
bool hasEnded(const Job* job) { return job->state() == Finished || job->state() == Failed; }

// Stop and linger apply only to a persistent job that is still running;
// what names the operation in the exception.
void requireRunningPersistentJob(const Job* job, const char* id, const char* what) {
    if (!job->persistent()) {
        tv_log_err("DREX Manager: [%s] this job is not persistent - use CancelJob instead (throwing exception)", id);
        throw InvalidOperationException("this job is not persistent - use CancelJob instead");
    }
    if (hasEnded(job)) {
        tv_log_err("DREX Manager: [%s] job already stopped: %s (throwing exception)", id, JobStateName(job->state()));
        throw StateException(std::string("error ") + what + " job - already stopped");
    }
}

// rc of a send: 0, or the failure logged with the message's name and thrown.
void requireSent(int rc, const char* id, const char* messageName,
                 const char* failure = "error sending DREX management message") {
    if (rc == 0) return;
    tv_log_err("DREX Manager: [%s] can't send %s message (err=%d, throwing exception)", id, messageName, rc);
    throw SendException(failure);
}

}  // namespace

std::string ManagerImpl::StartMessageBytes(const char* jobId, const SourcePath& path, int& fd) {
    const char* id = jobId ? jobId : "";
    const char* source = path.source.c_str();
    const char* destination = path.destination.c_str();
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] Adding path src: %s dst: %s", id, source, destination);
    MessagePtr msg;
    {
        MutexGuard guard(&jobMutex_);
        Job* job = FindJob(jobId);
        const char* stateName = JobStateName(job->state());
        if (hasEnded(job)) {
            tv_log_err("DREX Manager: [%s] can't add source in current state: %s (throwing exception)", id, stateName);
            throw StateException("can't add source in current state");
        }
        if (!job->persistent()) {
            tv_log_err("DREX Manager: [%s] can't add source to a non-persistent job : %s (throwing exception)", id,
                       stateName);
            throw StateException("job not persistent - can't add source");
        }
        if (job->locked()) {
            tv_log_err(
                "DREX Manager: [%s] can't add source to a job locked by LockPersistentJob : %s (throwing exception)",
                id, stateName);
            throw StateException("Persistent session locked - cannot add source path. Was LockPersistentJob called ?");
        }
        fd = job->socket();
        msg = job->BuildStartMessage(path.source, path.destination, path.startByte, path.endByte);
    }
    if (fd == -1) {
        tv_log_err("DREX Manager: [%s] Can't add source path - invalid socket (throwing exception)", id);
        throw StateException("Can't add source path - invalid socket");
    }
    if (!msg) {
        tv_log_err("DREX Manager: [%s] Can't add source path - invalid message (throwing exception)", id);
        throw StateException("Can't add source path - invalid message");
    }
    std::string bytes(TV_MGMT_MAX_MESSAGE, '\0');
    int len = TV_MGMT_MAX_MESSAGE;
    requireSent(tv_mgmt_write_msg_buf(&bytes[0], &len, msg.get()), id, "start",
                "Can't add source path - error sending DREX management message");
    bytes.resize(static_cast<size_t>(len));
    return bytes;
}

void ManagerImpl::AddSourcePath(const char* jobId, const char* source, const char* destination, uint64_t startByte,
                                uint64_t endByte) {
    std::vector<SourcePath> one(1);
    one[0].source = source ? source : "";
    one[0].destination = destination ? destination : "";
    one[0].startByte = startByte;
    one[0].endByte = endByte;
    int fd = -1;
    const std::string bytes = StartMessageBytes(jobId, one[0], fd);
    tv_sock sock = {fd};
    size_t sent = 0;
    requireSent(tv_mgmt_send_bytes(&sock, bytes.data(), bytes.size(), &sent), jobId ? jobId : "", "start",
                "Can't add source path - error sending DREX management message");
}

void ManagerImpl::AddSourcePaths(const char* jobId, std::vector<SourcePath>& paths) {
    std::string batch;
    std::vector<size_t> ends(paths.size(), 0);  // a path's end in batch; 0: not in it
    int fd = -1;
    for (size_t i = 0; i < paths.size(); ++i) {
        paths[i].handed = false;
        paths[i].failure.clear();
        try {
            batch += StartMessageBytes(jobId, paths[i], fd);
            ends[i] = batch.size();
        } catch (const Exception& e) {
            paths[i].failure = e.message;
        }
    }
    if (batch.empty()) return;
    tv_sock sock = {fd};
    size_t sent = 0;
    const int rc = tv_mgmt_send_bytes(&sock, batch.data(), batch.size(), &sent);
    // One line for the write; each path not handed over carries its failure.
    if (sent < batch.size())
        tv_log_err("DREX Manager: [%s] can't send %s messages (err=%d, %zu of %zu bytes sent)", jobId ? jobId : "",
                   "start", rc, sent, batch.size());
    // A path is handed over when its whole message left; the transfer
    // program drops a message cut short with the connection.
    for (size_t i = 0; i < paths.size(); ++i) {
        if (ends[i] == 0) continue;
        if (ends[i] <= sent)
            paths[i].handed = true;
        else
            paths[i].failure = "Can't add source path - error sending DREX management message";
    }
}

void ManagerImpl::CancelJob(const char* jobId) {
    const char* id = jobId ? jobId : "";
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] Canceling job", id);
    MutexGuard guard(&jobMutex_);
    Job* job = FindJob(jobId);
    if (hasEnded(job)) {
        tv_log_err("DREX Manager: [%s] job already stopped: %s (throwing exception)", id, JobStateName(job->state()));
        throw StateException("error cancelling job - already stopped");
    }
    requireSent(job->SendCancel(), id, "cancel");
}

void ManagerImpl::StopJob(const char* jobId) {
    const char* id = jobId ? jobId : "";
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] Stopping job", id);
    MutexGuard guard(&jobMutex_);
    Job* job = FindJob(jobId);
    requireRunningPersistentJob(job, id, "stopping");
    requireSent(job->SendDone(), id, "done");
}

void ManagerImpl::LockPersistentJob(const char* jobId) {
    const char* id = jobId ? jobId : "";
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] Stopping job with 'linger' option", id);
    MutexGuard guard(&jobMutex_);
    Job* job = FindJob(jobId);
    requireRunningPersistentJob(job, id, "stopping");
    requireSent(job->SendDoneLinger(), id, "done-linger");
    job->setLocked(true);
}

void ManagerImpl::ControlJob(int code, const RateUpdate* update, const char* jobId) {
    const char* id = jobId ? jobId : "";
    MutexGuard guard(&jobMutex_);
    Job* job = FindJob(jobId);
    if (hasEnded(job)) {
        tv_log_err("DREX Manager: [%s] can't control job in current state: %s (throwing exception)", id,
                   JobStateName(job->state()));
        throw StateException("error controlling job in current state");
    }
    const int rateBits = ControlTargetRate | ControlMinRate | ControlPolicy;
    bool isRate = code != ControlNone && code != ControlPause && code != ControlResume && code != ControlCancel;
    if (isRate && (code & rateBits) && !update) {
        tv_log_err("DREX Manager: [%s] can't send null update params in management message (throwing exception)", id);
        throw SendException("error sending null update params in management message");
    }
    int rc = 0;
    if (code == ControlNone) return;
    if (code == ControlPause)
        rc = job->SendPause();
    else if (code == ControlResume)
        rc = job->SendResume();
    else if (code == ControlCancel)
        rc = job->SendCancel();
    else
        rc = job->SendRateUpdate(code, update ? *update : RateUpdate());
    requireSent(rc, id, "control");
}

void ManagerImpl::RemoveJob(const char* jobId) {
    const char* id = jobId ? jobId : "";
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: Remove job [%s]", id);
    MutexGuard guard(&jobMutex_);
    Job* job = FindJob(jobId);
    if (job->state() != Finished && job->state() != Failed) {
        tv_log_err("DREX Manager: [%s] can't remove job in current state: %s (throwing exception)", id,
                   JobStateName(job->state()));
        throw StateException("error removing job in current state");
    }
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] removing job - sock: %d", id, job->socket());
    jobs_.erase(id);
}

void ManagerImpl::AddCallback(const char* jobId, const Functor* callback) {
    const char* id = jobId ? jobId : "";
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] adding callback to job", id);
    MutexGuard guard(&jobMutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        tv_log_err("DREX Manager: [%s] can't add callback to job - doesn't exist (throwing exception)", id);
        throw JobNotFoundException("error locating DREX Job");
    }
    it->second->AddCallback(callback);
}

void ManagerImpl::AddGlobalCallback(const Functor* callback) {
    if (!callback) return;
    MutexGuard guard(&callbackMutex_);
    globalCallbacks_.emplace_back(callback->Clone());
}

void ManagerImpl::AddGlobalCallbackFor(const Functor* callback, const std::string& cookie) {
    if (!callback) return;
    // Messages are acted on and reported under jobMutex: none can fall
    // between the replay and the addition.
    MutexGuard jobs(&jobMutex_);
    MutexGuard guard(&callbackMutex_);
    globalCallbacks_.emplace_back(callback->Clone());
    Functor& added = *globalCallbacks_.back();
    for (auto& entry : jobs_) entry.second->ReplaySessionEvents(added, cookie);
}

void ManagerImpl::RemoveGlobalCallback(const Functor* callback) {
    if (!callback) return;
    MutexGuard guard(&callbackMutex_);
    for (auto it = globalCallbacks_.begin(); it != globalCallbacks_.end(); ++it)
        if (callback->Equals(it->get())) {
            globalCallbacks_.erase(it);
            return;
        }
}

namespace {
// What a callback registered with the manager threw, in the manager's log.
void reportCallbackFailure(const char* what) {
    if (what)
        tv_log_err("DREX Manager: Unexpected exception during callback: %s", what);
    else
        tv_log_err("DREX Manager: Unexpected exception during callback");
}
}  // namespace

void ManagerImpl::InvokeGlobalCallbacks(int event, const JobStats& job, const FileStats& file) {
    MutexGuard guard(&callbackMutex_);
    for (const auto& f : globalCallbacks_) InvokeGuarded(*f, event, job, file, reportCallbackFailure);
}

char** ManagerImpl::GetJobIdList() {
    MutexGuard guard(&jobMutex_);
    char** list = static_cast<char**>(calloc(jobs_.size() + 1, sizeof(char*)));
    if (!list) return nullptr;
    size_t i = 0;
    for (const auto& entry : jobs_) list[i++] = strdup(entry.first.c_str());
    return list;
}

JobStats* ManagerImpl::GetJobStats(JobStats* out, const char* jobId) {
    const char* id = jobId ? jobId : "";
    MutexGuard guard(&jobMutex_);
    auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        tv_log_err("DREX Manager: [%s] can't get job stats - doesn't exist (throwing exception)", id);
        throw JobNotFoundException("error locating DREX Job");
    }
    if (out) it->second->BuildJobStats(*out);
    return out;
}

void ManagerImpl::SetLogLevel(int level) {
    logLevel_ = level > kMaxLogLevel ? kMaxLogLevel : level;
    if (ownsLog_) {
        tv_log_set_debug(logLevel_ > 0 ? 1 : 0);
        tv_log_set_level(logLevel_);
    }
}

bool ManagerImpl::WritePortFile() {
    const char* path = GetPortFilePath();
    if (!path) return false;
    std::string digits = std::to_string(managementPort_);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write(fd, digits.data(), digits.size()) == static_cast<ssize_t>(digits.size());
    if (fd >= 0) close(fd);
    if (!ok) {
        tv_log_err("DREX Manager: Unable to publish portfile at path \"%s\"", path);
        return false;
    }
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: Published portfile at path \"%s\"", path);
    portFilePublished_ = true;
    return true;
}

bool ManagerImpl::PublishPortFile(bool publish) {
    if (publish) return portFilePublished_ ? true : WritePortFile();
    if (const char* path = GetPortFilePath())
        TV_IGNORE_RESULT(tv_file_delete(path), "best-effort removal of a temporary or stale file");
    portFilePublished_ = false;
    return true;
}

}  // namespace DrexManager
}  // namespace Tavela
