// Change events between two snapshots of a watch tree written by the
// stand-in's tree builder: shared subtrees skipped, modified files and
// directories, replaced and moved objects, listings, batches and the
// comparisons the stored tree does not allow.
#include <gtest/gtest.h>

#include <memory>

#include "KvServer.h"
#include "WatchTreeBuilder.h"
#include "common/Message.h"
#include "persistence_support.h"
#include "structure/persistence/Serialized.h"
#include "synchronization/Transition.h"

using namespace Tavela::Watcher;
using namespace Tavela::Watcher::Synchronization;
using Tavela::Testing::WatchTreeBuilder;
using namespace watcher_test;

namespace {

const std::string kBase = "/data/w";

class TransitionTest : public ::testing::Test {
protected:
    TransitionTest() : domain(FreshDomain("d").substr(1)), builder(kInmemorySpec, domain, kBase) {}

    // A transition over a freshly opened tree, as the stubs make one.
    struct Open {
        Open(const std::string& domain, const std::string& base)
            : tree(Structure::Persistence::Serialized::Open(domain, kInmemorySpec)),
              accessor(&tree),
              transition(&accessor, base) {}
        Structure::WatchTree tree;
        Structure::Accessor accessor;
        Transition transition;
    };
    std::unique_ptr<Open> Transit() { return std::unique_ptr<Open>(new Open(domain, kBase)); }

    // "CREATE /a leaf" per event, in order.
    static std::string Render(const std::vector<Event>& events) {
        std::string text;
        for (const Event& e : events) {
            text += ToText(e.event) + " " + e.path;
            if (e.stat.payload.Has("is_leaf")) text += " leaf";
            text += "\n";
        }
        return text;
    }
    std::string Changes(int from, int to) {
        auto open = Transit();
        Transition::Token token = from < 0 ? open->transition.Get_token(to) : open->transition.Get_token(from, to);
        std::vector<Event> all;
        while (!token.empty()) {
            std::vector<Event> batch = open->transition.Next(token, 100);
            all.insert(all.end(), batch.begin(), batch.end());
        }
        return Render(all);
    }

    std::string domain;
    WatchTreeBuilder builder;
};

using F = WatchTreeBuilder;

TEST_F(TransitionTest, ChangesBetweenTwoSnapshots) {
    struct {
        const char* name;
        WatchTreeBuilder::Files before;
        WatchTreeBuilder::Files after;
        const char* events;
    } cases[] = {
        {"nothing changed", {{"a", F::File(1)}}, {{"a", F::File(1)}}, ""},
        {"a file's mtime",
         {{"a", F::File(1)}, {"b", F::File(1)}},
         {{"a", F::File(2)}, {"b", F::File(1)}},
         "MODIFY /a leaf\n"},
        {"a directory's mtime, its children shared",
         {{"d", F::Dir(1)}, {"d/x", F::File(1)}},
         {{"d", F::Dir(2)}, {"d/x", F::File(1)}},
         "MODIFY /d\n"},
        {"a directory and a file below",
         {{"d", F::Dir(1)}, {"d/x", F::File(1)}, {"d/y", F::File(1)}},
         {{"d", F::Dir(2)}, {"d/x", F::File(2)}, {"d/y", F::File(1)}},
         "MODIFY /d\nMODIFY /d/x leaf\n"},
        {"only a nested file, parents unchanged",
         {{"d/e/x", F::File(1)}},
         {{"d/e/x", F::File(5)}},
         "MODIFY /d/e/x leaf\n"},
        {"created and removed subtrees",
         {{"gone/x", F::File(1)}, {"keep", F::File(1)}},
         {{"keep", F::File(1)}, {"new/y", F::File(1)}, {"new/z", F::File(1)}},
         "REMOVE /gone\nCREATE /new\nREMOVE /gone/x leaf\nCREATE /new/y leaf\nCREATE /new/z leaf\n"},
        {"a replaced object: removal before creation",
         {{"a", F::Dir(1)}, {"a/x", F::File(1)}},
         {{"a", F::File(1, "another")}},
         "REMOVE /a\nCREATE /a leaf\nREMOVE /a/x leaf\n"},
        {"a moved object", {{"a", F::File(1)}}, {{"b", F::File(1, "o:a")}}, "REMOVE /a leaf\nCREATE /b leaf\n"},
        {"a created empty directory", {}, {{"e", F::Dir(1)}}, "CREATE /e leaf\n"},
        {"a file created beside an unchanged one",
         {{"a", F::File(1)}},
         {{"a", F::File(1)}, {"b", F::File(1)}},
         "CREATE /b leaf\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        domain = FreshDomain("d").substr(1);
        builder = WatchTreeBuilder(kInmemorySpec, domain, kBase);
        int from = builder.AddSnapshot(c.before);
        int to = builder.AddSnapshot(c.after);
        EXPECT_EQ(Changes(from, to), c.events);
    }
}

TEST_F(TransitionTest, SameBaseNodeGivesAnEmptyToken) {
    builder.AddSnapshot({{"a", F::File(1)}});
    builder.AddSnapshot({{"a", F::File(1)}});
    auto open = Transit();
    Transition::Token token = open->transition.Get_token(0, 1);
    EXPECT_TRUE(token.empty());
    EXPECT_TRUE(open->transition.Next(token, 100).empty());
}

TEST_F(TransitionTest, ListingOfOneVersionInNameOrderWithoutTheBase) {
    builder.AddSnapshot({{"b", F::Dir(1)}, {"b/c", F::File(2)}, {"a", F::File(3)}});
    EXPECT_EQ(Changes(-1, 0), "CREATE /a leaf\nCREATE /b\nCREATE /b/c leaf\n");
    auto open = Transit();
    Transition::Token token = open->transition.Get_token(0);
    std::vector<Event> first = open->transition.Next(token, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(ToText(first[0]), "{\"event\":\"CREATE\",\"path\":\"/a\",\"payload\":\"\",\"stat\":{\"identifier\":\"" +
                                    builder.Identifier("a") +
                                    "\",\"is_root\":false,\"origin\":\"o:a\",\"payload\":{\"mtime\":3," +
                                    "\"type\":2,\"is_leaf\":true}}}");
}

TEST_F(TransitionTest, BatchesOfZeroAndOne) {
    builder.AddSnapshot({{"a", F::File(1)}, {"d/x", F::File(1)}, {"d/y", F::File(1)}});
    builder.AddSnapshot({{"a", F::File(2)}, {"d/x", F::File(2)}, {"d/y", F::File(2)}});
    auto open = Transit();
    Transition::Token token = open->transition.Get_token(0, 1);
    EXPECT_TRUE(open->transition.Next(token, 0).empty());
    EXPECT_EQ(token.size(), 1u);
    std::vector<Event> one_by_one;
    while (!token.empty()) {
        std::vector<Event> batch = open->transition.Next(token, 1);
        EXPECT_LE(batch.size(), 1u);
        one_by_one.insert(one_by_one.end(), batch.begin(), batch.end());
    }
    EXPECT_EQ(Render(one_by_one), "MODIFY /a leaf\nMODIFY /d/x leaf\nMODIFY /d/y leaf\n");
    EXPECT_EQ(Render(one_by_one), Changes(0, 1));
}

TEST_F(TransitionTest, IllegalDifferences) {
    builder.AddSnapshot({{"a", F::File(1)}, {"b", F::File(1)}});
    builder.AddSnapshot({{"a", F::File(2)}, {"b", F::File(1)}});
    std::string a1 = builder.Identifier("a"), b = builder.Identifier("b");
    auto open = Transit();
    for (auto range : {std::make_pair(3, 3), std::make_pair(4, 3)}) {
        Failure failure = Catch([&] { open->transition.Get_token(range.first, range.second); });
        EXPECT_EQ(failure.code, 50);
        EXPECT_EQ(failure.reason, "Illegal difference");
    }
    Transition::Token token;
    // Different origins, and an older version given as the newer one.
    token.push_back({Transition::Difference::CHILDREN, {a1, "/a"}, {b, "/b"}, false});
    std::string a_old = Structure::tv_watch_tree_identifier(open->accessor, a1, 0);
    token.push_back({Transition::Difference::CHILDREN, {a_old, "/a"}, {a1, "/a"}, false});
    token.push_back({Transition::Difference::CREATED, {b, "/b"}, {}, false});
    for (size_t left : {2u, 1u}) {
        Failure failure = Catch([&] { open->transition.Next(token, 10); });
        EXPECT_EQ(failure.code, 50);
        EXPECT_EQ(failure.reason, "Illegal difference");
        // The failing difference is gone from the token; the rest stays.
        EXPECT_EQ(token.size(), left);
    }
    EXPECT_EQ(Render(open->transition.Next(token, 10)), "CREATE /b leaf\n");
    // A base path missing in a version fails as its lookup fails.
    Transition missing(&open->accessor, "/data/none");
    EXPECT_EQ(Catch([&] { missing.Get_token(0, 1); }).reason, "Unable to get node for uri file:///data/none");
}

// A difference whose reads fail half-way (the store's connection cut after
// every number of requests) adds nothing to the token: what it found before
// the failure is not pushed.
class TransitionCutTest : public KvServerSuite {};

TEST_F(TransitionCutTest, AReadFailingHalfWayAddsNothingToTheToken) {
    const std::string domain = FreshDomain("d").substr(1);
    WatchTreeBuilder builder(s_server->Spec(), domain, kBase);
    builder.AddSnapshot(
        {{"a", F::File(1)}, {"b", F::File(1)}, {"c", F::Dir(1)}, {"c/x", F::File(1)}, {"d", F::File(1)}});
    builder.AddSnapshot(
        {{"a", F::File(2)}, {"b2", F::File(1)}, {"c", F::Dir(1)}, {"c/x", F::File(1)}, {"e", F::File(1)}});
    int failedInside = 0;
    for (bool children : {false, true}) {
        for (int n = 0; n < 400; n++) {
            KvCutProxy proxy(s_server->Port(), n);
            Transition::Token token;
            std::unique_ptr<Structure::WatchTree> tree;
            std::unique_ptr<Structure::Accessor> accessor;
            std::unique_ptr<Transition> transition;
            Failure set_up = Catch([&] {
                tree.reset(new Structure::WatchTree(Structure::Persistence::Serialized::Open(domain, proxy.Spec())));
                accessor.reset(new Structure::Accessor(tree.get()));
                transition.reset(new Transition(accessor.get(), kBase));
                token = children ? transition->Get_token(0, 1) : transition->Get_token(1);
            });
            if (set_up.code != 0 || token.empty()) continue;  // cut before the difference was read
            Transition::Token found;
            Failure failure = Catch([&] { transition->Differentiate(token.front(), found); });
            if (failure.code != 0) {
                ++failedInside;
                EXPECT_TRUE(found.empty()) << "cut at request " << n << ": " << found.size() << " differences pushed";
            } else if (!proxy.Cut()) {
                EXPECT_FALSE(found.empty());
                break;
            }
        }
    }
    EXPECT_GT(failedInside, 2) << "no cut fell inside a difference";
}

}  // namespace
