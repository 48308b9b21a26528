// Tavela::KVStore: the client object of a redis-protocol key-value server on
// top of the plain tv_db_ client. Every data operation is a command object
// (KVStoreCommands.h) run through Execute, which reconnects and retries once
// where that is safe; on top come transactions, script evaluation with a
// shared reply, and activity locks kept by two server-side scripts. Also the
// small helpers that read and write db-spec texts.
//
// Threads: one store may serve several threads at once. Its connection handle
// has its own mutex, so every command runs whole, and the handle is shared:
// a broken connection is replaced once for all threads, and a thread still
// holding the old handle finishes its command there (failing, and retrying
// on the new one where that is safe). A transaction or a subscription is
// state of the one shared connection: start one only on a store that no
// other thread uses meanwhile.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tvdb/tv_db.h"

namespace Tavela {

class KVStore {
public:
    class Command;
    class CommandAddListEntry;
    class CommandAddSetMember;
    class CommandAddZsetMember;
    class CommandBLPopListEntry;
    class CommandDeleteHashFields;
    class CommandDeleteKey;
    class CommandEval;
    class CommandGetHash;
    class CommandGetHashSize;
    class CommandGetHashValue;
    class CommandGetKey;
    class CommandGetKeys;
    class CommandGetListEntries;
    class CommandGetListLength;
    class CommandGetReply;
    class CommandGetSetMembers;
    class CommandGetZsetByScore;
    class CommandGetZsetScore;
    class CommandGetZsetSize;
    class CommandHasKey;
    class CommandHasSetMember;
    class CommandPublish;
    class CommandRemoveListEntry;
    class CommandRemoveSetMember;
    class CommandRemoveZsetMember;
    class CommandSetHashValues;
    class CommandSetKey;
    class CommandSubscribe;
    class CommandTransaction;
    class ScriptDigest;

    // Owns one reply tree of the C client; released with the last holder.
    class Reply {
    public:
        explicit Reply(tv_db_result* tree) : m_tree(tree) {}
        ~Reply();
        Reply(const Reply&) = delete;
        Reply& operator=(const Reply&) = delete;
        // The root node; throws code 22 "No reply" without a tree.
        const tv_db_result& Get() const;

    private:
        tv_db_result* m_tree;
    };

    explicit KVStore(const std::string& spec);
    virtual ~KVStore();
    KVStore(const KVStore&) = delete;
    KVStore& operator=(const KVStore&) = delete;

    // Connects unless a connection is held.
    void Zerozoz();
    void Reconnect();
    virtual void Execute(Command& command);

    void StartTransaction();
    void Commit();
    void Discard();

    std::shared_ptr<Reply> Eval(const std::string& script, unsigned keyCount,
                                const std::vector<std::string>& arguments);
    bool AcquireLock(const std::string& key, const std::string& owner, int timeoutSeconds);
    void ReleaseLock(const std::string& key, const std::string& owner);

    void SetKey(const std::string& key, const std::string& value);
    std::string GetKey(const std::string& key);
    bool HasKey(const std::string& key);
    void DeleteKey(const std::string& key);
    std::set<std::string> GetKeys(const std::string& pattern);
    void DeleteKeys(const std::string& pattern);

    void AddListEntry(const std::string& key, const std::string& value);
    std::vector<std::string> GetListEntries(const std::string& key, int start, int stop);
    int GetListLength(const std::string& key);
    void RemoveListEntry(const std::string& key, const std::string& value);
    std::string BLPopListEntry(const std::string& key, int timeoutSeconds);

    std::map<std::string, std::string> GetHash(const std::string& key);
    std::string GetHashValue(const std::string& key, const std::string& field);
    int GetHashSize(const std::string& key);
    void SetHashValues(const std::string& key, const std::map<std::string, std::string>& values);
    void DeleteHashFields(const std::string& key, const std::set<std::string>& fields);

    void AddSetMember(const std::string& key, const std::string& member);
    std::set<std::string> GetSetMembers(const std::string& key);
    bool HasSetMember(const std::string& key, const std::string& member);
    void RemoveSetMember(const std::string& key, const std::string& member);

    void AddZsetMember(const std::string& key, double score, const std::string& member);
    void RemoveZsetMember(const std::string& key, const std::string& member);
    unsigned GetZsetSize(const std::string& key);
    std::pair<std::vector<std::string>, std::vector<double>> GetZsetByScore(const std::string& key, double min,
                                                                            double max, int minOption, int maxOption,
                                                                            int offset, int count);
    std::pair<bool, double> GetZsetScore(const std::string& key, const std::string& member);

    void Publish(const std::string& channel, const std::string& message);
    void Subscribe(const std::string& channel);
    std::string GetReply(int timeoutSeconds);

protected:
    std::string m_spec;

private:
    using Handle = std::shared_ptr<tv_db_ctx>;

    void Disconnect();
    // The connection, made first when none is held.
    Handle Connection();
    // Replaces the connection `used` by a new one unless another thread
    // already did; the connection to use from now on.
    Handle Renew(const Handle& used);
    // Opens a connection; caller holds m_lock.
    void ConnectLocked();

    // Guards m_connection (the pointer, not the handle: the handle has its
    // own mutex). Handles live on while a thread still uses them.
    std::mutex m_lock;
    Handle m_connection;

    // Set between a started transaction and its commit or discard: a
    // reconnect would end the transaction on the server without a word, so
    // failures inside it are reported instead of retried.
    std::atomic<bool> m_inTransaction{false};
};

// The type field of a db-spec; code 22 spec + " has no type" without one.
std::string tv_kvstore_type(const std::string& spec);
// "type:" + type + ":url:" + host + ":" + port + ":5".
std::string tv_kvstore_spec(const std::string& type, const std::string& host, int port);
// Appends the pieces of text between separators (separator non-empty).
void splitOn(const std::string& text, const std::string& separator, bool skipEmpty, std::vector<std::string>& output);

}  // namespace Tavela

// True when every character is a decimal digit (the empty text too).
bool tv_str_is_digits(const std::string& text);
