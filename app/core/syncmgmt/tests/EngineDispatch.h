// The sync module's part in the session tests: the engine's reports,
// converted to events on the reporter thread as the module converts them,
// kept until the test hands them to the sessions (deliver), so a test
// decides the order in which the worker's end and the engine's reports
// reach the main thread.
#pragma once

#include <QList>
#include <QPointer>

#include <mutex>
#include <vector>

#include "Session.h"
#include "model/EngineApi.h"
#include "model/SyncEvent.h"

namespace synctest {

class EngineDispatch {
public:
    explicit EngineDispatch(void* instance) : instance_(instance) {
        tavelamirra::engineApi().registerCallback(instance_, &EngineDispatch::onReport, this);
    }
    ~EngineDispatch() { tavelamirra::engineApi().deregisterCallback(instance_, &EngineDispatch::onReport); }
    EngineDispatch(const EngineDispatch&) = delete;
    EngineDispatch& operator=(const EngineDispatch&) = delete;

    void follow(tavelamirra::Session* session) { sessions_.append(session); }
    // The kinds handed to the sessions so far, in order.
    std::vector<int> delivered;
    // Kinds of the reports held so far.
    std::vector<int> held() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<int> kinds;
        for (const auto& e : pending_) kinds.push_back(e->reportType());
        return kinds;
    }
    // Hands the held reports of the given kind (all kinds with 0), in order,
    // to the sessions they name; how many went.
    int deliver(int kind = 0) {
        std::vector<tavelamirra::SSyncEvent> now;
        {
            std::lock_guard<std::mutex> hold(lock_);
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (kind == 0 || (*it)->reportType() == kind) {
                    now.push_back(*it);
                    it = pending_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const auto& event : now) delivered.push_back(event->reportType());
        for (const auto& event : now)
            for (const QPointer<tavelamirra::Session>& s : sessions_)
                if (s && s->spec().name() == event->session()) s->processSyncEvent(event);
        return static_cast<int>(now.size());
    }

private:
    static void onReport(int32_t kind, void* record, void* context) {
        auto* self = static_cast<EngineDispatch*>(context);
        tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
        event->fromReport(kind, static_cast<const Report_data*>(record));
        std::lock_guard<std::mutex> hold(self->lock_);
        self->pending_.push_back(event);
    }

    void* instance_;
    std::mutex lock_;
    std::vector<tavelamirra::SSyncEvent> pending_;
    QList<QPointer<tavelamirra::Session>> sessions_;
};

}  // namespace synctest
