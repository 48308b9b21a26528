#include "common/persistence/Persistence.h"

#include <ostream>

#include "Exception.h"
#include "KVStore/KVStore.h"
#include "common/persistence/inmemory/InmemoryPersistence.h"
#include "common/persistence/redis/RedisPersistence.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

std::ostream& operator<<(std::ostream& os, PersistenceStructure::Type_t type) {
    static const char* const kNames[] = {"MAP", "LIST", "QUEUE", "SET", "VALUE", "ZSET"};
    if (type >= PersistenceStructure::MAP && type <= PersistenceStructure::ZSET) return os << kNames[type];
    return os << static_cast<int>(type);
}

std::ostream& PersistenceStructure::Print(std::ostream& os) const {
    return os << "[t=" << GetType() << ",id=" << m_key << "]";
}

std::ostream& operator<<(std::ostream& os, const PersistenceStructure& structure) { return structure.Print(os); }

void PersistenceStructure::MarkModified() {
    if (m_context) m_context->MarkModified(this);
}

// ---- context ----

PersistenceContext::PersistenceContext(PersistenceStructureFactory* factory) : m_factory(factory) {}

PersistenceContext::~PersistenceContext() {
    Reset();
    m_factory.reset();
}

template <class T>
T& PersistenceContext::Open(const std::string& name, PersistenceStructure::Type_t type, const char* kindText,
                            const char* function) {
    Tavela::AutoLock lock(m_structuresLock);
    auto found = m_structures.find(name);
    if (found == m_structures.end()) {
        std::unique_ptr<PersistenceStructure> made;
        switch (type) {
        case PersistenceStructure::LIST: made.reset(m_factory->List(this, name)); break;
        case PersistenceStructure::MAP: made.reset(m_factory->Map(this, name)); break;
        case PersistenceStructure::VALUE: made.reset(m_factory->Value(this, name)); break;
        default: made.reset(m_factory->Zset(this, name)); break;
        }
        found = m_structures.emplace(name, std::move(made)).first;
    }
    if (found->second->GetType() != type)
        throw Tavela::Exception(TV_EINVAL, function, __FILE__, __LINE__, name + kindText);
    return static_cast<T&>(*found->second);
}

PersistenceList& PersistenceContext::List(const std::string& name) {
    return Open<PersistenceList>(name, PersistenceStructure::LIST, " is not a list",
                                 "Tavela::Watcher::PersistenceContext::List");
}

PersistenceMap& PersistenceContext::Map(const std::string& name) {
    return Open<PersistenceMap>(name, PersistenceStructure::MAP, " is not a map",
                                "Tavela::Watcher::PersistenceContext::Map");
}

PersistenceValue& PersistenceContext::Value(const std::string& name) {
    return Open<PersistenceValue>(name, PersistenceStructure::VALUE, " is not a value",
                                  "Tavela::Watcher::PersistenceContext::Value");
}

PersistenceZset& PersistenceContext::Zset(const std::string& name) {
    return Open<PersistenceZset>(name, PersistenceStructure::ZSET, " is not a zset",
                                 "Tavela::Watcher::PersistenceContext::Zset");
}

void PersistenceContext::MarkModified(PersistenceStructure* structure) {
    Tavela::AutoLock lock(m_modifiedLock);
    m_modified.insert(structure);
}

void PersistenceContext::Commit() {
    {
        Tavela::AutoLock lock(m_modifiedLock);
        if (m_modified.empty()) return;
    }
    try {
        m_factory->StartTransaction();
        {
            Tavela::AutoLock lock(m_modifiedLock);
            for (PersistenceStructure* structure : m_modified) structure->Commit();
            m_modified.clear();
        }
        m_factory->Commit();
    } catch (const Tavela::Exception& e) {
        TV_WLOG(m_log, LogScope::kError) << e;
        // The owner is told nothing; a discard that fails as well (the
        // server is gone) is logged the same way rather than thrown.
        try {
            m_factory->Discard();
        } catch (const Tavela::Exception& discard) {
            TV_WLOG(m_log, LogScope::kError) << discard;
        }
    }
}

void PersistenceContext::Reset() {
    {
        Tavela::AutoLock lock(m_modifiedLock);
        m_modified.clear();
    }
    Tavela::AutoLock lock(m_structuresLock);
    m_structures.clear();
}

void PersistenceContext::AcquireLock() { m_factory->AcquireLock(); }

void PersistenceContext::ReleaseLock() { m_factory->ReleaseLock(); }

void PersistenceContext::Purge() {
    Reset();
    m_factory->Purge();
}

// ---- factories ----

std::ostream& operator<<(std::ostream& os, PersistenceFactory::Type_t type) {
    switch (type) {
    case PersistenceFactory::INMEMORY: return os << "INMEMORY";
    case PersistenceFactory::REDIS: return os << "REDIS";
    case PersistenceFactory::UNDEFINED: return os << "UNDEFINED";
    }
    return os << static_cast<int>(type);
}

std::ostream& PersistenceFactory::Print(std::ostream& os) const { return os << ToJson().ToString(); }

PersistenceContext* RedisPersistenceFactory::CreateContext() {
    return new PersistenceContext(new RedisPersistenceStructureFactory(m_domain, m_dbSpec));
}

Tavela::Json::Object RedisPersistenceFactory::ToJson() const {
    Tavela::Json::Object object;
    object.SetString("type", "REDIS");
    object.SetString("domain", m_domain);
    object.SetString("db-spec", m_dbSpec);
    return object;
}

PersistenceContext* InmemoryPersistenceFactory::CreateContext() {
    return new PersistenceContext(new InmemoryPersistenceStructureFactory(m_domain));
}

Tavela::Json::Object InmemoryPersistenceFactory::ToJson() const {
    Tavela::Json::Object object;
    object.SetString("type", "INMEMORY");
    object.SetString("domain", m_domain);
    return object;
}

PersistenceFactory* tv_watch_persistence(const std::string& domain, const std::string& db_spec) {
    std::string type = Tavela::tv_kvstore_type(db_spec);
    if (type == "redis") return new RedisPersistenceFactory(domain, db_spec);
    if (type == "inmemory") return new InmemoryPersistenceFactory(domain);
    throw Tavela::Exception(TV_EINVAL, "Tavela::Watcher::tv_watch_persistence", __FILE__, __LINE__,
                            db_spec + " is an invalid db-spec");
}

}  // namespace Watcher
}  // namespace Tavela
