// SyncPair: the responder's configuration (activity logging and the
// key-value server's port) and the stand-in's copy time for benchmarks.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "TempDir.h"
#include "sync_pair.h"

namespace Tavela::Testing {

namespace fs = std::filesystem;

namespace {

// Inserts text before the last occurrence of mark in whole; false when mark
// is not there.
bool Insert_before_last(std::string& whole, const std::string& mark, const std::string& text) {
    const size_t at = whole.rfind(mark);
    if (at == std::string::npos) return false;
    whole.insert(at, text);
    return true;
}

constexpr const char* kConnectionTimeoutOpen = "<mirra_connection_timeout_sec>";
constexpr const char* kConnectionTimeoutClose = "</mirra_connection_timeout_sec>";

// Removes the first element that starts with open and ends with close.
void Erase_element(std::string& whole, const std::string& open, const std::string& close) {
    const size_t at = whole.find(open);
    if (at == std::string::npos) return;
    const size_t end = whole.find(close, at);
    if (end == std::string::npos) return;
    whole.erase(at, end + close.size() - at);
}

}  // namespace

std::string SyncPair::Connection_timeout_element(int seconds) {
    return kConnectionTimeoutOpen + std::to_string(seconds) + kConnectionTimeoutClose;
}

void SyncPair::Add_responder_conf(const std::string& user_xml, const std::string& top_xml) const {
    std::string whole = tvtest::readWhole(conf_);
    // A connection time-out given here replaces the one there is (the
    // template's, then the harness's own): the user's element holds one.
    if (user_xml.find(kConnectionTimeoutOpen) != std::string::npos)
        Erase_element(whole, kConnectionTimeoutOpen, kConnectionTimeoutClose);
    // The template holds one user, and the configuration ends with </CONF>.
    if (!user_xml.empty()) Insert_before_last(whole, "</user>", user_xml);
    if (!top_xml.empty()) Insert_before_last(whole, "</CONF>", top_xml);
    std::ofstream(conf_, std::ios::binary | std::ios::trunc) << whole;
}

void SyncPair::Set_activity_logging(int kv_port) const {
    Add_responder_conf("<mirra_activity_logging>true</mirra_activity_logging>",
                       "<server><db_port>" + std::to_string(kv_port) + "</db_port></server>");
}

long long SyncPair::Copy_usec() const {
    // A job's two halves: tvcp.record.<job> (the local half) and
    // tvcp.record.<job>.peer (the peer half), each perhaps with a ".N"
    // suffix when a job name came again. Records are matched by the name
    // without ".peer".
    std::map<std::string, long long> by_job;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(bin_, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tvcp.record.", 0) != 0) continue;
        std::string job = name;
        const size_t peer = job.find(".peer");
        if (peer != std::string::npos) job.erase(peer, 5);
        long long usec = -1;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("copy-usec ", 0) == 0) usec = std::stoll(line.substr(10));
        auto [it, fresh] = by_job.emplace(job, usec);
        if (!fresh) it->second = usec < 0 || it->second < 0 ? -1 : std::max(it->second, usec);
    }
    long long total = 0;
    for (const auto& [job, usec] : by_job) {
        if (usec < 0) return -1;
        total += usec;
    }
    return total;
}

}  // namespace Tavela::Testing
