/*
 * Implements a process-wide store of contents by key and the structures that work on private
 * copies of them. A factory call joins domain and name into a key and hands the new structure a
 * shared pointer to the store current at that moment. Reads and changes then go to the structure's
 * own copy, and a change also marks the structure modified. Its Commit replaces the stored content
 * as a whole, so other structures see nothing earlier, and of two that loaded the same key the
 * later commit wins.
 */
#include "common/persistence/inmemory/InmemoryPersistence.h"

#include <cstdlib>
#include <mutex>

#include "Exception.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

namespace {
// Guards the pointer to the process-wide store; constant-initialised, so it
// exists before any static constructor could ask for the store.
std::mutex g_instanceLock;
// Null until the first Instance call and again after Purge.
std::shared_ptr<InmemoryPersistence> g_instance;
}  // namespace

// One stored content with its kind tag. Read and Write compare only the tag before casting to
// Content<C, K>, so a kind must be paired with the same C everywhere.
template <class C, InmemoryPersistence::Kind K>
struct InmemoryPersistence::Content : InmemoryPersistence::Structure {
    explicit Content(const C& content) : Structure(K), content(content) {}
    C content;
};

InmemoryPersistence::~InmemoryPersistence() {
    Tavela::AutoLock lock(m_lock);
    m_contents.clear();
}

// The lock covers both the test and the creation, so two threads making the first call get the
// same store.
std::shared_ptr<InmemoryPersistence> InmemoryPersistence::Instance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) g_instance = std::make_shared<InmemoryPersistence>();
    return g_instance;
}

void InmemoryPersistence::Purge() {
    std::shared_ptr<InmemoryPersistence> old;
    {
        std::lock_guard<std::mutex> lock(g_instanceLock);
        old.swap(g_instance);
    }
    // The old store goes with its last holder, outside the global lock.
}

namespace {
// The number in the message is the store's Kind, not PersistenceStructure::Type_t: reading a
// stored map as a list gives "[type=1] not a list". This must not return, because its callers go
// straight on to cast the content.
[[noreturn]] void KindMismatch(int stored, const char* what, const char* function, int line) {
    throw Tavela::Exception(TV_EINVAL, function, __FILE__, line,
                            "[type=" + std::to_string(stored) + "]" + " not a " + what);
}
}  // namespace

// An absent key gives a default-constructed C and creates no entry, so reading never fixes the
// kind of a key. The result is copied while the lock is held, so a concurrent Write cannot change
// it midway.
template <class C, InmemoryPersistence::Kind K>
C InmemoryPersistence::Read(const std::string& key, const char* what, const char* function) {
    Tavela::AutoLock lock(m_lock);
    auto found = m_contents.find(key);
    if (found == m_contents.end()) return C();
    if (found->second->kind != K) KindMismatch(found->second->kind, what, function, __LINE__);
    return static_cast<Content<C, K>&>(*found->second).content;
}

// The first non-empty content creates the entry, and no later Set removes it: a list committed as
// empty leaves the key with kind LIST, and GetMap on it still fails with "[type=0] not a map".
template <class C, InmemoryPersistence::Kind K>
void InmemoryPersistence::Write(const std::string& key, const C& content, bool isEmpty, const char* what) {
    Tavela::AutoLock lock(m_lock);
    auto found = m_contents.find(key);
    if (found == m_contents.end()) {
        if (!isEmpty) m_contents.emplace(key, std::unique_ptr<Structure>(new Content<C, K>(content)));
        return;
    }
    if (found->second->kind != K)
        KindMismatch(found->second->kind, what, "Tavela::Watcher::InmemoryPersistence::Set", __LINE__);
    static_cast<Content<C, K>&>(*found->second).content = content;
}

InmemoryPersistence::ListContent InmemoryPersistence::GetList(const std::string& key) {
    return Read<ListContent, LIST>(key, "list", "Tavela::Watcher::InmemoryPersistence::GetList");
}

InmemoryPersistence::MapContent InmemoryPersistence::GetMap(const std::string& key) {
    return Read<MapContent, MAP>(key, "map", "Tavela::Watcher::InmemoryPersistence::GetMap");
}

InmemoryPersistence::SetContent InmemoryPersistence::GetSet(const std::string& key) {
    return Read<SetContent, SET>(key, "set", "Tavela::Watcher::InmemoryPersistence::GetSet");
}

std::string InmemoryPersistence::GetValue(const std::string& key) {
    return Read<std::string, VALUE>(key, "value", "Tavela::Watcher::InmemoryPersistence::GetValue");
}

InmemoryPersistence::ZsetContent InmemoryPersistence::GetZset(const std::string& key) {
    return Read<ZsetContent, ZSET>(key, "zset", "Tavela::Watcher::InmemoryPersistence::GetZset");
}

void InmemoryPersistence::Set(const std::string& key, const std::string& value) {
    Write<std::string, VALUE>(key, value, value.empty(), "value");
}

void InmemoryPersistence::Set(const std::string& key, const ListContent& list) {
    Write<ListContent, LIST>(key, list, list.empty(), "list");
}

void InmemoryPersistence::Set(const std::string& key, const MapContent& map) {
    Write<MapContent, MAP>(key, map, map.empty(), "map");
}

void InmemoryPersistence::Set(const std::string& key, const ZsetContent& zset) {
    Write<ZsetContent, ZSET>(key, zset, zset.empty(), "zset");
}

void InmemoryPersistence::Set(const std::string& key, const SetContent& set) {
    Write<SetContent, SET>(key, set, set.empty(), "set");
}

// ---- factory ----

PersistenceList* InmemoryPersistenceStructureFactory::List(PersistenceContext* context, const std::string& name) {
    // The store is looked up once per structure. Structures opened on either side of a Purge
    // therefore use different stores, and a commit to one is not seen in the other.
    return new InmemoryPersistenceList(context, m_domain + name, InmemoryPersistence::Instance());
}

PersistenceMap* InmemoryPersistenceStructureFactory::Map(PersistenceContext* context, const std::string& name) {
    return new InmemoryPersistenceMap(context, m_domain + name, InmemoryPersistence::Instance());
}

PersistenceQueue* InmemoryPersistenceStructureFactory::Queue(PersistenceContext* context, const std::string& name) {
    return new InmemoryPersistenceQueue(context, m_domain + name, InmemoryPersistence::Instance());
}

PersistenceSet* InmemoryPersistenceStructureFactory::Set(PersistenceContext* context, const std::string& name) {
    return new InmemoryPersistenceSet(context, m_domain + name, InmemoryPersistence::Instance());
}

PersistenceValue* InmemoryPersistenceStructureFactory::Value(PersistenceContext* context, const std::string& name) {
    return new InmemoryPersistenceValue(context, m_domain + name, InmemoryPersistence::Instance());
}

PersistenceZset* InmemoryPersistenceStructureFactory::Zset(PersistenceContext* context, const std::string& name) {
    return new InmemoryPersistenceZset(context, m_domain + name, InmemoryPersistence::Instance());
}

void InmemoryPersistenceStructureFactory::Purge() { InmemoryPersistence::Purge(); }

// ---- list ----

void InmemoryPersistenceList::Load() {
    // The copy is taken once; later commits to the key by other structures are not picked up.
    if (m_loaded) return;
    m_copy = m_store->GetList(m_key);
    // Set last, so that a GetList that throws leaves the structure unloaded and the next call
    // tries again.
    m_loaded = true;
}

void InmemoryPersistenceList::Commit() {
    // Does nothing once the list has been read or changed. For an unused one it fetches the
    // content first, as otherwise the empty m_copy would overwrite the stored list.
    Load();
    m_store->Set(m_key, m_copy);
}

void InmemoryPersistenceList::Clear() {
    // Loading just before clearing is needed for m_loaded: without it, the Load in Commit would
    // bring the old entries back. It also makes a key of another kind fail here and not at the
    // commit.
    Load();
    m_copy.clear();
    MarkModified();
}

std::vector<std::string> InmemoryPersistenceList::GetAll() {
    Load();
    return std::vector<std::string>(m_copy.begin(), m_copy.end());
}

bool InmemoryPersistenceList::Has(int index) {
    Load();
    long long count = static_cast<long long>(m_copy.size());
    // With three entries the valid indexes are -3 to 2: -3 needs at least three entries, -1 at
    // least one. The index is widened before it is negated, since negating the smallest int would
    // overflow.
    if (index < 0) return count >= -static_cast<long long>(index);
    return index < count;
}

std::string InmemoryPersistenceList::Get(int index) {
    // Has also loads the copy, and its range check is what the unchecked std::advance below relies
    // on.
    if (!Has(index))
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::InmemoryPersistenceList::Get", __FILE__, __LINE__,
                                "Element " + std::to_string(index) + " does not exist");
    // With three entries, -1 becomes position 2 and -3 becomes 0.
    long long position = index < 0 ? static_cast<long long>(m_copy.size()) + index : index;
    auto it = m_copy.begin();
    std::advance(it, position);
    return *it;
}

std::string InmemoryPersistenceList::Back() {
    Load();
    if (m_copy.empty())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::InmemoryPersistenceList::Back", __FILE__, __LINE__,
                                "Empty list");
    return m_copy.back();
}

void InmemoryPersistenceList::Append(const std::string& value) {
    Load();
    m_copy.push_back(value);
    MarkModified();
}

void InmemoryPersistenceList::Remove(const std::string& value) {
    Load();
    m_copy.remove(value);
    // Marked even when nothing matched; the commit then writes the same entries back.
    MarkModified();
}

bool InmemoryPersistenceList::IsEmpty() {
    Load();
    return m_copy.empty();
}

int InmemoryPersistenceList::Size() {
    Load();
    return static_cast<int>(m_copy.size());
}

// ---- queue ----

void InmemoryPersistenceQueue::Load() {
    if (m_loaded) return;
    // A queue is stored as a list with its head at the front. The store cannot tell it from a
    // PersistenceList under the same key, and a key of another kind is reported as "not a list".
    m_copy = m_store->GetList(m_key);
    m_loaded = true;
}

void InmemoryPersistenceQueue::Commit() {
    Load();
    m_store->Set(m_key, m_copy);
}

void InmemoryPersistenceQueue::Clear() {
    Load();
    m_copy.clear();
    MarkModified();
}

void InmemoryPersistenceQueue::Push(const std::string& value) {
    Load();
    m_copy.push_back(value);
    MarkModified();
}

std::string InmemoryPersistenceQueue::Pop() {
    Load();
    if (m_copy.empty())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::InmemoryPersistenceQueue::Pop", __FILE__, __LINE__,
                                "Queue is empty");
    // Copied first, because pop_front destroys the element.
    std::string head = m_copy.front();
    m_copy.pop_front();
    MarkModified();
    return head;
}

bool InmemoryPersistenceQueue::IsEmpty() {
    Load();
    return m_copy.empty();
}

// ---- map ----

void InmemoryPersistenceMap::Load() {
    if (m_loaded) return;
    m_copy = m_store->GetMap(m_key);
    m_loaded = true;
}

void InmemoryPersistenceMap::Commit() {
    Load();
    m_store->Set(m_key, m_copy);
}

void InmemoryPersistenceMap::Clear() {
    Load();
    m_copy.clear();
    MarkModified();
}

void InmemoryPersistenceMap::SetAll(const std::map<std::string, std::string>& values) {
    // Merges into the map: fields not named in values keep their content. With empty values
    // nothing is loaded or marked modified.
    for (const auto& pair : values) Set(pair.first, pair.second);
}

void InmemoryPersistenceMap::Set(const std::string& field, const std::string& value) {
    Load();
    // A field set to the empty text is still present, unlike an empty PersistenceValue.
    m_copy[field] = value;
    MarkModified();
}

void InmemoryPersistenceMap::Remove(const std::string& field) {
    Load();
    m_copy.erase(field);
    MarkModified();
}

bool InmemoryPersistenceMap::Has(const std::string& field, bool) {
    Load();
    return m_copy.count(field) != 0;
}

std::map<std::string, std::string> InmemoryPersistenceMap::GetAll() {
    Load();
    return m_copy;
}

std::string InmemoryPersistenceMap::Get(const std::string& field, bool) {
    Load();
    auto found = m_copy.find(field);
    if (found == m_copy.end())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::InmemoryPersistenceMap::Get", __FILE__, __LINE__,
                                "Key " + field + " does not exist");
    return found->second;
}

std::set<std::string> InmemoryPersistenceMap::Keys() {
    Load();
    std::set<std::string> keys;
    for (const auto& pair : m_copy) keys.insert(pair.first);
    return keys;
}

bool InmemoryPersistenceMap::IsEmpty() {
    Load();
    return m_copy.empty();
}

int InmemoryPersistenceMap::Size() {
    Load();
    return static_cast<int>(m_copy.size());
}

// ---- set ----

void InmemoryPersistenceSet::Load() {
    if (m_loaded) return;
    m_copy = m_store->GetSet(m_key);
    m_loaded = true;
}

void InmemoryPersistenceSet::Commit() {
    Load();
    m_store->Set(m_key, m_copy);
}

void InmemoryPersistenceSet::Clear() {
    Load();
    m_copy.clear();
    MarkModified();
}

bool InmemoryPersistenceSet::Has(const std::string& member) {
    Load();
    return m_copy.count(member) != 0;
}

void InmemoryPersistenceSet::Add(const std::string& member) {
    Load();
    m_copy.insert(member);
    // Marked even if the member was already there and the set did not change.
    MarkModified();
}

void InmemoryPersistenceSet::Remove(const std::string& member) {
    Load();
    m_copy.erase(member);
    MarkModified();
}

std::set<std::string> InmemoryPersistenceSet::Members() {
    Load();
    return m_copy;
}

bool InmemoryPersistenceSet::IsEmpty() {
    Load();
    return m_copy.empty();
}

int InmemoryPersistenceSet::Size() {
    Load();
    return static_cast<int>(m_copy.size());
}

// ---- value ----

std::string InmemoryPersistenceValue::Get() {
    // The flag is needed because an empty m_value can mean either not read yet or absent from the
    // store.
    if (!m_loaded) {
        m_value = m_store->GetValue(m_key);
        m_loaded = true;
    }
    return m_value;
}

void InmemoryPersistenceValue::Set(const std::string& value) {
    m_value = value;
    // Counts as loaded without a read, so that a later Get does not fetch the stored text over the
    // new one. A key of another kind therefore fails only at Commit.
    m_loaded = true;
    MarkModified();
}

bool InmemoryPersistenceValue::Exists() { return !Get().empty(); }

std::string InmemoryPersistenceValue::Increment() {
    // Text without a leading number counts as 0: an absent value becomes "1", "41" becomes "42"
    // and "7x" becomes "8". The sum is made in long long so that adding one to the largest int
    // does not overflow.
    int number = std::atoi(Get().c_str());
    Set(std::to_string(static_cast<long long>(number) + 1));
    return Get();
}

void InmemoryPersistenceValue::Clear() {
    m_value.clear();
    m_loaded = true;
    MarkModified();
}

void InmemoryPersistenceValue::Commit() {
    // A value neither read nor set is skipped; writing its empty m_value would wipe the stored
    // text.
    if (m_loaded) m_store->Set(m_key, m_value);
}

// ---- sorted set ----

void InmemoryPersistenceZset::Load() {
    if (m_loaded) return;
    m_copy = m_store->GetZset(m_key);
    m_loaded = true;
}

void InmemoryPersistenceZset::Commit() {
    Load();
    m_store->Set(m_key, m_copy);
}

void InmemoryPersistenceZset::Clear() {
    Load();
    m_copy.clear();
    MarkModified();
}

// The unique member index would refuse to insert a member already present and keep the old score,
// so that case goes through modify, which also moves the entry in the score index: with a at 1 and
// b at 2, giving a the score 3 places it after b. Callers must load before this and mark modified
// themselves.
void InmemoryPersistenceZset::Upsert(const std::string& member, double score) {
    auto& byMember = m_copy.get<ByMember>();
    auto found = byMember.find(member);
    if (found == byMember.end())
        m_copy.insert(Entry{member, score});
    else if (found->score != score)
        byMember.modify(found, [score](Entry& entry) { entry.score = score; });
}

void InmemoryPersistenceZset::Add(const std::string& member, double score) {
    Load();
    Upsert(member, score);
    MarkModified();
}

void InmemoryPersistenceZset::AddAll(const Entries& entries) {
    Load();
    for (const Entry& entry : entries) Upsert(entry.member, entry.score);
    // Marked once after the loop, and also when entries is empty.
    MarkModified();
}

void InmemoryPersistenceZset::Remove(const std::string& member, double) {
    Load();
    // The score passed in is ignored; the member goes whatever score it has.
    m_copy.get<ByMember>().erase(member);
    MarkModified();
}

bool InmemoryPersistenceZset::Has(const std::string& member, bool) {
    Load();
    return m_copy.get<ByMember>().count(member) != 0;
}

bool InmemoryPersistenceZset::HasScore(double score, bool) {
    Load();
    // Scores are compared without tolerance: one computed as 0.1 + 0.2 is not found by asking for
    // 0.3.
    return m_copy.get<ByScore>().count(score) != 0;
}

double InmemoryPersistenceZset::Get(const std::string& member, bool) {
    Load();
    auto found = m_copy.get<ByMember>().find(member);
    if (found == m_copy.get<ByMember>().end())
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::InmemoryPersistenceZset::Get", __FILE__, __LINE__,
                                "Member " + member + " does not exist");
    return found->score;
}

std::set<std::string> InmemoryPersistenceZset::GetByScore(double score, bool) {
    Load();
    std::set<std::string> members;
    // With a at 1 and both b and c at 2, score 2 gives the range b, c. A score nobody has gives an
    // empty range and so an empty set.
    auto range = m_copy.get<ByScore>().equal_range(score);
    for (auto it = range.first; it != range.second; ++it) members.insert(it->member);
    return members;
}

PersistenceZset::Entries InmemoryPersistenceZset::GetAll() {
    Load();
    // Iterating the returned container directly follows its first index, the hash by member; for
    // ascending scores a caller has to go through get<ByScore>().
    return m_copy;
}

std::set<std::string> InmemoryPersistenceZset::Members() {
    Load();
    std::set<std::string> members;
    // The entries arrive in hash order here; the std::set sorts the names.
    for (const Entry& entry : m_copy) members.insert(entry.member);
    return members;
}

bool InmemoryPersistenceZset::IsEmpty() {
    Load();
    return m_copy.empty();
}

int InmemoryPersistenceZset::Size() {
    Load();
    return static_cast<int>(m_copy.size());
}

}  // namespace Watcher
}  // namespace Tavela
