// The desktop shell helper on the real account and package-inbox managers
// in a temporary home, the sync module stand-in, the platform's Links
// folder, bookmarks file and folder icons in temporary folders, and the
// real event pipe read by a socket client: the links of an inbox and a sync
// task of one account, which names give a link, the icon of each task
// state, renaming and retargeting links, a link the user deleted, removing
// links (and only ours), showing a remote path, the sync module's events,
// and the copy folder deleted at shutdown.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <memory>
#include <string>

#include "AccountManager.h"
#include "CoreAppFixture.h"
#include "FakeSync.h"
#include "IpcEvents.h"
#include "WindowsShellHelper.h"
#include "model/Account.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"
#include "plat_foldericon.h"
#include "plat_links.h"
#include "plat_pipe.h"
#include "plat_shellsvc.h"
#include "qk/Keychain.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"

using Coregui::WindowsShellHelper;

namespace {

// The plat_ functions take C strings, so a path goes through Qt's file-name encoding first. The
// result is a temporary: a pointer from enc(x).constData() is good until the end of the full
// expression it stands in, so pass it straight to the call and don't store it.
QByteArray enc(const QString& path) { return QFile::encodeName(path); }

// The link file's target and icon index; an empty target when there is no
// link of ours at the path.
struct Link {
    QString target;
    // Stays -1 when readLink finds nothing, so a missing link can't be mistaken for one with icon
    // index 0.
    int icon = -1;
};
Link readLink(const QString& path) {
    plat_link_info info;
    // A non-zero result means info was not filled in for us, so the default Link goes back and the
    // test's comparison fails with readable values.
    if (plat_link_resolve(enc(path).constData(), &info) != 0) return {};
    return {QFile::decodeName(info.target), info.icon_index};
}

// Gives one of three results: the icon's name, an empty string when the folder has no icon of its
// own, or "<error>" when the query fails. The separate error text keeps a failed query from
// passing the checks that expect no icon.
QString folderIcon(const QString& folder) {
    char name[256];
    if (plat_folder_icon_get(enc(folder).constData(), name, sizeof name) != 0) return QStringLiteral("<error>");
    return QString::fromUtf8(name);
}

// Turns an icon index into the name folderIcon would report for it, so the tests compare the two
// without spelling out icon names.
QString iconName(int index) {
    char name[256];
    plat_folder_icon_name(index, name, sizeof name);
    return QString::fromUtf8(name);
}

// A folder counts as bookmarked when the folder and the label both match; a result other than 1
// reads as not bookmarked. The label matters because a rename keeps the folder and changes just
// the label.
bool bookmarked(const QString& folder, const QString& label) {
    return plat_bookmark_present(enc(folder).constData(), label.toUtf8().constData()) == 1;
}

// Builds the helper on real account and inbox managers plus the fake sync module, with the links
// kept under the test's own folder. A test makes an account, hangs an inbox or sync task on it,
// then either calls the helper or changes a property and lets the helper react. It reads the
// outcome back from the link files, the folder icons, the bookmarks and the task's lastFavlink.
class ShellHelperTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        links = dir("links");
        // Has to come before start(), which creates the Links folder. dir() gives just the path,
        // and that is why StartMakesTheLinksFolder proves something.
        plat_links_set_dir(enc(links).constData());
        accounts = Core::getAccountManager();
        accounts->loadAccounts();
        // account() gives every account the same server and user, so the tests with several
        // accounts need duplicates allowed.
        accounts->setAllowDuplicateHosts(true);
        inboxes = Core::getCrateoInboxManager();
        // A fatal failure here skips the test body, but TearDown still runs; its resets cope with
        // a shell that was never made.
        ASSERT_EQ(0, inboxes->loadTasks().code());
        sync.reset(new FakeSyncModule());
        // events is still null at this point, so the helper starts without a pipe. The one test
        // that needs the pipe makes its own helper.
        shell.reset(new WindowsShellHelper(accounts, inboxes, sync, events));
        shell->setIconFile(QStringLiteral("/opt/tavela/bin/TavelaDrive"));
        shell->start();
    }
    // Takes things down from the user to the used: the helper before the managers it was given,
    // and the keychain's background work finished while the account manager still exists. The
    // Links folder setting lives in the platform layer and outlasts the fixture, so it is put back
    // for the next test.
    void TearDown() override {
        shell.reset();
        events.reset();
        inboxes.reset();
        Qk::Core::Keychain::instance()->waitForBackground();
        accounts.reset();
        plat_links_set_dir(nullptr);
        AppFixture::TearDown();
    }

    // A stored account that offers packages and sync.
    Core::SAccount account(const QString& name) {
        Core::SAccount a = Core::AccountManager::createAccount(name, QStringLiteral("https://srv.example"),
                                                               QStringLiteral("ann"), QStringLiteral("pw-1"));
        Core::CrateoServiceDiscovery discovery;
        discovery.fromVariantMap(
            QVariantMap{{Core::CrateoServiceDiscovery::kPackageAccessType, "https://127.0.0.1:1/pkgaccess"}});
        a->setCrateoServiceDiscovery(discovery);
        Core::NodeApiCaps caps;
        caps.fromVariantMap(QVariantMap{
            {"apis", QVariantList{}}, {"capabilities", QVariantList{QVariantMap{{"name", "sync"}, {"value", true}}}}});
        a->setNodeApiCaps(caps);
        // Inserted last, so whatever reacts to a new account already sees its package service and
        // its sync capability.
        accounts->insert(a);
        return a;
    }
    // Stores the folder without creating it. Pass folder("x") for a download folder that exists
    // and dir("x") for one that is missing.
    std::shared_ptr<Core::CrateoInboxTask> inbox(const Core::SAccount& a, const QString& folder) {
        auto properties = Core::CrateoInboxManager::defaultProperties(a);
        properties->setDownloadDir(folder);
        auto task = Core::CrateoInboxManager::createTask(a, properties);
        inboxes->insert(task);
        return task;
    }
    // The id comes from the account's, for example "sync-" followed by that id, so two tasks made
    // for one account share an id. lastLink stands for a link path stored in an earlier run; left
    // empty, the task has never had a link.
    QSharedPointer<tavelamirra::SyncTask> syncTask(const Core::SAccount& a, const QString& folder, const QString& state,
                                                   const QString& lastLink = QString()) {
        return sync->add(QVariantMap{{"id", "sync-" + a->id()},
                                     {"account_id", a->id()},
                                     {"localdir", folder},
                                     {"state", state},
                                     {"last_favlink", lastLink}});
    }
    std::shared_ptr<tavelamirra::SyncProperties> props(const QSharedPointer<tavelamirra::SyncTask>& task) {
        return sync->taskProperties(task);
    }
    // Creates the directory as well, where dir() only names it. The helper turns down a download
    // folder that doesn't exist, so most tests need this one.
    QString folder(const char* name) {
        const QString path = dir(name);
        QDir().mkpath(path);
        return path;
    }
    // The full path of a link file: link("Acme") is the Links folder plus "/Acme.lnk", the same
    // form the helper stores in lastFavlink.
    QString link(const QString& name) const { return links + QLatin1Char('/') + name + QStringLiteral(".lnk"); }

    QString links;
    QSharedPointer<Core::AccountManager> accounts;
    QSharedPointer<Core::CrateoInboxManager> inboxes;
    QSharedPointer<FakeSyncModule> sync;
    // Null except in the pipe test, which fills it and then builds a new helper on it.
    QSharedPointer<Core::IpcEvents> events;
    std::unique_ptr<WindowsShellHelper> shell;
};

TEST_F(ShellHelperTest, StartMakesTheLinksFolder) { EXPECT_TRUE(QFileInfo(links).isDir()); }

TEST_F(ShellHelperTest, AnInboxAndASyncTaskOfOneAccountGetOneLinkEach) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    const QString downloads = folder("downloads"), synced = folder("synced");
    auto box = inbox(acme, downloads);
    auto task = syncTask(acme, synced, Core::TaskState::Running);

    // The order decides the names. The inbox comes first and takes "Acme"; the sync task then
    // finds that name in use and falls back to "Acme (Tavela)". A sync task alone gets the plain
    // name, as the icon test below shows.
    shell->updateCrateoInbox(box);
    shell->updateSync(task, true);

    EXPECT_EQ(link("Acme"), box->properties()->lastFavlink());
    EXPECT_EQ(link("Acme (Tavela)"), props(task)->lastFavlink());
    EXPECT_EQ(downloads, readLink(link("Acme")).target);
    EXPECT_EQ(WindowsShellHelper::kIconInbox, readLink(link("Acme")).icon);
    EXPECT_EQ(synced, readLink(link("Acme (Tavela)")).target);
    EXPECT_EQ(WindowsShellHelper::kIconRunning, readLink(link("Acme (Tavela)")).icon);
    EXPECT_EQ(iconName(WindowsShellHelper::kIconInbox), folderIcon(downloads));
    EXPECT_EQ(iconName(WindowsShellHelper::kIconRunning), folderIcon(synced));
    EXPECT_TRUE(bookmarked(downloads, QStringLiteral("Acme")));
    EXPECT_TRUE(bookmarked(synced, QStringLiteral("Acme (Tavela)")));
    // The sync module stores the new link.
    EXPECT_EQ(QStringList{props(task)->id()}, sync->updatedTasks);

    // Done again, each keeps its own link.
    shell->updateCrateoInbox(box);
    shell->updateSync(task, true);
    EXPECT_EQ(link("Acme"), box->properties()->lastFavlink());
    EXPECT_EQ(link("Acme (Tavela)"), props(task)->lastFavlink());
    EXPECT_EQ(2, QDir(links).entryList(QDir::Files).size());
    // Still one entry after the second round: a link that did not change is not handed to the sync
    // module again.
    EXPECT_EQ(QStringList{props(task)->id()}, sync->updatedTasks);

    // The inbox's row in the data file holds its link.
    ASSERT_EQ(0, inboxes->loadTasks().code());
    // Looked up afresh by id, so the check reads what the manager just loaded and not the box held
    // since before.
    ASSERT_TRUE(inboxes->item(box->id()));
    EXPECT_EQ(link("Acme"), inboxes->item(box->id())->properties()->lastFavlink());
}

TEST_F(ShellHelperTest, OnlyNamesThatCanNameAFileGiveALink) {
    // The limit is 100 characters: 100 give a link and 101 give none. A slash becomes an
    // underscore, so "a/b" turns into "a_b", and ".." turns into "__" so that it can't name the
    // parent folder. A blank name or one with a control character gets no link at all, while
    // accented letters are kept.
    const struct {
        QString name;
        QString file;  // empty: no link
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("   "), QString()},
        {QString(101, QLatin1Char('n')), QString()},
        {QString(100, QLatin1Char('n')), QString(100, QLatin1Char('n'))},
        {QStringLiteral("a/b"), QStringLiteral("a_b")},
        {QStringLiteral(".."), QStringLiteral("__")},
        {QStringLiteral("ctl\x01x"), QString()},
        {QStringLiteral("Ünïcödé"), QStringLiteral("Ünïcödé")},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const Core::SAccount a = account(QStringLiteral("seed %1").arg(n));
        // As a stored row may hold it, past the account editor's own checks.
        a->properties()->setValue(QStringLiteral("name"), c.name);
        // n goes up here, after the account's name has used it, so the first round has "seed 0"
        // and "in0" and the next "seed 1" and "in1". No two rounds share a folder.
        auto box = inbox(a, folder(("in" + std::to_string(n++)).c_str()));
        shell->updateCrateoInbox(box);
        const QString expected = c.file.isEmpty() ? QString() : link(c.file);
        EXPECT_EQ(expected, box->properties()->lastFavlink());
        if (!expected.isEmpty()) {
            EXPECT_TRUE(QFileInfo(expected).isFile());
            // Removing the expected link leaves the folder empty, so the check after the loop
            // catches a file that a refused name left behind.
            QFile::remove(expected);
        }
    }
    EXPECT_TRUE(QDir(links).entryList(QDir::Files).isEmpty());
}

TEST_F(ShellHelperTest, TheIconFollowsTheSyncTaskState) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    const QString synced = folder("synced");

    // A stopped task that never had a link gets none, and no icon.
    auto task = syncTask(acme, synced, Core::TaskState::Stopped);
    shell->updateSync(task, true);
    EXPECT_TRUE(props(task)->lastFavlink().isEmpty());
    EXPECT_TRUE(QDir(links).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QString(), folderIcon(synced));

    // The rows run in order on one task and build on each other. Running gives the task its first
    // link, and from then on Stopped shows the stopped icon, where before it showed nothing. The
    // last row goes back to Running to show that the icon also changes back.
    const struct {
        QString state;
        int icon;
    } cases[] = {
        {Core::TaskState::Running, WindowsShellHelper::kIconRunning},
        {Core::TaskState::Stopped, WindowsShellHelper::kIconStopped},  // it has a link now
        {Core::TaskState::Failed, WindowsShellHelper::kIconOther},
        {Core::TaskState::Queued, WindowsShellHelper::kIconOther},
        {Core::TaskState::Running, WindowsShellHelper::kIconRunning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state.toStdString());
        props(task)->setState(c.state);
        shell->updateSync(task, true);
        EXPECT_EQ(link("Acme"), props(task)->lastFavlink());
        EXPECT_EQ(synced, readLink(link("Acme")).target);
        EXPECT_EQ(iconName(c.icon), folderIcon(synced));
    }
}

TEST_F(ShellHelperTest, WithoutForceOnlyANewStateCounts) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    auto task = syncTask(acme, folder("one"), Core::TaskState::Running);
    // Acts even without force, because the helper has not yet handled a state for this task.
    shell->updateSync(task, false);
    ASSERT_EQ(folderIcon(dir("one")), iconName(WindowsShellHelper::kIconRunning));

    props(task)->setLocaldir(folder("two"));
    shell->updateSync(task, false);  // same state: nothing
    // The task already points to "two", but its state is still Running, so the link keeps its old
    // target. The move to Stopped below is what makes the helper look at the folder again.
    EXPECT_EQ(dir("one"), readLink(link("Acme")).target);
    props(task)->setState(Core::TaskState::Stopped);
    shell->updateSync(task, false);
    EXPECT_EQ(dir("two"), readLink(link("Acme")).target);
    EXPECT_EQ(iconName(WindowsShellHelper::kIconStopped), folderIcon(dir("two")));
    // The folder the link left has its own look back.
    EXPECT_EQ(QString(), folderIcon(dir("one")));
}

TEST_F(ShellHelperTest, RenamingTheAccountRenamesTheLinksAndKeepsTheirTargets) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    const QString downloads = folder("downloads"), synced = folder("synced");
    auto box = inbox(acme, downloads);
    auto task = syncTask(acme, synced, Core::TaskState::Running);
    // One call covers both kinds of task, with the same outcome as separate updates: the inbox has
    // the plain name and the sync task the suffixed one.
    shell->updateAllLinks();
    ASSERT_EQ(link("Acme"), box->properties()->lastFavlink());
    ASSERT_EQ(link("Acme (Tavela)"), props(task)->lastFavlink());

    record();
    // No update call follows: the helper reacts to the name change itself, and has finished by the
    // time setName returns.
    acme->properties()->setName(QStringLiteral("Acme Corp"));
    EXPECT_EQ(link("Acme Corp"), box->properties()->lastFavlink());
    EXPECT_EQ(link("Acme Corp (Tavela)"), props(task)->lastFavlink());
    EXPECT_EQ(downloads, readLink(link("Acme Corp")).target);
    EXPECT_EQ(synced, readLink(link("Acme Corp (Tavela)")).target);
    EXPECT_FALSE(QFileInfo::exists(link("Acme")));
    EXPECT_FALSE(QFileInfo::exists(link("Acme (Tavela)")));
    // The folder stays the same, so the old label has to go, or the folder would be bookmarked
    // twice.
    EXPECT_FALSE(bookmarked(downloads, QStringLiteral("Acme")));
    EXPECT_TRUE(bookmarked(downloads, QStringLiteral("Acme Corp")));
    EXPECT_TRUE(
        logged(QStringLiteral("WindowsShellHelper renamed link from[%1] to[%2]").arg(link("Acme"), link("Acme Corp"))));
}

TEST_F(ShellHelperTest, ARenameOntoAnotherTasksLinkKeepsBothLinks) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    // Named exactly like the fallback name of Acme's sync task, so this account's inbox takes the
    // second name that task could use.
    const Core::SAccount other = account(QStringLiteral("Acme (Tavela)"));
    shell->updateCrateoInbox(inbox(acme, folder("acme")));
    shell->updateCrateoInbox(inbox(other, folder("other")));
    ASSERT_EQ(dir("other"), readLink(link("Acme (Tavela)")).target);

    // A sync task of Acme whose link still has an old name: both names it
    // could take are taken.
    ASSERT_EQ(0, plat_link_create(enc(link("Old")).constData(), enc(folder("synced")).constData(), "x", 1));
    auto task = syncTask(acme, dir("synced"), Core::TaskState::Running, link("Old"));
    shell->updateSync(task, true);
    // With no free name the rename is given up and the old link stays stored. Taking a used name
    // would have replaced another task's link file.
    EXPECT_EQ(link("Old"), props(task)->lastFavlink());
    EXPECT_EQ(dir("other"), readLink(link("Acme (Tavela)")).target);

    // Removing the sync task leaves the other account's link alone.
    emit sync->willBeRemoved(props(task)->id());
    EXPECT_FALSE(QFileInfo::exists(link("Old")));
    EXPECT_EQ(dir("other"), readLink(link("Acme (Tavela)")).target);
}

TEST_F(ShellHelperTest, ANewDownloadFolderRetargetsTheLinkAndResetsTheOldFolder) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    const QString before = folder("before"), after = folder("after");
    auto box = inbox(acme, before);
    shell->updateCrateoInbox(box);
    ASSERT_EQ(iconName(WindowsShellHelper::kIconInbox), folderIcon(before));

    // The inbox manager announces the change; the helper follows.
    box->properties()->setDownloadDir(after);
    // The link keeps its name, since the account's name did not change; just the target, the icons
    // and the bookmark move.
    EXPECT_EQ(link("Acme"), box->properties()->lastFavlink());
    EXPECT_EQ(after, readLink(link("Acme")).target);
    EXPECT_EQ(QString(), folderIcon(before));
    EXPECT_EQ(iconName(WindowsShellHelper::kIconInbox), folderIcon(after));
    EXPECT_TRUE(bookmarked(after, QStringLiteral("Acme")));
    EXPECT_FALSE(bookmarked(before, QStringLiteral("Acme")));
}

TEST_F(ShellHelperTest, ALinkTheUserDeletedStaysDeleted) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    auto box = inbox(acme, folder("downloads"));
    shell->updateCrateoInbox(box);
    ASSERT_TRUE(QFile::remove(link("Acme")));
    // The stored path with no file behind it is the sign that the user deleted the link, so
    // neither this update nor the refresh brings it back.
    shell->updateCrateoInbox(box);
    shell->refreshAllLinks();
    EXPECT_FALSE(QFileInfo::exists(link("Acme")));
    // The path stays stored on purpose: emptied, the task would look like one that never had a
    // link, and such a task gets a new one.
    EXPECT_EQ(link("Acme"), box->properties()->lastFavlink());
}

TEST_F(ShellHelperTest, NothingIsDoneWithoutATaskAFolderOrWhileUpdatesAreOff) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    record();
    shell->updateCrateoInbox(nullptr);
    shell->updateSync(QSharedPointer<tavelamirra::SyncTask>(), true);
    auto blank = inbox(acme, dir("blank"));
    blank->properties()->setDownloadDir(QLatin1String(""));
    shell->updateCrateoInbox(blank);
    shell->updateCrateoInbox(inbox(acme, dir("missing")));
    shell->updateSync(syncTask(acme, QString(), Core::TaskState::Running), true);
    // Switched off last, so the calls above are turned down for their own reasons. The two below
    // have real folders, which leaves this switch as the thing that stops them.
    shell->setEnableUpdates(false);
    shell->updateCrateoInbox(inbox(acme, folder("downloads")));
    shell->updateSync(syncTask(acme, folder("synced"), Core::TaskState::Running), true);
    for (const char* line :
         {"ShellHelper updateCrateoInbox task is null", "ShellHelper updateSync task is null",
          "ShellHelper updateCrateoInbox download dir path empty",
          "ShellHelper updateCrateoInbox download dir doesn't exist", "ShellHelper updateSync local dir path empty",
          "ShellHelper updateCrateoInbox updates not enabled", "ShellHelper updateSync updates not enabled"})
        EXPECT_TRUE(logged(QString::fromLatin1(line))) << line;
    EXPECT_TRUE(QDir(links).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(QString(), folderIcon(dir("downloads")));
}

TEST_F(ShellHelperTest, RemovingATaskRemovesOnlyItsOwnLink) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    const QString downloads = folder("downloads");
    auto box = inbox(acme, downloads);
    shell->updateCrateoInbox(box);
    // Removed through the manager, as the program would do it; the helper hears of it and clears
    // the link, the bookmark and the folder icon.
    inboxes->remove(box->id());
    EXPECT_FALSE(QFileInfo::exists(link("Acme")));
    EXPECT_FALSE(bookmarked(downloads, QStringLiteral("Acme")));
    EXPECT_EQ(QString(), folderIcon(downloads));

    // A stored path that is not a link of the Links folder stays.
    record();
    // Ends in ".lnk" but lies outside the Links folder and is no real link, so the extension alone
    // must not be enough for a deletion.
    const QString precious = dir("precious.lnk");
    QFile file(precious);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    auto task = syncTask(acme, folder("synced"), Core::TaskState::Running, precious);
    emit sync->willBeRemoved(props(task)->id());
    EXPECT_TRUE(QFileInfo::exists(precious));
    EXPECT_TRUE(logged(QStringLiteral("Not deleting %1").arg(precious)));
}

TEST_F(ShellHelperTest, ARemotePathIsShownThroughTheEventPipe) {
    Core::IpcEvents::Options options;
    options.folder = dir("ipc");
    // The process id keeps test processes that run at the same time from sharing the event.
    options.startupEvent = QStringLiteral("Local\\TvShellTest_%1").arg(getpid());
    events.reset(new Core::IpcEvents(options));
    ASSERT_TRUE(events->isListening());
    // The helper takes the pipe at construction, so it has to be built again now that events is
    // set.
    shell.reset(new WindowsShellHelper(accounts, inboxes, sync, events));
    int sleeps = 0;
    // Counts the waits and doesn't sleep. The count of 0 at the end shows that the helper did not
    // have to wait for a window.
    shell->setSleep([&](unsigned) { ++sleeps; });
    // Made before the client comes, so its "account_added" goes to nobody.
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    int fd = -1;
    ASSERT_EQ(PLAT_PIPE_OK, plat_pipe_connect(enc(events->pipePath()).constData(), geteuid(), &fd));
    // Connecting returns before the server has necessarily counted the client. Without this wait,
    // of about 2 seconds at most (2000 rounds of 1 ms), the first message could go out to nobody.
    for (int i = 0; i < 2000 && events->clientCount() < 1; ++i) usleep(1000);
    // Reads one message. A failure comes back as "<error>", which shows up as a mismatch in the
    // comparison.
    auto next = [fd]() {
        char buf[PLAT_PIPE_MESSAGE_MAX];
        size_t len = 0;
        const int rc = plat_pipe_receive(fd, buf, sizeof buf, &len, 30000);
        return rc == PLAT_PIPE_OK ? std::string(buf, len) : std::string("<error>");
    };
    // Clears the platform's record of requested windows, so the count of 2 below comes from the
    // two calls here.
    plat_shellwin_reset();

    // The account's id is turned into its name and put in front of the path. For an id that no
    // account has, the path is sent alone, as the second call shows.
    shell->showRemotePath(acme->id(), QStringLiteral("docs/2024/report.pdf"));
    EXPECT_EQ(R"({ "data" : "Acme/docs/2024/report.pdf", "type" : "open_to_path" })", next());
    shell->showRemotePath(QStringLiteral("no-such-account"), QStringLiteral("docs"));
    EXPECT_EQ(R"({ "data" : "docs", "type" : "open_to_path" })", next());

    // Each time a window on our root was asked for, and found at once.
    ASSERT_EQ(2u, plat_shellwin_count());
    char root[64];
    ASSERT_EQ(0, plat_shellwin_get(0, root, sizeof root));
    EXPECT_STREQ(PLAT_SHELL_ROOT_ID, root);
    EXPECT_EQ(0, sleeps);
    close(fd);
    plat_shellwin_reset();
}

TEST_F(ShellHelperTest, ASyncStateChangeRefreshesTheTasksLink) {
    const Core::SAccount acme = account(QStringLiteral("Acme"));
    auto task = syncTask(acme, folder("synced"), Core::TaskState::Running);
    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    event->setTaskId(props(task)->id());
    event->setStatsType(tavelamirra::SyncEvent::SessionStart);
    emit sync->syncEvent(event);
    // A session start leaves the link alone. The same event sent again as a state change is what
    // creates it.
    EXPECT_FALSE(QFileInfo::exists(link("Acme")));
    event->setStatsType(tavelamirra::SyncEvent::StateChange);
    emit sync->syncEvent(event);
    EXPECT_EQ(dir("synced"), readLink(link("Acme")).target);
}

TEST_F(ShellHelperTest, ShutdownDeletesTheCopyFolderWithoutFollowingLinks) {
    // Set before the copy folder's path is asked for, so that folder falls inside the test's own
    // directory.
    ScopedEnv tmpdir("TMPDIR", tmp.path() + "/tmp");
    QDir().mkpath(dir("tmp"));
    char copy[PLAT_LINK_PATH_MAX];
    ASSERT_EQ(0, plat_shell_copy_dir(copy, sizeof copy));
    const QString tvcopy = QFile::decodeName(copy);
    // Must be fatal: a folder tree is deleted further down, and this stops the test if the path
    // lies anywhere else.
    ASSERT_TRUE(tvcopy.startsWith(dir("tmp")));
    ASSERT_TRUE(QDir().mkpath(tvcopy + "/sub"));
    const QString outside = folder("outside");
    QFile kept(outside + "/kept.txt");
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    QFile inside(tvcopy + "/sub/copy.txt");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    // A symbolic link to a folder outside the tree. A recursive delete that went through it would
    // take kept.txt along; the right one removes just the link.
    ASSERT_TRUE(QFile::link(outside, tvcopy + "/sub/elsewhere"));

    shell->removeTemporaryCopies();
    EXPECT_FALSE(QFileInfo::exists(tvcopy));
    EXPECT_TRUE(QFileInfo::exists(outside + "/kept.txt"));
    // Nothing there: nothing to do, and no complaint.
    record();
    shell->removeTemporaryCopies();
    EXPECT_FALSE(logged(QStringLiteral("Could not delete")));
}

}  // namespace
