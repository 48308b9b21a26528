// What the transfer channel's job and event tests share: a session stand-in
// that records what the channel tells it, the real transfer manager with the
// tvcp stand-in as its program, the channel built as the session builds it,
// and a bare program that speaks DREXMGR to the manager's loopback port, for
// the events of a transfer program started elsewhere.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DrexManager.h"
#include "TempDir.h"
#include "TvcpHarness.h"
#include "channel_session_stand_in.h"
#include "drex_transport.h"
#include "sync_engine.h"
#include "sync_reporter.h"
#include "sync_session_base.h"

namespace transport_test {

using namespace Tavela::DrexManager;
using channel_test::Recording_session;

const auto kWait = std::chrono::seconds(60);

// One file report as the session received it.
struct Seen_report {
    int32_t event;
    std::string file, path, cookie, error_text;
    int32_t direction, error_code;
    uint64_t size, written;
};

// Every event of the transfer manager, counted; registered after the
// channel's transports, so it runs after theirs.
class Event_counter {
public:
    void On(int event, const JobStats&, const FileStats&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[event];
        ++total_;
        cv_.notify_all();
    }
    size_t Total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }
    bool Wait_total(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return total_ >= n; });
    }
    bool Wait_event(int event, size_t n = 1) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, kWait, [&] { return counts_[event] >= n; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<int, size_t> counts_;
    size_t total_ = 0;
};

// A transfer program of our own: connects to the manager's management port
// and sends what the test says.
class Bare_program {
public:
    Bare_program(uint16_t port, Event_counter* counter) : counter_(counter) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Bare_program() { Close(); }
    bool connected() const { return connected_; }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    // Sends one message and waits until the manager reported its event.
    bool Send(const std::string& type, const std::vector<std::pair<std::string, std::string>>& fields) {
        std::string text = "DREXMGR 2\nType: " + type + "\n";
        for (const auto& f : fields) text += f.first + ": " + f.second + "\n";
        text += "\n";
        const size_t before = counter_->Total();
        size_t at = 0;
        while (at < text.size()) {
            const ssize_t n = write(fd_, text.data() + at, text.size() - at);
            if (n <= 0) return false;
            at += static_cast<size_t>(n);
        }
        return counter_->Wait_total(before + 1);
    }

private:
    Event_counter* counter_;
    int fd_ = -1;
    bool connected_ = false;
};

class Transport_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tvcp.ok());
        SetTvcpPath(tvcp.program().c_str());
        SetHandlerWaitMs(50);
        ASSERT_NE(GetInstance(false), nullptr);
        local = dir.path() + "/local";
        remote = dir.path() + "/remote";
        std::filesystem::create_directories(local + "/dir");
        std::filesystem::create_directories(remote);
        tvcp.setScenario("query-password no\n");
    }
    void TearDown() override {
        channel.reset();
        peer_channel.reset();
        if (CurrentInstance()) CurrentInstance()->RemoveGlobalCallback(&counter_functor);
        Destroy();
        SetHandlerWaitMs(0);
        SetInitTimeoutMs(20000);
    }

    DREX_transport_params* Params(bool initiator, bool push, bool pull) {
        auto* p = new DREX_transport_params;
        p->logger_name = "Xfer/7";
        p->init_session_id = "5e55-10";
        p->session_id2 = "second-id";
        p->session = initiator ? &session : &peer_session;
        p->reporter = &reporter;
        p->stats = initiator ? &session.stats : &peer_session.stats;
        p->host_ip = "peer.example";
        p->user = "u";
        p->pass = "p";
        // Both sides' folders are on this host; the responder's are the
        // initiator's remote ones.
        p->remote_dir = initiator ? remote : local;
        p->local_dir = initiator ? local : remote;
        p->remote_cache_dir = p->remote_dir + "/~private-tav";
        p->local_cache_dir = p->local_dir + "/~private-tav";
        p->options = DREX_transport_options{"pair7", initiator, push, pull};
        p->start_timeout_ms = start_timeout_ms;
        if (!initiator) p->path_of_local_record = peer_record_path;
        p->update_transfer_counters = [this](int32_t event, File_report_data* report) {
            std::lock_guard<std::mutex> lock(mutex);
            const Sync_file_xfer_stats& x = *report->xfer;
            reports.push_back(Seen_report{event, x.file, x.path, x.text1, x.error_text, x.direction, x.error_code,
                                          x.size, x.written});
            delete report;
        };
        p->notify_transport_error = [this](int32_t code, const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex);
            transport_errors.emplace_back(code, text);
        };
        p->count_xfer_file = [this](bool failed) {
            std::lock_guard<std::mutex> lock(mutex);
            ++(failed ? files_failed : files_done);
        };
        return p;
    }
    // The channel as the session builds it: manager, then strategy; then
    // the test's own event counter.
    DREX_transport_manager& Channel(bool initiator, bool push = true, bool pull = true) {
        std::unique_ptr<DREX_transport_manager>& made = initiator || !two_sided ? channel : peer_channel;
        made = std::make_unique<DREX_transport_manager>(initiator ? "7" : "8", Params(initiator, push, pull));
        made->Set_strategy(new DREX_transport_size_strategy(made.get(), {}));
        GetInstance(false)->RemoveGlobalCallback(&counter_functor);
        GetInstance(false)->AddGlobalCallback(&counter_functor);
        return *made;
    }
    DREX_transport& Transport() { return *channel->Transports().front(); }
    DREX_transport& Peer_transport() { return *peer_channel->Transports().front(); }
    uint16_t Port() { return GetInstance(false)->managementPort(); }
    std::vector<std::string> Job_ids() {
        std::vector<std::string> out;
        char** ids = GetInstance(false)->GetJobIdList();
        for (char** id = ids; id && *id; ++id) {
            out.push_back(*id);
            free(*id);
        }
        free(ids);
        return out;
    }
    std::vector<Seen_report> Reports() {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

    TempDir dir{"xfer_jobs"};
    tvcpharness::TvcpFolder tvcp;
    std::string local, remote;
    int32_t start_timeout_ms = -1;
    Sync_reporter reporter{nullptr, 0};  // never started: it only collects
    Recording_session session;           // the initiator's
    Recording_session peer_session;      // the responder's
    bool two_sided = false;              // Channel(false) builds peer_channel
    // The responder's look-up of a received file's record, when set.
    std::function<int(uint64_t, std::string&)> peer_record_path;
    Event_counter counter;
    CallbackFunctor<Event_counter> counter_functor{&counter, &Event_counter::On};
    std::unique_ptr<DREX_transport_manager> channel;
    std::unique_ptr<DREX_transport_manager> peer_channel;

    std::mutex mutex;
    std::vector<Seen_report> reports;
    std::vector<std::pair<int32_t, std::string>> transport_errors;
    int files_done = 0, files_failed = 0;
};

}  // namespace transport_test
