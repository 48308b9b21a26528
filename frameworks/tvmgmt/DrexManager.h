// The transfer manager: a process-wide singleton that runs transfer jobs for
// the sync side. Each job starts one transfer program that connects back to
// the manager's loopback management socket; one handler thread reads their
// DREXMGR messages, moves the jobs through their states and reports every
// step to callbacks. Callers control running jobs by messages sent on the
// job's connection.
//
// Thread rule: callers' threads plus one handler thread. jobMutex guards the
// job table and every job; callbackMutex guards the global callbacks; lock
// order jobMutex before callbackMutex. Callbacks run on the handler thread
// with jobMutex held and must not call back into the manager. GetInstance
// and Destroy may be called from any thread (sessions made at the same time
// share the one manager); a process-wide mutex orders them.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "DrexJob.h"
#include "tvplatform/tv_mutex.h"
#include "tvplatform/tv_thread.h"

namespace Tavela {
namespace DrexManager {

struct JobRequest {
    Location* source = nullptr;
    Location* destination = nullptr;
    XferParams* params = nullptr;  // may be null: defaults
};

enum Event {
    BandwidthNotification = 0,
    SessionConnecting = 1,
    FileError = 2,
    FileStarted = 3,
    FileStop = 4,
    Progress = 5,
    Notification = 6,
    SessionError = 7,
    SessionStart = 8,
    SessionDone = 9,
    FileSkipped = 10,
    ArgumentStop = 11
};

// One file of AddSourcePaths: what AddSourcePath takes, and on return whether
// its START message left whole or the text AddSourcePath would have thrown.
struct SourcePath {
    std::string source, destination;
    uint64_t startByte = 0, endByte = 0;
    bool handed = false;
    std::string failure;
};

class Manager {
public:
    virtual char* LaunchJob(JobRequest* request, const Functor* callback) = 0;
    virtual void ControlJob(int code, const RateUpdate* update, const char* jobId) = 0;
    virtual void AddSourcePath(const char* jobId, const char* source, const char* destination, uint64_t startByte,
                               uint64_t endByte) = 0;
    // AddSourcePath for every path in order, the START messages of one call
    // written to the job's connection in one write. A path refused on its
    // own leaves the others going; after a failed write the paths whose
    // message did not leave whole are not handed over.
    virtual void AddSourcePaths(const char* jobId, std::vector<SourcePath>& paths) = 0;
    virtual void CancelJob(const char* jobId) = 0;
    virtual void StopJob(const char* jobId) = 0;
    virtual void LockPersistentJob(const char* jobId) = 0;
    virtual void RemoveJob(const char* jobId) = 0;
    virtual void AddCallback(const char* jobId, const Functor* callback) = 0;
    virtual void AddGlobalCallback(const Functor* callback) = 0;
    virtual void RemoveGlobalCallback(const Functor* callback) = 0;
    virtual char** GetJobIdList() = 0;
    virtual JobStats* GetJobStats(JobStats* out, const char* jobId) = 0;
    virtual bool PublishPortFile(bool publish) = 0;
    virtual void SetLogLevel(int level) = 0;
    virtual ~Manager() = default;
};

class ManagerImpl : public Manager {
public:
    enum State { Created = 1, Running = 2, Stopped = 3 };

    explicit ManagerImpl(bool ownLog);
    ~ManagerImpl() override;

    char* LaunchJob(JobRequest* request, const Functor* callback) override;
    void ControlJob(int code, const RateUpdate* update, const char* jobId) override;
    void AddSourcePath(const char* jobId, const char* source, const char* destination, uint64_t startByte,
                       uint64_t endByte) override;
    void AddSourcePaths(const char* jobId, std::vector<SourcePath>& paths) override;
    void CancelJob(const char* jobId) override;
    void StopJob(const char* jobId) override;
    void LockPersistentJob(const char* jobId) override;
    void RemoveJob(const char* jobId) override;
    void AddCallback(const char* jobId, const Functor* callback) override;
    void AddGlobalCallback(const Functor* callback) override;
    void RemoveGlobalCallback(const Functor* callback) override;
    char** GetJobIdList() override;
    JobStats* GetJobStats(JobStats* out, const char* jobId) override;
    bool PublishPortFile(bool publish) override;
    void SetLogLevel(int level) override;

    char* ExtendedLaunchJob(JobRequest* request, const Functor* callback, const char* extraArgs);
    // AddGlobalCallback for a caller whose sessions carry cookie: the
    // sessions with that cookie that reached the manager before the callback
    // did are told to it at once (Job::ReplaySessionEvents), in one step with
    // its addition, so that each event reaches it exactly once.
    void AddGlobalCallbackFor(const Functor* callback, const std::string& cookie);
    // Called by every job for every event, on the handler thread.
    void InvokeGlobalCallbacks(int event, const JobStats& job, const FileStats& file);

    void Start();
    void Stop();
    int state() const { return state_; }
    uint16_t managementPort() const { return managementPort_; }
    int logLevel() const { return logLevel_; }

    // The handler thread's body.
    void RunHandler();

private:
    Job* FindJob(const char* jobId);  // under jobMutex; throws JobNotFoundException
    // The START message of path for the job, checked and written as
    // AddSourcePath sends it, and the job's connection in fd; throws what
    // AddSourcePath throws.
    std::string StartMessageBytes(const char* jobId, const SourcePath& path, int& fd);
    void Init();
    void DoWork();
    void AcceptConnection();
    int ReadJobMessage(int sock);
    int ReadOneMessage(int sock, tv_mgmt_reader* reader);
    void ProcessDrexMsg(Job* job, const tv_mgmt_args* msg);
    void HandleLostConnection(int sock);
    void CheckInitTimeouts();
    void PurgeClosedSockets();
    void AbortAllJobs();
    bool WritePortFile();

    std::atomic<int> state_{Created};  // read by the handler thread, set by the controlling one
    int listenSocket_ = -1;
    // In every wait of the handler thread, written by Stop: the thread ends
    // when asked, not when its wait runs out. -1 when none could be made
    // (the waits then end by their time only).
    int wakeFd_ = -1;
    uint16_t managementPort_ = 0;
    tv_thread handlerThread_{};
    bool threadStarted_ = false;
    std::map<std::string, std::unique_ptr<Job>> jobs_;
    std::list<int> connections_;
    std::vector<int> closedSockets_;
    // Each connection's reader: bytes received past a message's end wait
    // there for the next read.
    struct ConnectionReader {
        explicit ConnectionReader(int fd) { tv_mgmt_reader_init(&reader, tv_sock{fd}); }
        ~ConnectionReader() { tv_mgmt_reader_free(&reader); }
        ConnectionReader(const ConnectionReader&) = delete;
        ConnectionReader& operator=(const ConnectionReader&) = delete;
        tv_mgmt_reader reader;
    };
    std::map<int, std::unique_ptr<ConnectionReader>> readers_;
    int logLevel_ = 0;
    bool portFilePublished_ = false;
    bool ownsLog_ = false;
    tv_mutex jobMutex_;
    tv_mutex callbackMutex_;
    std::list<std::unique_ptr<Functor>> globalCallbacks_;
    std::unique_ptr<tv_mgmt_args> message_;  // one record, reused for every read
};

// The singleton, created and started on the first call.
ManagerImpl* GetInstance(bool ownLog);
// The singleton when one exists; never creates one.
ManagerImpl* CurrentInstance();
void Destroy();
// The port file's path ("<install root>var/run/tavela/drexmgr.<user>.<n>.optport"), or null.
const char* GetPortFilePath();

// Test seams: the INIT wait (20000 ms) and the handler's select wait (1000 ms).
void SetInitTimeoutMs(int ms);
void SetHandlerWaitMs(int ms);

}  // namespace DrexManager
}  // namespace Tavela
