// A sign-on adapter whose provider has not answered yet. Each call that
// would reach the provider (the user lookup and the refresh) is held until
// the main thread's event loop has served an event posted when the call
// began, so a call made on another thread returns only once the main thread
// was seen running its loop while the call was outstanding. A call made on
// the main thread is the one wait that loop can never serve: it is answered
// at once and counted as held on the main thread. The store's questions
// (account exists, token expired) answer at once, as the library's do.
//
// Thread rule: any thread; the test reads the counts once the calls ended.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "model/CoreServices.h"

class HeldSso : public Core::ISsoAdapter {
public:
    bool accountExists(const QString& accountId) override { return !accountId.isEmpty(); }
    QString authenticatedUserName(const QString&, int) override {
        hold();
        return user;
    }
    QString refreshToken(const QString&, int, bool) override {
        hold();
        return token;
    }
    bool isTokenExpired(const QString&) override { return true; }

    // From now on calls answer at once, uncounted: for the end of a test,
    // whose main thread may wait on a worker that still asks.
    void letGo() { m_letGo = true; }

    // Calls that reached the provider, those among them made on the main
    // thread, and those the main loop served while they were outstanding.
    int calls() const { return m_calls.load(); }
    int onMainThread() const { return m_onMain.load(); }
    int served() const { return m_served.load(); }

    QString user = QStringLiteral("alice@example.com");
    QString token = QStringLiteral("tok-HELD-1");

private:
    // Only against a program that never returns to its loop: far beyond
    // any wait of a loop that runs.
    static constexpr std::chrono::seconds kHangBound{120};

    struct Gate {
        std::mutex lock;
        std::condition_variable wake;
        bool served = false;
    };

    void hold() {
        if (m_letGo.load()) return;
        ++m_calls;
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread()) {
            ++m_onMain;
            return;
        }
        auto gate = std::make_shared<Gate>();
        QMetaObject::invokeMethod(
            app,
            [gate] {
                std::lock_guard<std::mutex> hold(gate->lock);
                gate->served = true;
                gate->wake.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> wait(gate->lock);
        if (gate->wake.wait_for(wait, kHangBound, [&] { return gate->served; })) ++m_served;
    }

    std::atomic<bool> m_letGo{false};
    std::atomic<int> m_calls{0};
    std::atomic<int> m_onMain{0};
    std::atomic<int> m_served{0};
};
