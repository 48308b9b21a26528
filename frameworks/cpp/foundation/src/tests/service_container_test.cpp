// The service container: type names, the three entry kinds, their errors and
// the one-time creation of shared factory objects under concurrent look-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppError.h"
#include "ConfigProvider.h"
#include "Db/SimpleDb.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "TypeName.h"
#include "catch_error.h"

namespace SvcTest {
class Service {
public:
    virtual ~Service() = default;
    int id = 0;
};
class Derived : public Service {};
struct Plain {
    int v = 0;
};
class Unregistered {};
class InstanceSvc : public Service {};
class NamedSvc : public Service {};
class TransientSvc : public Service {};
class SharedSvc : public Service {};
class RacedSvc : public Service {};
class FlakySvc : public Service {};
class SelfSvc : public Service {};
class OuterSvc : public Service {};
class InnerSvc : public Service {};
class MixedSvc : public Service {};
// Its destructor waits for another thread that looks a service up, as an
// object that joins its worker does.
class JoiningSvc : public Service {
public:
    ~JoiningSvc() override;
};
class JoiningNamedSvc : public JoiningSvc {};
}  // namespace SvcTest

TAVELA_CLASS_NAME(SvcTest::Service)
TAVELA_CLASS_NAME(SvcTest::Derived)
TAVELA_STRUCT_NAME(SvcTest::Plain)
TAVELA_CLASS_NAME(SvcTest::Unregistered)
TAVELA_CLASS_NAME(SvcTest::InstanceSvc)
TAVELA_CLASS_NAME(SvcTest::NamedSvc)
TAVELA_CLASS_NAME(SvcTest::TransientSvc)
TAVELA_CLASS_NAME(SvcTest::SharedSvc)
TAVELA_CLASS_NAME(SvcTest::RacedSvc)
TAVELA_CLASS_NAME(SvcTest::FlakySvc)
TAVELA_CLASS_NAME(SvcTest::SelfSvc)
TAVELA_CLASS_NAME(SvcTest::OuterSvc)
TAVELA_CLASS_NAME(SvcTest::InnerSvc)
TAVELA_CLASS_NAME(SvcTest::MixedSvc)
TAVELA_CLASS_NAME(SvcTest::JoiningSvc)
TAVELA_CLASS_NAME(SvcTest::JoiningNamedSvc)

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
namespace F = Tavela::Foundation;

namespace {
// How many JoiningSvc destructors saw their look-up finish, and how many gave
// up waiting for it.
std::atomic<int> joinedLookups{0};
std::atomic<int> stuckLookups{0};
}  // namespace

SvcTest::JoiningSvc::~JoiningSvc() {
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> answer = done->get_future();
    std::thread worker([done] { done->set_value(ServiceLocator::isRegistered<SvcTest::InnerSvc>()); });
    // The bound only keeps a deadlock from hanging the test: the look-up
    // takes microseconds when nothing holds the container.
    if (answer.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        worker.join();
        ++joinedLookups;
    } else {
        worker.detach();
        ++stuckLookups;
    }
}

TEST(TypeNames, AreByteExact) {
    EXPECT_EQ("class SvcTest::Service", F::typeName<SvcTest::Service>());
    EXPECT_EQ("struct SvcTest::Plain", F::typeName<SvcTest::Plain>());
    EXPECT_EQ("class SvcTest::Derived", F::typeName<const SvcTest::Derived>());

    // The framework's own services, looked up by these keys in every process.
    struct {
        std::string got;
        const char* want;
    } framework[] = {
        {F::typeName<F::SerializationRegistry>(), "class Tavela::Foundation::SerializationRegistry"},
        {F::typeName<F::SimpleDb>(), "class Tavela::Foundation::SimpleDb"},
        {F::typeName<F::ConfigProvider>(), "class Tavela::Foundation::ConfigProvider"},
    };
    for (auto& n : framework) EXPECT_EQ(n.want, n.got);

    // The run-time class is found through a base reference; a class without
    // virtual functions is named by its static type.
    SvcTest::Derived d;
    const SvcTest::Service& base = d;
    EXPECT_EQ("class SvcTest::Derived", F::runtimeTypeName(base));
    SvcTest::Plain p;
    EXPECT_EQ("struct SvcTest::Plain", F::runtimeTypeName(p));
    struct Nameless {
        virtual ~Nameless() = default;
    } n;
    EXPECT_EQ("", F::runtimeTypeName(n));
}

TEST(ServiceLocator, UnregisteredTypeIsAnError) {
    AppError e = CatchAppError([] { ServiceLocator::resolveNamed<SvcTest::Unregistered>(""); });
    EXPECT_EQ(0, e.code());
    EXPECT_STREQ("Type is not registered: class SvcTest::Unregistered", e.what());
    EXPECT_FALSE(ServiceLocator::isRegistered<SvcTest::Unregistered>(""));
    EXPECT_FALSE(ServiceLocator::isRegistered<SvcTest::Unregistered>("x"));
}

TEST(ServiceLocator, InstanceIgnoresTheNameAndIsReplacedByANewRegistration) {
    auto first = std::make_shared<SvcTest::InstanceSvc>();
    ServiceLocator::registerInstance<SvcTest::InstanceSvc>(first);
    for (const char* name : {"", "root", "anything"})
        EXPECT_EQ(first, ServiceLocator::resolveNamed<SvcTest::InstanceSvc>(name)) << name;

    auto held = ServiceLocator::resolveNamed<SvcTest::InstanceSvc>();
    auto second = std::make_shared<SvcTest::InstanceSvc>();
    second->id = 2;
    ServiceLocator::registerInstance<SvcTest::InstanceSvc>(second);
    EXPECT_EQ(second, ServiceLocator::resolveNamed<SvcTest::InstanceSvc>());
    EXPECT_EQ(0, held->id);  // handed out earlier, still valid

    // A derived object registered as its base.
    auto derived = std::make_shared<SvcTest::Derived>();
    ServiceLocator::registerInstance<SvcTest::Service>(derived);
    EXPECT_EQ(derived.get(), ServiceLocator::resolveNamed<SvcTest::Service>().get());
}

TEST(ServiceLocator, NamedInstances) {
    auto root = std::make_shared<SvcTest::NamedSvc>();
    auto node = std::make_shared<SvcTest::NamedSvc>();
    ServiceLocator::registerNamedInstance<SvcTest::NamedSvc>("root", root);
    ServiceLocator::registerNamedInstance<SvcTest::NamedSvc>("node", node);
    EXPECT_EQ(node, ServiceLocator::resolveNamed<SvcTest::NamedSvc>("node"));
    EXPECT_EQ(root, ServiceLocator::resolveNamed<SvcTest::NamedSvc>("root"));

    struct {
        const char* name;
        const char* message;
    } missing[] = {
        {"", "Named instance was not found: class SvcTest::NamedSvc "},
        {"Node", "Named instance was not found: class SvcTest::NamedSvc Node"},
    };
    for (auto& m : missing) {
        AppError e = CatchAppError([&] { ServiceLocator::resolveNamed<SvcTest::NamedSvc>(m.name); });
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ(m.message, e.what());
    }
    EXPECT_TRUE(ServiceLocator::isRegistered<SvcTest::NamedSvc>("no such name"));

    auto node2 = std::make_shared<SvcTest::NamedSvc>();
    ServiceLocator::registerNamedInstance<SvcTest::NamedSvc>("node", node2);
    EXPECT_EQ(node2, ServiceLocator::resolveNamed<SvcTest::NamedSvc>("node"));
}

TEST(ServiceLocator, NamingAnInstanceEntryKeepsItsKind) {
    auto one = std::make_shared<SvcTest::MixedSvc>();
    ServiceLocator::registerInstance<SvcTest::MixedSvc>(one);
    ServiceLocator::registerNamedInstance<SvcTest::MixedSvc>("x", std::make_shared<SvcTest::MixedSvc>());
    EXPECT_EQ(one, ServiceLocator::resolveNamed<SvcTest::MixedSvc>("x"));
}

TEST(ServiceLocator, TransientFactoryRunsOnEveryResolution) {
    std::vector<std::string> names;
    ServiceLocator::registerFactory<SvcTest::TransientSvc>(true, [&names](const std::string& name) {
        names.push_back(name);
        return std::make_shared<SvcTest::TransientSvc>();
    });
    auto a = ServiceLocator::resolveNamed<SvcTest::TransientSvc>("fls");
    auto b = ServiceLocator::resolveNamed<SvcTest::TransientSvc>("node");
    EXPECT_NE(a, b);
    EXPECT_EQ((std::vector<std::string>{"fls", "node"}), names);
    EXPECT_TRUE(ServiceLocator::isRegistered<SvcTest::TransientSvc>());
}

TEST(ServiceLocator, SharedFactoryRunsOnceWithTheFirstName) {
    std::vector<std::string> names;
    ServiceLocator::registerFactory<SvcTest::SharedSvc>(false, [&names](const std::string& name) {
        names.push_back(name);
        return std::make_shared<SvcTest::SharedSvc>();
    });
    auto a = ServiceLocator::resolveNamed<SvcTest::SharedSvc>("first");
    auto b = ServiceLocator::resolveNamed<SvcTest::SharedSvc>("second");
    EXPECT_EQ(a, b);
    EXPECT_EQ((std::vector<std::string>{"first"}), names);
}

TEST(ServiceLocator, ConcurrentFirstResolutionsRunASharedFactoryOnce) {
    std::atomic<int> calls{0};
    ServiceLocator::registerFactory<SvcTest::RacedSvc>(false, [&calls](const std::string&) {
        ++calls;
        // Long enough that every thread reaches the look-up while it runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return std::make_shared<SvcTest::RacedSvc>();
    });

    constexpr int kThreads = 8;
    std::mutex m;
    std::condition_variable cv;
    bool go = false;
    std::vector<std::shared_ptr<SvcTest::RacedSvc>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return go; });
            }
            got[i] = ServiceLocator::resolveNamed<SvcTest::RacedSvc>();
        });
    {
        std::lock_guard<std::mutex> lk(m);
        go = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();

    EXPECT_EQ(1, calls.load());
    for (auto& p : got) EXPECT_EQ(got[0], p);
    ASSERT_NE(nullptr, got[0]);
}

TEST(ServiceLocator, AThrowingSharedFactoryStoresNothing) {
    int calls = 0;
    ServiceLocator::registerFactory<SvcTest::FlakySvc>(false, [&calls](const std::string&) {
        if (++calls == 1) throw AppError(5, "not yet");
        return std::make_shared<SvcTest::FlakySvc>();
    });
    AppError e = CatchAppError([] { ServiceLocator::resolveNamed<SvcTest::FlakySvc>(); });
    EXPECT_EQ(5, e.code());
    auto a = ServiceLocator::resolveNamed<SvcTest::FlakySvc>();
    ASSERT_NE(nullptr, a);
    EXPECT_EQ(a, ServiceLocator::resolveNamed<SvcTest::FlakySvc>());
    EXPECT_EQ(2, calls);
}

TEST(ServiceLocator, FactoriesMayResolveOtherTypesButNotTheirOwn) {
    ServiceLocator::registerFactory<SvcTest::InnerSvc>(false, [](const std::string&) {
        auto s = std::make_shared<SvcTest::InnerSvc>();
        s->id = 7;
        return s;
    });
    ServiceLocator::registerFactory<SvcTest::OuterSvc>(false, [](const std::string&) {
        auto s = std::make_shared<SvcTest::OuterSvc>();
        s->id = ServiceLocator::resolveNamed<SvcTest::InnerSvc>()->id;
        return s;
    });
    EXPECT_EQ(7, ServiceLocator::resolveNamed<SvcTest::OuterSvc>()->id);

    ServiceLocator::registerFactory<SvcTest::SelfSvc>(
        false, [](const std::string&) { return ServiceLocator::resolveNamed<SvcTest::SelfSvc>(); });
    AppError e = CatchAppError([] { ServiceLocator::resolveNamed<SvcTest::SelfSvc>(); });
    EXPECT_EQ(22, e.code());
}

TEST(ServiceLocator, AReplacedObjectsDestructorMayWaitForALookUp) {
    ServiceLocator::registerInstance<SvcTest::JoiningSvc>(std::make_shared<SvcTest::JoiningSvc>());
    ServiceLocator::registerNamedInstance<SvcTest::JoiningNamedSvc>("a", std::make_shared<SvcTest::JoiningNamedSvc>());
    joinedLookups = 0;
    stuckLookups = 0;

    // Each registration drops the object it replaces, whose destructor waits
    // for a thread resolving through the container.
    ServiceLocator::registerInstance<SvcTest::JoiningSvc>(std::shared_ptr<SvcTest::JoiningSvc>());
    ServiceLocator::registerNamedInstance<SvcTest::JoiningNamedSvc>("a", std::shared_ptr<SvcTest::JoiningNamedSvc>());

    EXPECT_EQ(2, joinedLookups.load());
    EXPECT_EQ(0, stuckLookups.load());
}
