// The stored watch-tree layout and the walks over it: identifiers, roots,
// children by name and by score, parents, version links and lifetimes,
// URIs resolved through the child named by an absolute URI, node
// descriptions, and stored texts treated as outside input.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "common/Message.h"
#include "common/Path.h"
#include "common/persistence/Persistence.h"
#include "persistence_support.h"
#include "structure/WatchTree.h"
#include "structure/persistence/Serialized.h"

using namespace Tavela::Watcher;
using namespace Tavela::Watcher::Structure;
using Tavela::Watcher::Structure::Persistence::Serialized;
using namespace watcher_test;

namespace {

// A tree in a fresh domain, written node by node through the layout.
class Tree {
public:
    explicit Tree(const std::string& spec) : m_name(FreshDomain("t").substr(1)), m_spec(spec) { Reopen(); }

    void Reopen() {
        m_watch.reset();
        m_watch.reset(new WatchTree(Serialized::Open(m_name, m_spec)));
        m_accessor.reset(new Accessor(m_watch.get()));
    }
    Serialized& Adapter() { return static_cast<Serialized&>(*m_watch->GetAdapter()); }
    Accessor& Access() { return *m_accessor; }
    Node At(const std::string& id) { return Node(&Adapter(), id); }
    const std::string& Name() const { return m_name; }

    // A new node with its fields.
    std::string Make(const std::string& origin, Lifetime lifetime, const std::string& payload = "{}") {
        std::string id;
        Adapter().NewIdentifier(id);
        Node node = At(id);
        Adapter().CreateNode(node);
        Adapter().SetOrigin(node, origin);
        Adapter().SetLifetime(node, lifetime);
        Adapter().SetPayload(node, Tavela::Json::Object(payload));
        return id;
    }
    void Child(const std::string& parent, const std::string& child, const std::string& name) {
        Adapter().AddChild(At(parent), At(child), name);
    }

private:
    std::string m_name;
    std::string m_spec;
    std::unique_ptr<WatchTree> m_watch;
    std::unique_ptr<Accessor> m_accessor;
};

TEST(LifetimeTest, ContainsAndIsAfter) {
    struct {
        Lifetime life;
        std::vector<int> inside;
        std::vector<int> outside;
    } cases[] = {
        {{3, -1}, {3, 7, -1}, {2}},
        {{3, 5}, {3, 5}, {6, -1, 2}},
        {{-1, 5}, {0, 5}, {6}},
        {{-1, -1}, {-1, 0, 100}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToText(c.life));
        for (int v : c.inside) EXPECT_TRUE(c.life.Contains(v)) << v;
        for (int v : c.outside) EXPECT_FALSE(c.life.Contains(v)) << v;
    }
    EXPECT_TRUE((Lifetime{3, 5}.IsAfter(2)));
    EXPECT_FALSE((Lifetime{3, 5}.IsAfter(3)));
    EXPECT_FALSE((Lifetime{-1, 5}.IsAfter(-7)));
}

class LayoutTest : public KvServerSuite, public ::testing::WithParamInterface<const char*> {
protected:
    std::string Spec() const { return std::string(GetParam()) == "redis" ? s_server->Spec() : kInmemorySpec; }
};

TEST_P(LayoutTest, IdentifiersRootsAndChildren) {
    Tree tree(Spec());
    Serialized& a = tree.Adapter();
    a.ResetIdentifier();
    std::string id;
    EXPECT_EQ(a.NewIdentifier(id), "1");
    EXPECT_EQ(a.NewIdentifier(id), "2");
    a.Commit();

    a.ResetIdentifier();
    std::string root = tree.Make("root", {0, -1});
    std::string dir = tree.Make("o:d", {0, -1}, "{\"type\":1,\"mtime\":5}");
    a.AddRoot(tree.At(root));
    tree.Child(root, dir, "file:///d");
    // Identifier 17 written back from its score without a fraction.
    Node seventeen = tree.At("17");
    a.CreateNode(seventeen);
    tree.Child(dir, "17", "f");
    a.AddChild(tree.At(root), seventeen, "g");
    a.Commit();

    EXPECT_EQ(root, "1");
    EXPECT_EQ(a.GetRootCount(), 1);
    EXPECT_TRUE(a.IsRoot(tree.At(root)));
    EXPECT_EQ(a.GetChild(tree.At(dir), "f")->GetIdentifier(), "17");
    std::string name;
    a.GetChildName(name, tree.At(dir), seventeen);
    EXPECT_EQ(name, "f");
    // The last parent added is the parent.
    EXPECT_EQ(a.GetParent(seventeen)->GetIdentifier(), root);
    std::vector<std::string> parents;
    a.GetParents(parents, seventeen);
    EXPECT_EQ(parents, (std::vector<std::string>{dir, root}));
    std::vector<int32_t> versions;
    a.GetRootVersions(versions, &a);
    EXPECT_EQ(versions, std::vector<int32_t>{0});
    // A root index outside the list fails as the list does.
    Failure outside = Catch([&] { a.GetRoot(&a, 5); });
    EXPECT_EQ(outside.code, 2);
    EXPECT_EQ(outside.reason,
              std::string(GetParam()) == "redis" ? "Entry 5 does not exist" : "Element 5 does not exist");
    EXPECT_FALSE(a.HasRoot(-2));
    EXPECT_EQ(a.GetRoot(&a, -1)->GetIdentifier(), root);
    Failure orphan = Catch([&] { a.GetParent(tree.At(root)); });
    EXPECT_EQ(orphan.code, 2);
    EXPECT_EQ(orphan.reason, "Node [identifier=1] has no parent");
    EXPECT_EQ(Catch([&] { a.GetChildName(name, tree.At(dir), tree.At(root)); }).reason,
              "[identifier=1] is not a child of [identifier=2]");

    // Deleting a node drops its meta map and origin entry only.
    EXPECT_TRUE(a.OriginExists("o:d"));
    a.DeleteNode(tree.At(dir));
    a.Commit();
    EXPECT_FALSE(a.NodeExists(dir));
    EXPECT_FALSE(a.OriginExists("o:d"));
    EXPECT_TRUE(a.HasChild(tree.At(dir), "f"));
    EXPECT_TRUE(a.HasParent(tree.At(dir)));
}

TEST_P(LayoutTest, UncommittedChangesAreDroppedWithTheAdapter) {
    Tree tree(Spec());
    tree.Adapter().ResetIdentifier();
    std::string kept = tree.Make("o:kept", {0, -1});
    tree.Adapter().Commit();
    tree.Make("o:lost", {0, -1});
    tree.Adapter().SetOrigin(tree.At(kept), "o:other");
    tree.Reopen();
    EXPECT_TRUE(tree.Adapter().NodeExists("1"));
    EXPECT_FALSE(tree.Adapter().NodeExists("2"));
    EXPECT_EQ(tv_watch_tree_identifier_to_origin(tree.Access(), kept), "o:kept");
}

TEST_P(LayoutTest, JournalKeyHasNoColonAndEventsRoundTrip) {
    Tree tree(Spec());
    Tavela::Json::Object payload("{\"x\":1,\"origin\":\"kept\"}");
    Journal::Event event(static_cast<Journal::Event_e>(3), "o:a", 12, "5", payload);
    EXPECT_EQ(event.payload.ToString(), "{\"x\":1,\"origin\":\"kept\",\"identifier\":\"5\"}");
    tree.Adapter().AppendJournal(12, event);
    tree.Adapter().Commit();
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:" + tree.Name(), Spec()));
    std::unique_ptr<PersistenceContext> context(factory->CreateContext());
    std::ostringstream key;
    context->List("jnl12").Print(key);
    EXPECT_EQ(key.str(), "[t=LIST,id=wtd:" + tree.Name() + "jnl12]");
    EXPECT_EQ(context->List("jnl12").Size(), 1);

    std::vector<Journal::Event> events;
    tree.Adapter().GetJournal(events, 12);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].ToJson().ToString(), event.ToJson().ToString());
    tree.Adapter().ClearJournal(12);
    tree.Adapter().Commit();
    events.clear();
    tree.Adapter().GetJournal(events, 12);
    EXPECT_TRUE(events.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, LayoutTest, ::testing::Values("redis", "inmemory"));

TEST(ChildScoreTest, TwoChildrenWithOneScoreAreAnInconsistentTree) {
    Tree tree(kInmemorySpec);
    tree.Adapter().ResetIdentifier();
    std::string parent = tree.Make("p", {0, -1});
    std::string child = tree.Make("c", {0, -1});
    tree.Child(parent, child, "a");
    tree.Child(parent, child, "b");
    tree.Adapter().Commit();
    std::string name;
    Failure failure = Catch([&] { tree.Adapter().GetChildName(name, tree.At(parent), tree.At(child)); });
    EXPECT_EQ(failure.code, 28691);
    EXPECT_EQ(failure.reason, "Several children have the same identifier(2) in parent [identifier=1]");
}

class RedisChildScoreTest : public KvServerSuite {};

TEST_F(RedisChildScoreTest, DuplicateScoreSeenOnceTheWholeSetIsRead) {
    Tree tree(s_server->Spec());
    tree.Adapter().ResetIdentifier();
    std::string parent = tree.Make("p", {0, -1});
    std::string child = tree.Make("c", {0, -1});
    tree.Child(parent, child, "b");
    tree.Child(parent, child, "a");
    tree.Adapter().Commit();
    std::string name;
    // One member per score is read for a score lookup...
    tree.Adapter().GetChildName(name, tree.At(parent), tree.At(child));
    EXPECT_EQ(name, "a");
    tree.Adapter().Rollback();
    // ...both once the names were listed.
    std::set<std::string> names;
    tree.Adapter().GetChildNames(names, tree.At(parent));
    EXPECT_EQ(Catch([&] { tree.Adapter().GetChildName(name, tree.At(parent), tree.At(child)); }).code, 28691);
}

// Stored data is input: what does not parse or does not fit fails with a
// code, never with a crash or a wrong node.
TEST(StoredInputTest, MalformedStoredTextsFailWithTheirCodes) {
    Tree tree(kInmemorySpec);
    tree.Adapter().ResetIdentifier();
    std::string node = tree.Make("o", {0, -1});
    tree.Adapter().Commit();
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:" + tree.Name(), kInmemorySpec));
    struct {
        const char* field;
        const char* text;
        std::function<void()> read;
        int code;
        const char* part;
    } cases[] = {
        {"lifetime", "{\"from\":1}", [&] { tree.Adapter().GetLifetime(tree.At(node)); }, 28700, "No key 'to'"},
        {"lifetime", "{\"from\":1,\"to\":4294967296}", [&] { tree.Adapter().GetLifetime(tree.At(node)); }, 22,
         "Invalid number: "},
        {"lifetime", "{\"from\":\"1\",\"to\":2}", [&] { tree.Adapter().GetLifetime(tree.At(node)); }, 22,
         "Not an integer"},
        {"lifetime", "", [&] { tree.Adapter().GetLifetime(tree.At(node)); }, 22, "Invalid json"},
        {"payload", "[1",
         [&] {
             Tavela::Json::Object out;
             tree.Adapter().GetPayload(out, tree.At(node));
         },
         22, "Invalid json"},
        {"successor", nullptr, [&] { tree.Adapter().GetSuccessor(tree.At(node)); }, 2, "Key successor does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + "=" + (c.text ? c.text : "(none)"));
        std::unique_ptr<PersistenceContext> context(factory->CreateContext());
        if (c.text) context->Map(":meta:" + node).Set(c.field, c.text);
        context->Commit();
        tree.Adapter().Rollback();
        Failure failure = Catch(c.read);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_NE(failure.reason.find(c.part), std::string::npos) << failure.reason;
    }

    struct {
        const char* text;
        int code;
        const char* part;
    } journal[] = {
        {"{\"event\":1.5,\"origin\":\"o\",\"identifier\":\"1\",\"version\":0,\"payload\":{}}", 22, "Not an integer"},
        {"{\"event\":4294967296,\"origin\":\"o\",\"identifier\":\"1\",\"version\":0,\"payload\":{}}", 22,
         "Invalid number: "},
        {"{\"event\":1,\"origin\":\"o\",\"identifier\":\"1\",\"version\":0}", 28700, "No key 'payload'"},
        {"{\"event\":1,\"origin\":\"o\",\"identifier\":\"1\",\"version\":0,\"payload\":[]}", 22, "Not an object"},
        {"jnl", 22, "Invalid json"},
    };
    for (const auto& c : journal) {
        SCOPED_TRACE(c.text);
        std::unique_ptr<PersistenceContext> context(factory->CreateContext());
        context->List("jnl7").Clear();
        context->List("jnl7").Append(c.text);
        context->Commit();
        tree.Adapter().Rollback();
        std::vector<Journal::Event> events;
        Failure failure = Catch([&] { tree.Adapter().GetJournal(events, 7); });
        EXPECT_EQ(failure.code, c.code);
        EXPECT_NE(failure.reason.find(c.part), std::string::npos) << failure.reason;
    }
}

TEST(StoredInputTest, IdentifiersMustBeExactScores) {
    Tree tree(kInmemorySpec);
    tree.Adapter().ResetIdentifier();
    std::string parent = tree.Make("p", {0, -1});
    for (const char* bad : {"abc", "-1", "1.5", "", "9007199254740993", "12345678901234567890", "007"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Catch([&] { tree.Child(parent, bad, "x"); }).code, 22);
    }
    EXPECT_EQ(Catch([&] { tree.Child(parent, "9007199254740992", "x"); }).code, 0);
    // Scores written by someone else that name no node.
    for (double score : {1.5, -2.0, 1e300}) {
        SCOPED_TRACE(score);
        std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:" + tree.Name(), kInmemorySpec));
        std::unique_ptr<PersistenceContext> context(factory->CreateContext());
        context->Zset(":children:" + parent).Add("odd", score);
        context->Commit();
        tree.Adapter().Rollback();
        EXPECT_EQ(Catch([&] { tree.Adapter().GetChild(tree.At(parent), "odd"); }).code, 28691);
    }
}

// Version chains: A{0,2} -> B{3,5} -> C{6,-1}, under three roots.
class VersionWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.Adapter().ResetIdentifier();
        for (int i = 0; i < 3; ++i) tree.Adapter().AddRoot(tree.At(tree.Make("root", {i, i})));
        a = tree.Make("o", {0, 2});
        b = tree.Make("o", {3, 5});
        c = tree.Make("o", {6, -1});
        tree.Adapter().SetSuccessor(tree.At(a), tree.At(b));
        tree.Adapter().SetSuccessor(tree.At(b), tree.At(c));
        lone = tree.Make("o2", {3, 5});
        tree.Adapter().Commit();
    }
    Tree tree{kInmemorySpec};
    std::string a, b, c, lone;
};

TEST_F(VersionWalkTest, FollowsLinksBothWaysAndFailsAtTheChainsEnd) {
    const Accessor& x = tree.Access();
    EXPECT_EQ(tv_watch_tree_identifier(x, b, 7), c);
    EXPECT_EQ(tv_watch_tree_identifier(x, b, 1), a);
    EXPECT_EQ(tv_watch_tree_identifier(x, a, 9), c);
    EXPECT_EQ(tv_watch_tree_identifier(x, c, 0), a);
    EXPECT_EQ(tv_watch_tree_identifier(x, b, 4), b);
    struct {
        int v;
        const char* reason;
    } ends[] = {{7, "Node [identifier=7] has no version 7"}, {1, "Node [identifier=7] has no version 1"}};
    for (const auto& e : ends) {
        Failure failure = Catch([&] { tv_watch_tree_identifier(x, lone, e.v); });
        EXPECT_EQ(failure.code, 2);
        EXPECT_EQ(failure.reason, e.reason);
    }
    EXPECT_EQ(Catch([&] { tv_watch_tree_identifier(x, "99", 1); }).reason, "Node 99 does not exist");
}

TEST_F(VersionWalkTest, ACycleInStoredLinksEndsWithAnError) {
    // b's successor leads back to a, whose versions never reach 9.
    tree.Adapter().SetLifetime(tree.At(c), {3, 4});
    tree.Adapter().SetSuccessor(tree.At(c), tree.At(b));
    tree.Adapter().SetLifetime(tree.At(b), {1, 2});
    tree.Adapter().Commit();
    Failure failure = Catch([&] { tv_watch_tree_identifier(tree.Access(), b, 9); });
    EXPECT_EQ(failure.code, 28691);
    EXPECT_NE(failure.reason.find("[identifier="), std::string::npos) << failure.reason;
}

class UriWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        Serialized& a = tree.Adapter();
        a.ResetIdentifier();
        root = tree.Make("root", {0, -1});
        a.AddRoot(tree.At(root));
        dir = tree.Make("o:w", {0, -1}, "{\"type\":1}");
        sub = tree.Make("o:sub", {0, -1}, "{\"type\":1}");
        file = tree.Make("o:f", {0, -1}, "{\"type\":2,\"mtime\":3}");
        share = tree.Make("o:share", {0, -1}, "{\"type\":1}");
        tree.Child(root, dir, Uri(Path("/data/w")).Text());
        tree.Child(dir, sub, "sub");
        tree.Child(sub, file, "f");
        tree.Child(root, share, Uri(Path("//srv/share/d")).Text());
        a.Commit();
    }
    Tree tree{kInmemorySpec};
    std::string root, dir, sub, file, share;
};

TEST_F(UriWalkTest, ResolvesThroughTheAbsoluteUriChild) {
    const Accessor& x = tree.Access();
    EXPECT_EQ(tv_watch_tree_uri_to_identifier(x, root, "file:///data/w/sub/f"), file);
    EXPECT_EQ(tv_watch_tree_uri_to_identifier(x, root, "file:///data/w"), dir);
    EXPECT_EQ(tv_watch_tree_uri_to_identifier(x, root, "file:///"), root);
    EXPECT_EQ(tv_watch_tree_path_to_identifier(x, 0, "/data/w/sub"), sub);
    EXPECT_EQ(tv_watch_tree_path_to_identifier(x, 0, "//srv/share/d"), share);

    struct {
        const char* uri;
        int code;
    } failures[] = {
        {"file:///data/w/sub/f/g", 2},  // below a leaf
        {"file:///data/x", 2},
        {"file:////srv/share", 2},  // nothing after the share
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.uri);
        Failure failure = Catch([&] { tv_watch_tree_uri_to_identifier(x, root, f.uri); });
        EXPECT_EQ(failure.code, f.code);
        EXPECT_EQ(failure.reason, std::string("Unable to get node for uri ") + f.uri);
    }
}

TEST_F(UriWalkTest, LookupsStatsAndDirectories) {
    const Accessor& x = tree.Access();
    EXPECT_TRUE(tv_watch_tree_child_exists(x, dir, "sub"));
    EXPECT_EQ(Catch([&] { tv_watch_tree_child(x, dir, "nope"); }).reason, "Child nope at node 2 does not exist");
    EXPECT_EQ(Catch([&] { tv_watch_tree_child(x, "77", "sub"); }).reason, "Identifier 77 does not exist");
    EXPECT_EQ(Catch([&] { tv_watch_tree_identifier_to_origin(x, "77"); }).reason, "Identifier 77 does not exist");
    EXPECT_EQ(Catch([&] { tv_watch_tree_root(x, 1); }).reason, "Snapshot 1 does not exist");
    EXPECT_EQ(tv_watch_tree_root(x, -1), root);
    EXPECT_EQ(tv_watch_tree_child_names(x, dir), std::set<std::string>{"sub"});
    EXPECT_FALSE(tv_watch_tree_has_children(x, file));
    EXPECT_EQ(tv_watch_tree_version(x, file), 0);
    EXPECT_EQ(Catch([&] { tree.At(file).GetChild("x"); }).reason, "Node [identifier=4] has no child x");
    EXPECT_EQ(Catch([&] { tree.At(file).GetPredecessor(); }).reason, "Node [identifier=4] has no predecessor");
    EXPECT_EQ(Catch([&] { tree.At(file).GetSuccessor(); }).reason, "Node [identifier=4] has no successor");

    Stat stat = tv_watch_tree_stat(x, file);
    EXPECT_EQ(stat.ToJson().ToString(),
              "{\"identifier\":\"4\",\"is_root\":false,\"origin\":\"o:f\",\"payload\":{\"type\":2,\"mtime\":3}}");
    struct {
        std::string identifier;
        bool directory;
    } cases[] = {{root, true}, {dir, true}, {file, false}};
    for (const auto& c : cases) EXPECT_EQ(tv_watch_tree_is_directory(tv_watch_tree_stat(x, c.identifier)), c.directory);
    EXPECT_TRUE(tv_watch_tree_is_directory(Stat{"9", "o", true, Tavela::Json::Object("{\"type\":2}")}));
    EXPECT_FALSE(tv_watch_tree_is_directory(Stat{"9", "o", false, Tavela::Json::Object()}));
}

}  // namespace
