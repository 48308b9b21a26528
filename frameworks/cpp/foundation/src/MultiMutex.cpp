// Keyed locks: the map bookkeeping of MultiMutex and the holder's lock and release.
#include "MultiMutex.h"

#include <chrono>
#include <exception>
#include <utility>

#include "AppError.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {

// Only the calling thread could have stored its own id, so a match means it holds the lock
// already. Another thread's id, or the empty one, may be out of date by the next line, which does
// no harm because the mutex then decides.
bool KeyMutex::lock() {
    if (m_owner.load() == std::this_thread::get_id()) return false;
    m_mutex.lock();
    m_owner.store(std::this_thread::get_id());
    return true;
}

void KeyMutex::unlock() {
    // The id is cleared while the mutex is still held. After the release the next owner may have
    // stored its own id, and clearing it then would hide that owner from the check in lock().
    m_owner.store(std::thread::id());
    m_mutex.unlock();
}

MultiLock::MultiLock(MultiMutex* owner, const std::string& key, std::shared_ptr<KeyMutex> keyLock)
    : m_owner(owner), m_key(key), m_keyLock(std::move(keyLock)), m_locked(false) {}

MultiLock::MultiLock(MultiLock&& other) noexcept
    : m_owner(other.m_owner),
      m_key(std::move(other.m_key)),
      m_keyLock(std::move(other.m_keyLock)),
      m_locked(other.m_locked) {
    // The key's user passes to the new holder without touching the map's count. With a null owner
    // the source's destructor does nothing, so the user is not removed twice.
    other.m_owner = nullptr;
    other.m_locked = false;
}

MultiLock& MultiLock::operator=(MultiLock&& other) noexcept {
    if (this != &other) {
        // The key held so far is given up first; otherwise its user count would stay up and
        // ~MultiMutex would wait for it for ever.
        if (m_owner) unlock();
        m_owner = other.m_owner;
        m_key = std::move(other.m_key);
        m_keyLock = std::move(other.m_keyLock);
        m_locked = other.m_locked;
        other.m_owner = nullptr;
        other.m_locked = false;
    }
    return *this;
}

MultiLock::~MultiLock() {
    if (m_owner) unlock();
}

void MultiLock::lock() {
    // A released or moved-from holder no longer counts as a user of the key,
    // so its destructor would never give a lock taken now back.
    if (!m_owner) throw AppError(TV_EINVAL, "Invalid use. The lock holder was already released.");
    // The wait happens here, without the map's lock, so threads waiting for one key do not hold up
    // users of others.
    if (!m_keyLock->lock()) throw AppError(TV_EINVAL, "Invalid use. Mutex is already held on this thread.");
    m_locked = true;
}

void MultiLock::unlock() noexcept {
    try {
        if (m_owner) m_owner->unlock(m_key);
        // The null owner and the cleared flag make a second call, or the destructor after an
        // explicit unlock(), do nothing.
        m_owner = nullptr;
        if (m_locked) m_keyLock->unlock();
        m_locked = false;
    } catch (const std::exception& e) {
        tv_log_err("MultiLock: failed to unlock: %s", e.what());
    }
}

MultiMutex::MultiMutex() = default;

MultiLock MultiMutex::lock(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_mapLock);
    auto it = m_keyLocks.find(key);
    std::shared_ptr<KeyMutex> keyLock;
    if (it == m_keyLocks.end()) {
        keyLock = std::make_shared<KeyMutex>();
        m_keyLocks.emplace(key, keyLock);
        // The count covers holders, locked or not. Two lock("a") calls give 2 and share one
        // KeyMutex; the entry goes when the second holder is given up.
        m_keyUsers[key] = 1;
    } else {
        keyLock = it->second;
        ++m_keyUsers[key];
    }
    return MultiLock(this, key, std::move(keyLock));
}

void MultiMutex::unlock(const std::string& key) noexcept {
    try {
        std::lock_guard<std::mutex> guard(m_mapLock);
        if (m_keyLocks.find(key) != m_keyLocks.end() && --m_keyUsers[key] <= 0) {
            m_keyLocks.erase(key);
            m_keyUsers.erase(key);
        }
    } catch (const std::exception& e) {
        tv_log_err("MultiMutex: Failed to unlock. %s", e.what());
    } catch (...) {
        tv_log_err("MultiMutex: Failed to unlock");
    }
}

MultiMutex::~MultiMutex() {
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_mapLock);
            if (m_keyLocks.empty()) break;
        }
        // The sleep is outside the guard's block, since the remaining holders need m_mapLock to
        // remove their keys.
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

int MultiMutex::UserCount(const std::string& key) const {
    std::lock_guard<std::mutex> guard(m_mapLock);
    auto it = m_keyUsers.find(key);
    return it == m_keyUsers.end() ? 0 : it->second;
}

}  // namespace Foundation
}  // namespace Tavela
