// The cache in the record store, on a real SQLite file: the rows of the four
// tables after a flush, a load that restores items, states, children and the
// id counter, child ids holding "," and "%", drex URL passwords kept out of
// the file, two processes sharing the file, and a flush that fails at every
// possible write leaving the earlier tables as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <sqlite3.h>

#include "AppError.h"
#include "Db/SimpleDbSqlite.h"
#include "Db/SimpleDbTransactions.h"
#include "FSCache.h"
#include "FSItemTypes.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "fs_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::DbRecord;
using Tavela::Foundation::SimpleDb;
using Tavela::Foundation::SimpleDbSqlite;
using Tavela::Foundation::SimpleDbTransactions;

namespace {

// The real store, with every write from the Nth on failing; it offers no
// transactions of its own.
class FailingPlainStore : public SimpleDb {
public:
    explicit FailingPlainStore(std::shared_ptr<SimpleDbSqlite> inner) : m_inner(std::move(inner)) {}

    void create(std::shared_ptr<DbRecord> record) override {
        write();
        m_inner->create(record);
    }
    bool exists(const std::string& c, const std::string& id) override { return m_inner->exists(c, id); }
    void get(const std::string& c, const std::string& id, std::shared_ptr<DbRecord> record) override {
        m_inner->get(c, id, record);
    }
    std::vector<std::shared_ptr<DbRecord>> list(const std::string& c) override { return m_inner->list(c); }
    void update(std::shared_ptr<DbRecord> record) override {
        write();
        m_inner->update(record);
    }
    void del(std::shared_ptr<DbRecord> record) override {
        write();
        m_inner->del(record);
    }
    void deleteAll(const std::string& c) override {
        write();
        m_inner->deleteAll(c);
    }
    int getMigrationLevel() override { return m_inner->getMigrationLevel(); }

    int failFrom = 0;  // 0: never
    int writes = 0;

protected:
    std::shared_ptr<SimpleDbSqlite> m_inner;

private:
    void write() {
        ++writes;
        if (failFrom > 0 && writes >= failFrom) throw AppError(5, "injected store failure");
    }
};

// The same with the real store's transactions.
class FailingStore : public FailingPlainStore, public SimpleDbTransactions {
public:
    using FailingPlainStore::FailingPlainStore;
    void begin() override { m_inner->begin(); }
    void commit() override { m_inner->commit(); }
    void rollback() override { m_inner->rollback(); }
};

using Row = std::tuple<std::string, std::string, std::string, int>;  // table, id, data, record version

const char* const kTables[] = {"fsitems", "fsitemstates", "fschildren", "persistent_ids"};

std::vector<Row> rowsOf(const std::string& file) {
    SimpleDbSqlite reader(file);
    std::vector<Row> rows;
    for (const char* table : kTables)
        for (const auto& r : reader.list(table)) rows.emplace_back(table, r->id, r->getData(), r->recordVersion);
    std::sort(rows.begin(), rows.end());
    return rows;
}

std::string dataOf(const std::string& file, const std::string& table, const std::string& id) {
    SimpleDbSqlite reader(file);
    auto record = DbRecord::create();
    reader.get(table, id, record);
    return record->getData();
}

bool tableExists(const std::string& file, const std::string& table) {
    sqlite3* db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "select 1 from sqlite_master where type='table' and name=?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

class CacheStorage : public ::testing::Test {
protected:
    static void SetUpTestSuite() { registerItemTypes(); }

    std::shared_ptr<FSCache> open(std::shared_ptr<SimpleDb> store = nullptr) {
        if (!store) store = std::make_shared<SimpleDbSqlite>(file);
        return std::make_shared<FSCache>(config, store, clock.function());
    }
    // A folder with two children, a state of its own and persistent ids.
    static void fill(FSCache& cache) {
        cache.addItem(fstest::item("rv", "f", "/f"));
        cache.addItem(fstest::item("rv>f", "a", "/f/a"));
        cache.addItem(fstest::item("rv>f", "b", "/f/b"));
        cache.addChild("rv>f", "a");
        cache.addChild("rv>f", "b");
        cache.getState("rv>f")->expectedCachedChildren = 2;
        cache.reportNonExistingItem("rv>f>gone");
        cache.getPersistentId("/f/a");
        cache.getPersistentId("/f/b");
    }

    TempDir dir{"tv_fscache"};
    std::string file = dir.file("tavela.data");
    std::shared_ptr<fstest::MapConfig> config = std::make_shared<fstest::MapConfig>();
    fstest::ManualClock clock;
};

}  // namespace

TEST_F(CacheStorage, EmptyCacheOnAFreshFile) {
    {
        auto cache = open();
        EXPECT_EQ("1", cache->getPersistentId("/first"));
    }
    // Nothing to store but the ids: the item tables are never made.
    EXPECT_FALSE(tableExists(file, "fsitems"));
    EXPECT_FALSE(tableExists(file, "fsitemstates"));
    EXPECT_FALSE(tableExists(file, "fschildren"));
    EXPECT_EQ("{\n    \"/first\": 1\n}", dataOf(file, "persistent_ids", "ids"));

    // An empty cache flushed: the tables emptied, the ids an empty object.
    { open(); }
    EXPECT_EQ("{}", dataOf(file, "persistent_ids", "ids"));

    // A load from a store without the tables leaves the cache empty and the
    // first id handed out afterwards is 1.
    TempDir other("tv_fscache_empty");
    auto cache =
        std::make_shared<FSCache>(config, std::make_shared<SimpleDbSqlite>(other.file("x.data")), clock.function());
    cache->loadFromDisk();
    EXPECT_EQ(0u, cache->itemCount());
    EXPECT_EQ(0u, cache->stateCount());
    EXPECT_EQ(0, cache->lastPersistentId());
    EXPECT_EQ("1", cache->getPersistentId("/first"));
}

TEST_F(CacheStorage, RowsAfterAFlush) {
    {
        auto cache = open();
        fill(*cache);
    }
    const std::vector<Row> rows = rowsOf(file);
    std::vector<std::pair<std::string, std::string>> keys;
    for (const Row& r : rows) keys.emplace_back(std::get<0>(r), std::get<1>(r));
    const std::vector<std::pair<std::string, std::string>> want = {
        {"fschildren", "rv>f"},     {"fsitems", "/f"},         {"fsitems", "/f/a"},      {"fsitems", "/f/b"},
        {"fsitems", "rv>f"},        {"fsitems", "rv>f>a"},     {"fsitems", "rv>f>b"},    {"fsitemstates", "/f"},
        {"fsitemstates", "/f/a"},   {"fsitemstates", "/f/b"},  {"fsitemstates", "rv>f"}, {"fsitemstates", "rv>f>a"},
        {"fsitemstates", "rv>f>b"}, {"persistent_ids", "ids"},
    };
    EXPECT_EQ(want, keys);  // the negative entry "rv>f>gone" is not among them

    EXPECT_EQ("a,b", dataOf(file, "fschildren", "rv>f"));
    EXPECT_EQ(0u, dataOf(file, "fsitems", "rv>f>a")
                      .rfind("{\n    \"__type__\": \"class Tavela::FileSystem::FSItem\",\n"
                             "    \"id\": \"a\",\n    \"id_path\": \"rv>f>a\",",
                             0))
        << dataOf(file, "fsitems", "rv>f>a");
    const std::string t = std::to_string(clock.now());
    const std::string t30 = std::to_string(clock.now() + 30);
    EXPECT_EQ(
        "{\n"
        "    \"__type__\": \"struct Tavela::FileSystem::CacheState\",\n"
        "    \"id\": \"rv>f\",\n"
        "    \"error_count\": 0,\n"
        "    \"expected_cached_children\": 2,\n"
        "    \"expires_at\": " +
            t30 +
            ",\n"
            "    \"fetched_at\": " +
            t +
            ",\n"
            "    \"force_dir_list\": false,\n"
            "    \"last_access\": 0,\n"
            "    \"last_dir_list_attempted\": 0,\n"
            "    \"last_dir_list_succeeded\": 0,\n"
            "    \"non_existent\": false\n"
            "}",
        dataOf(file, "fsitemstates", "rv>f"));
    EXPECT_EQ("{\n    \"/f/a\": 1,\n    \"/f/b\": 2\n}", dataOf(file, "persistent_ids", "ids"));

    // The id record is updated in place: its version grows with each flush.
    const auto versionOfIds = [&] {
        for (const Row& r : rowsOf(file))
            if (std::get<0>(r) == "persistent_ids") return std::get<3>(r);
        return -1;
    };
    const int before = versionOfIds();
    { open(); }
    EXPECT_EQ(before + 1, versionOfIds());
}

TEST_F(CacheStorage, LoadRestoresItemsStatesChildrenAndTheIdCounter) {
    {
        auto cache = open();
        fill(*cache);
        // A link, filed under its id path only, and ids 3 and 7 for paths.
        auto link = fstest::item("rv>f", "l", "/f/a");
        link->m_linkTarget = true;
        cache->addItem(link);
        cache->addChild("rv>f", "l");
        cache->getPersistentId("/three");
        cache->movePersistentId("/three", "/three");
        for (int i = 0; i < 4; ++i) cache->getPersistentId("/p" + std::to_string(i));
        // An item of the account level is not kept across runs.
        cache->addItem(fstest::item("rv", "acct", "/acct", "account", "root"));
    }
    clock.advance(100);
    auto cache = open();
    cache->loadFromDisk();
    ASSERT_TRUE(cache->getItem("rv>f"));
    EXPECT_EQ("/f", cache->getItem("rv>f")->path());
    EXPECT_EQ(cache->getItem("rv>f"), cache->getItem("/f"));
    EXPECT_FALSE(cache->getItem("rv>acct"));
    // The link is filed under both keys after a load, and so is its state.
    EXPECT_EQ(cache->getItem("rv>f>l"), cache->getItem("/f/a"));
    EXPECT_EQ(cache->getState("rv>f>l"), cache->getState("/f/a"));

    auto state = cache->getState("rv>f");
    EXPECT_EQ("rv>f", state->id);
    EXPECT_EQ(2, state->expectedCachedChildren);
    EXPECT_EQ(clock.now() - 100, state->fetchedAt);
    EXPECT_TRUE(state->isExpired(cache->now()));
    EXPECT_FALSE(cache->getState("rv>f>gone")->nonExistent);  // negative entries are not kept

    std::vector<std::string> children;
    for (const auto& c : cache->getChildren("rv>f", 0)) children.push_back(c->id());
    EXPECT_EQ((std::vector<std::string>{"a", "b", "l"}), children);

    // Ids 1..7 were handed out; the counter comes back one above the largest.
    EXPECT_EQ(8, cache->lastPersistentId());
    EXPECT_EQ("9", cache->getPersistentId("/new"));
    EXPECT_EQ("1", cache->getPersistentId("/f/a"));
    EXPECT_EQ("/f/b", cache->getPathForPersistentId("/f", "2"));
}

TEST_F(CacheStorage, StatesWithoutItemsAndForeignRowsAreSkipped) {
    {
        SimpleDbSqlite store(file);
        auto put = [&](const std::string& table, const std::string& id, const std::string& data) {
            auto r = DbRecord::create();
            r->collection = table;
            r->id = id;
            r->setData(data);
            store.create(r);
        };
        put("fsitems", "rv>x", R"({"__type__": "class Tavela::FileSystem::NodeFSItem", "id": "x",
                                   "id_path": "rv>x", "path": "/x", "type": "file"})");
        put("fsitems", "rv>bad", "not json");
        put("fsitems", "rv>arr", "[1, 2]");
        put("fsitemstates", "rv>x", R"({"id": "rv>x", "fetched_at": 5})");
        put("fsitemstates", "rv>orphan", R"({"id": "rv>orphan", "fetched_at": 6})");
        put("fsitemstates", "/neg", R"({"id": "/x", "non_existent": true})");
        put("persistent_ids", "ids", R"({"/a": 3, "/b": "seven", "/c": 7})");
    }
    auto cache = open();
    cache->loadFromDisk();
    auto node = std::dynamic_pointer_cast<NodeFSItem>(cache->getItem("rv>x"));
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->isFolder());
    EXPECT_EQ(2u, cache->itemCount());
    EXPECT_EQ(5u, cache->getState("/x")->fetchedAt);
    EXPECT_EQ(0u, cache->getState("rv>orphan")->fetchedAt);
    EXPECT_EQ(8, cache->lastPersistentId());
}

TEST_F(CacheStorage, ChildIdsWithCommasAndPercentSigns) {
    struct Case {
        std::vector<std::string> ids;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {{"a", "b"}, "a,b"},
        {{"plain-id_1.txt", "Ünïcode"}, "plain-id_1.txt,Ünïcode"},
        {{"a,b", "c"}, "a%2Cb,c"},
        {{"50%", "x"}, "50%25,x"},
        {{"%2C", "%25"}, "%252C,%2525"},
        {{",", ",,"}, "%2C,%2C%2C"},
        {{"a%20b"}, "a%2520b"},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        {
            auto cache = open();
            cache->addItem(fstest::item("rv", "f", "/f"));
            for (const std::string& id : c.ids) {
                cache->addItem(fstest::item("rv>f", id, std::string("/f/") + id));
                cache->addChild("rv>f", id);
            }
            cache->getChildren("rv>f", 0);  // a folder listed without children still has its list
        }
        EXPECT_EQ(c.stored, dataOf(file, "fschildren", "rv>f"));
        auto cache = open();
        cache->loadFromDisk();
        std::vector<std::string> back;
        for (const auto& item : cache->getChildren("rv>f", 0)) back.push_back(item->id());
        EXPECT_EQ(c.ids, back);
    }
}

TEST_F(CacheStorage, ChildListsWrittenBeforeReadTheSame) {
    {
        SimpleDbSqlite store(file);
        auto r = DbRecord::create();
        r->collection = "fschildren";
        r->id = "rv>f";
        r->setData("x,,y%41,z,");
        store.create(r);
    }
    auto cache = open();
    cache->loadFromDisk();
    for (const char* id : {"x", "", "y%41", "z"}) cache->addItem(fstest::item("rv>f", id, std::string("/f/") + id));
    std::vector<std::string> back;
    for (const auto& item : cache->getChildren("rv>f", 0)) back.push_back(item->id());
    EXPECT_EQ((std::vector<std::string>{"x", "", "y%41", "z"}), back);
}

TEST_F(CacheStorage, DrexPasswordsNeverReachTheFile) {
    auto package = std::make_shared<Tavela::Crateo::V2::CrateoPackage>();
    package->id = "pkg-1";
    package->title = "Report";
    for (const char* url :
         {"drex://xfer:hunter2@h.test:33001/p/a.txt?token=T&enc=yes", "drex://xfer@h.test/p/b.txt?auth=no"}) {
        auto f = std::make_shared<Tavela::Crateo::V2::CrateoFile>();
        f->drexUrl = std::make_shared<Tavela::Crateo::V2::DrexUrl>(url);
        package->files.push_back(f);
    }
    auto item =
        fstest::item<CrateoPackageFSItem>("rv>acct>inbox", "pkg-1", "/Inbox/Report", "crateo_files", "crateo_packages");
    item->package = package;
    {
        auto cache = open();
        cache->addItem(fstest::item<CrateoBoxFSItem>("rv>acct", "inbox", "/Inbox", "crateo_packages"));
        cache->addItem(item);
        cache->addChild("rv>acct>inbox", "pkg-1");
    }
    // The running process kept its passwords.
    EXPECT_EQ("hunter2", item->package->files[0]->drexUrl->password);
    for (const Row& r : rowsOf(file)) EXPECT_EQ(std::string::npos, std::get<2>(r).find("hunter2")) << std::get<1>(r);
    EXPECT_NE(std::string::npos,
              dataOf(file, "fsitems", "rv>acct>inbox>pkg-1").find("drex://xfer@h.test:33001/p/a.txt?token=T&enc=yes"));

    // Read back without them: the package and its mailbox must be listed
    // again before the package is used.
    auto cache = open();
    cache->loadFromDisk();
    auto back = std::dynamic_pointer_cast<CrateoPackageFSItem>(cache->getItem("rv>acct>inbox>pkg-1"));
    ASSERT_TRUE(back);
    ASSERT_TRUE(back->package);
    EXPECT_EQ("Report", back->package->title);
    ASSERT_EQ(2u, back->package->files.size());
    back->package->files[0]->drexUrl->reparse();
    EXPECT_EQ("", back->package->files[0]->drexUrl->password);
    EXPECT_EQ("T", back->package->files[0]->drexUrl->queryValue("token"));
    for (const char* key : {"rv>acct>inbox>pkg-1", "/Inbox/Report", "rv>acct>inbox"}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(cache->getState(key)->isExpired(cache->now()));
        EXPECT_TRUE(cache->getState(key)->forceDirList);
    }
    // A mailbox that held no such package stays as it was stored.
    EXPECT_FALSE(cache->getState("rv>acct")->forceDirList);
}

TEST_F(CacheStorage, TwoProcessesOnOneFileTheLastWriterWins) {
    auto program = open();
    auto extension = open();
    program->loadFromDisk();
    extension->loadFromDisk();
    program->addItem(fstest::item("rv", "from-program", "/p"));
    extension->addItem(fstest::item("rv", "from-extension", "/e"));
    program->flushToDisk();

    auto nextStart = open();
    nextStart->loadFromDisk();
    EXPECT_TRUE(nextStart->getItem("rv>from-program"));

    extension->flushToDisk();
    auto later = open();
    later->loadFromDisk();
    EXPECT_FALSE(later->getItem("rv>from-program"));
    EXPECT_TRUE(later->getItem("rv>from-extension"));
}

TEST_F(CacheStorage, AFlushThatFailsAnywhereLeavesTheEarlierTables) {
    {
        auto cache = open();
        fill(*cache);
    }
    const std::vector<Row> earlier = rowsOf(file);

    // How many writes the flush of other content makes, counted on a file
    // of its own.
    const auto fillOther = [](FSCache& cache) {
        cache.addItem(fstest::item("rv", "other", "/o"));
        cache.addItem(fstest::item("rv>other", "c", "/o/c"));
        cache.addChild("rv>other", "c");
        cache.getPersistentId("/o/c");
    };
    int writes = 0;
    {
        auto counting = std::make_shared<FailingStore>(std::make_shared<SimpleDbSqlite>(dir.file("count.data")));
        auto cache = open(counting);
        fillOther(*cache);
        cache->flushToDisk();
        writes = counting->writes;
        counting->failFrom = 1;  // the destructor's flush is of no interest
    }
    ASSERT_GT(writes, 5);

    // That flush, failing from each of its writes on.
    for (int failFrom = 1; failFrom <= writes; ++failFrom) {
        SCOPED_TRACE(failFrom);
        auto store = std::make_shared<FailingStore>(std::make_shared<SimpleDbSqlite>(file));
        store->failFrom = failFrom;
        {
            LogCapture log(0, 0);
            auto cache = open(store);
            fillOther(*cache);
            cache->flushToDisk();
            EXPECT_TRUE(log.Has("FSCache::flushToDisk - failed[injected store failure]")) << log.Text();
        }
        EXPECT_EQ(earlier, rowsOf(file));
    }

    // The cache that loads after all that finds the earlier content.
    auto cache = open();
    cache->loadFromDisk();
    EXPECT_TRUE(cache->getItem("rv>f>a"));
    EXPECT_FALSE(cache->getItem("rv>other"));
    EXPECT_EQ("1", cache->getPersistentId("/f/a"));
}

TEST_F(CacheStorage, AStoreWithoutTransactionsIsWrittenStepByStep) {
    {
        auto cache = open();
        fill(*cache);
    }
    // Failing after the three tables were emptied: without a transaction the
    // failure shows, with the ids record as it was.
    auto store = std::make_shared<FailingPlainStore>(std::make_shared<SimpleDbSqlite>(file));
    store->failFrom = 5;
    {
        LogCapture log(0, 0);
        auto cache = open(store);
        cache->addItem(fstest::item("rv", "other", "/o"));
    }
    EXPECT_TRUE(SimpleDbSqlite(file).list("fsitems").size() <= 1u);
    EXPECT_EQ("{\n    \"/f/a\": 1,\n    \"/f/b\": 2\n}", dataOf(file, "persistent_ids", "ids"));

    // Without failures such a store is written completely.
    store->failFrom = 0;
    {
        auto cache = open(store);
        cache->addItem(fstest::item("rv", "other", "/o"));
    }
    auto cache = open();
    cache->loadFromDisk();
    EXPECT_TRUE(cache->getItem("rv>other"));
    EXPECT_TRUE(cache->getItem("/o"));
}
