// A recording error reporter for the core's tests: what the user would have
// been shown, with the owning window, in the order reported.
//
// Thread rule: any thread may report; the record is locked.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AppError.h"
#include "ExtensionUi.h"
#include "ServiceContainer.h"

namespace shelltest {

struct ReportedError {
    HWND owner = nullptr;
    int code = 0;
    std::string message;
};

class RecordingErrors : public Didez::ErrorReporter {
public:
    // Registers a fresh recorder as the process's reporter.
    static std::shared_ptr<RecordingErrors> install() {
        auto recorder = std::make_shared<RecordingErrors>();
        Tavela::Foundation::ServiceLocator::registerInstance<Didez::ErrorReporter>(recorder);
        return recorder;
    }
    void report(HWND owner, const Tavela::Foundation::AppError& error) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_errors.push_back({owner, error.code(), error.what()});
    }
    std::vector<ReportedError> errors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::vector<ReportedError> m_errors;
};

}  // namespace shelltest
