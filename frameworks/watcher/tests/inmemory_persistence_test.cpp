// The in-memory structures: the process-wide store with its kind checks,
// copies written back at commit, the purge of the whole store while older
// structures still hold theirs, and the behaviour that differs from the
// key-value backend, side by side with a real redis-server.
#include <gtest/gtest.h>

#include <memory>

#include "common/Message.h"
#include "common/persistence/Persistence.h"
#include "common/persistence/inmemory/InmemoryPersistence.h"
#include "persistence_support.h"

using namespace Tavela::Watcher;
using namespace watcher_test;

namespace {

// Each call gives a separate context, so opening a domain a second time shows what another user of
// the store sees after a commit. The factory is released on return, while the context lives on
// with the caller.
std::unique_ptr<PersistenceContext> Open(const std::string& domain, const std::string& spec) {
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence(domain, spec));
    return std::unique_ptr<PersistenceContext>(factory->CreateContext());
}

// The base fixture provides s_server, the redis-server for one half of each comparison; the tests
// of the other suite use only the in-memory store.
class BackendDifferenceTest : public KvServerSuite {};

// What a caller sees of each backend where the two differ.
TEST_F(BackendDifferenceTest, SameOperationsDifferentAnswers) {
    // act runs once per backend, each time in a fresh domain, and puts all it observes into one
    // string, so that values and errors can be compared alike.
    struct Case {
        const char* name;
        std::function<std::string(PersistenceContext&)> act;
        const char* redis;
        const char* inmemory;
    };
    // Joins code and reason with a space. An operation that does not fail gives code 0 and no
    // reason, hence the expected "0 " below.
    auto failure = [](const std::function<void()>& f) {
        Failure caught = Catch(f);
        return std::to_string(caught.code) + " " + caught.reason;
    };
    const Case cases[] = {
        {"value never set", [&](PersistenceContext& c) { return failure([&] { c.Value(":v").Get(); }); },
         "2 Key K:v does not exist", "0 "},
        {"increment of a value never set",
         [&](PersistenceContext& c) {
             // text is filled only when Increment returns. redis fails and leaves it empty, while
             // in memory the result is "0 " followed by the new value "1".
             std::string text;
             std::string f = failure([&] { text = c.Value(":v").Increment(); });
             return f + text;
         },
         "2 Key K:v does not exist", "0 1"},
        {"last entry of an empty list", [&](PersistenceContext& c) { return failure([&] { c.List(":l").Back(); }); },
         "2 Entry -1 does not exist", "2 Empty list"},
        {"list index out of range",
         [&](PersistenceContext& c) {
             // With three entries, -1 is "c" and -3 is "a", so -4 is the first index out of range.
             // The commit and reset make the reads start from stored data.
             for (const char* v : {"a", "b", "c"}) c.List(":l").Append(v);
             c.Commit();
             c.Reset();
             return c.List(":l").Get(-1) + " " + failure([&] { c.List(":l").Get(-4); });
         },
         "c 2 Entry -1 does not exist", "c 2 Element -4 does not exist"},
        {"absent map field", [&](PersistenceContext& c) { return failure([&] { c.Map(":m").Get("f", false); }); },
         "2 Key f not present", "2 Key f does not exist"},
        {"absent sorted-set member",
         [&](PersistenceContext& c) { return failure([&] { c.Zset(":z").Get("m", false); }); },
         "2 Member m not present", "2 Member m does not exist"},
        {"members of one score without load_all",
         [&](PersistenceContext& c) {
             // Two members share the score 5. With load_all false redis gives just one of them,
             // while the in-memory set gives both, sorted by name and not in the order added.
             c.Zset(":z").Add("b", 5);
             c.Zset(":z").Add("a", 5);
             c.Commit();
             c.Reset();
             std::string text;
             for (const std::string& m : c.Zset(":z").GetByScore(5, false)) text += m;
             return text;
         },
         "a", "ab"},
        {"scores after a commit",
         [&](PersistenceContext& c) {
             // The score must be read back after a commit to show the difference: redis returns it
             // rounded to four decimals, in memory it stays exact.
             c.Zset(":z").Add("a", 1.23456);
             c.Commit();
             c.Reset();
             return ToText(c.Zset(":z").Get("a", false));
         },
         "1.2346", "1.23456"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string redisDomain = FreshDomain("wtd:r");
        auto redis = Open(redisDomain, s_server->Spec());
        std::string got = c.act(*redis);
        // The redis messages contain the key, whose domain is new in each run; replacing it with
        // "K" lets the table hold fixed texts such as "Key K:v does not exist".
        size_t at = got.find(redisDomain);
        if (at != std::string::npos) got.replace(at, redisDomain.size(), "K");
        EXPECT_EQ(got, c.redis);
        auto inmemory = Open(FreshDomain("wtd:m"), kInmemorySpec);
        EXPECT_EQ(c.act(*inmemory), c.inmemory);
    }
}

TEST(InmemoryPersistenceTest, ValuesListsAndQueuesWriteTheirCopyBack) {
    const std::string domain = FreshDomain();
    auto context = Open(domain, kInmemorySpec);
    auto store = InmemoryPersistence::Instance();
    // A value never set: empty, absent, then incremented and stored.
    EXPECT_EQ(context->Value(":v").Get(), "");
    EXPECT_FALSE(context->Value(":v").Exists());
    // An absent value counts as 0 when incremented, so the first result is "1". This happens in
    // the context's copy; the store has it only after the commit.
    EXPECT_EQ(context->Value(":v").Increment(), "1");
    // An empty value for an absent key stores nothing.
    context->Value(":empty").Set("");
    context->List(":l").Append("a");
    context->List(":l").Append("b");
    context->Commit();
    EXPECT_EQ(store->GetValue(domain + ":v"), "1");
    // Nothing under the key: a stored value would refuse to read as a list.
    EXPECT_EQ(store->GetList(domain + ":empty").size(), 0u);
    context->Reset();

    // A cleared list is stored empty and reads back empty.
    context->List(":l").Clear();
    context->Commit();
    context->Reset();
    // Read through a new context, so the answer comes from the store and not from the list that
    // was just cleared.
    EXPECT_TRUE(Open(domain, kInmemorySpec)->List(":l").IsEmpty());

    // The caller owns the queue. It is declared after the context it was made with and is
    // therefore destroyed first.
    std::unique_ptr<PersistenceQueue> queue(context->Factory().Queue(context.get(), ":q"));
    queue->Push("x");
    // No commit lies between Push and Pop: the queue shows the entry at once.
    EXPECT_EQ(queue->Pop(), "x");
    // An empty queue fails at once with code 2 instead of waiting for an entry.
    Failure empty = Catch([&] { queue->Pop(); });
    EXPECT_EQ(empty.code, 2);
    EXPECT_EQ(empty.reason, "Queue is empty");
}

TEST(InmemoryPersistenceTest, KeyOfAnotherKindNamesTheStoredKind) {
    const std::string domain = FreshDomain();
    auto writer = Open(domain, kInmemorySpec);
    writer->Map(":k").Set("f", "v");
    writer->Commit();
    auto store = InmemoryPersistence::Instance();
    // The key holds a map, so each message starts with [type=1] and ends with the kind that was
    // asked for. Set is refused as well, so a value does not overwrite a key of another kind. The
    // last case takes the way through a context and fails the same way when the list is used.
    struct {
        std::function<void()> read;
        const char* reason;
    } cases[] = {
        {[&] { store->GetList(domain + ":k"); }, "[type=1] not a list"},
        {[&] { store->GetSet(domain + ":k"); }, "[type=1] not a set"},
        {[&] { store->GetValue(domain + ":k"); }, "[type=1] not a value"},
        {[&] { store->GetZset(domain + ":k"); }, "[type=1] not a zset"},
        {[&] { store->Set(domain + ":k", std::string("v")); }, "[type=1] not a value"},
        {[&] { Open(domain, kInmemorySpec)->List(":k").Size(); }, "[type=1] not a list"},
    };
    for (const auto& c : cases) {
        Failure failure = Catch(c.read);
        EXPECT_EQ(failure.code, 22);
        EXPECT_EQ(failure.reason, c.reason);
    }
}

TEST(InmemoryPersistenceTest, PurgeEmptiesEveryDomainAndOlderStructuresStaySafe) {
    const std::string first = FreshDomain(), second = FreshDomain();
    auto a = Open(first, kInmemorySpec);
    auto b = Open(second, kInmemorySpec);
    a->List(":l").Append("a");
    b->Map(":m").Set("f", "v");
    a->Commit();
    b->Commit();
    // A structure loaded before the purge, from the old store.
    auto holder = Open(first, kInmemorySpec);
    PersistenceList& old = holder->List(":l");
    // Size makes sure the list has been read before the purge; otherwise its first read could come
    // from the emptied store.
    EXPECT_EQ(old.Size(), 1);

    // Called through the context of the second domain, yet it empties the first one as well: the
    // purge is not limited to the caller's domain.
    b->Purge();
    EXPECT_TRUE(Open(first, kInmemorySpec)->List(":l").IsEmpty());
    EXPECT_TRUE(Open(second, kInmemorySpec)->Map(":m").IsEmpty());

    // The older structure keeps working on the store it came from; what it
    // commits never reaches the new store.
    old.Append("b");
    EXPECT_EQ(old.GetAll(), (std::vector<std::string>{"a", "b"}));
    holder->Commit();
    EXPECT_TRUE(Open(first, kInmemorySpec)->List(":l").IsEmpty());
    auto fresh = Open(first, kInmemorySpec);
    fresh->List(":l").Append("c");
    fresh->Commit();
    // Only "c" is there: neither the purged "a" nor the "b" committed through the older structure
    // shows up in the new store.
    EXPECT_EQ(Open(first, kInmemorySpec)->List(":l").GetAll(), std::vector<std::string>{"c"});
}

TEST(InmemoryPersistenceTest, SortedSetsKeepExactScoresAndOrder) {
    auto context = Open(FreshDomain(), kInmemorySpec);
    // Nothing is committed here, so the checks concern the context's own copy of the set.
    PersistenceZset& z = context->Zset(":z");
    z.Add("b", 2.5);
    z.Add("a", 1.25);
    z.Add("c", 2.5);
    // Adding a member again moves it to the new score: a goes from 1.25 to 3, and no member is
    // left at 1.25.
    z.Add("a", 3);
    // The score given does not match c's 2.5, yet c is removed: the member name decides.
    z.Remove("c", 99);
    EXPECT_TRUE(z.HasScore(3, false));
    EXPECT_FALSE(z.HasScore(1.25, false));
    EXPECT_EQ(z.Get("a", false), 3);
    std::vector<std::string> order;
    PersistenceZset::Entries all = z.GetAll();
    // The ByScore index runs by ascending score, b at 2.5 before a at 3, whereas Members returns a
    // set sorted by name.
    for (const auto& entry : all.get<PersistenceZset::ByScore>()) order.push_back(entry.member);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(z.Members(), (std::set<std::string>{"a", "b"}));
}

}  // namespace
