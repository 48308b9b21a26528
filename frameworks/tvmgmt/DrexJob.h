// The transfer parameters of a job and how a job turns them, its two
// endpoints, the management port and the log level into the transfer
// program's command line and environment, and starts it; and where the
// transfer program is found.
//
// Thread rule: a job is touched only under the manager's job mutex; the
// program-path functions keep process-wide state and are called by the one
// controlling thread. A released message's record stays with the thread that
// released it, so messages may be built and released on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DrexEndpoints.h"
#include "tvplatform/tv_process.h"

namespace Tavela {
namespace DrexManager {

struct FilterRule {
    int32_t type = 1;  // 1 exclude, any other value include
    std::string pattern;
};

struct HttpFallback {
    std::optional<std::string> argY, argI;
    uint16_t port = 0;
    std::optional<std::string> argLowerX;
    std::optional<std::string> proxyAuthUser, proxyAuthPassword;
};

// What a caller fills to describe a transfer; "set" means non-empty for
// texts and nonzero for numbers and flags.
struct XferParams {
    std::string argF;
    uint16_t tcpPort = 22;
    uint16_t udpPort = 33001;
    uint64_t targetRate = 10000;
    uint64_t minRate = 0;
    bool autoBandwidth = false;
    int32_t cipher = 1;  // 0 none, 1 aes128, 2 aes192, 3 aes256
    int32_t policy = 2;  // 0 fixed, 1 high, 2 fair, 3 low
    bool argD = false;
    int32_t resumePolicy = 2;
    std::string token, cookie, filePassphrase;
    bool precalculateJobSize = false;
    std::string argL, argR;
    uint32_t argZ = 0, argX = 0, argG = 0, argLowerG = 0;
    bool argLowerP = false;
    bool persistent = false;
    bool preserveFileOwnerUid = false, preserveFileOwnerGid = false;
    bool skipSpecialFiles = false, removeEmptyDirectories = false, removeAfterTransfer = false;
    bool removeEmptySourceDirectory = false;
    uint32_t overwritePolicy = 3;  // 1 never, 2 always, 3 diff, 4 older, 5 diff and older
    uint32_t manifest = 2;         // 1 text, 2 none
    std::string manifestPath;
    uint32_t retryTimeout = 0;
    std::vector<std::string> excludePatterns;
    std::string sourcePrefix, sourcePrefix64, srcBase, destinationPath, user;
    bool applyLocalDocroot = false;
    std::string tags, tags64;
    bool managementPortS = false;
    std::string proxy;
    std::vector<FilterRule> filterRules;
    std::shared_ptr<HttpFallback> httpFallback;
    uint32_t fileChecksum = 0;  // 0 none, 1 md5, 2 sha1, 3 sha-512, 4 sha-384, 5 sha-256
    std::string checkSshfp;
    bool ignoreHostKey = false, saveBeforeOverwrite = false;
    std::string partialFileSuffix;
    bool preserveAccessTime = false, preserveModificationTime = false, preserveSourceAccessTime = false;
    bool preserveCreationTime = false;
    int32_t preserveAcls = 0, remotePreserveAcls = 0, preserveXattrs = 0, remotePreserveXattrs = 0;
    bool deleteBeforeTransfer = false;
    std::string moveAfterTransfer;
    uint64_t excludeNewerThan = 0, excludeOlderThan = 0;
};

// A management record built by a job. Releasing it keeps the record as the
// releasing thread's spare for the next message built there: a fresh record
// touches every one of its pages, and a session builds one per added file.
struct MessageRelease {
    void operator()(tv_mgmt_args* msg) const;
};
using MessagePtr = std::unique_ptr<tv_mgmt_args, MessageRelease>;

// At most this many environment entries reach the transfer program.
const size_t kMaxEnvEntries = 10;
const uint32_t kMaxArgX = 1440;

// Job states; the names appear in the manager's log lines.
enum JobState {
    Idle = 0,
    Connecting = 1,
    Authenticating = 2,
    Starting = 3,
    Transferring = 4,
    Failed = 5,
    Finished = 6
};

// What every callback receives about a job. Texts are new copies on the
// runtime heap (FreeJobStats releases them); callbacks must not keep them.
struct JobStats {
    char* jobId = nullptr;
    int32_t state = Idle;
    char* source = nullptr;
    char* destination = nullptr;
    uint16_t port = 0;
    uint64_t targetRate = 0, minRate = 0;
    char* encryption = nullptr;
    char* policy = nullptr;
    uint64_t elapsedMs = 0, bytesWritten = 0, filesFinished = 0, filesFailed = 0;
    uint32_t errorCode = 0;
    char* errorText = nullptr;
    uint64_t bandwidthMeasurement = 0;
    char* cookie = nullptr;
    int32_t version = 2;
    char* host = nullptr;
    int64_t startTimeMs = 0;
    char* token = nullptr;
    uint64_t preTransferBytes = 0, preTransferFiles = 0, lostBytes = 0, transferBytes = 0;
    char* user = nullptr;
    bool remote = false;
    int32_t direction = 1;
    uint32_t delay = 0;
    bool external = false;
    uint64_t transfersAttempted = 0, transfersFailed = 0, transfersPassed = 0, transfersSkipped = 0;
    uint64_t pathScansAttempted = 0, pathScansFailed = 0, pathScansIrregular = 0, pathScansExcluded = 0;
    char* manifestFile = nullptr;
    char* tags = nullptr;
    char* argFile = nullptr;
    uint64_t argIndex = 0, argTransfersAttempted = 0, argTransfersPassed = 0;
};
void FreeJobStats(JobStats& stats);

// A callback target. The manager and the jobs keep their own clones.
class Functor {
public:
    virtual ~Functor() = default;
    virtual Functor* Clone() const = 0;
    virtual void Invoke(int event, const JobStats& job, const FileStats& file) = 0;
    virtual bool Equals(const Functor* other) const = 0;
};

// One call of a callback: whatever it throws goes no further than report,
// which is given the exception's text (null for one of no known type).
void InvokeGuarded(Functor& callback, int event, const JobStats& job, const FileStats& file,
                   void (*report)(const char* what));

// A member function of an object as a callback; two are equal when they
// name the same object and member function.
template <class T>
class CallbackFunctor : public Functor {
public:
    using Method = void (T::*)(int, const JobStats&, const FileStats&);
    CallbackFunctor(T* object, Method method) : object_(object), method_(method) {}
    Functor* Clone() const override { return new CallbackFunctor(object_, method_); }
    void Invoke(int event, const JobStats& job, const FileStats& file) override {
        (object_->*method_)(event, job, file);
    }
    bool Equals(const Functor* other) const override {
        auto* same = dynamic_cast<const CallbackFunctor<T>*>(other);
        return same && same->object_ == object_ && same->method_ == method_;
    }

private:
    T* object_;
    Method method_;
};

struct RateUpdate {
    uint64_t targetRate = 0;
    uint64_t minRate = 0;
    int32_t policy = 2;
};

enum ControlCode {
    ControlNone = 0,
    ControlPause = 1,
    ControlResume = 2,
    ControlCancel = 4,
    ControlTargetRate = 8,
    ControlMinRate = 16,
    ControlPolicy = 32
};

// What the transfer program reported about its session.
struct SessionInfo {
    uint32_t sessionId = 0;
    std::string userStr, user, host;
    uint64_t targetRate = 0, minRate = 0, rateCap = 0;
    int32_t direction = 1;  // 2 receive
    std::string encryption, adaptive, priority;
    bool remote = false;
    uint16_t port = 0;
    uint64_t bandwidthMeasurement = 0;
    std::string cookie;
    int32_t version = 2;
    std::string token, source, destination;
    uint64_t preTransferBytes = 0, preTransferFiles = 0;
    std::string tags, argFile;
    uint64_t argIndex = 0, argTransfersAttempted = 0, argTransfersPassed = 0;
};

const char* JobStateName(int state);

// One transfer run by the manager: copies of the request's endpoints and
// parameters, its id and the launch's extra arguments, the session values the
// program reported, the statistics and the job's own callbacks.
class Job {
public:
    Job(const Location* source, const Location* destination, const XferParams* params, const Functor* callback,
        const std::string& id, const std::string& extraArgs);
    // A connection no launched job claimed: no endpoints, a random id.
    Job();
    virtual ~Job();

    // Ends the connection; every state but Failed becomes Finished.
    virtual void Close();
    virtual void HandleInit(const tv_mgmt_args* msg) { UpdateSess(msg); }
    // Builds the records and calls the manager's global callbacks, then the job's own.
    virtual void InvokeCallback(int event);
    // Tells callback alone what this job's session has reported so far when
    // the session carries cookie: its connecting, then its start. A job that
    // has not connected yet, or has ended, tells nothing.
    void ReplaySessionEvents(Functor& callback, const std::string& cookie);
    virtual void UpdateSessNotif(const tv_mgmt_args* msg);
    virtual void UpdateSess(const tv_mgmt_args* msg);
    virtual void UpdateStats(const tv_mgmt_args* msg);
    virtual void UpdateArgStop(const tv_mgmt_args* msg);
    // Answers a password QUERY (throws SendException when the answer cannot be sent).
    virtual void AnswerQuery(const tv_mgmt_args* msg);
    virtual void SetError(int32_t code, const std::string& text) { stats_.SetError(code, text); }
    virtual void AddCallback(const Functor* callback);
    virtual tv_timeval GetStartTime() const { return startTime_; }

    // Senders: 0, or the send's nonzero result.
    int SendCancel();
    int SendDone();
    int SendDoneLinger();
    int SendPasswordResponse();
    int SendPause();
    int SendResume();
    int SendRateUpdate(int code, const RateUpdate& update);
    // A START message for an added path, owned by the caller (null when a
    // path does not fit a slot).
    MessagePtr BuildStartMessage(const std::string& source, const std::string& destination, uint64_t startByte,
                                 uint64_t endByte) const;
    int Send(const tv_mgmt_args* msg) const;
    void BuildJobStats(JobStats& out) const;

    int socket() const { return socket_; }
    void setSocket(int fd) { socket_ = fd; }
    int state() const { return state_; }
    void setState(int s) { state_ = s; }
    bool persistent() const { return persistent_; }
    bool locked() const { return locked_; }
    void setLocked(bool l) { locked_ = l; }
    bool external() const { return external_; }
    const Stats& stats() const { return stats_; }
    const SessionInfo& session() const { return session_; }
    uint64_t savedTargetRate() const { return savedTargetRate_; }
    uint64_t savedMinRate() const { return savedMinRate_; }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::string GetId() const { return id_; }
    // The password of the remote side: the source when it is remote, else the destination.
    std::string GetPassword() const;

    // The whole command line and the environment entries (at most 10, in
    // order). Throws ValidationException for a value that would change how
    // the line splits where it is written bare, and what the source's file
    // list throws.
    virtual void BuildCmd(std::string& cmd, std::vector<std::string>& env, unsigned short managementPort, int logLevel);
    // Starts the program with only SystemRoot and the entries as its
    // environment; 0 or the start error, kept as the spawn result.
    virtual int BeginXfer(const std::string& cmd, const std::vector<std::string>& env);
    // What tells BeginXfer that the program is up, so that its start's wait
    // ends before the bound (null: the whole bound, or the program's end).
    void setStartWatch(tv_process_started_fn started, void* arg) {
        startWatch_ = started;
        startWatchArg_ = arg;
    }
    int Launch(unsigned short managementPort, int logLevel);
    // " --tags64=" and the tags (Base64 unless already given so).
    void AppendTags(std::string& cmd) const;

    const XferParams* params() const { return params_.get(); }
    LocationImpl* source() const { return source_.get(); }
    LocationImpl* destination() const { return destination_.get(); }
    int spawnResult() const { return spawnResult_; }
    const std::vector<std::unique_ptr<Functor>>& callbacks() const { return callbacks_; }

private:
    std::unique_ptr<LocationImpl> source_, destination_;
    std::vector<std::unique_ptr<Functor>> callbacks_;
    std::unique_ptr<XferParams> params_;
    std::string id_;
    std::string extraArgs_;
    int spawnResult_ = 0;
    tv_process_started_fn startWatch_ = nullptr;
    void* startWatchArg_ = nullptr;
    SessionInfo session_;
    tv_timeval startTime_{};
    int socket_ = -1;
    int state_ = Idle;
    Stats stats_;
    uint64_t savedTargetRate_ = 0, savedMinRate_ = 0;
    bool persistent_ = false, locked_ = false, external_ = false;
    MessagePtr newMessage(int command) const;
};

// The value in double quotes, escaped so that the command-line split gives it
// back unchanged (a quote as \", backslashes before a quote doubled).
std::string QuoteArg(const std::string& value);
// The command line as logged: secrets of URLs and name=value pairs masked.
std::string MaskedCommandLine(const std::string& cmd);

// Fixes the transfer program's path for every later lookup (at most 519 bytes).
void SetTvcpPath(const char* path);
// The path fixed by SetTvcpPath, one found earlier, or the first that exists
// of: the running program's folder, each folder of PATH, the two install
// folders of the other desktop platform; null when none.
const char* FindTvcpPath();

}  // namespace DrexManager
}  // namespace Tavela
