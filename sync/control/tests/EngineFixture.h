// What the engine's instance and entry-point tests share: parameter lists in
// the engine's form, a client-mode engine started through sync_initialize
// (and always terminated), a socket pair wrapped in feeds for sync_start,
// and a callback that keeps copies of the reports it receives.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sync_engine.h"
#include "sync_instance.h"
#include "tvplatform/tv_feed.h"

namespace engine_test {

// Entries ended by a zero byte, the list by an empty entry.
inline std::string Init_list(std::initializer_list<std::string> entries) {
    std::string list;
    for (const std::string& entry : entries) {
        list += entry;
        list += '\0';
    }
    list += '\0';
    return list;
}

inline int32_t Length(const std::string& list) { return static_cast<int32_t>(list.size()); }

// The instance behind a handle of sync_initialize.
inline Sync_instance* Sync_instance_of(void* handle) { return Sync_instance_for_handle(handle); }

// Waits until done() holds; the bound only keeps a broken build from
// hanging the run.
template <class F>
bool Eventually(F done, int bound_ms = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One report as the callback saw it.
struct Report {
    int32_t type = 0;
    std::string text;
    std::string pair_name;
    int32_t code = 0;
};

// Registered with a Reports as context: copies what the tests compare.
class Reports {
public:
    static void Callback(int32_t type, void* record, void* context) {
        auto* self = static_cast<Reports*>(context);
        Report copy;
        copy.type = type;
        auto* data = static_cast<Report_data*>(record);
        if (data && data->text) copy.text = data->text;
        if (type == SYNC_EVENT_SESSION_STARTUP_ERROR && data) {
            auto* error = static_cast<Session_error_report_data*>(data);
            copy.pair_name = error->pair_name ? error->pair_name : "";
            copy.code = error->code;
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->reports_.push_back(copy);
    }

    // The first report of the type (and, when given, of the text), waiting
    // for it; false when none came.
    bool Wait_for(int32_t type, Report* out, const std::string* text = nullptr) {
        return Eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Report& r : reports_) {
                if (r.type == type && (!text || r.text == *text)) {
                    if (out) *out = r;
                    return true;
                }
            }
            return false;
        });
    }
    int Count(int32_t type) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const Report& r : reports_) n += r.type == type;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<Report> reports_;
};

// A client-mode engine for one test: started in the constructor with the
// extra instance parameters, terminated in the destructor.
class Client_engine {
public:
    explicit Client_engine(std::initializer_list<std::string> extra = {}) {
        const std::string list = extra.size() ? Init_list(extra) : Init_list({"dbglevel=0"});
        rc = sync_initialize(&handle, list.data(), Length(list), nullptr, "/usr/bin/tvcp", error, sizeof error);
        if (rc == 0) register_callback(handle, Reports::Callback, &reports);
    }
    ~Client_engine() {
        if (handle && rc == 0) {
            deregister_callback(handle, Reports::Callback);
            EXPECT_EQ(0, sync_terminate(handle));
        }
    }
    Client_engine(const Client_engine&) = delete;
    Client_engine& operator=(const Client_engine&) = delete;

    void* handle = nullptr;
    int32_t rc = -1;
    char error[256] = "";
    Reports reports;
};

// Two connected sockets, each end wrapped in a feed.
class Feed_pair {
public:
    Feed_pair() {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        tv_sock a{fds_[0]}, b{fds_[1]};
        TV_IGNORE_RESULT(tv_feed_init_socket(&near_, a, a), "fails only for a null feed, never passed here");
        TV_IGNORE_RESULT(tv_feed_init_socket(&far_, b, b), "fails only for a null feed, never passed here");
        ok_ = true;
    }
    ~Feed_pair() {
        if (!ok_) return;
        TV_IGNORE_RESULT(tv_feed_destroy(&near_), "tear-down: nothing is left to do if it fails");
        TV_IGNORE_RESULT(tv_feed_destroy(&far_), "tear-down: nothing is left to do if it fails");
        close(fds_[0]);
        close(fds_[1]);
    }
    Feed_pair(const Feed_pair&) = delete;
    Feed_pair& operator=(const Feed_pair&) = delete;

    bool ok() const { return ok_; }
    // The far end goes away: reads on the near end see the end, writes fail.
    void Close_far() { shutdown(fds_[1], SHUT_RDWR); }
    tv_feed* Near() { return &near_; }
    int Far_fd() const { return fds_[1]; }

private:
    int fds_[2] = {-1, -1};
    tv_feed near_{};
    tv_feed far_{};
    bool ok_ = false;
};

}  // namespace engine_test
