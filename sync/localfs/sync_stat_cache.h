// The stat cache of a pair's local file system: copies of stat records keyed
// by the exact path text they were asked for, bounded by an entry count
// (reaching it empties the whole map), with hit and miss counters and the
// counter of zero identifiers that the stat functions repair. Also the parent
// rule of local paths (Sync_parent_dir).
//
// A change to a path drops its entry and every entry below it, so a renamed
// or deleted directory leaves nothing stale behind. Every drop raises a
// generation number; a stat that missed hands the generation it saw to Store,
// which keeps nothing when anything was dropped meanwhile: a stat taken
// before a change never lands in the cache after it.
//
// Thread rule: the consumer, scanner and checksum threads use one cache at
// once; the map and its counters are guarded by the cache's mutex, which is
// never held while the file system is asked. The zero-identity counter is an
// atomic of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tvplatform/tv_file.h"

class Sync_stat_cache {
public:
    // limit: most entries held; 0 disables the cache (Find always misses
    // without counting, Store keeps nothing).
    explicit Sync_stat_cache(size_t limit);
    Sync_stat_cache(const Sync_stat_cache&) = delete;
    Sync_stat_cache& operator=(const Sync_stat_cache&) = delete;

    bool Enabled() const { return limit_ != 0; }

    // A copy of path's cached record: true on a hit. Either way it is
    // counted and *ticket receives the generation to hand to Store. prefix
    // names the caller in the runtime's detailed log lines
    // ("sync_stat_file:").
    bool Find(const std::string& path, tv_stat* out, uint64_t* ticket, const char* prefix);
    // Keeps a copy of st under path unless an entry was dropped since ticket
    // was handed out; a full map is emptied first. True when it was kept.
    bool Store(const std::string& path, const tv_stat& st, uint64_t ticket, const char* prefix);
    // Drops path's entry and the entries of every path below it.
    void Clear_path(const std::string& path);
    // Drops path's entry alone (a parent whose listing changed: the items
    // below it stay as they were).
    void Clear_entry(const std::string& path);
    // Drops every entry.
    void Clear();

    uint64_t Hits() const;
    uint64_t Misses() const;
    size_t Size() const;

    // Counts one zero identifier and returns the count before it.
    uint64_t Count_zero_identity() { return zero_ids_.fetch_add(1, std::memory_order_relaxed); }

private:
    const size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, tv_stat> map_;
    uint64_t generation_ = 0;
    uint64_t hits_ = 0, misses_ = 0;
    std::atomic<uint64_t> zero_ids_{0};
};

// The parent of a local path: a network root ("//server/share") stays as it
// is, "/" gives "/"; otherwise one trailing "/" is dropped and the text up to
// the last "/" is returned ("/" when that is the first character, the whole
// text when there is none).
std::string Sync_parent_dir(const std::string& path);
