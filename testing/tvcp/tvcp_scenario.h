// The stand-in's scenario: what it answers and which fault it injects, read
// from the file "tvcp.scenario" beside the path it was started by. The file
// holds sections; "[default]" applies to every run and one further section,
// chosen by the run's -u value, host or user (in that order), overrides it.
// See README.md for the keys.
#pragma once

#include <map>
#include <string>

namespace tvcp {

class Scenario {
public:
    // Reads the file and picks the section; a missing file gives an empty
    // scenario (every key at its default).
    void load(const std::string& path, const std::string& userStr, const std::string& host, const std::string& user);

    bool has(const std::string& key) const { return values_.count(key) != 0; }
    std::string text(const std::string& key, const std::string& fallback = std::string()) const;
    long long number(const std::string& key, long long fallback) const;
    bool flag(const std::string& key) const;
    // A folder named by the key: a relative one is below the scenario
    // file's own folder, so that a copied tree of program and scenario
    // names its own folders. Empty when the key is empty or missing.
    std::string folder(const std::string& key) const;
    // The section that was chosen ("default" when none matched).
    const std::string& section() const { return section_; }

private:
    std::map<std::string, std::string> values_;
    std::string section_ = "default";
    std::string base_;  // the scenario file's folder, absolute
};

}  // namespace tvcp
