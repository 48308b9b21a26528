// Promise and Future between real threads: delivery, the first result
// winning, broken and detached promises, continuations and hand-over.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "AppError.h"
#include "CancellationToken.h"
#include "Future.h"
#include "Promise.h"

using namespace Tavela::Foundation;
using namespace std::chrono_literals;

namespace {

// The AppError a future's get throws.
AppError ErrorOf(const Future<std::string>& f) {
    try {
        // An exception of another type is not caught here and fails the calling test by itself.
        f.get();
    } catch (const AppError& e) {
        return e;
    }
    // Reached only when get returned a value. ADD_FAILURE records the failure without leaving the
    // function, so a placeholder error still has to be returned.
    ADD_FAILURE() << "no AppError";
    return AppError(-1, "");
}

}  // namespace

TEST(Promise, DeliversAValueToAWaitingThread) {
    Promise<std::string> p;
    Future<std::string> f = p.getFuture();
    // Checked before the producer thread exists, so the answer cannot depend on timing.
    EXPECT_FALSE(f.isReady());
    std::thread producer([&p] {
        // The pause makes it likely that get is already blocked when the value arrives; the
        // expected result is the same if it is not.
        std::this_thread::sleep_for(20ms);
        p.setValue("done");
    });
    EXPECT_EQ("done", f.get());
    producer.join();
    EXPECT_TRUE(f.isReady());
}

TEST(Promise, FirstResultWins) {
    Promise<std::string> a;
    Future<std::string> fa = a.getFuture();
    a.setValue("first");
    // Setting a settled promise again is ignored without an exception, whether the late result is
    // an error or a value.
    a.setError(AppError(5, "late"));
    a.setValue("second");
    EXPECT_EQ("first", fa.get());

    Promise<std::string> b;
    Future<std::string> fb = b.getFuture();
    b.setError(AppError(5, "failed"));
    b.setValue("late");
    AppError e = ErrorOf(fb);
    EXPECT_EQ(5, e.code());
    EXPECT_STREQ("failed", e.what());
}

TEST(Promise, SecondGetFutureIsRefused) {
    Promise<std::string> p;
    Future<std::string> f = p.getFuture();
    try {
        p.getFuture();
        FAIL() << "no AppError";
    } catch (const AppError& e) {
        EXPECT_EQ(183, e.code());
        EXPECT_STREQ("getFuture has already been called", e.what());
    }
}

TEST(Promise, BrokenPromiseFailsTheWaiter) {
    // Declared outside the block so that the future and the string its continuation writes to
    // outlive the promise.
    Future<std::string> f;
    std::string seen;
    {
        auto p = std::make_unique<Promise<std::string>>();
        f = p->getFuture();
        f.then([&seen](const std::string&) { seen = "value"; }, [&seen](const std::exception_ptr&) { seen = "error"; });
        std::thread killer([&p] {
            std::this_thread::sleep_for(10ms);
            p.reset();
        });
        AppError e = ErrorOf(f);
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ("Promise broken", e.what());
        // The continuation may write seen on the killer thread, so the join must come before seen
        // is read. It also keeps p, captured by reference, alive until the thread is done with it.
        killer.join();
    }
    EXPECT_EQ("error", seen);

    // Without a taken future, or once detached, nothing is broken.
    { Promise<std::string> untouched; }
    Future<std::string> g;
    {
        Promise<std::string> p;
        g = p.getFuture();
        // After this p no longer reaches g's state: the value set next is dropped and p's
        // destructor reports no error, so the wait below runs out its 10 ms and returns false.
        p.detach();
        p.setValue("ignored");
    }
    EXPECT_FALSE(g.waitFor(10ms));
}

TEST(Promise, DestroyedFutureDropsTheResult) {
    Promise<std::string> p;
    int calls = 0;
    {
        Future<std::string> f = p.getFuture();
        // The continuation goes away with the future at the end of the block, so setValue finds
        // nothing to call and must cope with that.
        f.then([&calls](const std::string&) { ++calls; }, nullptr);
    }
    p.setValue("nobody listens");
    EXPECT_EQ(0, calls);
}

TEST(Promise, ContinuationsRunOnTheSettlingThread) {
    Promise<std::string> p;
    Future<std::string> f = p.getFuture();
    std::thread::id ranOn;
    std::string got;
    f.then(
        [&](const std::string& v) {
            ranOn = std::this_thread::get_id();
            got = v;
        },
        nullptr);
    std::thread setter([&p] { p.setValue("v"); });
    // Taken before the join, because a joined std::thread only returns the empty id. The join also
    // makes ranOn and got readable here without a lock.
    std::thread::id setterId = setter.get_id();
    setter.join();
    EXPECT_EQ(setterId, ranOn);
    EXPECT_EQ("v", got);

    // Attached after the result: runs at once.
    std::string late;
    // The check follows with no wait, so then has to call the continuation before it returns.
    f.then([&late](const std::string& v) { late = v; }, nullptr);
    EXPECT_EQ("v", late);
}

TEST(Promise, HandOverLetsAnotherPromiseSettle) {
    Promise<std::string> first;
    Future<std::string> f = first.getFuture();
    auto second = std::make_unique<Promise<std::string>>();
    // The state behind f moves to second, which is why the value set through first does not count
    // as the first result.
    first.handOver(*second);
    first.setValue("from first");  // detached now
    second->setValue("from second");
    EXPECT_EQ("from second", f.get());

    // A promise that takes a state over breaks it when dropped unsettled.
    Promise<std::string> a;
    Future<std::string> fa = a.getFuture();
    auto b = std::make_unique<Promise<std::string>>();
    a.handOver(*b);
    // a is still alive at this point, so the error can only come from dropping b, the promise that
    // now owns the state.
    b.reset();
    EXPECT_STREQ("Promise broken", ErrorOf(fa).what());
}

TEST(Future, ReadyMadeAndDetachedFutures) {
    EXPECT_EQ("x", Future<std::string>::fromValue("x").get());
    // fromError takes an exception_ptr; get rethrows what it holds, so ErrorOf can catch it as an
    // AppError.
    auto failed = Future<std::string>::fromError(std::make_exception_ptr(AppError(0, "Transfer failed.")));
    EXPECT_STREQ("Transfer failed.", ErrorOf(failed).what());

    // A future without a state throws from get instead of blocking forever, and a moved-from
    // future ends up the same way.
    Future<std::string> detached;
    EXPECT_STREQ("Future is detached", ErrorOf(detached).what());
    Future<std::string> moved = Future<std::string>::fromValue("m");
    Future<std::string> target = std::move(moved);
    EXPECT_STREQ("Future is detached", ErrorOf(moved).what());
    EXPECT_EQ("m", target.get());
}

TEST(CancellationToken, SharedFlag) {
    auto token = std::make_shared<CancellationToken>();
    // Copies the pointer, not the token, so a cancel through either one is seen through both.
    auto other = token;
    EXPECT_FALSE(other->isCancelled());
    token->cancel();
    EXPECT_TRUE(other->isCancelled());
}
