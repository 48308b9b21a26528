// The consumer's side of a one-shot result delivered between threads: it
// waits for the value or the error that a Promise (Promise.h) settles, or
// is handed out already settled. Destroying it detaches it from its
// promise, whose later result is then dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "AppError.h"

namespace Tavela {
namespace Foundation {

template <class T>
class Promise;

namespace detail {

template <class T>
struct FutureState {
    std::mutex mutex;
    std::condition_variable settledCv;
    std::optional<T> value;
    std::exception_ptr error;
    bool futureGone = false;  // the consumer left; settlements are dropped
    std::function<void(const T&)> onValue;
    std::function<void(const std::exception_ptr&)> onError;

    bool settled() const { return value.has_value() || error != nullptr; }

    // The first result wins; the continuation runs here, on the settling
    // thread, under the state's mutex. False when nothing was stored.
    bool settle(std::optional<T>&& v, std::exception_ptr e) {
        std::lock_guard<std::mutex> guard(mutex);
        if (settled() || futureGone) return false;
        if (v)
            value = std::move(v);
        else
            error = e;
        settledCv.notify_all();
        if (value && onValue) onValue(*value);
        if (error && onError) onError(error);
        return true;
    }
};

}  // namespace detail

template <class T>
class Future {
public:
    // A detached future: every access fails with "Future is detached".
    Future() = default;
    Future(Future&& other) noexcept = default;
    Future& operator=(Future&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    Future(const Future&) = delete;
    Future& operator=(const Future&) = delete;
    ~Future() { release(); }

    static Future fromValue(T value) {
        auto state = std::make_shared<detail::FutureState<T>>();
        state->value = std::move(value);
        return Future(std::move(state));
    }
    static Future fromError(std::exception_ptr error) {
        auto state = std::make_shared<detail::FutureState<T>>();
        state->error = error ? error : std::make_exception_ptr(AppError(0, "Has neither value nor exception"));
        return Future(std::move(state));
    }

    bool isReady() const {
        if (!m_state) return false;
        std::lock_guard<std::mutex> guard(m_state->mutex);
        return m_state->settled();
    }

    // Waits up to the time-out; true when a result is there.
    template <class Rep, class Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& timeout) const {
        if (!m_state) throw AppError(0, "Future is detached");
        std::unique_lock<std::mutex> lock(m_state->mutex);
        return m_state->settledCv.wait_for(lock, timeout, [this] { return m_state->settled(); });
    }

    // Waits for the result: the value, or the stored error rethrown.
    T get() const {
        if (!m_state) throw AppError(0, "Future is detached");
        std::unique_lock<std::mutex> lock(m_state->mutex);
        m_state->settledCv.wait(lock, [this] { return m_state->settled(); });
        if (m_state->value) return *m_state->value;
        if (m_state->error) std::rethrow_exception(m_state->error);
        throw AppError(0, "Has neither value nor exception");
    }

    // Continuations run on the settling thread under the state's mutex; when
    // the result is already there they run at once, on this thread.
    void then(std::function<void(const T&)> onValue, std::function<void(const std::exception_ptr&)> onError) {
        if (!m_state) throw AppError(0, "Future is detached");
        std::lock_guard<std::mutex> guard(m_state->mutex);
        m_state->onValue = std::move(onValue);
        m_state->onError = std::move(onError);
        if (m_state->value && m_state->onValue) m_state->onValue(*m_state->value);
        if (m_state->error && m_state->onError) m_state->onError(m_state->error);
    }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<detail::FutureState<T>> state) : m_state(std::move(state)) {}

    void release() {
        if (!m_state) return;
        {
            std::lock_guard<std::mutex> guard(m_state->mutex);
            m_state->futureGone = true;
            m_state->onValue = nullptr;
            m_state->onError = nullptr;
        }
        m_state.reset();
    }

    std::shared_ptr<detail::FutureState<T>> m_state;
};

}  // namespace Foundation
}  // namespace Tavela
