// The handler chain and the facade with fake named handlers: path walks,
// the list limit, routing by the parent's and the item's file-system names,
// the argument and unregistered-name errors with their texts, handler
// order, and root items kept in the cache.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppError.h"
#include "BaseFSHandler.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "ServiceContainer.h"
#include "fs_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;

namespace {

// A per-service handler that records every call it answers and knows the
// children it was given by name.
class FakeHandler : public IFileSystemHandler {
public:
    // The name serves twice: SetUp registers the handler under it, and record puts it before each
    // call, so a recorded line shows which handler answered.
    explicit FakeHandler(std::string fsName) : name(std::move(fsName)) {}

    bool supportsGetItemById() override { return true; }
    // The call is recorded before the lookup, so a miss still leaves its line in calls. The parent
    // must not be null, since its id goes into that line.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override {
        record("getItemById " + parent->id() + " " + id);
        return child(id);
    }
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& childName) override {
        record("getItemByName " + parent->id() + " " + childName);
        return child(childName);
    }
    // Notes whether options.finished was already set on arrival, and leaves the options alone. A
    // finished flag seen by a test therefore comes from the handlers in front of this one.
    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        record("list " + parent->id() + (options.finished ? " finished" : ""));
        return {child("a"), child("b")};
    }
    ItemPtr mkdir(const ItemPtr& parent, const std::string& n) override {
        record("mkdir " + parent->id() + " " + n);
        return child(n);
    }
    ItemPtr mkfile(const ItemPtr& parent, const std::string& n) override {
        record("mkfile " + parent->id() + " " + n);
        return child(n);
    }
    // A whole batch makes one line with the ids in their given order: items a and c give "del a
    // c".
    void del(const ItemList& items) override {
        std::string ids;
        for (const auto& i : items) ids += " " + i->id();
        record("del" + ids);
    }
    void preview(const ItemPtr& item, bool video) override {
        record("preview " + item->id() + (video ? " video" : ""));
    }
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override {
        record("move " + item->id() + " " + destination->id() + " " + newName);
        return child(newName);
    }

    // Answers null for an id outside the known list, which is how a test gets a missing item. A
    // found item carries this handler's name as both of its file systems, so a path walk that goes
    // on below it comes back to the same handler.
    ItemPtr child(const std::string& id) {
        std::lock_guard<std::mutex> guard(lock);
        if (std::find(known.begin(), known.end(), id) == known.end()) return nullptr;
        auto made = fstest::item("", id, "/" + id, name, name);
        return made;
    }
    // Takes the same non-recursive mutex as child. The methods above call the two one after the
    // other, so the guard here is released before child locks again; calling child from inside
    // record would deadlock.
    void record(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(name + ": " + call);
    }

    std::string name;
    std::mutex lock;
    std::vector<std::string> known{"a", "b", "c", "new"};
    std::vector<std::string> calls;
};

// A chain handler that notes its passage and passes every call on.
class PassingHandler : public IFileSystemHandler {
public:
    // The log is borrowed, not owned: the vector has to be alive whenever a call passes through
    // this handler.
    PassingHandler(std::string n, std::vector<std::string>* log) : name(std::move(n)), trail(log) {}
    ItemList list(const ItemPtr& parent, ListOptions& options) override {
        // Written before the call goes on, so the trail shows the order in which handlers are
        // entered, not the order in which they return.
        trail->push_back(name);
        return IFileSystemHandler::list(parent, options);
    }
    std::string name;
    std::vector<std::string>* trail;
};

class Chain : public ::testing::Test {
protected:
    // Runs once before the suite's first test. The config has to exist before a cache is made,
    // because the factory below passes it to the constructor.
    static void SetUpTestSuite() {
        registerItemTypes();
        config = std::make_shared<fstest::MapConfig>();
        ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(config);
        // The lambda captures nothing: config is a static member, so it is read when the factory
        // runs and not when it is registered.
        ServiceLocator::registerFactory<FSCache>(
            false, [](const std::string&) { return std::make_shared<FSCache>(config, nullptr); });
        ServiceLocator::registerFactory<FSCacheWorker>(
            false, [](const std::string&) { return std::make_shared<FSCacheWorker>(); });
    }

    void SetUp() override {
        // A fresh facade per test, with the router as its only handler.
        facade = std::make_shared<FileSystem>();
        ServiceLocator::registerInstance<FileSystem>(facade);
        facade->addHandler(std::make_shared<BaseFSHandler>());
        // The config is shared by the whole suite and ListLimit leaves its last limit, 0, behind.
        // Without this reset the outcome of a later test would depend on the order in which tests
        // run.
        config->setInt("fs.list.limit", 1000);
        // Names unique to this test, so the process-wide container never
        // answers with another test's handler.
        const std::string suffix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        folders = std::make_shared<FakeHandler>("folders-" + suffix);
        owners = std::make_shared<FakeHandler>("owners-" + suffix);
        // Registered under the interface type, not as FakeHandler, because the lookup by name asks
        // for an IFileSystemHandler.
        ServiceLocator::registerNamedInstance<IFileSystemHandler>(folders->name, folders);
        ServiceLocator::registerNamedInstance<IFileSystemHandler>(owners->name, owners);
        // The two names differ on purpose: folders is the file system of the children, owners the
        // one the item itself belongs to. A call that is routed by the wrong name shows up in the
        // other handler's list.
        parent = fstest::item("", "p", "/p", folders->name, owners->name);
    }

    // Puts the calls of folders first and those of owners after them, so the result does not tell
    // the order of calls between the two handlers.
    std::vector<std::string> allCalls() {
        std::vector<std::string> all = folders->calls;
        all.insert(all.end(), owners->calls.begin(), owners->calls.end());
        return all;
    }

    // Static because the static suite setup fills it and the registered factories read it without
    // a fixture object.
    static std::shared_ptr<fstest::MapConfig> config;
    std::shared_ptr<FileSystem> facade;
    std::shared_ptr<FakeHandler> folders;
    std::shared_ptr<FakeHandler> owners;
    std::shared_ptr<FSItem> parent;
};

std::shared_ptr<fstest::MapConfig> Chain::config;

// Checks the code and the exact text of an AppError. Another exception type is not caught here and
// fails the running test. A mismatch is not fatal, so the checks that follow still run.
void expectAppError(const std::function<void()>& call, int code, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const AppError& e) {
        EXPECT_EQ(code, e.code());
        EXPECT_EQ(message, e.what());
    }
}

}  // namespace

TEST_F(Chain, PathWalks) {
    // "//a//b": a, then b below it; empty components ask nothing.
    auto found = facade->getItemByPath(parent, "//a//b");
    ASSERT_TRUE(found);
    EXPECT_EQ("b", found->id());
    const std::string f = folders->name + ": ";
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments. The second line shows that b was asked of the found item a, not of the start item
    // p.
    EXPECT_EQ((std::vector<std::string>{f + "getItemByName p a", f + "getItemByName a b"}), folders->calls);

    // "/" never reaches a handler; an empty path is the start item as well.
    folders->calls.clear();
    // Compares the pointers, so the walk has to return the start item itself and not an equal
    // copy.
    EXPECT_EQ(parent, facade->getItemByPath(parent, "/"));
    EXPECT_EQ(parent, facade->getItemByPath(parent, ""));
    EXPECT_EQ(parent, facade->getItemByPath(parent, "///"));
    EXPECT_TRUE(folders->calls.empty());

    // A first component that does not exist ends the walk at once.
    EXPECT_FALSE(facade->getItemByPath(parent, "/missing/a/b"));
    // The names a and b are known to the handler, so a walk that went on after the miss would have
    // left more lines here.
    EXPECT_EQ((std::vector<std::string>{f + "getItemByName p missing"}), folders->calls);

    // Without a start item nothing is looked up.
    folders->calls.clear();
    EXPECT_FALSE(facade->getItemByPath(nullptr, "/a"));
    EXPECT_TRUE(folders->calls.empty());
}

TEST_F(Chain, ListLimit) {
    struct Case {
        int limit;
        int offset;
        bool finished;
    };
    // The flag is set when the offset is strictly greater than the limit: 1000 of 1000 is still
    // open, 1001 is finished. A limit of 0 is an ordinary limit, not "no limit", so offset 1 is
    // already past it.
    const std::vector<Case> cases = {{1000, 1001, true}, {1000, 1000, false}, {1000, 0, false},
                                     {10, 11, true},     {10, 10, false},     {0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + " " + std::to_string(c.offset));
        config->setInt("fs.list.limit", c.limit);
        folders->calls.clear();
        ListOptions options;
        options.offset = c.offset;
        auto children = facade->list(parent, options);
        EXPECT_EQ(c.finished, options.finished);
        // Routed all the same.
        EXPECT_EQ(2u, children.size());
        ASSERT_EQ(1u, folders->calls.size());
        // The handler saw the flag on arrival, so it is set before the call is routed and not
        // after the handler has returned.
        EXPECT_EQ(folders->name + ": list p" + (c.finished ? " finished" : ""), folders->calls[0]);
    }
}

TEST_F(Chain, RoutingByTheParentsAndTheItemsNames) {
    auto item = fstest::item("", "a", "/a", folders->name, owners->name);
    // No handler is registered under "elsewhere". If a call were routed by this item's own names,
    // the lookup would throw and end the test.
    auto other = fstest::item("", "c", "/c", "elsewhere", "elsewhere");
    ListOptions options;
    facade->list(parent, options);
    facade->getItemById(parent, "a");
    facade->getItemByName(parent, "b");
    facade->mkdir(parent, "new");
    facade->mkfile(parent, "new");
    facade->preview(item, true);
    // Goes by the child file system of the destination: the moved item says "elsewhere", yet the
    // folders handler gets the call.
    facade->move(other, parent, "new");
    // The whole batch goes to the parent file system of the first item. The second item names
    // another one and is still handed over in the same call.
    facade->del({item, other});
    const std::string f = folders->name + ": ";
    const std::string o = owners->name + ": ";
    EXPECT_EQ((std::vector<std::string>{f + "list p", f + "getItemById p a", f + "getItemByName p b", f + "mkdir p new",
                                        f + "mkfile p new", f + "preview a video", f + "move c p new", o + "del a c"}),
              allCalls());
    // getParent is not routed: the router keeps the default, without next.
    EXPECT_FALSE(facade->getParent(item));
    EXPECT_FALSE(facade->getParent(nullptr));
}

TEST_F(Chain, EmptyArgumentsAndTheirErrors) {
    // Empty parents answer empty without asking any handler by name.
    ListOptions options;
    EXPECT_TRUE(facade->list(nullptr, options).empty());
    EXPECT_FALSE(facade->getItemById(nullptr, "a"));
    EXPECT_FALSE(facade->getItemByName(nullptr, "a"));
    EXPECT_FALSE(facade->mkdir(nullptr, "a"));
    EXPECT_FALSE(facade->mkfile(nullptr, "a"));
    facade->preview(nullptr, false);
    facade->del({});
    // A null entry in first place is a case of its own: the list is not empty, yet there is no
    // item to take a file-system name from.
    facade->del({nullptr});
    EXPECT_TRUE(allCalls().empty());

    expectAppError([&] { facade->move(parent, nullptr, "x"); }, 22, "Invalid arguments");
    expectAppError([&] { facade->move(nullptr, parent, "x"); }, 22, "Invalid arguments");
    expectAppError([&] { facade->createApiRequest(nullptr, "node"); }, 22, "Invalid arguments");
    expectAppError([&] { facade->addHandler(nullptr); }, 22, "Handler is null");
    // The owner does not build API requests and has no next handler.
    expectAppError([&] { facade->createApiRequest(parent, "node"); }, 22, "Not implemented for this file system");

    auto lost = fstest::item("", "x", "/x", "nosuch", "nosuch");
    // An unregistered name comes through as the container's own error with code 0, unlike the
    // argument errors above with 22. The text includes the "class " prefix of the type name.
    expectAppError([&] { facade->list(lost, options); }, 0,
                   "Named instance was not found: class Tavela::FileSystem::IFileSystemHandler nosuch");
    // A walk does not turn this error into a null result; null is what a component that does not
    // exist gives.
    expectAppError([&] { facade->getItemByPath(lost, "/a"); }, 0,
                   "Named instance was not found: class Tavela::FileSystem::IFileSystemHandler nosuch");
}

TEST_F(Chain, HandlerOrderAndTheFacadesOwnAnswers) {
    std::vector<std::string> trail;
    facade->addHandler(std::make_shared<PassingHandler>("A", &trail));
    facade->addHandler(std::make_shared<PassingHandler>("B", &trail));
    ListOptions options;
    EXPECT_EQ(2u, facade->list(parent, options).size());
    // B was added last and is entered first, so addHandler puts a new handler in front. The two
    // children returned above show that the call still reached the router at the end of the chain.
    EXPECT_EQ((std::vector<std::string>{"B", "A"}), trail);
    // Capability flags are never forwarded.
    EXPECT_TRUE(folders->supportsGetItemById());
    // The folders handler says true just above, while the facade gives its own false. A caller
    // that needs the real capability has to ask the handler itself.
    EXPECT_FALSE(facade->supportsGetItemById());
    EXPECT_FALSE(facade->supportsGetItemByName());
}

TEST_F(Chain, RootItemsAreKeptInTheCache) {
    auto root = facade->getRoot("remote-view");
    ASSERT_TRUE(root);
    EXPECT_TRUE(std::dynamic_pointer_cast<RootFSItem>(root));
    EXPECT_EQ("remote-view", root->id());
    EXPECT_EQ("remote-view", root->idPath());
    EXPECT_EQ("remote-view", root->name());
    EXPECT_EQ("/", root->path());
    EXPECT_EQ("root", root->childFileSystem());
    EXPECT_EQ("", root->parentFileSystem());
    EXPECT_TRUE(root->isValid());
    // The same pointer, not an equal item: a second request is answered from the cache, where the
    // root is stored under its id.
    EXPECT_EQ(root, facade->getRoot("remote-view"));
    EXPECT_EQ(root, facade->cache()->getItem("remote-view"));
    // The facade's cache is the instance the container hands out, so code that resolves FSCache
    // sees the same items.
    EXPECT_EQ(facade->cache(), ServiceLocator::resolveNamed<FSCache>());

    auto other = facade->getRoot("drive_api");
    EXPECT_NE(root, other);
    EXPECT_EQ("drive_api", other->idPath());
}
