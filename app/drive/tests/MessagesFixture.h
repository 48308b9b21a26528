// What the tests of the program's outside roads share: the program object
// offscreen in a temporary home (AppFrame), with the reactions these tests
// drive reachable, the real transfer and account managers on the data file,
// and a publish-subscribe client that speaks the frame over a QLocalSocket
// on the test's thread while the event loop runs.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringList>

#include <memory>
#include <string>

#include "AccountManagerFixture.h"
#include "ExternalTransferInfo.h"
#include "GuiUtils.h"
#include "OffscreenArgs.h"
#include "PubsubMessage.h"
#include "Registry.h"
#include "WindowRegistry.h"
#include "ZarurOzidevovide.h"
#include "qk/Keychain.h"
#include "transfers/TransferManager.h"

namespace msgtest {

class TestDrive : public Didez::ZarurOzidevovide {
public:
    TestDrive() : ZarurOzidevovide(OffscreenArgs::argc(), OffscreenArgs::argv()) { Core::setApplication(this); }
    ~TestDrive() override {
        if (Core::Application::instance() == this) Core::setApplication(nullptr);
    }
    using ZarurOzidevovide::handleProtocolUrl;
    using ZarurOzidevovide::onMessageReceived;
    // The windows and the first turn of the loop are not these tests' subject.
    void postStartup() override {}
};

// The program object on its managers in a temporary home; nothing runs a
// transfer (no slot is free).
class DriveFixture : public AppFrame<TestDrive> {
protected:
    explicit DriveFixture(const char* name) : AppFrame(name) {}
    TestDrive* newApp() override { return new TestDrive(); }

    void SetUp() override {
        AppFrame::SetUp();
        QDir().mkpath(QFileInfo(app->dataFilePath()).absolutePath());
        Coregui::GuiUtils::instance()->setAnswerer([](const Coregui::ModalRequest&) { return Coregui::ModalAnswer(); });
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        record();
    }
    void TearDown() override {
        transfers.reset();
        accounts.reset();
        Coregui::releaseWindows();
        Core::releaseManagers();
        Qk::Core::Keychain::instance()->waitForBackground();
        AppFrame::TearDown();
    }

    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
    QSharedPointer<Core::TransferManager> transfers;
    QSharedPointer<Core::AccountManager> accounts;
};

// The text of a transfer report: the message's three members and the
// transfer's state under "properties".
inline QString reportText(const QString& type, const QString& messageId, const Core::ExternalTransferInfo& info) {
    const QJsonObject properties = QJsonDocument::fromJson(info.toJson().toUtf8()).object();
    QJsonObject message{{"id", messageId}, {"type", type}, {"data", QString()}, {"properties", properties}};
    return QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Indented));
}

// A client of the exchange as another program would write it: a Qt local
// socket, frames of a 16-bit count and the text as a data stream of
// version Qt_5_0 writes a string.
class FrameClient {
public:
    explicit FrameClient(const QString& path) {
        m_socket.connectToServer(path);
        m_connected = m_socket.waitForConnected(10000);
    }
    bool connected() const { return m_connected; }

    bool send(const QString& text) {
        QByteArray frame;
        QDataStream out(&frame, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_5_0);
        out << quint16(0) << text;
        out.device()->seek(0);
        out << quint16(frame.size() - 2);
        m_socket.write(frame);
        return m_socket.waitForBytesWritten(10000);
    }

    // The next frame's text, with the event loop running meanwhile (the
    // exchange answers from it); false after a generous bound.
    bool read(QString* text, int boundMs = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < boundMs) {
            if (takeFrame(text)) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (m_socket.bytesAvailable() == 0) m_socket.waitForReadyRead(5);
            m_buffer.append(m_socket.readAll());
        }
        return takeFrame(text);
    }
    // Sends a text and reads the answer as a JSON object (empty when none).
    QJsonObject ask(const QString& text) {
        QString answer;
        if (!send(text) || !read(&answer)) return QJsonObject();
        return QJsonDocument::fromJson(answer.toUtf8()).object();
    }
    // Lets the event loop run a while, keeping what arrives.
    void idle(int ms) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            m_socket.waitForReadyRead(5);
            m_buffer.append(m_socket.readAll());
        }
    }
    const QByteArray& pending() const { return m_buffer; }

private:
    bool takeFrame(QString* text) {
        if (m_buffer.size() < 2) return false;
        QDataStream in(m_buffer);
        in.setVersion(QDataStream::Qt_5_0);
        quint16 size = 0;
        in >> size;
        if (m_buffer.size() < 2 + size) return false;
        in >> *text;
        m_buffer.remove(0, 2 + size);
        return true;
    }

    QLocalSocket m_socket;
    bool m_connected = false;
    QByteArray m_buffer;
};

}  // namespace msgtest
