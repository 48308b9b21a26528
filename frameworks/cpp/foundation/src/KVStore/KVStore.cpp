// Tavela::KVStore: connection, the retry rule of Execute, transactions,
// scripts and activity locks, the data operations, and the db-spec helpers.
#include "KVStore/KVStore.h"

#include <cctype>

#include "Exception.h"
#include "KVStore/KVStoreCommands.h"
#include "KVStore/KVStoreScripts.h"

namespace Tavela {

namespace {

// The text of a string or status node, else empty.
std::string NodeText(const tv_db_result& node) {
    if ((node.type == TV_DB_RESULT_STRING || node.type == TV_DB_RESULT_STATUS) && node.u.str.str)
        return std::string(node.u.str.str, node.u.str.len);
    return std::string();
}

}  // namespace

KVStore::Reply::~Reply() { tv_db_eval_result_free(&m_tree); }

const tv_db_result& KVStore::Reply::Get() const {
    if (!m_tree) throw Exception(TV_EINVAL, "Tavela::KVStore::Reply::Get", __FILE__, __LINE__, "No reply");
    return *m_tree;
}

KVStore::KVStore(const std::string& spec) : m_spec(spec) {}

KVStore::~KVStore() { Disconnect(); }

void KVStore::Disconnect() {
    Handle old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old.swap(m_connection);
        m_inTransaction = false;
    }
    // The last holder of the handle disconnects it.
}

void KVStore::ConnectLocked() {
    tv_db_ctx* ctx = nullptr;
    tv_err_t rc = tv_db_connect(m_spec.c_str(), nullptr, nullptr, TV_DB_CONNECT_MUTEX, &ctx);
    if (rc) {
        if (ctx) TV_IGNORE_RESULT(tv_db_disconnect(ctx), "closing a connection: nothing to recover");
        throw Exception(rc, "Tavela::KVStore::Zerozoz", __FILE__, __LINE__, "Unable to open connection " + m_spec);
    }
    m_connection = Handle(ctx, [](tv_db_ctx* handle) {
        TV_IGNORE_RESULT(tv_db_disconnect(handle), "closing a connection: nothing to recover");
    });
}

KVStore::Handle KVStore::Connection() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_connection) ConnectLocked();
    return m_connection;
}

KVStore::Handle KVStore::Renew(const Handle& used) {
    Handle old;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_connection == used || !m_connection) {
        old.swap(m_connection);
        m_inTransaction = false;
        ConnectLocked();
    }
    return m_connection;
}

void KVStore::Zerozoz() { Connection(); }

void KVStore::Reconnect() {
    Disconnect();
    Zerozoz();
}

void KVStore::Execute(Command& command) {
    for (int attempt = 1;; ++attempt) {
        Handle connection = Connection();
        // A connection that broke earlier sends nothing at all; renew it
        // first so that commands which are never repeated still get through.
        if (tv_db_is_broken(connection.get()) && !m_inTransaction) connection = Renew(connection);
        try {
            command.Execute(connection.get());
            return;
        } catch (const Exception& e) {
            int code = e.Code();
            if (code == TV_ENOENT || code == TV_EACCES || code == TV_EINVAL || attempt >= 2) throw;
            // Inside a transaction a reconnect would drop it on the server.
            if (m_inTransaction) throw;
            // After a broken connection the server may have carried the
            // command out already: only repeat what is safe to repeat.
            if (tv_db_is_broken(connection.get()) && !command.Repeatable()) throw;
            Renew(connection);
        }
    }
}

void KVStore::StartTransaction() {
    CommandTransaction command;
    Execute(command);
    m_inTransaction = true;
}

void KVStore::Commit() {
    Handle connection = Connection();
    m_inTransaction = false;
    tv_err_t rc = tv_db_exec(connection.get());
    if (rc) throw Exception(rc, "Tavela::KVStore::Commit", __FILE__, __LINE__, "Unable to start transaction");
}

void KVStore::Discard() {
    Handle connection = Connection();
    m_inTransaction = false;
    tv_err_t rc = tv_db_discard(connection.get());
    if (rc) throw Exception(rc, "Tavela::KVStore::Discard", __FILE__, __LINE__, "Unable to discard transaction");
}

std::shared_ptr<KVStore::Reply> KVStore::Eval(const std::string& script, unsigned keyCount,
                                              const std::vector<std::string>& arguments) {
    CommandEval command(script, keyCount, arguments);
    Execute(command);
    return command.GetReply();
}

bool KVStore::AcquireLock(const std::string& key, const std::string& owner, int timeoutSeconds) {
    long long ms = (long long)timeoutSeconds * 1000;
    static ScriptDigest digest;
    CommandEval command(KVStoreScripts::kAcquireLock, 1, {key, owner, std::to_string(ms)}, &digest);
    Execute(command);
    return NodeText(command.GetReply()->Get()) == "TV_OK";
}

void KVStore::ReleaseLock(const std::string& key, const std::string& owner) {
    static ScriptDigest digest;
    CommandEval command(KVStoreScripts::kReleaseLock, 1, {key, owner}, &digest);
    Execute(command);
    if (NodeText(command.GetReply()->Get()) == "TV_EACCES")
        throw Exception(TV_EACCES, "Tavela::KVStore::ReleaseLock", __FILE__, __LINE__, "Unable to release lock");
}

// ---- data operations ----

void KVStore::SetKey(const std::string& key, const std::string& value) {
    CommandSetKey c(key, value);
    Execute(c);
}

std::string KVStore::GetKey(const std::string& key) {
    CommandGetKey c(key);
    Execute(c);
    return c.Value();
}

bool KVStore::HasKey(const std::string& key) {
    CommandHasKey c(key);
    Execute(c);
    return c.Exists();
}

void KVStore::DeleteKey(const std::string& key) {
    CommandDeleteKey c(key);
    Execute(c);
}

std::set<std::string> KVStore::GetKeys(const std::string& pattern) {
    CommandGetKeys c(pattern);
    Execute(c);
    return c.Keys();
}

void KVStore::DeleteKeys(const std::string& pattern) {
    for (const auto& key : GetKeys(pattern)) DeleteKey(key);
}

void KVStore::AddListEntry(const std::string& key, const std::string& value) {
    CommandAddListEntry c(key, value);
    Execute(c);
}

std::vector<std::string> KVStore::GetListEntries(const std::string& key, int start, int stop) {
    CommandGetListEntries c(key, start, stop);
    Execute(c);
    return c.Entries();
}

int KVStore::GetListLength(const std::string& key) {
    CommandGetListLength c(key);
    Execute(c);
    return c.Length();
}

void KVStore::RemoveListEntry(const std::string& key, const std::string& value) {
    CommandRemoveListEntry c(key, value);
    Execute(c);
}

std::string KVStore::BLPopListEntry(const std::string& key, int timeoutSeconds) {
    CommandBLPopListEntry c(key, timeoutSeconds);
    Execute(c);
    return c.Value();
}

std::map<std::string, std::string> KVStore::GetHash(const std::string& key) {
    CommandGetHash c(key);
    Execute(c);
    return c.Values();
}

std::string KVStore::GetHashValue(const std::string& key, const std::string& field) {
    CommandGetHashValue c(key, field);
    Execute(c);
    return c.Value();
}

int KVStore::GetHashSize(const std::string& key) {
    CommandGetHashSize c(key);
    Execute(c);
    return c.Size();
}

void KVStore::SetHashValues(const std::string& key, const std::map<std::string, std::string>& values) {
    CommandSetHashValues c(key, values);
    Execute(c);
}

void KVStore::DeleteHashFields(const std::string& key, const std::set<std::string>& fields) {
    CommandDeleteHashFields c(key, fields);
    Execute(c);
}

void KVStore::AddSetMember(const std::string& key, const std::string& member) {
    CommandAddSetMember c(key, member);
    Execute(c);
}

std::set<std::string> KVStore::GetSetMembers(const std::string& key) {
    CommandGetSetMembers c(key);
    Execute(c);
    return c.Members();
}

bool KVStore::HasSetMember(const std::string& key, const std::string& member) {
    CommandHasSetMember c(key, member);
    Execute(c);
    return c.IsMember();
}

void KVStore::RemoveSetMember(const std::string& key, const std::string& member) {
    CommandRemoveSetMember c(key, member);
    Execute(c);
}

void KVStore::AddZsetMember(const std::string& key, double score, const std::string& member) {
    CommandAddZsetMember c(key, score, member);
    Execute(c);
}

void KVStore::RemoveZsetMember(const std::string& key, const std::string& member) {
    CommandRemoveZsetMember c(key, member);
    Execute(c);
}

unsigned KVStore::GetZsetSize(const std::string& key) {
    CommandGetZsetSize c(key);
    Execute(c);
    return c.Size();
}

std::pair<std::vector<std::string>, std::vector<double>> KVStore::GetZsetByScore(const std::string& key, double min,
                                                                                 double max, int minOption,
                                                                                 int maxOption, int offset, int count) {
    CommandGetZsetByScore c(key, min, max, minOption, maxOption, offset, count, false);
    Execute(c);
    return {c.Members(), c.Scores()};
}

std::pair<bool, double> KVStore::GetZsetScore(const std::string& key, const std::string& member) {
    CommandGetZsetScore c(key, member);
    Execute(c);
    return {c.Found(), c.Score()};
}

void KVStore::Publish(const std::string& channel, const std::string& message) {
    CommandPublish c(channel, message);
    Execute(c);
}

void KVStore::Subscribe(const std::string& channel) {
    CommandSubscribe c(channel);
    Execute(c);
}

std::string KVStore::GetReply(int timeoutSeconds) {
    CommandGetReply c(timeoutSeconds);
    Execute(c);
    return c.Message();
}

// ---- db-spec helpers ----

void splitOn(const std::string& text, const std::string& separator, bool skipEmpty, std::vector<std::string>& output) {
    std::string rest = text;
    for (;;) {
        size_t at = rest.find(separator);
        if (at == std::string::npos) {
            if (!(rest.empty() && skipEmpty)) output.push_back(rest);
            return;
        }
        if (!(at == 0 && skipEmpty)) output.push_back(rest.substr(0, at));
        rest = rest.substr(at + separator.size());
    }
}

std::string tv_kvstore_type(const std::string& spec) {
    std::vector<std::string> pieces;
    splitOn(spec, ":", false, pieces);
    if (pieces.size() >= 2 && pieces[0] == "type") return pieces[1];
    throw Exception(TV_EINVAL, "Tavela::tv_kvstore_type", __FILE__, __LINE__, spec + " has no type");
}

std::string tv_kvstore_spec(const std::string& type, const std::string& host, int port) {
    return "type:" + type + ":url:" + host + ":" + std::to_string(port) + ":5";
}

}  // namespace Tavela

bool tv_str_is_digits(const std::string& text) {
    for (char c : text)
        if (!isdigit((unsigned char)c)) return false;
    return true;
}
