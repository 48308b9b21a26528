// Reading the stand-in's scenario file.
#include "tvcp_scenario.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tvcp {

namespace {

// Inner blanks survive. Including "\r" lets a file with CRLF line ends read the same as one
// without.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

using Section = std::map<std::string, std::string>;

}  // namespace

void Scenario::load(const std::string& path, const std::string& userStr, const std::string& host,
                    const std::string& user) {
    std::ifstream in(path);
    std::error_code ec;
    base_ = std::filesystem::absolute(std::filesystem::path(path).parent_path(), ec).string();
    std::map<std::string, Section> sections;  // "default", "userstr X", "host X", "user X"
    std::string current = "default";
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        // A "#" starts a comment only at the beginning of a line; after a value it belongs to the
        // value.
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            current = trim(line.substr(1, line.size() - 2));
            // Creates the section even if no key follows, so an empty section can still be chosen
            // and ends the search below.
            sections[current];
            continue;
        }
        size_t space = line.find_first_of(" \t");
        std::string key = line.substr(0, space);
        std::string value = space == std::string::npos ? std::string() : trim(line.substr(space));
        // A repeated key keeps its last value, and keys ahead of the first header go to "default".
        sections[current][key] = value;
    }
    values_ = sections["default"];
    // Header names were trimmed, so an empty userStr yields "userstr " with its trailing blank and
    // matches nothing.
    const std::vector<std::string> choices = {"userstr " + userStr, "host " + host, "user " + user};
    for (const std::string& name : choices) {
        auto it = sections.find(name);
        if (it == sections.end()) continue;
        // Overrides key by key: defaults a=1, b=2 and a chosen section with b=3 give a=1, b=3.
        for (const auto& kv : it->second) values_[kv.first] = kv.second;
        section_ = name;
        break;
    }
}

// The fallback covers a missing key only; a key written without a value returns empty text.
std::string Scenario::text(const std::string& key, const std::string& fallback) const {
    auto it = values_.find(key);
    return it == values_.end() ? fallback : it->second;
}

// Here an empty value takes the fallback as well, while text that is no number reads as 0.
long long Scenario::number(const std::string& key, long long fallback) const {
    auto it = values_.find(key);
    return it == values_.end() || it->second.empty() ? fallback : std::atoll(it->second.c_str());
}

std::string Scenario::folder(const std::string& key) const {
    const std::string value = text(key);
    if (value.empty() || value[0] == '/') return value;
    // "../remote" beside bin/ is the tree's remote/: no ".." is left for the
    // copy's own check of the paths it is given.
    std::string folder = (std::filesystem::path(base_) / value).lexically_normal().string();
    // Callers append paths that begin with "/", so a trailing slash would be doubled. The root "/"
    // itself is kept.
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

// The match is exact, so "Yes" or "on" counts as false, like a missing key.
bool Scenario::flag(const std::string& key) const {
    std::string v = text(key);
    return v == "yes" || v == "true" || v == "1";
}

}  // namespace tvcp
