// The in-memory backend of the persistence framework: one process-wide store
// of contents by key, and structures that copy their key's content out on
// first use, work on the copy and write the whole copy back when their
// context commits. There are no transactions and no locks between
// processes.
//
// A structure shares ownership of the store it was made from, so a purge
// (which replaces the process-wide store by a new, empty one) never leaves a
// structure pointing at freed memory: the old store lives on, unreachable
// for new structures, until its last structure is gone.
//
// Threads: the store's lock guards its contents and the global mutex guards
// the pointer to the process-wide store; a structure and its copy belong to
// one thread at a time.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Mutex.h"
#include "common/persistence/Persistence.h"

namespace Tavela {
namespace Watcher {

class InmemoryPersistence {
public:
    // The store's own kind numbers (not PersistenceStructure::Type_t).
    enum Kind : int { LIST = 0, MAP = 1, SET = 2, VALUE = 3, ZSET = 4 };

    using ListContent = std::list<std::string>;
    using MapContent = std::map<std::string, std::string>;
    using SetContent = std::set<std::string>;
    using ZsetContent = PersistenceZset::Entries;

    InmemoryPersistence() = default;
    InmemoryPersistence(const InmemoryPersistence&) = delete;
    InmemoryPersistence& operator=(const InmemoryPersistence&) = delete;
    ~InmemoryPersistence();

    // The process-wide store, created on first use.
    static std::shared_ptr<InmemoryPersistence> Instance();
    // Drops the process-wide store: the next Instance is a new, empty one.
    static void Purge();

    // Copies of the content under key; empty when the key is absent. Code 22
    // "[type=<stored kind>] not a list" (map, set, value, zset) for a key of
    // another kind.
    ListContent GetList(const std::string& key);
    MapContent GetMap(const std::string& key);
    SetContent GetSet(const std::string& key);
    std::string GetValue(const std::string& key);
    ZsetContent GetZset(const std::string& key);

    // An absent key takes a non-empty content only; a key of the same kind
    // is replaced (also by an empty content); another kind fails as above.
    void Set(const std::string& key, const std::string& value);
    void Set(const std::string& key, const ListContent& list);
    void Set(const std::string& key, const MapContent& map);
    void Set(const std::string& key, const ZsetContent& zset);
    void Set(const std::string& key, const SetContent& set);

private:
    struct Structure {
        explicit Structure(Kind kind) : kind(kind) {}
        virtual ~Structure() = default;
        Kind kind;
    };
    template <class C, Kind K>
    struct Content;

    template <class C, Kind K>
    C Read(const std::string& key, const char* what, const char* function);
    template <class C, Kind K>
    void Write(const std::string& key, const C& content, bool isEmpty, const char* what);

    Tavela::Mutex m_lock;
    std::map<std::string, std::unique_ptr<Structure>> m_contents;
};

class InmemoryPersistenceStructureFactory : public PersistenceStructureFactory {
public:
    using PersistenceStructureFactory::PersistenceStructureFactory;
    // No locks and no transactions in memory.
    void AcquireLock() override {}
    void ReleaseLock() override {}
    void StartTransaction() override {}
    void Commit() override {}
    void Discard() override {}
    PersistenceList* List(PersistenceContext* context, const std::string& name) override;
    PersistenceMap* Map(PersistenceContext* context, const std::string& name) override;
    PersistenceQueue* Queue(PersistenceContext* context, const std::string& name) override;
    PersistenceSet* Set(PersistenceContext* context, const std::string& name) override;
    PersistenceValue* Value(PersistenceContext* context, const std::string& name) override;
    PersistenceZset* Zset(PersistenceContext* context, const std::string& name) override;
    // Empties the store of the whole process, every domain.
    void Purge() override;
};

class InmemoryPersistenceList : public PersistenceList {
public:
    InmemoryPersistenceList(PersistenceContext* context, const std::string& key,
                            std::shared_ptr<InmemoryPersistence> store)
        : PersistenceList(context, key), m_store(std::move(store)) {}
    void Commit() override;
    void Clear() override;
    // Code 2 "Empty list".
    std::string Back() override;
    bool Has(int index) override;
    std::vector<std::string> GetAll() override;
    // Code 2 "Element <index> does not exist".
    std::string Get(int index) override;
    void Append(const std::string& value) override;
    void Remove(const std::string& value) override;
    bool IsEmpty() override;
    int Size() override;

private:
    void Load();
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    InmemoryPersistence::ListContent m_copy;
};

class InmemoryPersistenceQueue : public PersistenceQueue {
public:
    InmemoryPersistenceQueue(PersistenceContext* context, const std::string& key,
                             std::shared_ptr<InmemoryPersistence> store)
        : PersistenceQueue(context, key), m_store(std::move(store)) {}
    void Commit() override;
    void Clear() override;
    void Push(const std::string& value) override;
    std::string Pop() override;
    bool IsEmpty() override;

private:
    void Load();
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    InmemoryPersistence::ListContent m_copy;
};

class InmemoryPersistenceMap : public PersistenceMap {
public:
    InmemoryPersistenceMap(PersistenceContext* context, const std::string& key,
                           std::shared_ptr<InmemoryPersistence> store)
        : PersistenceMap(context, key), m_store(std::move(store)) {}
    void Commit() override;
    void Clear() override;
    void SetAll(const std::map<std::string, std::string>& values) override;
    void Set(const std::string& field, const std::string& value) override;
    void Remove(const std::string& field) override;
    bool Has(const std::string& field, bool load_all) override;
    std::map<std::string, std::string> GetAll() override;
    // Code 2 "Key <field> does not exist".
    std::string Get(const std::string& field, bool load_all) override;
    std::set<std::string> Keys() override;
    bool IsEmpty() override;
    int Size() override;

private:
    void Load();
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    InmemoryPersistence::MapContent m_copy;
};

class InmemoryPersistenceSet : public PersistenceSet {
public:
    InmemoryPersistenceSet(PersistenceContext* context, const std::string& key,
                           std::shared_ptr<InmemoryPersistence> store)
        : PersistenceSet(context, key), m_store(std::move(store)) {}
    void Commit() override;
    void Clear() override;
    bool Has(const std::string& member) override;
    void Add(const std::string& member) override;
    void Remove(const std::string& member) override;
    std::set<std::string> Members() override;
    bool IsEmpty() override;
    int Size() override;

private:
    void Load();
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    InmemoryPersistence::SetContent m_copy;
};

class InmemoryPersistenceValue : public PersistenceValue {
public:
    InmemoryPersistenceValue(PersistenceContext* context, const std::string& key,
                             std::shared_ptr<InmemoryPersistence> store)
        : PersistenceValue(context, key), m_store(std::move(store)) {}
    void Commit() override;
    void Clear() override;
    bool Exists() override;
    // "" for an absent value.
    std::string Get() override;
    void Set(const std::string& value) override;
    std::string Increment() override;

private:
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    std::string m_value;
};

class InmemoryPersistenceZset : public PersistenceZset {
public:
    InmemoryPersistenceZset(PersistenceContext* context, const std::string& key,
                            std::shared_ptr<InmemoryPersistence> store)
        : PersistenceZset(context, key), m_store(std::move(store)) {}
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
    // Code 2 "Member <member> does not exist".
    double Get(const std::string& member, bool load_all) override;
    std::set<std::string> Members() override;
    bool IsEmpty() override;
    int Size() override;

private:
    void Load();
    void Upsert(const std::string& member, double score);
    std::shared_ptr<InmemoryPersistence> m_store;
    bool m_loaded = false;
    Entries m_copy;
};

}  // namespace Watcher
}  // namespace Tavela
