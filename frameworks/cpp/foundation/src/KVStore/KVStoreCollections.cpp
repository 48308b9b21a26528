// Execute and Print of the key-value command objects on hashes, sets and
// sorted sets.
#include "KVStore/KVStoreCommands.h"

#include <ostream>
#include <sstream>

#include "Exception.h"

namespace Tavela {

#define KV_FAIL(code, cls, text) \
    throw Exception((code), "Tavela::KVStore::" cls "::Execute", __FILE__, __LINE__, (text))

namespace {

std::string Num(double v) {
    std::ostringstream os;
    os << v;
    return os.str();
}

std::string Blob(const char* bytes, uint32_t len) { return bytes ? std::string(bytes, len) : std::string(); }

}  // namespace

// ---- hashes ----

KVStore::CommandDeleteHashFields::CommandDeleteHashFields(const std::string& key, const std::set<std::string>& fields)
    : Command("DELETE_HASH_FIELDS"), m_key(key), m_fields(fields) {}

void KVStore::CommandDeleteHashFields::Execute(tv_db_ctx* connection) {
    if (m_fields.empty()) return;
    std::vector<const char*> fields;
    for (const auto& f : m_fields) fields.push_back(f.c_str());
    tv_err_t rc = tv_db_hdel_fields(connection, m_key.c_str(), fields.data(), (uint32_t)fields.size());
    if (rc) KV_FAIL(rc, "CommandDeleteHashFields", "Unable to delete fields in hash " + m_key);
}

std::ostream& KVStore::CommandDeleteHashFields::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetHash::CommandGetHash(const std::string& key) : Command("GET_HASH"), m_key(key) {}

void KVStore::CommandGetHash::Execute(tv_db_ctx* connection) {
    char** fields = nullptr;
    char** values = nullptr;
    uint32_t* lens = nullptr;
    uint32_t count = 0;
    tv_err_t rc = tv_db_hgetall(connection, m_key.c_str(), &fields, &values, &lens, &count);
    if (rc) KV_FAIL(rc, "CommandGetHash", "Unable to get hash " + m_key);
    m_result.clear();
    for (uint32_t i = 0; i < count; ++i)
        m_result.emplace(fields[i] ? fields[i] : "", Blob(values[i], lens[i]));  // the first value of a field wins
    tv_db_free_string_array(&fields, count);
    tv_db_free_string_array(&values, count);
    tv_db_free_and_clear(&lens);
}

std::ostream& KVStore::CommandGetHash::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetHashSize::CommandGetHashSize(const std::string& key) : Command("GET_HASH_SIZE"), m_key(key) {}

void KVStore::CommandGetHashSize::Execute(tv_db_ctx* connection) {
    int n = 0;
    tv_err_t rc = tv_db_hlen(connection, m_key.c_str(), &n);
    if (rc) KV_FAIL(rc, "CommandGetHashSize", "Unable to get size of hash " + m_key);
    m_result = n;
}

std::ostream& KVStore::CommandGetHashSize::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetHashValue::CommandGetHashValue(const std::string& key, const std::string& field)
    : Command("GET_HASH_VALUE"), m_key(key), m_field(field) {}

void KVStore::CommandGetHashValue::Execute(tv_db_ctx* connection) {
    char* value = nullptr;
    uint32_t len = 0;
    tv_err_t rc = tv_db_hget(connection, m_key.c_str(), m_field.c_str(), &value, &len);
    if (rc) KV_FAIL(rc, "CommandGetHashValue", "Unable to get field " + m_field + " " + "from hash " + m_key);
    if (!value) KV_FAIL(TV_ENOENT, "CommandGetHashValue", "Field " + m_field + " in hash " + m_key + " does not exist");
    m_result.assign(value, len);
    tv_db_free_and_clear(&value);
}

std::ostream& KVStore::CommandGetHashValue::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",field=" << m_field << "]";
}

KVStore::CommandSetHashValues::CommandSetHashValues(const std::string& key,
                                                    const std::map<std::string, std::string>& values)
    : Command("SET_HASH_VALUES"), m_key(key), m_values(values) {}

void KVStore::CommandSetHashValues::Execute(tv_db_ctx* connection) {
    if (m_values.empty()) return;
    std::vector<const char*> fields, values;
    for (const auto& kv : m_values) {
        fields.push_back(kv.first.c_str());
        values.push_back(kv.second.c_str());
    }
    tv_err_t rc = tv_db_hmset(connection, m_key.c_str(), fields.data(), values.data(), (uint32_t)fields.size());
    if (rc) KV_FAIL(rc, "CommandSetHashValues", "Unable to set fields in hash " + m_key);
}

std::ostream& KVStore::CommandSetHashValues::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

// ---- sets ----

KVStore::CommandAddSetMember::CommandAddSetMember(const std::string& key, const std::string& member)
    : Command("ADD_SET_MEMBER"), m_key(key), m_member(member) {}

void KVStore::CommandAddSetMember::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_sadd(connection, m_key.c_str(), m_member.data(), (uint32_t)m_member.size());
    if (rc) KV_FAIL(rc, "CommandAddSetMember", "Unable to add member " + m_member + " to set " + m_key);
}

std::ostream& KVStore::CommandAddSetMember::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",member=" << m_member << "]";
}

KVStore::CommandGetSetMembers::CommandGetSetMembers(const std::string& key) : Command("GET_SET_MEMBERS"), m_key(key) {}

void KVStore::CommandGetSetMembers::Execute(tv_db_ctx* connection) {
    char** members = nullptr;
    uint32_t* lens = nullptr;
    uint32_t count = 0;
    tv_err_t rc = tv_db_smembers(connection, m_key.c_str(), &members, &lens, &count);
    if (rc) KV_FAIL(rc, "CommandGetSetMembers", "Unable to get members from set " + m_key);
    m_result.clear();
    for (uint32_t i = 0; i < count; ++i) m_result.insert(Blob(members[i], lens[i]));
    tv_db_free_string_array(&members, count);
    tv_db_free_and_clear(&lens);
}

std::ostream& KVStore::CommandGetSetMembers::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandHasSetMember::CommandHasSetMember(const std::string& key, const std::string& member)
    : Command("HAS_SET_MEMBER"), m_key(key), m_member(member) {}

void KVStore::CommandHasSetMember::Execute(tv_db_ctx* connection) {
    int is = 0;
    tv_err_t rc = tv_db_sismember(connection, m_key.c_str(), m_member.c_str(), &is);
    if (rc) KV_FAIL(rc, "CommandHasSetMember", "Unable to check existence of member " + m_member + " in set " + m_key);
    m_result = is != 0;
}

std::ostream& KVStore::CommandHasSetMember::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",member=" << m_member << "]";
}

KVStore::CommandRemoveSetMember::CommandRemoveSetMember(const std::string& key, const std::string& member)
    : Command("REMOVE_SET_MEMBER"), m_key(key), m_member(member) {}

void KVStore::CommandRemoveSetMember::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_srem(connection, m_key.c_str(), m_member.data(), (uint32_t)m_member.size());
    if (rc) KV_FAIL(rc, "CommandRemoveSetMember", "Unable to remove member " + m_member + " from set " + m_key);
}

std::ostream& KVStore::CommandRemoveSetMember::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",member=" << m_member << "]";
}

// ---- sorted sets ----

KVStore::CommandAddZsetMember::CommandAddZsetMember(const std::string& key, double score, const std::string& member)
    : Command("ADD_ZSET_MEMBER"), m_key(key), m_score(score), m_member(member) {}

void KVStore::CommandAddZsetMember::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_zadd(connection, m_key.c_str(), m_score, m_member.c_str());
    if (rc)
        KV_FAIL(rc, "CommandAddZsetMember",
                "Unable to add member " + m_member + " with score " + Num(m_score) + " to zset " + m_key);
}

std::ostream& KVStore::CommandAddZsetMember::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",score=" << m_score << ",member=" << m_member << "]";
}

KVStore::CommandGetZsetByScore::CommandGetZsetByScore(const std::string& key, double min, double max, int minOption,
                                                      int maxOption, int offset, int count, bool reverse)
    : Command("GET_ZSET_BY_SCORE"),
      m_key(key),
      m_min(min),
      m_max(max),
      m_minOption(minOption),
      m_maxOption(maxOption),
      m_offset(offset),
      m_count(count),
      m_reverse(reverse) {}

void KVStore::CommandGetZsetByScore::Execute(tv_db_ctx* connection) {
    char** members = nullptr;
    double* scores = nullptr;
    uint32_t count = 0;
    auto fn = m_reverse ? tv_db_zrevrangebyscore : tv_db_zrangebyscore;
    tv_err_t rc = fn(connection, m_key.c_str(), m_min, m_minOption, m_max, m_maxOption, (uint32_t)m_offset,
                     (uint32_t)m_count, &members, &scores, &count);
    if (rc)
        KV_FAIL(rc, "CommandGetZsetByScore",
                "Unable to get member by score [" + Num(m_min) + ", " + Num(m_max) + "] " + " of zset " + m_key);
    m_members.clear();
    m_scores.clear();
    for (uint32_t i = 0; i < count; ++i) {
        m_members.emplace_back(members[i] ? members[i] : "");
        m_scores.push_back(scores[i]);
    }
    tv_db_free_string_array(&members, count);
    tv_db_free_and_clear(&scores);
}

std::ostream& KVStore::CommandGetZsetByScore::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",min_score=" << m_min << ",min_option=" << m_minOption
              << ",max_score=" << m_max << ",max_option=" << m_maxOption << ",offset=" << m_offset
              << ",count=" << m_count << ",reverse=" << (m_reverse ? 1 : 0) << "]";
}

KVStore::CommandGetZsetScore::CommandGetZsetScore(const std::string& key, const std::string& member)
    : Command("GET_ZSET_SCORE"), m_key(key), m_member(member) {}

void KVStore::CommandGetZsetScore::Execute(tv_db_ctx* connection) {
    double score = 0;
    int found = 0;
    tv_err_t rc = tv_db_zscore(connection, m_key.c_str(), m_member.c_str(), &score, &found);
    if (rc) KV_FAIL(rc, "CommandGetZsetScore", "Unable to get score of member " + m_member + " of zset " + m_key);
    m_found = found != 0;
    m_score = found ? score : 0;
}

std::ostream& KVStore::CommandGetZsetScore::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",member=" << m_member << "]";
}

KVStore::CommandGetZsetSize::CommandGetZsetSize(const std::string& key) : Command("GET_ZSET_SIZE"), m_key(key) {}

void KVStore::CommandGetZsetSize::Execute(tv_db_ctx* connection) {
    unsigned n = 0;
    tv_err_t rc = tv_db_zcard(connection, m_key.c_str(), &n);
    if (rc) KV_FAIL(rc, "CommandGetZsetSize", "Unable to get size of zset " + m_key);
    m_result = n;
}

std::ostream& KVStore::CommandGetZsetSize::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",size=" << m_result << "]";
}

KVStore::CommandRemoveZsetMember::CommandRemoveZsetMember(const std::string& key, const std::string& member)
    : Command("REMOVE_ZSET_MEMBER"), m_key(key), m_member(member) {}

void KVStore::CommandRemoveZsetMember::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_zrem(connection, m_key.c_str(), m_member.c_str());
    if (rc) KV_FAIL(rc, "CommandRemoveZsetMember", "Unable to remove member " + m_member + " from zset " + m_key);
}

std::ostream& KVStore::CommandRemoveZsetMember::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",member=" << m_member << "]";
}

}  // namespace Tavela
