// The service container's table and the resolution of its three entry kinds.
#include "ServiceContainer.h"

#include <shared_mutex>
#include <utility>

#include "AppError.h"
#include "MultiMutex.h"

namespace Tavela {
namespace Foundation {

namespace {

// Entries are never removed and the objects they hold outlive every user at
// exit, so the table is created once and deliberately never destroyed.
struct Table {
    // Registration normally ends before other threads start, but a late one
    // must not corrupt the map under a concurrent look-up. Resolutions take
    // the lock shared and only to find the entry, never while a factory runs.
    std::shared_mutex lock;
    std::map<std::string, std::shared_ptr<ServiceLocator::Entry>> entries;
    // Serialises the creation of shared factory objects, per type name.
    MultiMutex creation;
};

Table& table() {
    static Table* t = new Table;
    return *t;
}

std::shared_ptr<ServiceLocator::Entry> find(const std::string& key) {
    Table& t = table();
    std::shared_lock<std::shared_mutex> guard(t.lock);
    auto it = t.entries.find(key);
    return it == t.entries.end() ? nullptr : it->second;
}

}  // namespace

// A replaced entry or object is released only after the table's lock: its
// destructor may run any code, such as joining a thread that is resolving a
// service, and that thread would wait for the lock for ever.
void ServiceLocator::store(const std::string& key, std::shared_ptr<Entry> entry) {
    Table& t = table();
    std::shared_ptr<Entry> replaced;
    std::unique_lock<std::shared_mutex> guard(t.lock);
    replaced = std::exchange(t.entries[key], std::move(entry));
    guard.unlock();
}

void ServiceLocator::storeNamed(const std::string& key, std::type_index type, const std::string& name,
                                std::shared_ptr<void> object) {
    Table& t = table();
    std::shared_ptr<void> replaced;
    std::unique_lock<std::shared_mutex> guard(t.lock);
    auto& slot = t.entries[key];
    if (!slot) slot = std::make_shared<Entry>(Entry::Named, false, type);
    replaced = std::exchange(slot->named[name], std::move(object));
    guard.unlock();
}

bool ServiceLocator::has(const std::string& key) { return find(key) != nullptr; }

std::shared_ptr<void> ServiceLocator::resolve(const std::string& key, const std::string& name) {
    std::shared_ptr<Entry> entry = find(key);
    if (!entry) throw AppError(0, "Type is not registered: " + key);

    switch (entry->kind) {
    case Entry::Instance: return std::atomic_load(&entry->instance);
    case Entry::Named: {
        std::shared_lock<std::shared_mutex> guard(table().lock);
        auto it = entry->named.find(name);
        if (it == entry->named.end()) throw AppError(0, "Named instance was not found: " + key + " " + name);
        return it->second;
    }
    case Entry::Factory: break;
    }

    if (entry->transient) return entry->factory(name);

    // A stored object is never replaced, so once set it is returned without
    // waiting for the keyed lock.
    if (auto made = std::atomic_load(&entry->instance)) return made;
    MultiLock holder = table().creation.lock(key);
    holder.lock();
    auto made = std::atomic_load(&entry->instance);
    if (!made) {
        // A throwing factory stores nothing; the holder's destructor releases
        // the key and the next resolution tries again.
        made = entry->factory(name);
        std::atomic_store(&entry->instance, made);
    }
    return made;
}

}  // namespace Foundation
}  // namespace Tavela
