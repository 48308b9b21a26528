// Handing files and folders to the desktop, on the application object in a
// temporary home: the reveal (through the platform's show-item recorder,
// and the opener program when no file manager service answers), how far it
// climbs from a path that went, revealing a decrypted transfer, the
// decryption tool started as a child process (the stand-in) and its start
// failure, a finished download opened with its origin mark on real
// extended attributes, the log folder, and nothing at all while a modal
// dialog is open. Opened URLs reach a "file" URL handler of the test.
#include <QDBusConnection>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <sys/xattr.h>

#include "GuiAppFixture.h"
#include "OpenFiles.h"
#include "qk/Utils.h"
#include "transfers/Transfer.h"
#include "transfers/TransferManager.h"

extern "C" {
#include "plat_shellsvc.h"
#include "plat_zone.h"
}

namespace {

// Records the URLs the desktop services are asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A file manager on a private session bus: it answers ShowItems on its own
// thread, as the desktop's file manager would from its process.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList uris() {
        QMutexLocker hold(&lock);
        return shown;
    }
public slots:
    void ShowItems(const QStringList& items, const QString&) {
        QMutexLocker hold(&lock);
        shown += items;
    }

private:
    QMutex lock;
    QStringList shown;
};

class PrivateBus {
public:
    explicit PrivateBus(const QString& folder) {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                      QStringLiteral("--address=unix:path=") + folder + QStringLiteral("/bus")});
        if (daemon.waitForStarted(10000) && daemon.waitForReadyRead(10000))
            address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus() {
        if (thread.isRunning()) {
            QMetaObject::invokeMethod(
                &manager, [] { QDBusConnection::disconnectFromBus(QStringLiteral("fm")); },
                Qt::BlockingQueuedConnection);
            thread.quit();
            thread.wait();
        }
        daemon.kill();
        daemon.waitForFinished(10000);
    }
    // Offers the file manager service on the bus; false when it could not.
    bool offerFileManager() {
        manager.moveToThread(&thread);
        thread.start();
        bool ok = false;
        QMetaObject::invokeMethod(
            &manager,
            [&] {
                QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("fm"));
                ok = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.FileManager1")) &&
                     bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                        QDBusConnection::ExportAllSlots);
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }

    QProcess daemon;
    QString address;
    QThread thread;
    FakeFileManager manager;
};

void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList shown() {
    QStringList out;
    for (size_t i = 0; i < plat_showitem_count(); ++i) {
        char path[4096];
        if (plat_showitem_get(i, path, sizeof path) == 0) out.append(QFile::decodeName(path));
    }
    return out;
}

QString zoneMark(const QString& path) {
    char url[4096];
    if (plat_zone_read(QFile::encodeName(path).constData(), url, sizeof url) != 0) return QString();
    return QString::fromUtf8(url);
}

// Whether the file system under the folder keeps user attributes.
bool takesUserAttributes(const QString& folder) {
    const QString probe = folder + QStringLiteral("/.xattr-probe");
    touch(probe);
    const bool ok = setxattr(QFile::encodeName(probe).constData(), "user.tv.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return ok;
}

class OpenFilesTest : public GuiAppFixture {
protected:
    void SetUp() override {
        GuiAppFixture::SetUp();
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        plat_showitem_set_recording(1);
        transfers = Core::getTransferManager();
        transfers->setMaxConcurrent(0);
        record();
    }
    void TearDown() override {
        plat_showitem_set_recording(0);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        Coregui::setRevealBackend(Coregui::RevealBackend());
        Tav::Core::Utils::setProgramFolder(QString());
        transfers.reset();
        GuiAppFixture::TearDown();
    }

    bool waitUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 3000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(5);
        }
        return condition();
    }

    void addDownload(const QString& id, const QString& root, const QString& file, bool openWhenDone) {
        auto t = std::make_shared<Core::Transfer>(
            QVariantMap{{"id", id},
                        {"operation", "pull"},
                        {"state", "finished"},
                        {"host", "files.example.test"},
                        {"destination_root", root},
                        {"paths", QVariantList{QVariantMap{{"source", file}, {"destination", file}}}},
                        {"open_when_done", openWhenDone}});
        transfers->insert(t);
    }

    UrlCatcher catcher;
    QSharedPointer<Core::TransferManager> transfers;
};

TEST_F(OpenFilesTest, TheRevealClimbsAtMostTenParentsOfAPathThatWent) {
    const QString base = dir("tree");
    touch(base + "/file.txt");
    QString ten = base, eleven = base + "/x";
    for (int i = 1; i <= 10; ++i) {
        ten += QStringLiteral("/l%1").arg(i);
        eleven += QStringLiteral("/l%1").arg(i);
    }
    EXPECT_EQ(0, Coregui::BrowseToFile(base + "/file.txt"));
    EXPECT_EQ(0, Coregui::BrowseToFile(ten));
    EXPECT_EQ(0, Coregui::BrowseToFile(eleven));
    // Ten levels up the path exists; eleven levels deep, the tenth parent is
    // still missing and is used as it is.
    EXPECT_EQ((QStringList{base + "/file.txt", base + "/", base + "/x/"}), shown());
    EXPECT_TRUE(logged(QStringLiteral("BrowseToFile %1.").arg(QDir::toNativeSeparators(base + "/"))));
    EXPECT_EQ(Coregui::BrowseNoPath, Coregui::BrowseToFile(QString()));
}

TEST_F(OpenFilesTest, WithoutAFileManagerServiceTheOpenerShowsTheFolder) {
    plat_showitem_set_recording(0);
    const QString out = dir("opener.out");
    const QString opener = dir("opener.sh");
    QFile script(opener);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(
        QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1.part' && mv '%1.part' '%1'\n").arg(out).toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    Coregui::RevealBackend backend;
    backend.busAddress = QStringLiteral("unix:path=") + dir("no-bus");  // no bus there
    backend.opener = opener;
    Coregui::setRevealBackend(backend);

    const QString file = dir("shown/report.pdf");
    touch(file);
    EXPECT_EQ(0, Coregui::BrowseToFile(file));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(out); }));
    QFile result(out);
    ASSERT_TRUE(result.open(QIODevice::ReadOnly));
    EXPECT_EQ(dir("shown") + "\n", QString::fromUtf8(result.readAll()));

    backend.opener = dir("no-such-opener");
    Coregui::setRevealBackend(backend);
    EXPECT_EQ(Coregui::BrowseNotShown, Coregui::BrowseToFile(file));
}

TEST_F(OpenFilesTest, TheSessionBusFileManagerShowsTheItemSelected) {
    plat_showitem_set_recording(0);
    QDir().mkpath(dir("bus"));
    PrivateBus bus(dir("bus"));
    ASSERT_FALSE(bus.address.isEmpty());
    Coregui::RevealBackend backend;
    backend.busAddress = bus.address;
    backend.opener = dir("no-such-opener");  // never used while the service answers
    Coregui::setRevealBackend(backend);

    // No file manager on the bus yet: the opener is tried and fails.
    const QString file = dir("shown/report 1.pdf");
    touch(file);
    EXPECT_EQ(Coregui::BrowseNotShown, Coregui::BrowseToFile(file));

    ASSERT_TRUE(bus.offerFileManager());
    EXPECT_EQ(0, Coregui::BrowseToFile(file));
    EXPECT_EQ(QStringList{QUrl::fromLocalFile(file).toString()}, bus.manager.uris());
}

TEST_F(OpenFilesTest, RevealingADecryptedTransferShowsThePlainFile) {
    const QString root = dir("downloads");
    touch(root + "/report.pdf");
    addDownload("gone", root, "report.pdf.tavela-env", false);
    touch(root + "/kept.pdf.tavela-env");
    touch(root + "/kept.pdf");
    addDownload("kept", root, "kept.pdf.tavela-env", false);

    app->exploreTransfer(QStringLiteral("gone"));
    app->exploreTransfer(QStringLiteral("kept"));
    app->exploreTransfer(QStringLiteral("no-such-transfer"));
    EXPECT_EQ((QStringList{root + "/report.pdf", root + "/kept.pdf.tavela-env"}), shown());
    EXPECT_TRUE(logged(QStringLiteral("Explore Path: %1").arg(root + "/report.pdf.tavela-env")));
    EXPECT_TRUE(logged(QStringLiteral("Opening in file viewer: %1").arg(root + "/report.pdf")));
}

TEST_F(OpenFilesTest, AFinishedDownloadOpensThePlainFileAndBothAreMarked) {
    const QString root = dir("downloads");
    touch(root + "/report.pdf.tavela-env");
    touch(root + "/report.pdf");
    touch(root + "/plain.txt");
    addDownload("enc", root, "report.pdf.tavela-env", true);
    addDownload("plain", root, "plain.txt", true);
    addDownload("quiet", root, "quiet.txt", false);
    touch(root + "/quiet.txt");

    app->onTransferCompleted(QStringLiteral("enc"));
    app->onTransferCompleted(QStringLiteral("plain"));
    app->onTransferCompleted(QStringLiteral("quiet"));
    EXPECT_EQ((QList<QUrl>{QUrl::fromLocalFile(root + "/report.pdf"), QUrl::fromLocalFile(root + "/plain.txt")}),
              catcher.urls);
    if (!takesUserAttributes(root)) GTEST_SKIP() << "no user attributes on " << root.toStdString();
    for (const char* file : {"/report.pdf.tavela-env", "/report.pdf", "/plain.txt"})
        EXPECT_EQ(QStringLiteral("https://files.example.test"), zoneMark(root + file)) << file;
    EXPECT_EQ(QString(), zoneMark(root + "/quiet.txt"));

    // No user information ever reaches the mark; a file that is not there is
    // neither marked nor opened.
    touch(root + "/secret.txt");
    Coregui::markAsDownloaded(root + "/secret.txt", QStringLiteral("https://ann:pw@files.example.test/x"));
    EXPECT_EQ(QStringLiteral("https://files.example.test/x"), zoneMark(root + "/secret.txt"));
    catcher.urls.clear();
    Coregui::openDownloadedFile(QStringLiteral("file://") + root + "/missing.txt");
    EXPECT_TRUE(catcher.urls.isEmpty());
}

TEST_F(OpenFilesTest, TheDecryptionToolStartsAsItsOwnProcess) {
    const QString programs = dir("program files");
    QDir().mkpath(programs);
    const QString tool = programs + "/tavelacrypt";
    ASSERT_TRUE(QFile::link(QStringLiteral(TV_TAVELACRYPT_PROGRAM), tool));
    Tav::Core::Utils::setProgramFolder(programs);

    app->launchCrypt();
    EXPECT_TRUE(logged(QStringLiteral("Launching Crypt: \"%1\" ").arg(tool)));
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Tavela Crypt from menu closed.")); }));
    QFile args(tool + ".args");
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(QByteArray("0\n"), args.readAll());  // started with no arguments
    EXPECT_FALSE(logged(QStringLiteral("Decryption failed.")));

    // A tool that is not there.
    Tav::Core::Utils::setProgramFolder(dir("empty"));
    app->launchCrypt();
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("Decryption failed.")); }));
}

TEST_F(OpenFilesTest, WhileAModalDialogIsOpenNothingIsOpened) {
    const QString programs = dir("programs");
    QDir().mkpath(programs);
    ASSERT_TRUE(QFile::link(QStringLiteral(TV_TAVELACRYPT_PROGRAM), programs + "/tavelacrypt"));
    Tav::Core::Utils::setProgramFolder(programs);
    utils->enterModal();
    app->launchCrypt();
    app->openLogFolder();
    app->openPayloadFolder();
    utils->leaveModal();
    QCoreApplication::processEvents();
    EXPECT_FALSE(logged(QStringLiteral("Launching Crypt")));
    EXPECT_TRUE(catcher.urls.isEmpty());

    app->openLogFolder();
    ASSERT_EQ(1, catcher.urls.size());
    EXPECT_EQ(QUrl::fromLocalFile(app->logPath()), catcher.urls[0]);
    EXPECT_TRUE(logged(QStringLiteral("Opening folder: %1").arg(app->logPath())));
}

}  // namespace

#include "open_files_test.moc"

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_GuiAppFixture.cpp"
