// What the worker tests share: the application frame, a folder with the
// transfer program's stand-in and its scenario (the test application runs
// the program from there), the real management server listening on the
// loopback address, a transfer record with paths in temp folders, and a
// worker whose protected parts a test may reach.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <functional>

#include "CoreAppFixture.h"
#include "DrexManagementServer.h"
#include "DrexmgrMessage.h"
#include "Settings.h"
#include "Transfer.h"
#include "TransferWorker.h"
#include "TvcpHarness.h"

namespace transfertest {

class TestWorker : public Core::TransferWorker {
public:
    using Core::TransferWorker::buildEnvironment;
    using Core::TransferWorker::onMgmtDisconnected;
    using Core::TransferWorker::onMgmtMessageReceived;
    using Core::TransferWorker::onProcessError;
    using Core::TransferWorker::TransferWorker;
    using Core::TransferWorker::validatePaths;
    bool hasProcess() const { return !_process.isNull(); }
    bool hasConnection() const { return !_mgmtConnection.isNull(); }
    qint64 processId() const { return _process ? _process->processId() : 0; }
    // Leaves the program's password question unanswered.
    bool holdPassword = false;

    // Feeds one message as the channel would.
    void feed(const QString& type, const QList<QPair<QString, QString>>& fields) {
        Tav::Drex::Mgr::DrexmgrMessage m;
        m.setType(type);
        for (const auto& f : fields) m.setValue(f.first, f.second);
        onMgmtMessageReceived(nullptr, &m);
    }

protected:
    void sendPasswordResponse() override {
        if (!holdPassword) Core::TransferWorker::sendPasswordResponse();
    }
};

class WorkerFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(folder.ok());
        Core::getSettings();
        app->setTransferProgramPath(QString::fromStdString(folder.program()));
        server = Core::getDrexManagementServer();
        server->initialize();
        ASSERT_NE(server->serverPort(), 0);
        QDir().mkpath(local("src"));
        QDir().mkpath(local("remote"));
    }
    void TearDown() override {
        if (server) server->shutdown();
        server.reset();
        AppFixture::TearDown();
    }

    QString local(const QString& name) const { return QString::fromStdString(folder.file(name.toStdString())); }
    void writeLocal(const QString& name, const QByteArray& data) const {
        QDir().mkpath(QFileInfo(local(name)).path());
        QFile f(local(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QByteArray readLocal(const QString& name) const {
        QFile f(local(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Scenario lines after the common ones (the remote folder, the password).
    void scenario(const std::string& more) const {
        folder.setScenario("[default]\npassword pw-1\nremote-root " + folder.file("remote") + "\n" + more);
    }

    // An upload of files below src to "/inbox".
    std::shared_ptr<Core::TransferProperties> upload(const QStringList& sources, const QString& id = "xfer-1") {
        QVariantList paths;
        for (const QString& s : sources) paths << QVariantMap{{"source", s}};
        auto p = std::make_shared<Core::TransferProperties>(QVariantMap{{"id", id},
                                                                        {"operation", "push"},
                                                                        {"host", "files.example.test"},
                                                                        {"host_user", "bob"},
                                                                        {"host_password", "pw-1"},
                                                                        {"source_root", local("src")},
                                                                        {"destination_root", "/inbox"},
                                                                        {"data_folder", local("data")},
                                                                        {"paths", paths}});
        return p;
    }

    // A download of listed paths below the remote folder's /srv into
    // destinationRoot.
    std::shared_ptr<Core::TransferProperties> download(const QStringList& sources, const QString& destinationRoot,
                                                       const QString& id = "xfer-1") {
        auto p = upload(sources, id);
        p->setOperation("pull");
        p->setSourceRoot("/srv");
        p->setDestinationRoot(destinationRoot);
        return p;
    }

    // Runs the event loop until the condition holds (generous bound; the
    // result is checked by the caller).
    static bool waitUntil(const std::function<bool()>& condition, int seconds = 60) {
        QElapsedTimer timer;
        timer.start();
        while (!condition()) {
            if (timer.elapsed() > seconds * 1000) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    tvcpharness::Record waitForRecord(const std::string& userStr, int n = 1) {
        tvcpharness::Record r;
        waitUntil([&]() {
            r = tvcpharness::readRecord(folder.recordPath(userStr, n));
            return r.exitCode >= 0;
        });
        return r;
    }
    // The record of a run named by its process id (runs without -u).
    tvcpharness::Record waitForOnlyRecord() {
        tvcpharness::Record r;
        waitUntil([&]() {
            const QStringList names =
                QDir(QString::fromStdString(folder.path())).entryList({"tvcp.record.*"}, QDir::Files);
            if (names.size() != 1) return false;
            r = tvcpharness::readRecord(folder.file(names.first().toStdString()));
            return r.exitCode >= 0;
        });
        return r;
    }
    static std::string b64(const QString& text) { return text.toUtf8().toBase64().toStdString(); }

    tvcpharness::TvcpFolder folder;
    QSharedPointer<Core::DrexManagementServer> server;
};

}  // namespace transfertest
