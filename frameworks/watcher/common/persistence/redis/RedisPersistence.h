// The key-value backend of the persistence framework: each structure is a
// write-back cache of one key. It reads the key lazily through the factory's
// store (the whole key at most once per context, single elements before
// that), keeps every cached element with a state, and writes only the
// pending changes when its context commits, inside the factory's
// transaction. The factory also owns the domain lock and the purge of a
// domain.
//
// Threads: a factory, its store and its structures are used by one thread at
// a time.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <string>

#include "KVStore/KVStore.h"
#include "common/persistence/Persistence.h"

namespace Tavela {
namespace Watcher {

class RedisPersistenceStructureFactory : public PersistenceStructureFactory {
public:
    // How long the domain lock holds unless it is taken again.
    static constexpr int kLockExpirySeconds = 10;
    // Keys asked for per SCAN step of a purge.
    static constexpr unsigned kPurgeScanCount = 1000;

    RedisPersistenceStructureFactory(const std::string& domain, const std::string& db_spec,
                                     int lockExpirySeconds = kLockExpirySeconds);
    ~RedisPersistenceStructureFactory() override;

    // Code 10035 "Unable to acquire lock" when another owner holds it; no
    // waiting, no retry. Taking it again through this factory renews it.
    void AcquireLock() override;
    void ReleaseLock() override;
    void StartTransaction() override;
    void Commit() override;
    void Discard() override;
    PersistenceList* List(PersistenceContext* context, const std::string& name) override;
    PersistenceMap* Map(PersistenceContext* context, const std::string& name) override;
    PersistenceQueue* Queue(PersistenceContext* context, const std::string& name) override;
    PersistenceSet* Set(PersistenceContext* context, const std::string& name) override;
    PersistenceValue* Value(PersistenceContext* context, const std::string& name) override;
    PersistenceZset* Zset(PersistenceContext* context, const std::string& name) override;
    // Deletes the domain's own keys: those that begin with the domain and
    // ":", its journal keys (the domain, "jnl" and digits) and its lock.
    // Keys are listed with SCAN and an escaped pattern, so the server is
    // never blocked by a listing of every key and a domain such as wtd:d10
    // is left alone when wtd:d1 is purged.
    void Purge() override;

    const std::string& LockKey() const { return m_lockKey; }
    const std::string& Owner() const { return m_owner; }
    Tavela::KVStore& Store() { return *m_store; }

private:
    std::unique_ptr<Tavela::KVStore> m_store;
    std::string m_lockKey;
    std::string m_owner;
    int m_lockExpirySeconds;
};

// The glob pattern that matches text literally followed by anything.
std::string tv_kv_literal_prefix_pattern(const std::string& text);

class RedisPersistenceList : public PersistenceList {
public:
    RedisPersistenceList(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceList(context, key), m_store(store) {}
    void Commit() override;
    void Clear() override;
    std::string Back() override;
    bool Has(int index) override;
    std::vector<std::string> GetAll() override;
    std::string Get(int index) override;
    void Append(const std::string& value) override;
    void Remove(const std::string& value) override;
    bool IsEmpty() override;
    int Size() override;

private:
    enum State { CLEAN, GONE, APPENDED, REMOVING };
    struct Entry {
        State state;
        std::string value;
    };
    void Load();

    Tavela::KVStore* m_store;
    bool m_loaded = false;
    std::list<Entry> m_entries;
};

class RedisPersistenceQueue : public PersistenceQueue {
public:
    RedisPersistenceQueue(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceQueue(context, key), m_store(store) {}
    void Commit() override;
    void Clear() override;
    void Push(const std::string& value) override;
    std::string Pop() override;
    bool IsEmpty() override;

private:
    enum State { CLEAN, PUSHED, POPPED };
    struct Entry {
        State state;
        std::string value;
    };
    void Load();

    Tavela::KVStore* m_store;
    bool m_loaded = false;
    std::list<Entry> m_entries;
};

class RedisPersistenceMap : public PersistenceMap {
public:
    RedisPersistenceMap(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceMap(context, key), m_store(store) {}
    void Commit() override;
    void Clear() override;
    void SetAll(const std::map<std::string, std::string>& values) override;
    void Set(const std::string& field, const std::string& value) override;
    void Remove(const std::string& field) override;
    bool Has(const std::string& field, bool load_all) override;
    std::map<std::string, std::string> GetAll() override;
    std::string Get(const std::string& field, bool load_all) override;
    std::set<std::string> Keys() override;
    bool IsEmpty() override;
    int Size() override;

private:
    enum State { CLEAN, SET, REMOVED };
    struct Entry {
        State state;
        std::string value;
    };
    void LoadField(const std::string& field);
    void LoadAll();
    void Load(const std::string& field, bool load_all);

    Tavela::KVStore* m_store;
    bool m_loaded = false;
    std::map<std::string, Entry> m_entries;
};

class RedisPersistenceSet : public PersistenceSet {
public:
    RedisPersistenceSet(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceSet(context, key), m_store(store) {}
    void Commit() override;
    void Clear() override;
    bool Has(const std::string& member) override;
    void Add(const std::string& member) override;
    void Remove(const std::string& member) override;
    std::set<std::string> Members() override;
    bool IsEmpty() override;
    int Size() override;

private:
    enum State { PRESENT, ABSENT, ADDING, REMOVING };
    void Load();

    Tavela::KVStore* m_store;
    bool m_loaded = false;
    std::map<std::string, State> m_members;
};

class RedisPersistenceValue : public PersistenceValue {
public:
    RedisPersistenceValue(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceValue(context, key), m_store(store) {}
    void Commit() override;
    void Clear() override;
    bool Exists() override;
    // Code 2 "Key <key> does not exist" (from the store) when absent.
    std::string Get() override;
    void Set(const std::string& value) override;
    std::string Increment() override;

private:
    Tavela::KVStore* m_store;
    bool m_loaded = false;
    std::string m_value;
};

class RedisPersistenceZset : public PersistenceZset {
public:
    RedisPersistenceZset(PersistenceContext* context, const std::string& key, Tavela::KVStore* store)
        : PersistenceZset(context, key), m_store(store) {}
    using PersistenceZset::Add;
    using PersistenceZset::Remove;
    void Commit() override;
    void Clear() override;
    void AddAll(const Entries& entries) override;
    void Add(const std::string& member, double score) override;
    void Remove(const std::string& member, double score) override;
    bool HasScore(double score, bool load_all) override;
    bool Has(const std::string& member, bool load_all) override;
    Entries GetAll() override;
    std::set<std::string> GetByScore(double score, bool load_all) override;
    double Get(const std::string& member, bool load_all) override;
    std::set<std::string> Members() override;
    bool IsEmpty() override;
    int Size() override;

private:
    enum State { CLEAN, ADDING, REMOVING };
    struct Cached {
        std::string member;
        double score;
        // Not part of either index, so it may change in place.
        mutable State state;
    };
    using Cache = boost::multi_index_container<
        Cached, boost::multi_index::indexed_by<
                    boost::multi_index::hashed_unique<boost::multi_index::tag<ByMember>,
                                                      boost::multi_index::member<Cached, std::string, &Cached::member>>,
                    boost::multi_index::ordered_non_unique<
                        boost::multi_index::tag<ByScore>, boost::multi_index::member<Cached, double, &Cached::score>>>>;

    void Upsert(State state, const std::string& member, double score);
    void LoadMember(const std::string& member);
    void LoadScore(double score);
    void LoadAll();

    Tavela::KVStore* m_store;
    bool m_loaded = false;
    Cache m_cache;
};

}  // namespace Watcher
}  // namespace Tavela
