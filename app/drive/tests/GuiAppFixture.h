// The frame of the application object's tests: a test program object over
// Coregui::GuiApplication, which makes the process's (offscreen) Qt
// application itself, the shared application frame (folders, password store
// and data file in a temporary home), the program's tray handler on a hand-moved
// clock, and the GUI utilities with an answerer that records every modal
// run, so no box ever waits for a user.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "CoreAppFixture.h"
#include "GuiApplication.h"
#include "GuiUtils.h"
#include "OffscreenArgs.h"
#include "Registry.h"
#include "TrayHandler.h"
#include "WindowRegistry.h"
#include "transfers/TransferManager.h"

// The program object of the tests: start-up blocks empty, the reactions
// reachable.
class TestGuiApplication : public Coregui::GuiApplication {
    Q_OBJECT
public:
    explicit TestGuiApplication(const QString& id, int argc = OffscreenArgs::argc(),
                                char** argv = OffscreenArgs::argv())
        : GuiApplication(id, argc, argv) {
        Core::setApplication(this);
    }
    ~TestGuiApplication() override {
        if (Core::Application::instance() == this) Core::setApplication(nullptr);
    }

    void initialize() override {}
    void shutdown() override {}
    void uninstall() override {}
    void loadConfiguration() override {}
    void createShellHelper() override {}
    QString userAgent() override { return QStringLiteral("TavelaTest/1.0"); }
    QString productName() override { return QStringLiteral("Tavela Test"); }

    using GuiApplication::onAuthenticationRequired;
    using GuiApplication::onDownloadsFolderRequired;
    using GuiApplication::onInboxEvent;
    using GuiApplication::onPassphraseRequired;
    using GuiApplication::onSyncEvent;
    using GuiApplication::onTransferAdded;
    using GuiApplication::onTransferCompleted;
    using GuiApplication::onTransferRemoved;

protected slots:
    void postStartup() override {}
};

class GuiAppFixture : public AppFrame<TestGuiApplication> {
protected:
    GuiAppFixture() : AppFrame("drive_app") {}

    // The GUI application object makes the process's Qt application itself.
    TestGuiApplication* newApp() override { return new TestGuiApplication(QStringLiteral("drive-app-test")); }

    void SetUp() override {
        AppFrame::SetUp();
        utils = Coregui::GuiUtils::instance();
        utils->setAnswerer([this](const Coregui::ModalRequest& request) {
            requests.push_back(request);
            return answer(request);
        });
        // As the program's start-up connects them.
        QObject::connect(utils, &Coregui::GuiUtils::beginModal, app.get(), &Coregui::GuiApplication::onBeginModal);
        QObject::connect(utils, &Coregui::GuiUtils::endModal, app.get(), &Coregui::GuiApplication::onEndModal);
        tray = new Coregui::DriveTrayHandler();
        Coregui::setTrayHandler(tray);
        tray->setApplication(app.get());
        tray->setClock([this] { return clockMs; });
        tray->createActions();
        app->setTrayHandler(tray);
    }

    void TearDown() override {
        Coregui::releaseWindows();
        // What the end of the event loop does before the program's Qt
        // application goes: windows whose deletion was asked for go now,
        // not with a later case's application.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppFrame::TearDown();
    }

    // Moves the tray's clock past its gap between two messages.
    void later() { clockMs += 60000; }

    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
    Coregui::GuiUtils* utils = nullptr;
    Coregui::DriveTrayHandler* tray = nullptr;
    qint64 clockMs = 1000000;
    // What the answerer gives; Accepted by default.
    std::function<Coregui::ModalAnswer(const Coregui::ModalRequest&)> answer = [](const Coregui::ModalRequest&) {
        Coregui::ModalAnswer a;
        a.result = QDialog::Accepted;
        return a;
    };
    std::vector<Coregui::ModalRequest> requests;
};

// With the program's transfer manager, whose queue starts nothing by itself.
class TransfersAppFixture : public GuiAppFixture {
protected:
    void SetUp() override {
        GuiAppFixture::SetUp();
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
    }
    void TearDown() override {
        transfers.reset();
        GuiAppFixture::TearDown();
    }

    QSharedPointer<Core::TransferManager> transfers;
};
