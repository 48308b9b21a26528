// What the send window's tests share: the Files and Node clients over the
// stand-in's HTTP services, a sign-on adapter that counts token refreshes,
// prompts that answer in place of the user, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

#include "FilesApi.h"
#include "GuiTest.h"
#include "HttpClient.h"
#include "SendToPrompts.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "model/CoreServices.h"
#include "node/NodeApi.h"

namespace sendtest {

inline void registerFilesClients() {
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<Tavela::Http::CurlInitializer>()) Tavela::Testing::registerStubHttpServices();
    if (!ServiceLocator::isRegistered<Tavela::Files::V2::FilesApi>())
        ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(std::make_shared<Tavela::Files::V2::FilesApi>());
    if (!ServiceLocator::isRegistered<Tavela::Node::V2::NodeApi>())
        ServiceLocator::registerInstance<Tavela::Node::V2::NodeApi>(std::make_shared<Tavela::Node::V2::NodeApi>());
}

// Every account's token is the same secret; each refresh is counted, and
// those made on the GUI thread.
class CountingSso : public Core::ISsoAdapter {
public:
    static constexpr const char* kToken = "tok-SECRET-4711";
    QString refreshToken(const QString&, int, bool) override {
        ++refreshes;
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++refreshesOnGuiThread;
        return QString::fromLatin1(kToken);
    }
    QString authenticatedUserName(const QString&, int) override { return QStringLiteral("sso-user"); }
    std::atomic<int> refreshes{0};
    std::atomic<int> refreshesOnGuiThread{0};
};

// Answers every prompt at once and keeps what was asked.
class ScriptedPrompts : public Coregui::SendToPrompts {
public:
    void showError(const QString& text, QWidget* parent) override {
        errors << text;
        if (!errorShot.isEmpty()) {
            std::unique_ptr<QMessageBox> box(makeErrorBox(text, parent));
            box->setWindowModality(Qt::NonModal);
            Tavela::Testing::showAndWait(box.get());
            Tavela::Testing::keepScreenshot(box.get(), errorShot);
            errorShot.clear();
        }
    }
    bool askPassphrase(QString* passphrase, QWidget*) override {
        ++passphraseAsked;
        if (passphraseAnswer.isEmpty()) return false;
        *passphrase = passphraseAnswer;
        return true;
    }
    void runConflictBox(QDialog* box) override {
        if (auto* text = box->findChild<QPlainTextEdit*>()) conflicts << text->toPlainText();
        if (!conflictShot.isEmpty()) {
            Tavela::Testing::showAndWait(box);
            Tavela::Testing::keepScreenshot(box, conflictShot);
            conflictShot.clear();
        }
    }
    QStringList chooseFiles(const QString& title, const QString& start, QWidget*) override {
        choices << title + QLatin1Char('|') + start;
        return files;
    }
    QString chooseFolder(const QString& title, const QString& start, QWidget*) override {
        choices << title + QLatin1Char('|') + start;
        return folder;
    }

    QStringList errors;
    QStringList conflicts;
    QStringList choices;
    QStringList files;
    QString folder;
    QString passphraseAnswer;
    int passphraseAsked = 0;
    QString errorShot;
    QString conflictShot;
};

inline bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > seconds * 1000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Windows that closed themselves go now, as in the event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace sendtest
