// The persistence context and factories over both backends: kinds kept per
// name, keys as plain concatenations, commits that send nothing when nothing
// changed, failing commits that are logged and discarded, and the choice of
// backend by db-spec.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "LogCapture.h"
#include "common/persistence/Persistence.h"
#include "common/persistence/inmemory/InmemoryPersistence.h"
#include "common/persistence/redis/RedisPersistence.h"
#include "persistence_support.h"

using namespace Tavela::Watcher;
using namespace watcher_test;

namespace {

class PersistenceContextTest : public KvServerSuite, public ::testing::WithParamInterface<const char*> {
protected:
    std::string Spec() const { return std::string(GetParam()) == "redis" ? s_server->Spec() : kInmemorySpec; }
    std::unique_ptr<PersistenceContext> Open(const std::string& domain) {
        std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence(domain, Spec()));
        return std::unique_ptr<PersistenceContext>(factory->CreateContext());
    }
};

TEST_P(PersistenceContextTest, NameKeepsItsFirstKindUntilReset) {
    auto context = Open(FreshDomain());
    context->Map("a").Set("f", "v");
    struct {
        const char* kind;
        std::function<void()> open;
        const char* reason;
    } cases[] = {
        {"list", [&] { context->List("a"); }, "a is not a list"},
        {"value", [&] { context->Value("a"); }, "a is not a value"},
        {"zset", [&] { context->Zset("a"); }, "a is not a zset"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        Failure failure = Catch(c.open);
        EXPECT_EQ(failure.code, 22);
        EXPECT_EQ(failure.reason, c.reason);
    }
    context->List("b");
    EXPECT_EQ(Catch([&] { context->Map("b"); }).reason, "b is not a map");

    context->Reset();
    EXPECT_EQ(context->List("a").Size(), 0);
}

TEST_P(PersistenceContextTest, OneStructurePerNameAndKeysAreConcatenations) {
    const std::string domain = FreshDomain("wtd:x");
    auto context = Open(domain);
    PersistenceMap& first = context->Map(":meta:7");
    PersistenceMap& second = context->Map(":meta:7");
    EXPECT_EQ(&first, &second);
    first.Set("f", "1");
    second.Set("g", "2");

    struct {
        PersistenceStructure* structure;
        std::string printed;
    } cases[] = {
        {&first, "[t=MAP,id=" + domain + ":meta:7]"},
        {&context->List("jnl3"), "[t=LIST,id=" + domain + "jnl3]"},
        {&context->Value(":id"), "[t=VALUE,id=" + domain + ":id]"},
        {&context->Zset(":children:1"), "[t=ZSET,id=" + domain + ":children:1]"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        os << *c.structure;
        EXPECT_EQ(os.str(), c.printed);
    }

    context->Commit();
    context->Reset();
    EXPECT_EQ(context->Map(":meta:7").GetAll(), (std::map<std::string, std::string>{{"f", "1"}, {"g", "2"}}));
}

TEST_P(PersistenceContextTest, ResetDropsPendingWrites) {
    const std::string domain = FreshDomain();
    auto context = Open(domain);
    context->Map(":m").Set("f", "v");
    context->Reset();
    context->Commit();
    EXPECT_FALSE(Open(domain)->Map(":m").Has("f", true));
}

INSTANTIATE_TEST_SUITE_P(Backends, PersistenceContextTest, ::testing::Values("redis", "inmemory"));

class RedisContextTest : public KvServerSuite {};

TEST_F(RedisContextTest, CommitWithoutChangesSendsNothing) {
    const std::string domain = FreshDomain();
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence(domain, s_server->Spec()));
    std::unique_ptr<PersistenceContext> context(factory->CreateContext());
    Recorder recorder(s_server->Port(), s_server->Spec());
    ASSERT_TRUE(recorder.Ok());
    EXPECT_FALSE(context->Map(":m").Has("f", false));
    context->Commit();
    EXPECT_EQ(Join(recorder.Stop(domain + ":m")), "\"HGET\" \"K\" \"f\"\n");

    Recorder second(s_server->Port(), s_server->Spec());
    context->Map(":m").Set("f", "v");
    context->Commit();
    EXPECT_EQ(Join(second.Stop(domain + ":m")), "\"MULTI\"\n\"HMSET\" \"K\" \"f\" \"v\"\n\"EXEC\"\n");
}

TEST(RedisContextFailureTest, FailingCommitIsLoggedAndDiscarded) {
    // Every request is refused, the transaction's start and its discard too.
    RespStub server({"-ERR refused\r\n"});
    PersistenceContext context(new RedisPersistenceStructureFactory("wtd:f", server.Spec()));
    context.Map(":m").Set("f", "v");
    LogCapture log;
    EXPECT_NO_THROW(context.Commit());
    const std::string& text = log.Text();
    EXPECT_NE(text.find("[PersistenceContext] [err="), std::string::npos) << text;
    EXPECT_NE(server.Received().find("DISCARD"), std::string::npos);
    context.Reset();
    EXPECT_NO_THROW(context.Commit());
}

TEST(InmemoryContextFailureTest, KindFailureInCommitIsLoggedNotThrown) {
    const std::string domain = FreshDomain();
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence(domain, kInmemorySpec));
    std::unique_ptr<PersistenceContext> maps(factory->CreateContext());
    std::unique_ptr<PersistenceContext> lists(factory->CreateContext());
    maps->Map(":k").Set("f", "v");
    lists->List(":k").Append("x");
    lists->Commit();
    LogCapture log;
    EXPECT_NO_THROW(maps->Commit());
    const std::string& text = log.Text();
    EXPECT_NE(text.find("[PersistenceContext] [err=22"), std::string::npos) << text;
    EXPECT_NE(text.find("reason=[type=0] not a map"), std::string::npos) << text;
    maps->Reset();
    EXPECT_EQ(lists->List(":k").GetAll(), std::vector<std::string>{"x"});
}

TEST(PersistenceFactoryTest, BackendChosenByTheDbSpecsType) {
    struct {
        const char* spec;
        int code;
        const char* reason;
        const char* json;
    } cases[] = {
        {"type:redis:url:127.0.0.1:6379:5", 0, "",
         "{\"type\":\"REDIS\",\"domain\":\"wtd\",\"db-spec\":\"type:redis:url:127.0.0.1:6379:5\"}"},
        {"type:inmemory", 0, "", "{\"type\":\"INMEMORY\",\"domain\":\"wtd\"}"},
        {"type:Redis:url:h:1:0", 22, "type:Redis:url:h:1:0 is an invalid db-spec", ""},
        {"type:redis2:url:h:1:0", 22, "type:redis2:url:h:1:0 is an invalid db-spec", ""},
        {"type:", 22, "type: is an invalid db-spec", ""},
        {"redis", 22, "redis has no type", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        std::unique_ptr<PersistenceFactory> factory;
        Failure failure = Catch([&] { factory.reset(tv_watch_persistence("wtd", c.spec)); });
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.reason, c.reason);
        if (factory) {
            std::ostringstream os;
            factory->Print(os);
            EXPECT_EQ(os.str(), c.json);
        }
    }
}

}  // namespace
