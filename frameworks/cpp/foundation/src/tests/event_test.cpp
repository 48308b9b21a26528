// Event subscriptions: call order, handle lifetime and captured state,
// subscribing and unsubscribing from inside a callback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Event.h"

using Tavela::Foundation::Event;
using Handle = Tavela::Foundation::EventBase::SubscriptionHandle;

namespace {

struct Listener {
    std::vector<std::string>* calls;
    std::string name;
    void onEvent(int n) { calls->push_back(name + std::to_string(n)); }
    void onShared(const std::shared_ptr<std::string>& s) { calls->push_back(name + *s); }
};

}  // namespace

TEST(Event, SubscribersCalledInOrderOnFiringThread) {
    Event<int> event;
    std::vector<std::string> calls;
    Listener member{&calls, "m"};
    std::thread::id seen;
    Handle a = event.subscribe([&](int n) { calls.push_back("a" + std::to_string(n)); });
    Handle m = event.subscribe(&member, &Listener::onEvent);
    Handle b = event.subscribe([&](int n) {
        calls.push_back("b" + std::to_string(n));
        seen = std::this_thread::get_id();
    });
    event.fire(1);
    std::thread other([&] { event.fire(2); });
    std::thread::id otherId = other.get_id();
    other.join();
    EXPECT_EQ((std::vector<std::string>{"a1", "m1", "b1", "a2", "m2", "b2"}), calls);
    EXPECT_EQ(otherId, seen);
}

TEST(Event, SharedPointerArgumentsReachMemberFunctions) {
    Event<std::shared_ptr<std::string>> event;
    std::vector<std::string> calls;
    Listener l{&calls, "l:"};
    Handle h = event.subscribe(&l, &Listener::onShared);
    std::weak_ptr<std::string> watch;
    {
        auto value = std::make_shared<std::string>("lock");
        watch = value;
        event.fire(value);
    }
    EXPECT_EQ((std::vector<std::string>{"l:lock"}), calls);
    EXPECT_TRUE(watch.expired());  // no copy of the argument is kept after the call
}

TEST(Event, HandleLifetimeIsSubscriptionLifetime) {
    struct Case {
        const char* name;
        void (*end)(Handle& h, Handle& member);
    } cases[] = {
        {"destroyed", [](Handle& h, Handle&) { h.reset(); }},
        {"overwritten by an empty handle",
         [](Handle& h, Handle& member) {
             member = std::move(h);
             member = Handle();
         }},
        {"overwritten by another subscription",
         [](Handle& h, Handle& member) {
             member = std::move(h);
             static Event<int> other;
             member = other.subscribe([](int) {});
         }},
    };
    for (const auto& c : cases) {
        Event<int> event;
        int calls = 0;
        auto token = std::make_shared<int>(0);
        Handle h = event.subscribe([&calls, token](int) { ++calls; });
        Handle member;
        event.fire(0);
        EXPECT_EQ(1, calls) << c.name;
        EXPECT_EQ(2, token.use_count()) << c.name;
        c.end(h, member);
        event.fire(0);
        EXPECT_EQ(1, calls) << c.name;
        EXPECT_EQ(1, token.use_count()) << c.name << ": captured state not released";
    }
}

TEST(Event, MovedHandleKeepsSubscription) {
    Event<int> event;
    int calls = 0;
    struct Owner {
        Handle handle;
    } owner;
    {
        Handle h = event.subscribe([&](int) { ++calls; });
        owner.handle = std::move(h);
    }
    Handle& same = owner.handle;
    owner.handle = std::move(same);  // self-assignment changes nothing
    event.fire(0);
    EXPECT_EQ(1, calls);
}

TEST(Event, SubscribingAndUnsubscribingInsideCallbacks) {
    Event<int> event;
    std::vector<std::string> calls;
    std::vector<Handle> added;
    Handle later;
    auto selfToken = std::make_shared<int>(0);
    Handle self;

    Handle adder = event.subscribe([&](int n) {
        calls.push_back("adder" + std::to_string(n));
        if (n == 1) added.push_back(event.subscribe([&](int k) { calls.push_back("new" + std::to_string(k)); }));
    });
    self = event.subscribe([&, selfToken](int n) {
        calls.push_back("self" + std::to_string(n));
        self.reset();                         // ends its own subscription while running
        later.reset();                        // and one further down the list
        EXPECT_EQ(2, selfToken.use_count());  // still alive while it runs
    });
    later = event.subscribe([&](int n) { calls.push_back("later" + std::to_string(n)); });

    event.fire(1);
    EXPECT_EQ(1, selfToken.use_count()) << "ended callback not destroyed after the firing";
    event.fire(2);
    EXPECT_EQ((std::vector<std::string>{"adder1", "self1", "adder2", "new2"}), calls);

    // A nested firing from a callback reaches every subscriber again.
    calls.clear();
    Handle nested = event.subscribe([&](int n) {
        if (n == 3) event.fire(4);
    });
    event.fire(3);
    EXPECT_EQ((std::vector<std::string>{"adder3", "new3", "adder4", "new4"}), calls);
}

TEST(Event, HandleOutlivingItsEvent) {
    auto token = std::make_shared<int>(0);
    Handle h;
    {
        Event<int> event;
        h = event.subscribe([token](int) {});
        EXPECT_EQ(2, token.use_count());
    }
    EXPECT_EQ(1, token.use_count());
    h.reset();  // must not touch the destroyed event
}
