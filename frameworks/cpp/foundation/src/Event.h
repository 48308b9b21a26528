// Multicast events: an owner fires an Event<Args...> and every subscribed
// callback is called with the arguments, in subscription order, on the
// firing thread. subscribe returns a handle that owns the subscription;
// destroying or overwriting the handle ends it and destroys the callable
// with everything it captured.
//
// Subscribing, unsubscribing and firing hold the event's recursive mutex, so
// a callback may subscribe or end subscriptions of the same event (its own
// included) while it runs. A subscription made during a firing is first
// called by the next firing. A callback ended during a firing is not called
// again, and is destroyed when the outermost firing returns, so a callable is
// never destroyed while it runs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Tavela {
namespace Foundation {

class Callback {
public:
    virtual ~Callback() = default;
};

class EventBase {
public:
    // One subscription: the event it belongs to and the callback it owns.
    // Both are cleared once the subscription has ended.
    struct Subscription {
        Subscription(EventBase* e, std::unique_ptr<Callback> c) : event(e), callback(std::move(c)) {}
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() {
            if (event && callback) event->unsubscribe(this);
        }
        EventBase* event;
        std::unique_ptr<Callback> callback;
    };
    using SubscriptionHandle = std::unique_ptr<Subscription>;

    EventBase() = default;
    EventBase(const EventBase&) = delete;
    EventBase& operator=(const EventBase&) = delete;
    // Ends the subscriptions still open, so handles that outlive the event
    // are inert rather than dangling.
    virtual ~EventBase() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (Subscription* s : m_subscriptions) {
            if (!s) continue;
            s->event = nullptr;
            s->callback.reset();
        }
        m_subscriptions.clear();
    }

    // Removes the subscription, clears its references and destroys its
    // callback; a null subscription only takes and drops the lock.
    virtual void unsubscribe(Subscription* subscription) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (!subscription) return;
        auto it = std::find(m_subscriptions.begin(), m_subscriptions.end(), subscription);
        if (it == m_subscriptions.end()) return;
        std::unique_ptr<Callback> callback = std::move(subscription->callback);
        subscription->event = nullptr;
        if (m_firing > 0) {
            // Keep list positions stable for the firing in progress and keep
            // the callable alive until it can no longer be running.
            *it = nullptr;
            m_retired.push_back(std::move(callback));
        } else {
            m_subscriptions.erase(it);
        }
    }

protected:
    // The callback joins the list only once the handle that owns it exists.
    SubscriptionHandle add(std::unique_ptr<Callback> callback) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto handle = std::make_unique<Subscription>(this, nullptr);
        m_subscriptions.push_back(handle.get());
        handle->callback = std::move(callback);
        return handle;
    }

    // Calls invoke on the callback of each subscription the list held when
    // the firing started, in list order.
    template <typename Invoke>
    void forEach(Invoke&& invoke) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        FiringScope scope(*this);
        const std::size_t count = m_subscriptions.size();
        for (std::size_t i = 0; i < count && i < m_subscriptions.size(); ++i) {
            Subscription* s = m_subscriptions[i];
            if (s && s->callback) invoke(s->callback.get());
        }
    }

private:
    struct FiringScope {
        explicit FiringScope(EventBase& e) : event(e) { ++event.m_firing; }
        ~FiringScope() {
            if (--event.m_firing > 0) return;
            event.m_subscriptions.erase(
                std::remove(event.m_subscriptions.begin(), event.m_subscriptions.end(), nullptr),
                event.m_subscriptions.end());
            // Destroying a callable may end further subscriptions; those
            // take the immediate path now that no firing is running.
            std::vector<std::unique_ptr<Callback>> retired;
            retired.swap(event.m_retired);
        }
        EventBase& event;
    };

    std::recursive_mutex m_mutex;
    std::vector<Subscription*> m_subscriptions;
    int m_firing = 0;
    std::vector<std::unique_ptr<Callback>> m_retired;
};

template <typename... Args>
class Event : public EventBase {
public:
    using Subscription = EventBase::Subscription;
    using SubscriptionHandle = EventBase::SubscriptionHandle;

    class CallbackArgs : public Callback {
    public:
        virtual void invoke(Args... args) = 0;
    };

    template <typename F>
    class CallbackArgsT : public CallbackArgs {
    public:
        explicit CallbackArgsT(F&& f) : m_f(std::move(f)) {}
        // The arguments arrive as copies: a shared pointer argument keeps
        // its object alive for the call.
        void invoke(Args... args) override { m_f(args...); }

    private:
        F m_f;
    };

    template <typename F>
    SubscriptionHandle subscribe(F callable) {
        return add(std::make_unique<CallbackArgsT<F>>(std::move(callable)));
    }

    // The object is not owned: the handle must end before the object does.
    template <typename T, typename R, typename... Params>
    SubscriptionHandle subscribe(T* object, R (T::*member)(Params...)) {
        std::function<void(T&, Args...)> wrapper = member;
        return subscribe([object, wrapper](Args... args) { wrapper(*object, args...); });
    }

    void fire(Args... args) {
        forEach([&](Callback* c) { static_cast<CallbackArgs*>(c)->invoke(args...); });
    }
};

}  // namespace Foundation
}  // namespace Tavela
