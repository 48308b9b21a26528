// The activity-lock scripts the key-value store runs on the server, kept in
// one place so everything that sends them (the store, its benchmark) sends
// the same text and so the same digest.
#pragma once

namespace Tavela {
namespace KVStoreScripts {

inline constexpr char kAcquireLock[] =
    "-- Acquires an activity lock\n"
    "-- KEYS[1]: the lock key\n"
    "-- ARGV[1]: the owner; ARGV[2]: the time-out in milliseconds\n"
    "-- Replies: \"TV_OK\" when the owner holds the lock now (a renewal counts one\n"
    "-- more version), \"TV_ELOCKED\" when another owner holds it\n"
    "local raw = redis.call('GET', KEYS[1])\n"
    "local lock\n"
    "if raw then\n"
    "  lock = cjson.decode(raw)\n"
    "  if lock.locked_by ~= nil and lock.locked_by ~= cjson.null and lock.locked_by ~= ARGV[1] then\n"
    "    return 'TV_ELOCKED'\n"
    "  end\n"
    "else\n"
    "  lock = {version = 0}\n"
    "end\n"
    "lock.locked_by = ARGV[1]\n"
    "lock.timeout = tonumber(ARGV[2])\n"
    "lock.version = (tonumber(lock.version) or 0) + 1\n"
    "redis.call('SET', KEYS[1], cjson.encode(lock), 'PX', ARGV[2])\n"
    "return 'TV_OK'\n";

inline constexpr char kReleaseLock[] =
    "-- Releases an activity lock\n"
    "-- KEYS[1]: the lock key\n"
    "-- ARGV[1]: the owner\n"
    "-- Replies: \"TV_OK\" when the lock is free now, \"TV_EACCES\" when another\n"
    "-- owner holds it\n"
    "local raw = redis.call('GET', KEYS[1])\n"
    "if not raw then return 'TV_OK' end\n"
    "local lock = cjson.decode(raw)\n"
    "if lock.locked_by == nil or lock.locked_by == cjson.null then return 'TV_OK' end\n"
    "if lock.locked_by ~= ARGV[1] then return 'TV_EACCES' end\n"
    "redis.call('DEL', KEYS[1])\n"
    "return 'TV_OK'\n";

}  // namespace KVStoreScripts
}  // namespace Tavela
