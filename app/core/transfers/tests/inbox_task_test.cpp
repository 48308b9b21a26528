// The package inbox task against a feed of the loopback API stand-in: the
// downloads it adds (in sequence order, what each carries, the folder
// names), what it records, the entries it passes over, the two kinds of feed
// error, a refused add, a signed-on account's token asked off the main
// thread, and its scheduling (values of the timer, never its
// timing).
#include <QSignalSpy>

#include <atomic>
#include <thread>

#include "CrateoTransfer.h"
#include "HeldSso.h"
#include "InboxTestSupport.h"
#include "model/PackageTransferProperties.h"

namespace {

using Core::CrateoInboxTask;
using Core::CrateoTransfer;
using inboxtest::Entry;
using inboxtest::InboxFixture;

class InboxTask : public InboxFixture {
protected:
    std::shared_ptr<CrateoInboxTask> makeTask(const QVariantMap& more = {}) {
        auto task = Core::CrateoInboxManager::createTask(account);
        for (auto it = more.begin(); it != more.end(); ++it) task->properties()->setValue(it.key(), it.value());
        return task;
    }
    // Starts the task and waits for its first check to end.
    void startAndWait(const std::shared_ptr<CrateoInboxTask>& task) {
        task->start();
        ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    }
    // The package downloads in the transfer manager, in the order added.
    QList<std::shared_ptr<CrateoTransfer>> added(QSignalSpy& spy) {
        QList<std::shared_ptr<CrateoTransfer>> out;
        for (const QList<QVariant>& call : spy)
            out << std::dynamic_pointer_cast<CrateoTransfer>(transfers->item(call.at(0).toString()));
        return out;
    }
    // The download ends as the transfer program ends one.
    static void finish(const std::shared_ptr<CrateoTransfer>& download) {
        download->properties()->setState(Core::TaskState::Finished);
    }
    void finishAll(QSignalSpy& spy) {
        for (const auto& download : added(spy)) finish(download);
    }
};

TEST_F(InboxTask, AddsDownloadsInSequenceOrderAndRecordsThem) {
    serve({{"p3", 30, "Third"}, {"p1", 10, "Plans: 2024/Q1"}, {"p2", 20, "Second"}});
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    record();
    auto task = makeTask({{"passphrase", "inbox-secret"}, {"passphrase_enabled", true}});
    startAndWait(task);

    const auto downloads = added(spy);
    ASSERT_EQ(downloads.size(), 3);
    QStringList order;
    for (const auto& d : downloads) order << d->packageValue("package_id").toString();
    EXPECT_EQ(order, QStringList({"p1", "p2", "p3"}));
    auto p = task->properties();
    // Recorded once downloaded, in sequence order: never past one whose
    // download has not finished.
    EXPECT_EQ(p->sequenceId(), 0u);
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());
    finish(downloads[1]);
    EXPECT_TRUE(p->packagesDownloaded().isEmpty());
    finish(downloads[0]);
    EXPECT_EQ(p->sequenceId(), 20u);
    EXPECT_EQ(p->packagesDownloaded(), QStringList({"p1", "p2"}));
    finish(downloads[2]);
    EXPECT_EQ(p->sequenceId(), 30u);
    EXPECT_EQ(p->packagesDownloaded(), QStringList({"p1", "p2", "p3"}));
    EXPECT_EQ(p->state(), "running");
    EXPECT_TRUE(p->errorMessage().isEmpty());

    // What one download carries; the title's slash and colon become "_".
    auto first = downloads.first()->crateoProperties();
    const QString inbox = p->downloadDir();
    EXPECT_EQ(first->destinationRoot(), inbox + "/Plans_ 2024_Q1");
    EXPECT_EQ(first->accountId(), account->id());
    EXPECT_EQ(first->operation(), "pull");
    EXPECT_EQ(first->passphrase(), "inbox-secret");
    EXPECT_TRUE(first->autoDownloaded());
    EXPECT_TRUE(first->useAbsoluteDestinationPath());
    EXPECT_FALSE(first->allowDialogs());
    EXPECT_FALSE(first->contentProtection());
    EXPECT_TRUE(first->separatePackageFolders());
    EXPECT_EQ(first->sourceBase(), "/pkgs/p1/");
    EXPECT_EQ(first->state(), "finished");
    EXPECT_EQ(first->packageMap().value("package_sequence_id").toULongLong(), 10u);
    EXPECT_EQ(first->packageMap().value("package_authors").toStringList(), QStringList({"bob <bob@example.test>"}));
    EXPECT_TRUE(QFileInfo(inbox).isDir());

    // The package URL's token is masked in the log.
    EXPECT_TRUE(logged("Package URL: "));
    for (const QString& line : lines) EXPECT_FALSE(line.contains("T-p1")) << line.toStdString();

    // A second check asks the feed with what was recorded: nothing new.
    spy.clear();
    task->checkForNewPackages();
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    EXPECT_EQ(spy.count(), 0);
    EXPECT_TRUE(logged(QStringLiteral("No new packages found for account %1").arg(account->id())));
}

// A check reads up to 25 pages and takes every new entry on them: a page of
// 30 new packages gives 30 downloads, not the first 25.
TEST_F(InboxTask, AFullPageIsTakenWhole) {
    std::vector<Entry> many;
    for (int i = 1; i <= 30; ++i) many.emplace_back("m" + std::to_string(i), i);
    serve(many);
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    auto task = makeTask();
    startAndWait(task);
    EXPECT_EQ(spy.count(), 30);
    finishAll(spy);
    EXPECT_EQ(task->properties()->sequenceId(), 30u);
}

TEST_F(InboxTask, EntriesPassedOverAreNotRecorded) {
    serve({
        {"no-enclosure", 1, "", "bob", false},
        {"own", 2, "", "ALICE"},  // the account's user in other letter case
        {"no-drex", 3, "", "bob", true, "https://files.example.test/not-drex"},
        {"first-of-4", 4, "Early"},
        {"later-of-4", 4, "Late"},
    });
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    record();
    auto task = makeTask();
    startAndWait(task);

    const auto downloads = added(spy);
    ASSERT_EQ(downloads.size(), 1);
    EXPECT_EQ(downloads.first()->displayName(), "Late");
    finishAll(spy);
    EXPECT_EQ(task->properties()->packagesDownloaded(), QStringList({"later-of-4"}));
    EXPECT_EQ(task->properties()->sequenceId(), 4u);
    EXPECT_TRUE(logged("No enclosures, skipping..."));
    EXPECT_TRUE(logged("Author name of package is the same as account user, skipping..."));
    EXPECT_TRUE(logged("Could not create transfer from entry.  Skipping."));

    // With the owner rule off, the own package is taken.
    serve({{"own", 2, "", "ALICE"}});
    task->properties()->setSkipOwnerPackages(false);
    task->properties()->setSequenceId(0);
    spy.clear();
    task->checkForNewPackages();
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    EXPECT_EQ(spy.count(), 1);
}

// A signed-on account's feed goes with its sign-on token, which may wait on
// the provider: it is asked on the feed's thread, and the own-package rule
// takes the user a lookup off this thread learned.
TEST_F(InboxTask, ASignedOnAccountsTokenIsAskedOnTheFeedsThread) {
    auto held = std::make_shared<HeldSso>();
    held->user = QStringLiteral("Carol@example.test");
    Core::setSsoAdapter(held);
    Core::SAccount signedOn = Core::AccountManager::createAccount(
        QStringLiteral("Signed on"), QString::fromStdString(stub->baseUrl()), QString(), QString());
    ASSERT_EQ(signedOn->properties()->authenticationType(), "OAUTH");
    signedOn->setCrateoServiceDiscovery(discovery());
    accounts->insert(signedOn);
    // Learned as the account's check learns it, off this thread.
    const QVariantMap values = signedOn->properties()->values();
    std::atomic<bool> looked{false};
    std::thread lookup([&] {
        Core::AccountProperties(values).effectiveUser();
        looked = true;
    });
    const bool ended = waitUntil([&] { return looked.load(); });
    lookup.join();
    ASSERT_TRUE(ended);
    serve({{"own", 1, "Own", "carol@example.test"}, {"theirs", 2, "Theirs", "bob"}});
    const size_t before = stub->requests().size();
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    auto task = Core::CrateoInboxManager::createTask(signedOn);
    task->checkForNewPackages();
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));

    const auto requests = stub->requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before].path, "/inbox.atom");
    EXPECT_EQ(requests[before].header("Authorization"), "Bearer " + held->token.toStdString());
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(waitUntil([&] { return held->served() + held->onMainThread() == held->calls(); }));
    EXPECT_GT(held->calls(), 1);
    EXPECT_EQ(held->onMainThread(), 0);
    EXPECT_EQ(held->served(), held->calls());
    held->letGo();
    // Its download finished before the task heard of it: the next check
    // records it and adds it again never.
    finishAll(spy);
    task->checkForNewPackages();
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    EXPECT_EQ(task->properties()->packagesDownloaded(), QStringList({"theirs"}));
    EXPECT_EQ(spy.count(), 1);
    task.reset();
    Core::setSsoAdapter(nullptr);
}

TEST_F(InboxTask, RefusedAddKeepsTheEarlierOnes) {
    serve({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}});
    transfers->setMaxVisible(2);  // the third add is refused
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    auto task = makeTask();
    startAndWait(task);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(transfers->count(), 2);
    finishAll(spy);
    EXPECT_EQ(task->properties()->sequenceId(), 2u);
    EXPECT_EQ(task->properties()->packagesDownloaded(), QStringList({"a", "b"}));
    EXPECT_EQ(task->properties()->state(), "running");
}

// The inbox's record of a package is on disk as soon as its download has
// finished, not at a later shutdown; before that, a later check adds none
// of them again, as their downloads exist.
TEST_F(InboxTask, EachAddedPackageIsStoredWithItsDownload) {
    serve({{"k1", 1, "Invoice"}, {"k2", 2, "Contract"}});
    const QSharedPointer<Core::CrateoInboxManager> inboxes = Core::getCrateoInboxManager();
    inboxes->initialize();
    auto task = makeTask();
    inboxes->insert(task);
    QSignalSpy spy(transfers.data(), &Core::TransferManager::transferAdded);
    record();
    startAndWait(task);
    ASSERT_EQ(spy.count(), 2);
    task->checkForNewPackages();
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    EXPECT_EQ(spy.count(), 2);
    EXPECT_TRUE(logged("Package k1 has a download already, skipping..."));
    finishAll(spy);

    const std::shared_ptr<Qk::Database::KVDatabase> store = Core::getKVDatabase();
    QVariant row;
    ASSERT_EQ(0, store->get(Core::CrateoInboxManager::kTable, task->id(), row).code());
    EXPECT_EQ(row.toMap().value("sequence_id").toULongLong(), 2u);
    EXPECT_EQ(row.toMap().value("packages_downloaded").toStringList(), QStringList({"k1", "k2"}));
    for (const QList<QVariant>& call : spy) {
        QVariant transfer;
        EXPECT_EQ(0, store->get(Core::TransferManager::kTable, call.at(0).toString(), transfer).code());
    }
}

TEST_F(InboxTask, FeedErrorsAsATable) {
    struct Case {
        const char* name;
        int status;
        const char* state;
        const char* message;
        bool timerRuns;
    } cases[] = {
        {"refused credentials stop the checking", 401, "failed",
         "Username or password not accepted, please check credentials and restart this Inbox.", false},
        {"any other error retries", 500, "retrying", "Could not start automatic checking for packages.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stub->clear();
        stub->route("GET", "/inbox.atom", c.status, "");
        auto task = makeTask();
        startAndWait(task);
        EXPECT_EQ(task->properties()->state(), c.state);
        EXPECT_EQ(task->properties()->errorMessage(), c.message);
        EXPECT_EQ(task->isTimerActive(), c.timerRuns);
        if (c.timerRuns) {
            EXPECT_EQ(task->scheduledInterval(), CrateoInboxTask::kRetryDelaySeconds * 1000);
        }
        EXPECT_EQ(account->properties()->errorMessage(), c.message);
        EXPECT_EQ(feedRequests(), 1u);
        task->stop();
    }
}

TEST_F(InboxTask, RetryChecksAgainAndEndsRunning) {
    Tavela::Testing::StubAnswer failure, feed;
    failure.status = 500;
    feed.body = inboxtest::feedOf({{"r1", 1}});
    stub->route("GET", "/inbox.atom", {failure, feed});
    stub->route("GET", "/inbox.atom?page=2", 200, inboxtest::feedOf({}));
    auto task = makeTask();
    task->setRetryDelay(1);
    QSignalSpy states(task.get(), &CrateoInboxTask::statusChanged);
    task->start();
    ASSERT_TRUE(waitUntil([&]() { return transfers->count() == 1; }));
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    QStringList seen;
    for (const QList<QVariant>& call : states) seen << call.at(1).toString();
    EXPECT_EQ(seen, QStringList({"running", "checking", "failed", "retrying", "checking", "running"}));
    EXPECT_TRUE(task->properties()->errorMessage().isEmpty());
    // Back to the full interval after the retry delivered.
    EXPECT_EQ(task->scheduledInterval(), 900 * 1000);
}

TEST_F(InboxTask, SchedulingFollowsTheInterval) {
    serve({});
    auto task = makeTask({{"check_interval_seconds", 0}});
    startAndWait(task);
    EXPECT_FALSE(task->isTimerActive());
    EXPECT_EQ(task->secondsToNextCheck(), 0);
    EXPECT_EQ(feedRequests(), 1u);

    task->properties()->setValue("check_interval_seconds", 120);  // re-armed at once
    EXPECT_TRUE(task->isTimerActive());
    EXPECT_EQ(task->scheduledInterval(), 120 * 1000);
    EXPECT_GT(task->secondsToNextCheck(), 0);
    EXPECT_LE(task->secondsToNextCheck(), 120);

    task->stop();
    EXPECT_FALSE(task->isTimerActive());
    EXPECT_EQ(task->properties()->state(), "stopped");
    // A stopped task does not arm the timer when the interval changes.
    task->properties()->setValue("check_interval_seconds", 300);
    EXPECT_FALSE(task->isTimerActive());
}

TEST_F(InboxTask, StartStatesAndTheStartTime) {
    serve({});
    struct Case {
        const char* before;
        qint64 startFrom;
        const char* after;  // once the check started by hand has ended
    } cases[] = {{"failed", -1, "stopped"}, {"retrying", 5, "running"}, {"new", 0, "new"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        auto task = makeTask({{"start_from", c.startFrom}});
        task->properties()->setState(c.before);
        task->checkForNewPackages();
        ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
        EXPECT_EQ(task->properties()->state(), c.after);
        EXPECT_EQ(task->properties()->startFrom(), c.startFrom);  // only start replaces a negative one
    }
    auto task = makeTask({{"start_from", -1}});
    startAndWait(task);
    EXPECT_GT(task->properties()->startFrom(), 0);
    EXPECT_LT(task->properties()->startFrom(), QDateTime::currentMSecsSinceEpoch());
}

TEST_F(InboxTask, ChecksThatAreRefused) {
    serve({});
    record();
    auto task = makeTask();
    task->checkForNewPackages();
    task->checkForNewPackages();  // one is running: refused
    ASSERT_TRUE(waitUntil([&]() { return !task->isChecking(); }));
    EXPECT_EQ(feedRequests(), 1u);
    EXPECT_EQ(count("Check abort.  Already checking..."), 1);

    CrateoInboxTask lone(QVariantMap{{"id", "lone"}, {"state", "stopped"}});
    lone.checkForNewPackages();
    EXPECT_FALSE(lone.isChecking());
    EXPECT_EQ(lone.properties()->state(), "stopped");
    EXPECT_TRUE(logged("CrateoInboxTask::checkForNewPackages() - no account to check."));
    EXPECT_EQ(feedRequests(), 1u);
}

TEST_F(InboxTask, WithoutDownloadFolderTheTaskFails) {
    serve({});
    auto task = makeTask();
    task->properties()->setDownloadDir(QString());
    task->start();
    EXPECT_EQ(task->properties()->state(), "failed");
    EXPECT_EQ(task->properties()->errorMessage(), "No download folder selected.");
    EXPECT_FALSE(task->isChecking());
    EXPECT_EQ(feedRequests(), 0u);
}

TEST_F(InboxTask, NameAndFolderFollowTheAccount) {
    auto task = makeTask();
    EXPECT_EQ(task->properties()->name(), "Exchange Inbox");
    EXPECT_EQ(task->properties()->downloadDir(), dir("payload") + "/Exchange/Inbox");
    EXPECT_EQ(task->properties()->accountId(), account->id());
    account->properties()->setName("Renamed");
    EXPECT_EQ(task->properties()->name(), "Renamed Inbox");
    EXPECT_EQ(task->properties()->downloadDir(), dir("payload") + "/Exchange/Inbox");  // kept once set
    EXPECT_TRUE(task->isDownloaded(0, "x"));
    task->properties()->addPackageDownloaded("seen");
    EXPECT_TRUE(task->isDownloaded(99, "seen"));
    EXPECT_FALSE(task->isDownloaded(99, "SEEN"));
}

}  // namespace
