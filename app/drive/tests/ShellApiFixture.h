// The frame of the shell's local API tests: the application object of the
// drive tests (offscreen Qt, temporary home, the answerer that records every
// modal run, the program's tray handler), the program's loopback HTTP server
// with the shell's handler factories under their prefixes, and a blocking
// loopback client that presents the per-run key read from the published
// "http.uri" where a test asks for it.
#pragma once

#include <QFile>
#include <QStringList>
#include <QSystemTrayIcon>

#include <string>

#include "DriveHandlerFactories.h"
#include "GuiAppFixture.h"
#include "HttpServer.h"
#include "localapi_support.h"

// The program's tray handler, noting the icon of the last message it was
// asked for.
class IconNotingTray : public Coregui::DriveTrayHandler {
public:
    void showTrayMessage(int icon, const QString& message, const QString& title, int kind, bool force) override {
        lastIcon = icon;
        lastTitle = title;
        Coregui::DriveTrayHandler::showTrayMessage(icon, message, title, kind, force);
    }
    int lastIcon = -1;
    QString lastTitle;
};

class ShellApiFixture : public GuiAppFixture {
protected:
    void SetUp() override {
        GuiAppFixture::SetUp();
        // The fixture's tray gives way to one that notes the icon.
        notingTray = new IconNotingTray();
        Coregui::setTrayHandler(notingTray);
        notingTray->setApplication(app.get());
        notingTray->setClock([this] { return clockMs; });
        notingTray->createActions();
        app->setTrayHandler(notingTray);
        tray = notingTray;

        server.reset(new Core::HttpServer());
        server->listen(0);
        server->registerHandler(QStringLiteral("/v5/crateo"), new Core::CrateoHttpHandlerFactory());
        server->registerHandler(QStringLiteral("/v4/windows"), new Coregui::WindowsHttpHandlerFactory());
        server->registerHandler(QStringLiteral("/v5/notifications"), new Coregui::NotificationsHttpHandlerFactory());
        key = publishedKey();
        ASSERT_EQ(36u, key.size());
    }
    void TearDown() override {
        if (server) server->close();
        server.reset();
        // Queued window operations of the last request run before the
        // windows go.
        settle();
        GuiAppFixture::TearDown();
    }

    // The second line of the published location file.
    static std::string publishedKey() {
        QFile file(Core::HttpServer::locationDirectory() + QLatin1Char('/') + Core::HttpServer::locationFileName());
        if (!file.open(QIODevice::ReadOnly)) return std::string();
        const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        return lines.size() > 1 ? lines.at(1).trimmed().toStdString() : std::string();
    }

    // One request over a real loopback connection; the key as a bearer
    // header when withKey, extra header lines as given.
    localapi::Answer call(const std::string& method, const std::string& target, const std::string& body = std::string(),
                          bool withKey = true, const std::string& extraHeaders = std::string()) {
        std::string headers = "Host: 127.0.0.1:" + std::to_string(server->serverPort()) + "\r\n";
        if (withKey) headers += "Authorization: Bearer " + key + "\r\n";
        headers += extraHeaders;
        const std::string bytes = method + " " + target + " HTTP/1.1\r\n" + headers +
                                  "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        localapi::RawClient client;
        client.pieces = {bytes};
        client.start(server->serverPort());
        if (!localapi::spinUntil([&] { return client.done.load(); })) return localapi::Answer();
        client.thread.join();
        return localapi::parseAnswer(client.received);
    }

    // Runs what the handlers queued for after their answers.
    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    static QString userMessage(const localapi::Answer& a) {
        return a.json().value("error").toObject().value("user_message").toString();
    }

    IconNotingTray* notingTray = nullptr;
    std::unique_ptr<Core::HttpServer> server;
    std::string key;
};
