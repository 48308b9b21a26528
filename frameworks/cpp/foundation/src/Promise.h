// The producer's side of a one-shot result delivered between threads: the
// first value or error set wins and wakes every waiter of the Future. A
// promise destroyed while its future waits and no result was set gives that
// future the error AppError 0 "Promise broken".
#pragma once

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "AppError.h"
#include "Future.h"
#include "tvplatform/tv_err.h"

namespace Tavela {
namespace Foundation {

template <class T>
class Promise {
public:
    Promise() : m_state(std::make_shared<detail::FutureState<T>>()) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    virtual ~Promise() {
        std::shared_ptr<detail::FutureState<T>> state;
        bool taken = false;
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            state = std::move(m_state);
            taken = m_futureTaken;
        }
        if (state && taken) state->settle(std::nullopt, std::make_exception_ptr(AppError(0, "Promise broken")));
    }

    // Forgets the state: later settlements through this promise do nothing
    // and its destruction breaks nothing.
    virtual void detach() {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_state.reset();
    }

    // The consumer's side, handed out once; a second call is AppError 183
    // "getFuture has already been called".
    Future<T> getFuture() {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_futureTaken) throw AppError(TV_EEXIST, "getFuture has already been called");
        if (!m_state) throw AppError(0, "Future is detached");
        m_futureTaken = true;
        return Future<T>(m_state);
    }

    void setValue(T value) {
        if (auto state = current()) state->settle(std::optional<T>(std::move(value)), nullptr);
    }
    void setException(std::exception_ptr error) {
        if (!error) return;
        if (auto state = current()) state->settle(std::nullopt, error);
    }
    template <class E>
    void setError(const E& error) {
        setException(std::make_exception_ptr(error));
    }

    // Gives this promise's state to another promise, which settles it from
    // then on; this one is left detached.
    // A state the receiver held before is given up as its destruction would.
    void handOver(Promise& to) {
        if (&to == this) return;
        std::shared_ptr<detail::FutureState<T>> previous;
        bool previousTaken = false;
        {
            std::scoped_lock guard(m_mutex, to.m_mutex);
            previous = std::move(to.m_state);
            previousTaken = to.m_futureTaken;
            to.m_state = std::move(m_state);
            to.m_futureTaken = m_futureTaken;
            m_futureTaken = false;
        }
        if (previous && previousTaken)
            previous->settle(std::nullopt, std::make_exception_ptr(AppError(0, "Promise broken")));
    }

private:
    std::shared_ptr<detail::FutureState<T>> current() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_state;
    }

    std::mutex m_mutex;
    std::shared_ptr<detail::FutureState<T>> m_state;
    bool m_futureTaken = false;
};

}  // namespace Foundation
}  // namespace Tavela
