// A job's side of its management connection: the session values taken from
// the program's messages, the statistics updates, the messages the job sends
// and the records handed to callbacks.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "DrexManager.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_sock.h"
#include "tvplatform/tv_uuid.h"

namespace Tavela {
namespace DrexManager {

namespace {

// The length is bounded by the slot size less one, so a slot with no terminator is not read past
// its end; an empty slot gives an empty string.
std::string text(const tv_mgmt_args* msg, int field) {
    return std::string(msg->values[field], strnlen(msg->values[field], TV_MGMT_VALUE_SIZE - 1));
}

// An empty value counts as absent. The Update methods use this to tell "keep what we had" from
// "take the new value".
bool set(const tv_mgmt_args* msg, int field) { return msg->values[field][0] != '\0'; }

// A value longer than the slot is cut and still terminated. Where a cut value would do harm, as
// with the paths in BuildStartMessage, the length has to be checked before the call.
void put(tv_mgmt_args* msg, int field, const std::string& value) {
    snprintf(msg->values[field], TV_MGMT_VALUE_SIZE, "%s", value.c_str());
}

std::string randomId() {
    tv_uuid uuid;
    char id[64] = "";
    TV_IGNORE_RESULT(tv_uuid_generate(&uuid), "fails only for a null argument, never passed here");
    TV_IGNORE_RESULT(tv_uuid_to_str(&uuid, id), "fails only for a null argument, never passed here");
    return id;
}

}  // namespace

// The table is indexed by the state's value, so its order has to follow the state enum. A value
// outside Idle to Finished gives "Unknown" and never reaches the table.
const char* JobStateName(int state) {
    static const char* const names[] = {"Idle",         "Connecting", "Authenticating", "Starting",
                                        "Transferring", "Failed",     "Finished"};
    return state >= Idle && state <= Finished ? names[state] : "Unknown";
}

// A job made without a request gets a random id and is marked external, a mark BuildJobStats hands
// on to callbacks. The start time is what its elapsed time is counted from.
Job::Job() : id_(randomId()), external_(true) {
    TV_IGNORE_RESULT(tv_clock_get_usec(&startTime_), "the monotonic clock does not fail on this platform");
}

void Job::Close() {
    if (tv_log_get_level() >= 1) tv_log_dbg("DREX Manager: [%s] closing DREX Job - sock: %d", id_.c_str(), socket_);
    // Failed is kept so that closing the connection does not hide the failure; every other state
    // becomes Finished.
    if (state_ != Failed) state_ = Finished;
    if (socket_ != -1) {
        tv_sock sock = {socket_};
        tv_err_t rc = tv_sock_close(&sock);
        if (rc != TV_OK) tv_log_err("DREX Manager: [%s] tv_sock_close(%d) = %d", id_.c_str(), socket_, (int)rc);
    }
    // Forgotten even when the close failed: a second Close then leaves the socket alone and cannot
    // hit a descriptor number the system has since given to another connection.
    socket_ = -1;
}

// Two kinds of fields meet here. Those behind set() keep their former value when the message lacks
// them; the rest are overwritten even by nothing. A message with neither Cookie nor User keeps the
// cookie but empties the user.
void Job::UpdateSess(const tv_mgmt_args* msg) {
    SessionInfo& s = session_;
    s.sessionId = static_cast<uint32_t>(number(msg, TV_MGMT_F_SessionId));
    if (set(msg, TV_MGMT_F_UserStr)) s.userStr = text(msg, TV_MGMT_F_UserStr);
    s.user = text(msg, TV_MGMT_F_User);
    s.host = text(msg, TV_MGMT_F_Host);
    s.targetRate = number(msg, TV_MGMT_F_Rate);
    s.minRate = number(msg, TV_MGMT_F_MinRate);
    if (set(msg, TV_MGMT_F_RateCap)) s.rateCap = number(msg, TV_MGMT_F_RateCap);
    // 2 stands for "Receive" in any letter case; everything else, an empty value included, gives
    // 1.
    s.direction = strcasecmp(msg->values[TV_MGMT_F_Direction], "Receive") == 0 ? 2 : 1;
    // The cipher counts only when Encryption is "Yes", and a missing one is then reported as
    // "AES-128". Without "Yes" the result is "None", whatever the Cipher field holds.
    if (strcasecmp(msg->values[TV_MGMT_F_Encryption], "Yes") == 0)
        s.encryption = set(msg, TV_MGMT_F_Cipher) ? text(msg, TV_MGMT_F_Cipher) : "AES-128";
    else
        s.encryption = "None";
    s.adaptive = text(msg, TV_MGMT_F_Adaptive);
    s.priority = text(msg, TV_MGMT_F_Priority);
    s.remote = strcasecmp(msg->values[TV_MGMT_F_Remote], "Yes") == 0;
    s.port = static_cast<uint16_t>(number(msg, TV_MGMT_F_Port));
    if (set(msg, TV_MGMT_F_Cookie)) s.cookie = text(msg, TV_MGMT_F_Cookie);
    // Reduced to 1 or 2 because newMessage writes the job's own messages in the version the
    // program used.
    s.version = msg->version == 1 ? 1 : 2;
    if (set(msg, TV_MGMT_F_Token)) s.token = text(msg, TV_MGMT_F_Token);
    s.source = text(msg, TV_MGMT_F_Source);
    s.destination = text(msg, TV_MGMT_F_Destination);
    if (set(msg, TV_MGMT_F_Tags)) s.tags = text(msg, TV_MGMT_F_Tags);
}

// Rates and pre-transfer figures change only when present, while Adaptive and Priority are always
// taken from the message. SendPause and SendResume later send back the values stored here.
void Job::UpdateSessNotif(const tv_mgmt_args* msg) {
    SessionInfo& s = session_;
    if (set(msg, TV_MGMT_F_Rate)) s.targetRate = number(msg, TV_MGMT_F_Rate);
    if (set(msg, TV_MGMT_F_MinRate)) s.minRate = number(msg, TV_MGMT_F_MinRate);
    s.adaptive = text(msg, TV_MGMT_F_Adaptive);
    s.priority = text(msg, TV_MGMT_F_Priority);
    if (set(msg, TV_MGMT_F_BWMeasurement)) s.bandwidthMeasurement = number(msg, TV_MGMT_F_BWMeasurement);
    if (set(msg, TV_MGMT_F_PreTransferBytes)) s.preTransferBytes = number(msg, TV_MGMT_F_PreTransferBytes);
    if (set(msg, TV_MGMT_F_PreTransferFiles)) s.preTransferFiles = number(msg, TV_MGMT_F_PreTransferFiles);
}

// A field missing from the message leaves the value of the previous argument in place.
void Job::UpdateArgStop(const tv_mgmt_args* msg) {
    SessionInfo& s = session_;
    if (set(msg, TV_MGMT_F_File)) s.argFile = text(msg, TV_MGMT_F_File);
    if (set(msg, TV_MGMT_F_DrexFileArgIndex)) s.argIndex = number(msg, TV_MGMT_F_DrexFileArgIndex);
    if (set(msg, TV_MGMT_F_ArgTransfersAttempted))
        s.argTransfersAttempted = number(msg, TV_MGMT_F_ArgTransfersAttempted);
    if (set(msg, TV_MGMT_F_ArgTransfersPassed)) s.argTransfersPassed = number(msg, TV_MGMT_F_ArgTransfersPassed);
}

void Job::UpdateStats(const tv_mgmt_args* msg) {
    // Progress and error commands each update their own part of the statistics; the counters below
    // are refreshed for every command, including those the switch passes over.
    switch (msg->command) {
    case TV_MGMT_STATS:
    case TV_MGMT_STOP:
    case TV_MGMT_SKIP: stats_.UpdateProgress(msg); break;
    case TV_MGMT_ERROR:
    case TV_MGMT_FILEERROR: stats_.UpdateError(msg); break;
    default: break;
    }
    stats_.UpdateCounters(msg);
}

// Only the exact text "PASSWORD", in capitals, is answered; other queries change nothing. The
// state moves to Authenticating before the send, so it stays there when the send fails and
// SendException is thrown.
void Job::AnswerQuery(const tv_mgmt_args* msg) {
    if (strcmp(msg->values[TV_MGMT_F_Query], "PASSWORD") != 0) return;
    state_ = Authenticating;
    if (SendPasswordResponse() != 0) {
        tv_log_err("DREX Manager: [%s] error sending passwd rsp message (throwing exception)", id_.c_str());
        throw SendException("error sending passwd rsp message");
    }
}

void Job::AddCallback(const Functor* callback) {
    // The job stores its own clone, so the caller keeps ownership of the functor it passed. A null
    // callback is ignored.
    if (callback) callbacks_.emplace_back(callback->Clone());
}

namespace {
// The last record released on this thread, ready for the next message.
thread_local std::unique_ptr<tv_mgmt_args> spareMessage;

// Empties every slot of a record. Only a slot's first byte tells whether it
// holds a value, so the rest of the 600 KiB is left alone: clearing all of it
// for every added file cost more than building and sending the message.
void emptySlots(tv_mgmt_args* msg) {
    msg->version = 0;
    msg->command = 0;
    for (auto& slot : msg->values) slot[0] = '\0';
}
}  // namespace

// The deleter of MessagePtr. Each thread keeps at most one spare record: when two messages are
// alive on a thread, the first released becomes the spare and the second is deleted.
void MessageRelease::operator()(tv_mgmt_args* msg) const {
    if (!spareMessage)
        spareMessage.reset(msg);
    else
        delete msg;
}

// Taking the spare leaves its place empty, so a second message built while the first is alive gets
// a record of its own. Each message starts with the session's version and id; callers add only the
// fields their command needs.
MessagePtr Job::newMessage(int command) const {
    MessagePtr msg(spareMessage ? spareMessage.release() : new tv_mgmt_args);
    // Nothing of the record's previous message is written or read.
    emptySlots(msg.get());
    msg->version = static_cast<uint16_t>(session_.version == 1 ? 1 : 2);
    msg->command = command;
    put(msg.get(), TV_MGMT_F_SessionId, std::to_string(session_.sessionId));
    return msg;
}

// The tv_sock is a plain wrapper for the job's descriptor, which stays open and owned by the job.
// As AnswerQuery relies on, a result other than 0 means failure.
int Job::Send(const tv_mgmt_args* msg) const {
    tv_sock sock = {socket_};
    return tv_mgmt_send_msg(&sock, msg);
}

// The temporary message lives until the end of the statement, so its record goes back to the spare
// only after Send has returned.
int Job::SendCancel() { return Send(newMessage(TV_MGMT_CANCEL).get()); }
int Job::SendDone() { return Send(newMessage(TV_MGMT_DONE).get()); }

int Job::SendDoneLinger() {
    MessagePtr msg = newMessage(TV_MGMT_DONE);
    put(msg.get(), TV_MGMT_F_Operation, "Linger");
    return Send(msg.get());
}

int Job::SendPasswordResponse() {
    MessagePtr msg = newMessage(TV_MGMT_QUERYRSP);
    put(msg.get(), TV_MGMT_F_Password, GetPassword());
    return Send(msg.get());
}

// The rates are saved before the zeros go out, because a later notification from the program can
// replace the session's values through UpdateSessNotif. With a target of 100000, pause sends "0"
// and SendResume sends "100000" again.
int Job::SendPause() {
    savedTargetRate_ = session_.targetRate;
    savedMinRate_ = session_.minRate;
    MessagePtr msg = newMessage(TV_MGMT_RATE);
    put(msg.get(), TV_MGMT_F_Rate, "0");
    put(msg.get(), TV_MGMT_F_MinRate, "0");
    put(msg.get(), TV_MGMT_F_Adaptive, session_.adaptive);
    put(msg.get(), TV_MGMT_F_Priority, session_.priority);
    return Send(msg.get());
}

// Uses the rates SendPause saved, not the session's current ones, so it relies on a pause having
// come first.
int Job::SendResume() {
    MessagePtr msg = newMessage(TV_MGMT_RATE);
    put(msg.get(), TV_MGMT_F_Rate, std::to_string(savedTargetRate_));
    put(msg.get(), TV_MGMT_F_MinRate, std::to_string(savedMinRate_));
    put(msg.get(), TV_MGMT_F_Adaptive, session_.adaptive);
    put(msg.get(), TV_MGMT_F_Priority, session_.priority);
    return Send(msg.get());
}

// The code is a set of bits, and only the chosen fields are filled; the others leave as empty
// slots. The session values are not touched here.
int Job::SendRateUpdate(int code, const RateUpdate& update) {
    MessagePtr msg = newMessage(TV_MGMT_RATE);
    if (code & ControlTargetRate) put(msg.get(), TV_MGMT_F_Rate, std::to_string(update.targetRate));
    if (code & ControlMinRate) put(msg.get(), TV_MGMT_F_MinRate, std::to_string(update.minRate));
    if (code & ControlPolicy) {
        // Policy 0 gives Fixed with priority 1, 1 gives Adaptive with 1, 3 gives Trickle with 2,
        // and 2 or any other value gives Adaptive with 2. BuildJobStats maps these pairs back to
        // names.
        put(msg.get(), TV_MGMT_F_Adaptive, update.policy == 0 ? "Fixed" : update.policy == 3 ? "Trickle" : "Adaptive");
        put(msg.get(), TV_MGMT_F_Priority, update.policy == 0 || update.policy == 1 ? "1" : "2");
    }
    return Send(msg.get());
}

MessagePtr Job::BuildStartMessage(const std::string& source, const std::string& destination, uint64_t startByte,
                                  uint64_t endByte) const {
    // A path must leave room for the terminator. Refusing it with a null result, which callers
    // have to check, avoids sending a cut path that names another file.
    if (source.size() >= TV_MGMT_VALUE_SIZE || destination.size() >= TV_MGMT_VALUE_SIZE) return nullptr;
    MessagePtr msg = newMessage(TV_MGMT_START);
    put(msg.get(), TV_MGMT_F_Source, source);
    put(msg.get(), TV_MGMT_F_Destination, destination);
    // No range is sent when both ends are 0. A start of 0 with an end of 1048576 gives
    // "0:1048576".
    if (startByte || endByte)
        put(msg.get(), TV_MGMT_F_FileBytes, std::to_string(startByte) + ":" + std::to_string(endByte));
    return msg;
}

// The texts are copies that belong to the record, so each call needs a FreeJobStats once the
// record is no longer used.
void Job::BuildJobStats(JobStats& out) const {
    const SessionInfo& s = session_;
    out.jobId = copyText(id_);
    out.state = state_;
    out.source = copyText(s.source);
    out.destination = copyText(s.destination);
    out.port = s.port;
    out.targetRate = s.targetRate;
    out.minRate = s.minRate;
    out.encryption = copyText(s.encryption);
    // Adaptive decides first and priority only splits what is left: "1" is High, anything else is
    // Fair. A session that has reported neither field therefore shows as Fair.
    const char* policy = strcasecmp(s.adaptive.c_str(), "Fixed") == 0     ? "Fixed"
                         : strcasecmp(s.adaptive.c_str(), "Trickle") == 0 ? "Low"
                         : s.priority == "1"                              ? "High"
                                                                          : "Fair";
    out.policy = copyText(policy);
    out.elapsedMs = Stats::ElapsedMs(startTime_);
    out.bytesWritten = stats_.get_total_bytes_written();
    out.filesFinished = stats_.filesFinished;
    out.filesFailed = stats_.filesFailed;
    out.errorCode = static_cast<uint32_t>(stats_.errorCode);
    out.errorText = copyText(stats_.errorText);
    out.bandwidthMeasurement = s.bandwidthMeasurement;
    out.cookie = copyText(s.cookie);
    out.version = s.version;
    out.host = copyText(s.host);
    out.startTimeMs = static_cast<int64_t>(startTime_.tv_sec) * 1000 + startTime_.tv_usec / 1000;
    out.token = copyText(s.token);
    out.preTransferBytes = s.preTransferBytes;
    out.preTransferFiles = s.preTransferFiles;
    out.lostBytes = stats_.lostBytes;
    out.transferBytes = stats_.transferBytes;
    out.user = copyText(s.user);
    out.remote = s.remote;
    out.direction = s.direction;
    out.delay = stats_.delay;
    out.external = external_;
    out.transfersAttempted = stats_.transfersAttempted;
    out.transfersFailed = stats_.transfersFailed;
    out.transfersPassed = stats_.transfersPassed;
    out.transfersSkipped = stats_.transfersSkipped;
    out.pathScansAttempted = stats_.pathScansAttempted;
    out.pathScansFailed = stats_.pathScansFailed;
    out.pathScansIrregular = stats_.pathScansIrregular;
    out.pathScansExcluded = stats_.pathScansExcluded;
    out.manifestFile = copyText(stats_.manifestFile);
    out.tags = copyText(s.tags);
    out.argFile = copyText(s.argFile);
    out.argIndex = s.argIndex;
    out.argTransfersAttempted = s.argTransfersAttempted;
    out.argTransfersPassed = s.argTransfersPassed;
}

// Stops whatever a callback throws, so one failing callback neither ends the calling thread nor
// keeps the next from running. The report function gets the exception's text, valid only during
// that call, or null when the thrown object carries none.
void InvokeGuarded(Functor& callback, int event, const JobStats& job, const FileStats& file,
                   void (*report)(const char* what)) {
    try {
        callback.Invoke(event, job, file);
    } catch (const Exception& e) {
        report(e.message.c_str());
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report(nullptr);
    }
}

namespace {
// What a job's callback threw, in the job's log.
void reportJobCallbackFailure(const char* what) {
    if (what)
        tv_log_err("DREX Manager Job: Unexpected exception during callback (%s)", what);
    else
        tv_log_err("DREX Manager Job: Unexpected exception during callback");
}
}  // namespace

// One snapshot serves all callbacks, the global ones first and then the job's own. It is freed on
// return, so a callback must copy what it wants to keep.
void Job::InvokeCallback(int event) {
    JobStats job;
    FileStats file;
    BuildJobStats(job);
    stats_.FillFileStats(file, session_.rateCap);
    // CurrentInstance never creates a manager, so an event that arrives when none exists reaches
    // only the job's own callbacks.
    if (ManagerImpl* manager = CurrentInstance()) manager->InvokeGlobalCallbacks(event, job, file);
    for (const auto& f : callbacks_) InvokeGuarded(*f, event, job, file, reportJobCallbackFailure);
    FreeJobStats(job);
    FreeFileStats(file);
}

void Job::ReplaySessionEvents(Functor& callback, const std::string& cookie) {
    // Connecting and Authenticating were reported as SessionConnecting,
    // Starting and Transferring came after a SessionStart.
    if (state_ < Connecting || state_ > Transferring || session_.cookie != cookie) return;
    // Both replayed events carry the job's values as they are now, not as they were when the event
    // first happened.
    JobStats job;
    FileStats file;
    BuildJobStats(job);
    stats_.FillFileStats(file, session_.rateCap);
    InvokeGuarded(callback, SessionConnecting, job, file, reportJobCallbackFailure);
    // A job still Connecting or Authenticating replays one event; from Starting on it replays two,
    // in their original order.
    if (state_ >= Starting) InvokeGuarded(callback, SessionStart, job, file, reportJobCallbackFailure);
    FreeJobStats(job);
    FreeFileStats(file);
}

}  // namespace DrexManager
}  // namespace Tavela
