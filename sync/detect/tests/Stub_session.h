// A session stand-in for the queue tests: statistics that record every call,
// parameters from a map, and an in queue that takes the peer's items.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>

#include "sync_session_base.h"
#include "sync_updates.h"
#include "update_items.h"

// Candidate counts and bytes add up over the calls, while each queue length keeps just the last
// value set. bytes is signed, so taking off more than was added shows as a negative number: 100
// added and 150 taken off gives -50.
class Recording_stats : public Sync_stats_base {
public:
    void Count_dir_candidate_added() override { ++dir_added; }
    void Count_file_candidate_added() override { ++file_added; }
    void Count_dir_candidate_taken() override { ++dir_taken; }
    void Count_file_candidate_taken() override { ++file_taken; }
    void Add_candidate_bytes(uint64_t size) override { bytes += static_cast<int64_t>(size); }
    void Sub_candidate_bytes(uint64_t size) override { bytes -= static_cast<int64_t>(size); }
    void Set_candidate_queue_length(uint64_t length) override { candidate_length = length; }
    void Set_outq_length(uint64_t length) override { outq_length = length; }
    void Set_inq_length(uint64_t length) override { inq_length = length; }

    int dir_added = 0, file_added = 0, dir_taken = 0, file_taken = 0;
    int64_t bytes = 0;
    uint64_t candidate_length = 0, outq_length = 0, inq_length = 0;
};

class Stub_session : public Sync_session_base {
public:
    explicit Stub_session(bool with_stats = true) : with_stats_(with_stats), inq(this, "inQ/1", SYNC_UPDATES_IN) {}

    // Null when built without statistics, which lets a test run the queue's path that publishes no
    // lengths.
    Sync_stats_base* Stats() override { return with_stats_ ? &stats : nullptr; }
    std::string Get_param(const std::string& name) override {
        // Looked up with find, so asking for an unknown name does not add it to params.
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
    // An item leaves the list after the queue has accepted it. On an error the refused item and
    // those behind it stay in the list, with the caller.
    int Handle_peer_update_items(std::list<Update_item*>& items) override {
        while (!items.empty()) {
            const int rc = inq.Add(items.front());
            if (rc != 0) return rc;
            items.pop_front();
        }
        return 0;
    }

    Recording_stats stats;
    std::map<std::string, std::string> params;

private:
    // Must stay declared before inq, whose constructor calls Stats() and so reads this flag.
    bool with_stats_;

public:
    Sync_updates inq;
};
