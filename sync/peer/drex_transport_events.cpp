// The transfer channel's job events: which events a transport keeps, the
// states of its push and pull sessions, finished files taken out of the
// queues (received ones handed to the Consumer as results), the file and
// rate reports, and the management replies applied to the jobs.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drex_transport.h"
#include "sync_engine.h"
#include "sync_logger.h"
#include "sync_reporter.h"
#include "sync_session_base.h"

namespace DM = Tavela::DrexManager;

namespace {

constexpr const char* kTerminatedByUser = "Session terminated by user";

const char* Direction_word(int direction) { return direction == XFER_PULL ? "pull" : "push"; }

std::string Text(const char* text) { return text ? text : ""; }

// The part of the file moved by this transfer; a start byte past the
// written count moved nothing.
uint64_t Xfer_bytes(const DM::FileStats& file) {
    return file.written > file.startByte ? file.written - file.startByte : 0;
}

bool Only_space(const char* begin, const char* end) {
    for (const char* c = begin; c < end; ++c)
        if (!isspace(static_cast<unsigned char>(*c))) return false;
    return true;
}

// Rate changes of a management reply, applied to a job through the
// transfer manager (on the management client's thread, never under the
// manager's job mutex).
class Job_rate_receiver : public Mgmt_rate_receiver {
public:
    Job_rate_receiver(DM::ManagerImpl* drex, Sync_logger* logger) : drex_(drex), logger_(logger) {}

    void Change_rate(uint32_t mask, uint64_t rate, uint64_t min_rate, int policy, const char* context) override {
        DM::RateUpdate update;
        update.targetRate = rate;
        update.minRate = min_rate;
        update.policy = policy;
        try {
            if (!drex_) throw DM::Exception("no transfer manager");
            drex_->ControlJob(static_cast<int>(mask), &update, context);
        } catch (const DM::Exception& e) {
            SYNC_LOG(logger_, SYNC_LOG_ERROR)
                << "Unable to change the rate of transfer job " << context << " (" << e.message << ")";
        } catch (...) {
            SYNC_LOG(logger_, SYNC_LOG_ERROR)
                << "Unable to change the rate of transfer job " << context << " (internal exception)";
        }
    }

private:
    DM::ManagerImpl* drex_;
    Sync_logger* logger_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The callback

void DREX_transport::Drex_mgr_callback(int event, const DM::JobStats& job, const DM::FileStats& file) {
    const std::string cookie = Text(job.cookie);
    if (cookie != cookie_) {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "Drex_mgr_callback: event cookie (" << cookie << ") is not my cookie (" << cookie_ << ")";
        return;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Drex_mgr_callback: main cbk event: " << event << ", cookie: " << cookie << ", direction: " << job.direction;
    // The initiator follows the programs it launched, the responder the far
    // ends of those programs, which report as remote.
    if (job.remote == options_.initiator) return;
    if (job.direction == XFER_PUSH)
        Process_push_event(event, job, file);
    else
        Process_pull_event(event, job, file);
}

bool DREX_transport::Process_session_event(int event, int direction, const DM::JobStats& job,
                                           const DM::FileStats& file) {
    const char* word = Direction_word(direction);
    switch (event) {
    case DM::SessionConnecting: {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << word << " session init";
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (Jid(direction).empty()) Jid(direction) = Text(job.jobId);
        State_of(direction) = XFER_STATE_CONNECTING;
        return true;
    }
    case DM::SessionStart: {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << word << " session start";
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (Jid(direction).empty()) Jid(direction) = Text(job.jobId);
        if (transfer_host_.empty()) transfer_host_ = Text(job.host);
        State_of(direction) = XFER_STATE_RUNNING;
        (direction == XFER_PULL ? pull_rate_cap_ : push_rate_cap_) = file.rateCap;
        // A start that was not asked for yet is found running when it is.
        if (Request_of(direction) == XFER_REQUEST_START)
            TV_IGNORE_RESULT(tv_sem_post(&start_sem_), "waking waiters on a live object cannot fail");
        return true;
    }
    case DM::SessionDone: {
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << word << " session stop";
        std::lock_guard<std::mutex> lock(state_mutex_);
        State_of(direction) = XFER_STATE_STOPPED;
        if (Request_of(direction) == XFER_REQUEST_STOP)
            TV_IGNORE_RESULT(tv_sem_post(&stop_sem_), "waking waiters on a live object cannot fail");
        return true;
    }
    case DM::SessionError: {
        const std::string text = Text(job.errorText);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << word << " session error, " << text;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            State_of(direction) = XFER_STATE_ERROR;
            if (Request_of(direction) == XFER_REQUEST_START)
                TV_IGNORE_RESULT(tv_sem_post(&start_sem_), "waking waiters on a live object cannot fail");
            else if (Request_of(direction) == XFER_REQUEST_STOP)
                TV_IGNORE_RESULT(tv_sem_post(&stop_sem_), "waking waiters on a live object cannot fail");
        }
        bool stopping = false;
        {
            std::lock_guard<std::mutex> lock(queue_mutex_);
            stopping = stopping_;
        }
        if (!stopping && notify_transport_error_) notify_transport_error_(XFER_ERR_SESSION, text);
        return true;
    }
    case DM::Notification: {
        const std::string policy = Text(job.policy);
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
            << "rate change, target = " << job.targetRate << ", min rate = " << job.minRate << ", policy = " << policy;
        if (reporter_) {
            auto* report = new Rate_change_report_data(nullptr, init_session_id_.c_str(), options_.name.c_str(),
                                                       job.targetRate, job.minRate, policy.c_str());
            free(report->direction);
            report->direction = strdup(direction == XFER_PULL ? "Receive" : "Send");
            reporter_->Queue_report(SYNC_EVENT_SESSION_RATE_CHANGE, report);
        }
        return true;
    }
    case DM::FileStarted:
        SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG) << word << " file start " << Text(file.fileName);
        Report_file(SYNC_EVENT_FILE_TRANSFER_START, file, job, direction == XFER_PULL);
        return true;
    case DM::Progress: Report_file(SYNC_EVENT_FILE_TRANSFER_PROGRESS, file, job, direction == XFER_PULL); return true;
    default: return false;
    }
}

void DREX_transport::Process_push_event(int event, const DM::JobStats& job, const DM::FileStats& file) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "push event " << event;
    if (Process_session_event(event, XFER_PUSH, job, file)) return;
    if (event == DM::FileError || event == DM::FileStop) Push_file_end(event, job, file);
}

void DREX_transport::Process_pull_event(int event, const DM::JobStats& job, const DM::FileStats& file) {
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "pull event " << event;
    if (Process_session_event(event, XFER_PULL, job, file)) return;
    if (event == DM::FileError || event == DM::FileStop) Pull_file_end(event, job, file);
}

// ---------------------------------------------------------------------------
// Finished files

void DREX_transport::Push_file_end(int event, const DM::JobStats& job, const DM::FileStats& file) {
    const std::string name = Text(file.fileName);
    if (event == DM::FileError)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "push file error file=" << name << " state=" << file.fileState
                                                << " err=\"" << Text(file.errorText) << " (" << file.errorCode << ")\"";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "push file " << (event == DM::FileStop ? "stop" : "error") << " file=" << name << " state=" << file.fileState
        << " err=" << file.errorCode << " xfer_bytes=" << Xfer_bytes(file) << " file_bytes= " << file.written;
    size_t remaining = 0;
    if (options_.initiator) {
        // The compressed copy is of no use once its transfer ended, whether
        // it arrived or not. Only a name inside the cache folder is one.
        const std::string folder = local_cache_dir_ + "/";
        if (local_cache_ && !local_cache_dir_.empty() && name.compare(0, folder.size(), folder) == 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_NORMAL) << "Delete local cache file '" << name << "'.";
            unlink(name.c_str());
        }
        Transfer_item* item = Take_by_full_path(XFER_PUSH, name, remaining);
        if (!item) item = Take_by_cache_path(XFER_PUSH, name, remaining);
        if (!item) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: file " << name << " not in transfer push queue";
            return;
        }
        delete item;
        SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "after push file stop, push inq size " << remaining;
    }
    if (file.fileState != XFER_FILE_COMPLETE)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Got push cbevent=" << event << " with file_state=" << file.fileState;
    Report_file(SYNC_EVENT_FILE_TRANSFER_FINISHED, file, job, false);
    if (options_.initiator && count_xfer_file_) count_xfer_file_(event == DM::FileError);
}

void DREX_transport::Pull_file_end(int event, const DM::JobStats& job, const DM::FileStats& file) {
    const std::string name = Text(file.fileName);
    if (event == DM::FileError)
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "pull file error file=" << name << " state=" << file.fileState
                                                << " err=\"" << Text(file.errorText) << " (" << file.errorCode << ")\"";
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Process_pull_event: file " << (event == DM::FileStop ? "stop" : "error") << " file=" << name
        << " state=" << file.fileState << " err=" << file.errorCode << " xfer_bytes=" << Xfer_bytes(file)
        << " file_bytes= " << file.written;
    std::string relpath, tag;
    uint64_t src = 0, dst = 0, rev = 0;
    if (Parse_file_name(name, relpath, src, dst, rev, tag) != 0) {
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: unrecognized file: " << name;
        return;
    }
    const std::string fullpath = local_dir_ + relpath;
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "Process_pull_event:"
        << " transfer_path=" << name << " relative_path=" << relpath << " full_path=" << fullpath;
    Transfer_item* item = nullptr;
    size_t remaining = 0;
    if (options_.initiator) {
        if (local_cache_) {
            const int64_t key = static_cast<int64_t>(rev);
            item = Take_if(XFER_PULL, remaining, [key](const Transfer_item& queued) { return queued.rev == key; });
        } else {
            item = Take_by_full_path(XFER_PULL, name, remaining);
        }
        if (!item) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: file not in pull queue: " << name;
            Forget_path(name);
            return;
        }
    } else {
        item = new Transfer_item(static_cast<int64_t>(src), static_cast<int64_t>(dst), static_cast<int64_t>(rev), 0, 0,
                                 relpath, fullpath, static_cast<int64_t>(file.size));
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "after pull file stop, pull inq size " << remaining;
    if (file.fileState != XFER_FILE_COMPLETE) {
        // A failure without a code of its own must still read as a failure.
        item->ferr =
            file.errorCode != 0 ? static_cast<uint32_t>(file.errorCode) : static_cast<uint32_t>(XFER_ERR_SESSION);
        SYNC_LOG(logger_.get(), SYNC_LOG_ERROR)
            << "Got pull callback event=" << event << " with file_state=" << file.fileState;
    }
    item->cachepath = local_cache_ ? name : Join_path(local_cache_dir_, relpath);
    size_t results = 0;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        results_.push_back(item);
        results = results_.size();
        if (stats_) stats_->Set_xfer_result_queue_length(results);
    }
    // Woken outside the queue mutex: the Consumer may hold its own mutex
    // while it asks the channel for results.
    Signal();
    SYNC_LOG(logger_.get(), SYNC_LOG_TRACE) << "after pull file stop, pull outq size " << results;
    Report_file(SYNC_EVENT_FILE_TRANSFER_FINISHED, file, job, true);
    Forget_path(name);
    if (options_.initiator && count_xfer_file_) count_xfer_file_(event == DM::FileError);
}

// ---------------------------------------------------------------------------
// Queues

Transfer_item* DREX_transport::Take_if(int direction, size_t& length,
                                       const std::function<bool(const Transfer_item&)>& match) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto& queue = Queue(direction);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (!match(*it->second)) continue;
        Transfer_item* item = it->second;
        queue.erase(it);
        length = queue.size();
        Publish_queue_change(direction, *item, false);
        return item;
    }
    length = queue.size();
    return nullptr;
}

Transfer_item* DREX_transport::Take_by_full_path(int direction, const std::string& name, size_t& length) {
    std::string path;
    if (name.empty() || Name_to_path(name, path) != 0 || path.empty()) return nullptr;
    return Take_if(direction, length, [&path](const Transfer_item& item) { return item.fullpath == path; });
}

Transfer_item* DREX_transport::Take_by_cache_path(int direction, const std::string& name, size_t& length) {
    // An empty name would match every item that has no cached copy.
    if (name.empty()) return nullptr;
    return Take_if(direction, length, [&name](const Transfer_item& item) { return item.cachepath == name; });
}

Transfer_item* DREX_transport::Find_by_rev(int direction, int64_t rev) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    auto& queue = Queue(direction);
    auto it = queue.find(rev);
    return it == queue.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Reports

std::unique_ptr<Xfer_file_report> DREX_transport::Make_file_report(const DM::FileStats& file, const DM::JobStats& job,
                                                                   bool is_pull) {
    const std::string name = Text(file.fileName);
    auto report = std::make_unique<Xfer_file_report>();
    const bool plain_paths = docroot_prefix_.empty();
    if (is_pull) {
        std::string relpath, tag;
        uint64_t src = 0, dst = 0, rev = 0;
        if (Parse_file_name(name, relpath, src, dst, rev, tag) != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Internal error: unable to parse file name " << name;
            return nullptr;
        }
        report->filename_abs = plain_paths ? local_dir_ + relpath : name;
        report->filename = plain_paths ? relpath : local_dir_ + relpath;
    } else {
        const std::string prefix = plain_paths ? local_dir_ : docroot_prefix_ + local_dir_;
        report->filename_abs = name;
        report->filename = name.size() >= prefix.size() ? name.substr(prefix.size()) : name;
    }
    SYNC_LOG(logger_.get(), SYNC_LOG_DEBUG)
        << "MGMT file message,  is_pull: " << (is_pull ? 1 : 0) << " filename_abs: " << report->filename_abs
        << " filename: " << report->filename << " _local_dir: " << local_dir_;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        report->rate_cap = is_pull ? pull_rate_cap_ : push_rate_cap_;
        report->host = transfer_host_;
    }
    report->direction = job.direction;
    report->size = file.size;
    report->written = file.written;
    report->continued = file.bytesCont;
    report->start_byte = file.startByte;
    report->session_written = job.bytesWritten;
    report->transfer_bytes = job.transferBytes;
    report->session_elapsed_ms = job.elapsedMs;
    report->cookie = Text(job.cookie);
    report->user = Text(job.user);
    report->delay = job.delay;
    report->loss = job.lostBytes;
    report->error_code = static_cast<uint32_t>(file.errorCode);
    report->error_text = Text(file.errorText);
    return report;
}

void DREX_transport::Report_file(int32_t type, const DM::FileStats& file, const DM::JobStats& job, bool is_pull) {
    if (!reporter_) return;
    std::unique_ptr<Xfer_file_report> figures = Make_file_report(file, job, is_pull);
    if (!figures) return;
    auto* report = new File_report_data(nullptr, init_session_id_.c_str(), session_id2_.c_str(), options_.name.c_str(),
                                        figures->To_xfer_stats());
    if (update_transfer_counters_)
        update_transfer_counters_(type, report);
    else
        reporter_->Queue_report(type, report);
}

// ---------------------------------------------------------------------------
// Management replies

int DREX_transport::Process_host_messages(const char* text, size_t length, bool push) {
    if (!text) return 0;
    auto args = std::make_unique<tv_mgmt_args>();
    Job_rate_receiver receiver(drex_, logger_.get());
    const std::string job_id = Job_id(push ? XFER_PUSH : XFER_PULL);
    size_t start = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '\n') continue;
        // A message ends with an empty line, in either line-end style.
        const bool blank = (i >= 1 && text[i - 1] == '\n') || (i >= 2 && text[i - 1] == '\r' && text[i - 2] == '\n');
        if (!blank) continue;
        const char* begin = text + start;
        const char* end = text + i + 1;
        start = i + 1;
        if (Only_space(begin, end)) continue;
        tv_mgmt_init_args(args.get());
        if (Read_mgmt_message(begin, end, args.get()) != MGMT_READ_OK) return XFER_ERR_BAD_REPLY;
        const int rc = Process_mgmt_message(logger_.get(), args.get(), &receiver, job_id.c_str());
        if (rc == SYNC_ERR_CANCELLED) {
            if (session_) session_->Mark_local_term(XFER_ERR_CANCELLED, kTerminatedByUser, false);
            return 0;
        }
        if (rc != 0) return XFER_ERR_BAD_REPLY;
    }
    return 0;
}

int DREX_transport_manager::Process_host_message(const char* text, size_t length, bool push) {
    std::lock_guard<std::mutex> lock(transports_mutex_);
    for (DREX_transport* transport : transports_) {
        const int rc = transport->Process_host_messages(text, length, push);
        if (rc != 0) {
            SYNC_LOG(logger_.get(), SYNC_LOG_ERROR) << "Process_host_message(): Transfer session " << transport->Index()
                                                    << " is unable to process the message.";
            return rc;
        }
    }
    return 0;
}
