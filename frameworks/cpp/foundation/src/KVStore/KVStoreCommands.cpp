// Execute and Print of the key-value command objects. Each runs one tv_db_
// call, throws with its own message on failure and copies the results out of
// the C client's buffers (freeing them).
#include "KVStore/KVStoreCommands.h"

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <sstream>

#include "Exception.h"

namespace Tavela {

#define KV_FAIL(code, cls, text) \
    throw Exception((code), "Tavela::KVStore::" cls "::Execute", __FILE__, __LINE__, (text))

namespace {

void FreeBlobs(char**& values, uint32_t*& lens, uint32_t count) {
    tv_db_free_string_array(&values, count);
    tv_db_free_and_clear(&lens);
}

}  // namespace

// ---- lists ----

KVStore::CommandAddListEntry::CommandAddListEntry(const std::string& key, const std::string& value)
    : Command("ADD_LIST_ENTRY"), m_key(key), m_value(value) {
    m_repeatable = false;  // a second push would add the entry twice
}

void KVStore::CommandAddListEntry::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_rpush(connection, m_key.c_str(), m_value.data(), (uint32_t)m_value.size(), nullptr);
    if (rc) KV_FAIL(rc, "CommandAddListEntry", "Unable to add entry " + m_value + " " + "to list " + m_key);
}

std::ostream& KVStore::CommandAddListEntry::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",value=" << m_value << "]";
}

KVStore::CommandBLPopListEntry::CommandBLPopListEntry(const std::string& key, int timeout)
    : Command("BLPOP_LIST_ENTRY"), m_key(key), m_timeout(timeout) {
    m_repeatable = false;  // the first pop may have taken an entry already
}

void KVStore::CommandBLPopListEntry::Execute(tv_db_ctx* connection) {
    char* value = nullptr;
    uint32_t len = 0;
    tv_err_t rc = tv_db_blpop(connection, m_key.c_str(), (uint64_t)(m_timeout < 0 ? 0 : m_timeout), &value, &len);
    if (rc == TV_EINVAL || (!rc && !value)) KV_FAIL(TV_ENOENT, "CommandBLPopListEntry", "List " + m_key + " is empty");
    if (rc) KV_FAIL(rc, "CommandBLPopListEntry", "Unable to pop entry from list " + m_key);
    m_result.assign(value, len);
    tv_db_free_and_clear(&value);
}

std::ostream& KVStore::CommandBLPopListEntry::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetListEntries::CommandGetListEntries(const std::string& key, int start, int stop)
    : Command("GET_LIST_ENTRIES"), m_key(key), m_start(start), m_stop(stop) {}

void KVStore::CommandGetListEntries::Execute(tv_db_ctx* connection) {
    char** values = nullptr;
    uint32_t* lens = nullptr;
    uint32_t count = 0;
    // A negative index counts from the tail: magnitude and a from-the-end flag.
    uint32_t a = m_start < 0 ? 0u - (uint32_t)m_start : (uint32_t)m_start;
    uint32_t b = m_stop < 0 ? 0u - (uint32_t)m_stop : (uint32_t)m_stop;
    tv_err_t rc = tv_db_lrange(connection, m_key.c_str(), a, m_start < 0, b, m_stop < 0, &values, &lens, &count);
    if (rc) KV_FAIL(rc, "CommandGetListEntries", "Unable to get entries from list " + m_key);
    m_result.clear();
    for (uint32_t i = 0; i < count; ++i) m_result.emplace_back(values[i] ? values[i] : "", values[i] ? lens[i] : 0);
    FreeBlobs(values, lens, count);
}

std::ostream& KVStore::CommandGetListEntries::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",range=[" << m_start << "," << m_stop << "]]";
}

KVStore::CommandGetListLength::CommandGetListLength(const std::string& key) : Command("GET_LIST_LENGTH"), m_key(key) {}

void KVStore::CommandGetListLength::Execute(tv_db_ctx* connection) {
    int n = 0;
    tv_err_t rc = tv_db_llen(connection, m_key.c_str(), &n);
    if (rc) KV_FAIL(rc, "CommandGetListLength", "Unable to get length of list " + m_key);
    m_result = n;
}

std::ostream& KVStore::CommandGetListLength::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandRemoveListEntry::CommandRemoveListEntry(const std::string& key, const std::string& value)
    : Command("REMOVE_LIST_ENTRY"), m_key(key), m_value(value) {}

void KVStore::CommandRemoveListEntry::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_lrem(connection, m_key.c_str(), 0, 0, m_value.c_str());
    if (rc) KV_FAIL(rc, "CommandRemoveListEntry", "Unable to remove entry " + m_value + " from list " + m_key);
}

std::ostream& KVStore::CommandRemoveListEntry::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",value=" << m_value << "]";
}

// ---- keys ----

KVStore::CommandDeleteKey::CommandDeleteKey(const std::string& key) : Command("DELETE_KEY"), m_key(key) {}

void KVStore::CommandDeleteKey::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_del(connection, m_key.c_str());
    if (rc) KV_FAIL(rc, "CommandDeleteKey", "Unable to delete key " + m_key);
}

std::ostream& KVStore::CommandDeleteKey::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetKey::CommandGetKey(const std::string& key) : Command("GET_KEY"), m_key(key) {}

void KVStore::CommandGetKey::Execute(tv_db_ctx* connection) {
    char* value = nullptr;
    tv_err_t rc = tv_db_get(connection, m_key.c_str(), &value);
    if (rc) KV_FAIL(rc, "CommandGetKey", "Unable to get key " + m_key);
    if (!value) KV_FAIL(TV_ENOENT, "CommandGetKey", "Key " + m_key + " does not exist");
    m_result = value;
    tv_db_free_and_clear(&value);
}

std::ostream& KVStore::CommandGetKey::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandGetKeys::CommandGetKeys(const std::string& pattern) : Command("GET_KEYS"), m_pattern(pattern) {}

void KVStore::CommandGetKeys::Execute(tv_db_ctx* connection) {
    char** keys = nullptr;
    uint32_t count = 0;
    tv_err_t rc = tv_db_keys(connection, m_pattern.c_str(), &keys, &count);
    if (rc) KV_FAIL(rc, "CommandGetKeys", "Unable to get keys with pattern " + m_pattern);
    m_result.clear();
    for (uint32_t i = 0; i < count; ++i)
        if (keys[i]) m_result.insert(keys[i]);
    tv_db_free_string_array(&keys, count);
}

std::ostream& KVStore::CommandGetKeys::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",pattern=" << m_pattern << "]";
}

KVStore::CommandHasKey::CommandHasKey(const std::string& key) : Command("HAS_KEY"), m_key(key) {}

void KVStore::CommandHasKey::Execute(tv_db_ctx* connection) {
    int exists = 0;
    tv_err_t rc = tv_db_exists(connection, m_key.c_str(), &exists);
    if (rc) KV_FAIL(rc, "CommandHasKey", "Unable to check existence of key " + m_key);
    m_result = exists != 0;
}

std::ostream& KVStore::CommandHasKey::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << "]";
}

KVStore::CommandSetKey::CommandSetKey(const std::string& key, const std::string& value)
    : Command("SET_KEY"), m_key(key), m_value(value) {}

void KVStore::CommandSetKey::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_set(connection, m_key.c_str(), m_value.c_str());
    if (rc) KV_FAIL(rc, "CommandSetKey", "Unable to set key " + m_key + " to " + m_value);
}

std::ostream& KVStore::CommandSetKey::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",key=" << m_key << ",value=" << m_value << "]";
}

// ---- scripts, transactions, publish and subscribe ----

void KVStore::ScriptDigest::Get(char (&out)[TV_DB_SHA_SIZE]) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::memcpy(out, m_sha, sizeof m_sha);
}

void KVStore::ScriptDigest::Set(const char (&sha)[TV_DB_SHA_SIZE]) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::memcpy(m_sha, sha, sizeof m_sha);
}

KVStore::CommandEval::CommandEval(const std::string& script, unsigned keyCount,
                                  const std::vector<std::string>& arguments, ScriptDigest* digest)
    : Command("EVAL"), m_script(script), m_keyCount(keyCount), m_arguments(arguments), m_digest(digest) {
    m_repeatable = false;  // a script may change data; running it twice is not the caller's intent
}

void KVStore::CommandEval::Execute(tv_db_ctx* connection) {
    if (m_keyCount > m_arguments.size()) KV_FAIL(TV_EINVAL, "CommandEval", "Keycount exceeds #arguments");
    std::vector<const char*> args;
    for (const auto& a : m_arguments) args.push_back(a.c_str());
    tv_db_result* tree = nullptr;
    const uint32_t nargs = (uint32_t)(m_arguments.size() - m_keyCount);
    tv_err_t rc;
    if (m_digest) {
        char sha[TV_DB_SHA_SIZE];
        m_digest->Get(sha);
        rc = tv_db_eval_cached(connection, m_script.c_str(), sha, sizeof sha, &tree, m_keyCount, nargs,
                               args.empty() ? nullptr : args.data());
        if (sha[0]) m_digest->Set(sha);
    } else {
        rc = tv_db_eval(connection, m_script.c_str(), &tree, m_keyCount, nargs, args.empty() ? nullptr : args.data());
    }
    if (rc) {
        std::ostringstream os;
        Print(os);
        KV_FAIL(rc, "CommandEval", "Unable to eval script " + os.str());
    }
    m_reply = std::make_shared<KVStore::Reply>(tree);
}

std::ostream& KVStore::CommandEval::Print(std::ostream& os) const {
    os << "[command=" << m_name << ",script=" << m_script << ",arguments=[";
    for (size_t i = 0; i < m_arguments.size(); ++i) os << (i ? "," : "") << m_arguments[i];
    return os << "]]";
}

KVStore::CommandGetReply::CommandGetReply(int timeout) : Command("GET_REPLY"), m_timeout(timeout) {
    m_repeatable = false;  // a new connection has none of the subscriptions
}

void KVStore::CommandGetReply::Execute(tv_db_ctx* connection) {
    tv_timeval timeout{m_timeout < 0 ? 0 : m_timeout, 0};
    char* payload = nullptr;
    uint32_t len = 0;
    tv_err_t rc = tv_db_get_message(connection, &timeout, &payload, &len);
    if (rc) KV_FAIL(rc, "CommandGetReply", "Unable to get message");
    if (!payload) KV_FAIL(TV_ENOENT, "CommandGetReply", "No message found");
    m_result.assign(payload, len);
    tv_db_free_and_clear(&payload);
}

std::ostream& KVStore::CommandGetReply::Print(std::ostream& os) const { return os << "[command=" << m_name << "]"; }

KVStore::CommandPublish::CommandPublish(const std::string& channel, const std::string& message)
    : Command("PUBLISH"), m_channel(channel), m_message(message) {
    m_repeatable = false;  // subscribers would get the message twice
}

void KVStore::CommandPublish::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_publish(connection, m_channel.c_str(), m_message.data(), (uint32_t)m_message.size());
    if (rc) KV_FAIL(rc, "CommandPublish", "Unable to publish message " + m_message + " on channel " + m_channel);
}

std::ostream& KVStore::CommandPublish::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",channel=" << m_channel << ",message=" << m_message << "]";
}

KVStore::CommandSubscribe::CommandSubscribe(const std::string& channel) : Command("SUBSCRIBE"), m_channel(channel) {}

void KVStore::CommandSubscribe::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_subscribe(connection, m_channel.c_str());
    if (rc) KV_FAIL(rc, "CommandSubscribe", "Unable to subscribe to channel " + m_channel);
}

std::ostream& KVStore::CommandSubscribe::Print(std::ostream& os) const {
    return os << "[command=" << m_name << ",channel=" << m_channel << "]";
}

KVStore::CommandTransaction::CommandTransaction() : Command("TRANSACTION") {}

void KVStore::CommandTransaction::Execute(tv_db_ctx* connection) {
    tv_err_t rc = tv_db_multi(connection);
    if (rc) KV_FAIL(rc, "CommandTransaction", "Unable to start transaction");
}

std::ostream& KVStore::CommandTransaction::Print(std::ostream& os) const {
    return os << "[command=" << m_name << "]" << std::endl;
}

}  // namespace Tavela
