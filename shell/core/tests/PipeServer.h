// The program's side of the event pipe, made in a test from the platform's
// pipe over a real socket: it listens in a folder and sends to the latest
// client. Beside it, a listener deaf to every event, for those that hear
// only of connections.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ipc.h"
#include "plat_pipe.h"
#include "plat_session.h"

namespace shelltest {

// Generous: the waits end as soon as what they wait for happened.
constexpr auto kPatience = std::chrono::seconds(30);

class PipeServer {
public:
    PipeServer(const std::string& folder, unsigned clientUid) {
        EXPECT_EQ(PLAT_PIPE_OK, plat_pipe_make_folder(folder.c_str()));
        char path[4096];
        EXPECT_EQ(PLAT_PIPE_OK, plat_pipe_path(folder.c_str(), plat_session_id(), path, sizeof path));
        m_path = path;
        EXPECT_EQ(PLAT_PIPE_OK, plat_pipe_listen(m_path.c_str(), &m_listener));
        m_thread = std::thread([this, clientUid] {
            while (true) {
                int client = -1;
                const int rc = plat_pipe_accept(m_listener, clientUid, &client);
                if (rc == PLAT_PIPE_CANCELLED) return;
                if (rc != PLAT_PIPE_OK) continue;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_clients.push_back(client);
                m_changed.notify_all();
            }
        });
    }
    ~PipeServer() {
        plat_pipe_cancel(m_listener);
        m_thread.join();
        for (int fd : m_clients) close(fd);
        plat_pipe_close_listener(m_listener, m_path.c_str());
    }
    bool waitClients(size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_clients.size() >= count; });
    }
    bool send(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return !m_clients.empty() && plat_pipe_send(m_clients.back(), text.data(), text.size()) == PLAT_PIPE_OK;
    }

private:
    std::string m_path;
    int m_listener = -1;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_clients;
};

class ConnectionListener : public Didez::IpcListener {
public:
    void onAccountsChanged() override {}
    void onSettingsChanged() override {}
    void onTransferStarted(const std::string&) override {}
    void onTransferStopped(const std::string&) override {}
    void onTransferDone(const std::string&) override {}
    void onTransferFailed(const std::string&) override {}
};

}  // namespace shelltest
