// One lock per text key, created on first use and dropped when nobody holds
// or waits for it any more. Callers take a holder for the key and lock it:
//     auto holder = multiMutex.lock(key);
//     holder.lock();
//     ... work ...            // the holder's destructor releases everything
// Work on one key is serialised; work on different keys runs in parallel.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tavela {
namespace Foundation {

class MultiMutex;

// The per-key lock. A plain standard mutex cannot tell its owner that it is
// locking it again (that just deadlocks), so the owning thread is recorded
// beside it and checked before waiting.
class KeyMutex {
public:
    // False when the calling thread already holds it (nothing is locked then).
    bool lock();
    void unlock();

private:
    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

class MultiLock {
public:
    MultiLock(MultiLock&& other) noexcept;
    MultiLock& operator=(MultiLock&& other) noexcept;
    MultiLock(const MultiLock&) = delete;
    MultiLock& operator=(const MultiLock&) = delete;
    ~MultiLock();

    // Blocks until this thread holds the key; AppError 22 when this thread
    // already holds it through another holder, or when this holder was
    // released (or moved from).
    void lock();
    // Gives up the key, and the lock when held. Never throws.
    void unlock() noexcept;

private:
    friend class MultiMutex;
    MultiLock(MultiMutex* owner, const std::string& key, std::shared_ptr<KeyMutex> keyLock);

    MultiMutex* m_owner;
    std::string m_key;
    std::shared_ptr<KeyMutex> m_keyLock;
    bool m_locked;
};

class MultiMutex {
public:
    MultiMutex();
    MultiMutex(const MultiMutex&) = delete;
    MultiMutex& operator=(const MultiMutex&) = delete;

    // Registers a user of the key and returns its holder, not yet locked.
    MultiLock lock(const std::string& key);
    // Removes one user of the key; the key is forgotten with its last user.
    virtual void unlock(const std::string& key) noexcept;
    // Waits, polling once a second, until no key is in use.
    virtual ~MultiMutex();

    // Holders that exist for the key; 0 when the key is not in use.
    int UserCount(const std::string& key) const;

private:
    mutable std::mutex m_mapLock;
    std::map<std::string, std::shared_ptr<KeyMutex>> m_keyLocks;
    std::map<std::string, int> m_keyUsers;
};

}  // namespace Foundation
}  // namespace Tavela
