/*
 * Caches lists, queues, hashes, sets, single values and sorted sets of a key-value server in
 * memory and writes their changes back on demand. The factory joins its domain and a structure's
 * name into one key and lends its single store to the structure it creates. Changing calls set a
 * state on cached entries and call MarkModified, while reads fetch what is missing and let entries
 * already cached win over the server's. A structure's Commit turns the pending states into store
 * calls, which the caller can group between the factory's StartTransaction and Commit. Purge
 * bypasses the caches and works directly on the server's keys.
 */
#include "common/persistence/redis/RedisPersistence.h"

#include <cstdlib>
#include <sstream>

#include "Exception.h"
#include "KVStore/KVStoreCommands.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Watcher {

namespace {

// Reads the server where "nothing there" (code 2) is an empty answer.
template <class F>
void IgnoringAbsent(F read) {
    try {
        read();
    } catch (const Tavela::Exception& e) {
        // Any other code travels on to the caller. In the loaders that set m_loaded after this
        // helper, the flag then stays false, so the next read tries the server again instead of
        // taking a failed read for an empty key.
        if (e.Code() != TV_ENOENT) throw;
    }
}

// Empty text is not a number here, so a key that is exactly the journal prefix, with no version
// behind it, does not pass.
bool IsDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// One SCAN step with MATCH and COUNT.
class ScanCommand : public Tavela::KVStore::Command {
public:
    ScanCommand(uint64_t cursor, const std::string& pattern, unsigned count)
        : Command("SCAN"), m_cursor(cursor), m_pattern(pattern), m_count(count) {}
    void Execute(tv_db_ctx* connection) override {
        // The step works on a copy, so m_cursor keeps the position it started from and Print
        // reports that one even after the call.
        uint64_t cursor = m_cursor;
        char** keys = nullptr;
        uint32_t n = 0;
        tv_err_t rc = tv_db_scan(connection, &cursor, m_pattern.c_str(), m_count, &keys, &n);
        if (rc)
            throw Tavela::Exception(rc, "Tavela::Watcher::ScanCommand::Execute", __FILE__, __LINE__,
                                    "Unable to scan keys with pattern " + m_pattern);
        m_keys.clear();
        for (uint32_t i = 0; i < n; ++i)
            if (keys[i]) m_keys.emplace_back(keys[i]);
        // The names must be copied into m_keys before this call, because it releases the array
        // they were read from.
        tv_db_free_string_array(&keys, n);
        // Reached only when the step succeeded. Zero means the scan is complete; any other value
        // has to be passed to the next step, even if this one returned no keys.
        m_next = cursor;
    }
    std::ostream& Print(std::ostream& os) const override {
        return os << "[command=" << m_name << ",cursor=" << m_cursor << ",pattern=" << m_pattern << "]";
    }
    uint64_t Next() const { return m_next; }
    const std::vector<std::string>& Keys() const { return m_keys; }

private:
    uint64_t m_cursor;
    std::string m_pattern;
    unsigned m_count;
    uint64_t m_next = 0;
    std::vector<std::string> m_keys;
};

// One DEL of several keys.
class DeleteKeysCommand : public Tavela::KVStore::Command {
public:
    explicit DeleteKeysCommand(const std::vector<std::string>& keys) : Command("DEL"), m_keys(keys) {}
    void Execute(tv_db_ctx* connection) override {
        // The argument array points into the strings of m_keys, which the command holds as its own
        // copy, so the pointers stay valid for the whole call. DEL needs at least one key, so the
        // list must not be empty.
        std::vector<const char*> argv{"DEL"};
        // Braces make this one element of value 3, the length of "DEL"; parentheses would make
        // three zeros. Both vectors must grow together, since entry i of one gives the length of
        // entry i of the other. Explicit lengths also let a key contain a zero byte.
        std::vector<size_t> lens{3};
        for (const std::string& key : m_keys) {
            argv.push_back(key.data());
            lens.push_back(key.size());
        }
        tv_err_t rc = tv_db_command_argv(connection, static_cast<int>(argv.size()), argv.data(), lens.data());
        if (rc)
            throw Tavela::Exception(rc, "Tavela::Watcher::DeleteKeysCommand::Execute", __FILE__, __LINE__,
                                    "Unable to delete keys");
    }
    std::ostream& Print(std::ostream& os) const override {
        // Only the number of keys is printed, as one page of a purge can hold a great many.
        return os << "[command=" << m_name << ",keys=" << m_keys.size() << "]";
    }

private:
    std::vector<std::string> m_keys;
};

// The address of the factory, as text, is its lock owner name. Two factories alive at once in the
// same process therefore have different names, and one factory keeps its name for life, which is
// what lets it renew or release its own lock.
std::string OwnerText(const void* factory) {
    std::ostringstream os;
    os << factory;
    return os.str();
}

}  // namespace

// Escapes each glob character with a backslash and adds one unescaped star: "a*b" becomes "a\*b*",
// which matches "a*bc" but not "axbc". Empty text gives "*", which matches every key.
std::string tv_kv_literal_prefix_pattern(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        // The server's glob characters, and the escape itself.
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern + "*";
}

// ---- factory ----

RedisPersistenceStructureFactory::RedisPersistenceStructureFactory(const std::string& domain,
                                                                   const std::string& db_spec, int lockExpirySeconds)
    : PersistenceStructureFactory(domain),
      m_store(new Tavela::KVStore(db_spec)),
      m_lockKey(domain + ":lock"),
      m_owner(OwnerText(this)),
      m_lockExpirySeconds(lockExpirySeconds) {}

RedisPersistenceStructureFactory::~RedisPersistenceStructureFactory() = default;

void RedisPersistenceStructureFactory::AcquireLock() {
    if (!m_store->AcquireLock(m_lockKey, m_owner, m_lockExpirySeconds))
        throw Tavela::Exception(TV_EWOULDBLOCK, "Tavela::Watcher::RedisPersistenceStructureFactory::AcquireLock",
                                __FILE__, __LINE__, "Unable to acquire lock");
}

void RedisPersistenceStructureFactory::ReleaseLock() { m_store->ReleaseLock(m_lockKey, m_owner); }

void RedisPersistenceStructureFactory::StartTransaction() { m_store->StartTransaction(); }

void RedisPersistenceStructureFactory::Commit() { m_store->Commit(); }

void RedisPersistenceStructureFactory::Discard() { m_store->Discard(); }

// The domain and the name are joined without a separator, here and in the other creators. With the
// domain "wtd:d1", the name ":state" gives "wtd:d1:state", which Purge finds, while "state" gives
// "wtd:d1state", which it does not. The structure borrows the store by raw pointer, so the factory
// must outlive it.
PersistenceList* RedisPersistenceStructureFactory::List(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceList(context, m_domain + name, m_store.get());
}

PersistenceMap* RedisPersistenceStructureFactory::Map(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceMap(context, m_domain + name, m_store.get());
}

PersistenceQueue* RedisPersistenceStructureFactory::Queue(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceQueue(context, m_domain + name, m_store.get());
}

PersistenceSet* RedisPersistenceStructureFactory::Set(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceSet(context, m_domain + name, m_store.get());
}

PersistenceValue* RedisPersistenceStructureFactory::Value(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceValue(context, m_domain + name, m_store.get());
}

PersistenceZset* RedisPersistenceStructureFactory::Zset(PersistenceContext* context, const std::string& name) {
    return new RedisPersistenceZset(context, m_domain + name, m_store.get());
}

// Runs one complete scan per prefix. For the domain "wtd:d1" the first takes everything under
// "wtd:d1:", the lock key included. The second finds keys that start with "wtd:d1jnl" and keeps
// only those with digits behind it, so "wtd:d1jnl42" is deleted and "wtd:d1jnlx" stays.
void RedisPersistenceStructureFactory::Purge() {
    const std::string journal = m_domain + "jnl";
    for (const std::string& prefix : {m_domain + ":", journal}) {
        std::string pattern = tv_kv_literal_prefix_pattern(prefix);
        uint64_t cursor = 0;
        do {
            ScanCommand scan(cursor, pattern, kPurgeScanCount);
            m_store->Execute(scan);
            std::vector<std::string> doomed;
            for (const std::string& key : scan.Keys())
                // A journal key is the domain, "jnl" and a version; anything
                // else that merely begins the same way belongs to another
                // domain.
                if (prefix != journal || IsDigits(key.substr(journal.size()))) doomed.push_back(key);
            // A page may be empty or lose every key to the filter, and a DEL without keys is an
            // error. SCAN may also return a key twice; deleting it a second time does no harm.
            if (!doomed.empty()) {
                DeleteKeysCommand del(doomed);
                m_store->Execute(del);
            }
            // The loop must end on the cursor and not on an empty page, because SCAN can return no
            // keys in the middle of its walk. The test comes after the body since zero is also the
            // starting cursor.
            cursor = scan.Next();
        } while (cursor != 0);
    }
}

// ---- list ----

void RedisPersistenceList::Load() {
    if (m_loaded) return;
    std::vector<std::string> values = m_store->GetListEntries(m_key, 0, -1);
    // Only appended entries exist before the first load; they stay behind
    // the server's entries.
    std::list<Entry> server;
    for (const std::string& value : values) server.push_back({CLEAN, value});
    // Splicing at the front keeps the order: with "c" appended locally and "a", "b" on the server,
    // the list becomes a, b, c.
    m_entries.splice(m_entries.begin(), server);
    m_loaded = true;
}

std::vector<std::string> RedisPersistenceList::GetAll() {
    Load();
    std::vector<std::string> values;
    for (const Entry& entry : m_entries)
        if (entry.state == CLEAN || entry.state == APPENDED) values.push_back(entry.value);
    return values;
}

std::string RedisPersistenceList::Get(int index) {
    std::vector<std::string> values = GetAll();
    int count = static_cast<int>(values.size());
    // Negative indexes count from the end: with three values -1 becomes 2, while -4 becomes -1 and
    // is refused below. On an empty list -1 stays -1, so Back throws too. The message shows the
    // index after this shift.
    if (index < 0) index += count;
    if (index < 0 || index >= count)
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::RedisPersistenceList::Get", __FILE__, __LINE__,
                                "Entry " + std::to_string(index) + " does not exist");
    return values[index];
}

std::string RedisPersistenceList::Back() { return Get(-1); }

// Uses the exception of Get as the answer, so the first call loads the whole list and negative
// indexes follow the same rule as there. Errors other than absence still reach the caller.
bool RedisPersistenceList::Has(int index) {
    try {
        Get(index);
        return true;
    } catch (const Tavela::Exception& e) {
        if (e.Code() != TV_ENOENT) throw;
        return false;
    }
}

void RedisPersistenceList::Append(const std::string& value) {
    m_entries.push_back({APPENDED, value});
    MarkModified();
}

// Marks every entry equal to the value, not just the first. The load has to come first, since
// otherwise values that exist only on the server would not be found.
void RedisPersistenceList::Remove(const std::string& value) {
    Load();
    bool matched = false;
    for (Entry& entry : m_entries)
        if (entry.value == value) {
            // The entry is marked and not erased, because Commit still needs its value to remove
            // it from the server.
            entry.state = REMOVING;
            matched = true;
        }
    if (matched) MarkModified();
}

bool RedisPersistenceList::IsEmpty() {
    // One live cached entry settles the question without a server call. If there is none and the
    // list is not loaded, the key's existence decides, as Redis drops a list key when its last
    // element goes.
    for (const Entry& entry : m_entries)
        if (entry.state == CLEAN || entry.state == APPENDED) return false;
    return m_loaded ? true : !m_store->HasKey(m_key);
}

int RedisPersistenceList::Size() {
    int local = 0;
    for (const Entry& entry : m_entries)
        if (entry.state == CLEAN || entry.state == APPENDED) ++local;
    // Once loaded, the cache already holds the server's entries, so adding the server's length
    // would count them twice. Before that, two pending appends and three entries on the server
    // give 5.
    if (m_loaded) return local;
    return local + m_store->GetListLength(m_key);
}

void RedisPersistenceList::Clear() {
    // GetAll returns a copy, so Remove may change states during the loop. A value that occurs
    // twice is removed twice, and the second pass merely sets the same state again.
    for (const std::string& value : GetAll()) Remove(value);
}

void RedisPersistenceList::Commit() {
    for (Entry& entry : m_entries) {
        if (entry.state == APPENDED) {
            m_store->AddListEntry(m_key, entry.value);
            entry.state = CLEAN;
        } else if (entry.state == REMOVING) {
            m_store->RemoveListEntry(m_key, entry.value);
            // The entry stays in the list as a marker that reads skip, and a later Commit passes
            // over it as it does over CLEAN ones.
            entry.state = GONE;
        }
    }
}

// ---- queue ----

void RedisPersistenceQueue::Load() {
    if (m_loaded) return;
    std::list<Entry> server;
    IgnoringAbsent([&] {
        for (const std::string& value : m_store->GetListEntries(m_key, 0, -1)) server.push_back({CLEAN, value});
    });
    m_entries.splice(m_entries.begin(), server);
    m_loaded = true;
}

void RedisPersistenceQueue::Push(const std::string& value) {
    m_entries.push_back({PUSHED, value});
    MarkModified();
}

// Takes the first live entry from the front, so server entries leave before local pushes. Popped
// entries always form the front part of the list, which Commit relies on for its order.
std::string RedisPersistenceQueue::Pop() {
    Load();
    for (Entry& entry : m_entries)
        if (entry.state == CLEAN || entry.state == PUSHED) {
            entry.state = POPPED;
            MarkModified();
            return entry.value;
        }
    throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::RedisPersistenceQueue::Pop", __FILE__, __LINE__,
                            "Queue is empty");
}

bool RedisPersistenceQueue::IsEmpty() {
    for (const Entry& entry : m_entries)
        if (entry.state == CLEAN || entry.state == PUSHED) return false;
    return m_loaded ? true : !m_store->HasKey(m_key);
}

// The first Pop loads the queue, after which IsEmpty answers from the cache alone and the loop
// ends when every entry is popped.
void RedisPersistenceQueue::Clear() {
    while (!IsEmpty()) Pop();
}

// Popped entries stand before all others, so their removals are sent before any addition. If "a"
// is popped and then pushed again, the old one is removed first and the new one survives.
void RedisPersistenceQueue::Commit() {
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->state == PUSHED) {
            m_store->AddListEntry(m_key, entry->value);
            entry->state = CLEAN;
        } else if (entry->state == POPPED) {
            m_store->RemoveListEntry(m_key, entry->value);
            // Unlike the list, the queue drops the entry altogether; erase returns the next one,
            // so the increment below must be skipped.
            entry = m_entries.erase(entry);
            continue;
        }
        ++entry;
    }
}

// ---- map ----

void RedisPersistenceMap::LoadField(const std::string& field) {
    // Any cached entry stops the read, a pending change included, since reading would overwrite it
    // with the server's old value.
    if (m_loaded || m_entries.count(field)) return;
    IgnoringAbsent([&] { m_entries[field] = Entry{CLEAN, m_store->GetHashValue(m_key, field)}; });
}

void RedisPersistenceMap::LoadAll() {
    if (m_loaded) return;
    IgnoringAbsent([&] {
        // emplace does not replace an existing field, so pending changes survive the load. With
        // a=2 set locally and a=1, b=5 on the server, the result is a=2, b=5.
        for (const auto& pair : m_store->GetHash(m_key)) m_entries.emplace(pair.first, Entry{CLEAN, pair.second});
    });
    m_loaded = true;
}

void RedisPersistenceMap::Load(const std::string& field, bool load_all) {
    if (load_all)
        LoadAll();
    else
        LoadField(field);
}

std::string RedisPersistenceMap::Get(const std::string& field, bool load_all) {
    Load(field, load_all);
    auto found = m_entries.find(field);
    // A field removed locally is reported as absent even though the server still has it until
    // Commit.
    if (found == m_entries.end() || found->second.state == REMOVED)
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::RedisPersistenceMap::Get", __FILE__, __LINE__,
                                "Key " + field + " not present");
    return found->second.value;
}

bool RedisPersistenceMap::Has(const std::string& field, bool load_all) {
    Load(field, load_all);
    auto found = m_entries.find(field);
    return found != m_entries.end() && found->second.state != REMOVED;
}

void RedisPersistenceMap::Set(const std::string& field, const std::string& value) {
    m_entries[field] = Entry{SET, value};
    MarkModified();
}

void RedisPersistenceMap::Remove(const std::string& field) {
    // The field is recorded without asking the server whether it exists. The record hides the
    // server's value from later reads and replaces a Set not yet committed.
    m_entries[field] = Entry{REMOVED, std::string()};
    MarkModified();
}

void RedisPersistenceMap::SetAll(const std::map<std::string, std::string>& values) {
    for (const auto& pair : values) Set(pair.first, pair.second);
}

std::map<std::string, std::string> RedisPersistenceMap::GetAll() {
    LoadAll();
    std::map<std::string, std::string> values;
    for (const auto& pair : m_entries)
        if (pair.second.state != REMOVED) values.emplace(pair.first, pair.second.value);
    return values;
}

std::set<std::string> RedisPersistenceMap::Keys() {
    LoadAll();
    std::set<std::string> keys;
    for (const auto& pair : m_entries)
        if (pair.second.state != REMOVED) keys.insert(pair.first);
    return keys;
}

bool RedisPersistenceMap::IsEmpty() {
    for (const auto& pair : m_entries)
        if (pair.second.state != REMOVED) return false;
    return m_loaded ? true : !m_store->HasKey(m_key);
}

int RedisPersistenceMap::Size() {
    int clean = 0, set = 0;
    for (const auto& pair : m_entries) {
        if (pair.second.state == CLEAN) ++clean;
        if (pair.second.state == SET) ++set;
    }
    if (m_loaded) return clean + set;
    return set + m_store->GetHashSize(m_key);
}

void RedisPersistenceMap::Clear() {
    // Keys loads the whole hash, so fields never read before are removed as well. It returns a
    // copy, which keeps the loop independent of the changes made by Remove.
    for (const std::string& field : Keys()) Remove(field);
}

void RedisPersistenceMap::Commit() {
    // The changes are gathered and sent in two calls instead of one per field. A field has one
    // state, so it lands in at most one of the two collections and the order of the calls does not
    // matter.
    std::map<std::string, std::string> set;
    std::set<std::string> removed;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->second.state == SET) {
            set.emplace(entry->first, entry->second.value);
            entry->second.state = CLEAN;
        } else if (entry->second.state == REMOVED) {
            removed.insert(entry->first);
            entry = m_entries.erase(entry);
            continue;
        }
        ++entry;
    }
    m_store->SetHashValues(m_key, set);
    m_store->DeleteHashFields(m_key, removed);
}

// ---- set ----

bool RedisPersistenceSet::Has(const std::string& member) {
    auto found = m_members.find(member);
    // A cached state is final here, including ABSENT and REMOVING, which answer false without a
    // server call.
    if (found != m_members.end()) return found->second == PRESENT || found->second == ADDING;
    if (m_loaded) return false;
    bool present = m_store->HasSetMember(m_key, member);
    // The negative answer is cached too, so asking again for a missing member costs no second
    // call. This comes after the server call, so a failed call leaves nothing behind.
    m_members[member] = present ? PRESENT : ABSENT;
    return present;
}

void RedisPersistenceSet::Add(const std::string& member) {
    // Overwrites whatever was known, so the last of several Add and Remove calls for a member is
    // the one Commit sends.
    m_members[member] = ADDING;
    MarkModified();
}

void RedisPersistenceSet::Remove(const std::string& member) {
    m_members[member] = REMOVING;
    MarkModified();
}

void RedisPersistenceSet::Load() {
    if (m_loaded) return;
    IgnoringAbsent([&] {
        // emplace keeps states already held: a member pending removal stays REMOVING although the
        // server still lists it.
        for (const std::string& member : m_store->GetSetMembers(m_key)) m_members.emplace(member, PRESENT);
    });
    m_loaded = true;
}

std::set<std::string> RedisPersistenceSet::Members() {
    Load();
    std::set<std::string> members;
    for (const auto& pair : m_members)
        if (pair.second == PRESENT || pair.second == ADDING) members.insert(pair.first);
    return members;
}

// Loads all members instead of adding up counts, so pending changes to members the server already
// has are counted correctly.
int RedisPersistenceSet::Size() { return static_cast<int>(Members().size()); }

bool RedisPersistenceSet::IsEmpty() {
    for (const auto& pair : m_members)
        if (pair.second == PRESENT || pair.second == ADDING) return false;
    return m_loaded ? true : !m_store->HasKey(m_key);
}

void RedisPersistenceSet::Clear() {
    for (const std::string& member : Members()) Remove(member);
}

void RedisPersistenceSet::Commit() {
    for (auto& pair : m_members) {
        if (pair.second == ADDING) {
            m_store->AddSetMember(m_key, pair.first);
            pair.second = PRESENT;
        } else if (pair.second == REMOVING) {
            m_store->RemoveSetMember(m_key, pair.first);
            // Kept as ABSENT and not erased, so a later Has can still answer from the cache.
            pair.second = ABSENT;
        }
    }
}

// ---- value ----

std::string RedisPersistenceValue::Get() {
    if (!m_loaded) {
        m_value = m_store->GetKey(m_key);
        // Set only after the read succeeded. If GetKey throws, the value stays unread and the next
        // Get asks again.
        m_loaded = true;
    }
    return m_value;
}

void RedisPersistenceValue::Set(const std::string& value) {
    m_value = value;
    // A value set locally makes reading pointless, and without this flag the next Get would
    // overwrite it with the server's.
    m_loaded = true;
    MarkModified();
}

bool RedisPersistenceValue::Exists() { return m_loaded ? !m_value.empty() : m_store->HasKey(m_key); }

// Reads, raises the number in the cache and leaves the write to Commit, so two contexts must not
// do this on the same key at once. Text that does not start with a number counts as 0 and gives
// "1"; an absent key makes Get throw. The number read must fit an int.
std::string RedisPersistenceValue::Increment() {
    int number = std::atoi(Get().c_str());
    Set(std::to_string(static_cast<long long>(number) + 1));
    return Get();
}

// Empty text stands for absence: Exists then answers false and Commit deletes the key, while Get
// returns the empty text without throwing.
void RedisPersistenceValue::Clear() { Set(std::string()); }

void RedisPersistenceValue::Commit() {
    // The test does not look at m_loaded, and m_value is also empty before anything was read or
    // set. Commit must therefore run only after a change, or it would delete a key that was merely
    // never read.
    if (!m_value.empty())
        m_store->SetKey(m_key, m_value);
    else
        m_store->DeleteKey(m_key);
}

// ---- sorted set ----

void RedisPersistenceZset::Upsert(State state, const std::string& member, double score) {
    auto& byMember = m_cache.get<ByMember>();
    auto found = byMember.find(member);
    if (found == byMember.end()) {
        m_cache.insert(Cached{member, score, state});
        return;
    }
    // The state belongs to no index, so it is written in place through the const element.
    found->state = state;
    // The score orders the other index, so it has to change through modify, which moves the
    // element there. If "x" goes from 1 to 5, a plain write would leave it filed under 1 and
    // lookups by score would fail.
    if (found->score != score) byMember.modify(found, [score](Cached& cached) { cached.score = score; });
}

void RedisPersistenceZset::Add(const std::string& member, double score) {
    Upsert(ADDING, member, score);
    MarkModified();
}

void RedisPersistenceZset::Remove(const std::string& member, double score) {
    // A member not yet cached gets an entry as well, so a later load cannot bring it back. The
    // score only files that entry; Commit removes by member alone.
    Upsert(REMOVING, member, score);
    MarkModified();
}

void RedisPersistenceZset::AddAll(const Entries& entries) {
    for (const Entry& entry : entries) Upsert(ADDING, entry.member, entry.score);
    // Called once for the whole batch, and also when the batch is empty.
    MarkModified();
}

void RedisPersistenceZset::LoadMember(const std::string& member) {
    if (m_loaded || m_cache.get<ByMember>().count(member)) return;
    IgnoringAbsent([&] {
        std::pair<bool, double> score = m_store->GetZsetScore(m_key, member);
        // The first half of the pair tells whether the member has a score. If not, nothing is
        // cached and the next question goes to the server again.
        if (score.first) m_cache.insert(Cached{member, score.second, CLEAN});
    });
}

void RedisPersistenceZset::LoadScore(double score) {
    if (m_loaded || m_cache.get<ByScore>().count(score)) return;
    IgnoringAbsent([&] {
        auto found = m_store->GetZsetByScore(m_key, score, score, 0, 0, 0, 0);
        // The server orders members of one score by their bytes; the first
        // stands for the score.
        if (!found.first.empty() && !m_cache.get<ByMember>().count(found.first.front()))
            m_cache.insert(Cached{found.first.front(), score, CLEAN});
    });
}

void RedisPersistenceZset::LoadAll() {
    if (m_loaded) return;
    IgnoringAbsent([&] {
        auto found = m_store->GetZsetByScore(m_key, 0, 0, 2, 2, 0, 0);
        // Members and scores arrive as two parallel vectors, and the double bound keeps the loop
        // within the shorter. Cached members are passed over, so a local score of 9 is not
        // replaced by the server's 4.
        for (size_t i = 0; i < found.first.size() && i < found.second.size(); ++i)
            if (!m_cache.get<ByMember>().count(found.first[i]))
                m_cache.insert(Cached{found.first[i], found.second[i], CLEAN});
    });
    m_loaded = true;
}

double RedisPersistenceZset::Get(const std::string& member, bool load_all) {
    if (load_all)
        LoadAll();
    else
        LoadMember(member);
    auto& byMember = m_cache.get<ByMember>();
    auto found = byMember.find(member);
    if (found == byMember.end() || found->state == REMOVING)
        throw Tavela::Exception(TV_ENOENT, "Tavela::Watcher::RedisPersistenceZset::Get", __FILE__, __LINE__,
                                "Member " + member + " not present");
    return found->score;
}

bool RedisPersistenceZset::Has(const std::string& member, bool load_all) {
    if (load_all)
        LoadAll();
    else
        LoadMember(member);
    auto& byMember = m_cache.get<ByMember>();
    auto found = byMember.find(member);
    return found != byMember.end() && found->state != REMOVING;
}

bool RedisPersistenceZset::HasScore(double score, bool load_all) {
    if (load_all)
        LoadAll();
    else
        LoadScore(score);
    auto found = m_cache.get<ByScore>().find(score);
    return found != m_cache.get<ByScore>().end() && found->state != REMOVING;
}

// Without load_all, at most one member comes from the server for a score, so a caller that needs
// everyone with that score must pass true.
std::set<std::string> RedisPersistenceZset::GetByScore(double score, bool load_all) {
    if (load_all)
        LoadAll();
    else
        LoadScore(score);
    std::set<std::string> members;
    auto range = m_cache.get<ByScore>().equal_range(score);
    for (auto it = range.first; it != range.second; ++it)
        if (it->state != REMOVING) members.insert(it->member);
    return members;
}

PersistenceZset::Entries RedisPersistenceZset::GetAll() {
    LoadAll();
    Entries entries;
    for (const Cached& cached : m_cache.get<ByScore>())
        if (cached.state != REMOVING) entries.insert(Entry{cached.member, cached.score});
    return entries;
}

std::set<std::string> RedisPersistenceZset::Members() {
    LoadAll();
    std::set<std::string> members;
    // The plain container walks its first index, which is hashed and has no useful order; the
    // result set does the sorting.
    for (const Cached& cached : m_cache)
        if (cached.state != REMOVING) members.insert(cached.member);
    return members;
}

bool RedisPersistenceZset::IsEmpty() {
    for (const Cached& cached : m_cache)
        if (cached.state != REMOVING) return false;
    return m_loaded ? true : !m_store->HasKey(m_key);
}

int RedisPersistenceZset::Size() {
    int clean = 0, adding = 0;
    for (const Cached& cached : m_cache) {
        if (cached.state == CLEAN) ++clean;
        if (cached.state == ADDING) ++adding;
    }
    if (m_loaded) return clean + adding;
    return adding + static_cast<int>(m_store->GetZsetSize(m_key));
}

void RedisPersistenceZset::Clear() {
    // Members that were never read must be in the cache to be marked, as Commit removes them one
    // by one and does not delete the key as a whole.
    LoadAll();
    for (const Cached& cached : m_cache) cached.state = REMOVING;
    MarkModified();
}

void RedisPersistenceZset::Commit() {
    auto& byMember = m_cache.get<ByMember>();
    for (auto it = byMember.begin(); it != byMember.end();) {
        if (it->state == ADDING) {
            m_store->AddZsetMember(m_key, it->score, it->member);
            it->state = CLEAN;
        } else if (it->state == REMOVING) {
            m_store->RemoveZsetMember(m_key, it->member);
            // Erasing through one index takes the element out of both and returns the next
            // position, so the increment below is skipped.
            it = byMember.erase(it);
            continue;
        }
        ++it;
    }
}

}  // namespace Watcher
}  // namespace Tavela
