// The cloud Files inbox task as the package-inbox manager makes it: chosen
// for a cloud Files account, a kind of package inbox task under its own Qt
// class name, and answering what was downloaded by package id alone. Then
// whole checks against the API stand-in on the real data file and password
// store: the downloads a check hands to the transfer manager and what each
// carries, what the inbox records, the packages it passes over, a refused
// hand-over, and the failed checks with the states they leave.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "CrateoInboxManager.h"
#include "FilesApi.h"
#include "FilesFeedTestSupport.h"
#include "FilesPackageTransfer.h"
#include "InboxTestSupport.h"
#include "accounts/FilesInboxTask.h"
#include "model/Account.h"
#include "qk/KVDatabase.h"

namespace {

class FilesInboxTaskTest : public AppFixture {};

TEST_F(FilesInboxTaskTest, ChosenForCloudAccountsAndActsAsAnInbox) {
    Core::setPayloadFolder(dir("payload"));
    auto cloud = Core::AccountManager::createAccount("Cloud", "https://acme.files.tavela.example", "u", "p");
    auto other = Core::AccountManager::createAccount("Server", "https://files.example.test", "u", "p");
    ASSERT_TRUE(cloud->isCloudAccount());

    auto task = Core::CrateoInboxManager::createTask(cloud);
    auto* files = qobject_cast<Core::FilesInboxTask*>(task.get());
    ASSERT_TRUE(files);
    EXPECT_STREQ(files->metaObject()->className(), "Core::FilesInboxTask");
    EXPECT_TRUE(files->inherits("Core::CrateoInboxTask"));
    EXPECT_EQ(files->account(), cloud);
    EXPECT_EQ(files->properties()->name(), "Cloud Inbox");

    files->properties()->setSequenceId(5);
    files->properties()->addPackageDownloaded("pkg-9");
    struct Case {
        quint64 sequence;
        const char* id;
        bool downloaded;
    } cases[] = {{5, "new", false}, {4, "new", false}, {6, "pkg-9", true}, {7, "PKG-9", false}};
    for (const Case& c : cases) EXPECT_EQ(files->isDownloaded(c.sequence, c.id), c.downloaded) << c.sequence << c.id;

    EXPECT_FALSE(qobject_cast<Core::FilesInboxTask*>(Core::CrateoInboxManager::createTask(other).get()));
    Core::setPayloadFolder(QString());
}

using filestest::Package;
using filestest::Workspace;

qint64 ms(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toMSecsSinceEpoch(); }

class FilesInbox : public inboxtest::InboxFixture {
protected:
    static void SetUpTestSuite() {
        InboxFixture::SetUpTestSuite();
        filestest::registerFilesApi();
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::Files::V2::FilesApi>(
            std::make_shared<Tavela::Files::V2::FilesApi>());
    }
    void SetUp() override {
        InboxFixture::SetUp();
        filestest::NullSwitch::clear();
        Tavela::Http::HttpClient::setProxy(false, Tavela::Http::HttpUrl(), "", "");
        cloud = addAccount("Cloud", "https://acme.files.tavela.example", false);
        Core::FilesServiceDiscovery files;
        files.addService(Core::FilesServiceDiscovery::kApiUrl, QString::fromStdString(stub->baseUrl()));
        files.addService(Core::FilesServiceDiscovery::kSelfData,
                         QString::fromStdString(filestest::selfJson("u1", "u1")));
        cloud->setFilesServiceDiscovery(files);
        manager = Core::getCrateoInboxManager();
        manager->initialize();
        auto made = Core::CrateoInboxManager::createTask(cloud);
        task = std::dynamic_pointer_cast<Core::FilesInboxTask>(made);
        ASSERT_TRUE(task);
        downloads = dir("d");
        auto p = task->properties();
        p->setDownloadDir(downloads);
        p->setStartFrom(0);
        p->setValue("passphrase", "stored-secret");
        p->setValue("passphrase_enabled", false);
        manager->insert(made);
        // W1 is the user's, W2 is not; two packages from u2 in W1.
        filestest::serveAccount(*stub, {{"W1", "Team: A?"}, {"W2", "Other", false, "N2"}});
        p2 = {"P2", "Q3/report.", "2024-01-02T00:00:00Z"};
        p1 = {"P1", "r", "2024-01-01T00:00:00Z"};
        filestest::servePackages(*stub, "W1", 1, {p2, p1}, 2);
    }
    void TearDown() override {
        if (manager) manager->shutdown();
        task.reset();
        manager.reset();
        cloud.reset();
        filestest::NullSwitch::clear();
        InboxFixture::TearDown();
    }

    // One check, to its end.
    void checkOnce() {
        task->checkForNewPackages();
        ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    }
    void startAndWait() {
        task->start();
        ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    }
    QList<std::shared_ptr<Core::FilesPackageTransfer>> added(QSignalSpy& spy) {
        QList<std::shared_ptr<Core::FilesPackageTransfer>> out;
        for (const QList<QVariant>& call : spy)
            out << std::dynamic_pointer_cast<Core::FilesPackageTransfer>(transfers->item(call.at(0).toString()));
        return out;
    }
    // The download ends as the transfer program ends one.
    static void finish(const std::shared_ptr<Core::FilesPackageTransfer>& download) {
        download->properties()->setState(Core::TaskState::Finished);
    }
    void finishAll(QSignalSpy& spy) {
        for (const auto& download : added(spy)) finish(download);
    }
    static QStringList packageIds(const QList<std::shared_ptr<Core::FilesPackageTransfer>>& list) {
        QStringList out;
        for (const auto& t : list)
            out << t->properties()
                       ->tags()
                       .value("tavela")
                       .toMap()
                       .value("files")
                       .toMap()
                       .value("package_id")
                       .toString();
        return out;
    }
    size_t received(const std::string& path) {
        size_t n = 0;
        for (const auto& r : stub->requests())
            if (r.path == path || r.target == path) ++n;
        return n;
    }

    Core::SAccount cloud;
    QSharedPointer<Core::CrateoInboxManager> manager;
    std::shared_ptr<Core::FilesInboxTask> task;
    QString downloads;
    Package p1, p2;
};

TEST_F(FilesInbox, NewPackagesBecomeDownloadsOldestFirst) {
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    record();
    startAndWait();

    const auto list = added(spy);
    ASSERT_EQ(2, list.size());
    EXPECT_EQ(QStringList({"P1", "P2"}), packageIds(list));
    for (const auto& t : list) {
        SCOPED_TRACE(t->id().toStdString());
        const auto p = t->properties();
        EXPECT_EQ("n1.example", p->host());
        EXPECT_EQ("pull", p->operation());
        EXPECT_EQ("xfer", p->hostUser());
        EXPECT_EQ("public_key", p->authenticationMethod());
        EXPECT_EQ("bearer T", p->token());
        EXPECT_EQ(33001u, p->hostPort());
        EXPECT_EQ(QVariantList({QVariantMap{{"source", "contents"}, {"destination", "."}}}), p->paths());
        EXPECT_EQ(cloud->id(), p->accountId());
        EXPECT_TRUE(p->useAbsoluteDestinationPath());
        EXPECT_FALSE(p->allowDialogs());
        EXPECT_TRUE(p->passphrase().isEmpty());  // stored, but not enabled
        EXPECT_FALSE(p->contentProtection());
        EXPECT_TRUE(t->filesPackageProperties()->autoDownloaded());
        // The token is a secure key: it stays out of the stored row.
        QVariant row;
        ASSERT_EQ(0, Core::getKVDatabase()->get(Core::TransferManager::kTable, t->id(), row).code());
        EXPECT_FALSE(row.toMap().contains("token"));
        EXPECT_FALSE(QString::fromUtf8(QJsonDocument::fromVariant(row).toJson()).contains("bearer T"));
    }
    const QVariantMap files = list.last()->properties()->tags().value("tavela").toMap().value("files").toMap();
    const QVariantMap expectedFiles{
        {"access_id", "u1"},
        {"user_name", "User One"},
        {"node_id", "N-P2"},
        {"workspace_id", "W1"},
        {"workspace_name", "Team: A?"},
        {"files_transfer_action", "download_package"},
        {"package_name", "Q3/report."},
        {"package_note", "note"},
        {"package_id", "P2"},
        {"package_operation", "download"},
    };
    EXPECT_EQ(expectedFiles, files);
    const QVariantMap node = list.last()->properties()->tags().value("tavela").toMap().value("node").toMap();
    EXPECT_EQ((QVariantMap{{"access_key", "ak"}, {"file_id", "F-P2"}}), node);
    // Unsafe characters of both names give one folder inside the downloads.
    EXPECT_EQ(downloads + "/Team_ A_/Q3_report", list.last()->properties()->destinationRoot());
    EXPECT_EQ(downloads + "/Team_ A_/r", list.first()->properties()->destinationRoot());

    EXPECT_EQ(0u, received("/api/v1/nodes/N2"));
    EXPECT_EQ(0u, received(filestest::packagesTarget("W2", 1)));
    auto p = task->properties();
    // Recorded once downloaded, in completion order: never past one whose
    // download has not finished.
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());
    EXPECT_EQ(0u, p->sequenceId());
    finish(list.last());
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());
    EXPECT_EQ(0u, p->sequenceId());
    finish(list.first());
    EXPECT_EQ(QStringList({"P1", "P2"}), p->packagesDownloaded());
    EXPECT_EQ(quint64(ms("2024-01-02T00:00:00Z")), p->sequenceId());
    EXPECT_EQ("running", p->state());
    for (const QString& line : lines) EXPECT_FALSE(line.contains("bearer T")) << line.toStdString();

    // A second check: the processor gets the recorded ids and nothing is added.
    spy.clear();
    checkOnce();
    EXPECT_EQ(0, spy.count());
    EXPECT_TRUE(logged("Package id: P1 title: r has already been downloaded, skipping..."));
    EXPECT_TRUE(logged(QStringLiteral("No new packages found for account %1").arg(cloud->id())));
    EXPECT_EQ(QStringList({"P1", "P2"}), p->packagesDownloaded());
}

// Packages the inbox passes over, and what it records then.
TEST_F(FilesInbox, PackagesPassedOver) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QStringList downloaded;
        const char* line;
    } cases[] = {
        {"completed exactly at the start time",
         [this] { task->properties()->setStartFrom(ms("2024-01-01T00:00:00Z")); },
         {"P2"},
         "Published date "},
        {"the user's own package",
         [this] {
             task->properties()->setSkipOwnerPackages(true);
             Package own{"P3", "mine", "2024-01-03T00:00:00Z", "u1"};
             filestest::servePackages(*stub, "W1", 1, {own, p2, p1}, 3);
         },
         {"P1", "P2"},
         "Author id of package is the same as sender id, skipping..."},
        {"no own-package test without a self id",
         [this] {
             task->properties()->setSkipOwnerPackages(true);
             stub->route("GET", "/api/v1/self", 200, filestest::selfJson("", "u1"));
             Package blank{"P3", "blank", "2024-01-03T00:00:00Z", "~"};
             filestest::servePackages(*stub, "W1", 1, {blank, p1}, 2);
         },
         {"P1", "P3"},
         "Package author email: @example.test, id: "},
        {"a node without URL",
         [] { stub->route("GET", "/api/v1/nodes/N1", 200, "{\"url\":\"\",\"access_key\":\"ak-secret-9\"}"); },
         {},
         " Node url is empty.  Reponse: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        record();
        c.setUp();
        QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
        startAndWait();
        EXPECT_EQ(c.downloaded, packageIds(added(spy)));
        finishAll(spy);
        EXPECT_EQ(c.downloaded, task->properties()->packagesDownloaded());
        EXPECT_TRUE(logged(QString::fromLatin1(c.line))) << c.line;
        for (const QString& l : lines) EXPECT_FALSE(l.contains("ak-secret-9")) << l.toStdString();
        if (c.downloaded.isEmpty()) {
            EXPECT_EQ(0u, task->properties()->sequenceId());
            EXPECT_TRUE(logged(QStringLiteral("No new packages found for account %1").arg(cloud->id())));
        }
        // Back to the first state for the next case.
        task->stop();
        for (const auto& t : added(spy)) transfers->remove(t->id());
        task->properties()->setValue("packages_downloaded", QStringList());
        task->properties()->setSequenceId(0);
        task->properties()->setStartFrom(0);
        task->properties()->setSkipOwnerPackages(false);
        stopRecording();
        lines.clear();
        stub->clear();
        filestest::serveAccount(*stub, {{"W1", "Team: A?"}, {"W2", "Other", false, "N2"}});
        filestest::servePackages(*stub, "W1", 1, {p2, p1}, 2);
    }
}

// "packages_downloaded" keeps the latest 1001 ids; a refused hand-over is
// not recorded, so the next check offers the package again.
TEST_F(FilesInbox, WhatTheInboxRecords) {
    QStringList earlier;
    for (int i = 0; i < 1000; ++i) earlier << QStringLiteral("old-%1").arg(i);
    task->properties()->setValue("packages_downloaded", earlier);
    transfers->setMaxVisible(1);  // the second hand-over is refused
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    startAndWait();
    EXPECT_EQ(QStringList({"P1"}), packageIds(added(spy)));
    finishAll(spy);
    QStringList recorded = task->properties()->packagesDownloaded();
    EXPECT_EQ(1001, recorded.size());
    EXPECT_EQ("old-0", recorded.first());
    EXPECT_EQ("P1", recorded.last());
    EXPECT_EQ(quint64(ms("2024-01-01T00:00:00Z")), task->properties()->sequenceId());

    transfers->setMaxVisible(100);
    spy.clear();
    checkOnce();
    EXPECT_EQ(QStringList({"P2"}), packageIds(added(spy)));
    finishAll(spy);
    recorded = task->properties()->packagesDownloaded();
    EXPECT_EQ(1001, recorded.size());
    EXPECT_EQ("old-1", recorded.first());
    EXPECT_EQ((QStringList{"P1", "P2"}), recorded.mid(999));
    EXPECT_EQ(quint64(ms("2024-01-02T00:00:00Z")), task->properties()->sequenceId());
}

// A package whose download failed is not recorded, nor any completed after
// it; a later check adds neither again, as their downloads exist, and both
// are recorded, and stored, once the failed one has finished.
TEST_F(FilesInbox, APackageIsRecordedOnlyOnceItsDownloadHasFinished) {
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    record();
    startAndWait();
    const auto list = added(spy);
    ASSERT_EQ(QStringList({"P1", "P2"}), packageIds(list));
    list.first()->properties()->setState(Core::TaskState::Failed);
    finish(list.last());
    auto p = task->properties();
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());
    EXPECT_EQ(0u, p->sequenceId());

    spy.clear();
    checkOnce();
    EXPECT_EQ(0, spy.count());
    EXPECT_TRUE(logged("Package P1 has a download already, skipping..."));
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());

    finish(list.first());
    EXPECT_EQ(QStringList({"P1", "P2"}), p->packagesDownloaded());
    EXPECT_EQ(quint64(ms("2024-01-02T00:00:00Z")), p->sequenceId());
    QVariant row;
    ASSERT_EQ(0, Core::getKVDatabase()->get(Core::CrateoInboxManager::kTable, task->id(), row).code());
    EXPECT_EQ(QStringList({"P1", "P2"}), row.toMap().value("packages_downloaded").toStringList());
}

// A download the user removed neither holds its package nor holds back the
// record of those completed after it; a later check offers it again.
TEST_F(FilesInbox, ARemovedDownloadIsOfferedAgainAndHoldsNothingBack) {
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    startAndWait();
    const auto list = added(spy);
    ASSERT_EQ(QStringList({"P1", "P2"}), packageIds(list));
    list.first()->properties()->setState(Core::TaskState::Failed);
    transfers->remove(list.first()->id());
    finish(list.last());
    EXPECT_EQ(QStringList({"P2"}), task->properties()->packagesDownloaded());
    spy.clear();
    checkOnce();
    EXPECT_EQ(QStringList({"P1"}), packageIds(added(spy)));
}

// Names longer than a file name may be: the workspace's and the package's
// folders are each cut to 255 bytes between characters.
TEST_F(FilesInbox, NamesTooLongForAFileNameAreCutToTheLimit) {
    std::string accented;
    for (int i = 0; i < 130; ++i) accented += "\xc3\xa9";
    filestest::serveAccount(*stub, {{"W1", accented}});
    filestest::servePackages(*stub, "W1", 1, {{"P3", std::string(300, 'T'), "2024-01-03T00:00:00Z"}}, 1);
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    startAndWait();
    const auto list = added(spy);
    ASSERT_EQ(1, list.size());
    EXPECT_EQ(downloads + "/" + QString::fromStdString(accented.substr(0, 254)) + "/" + QString(255, 'T'),
              list.first()->properties()->destinationRoot());
}

// A failed check: refused credentials stop the checking, anything else
// retries after the (shortened) delay; a check that then ends well turns
// "failed" into "stopped" and "retrying" into "running".
TEST_F(FilesInbox, FailedChecksAndTheStatesAfterThem) {
    struct Case {
        const char* name;
        int status;
        const char* state;
        const char* message;
        bool timerRuns;
        const char* after;
    } cases[] = {
        {"refused credentials", 401, "failed",
         "Username or password not accepted, please check credentials and restart this Inbox.", false, "stopped"},
        {"any other failure", 500, "retrying", "Could not start automatic checking for packages.", true, "running"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->route("GET", "/api/v1/self", c.status, "{}");
        task->setRetryDelay(60 * 60 * 1000);  // the retry itself is run by hand
        startAndWait();
        EXPECT_EQ(c.state, task->properties()->state());
        EXPECT_EQ(c.message, task->properties()->errorMessage());
        EXPECT_EQ(c.message, cloud->properties()->errorMessage());
        EXPECT_EQ(c.timerRuns, task->isTimerActive());
        if (c.timerRuns) {
            EXPECT_EQ(60 * 60 * 1000, task->scheduledInterval());
        }

        stub->route("GET", "/api/v1/self", 200, filestest::selfJson("u1", "u1"));
        checkOnce();
        EXPECT_EQ(c.after, task->properties()->state());
        for (const auto& t : transfers->itemList()) t->properties()->setState(Core::TaskState::Finished);
        EXPECT_EQ(QStringList({"P1", "P2"}), task->properties()->packagesDownloaded());
        task->stop();
        task->properties()->setValue("packages_downloaded", QStringList());
        task->properties()->setSequenceId(0);
        for (const auto& t : transfers->itemList()) transfers->remove(t->id());
    }
}

// The retry runs by itself after the delay and ends "running".
TEST_F(FilesInbox, TheRetryChecksAgain) {
    Tavela::Testing::StubAnswer failure, self;
    failure.status = 500;
    self.body = filestest::selfJson("u1", "u1");
    stub->route("GET", "/api/v1/self", {failure, self});
    task->setRetryDelay(1);
    QSignalSpy states(task.get(), &Core::CrateoInboxTask::statusChanged);
    task->start();
    ASSERT_TRUE(waitUntil([&]() { return transfers->count() == 2; }));
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    QStringList seen;
    for (const QList<QVariant>& call : states) seen << call.at(1).toString();
    EXPECT_EQ(QStringList({"running", "checking", "failed", "retrying", "checking", "running"}), seen);
}

}  // namespace

namespace {

// An enabled passphrase goes to every download, as a secure key: the
// stored rows carry it nowhere.
TEST_F(FilesInbox, AnEnabledPassphraseGoesWithEveryDownload) {
    task->properties()->setValue("passphrase_enabled", true);
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    startAndWait();
    const auto list = added(spy);
    ASSERT_EQ(2, list.size());
    for (const auto& t : list) {
        EXPECT_EQ("stored-secret", t->properties()->passphrase());
        QVariant row;
        ASSERT_EQ(0, Core::getKVDatabase()->get(Core::TransferManager::kTable, t->id(), row).code());
        EXPECT_FALSE(QString::fromUtf8(QJsonDocument::fromVariant(row).toJson()).contains("stored-secret"));
    }
    QVariant inbox;
    ASSERT_EQ(0, Core::getKVDatabase()->get(Core::CrateoInboxManager::kTable, task->id(), inbox).code());
    EXPECT_FALSE(QString::fromUtf8(QJsonDocument::fromVariant(inbox).toJson()).contains("stored-secret"));
}

// Entries that are not Files packages (or none at all) are logged and
// passed over; the task deletes them like the others.
TEST_F(FilesInbox, EntriesOfAnotherKind) {
    record();
    auto* plain = new Qk::Syndication::AtomEntry();
    plain->setId("plain");
    QPointer<Qk::Syndication::AtomEntry> plainWatch(plain);
    const QList<Qk::Syndication::AtomEntry*> entries{nullptr, plain};
    ASSERT_TRUE(QMetaObject::invokeMethod(task.get(), "onProcessedEntries", Qt::DirectConnection,
                                          Q_ARG(QList<Qk::Syndication::AtomEntry*>, entries)));
    EXPECT_EQ(2, count("Entry is Null, skipping..."));
    EXPECT_TRUE(plainWatch.isNull());
    EXPECT_TRUE(logged(QStringLiteral("No new packages found for account %1").arg(cloud->id())));
    EXPECT_TRUE(task->properties()->packagesDownloaded().isEmpty());
}

}  // namespace
