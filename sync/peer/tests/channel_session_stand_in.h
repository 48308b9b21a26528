// The session as the transfer channel sees it, for the channel's tests: its
// parameters come from a map the test fills, the terminations it is told of
// are recorded, and its statistics keep the queue lengths and the count of
// queued files the channel reports. Both are safe to read from the test's
// thread while the transfer manager's threads report.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sync_session_base.h"

namespace channel_test {

// A queue length the channel has not reported yet.
constexpr uint64_t kNotReported = 99;

class Recording_stats : public Sync_stats_base {
public:
    void Count_dir_candidate_added() override {}
    void Count_file_candidate_added() override {}
    void Count_dir_candidate_taken() override {}
    void Count_file_candidate_taken() override {}
    void Add_candidate_bytes(uint64_t) override {}
    void Sub_candidate_bytes(uint64_t) override {}
    void Set_candidate_queue_length(uint64_t) override {}
    void Set_outq_length(uint64_t) override {}
    void Set_inq_length(uint64_t) override {}
    void Set_push_queue_length(uint64_t length) override { push_length = length; }
    void Set_pull_queue_length(uint64_t length) override {
        pull_length = length;
        // The job may take a file before the test looks: the longest the
        // queue was tells that the file was queued.
        uint64_t peak = pull_peak.load();
        while (length > peak && !pull_peak.compare_exchange_weak(peak, length)) {
        }
    }
    void Set_xfer_result_queue_length(uint64_t length) override { result_length = length; }
    // Runs on the thread that handed a file to its job, right after that;
    // a test may hold the thread there until the file's end came.
    void Count_xfer_file_queued() override {
        ++queued;
        if (on_file_queued) on_file_queued();
    }

    std::atomic<uint64_t> push_length{kNotReported}, pull_length{kNotReported}, result_length{kNotReported};
    std::atomic<uint64_t> pull_peak{0};
    std::atomic<int> queued{0};
    std::function<void()> on_file_queued;
};

// Records every call the channel makes on its session.
class Recording_session : public Sync_session_base {
public:
    Sync_stats_base* Stats() override { return &stats; }
    std::string Get_param(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
    int Handle_peer_update_items(std::list<Update_item*>&) override { return 0; }
    int Mark_local_term(int32_t code, const std::string& text, bool) override {
        std::lock_guard<std::mutex> lock(mutex);
        terms.emplace_back(code, text);
        return 0;
    }

    std::mutex mutex;
    Recording_stats stats;
    std::map<std::string, std::string> params;
    std::vector<std::pair<int32_t, std::string>> terms;
};

}  // namespace channel_test
