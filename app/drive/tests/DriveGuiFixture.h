// The frame of the windowed layer's tests: an offscreen Qt application, the
// application frame in a temporary home (CoreAppFixture), and the GUI
// utilities with an answerer that records every modal run, so no box ever
// waits for a user.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "CoreAppFixture.h"
#include "GuiUtils.h"
#include "WindowRegistry.h"

// Readable texts in the failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

// The process's Qt application, offscreen; made before the frame's fixture
// would make a plain one.
inline QApplication* ensureGuiApp() {
    static int argc = 3;
    static char name[] = "drive_tests";
    static char platform[] = "-platform";
    static char offscreen[] = "offscreen";
    static char* argv[] = {name, platform, offscreen, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

class DriveGuiFixture : public AppFixture {
protected:
    void SetUp() override {
        ensureGuiApp();
        AppFixture::SetUp();
        utils = Coregui::GuiUtils::instance();
        utils->setAnswerer([this](const Coregui::ModalRequest& request) {
            {
                std::lock_guard<std::mutex> hold(requestsLock);
                requests.push_back(request);
            }
            // Unlocked: an answer may open a box of its own.
            return answer(request);
        });
    }
    void TearDown() override {
        Coregui::releaseWindows();
        AppFixture::TearDown();
    }

    // Runs the event loop until the condition holds (checked every few
    // milliseconds); the bound only keeps a broken test from hanging.
    bool waitUntil(const std::function<bool()>& condition, int boundMs = 30000) {
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (condition()) loop.quit();
        });
        QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
        poll.start(5);
        if (!condition()) loop.exec();
        return condition();
    }

    size_t requestCount() {
        std::lock_guard<std::mutex> hold(requestsLock);
        return requests.size();
    }

    Coregui::GuiUtils* utils = nullptr;
    // What the answerer gives; OK/Accepted by default.
    std::function<Coregui::ModalAnswer(const Coregui::ModalRequest&)> answer = [](const Coregui::ModalRequest&) {
        Coregui::ModalAnswer a;
        a.result = QDialog::Accepted;
        return a;
    };
    std::vector<Coregui::ModalRequest> requests;
    std::mutex requestsLock;
};
