// What the file-system tests share: a map-backed configuration provider, a
// clock the test moves by hand, and builders of items with their keys set.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ConfigProvider.h"
#include "FSItem.h"

namespace fstest {

class MapConfig : public Tavela::Foundation::ConfigProvider {
public:
    bool getBool(const std::string&, bool fallback) override { return fallback; }
    int getInt(const std::string& key, int fallback) override {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_ints.find(key);
        return found == m_ints.end() ? fallback : found->second;
    }
    std::string getString(const std::string&, const std::string& fallback) override { return fallback; }
    void setInt(const std::string& key, int value) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_ints[key] = value;
    }

private:
    std::mutex m_lock;
    std::map<std::string, int> m_ints;
};

// Seconds since the epoch, moved by the test.
struct ManualClock {
    std::shared_ptr<std::atomic<uint64_t>> seconds = std::make_shared<std::atomic<uint64_t>>(1700000000);
    uint64_t now() const { return seconds->load(); }
    void advance(uint64_t by) { seconds->fetch_add(by); }
    // A copy of the clock for the cache; both see the same time.
    std::function<uint64_t()> function() const {
        auto s = seconds;
        return [s] { return s->load(); };
    }
};

// An item of class T below the parent key: id path parent>id, path as given.
template <class T = Tavela::FileSystem::FSItem>
std::shared_ptr<T> item(const std::string& parentKey, const std::string& id, const std::string& path,
                        const std::string& childFs = "", const std::string& parentFs = "") {
    auto made = std::make_shared<T>();
    made->m_id = id;
    made->m_idPath = parentKey.empty() ? id : parentKey + ">" + id;
    made->m_path = path;
    made->m_name = id;
    made->m_childFileSystem = childFs;
    made->m_parentFileSystem = parentFs;
    return made;
}

}  // namespace fstest
