// The persistence framework of the file-watch client: named structures
// (lists, queues, maps, sets, single values, sorted sets) kept either in the
// key-value server or in a process-wide in-memory store, the factories that
// make them under one key prefix (the domain), and the context that caches
// the structures of one unit of work and commits their pending changes in one
// backend transaction.
//
// A structure's key is its factory's domain immediately followed by the name
// it was opened under; nothing is put between the two.
//
// Threads: a context and its structures are used by one thread at a time; the
// context's mutexes guard only its own bookkeeping.
#pragma once

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Json/Json.h"
#include "Mutex.h"
#include "common/Logger.h"

namespace Tavela {
namespace Watcher {

class PersistenceContext;

class PersistenceStructure {
public:
    // The numbers are part of the contract; Print writes the names.
    enum Type_t : int { MAP = 0, LIST = 1, QUEUE = 2, SET = 3, VALUE = 4, ZSET = 5 };

    PersistenceStructure(PersistenceContext* context, const std::string& key) : m_context(context), m_key(key) {}
    PersistenceStructure(const PersistenceStructure&) = delete;
    PersistenceStructure& operator=(const PersistenceStructure&) = delete;
    virtual ~PersistenceStructure() = default;

    virtual Type_t GetType() const = 0;
    // Writes the pending local changes; called by PersistenceContext::Commit.
    virtual void Commit() = 0;
    // Removes every element (pending until the next commit).
    virtual void Clear() = 0;
    // "[t=<kind>,id=<key>]"
    virtual std::ostream& Print(std::ostream& os) const;

    const std::string& Key() const { return m_key; }

protected:
    void MarkModified();

    PersistenceContext* m_context;
    std::string m_key;
};

// "MAP", "LIST", ...; the number for a value without a name.
std::ostream& operator<<(std::ostream& os, PersistenceStructure::Type_t type);
std::ostream& operator<<(std::ostream& os, const PersistenceStructure& structure);

class PersistenceList : public PersistenceStructure {
public:
    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return LIST; }
    // Code 2 on an empty list.
    virtual std::string Back() = 0;
    virtual bool Has(int index) = 0;
    virtual std::vector<std::string> GetAll() = 0;
    // 0 is the first entry, -1 the last; code 2 out of range.
    virtual std::string Get(int index) = 0;
    virtual void Append(const std::string& value) = 0;
    // Removes every entry equal to value.
    virtual void Remove(const std::string& value) = 0;
    virtual bool IsEmpty() = 0;
    virtual int Size() = 0;
};

class PersistenceQueue : public PersistenceStructure {
public:
    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return QUEUE; }
    virtual void Push(const std::string& value) = 0;
    // Code 2 "Queue is empty".
    virtual std::string Pop() = 0;
    virtual bool IsEmpty() = 0;
};

class PersistenceMap : public PersistenceStructure {
public:
    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return MAP; }
    virtual void SetAll(const std::map<std::string, std::string>& values) = 0;
    virtual void Set(const std::string& field, const std::string& value) = 0;
    virtual void Remove(const std::string& field) = 0;
    // load_all: the key-value backend reads the whole map first instead of
    // the one field; the in-memory backend ignores it.
    virtual bool Has(const std::string& field, bool load_all) = 0;
    virtual std::map<std::string, std::string> GetAll() = 0;
    // Code 2 for an absent field.
    virtual std::string Get(const std::string& field, bool load_all) = 0;
    virtual std::set<std::string> Keys() = 0;
    virtual bool IsEmpty() = 0;
    virtual int Size() = 0;
};

class PersistenceSet : public PersistenceStructure {
public:
    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return SET; }
    virtual bool Has(const std::string& member) = 0;
    virtual void Add(const std::string& member) = 0;
    virtual void Remove(const std::string& member) = 0;
    virtual std::set<std::string> Members() = 0;
    virtual bool IsEmpty() = 0;
    virtual int Size() = 0;
};

class PersistenceValue : public PersistenceStructure {
public:
    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return VALUE; }
    // An empty value counts as absent.
    virtual bool Exists() = 0;
    virtual std::string Get() = 0;
    // The empty text means absent.
    virtual void Set(const std::string& value) = 0;
    // The value read as atoi reads it, plus one, stored and returned.
    virtual std::string Increment() = 0;
};

class PersistenceZset : public PersistenceStructure {
public:
    struct Entry {
        std::string member;
        double score;
    };
    struct ByMember {};
    struct ByScore {};
    // Unique by member, walked in ascending score order.
    using Entries = boost::multi_index_container<
        Entry, boost::multi_index::indexed_by<
                   boost::multi_index::hashed_unique<boost::multi_index::tag<ByMember>,
                                                     boost::multi_index::member<Entry, std::string, &Entry::member>>,
                   boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByScore>,
                                                          boost::multi_index::member<Entry, double, &Entry::score>>>>;

    using PersistenceStructure::PersistenceStructure;
    Type_t GetType() const override { return ZSET; }
    virtual void AddAll(const Entries& entries) = 0;
    void Add(const Entry& entry) { Add(entry.member, entry.score); }
    // Adds the member or gives it the new score.
    virtual void Add(const std::string& member, double score) = 0;
    virtual void Remove(const std::string& member, double score) = 0;
    void Remove(const Entry& entry) { Remove(entry.member, entry.score); }
    virtual bool HasScore(double score, bool load_all) = 0;
    virtual bool Has(const std::string& member, bool load_all) = 0;
    virtual Entries GetAll() = 0;
    // The members whose score equals score exactly.
    virtual std::set<std::string> GetByScore(double score, bool load_all) = 0;
    // Code 2 for an absent member.
    virtual double Get(const std::string& member, bool load_all) = 0;
    virtual std::set<std::string> Members() = 0;
    virtual bool IsEmpty() = 0;
    virtual int Size() = 0;
};

// Makes the structures of one backend under one domain, and owns the
// backend's lock and transaction.
class PersistenceStructureFactory {
public:
    explicit PersistenceStructureFactory(const std::string& domain) : m_domain(domain) {}
    PersistenceStructureFactory(const PersistenceStructureFactory&) = delete;
    PersistenceStructureFactory& operator=(const PersistenceStructureFactory&) = delete;
    virtual ~PersistenceStructureFactory() = default;

    virtual void AcquireLock() = 0;
    virtual void ReleaseLock() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit() = 0;
    virtual void Discard() = 0;
    // New structures (the caller owns them) with key domain + name.
    virtual PersistenceList* List(PersistenceContext* context, const std::string& name) = 0;
    virtual PersistenceMap* Map(PersistenceContext* context, const std::string& name) = 0;
    virtual PersistenceQueue* Queue(PersistenceContext* context, const std::string& name) = 0;
    virtual PersistenceSet* Set(PersistenceContext* context, const std::string& name) = 0;
    virtual PersistenceValue* Value(PersistenceContext* context, const std::string& name) = 0;
    virtual PersistenceZset* Zset(PersistenceContext* context, const std::string& name) = 0;
    // Deletes everything stored under the domain.
    virtual void Purge() = 0;

    const std::string& Domain() const { return m_domain; }

protected:
    std::string m_domain;
};

// One unit of work: the structures opened by name (owned), the ones changed
// since the last commit, and the commit that writes them in one transaction.
// A name keeps the kind it was first opened as until Reset.
class PersistenceContext {
public:
    // Takes ownership of factory.
    explicit PersistenceContext(PersistenceStructureFactory* factory);
    PersistenceContext(const PersistenceContext&) = delete;
    PersistenceContext& operator=(const PersistenceContext&) = delete;
    ~PersistenceContext();

    // The context keeps the structure; it is valid until Reset. Code 22
    // name + " is not a list" (map, value, zset) for a name opened as
    // another kind.
    PersistenceList& List(const std::string& name);
    PersistenceMap& Map(const std::string& name);
    PersistenceValue& Value(const std::string& name);
    PersistenceZset& Zset(const std::string& name);

    // Writes every modified structure in one transaction. A failure is
    // logged and the transaction discarded; nothing is thrown.
    void Commit();
    // Drops pending changes and every cached structure.
    void Reset();
    void MarkModified(PersistenceStructure* structure);
    void AcquireLock();
    void ReleaseLock();
    // Reset, then delete the whole domain.
    void Purge();

    PersistenceStructureFactory& Factory() { return *m_factory; }

private:
    template <class T>
    T& Open(const std::string& name, PersistenceStructure::Type_t type, const char* kindText, const char* function);

    Logger m_log{"PersistenceContext"};
    std::map<std::string, std::unique_ptr<PersistenceStructure>> m_structures;
    Tavela::Mutex m_structuresLock;
    std::unique_ptr<PersistenceStructureFactory> m_factory;
    std::set<PersistenceStructure*> m_modified;
    Tavela::Mutex m_modifiedLock;
};

// Creates contexts of one backend for one domain.
class PersistenceFactory {
public:
    enum Type_t : int { INMEMORY = 0, REDIS = 1, UNDEFINED = 2 };

    explicit PersistenceFactory(const std::string& domain) : m_domain(domain) {}
    PersistenceFactory(const PersistenceFactory&) = delete;
    PersistenceFactory& operator=(const PersistenceFactory&) = delete;
    virtual ~PersistenceFactory() = default;

    // A new context (the caller owns it) over a structure factory of the
    // same kind and domain.
    virtual PersistenceContext* CreateContext() = 0;
    virtual Tavela::Json::Object ToJson() const = 0;
    // The JSON text of ToJson.
    std::ostream& Print(std::ostream& os) const;

    const std::string& Domain() const { return m_domain; }

protected:
    std::string m_domain;
};

std::ostream& operator<<(std::ostream& os, PersistenceFactory::Type_t type);

class RedisPersistenceFactory : public PersistenceFactory {
public:
    RedisPersistenceFactory(const std::string& domain, const std::string& db_spec)
        : PersistenceFactory(domain), m_dbSpec(db_spec) {}
    PersistenceContext* CreateContext() override;
    Tavela::Json::Object ToJson() const override;

private:
    std::string m_dbSpec;
};

class InmemoryPersistenceFactory : public PersistenceFactory {
public:
    using PersistenceFactory::PersistenceFactory;
    PersistenceContext* CreateContext() override;
    Tavela::Json::Object ToJson() const override;
};

// The factory the db-spec's type names: "redis" or "inmemory" exactly. Code
// 22 db-spec + " is an invalid db-spec" for another type; the failure of
// tv_kvstore_type for a db-spec without one. The caller owns the result.
PersistenceFactory* tv_watch_persistence(const std::string& domain, const std::string& db_spec);

}  // namespace Watcher
}  // namespace Tavela
