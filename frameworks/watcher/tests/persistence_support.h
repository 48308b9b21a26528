// Test-side helpers of the persistence tests: the db-spec of the in-memory
// backend, fresh domains, a failure catcher, and a recorder of the commands
// a redis-server received between its creation and a marker command.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Exception.h"
#include "KVStore/KVStore.h"
#include "KvServer.h"

namespace watcher_test {

inline const std::string kInmemorySpec = "type:inmemory";

// A domain no other test of the process uses.
inline std::string FreshDomain(const std::string& stem = "wtd:t") {
    static std::atomic<int> counter{0};
    return stem + std::to_string(++counter);
}

// The failure of f as {code, reason}; {0, ""} when nothing was thrown.
struct Failure {
    int code = 0;
    std::string reason;
    std::string text;
};
inline Failure Catch(const std::function<void()>& f) {
    Failure failure;
    try {
        f();
    } catch (const Tavela::Exception& e) {
        failure.code = e.Code();
        failure.reason = e.Reason();
        failure.text = e.what();
    }
    return failure;
}

// Collects, in order, the commands the server receives from now on up to
// Stop, leaving out the connection set-up of new clients.
class Recorder {
public:
    Recorder(int port, const std::string& spec) : m_monitor(port), m_spec(spec) {}

    bool Ok() const { return m_monitor.Ok(); }

    // The commands received before the marker, each as its quoted argument
    // list, with key replaced by "K" where it is a whole argument.
    std::vector<std::string> Stop(const std::string& key = "") {
        static std::atomic<int> counter{0};
        std::string marker = "marker:" + std::to_string(++counter);
        Tavela::KVStore store(m_spec);
        store.HasKey(marker);
        std::vector<std::string> commands;
        const std::string end = "\"EXISTS\" \"" + marker + "\"";
        for (;;) {
            std::string command = m_monitor.Next("", 10000);
            if (command.empty() || command == end) break;
            if (command.rfind("\"SELECT\"", 0) == 0 || command.rfind("\"PING\"", 0) == 0 ||
                command.rfind("\"CLIENT\"", 0) == 0)
                continue;
            if (!key.empty()) {
                const std::string quoted = "\"" + key + "\"";
                for (size_t at = command.find(quoted); at != std::string::npos; at = command.find(quoted, at + 3))
                    command.replace(at, quoted.size(), "\"K\"");
            }
            commands.push_back(command);
        }
        return commands;
    }

private:
    KvMonitor m_monitor;
    std::string m_spec;
};

inline std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

}  // namespace watcher_test
