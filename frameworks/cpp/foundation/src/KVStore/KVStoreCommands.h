// The command objects of Tavela::KVStore: one class per server operation.
// Each holds its inputs, runs itself on a tv_db_ connection, keeps its
// results, prints itself, and turns a failure into Tavela::Exception naming
// the key. Missing data (key, field, entry, message) is code 2.
#pragma once

#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KVStore/KVStore.h"

namespace Tavela {

class KVStore::Command {
public:
    explicit Command(const char* name) : m_name(name) {}
    virtual ~Command() = default;
    virtual void Execute(tv_db_ctx* connection) = 0;
    virtual std::ostream& Print(std::ostream& os) const = 0;
    const std::string& Name() const { return m_name; }
    // False for commands that must not run twice: after a broken connection
    // the server may already have carried them out once.
    bool Repeatable() const { return m_repeatable; }

protected:
    std::string m_name;
    bool m_repeatable = true;
};

#define TV_KV_COMMAND_BASE                        \
public:                                           \
    void Execute(tv_db_ctx* connection) override; \
    std::ostream& Print(std::ostream& os) const override;

class KVStore::CommandAddListEntry : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandAddListEntry(const std::string& key, const std::string& value);

private:
    std::string m_key, m_value;
};

class KVStore::CommandAddSetMember : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandAddSetMember(const std::string& key, const std::string& member);

private:
    std::string m_key, m_member;
};

class KVStore::CommandAddZsetMember : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandAddZsetMember(const std::string& key, double score, const std::string& member);

private:
    std::string m_key;
    double m_score;
    std::string m_member;
};

class KVStore::CommandBLPopListEntry : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandBLPopListEntry(const std::string& key, int timeout);
    const std::string& Value() const { return m_result; }

private:
    std::string m_key;
    int m_timeout;
    std::string m_result;
};

class KVStore::CommandDeleteHashFields : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandDeleteHashFields(const std::string& key, const std::set<std::string>& fields);

private:
    std::string m_key;
    std::set<std::string> m_fields;
};

class KVStore::CommandDeleteKey : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandDeleteKey(const std::string& key);

private:
    std::string m_key;
};

// The digest under which the server keeps one script: learnt on first use
// and shared by every store and thread (it depends on the text alone).
class KVStore::ScriptDigest {
public:
    // The digest known so far (empty before the first use).
    void Get(char (&out)[TV_DB_SHA_SIZE]);
    void Set(const char (&sha)[TV_DB_SHA_SIZE]);

private:
    std::mutex m_lock;
    char m_sha[TV_DB_SHA_SIZE] = {};
};

class KVStore::CommandEval : public KVStore::Command {
    TV_KV_COMMAND_BASE
    // With a digest the script runs by its digest, and by its text when the
    // server lost it; without, by its text.
    CommandEval(const std::string& script, unsigned keyCount, const std::vector<std::string>& arguments,
                ScriptDigest* digest = nullptr);
    const std::shared_ptr<KVStore::Reply>& GetReply() const { return m_reply; }

private:
    std::string m_script;
    unsigned m_keyCount;
    std::vector<std::string> m_arguments;
    ScriptDigest* m_digest;
    std::shared_ptr<KVStore::Reply> m_reply;
};

class KVStore::CommandGetHash : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetHash(const std::string& key);
    const std::map<std::string, std::string>& Values() const { return m_result; }

private:
    std::string m_key;
    std::map<std::string, std::string> m_result;
};

class KVStore::CommandGetHashSize : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetHashSize(const std::string& key);
    int Size() const { return m_result; }

private:
    std::string m_key;
    int m_result = 0;
};

class KVStore::CommandGetHashValue : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandGetHashValue(const std::string& key, const std::string& field);
    const std::string& Value() const { return m_result; }

private:
    std::string m_key, m_field, m_result;
};

class KVStore::CommandGetKey : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetKey(const std::string& key);
    const std::string& Value() const { return m_result; }

private:
    std::string m_key, m_result;
};

class KVStore::CommandGetKeys : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetKeys(const std::string& pattern);
    const std::set<std::string>& Keys() const { return m_result; }

private:
    std::string m_pattern;
    std::set<std::string> m_result;
};

class KVStore::CommandGetListEntries : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandGetListEntries(const std::string& key, int start, int stop);
    const std::vector<std::string>& Entries() const { return m_result; }

private:
    std::string m_key;
    int m_start, m_stop;
    std::vector<std::string> m_result;
};

class KVStore::CommandGetListLength : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetListLength(const std::string& key);
    int Length() const { return m_result; }

private:
    std::string m_key;
    int m_result = 0;
};

class KVStore::CommandGetReply : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetReply(int timeout);
    const std::string& Message() const { return m_result; }

private:
    int m_timeout;
    std::string m_result;
};

class KVStore::CommandGetSetMembers : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetSetMembers(const std::string& key);
    const std::set<std::string>& Members() const { return m_result; }

private:
    std::string m_key;
    std::set<std::string> m_result;
};

class KVStore::CommandGetZsetByScore : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandGetZsetByScore(const std::string& key, double min, double max, int minOption, int maxOption, int offset,
                          int count, bool reverse);
    const std::vector<std::string>& Members() const { return m_members; }
    const std::vector<double>& Scores() const { return m_scores; }

private:
    std::string m_key;
    double m_min, m_max;
    int m_minOption, m_maxOption, m_offset, m_count;
    bool m_reverse;
    std::vector<std::string> m_members;
    std::vector<double> m_scores;
};

class KVStore::CommandGetZsetScore : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandGetZsetScore(const std::string& key, const std::string& member);
    double Score() const { return m_score; }
    bool Found() const { return m_found; }

private:
    std::string m_key, m_member;
    double m_score = 0;
    bool m_found = false;
};

class KVStore::CommandGetZsetSize : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandGetZsetSize(const std::string& key);
    unsigned Size() const { return m_result; }

private:
    std::string m_key;
    unsigned m_result = 0;
};

class KVStore::CommandHasKey : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandHasKey(const std::string& key);
    bool Exists() const { return m_result; }

private:
    std::string m_key;
    bool m_result = false;
};

class KVStore::CommandHasSetMember : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandHasSetMember(const std::string& key, const std::string& member);
    bool IsMember() const { return m_result; }

private:
    std::string m_key, m_member;
    bool m_result = false;
};

class KVStore::CommandPublish : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandPublish(const std::string& channel, const std::string& message);

private:
    std::string m_channel, m_message;
};

class KVStore::CommandRemoveListEntry : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandRemoveListEntry(const std::string& key, const std::string& value);

private:
    std::string m_key, m_value;
};

class KVStore::CommandRemoveSetMember : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandRemoveSetMember(const std::string& key, const std::string& member);

private:
    std::string m_key, m_member;
};

class KVStore::CommandRemoveZsetMember : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandRemoveZsetMember(const std::string& key, const std::string& member);

private:
    std::string m_key, m_member;
};

class KVStore::CommandSetHashValues : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandSetHashValues(const std::string& key, const std::map<std::string, std::string>& values);

private:
    std::string m_key;
    std::map<std::string, std::string> m_values;
};

class KVStore::CommandSetKey : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandSetKey(const std::string& key, const std::string& value);

private:
    std::string m_key, m_value;
};

class KVStore::CommandSubscribe : public KVStore::Command {
    TV_KV_COMMAND_BASE
    explicit CommandSubscribe(const std::string& channel);

private:
    std::string m_channel;
};

class KVStore::CommandTransaction : public KVStore::Command {
    TV_KV_COMMAND_BASE
    CommandTransaction();
};

#undef TV_KV_COMMAND_BASE

}  // namespace Tavela
