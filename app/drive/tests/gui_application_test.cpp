// The application object's reactions to the core on the real transfer and
// inbox managers in a temporary home, with the sync seam's fake, the
// program's tray handler and the GUI utilities' answerer: quitting,
// transfers added and completed (close on completion, clean-up of upload
// sources, read-only downloads), sync and inbox errors as tray messages,
// the credential, passphrase and download-folder prompts, the transfer
// monitors, the modal rule, and signals about things that have gone.
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <thread>

#include "DriveDialogServices.h"
#include "GuiAppFixture.h"
#include "HttpClient.h"
#include "SessionTestSupport.h"
#include "Settings.h"
#include "SingleApplication.h"
#include "SingleInstanceChannel.h"
#include "SyncTaskFakes.h"
#include "TaskStates.h"
#include "TvcpHarness.h"
#include "activity/ActivityWindow.h"
#include "activity/DrexTransferInspectorWindow.h"
#include "activity/SyncWidget.h"
#include "activity/TransferStatusWidget.h"
#include "dialogs/AboutWindow.h"
#include "dialogs/ConflictedFilesWindow2.h"
#include "dialogs/SyncSettingsDialog.h"
#include "dialogs/UpdatesWindow.h"
#include "model/Account.h"
#include "model/PackageTransferProperties.h"
#include "setup/WinPreferencesWindow.h"
#include "transfers/CrateoInboxManager.h"
#include "transfers/CrateoInboxTask.h"
#include "transfers/CrateoTransfer.h"
#include "transfers/DrexManagementServer.h"
#include "transfers/TransferManager.h"
#include "widgets/ElidedLabel.h"

using Core::STransfer;
using Coregui::ModalAnswer;
using Coregui::ModalRequest;

namespace {

// A transfer whose source deletion and same-name check answer as told.
class ProbeTransfer : public Core::Transfer {
public:
    using Core::Transfer::Transfer;
    // Counts the call before answering, so a test can tell a deletion that was never asked for (0)
    // from one that was asked for and refused (1).
    bool deleteSourceFiles() override {
        ++deletions;
        return deleteWorks;
    }
    // Looks only in the list and never on the disk: a folder counts as holding the same name when
    // its path is in sameNameIn, spelled exactly so. With the list empty, as it starts, no folder
    // does.
    bool destinationExists(const QString& folder) const override { return sameNameIn.contains(folder); }

    // Works until a test says otherwise. The manager holds the same object, so a change made after
    // add() still reaches the application.
    bool deleteWorks = true;
    int deletions = 0;
    QStringList sameNameIn;
};

// The reply for a message box (a button) or a dialog (Accepted or Rejected). The other fields keep
// their defaults; an answerer that must also give a user, a passphrase or paths fills them in
// afterwards.
ModalAnswer answered(int result) {
    ModalAnswer a;
    a.result = result;
    return a;
}

// Reads the owner's permission bit instead of asking whether this process could write, because
// root could do that whatever the bit says. The QFileInfo is made anew for each call, so no
// earlier state of the file is remembered.
bool writable(const QString& path) { return QFileInfo(path).permissions() & QFile::WriteOwner; }

// What the tests use without declaring it here (app, transfers, tray, utils, requests, answer)
// comes from the base fixture. GoogleTest builds a new fixture object for each test, but the cases
// looped over inside one test share it; hence the fresh ids and the cleared requests in those
// loops.
class GuiApplicationTest : public TransfersAppFixture {
protected:
    // Puts a transfer straight into the manager and gives back the very object the manager holds.
    // The tests then call the application's slots themselves with its id. Name another class as T
    // where its type matters, as the package cases do with CrateoTransfer.
    template <typename T = ProbeTransfer>
    std::shared_ptr<T> add(QVariantMap values) {
        // Replaces a host given by the caller. The map is taken by value, so the caller's own copy
        // stays as it was.
        values.insert(QStringLiteral("host"), QStringLiteral("files.example.test"));
        auto t = std::make_shared<T>(values);
        transfers->insert(t);
        return t;
    }
    // The texts in the order asked, so comparing the whole list also proves that nothing else was
    // asked.
    QStringList texts() const {
        QStringList out;
        for (const ModalRequest& r : requests) out.append(r.text);
        return out;
    }
    // The first half guards the second: activityWindow() is asked for only once there is a window,
    // so the check itself does not depend on one.
    bool activityShown() const { return Coregui::hasActivityWindow() && Coregui::activityWindow()->isVisible(); }
    // A real sync task (no engine) of a complete account in the module's
    // table, stopped, with one session of its own under `localdir`.
    QSharedPointer<tavelamirra::SyncTask> syncTask(FakeSyncModule& module, const QString& localdir) {
        // The id must equal the account_id of the task below. Host, user and password are all
        // filled in, which is what makes the account complete.
        auto account = std::make_shared<Core::Account>(QVariantMap{{"id", "a1"},
                                                                   {"name", "Work"},
                                                                   {"host", "https://node.example.com"},
                                                                   {"user", "ann"},
                                                                   {"password", "secret"}});
        QSharedPointer<tavelamirra::SyncTask> task(
            new tavelamirra::SyncTask(QVariantMap{{"id", "s1"}, {"account_id", "a1"}, {"direction", "push"}}));
        task->assignAccount(account);
        auto* session = new tavelamirra::Session(
            nullptr,
            synctest::spec(QStringLiteral("pair"), QStringLiteral("node.example.com"), {{"localdir", localdir}}));
        // The statistics get the session's own spec before the task receives the session, so both
        // speak of the same pair.
        session->stats().setSpec(session->spec());
        task->addSession(LocalRemotePair(localdir, QStringLiteral("/pair")), session);
        // Filed under the task's own id, "s1"; the tests find its row in the sync page by that id.
        module.tasks.insert(task->id(), task);
        return task;
    }
};

}  // namespace

// ---- quitting ----

TEST_F(GuiApplicationTest, QuitAsksOnlyWithActiveTransfersAndNeverWhileModal) {
    // Compared to the character, including the two spaces after the full stop.
    const QString question = QStringLiteral("You have active transfers.  Are you sure you want to quit?");
    struct Case {
        const char* what;
        bool active;
        bool modal;
        int answer;
        bool quits;
        bool asked;
    };
    // In the modal case a transfer is running and the answer would be Yes, yet quitting is refused
    // with no question asked, so being modal outweighs both. In the first case the No is never
    // fetched: without an active transfer there is nothing to confirm.
    const Case cases[] = {
        {"nothing running", false, false, QMessageBox::No, true, false},
        {"running, No", true, false, QMessageBox::No, false, true},
        {"running, Yes", true, false, QMessageBox::Yes, true, true},
        {"modal", true, true, QMessageBox::Yes, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The list grows over the whole test; cleared here, its size is the number of questions of
        // this case alone.
        requests.clear();
        const QString id = QStringLiteral("t%1").arg(++n);
        add({{"id", id}, {"operation", "pull"}, {"state", c.active ? "running" : "finished"}});
        // A plain copy for the lambda to capture, so the stored answerer keeps its own value and
        // does not refer to the loop's case.
        const int reply = c.answer;
        answer = [reply](const ModalRequest&) { return answered(reply); };
        // Each enterModal needs its leaveModal, since the depth is counted. The check between them
        // is an EXPECT, which does not leave the function when it fails, so the pair stays
        // balanced.
        if (c.modal) utils->enterModal();
        EXPECT_EQ(c.quits, app->quitTriggered(0));
        if (c.modal) utils->leaveModal();
        // An ASSERT, because requests[0] is read next and must exist.
        ASSERT_EQ(c.asked ? 1u : 0u, requests.size());
        if (c.asked) {
            EXPECT_EQ(ModalRequest::Confirm, requests[0].kind);
            EXPECT_EQ(question, requests[0].text);
        }
        // Taken out again, so a running transfer does not count as active in the case that
        // follows.
        transfers->remove(id);
    }
}

TEST_F(GuiApplicationTest, ACloseEventWithActiveTransfersAnsweredNoIsNotAccepted) {
    add({{"id", "t1"}, {"operation", "push"}, {"state", "running"}});
    answer = [](const ModalRequest&) { return answered(QMessageBox::No); };
    QCloseEvent close;
    // Accepted beforehand, so a close event found not accepted at the end can only have been
    // refused by the application.
    close.accept();
    // True means that the event was handled, not that closing was agreed to; the answer to that is
    // in the event's accepted flag.
    EXPECT_TRUE(QCoreApplication::sendEvent(app.get(), &close));
    EXPECT_FALSE(close.isAccepted());
    EXPECT_EQ(1u, requests.size());
}

// ---- transfers added ----

TEST_F(GuiApplicationTest, AnAddedTransferBringsUpTheActivityWindowUnlessItShouldNot) {
    // The flag package chooses the class of the transfer; it is not among the values the transfer
    // itself gets.
    struct Case {
        const char* what;
        QVariantMap values;
        bool package;
        bool shown;
    };
    // The two package cases both allow dialogs and differ only in auto_downloaded, so that value
    // alone keeps the window away in the last one. For the plain downloads allow_dialogs decides.
    const Case cases[] = {
        {"the user's download", {{"operation", "pull"}, {"allow_dialogs", true}}, false, true},
        {"dialogs off", {{"operation", "pull"}, {"allow_dialogs", false}}, false, false},
        {"package the user started",
         {{"type", "crateo"}, {"operation", "pull"}, {"allow_dialogs", true}, {"auto_downloaded", false}},
         true,
         true},
        {"package the inbox downloaded",
         {{"type", "crateo"}, {"operation", "pull"}, {"allow_dialogs", true}, {"auto_downloaded", true}},
         true,
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap values = c.values;
        const QString id = QStringLiteral("t%1").arg(++n);
        values.insert(QStringLiteral("id"), id);
        values.insert(QStringLiteral("state"), QStringLiteral("new"));
        if (c.package)
            add<Core::CrateoTransfer>(values);
        else
            add(values);
        // Without this a window left open by an earlier case would pass for one brought up now:
        // "dialogs off" directly follows a case that shows it.
        if (Coregui::hasActivityWindow()) Coregui::activityWindow()->hide();
        app->onTransferAdded(id);
        EXPECT_EQ(c.shown, activityShown());
    }
}

// The transfer is a download with dialogs allowed, which brought the window up in the test above;
// here the active monitor is what prevents it.
TEST_F(GuiApplicationTest, AnAddedTransferWhoseMonitorIsActiveKeepsTheActivityWindowAway) {
    add({{"id", "t1"}, {"operation", "pull"}, {"state", "running"}, {"allow_dialogs", true}});
    Coregui::DrexTransferInspectorWindow* monitor = app->showTransferMonitor(QStringLiteral("t1"));
    ASSERT_NE(nullptr, monitor);
    monitor->activateWindow();
    // activateWindow() is a mere request to the window system and may not take effect at once, so
    // Qt is also told directly which window is active. The ASSERT after it makes sure the
    // precondition holds.
    QApplication::setActiveWindow(monitor);
    ASSERT_EQ(monitor, QApplication::activeWindow());
    app->onTransferAdded(QStringLiteral("t1"));
    EXPECT_FALSE(activityShown());
}

// ---- transfers completed ----

TEST_F(GuiApplicationTest, CloseOnCompleteHidesTheWindowOnlyWhenNothingIsLeft) {
    // On for all the cases; what differs between them is only the state of the second transfer.
    Core::getSettings()->setValue(QStringLiteral("transfers.closeOnComplete"), true);
    struct Case {
        const char* what;
        QString otherState;
        bool hidden;
    };
    // Failed and stopped transfers are not running, yet they keep the window open. The window goes
    // only when the other transfer has finished too, not as soon as nothing is active.
    const Case cases[] = {
        {"all finished", QStringLiteral("finished"), true},
        {"another retrying", QStringLiteral("retrying"), false},
        {"another failed", QStringLiteral("failed"), false},
        {"another stopped", QStringLiteral("stopped"), false},
    };
    // Stays in the manager through all the cases, and its completion is signalled once in each.
    // Only "other" is exchanged.
    add({{"id", "done"}, {"operation", "pull"}, {"state", "finished"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        add({{"id", "other"}, {"operation", "pull"}, {"state", c.otherState}});
        app->showActivityWindow();
        // Proves the window was up before the completion; otherwise "hidden" would be true without
        // anything having hidden it.
        ASSERT_TRUE(activityShown());
        app->onTransferCompleted(QStringLiteral("done"));
        EXPECT_EQ(c.hidden, !activityShown());
        // Makes room for the next case, which adds a transfer under the same id.
        transfers->remove(QStringLiteral("other"));
    }
}

TEST_F(GuiApplicationTest, UploadSourcesGoOnlyWhereAllowedAndAFailureIsToldOnce) {
    // The message names the first source and counts the rest: of the two paths a.txt and b.txt it
    // shows "a.txt (+1)".
    const QString failed = QStringLiteral(
        "Could not delete sources for transfer: a.txt (+1).\nThe file(s) may be in use or you do not have permission.");
    struct Case {
        const char* what;
        QString operation;
        bool flag;
        bool enabled;
        bool works;
        int deletions;
        bool box;
        bool flagAfter;
    };
    // Deletion needs three things at once: an upload, the setting and the transfer's own flag.
    // Each of the last three cases lacks exactly one of them and expects no call. Only a failed
    // deletion changes the flag, by switching it off.
    const Case cases[] = {
        {"deleted", "push", true, true, true, 1, false, true},
        {"deletion fails", "push", true, true, false, 1, true, false},
        {"setting off", "push", true, false, true, 0, false, true},
        {"transfer's flag off", "push", false, true, true, 0, false, false},
        {"a download", "pull", true, true, true, 0, false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        Core::getSettings()->setValue(QStringLiteral("transfers.deleteSourceEnabled"), c.enabled);
        const QString id = QStringLiteral("t%1").arg(++n);
        const QVariantList paths{QVariantMap{{"source", "/up/a.txt"}, {"destination", "a.txt"}},
                                 QVariantMap{{"source", "/up/b.txt"}, {"destination", "b.txt"}}};
        auto t = add({{"id", id},
                      {"operation", c.operation},
                      {"state", "finished"},
                      {"paths", paths},
                      {"delete_upload_files_on_complete", c.flag}});
        // Set after the transfer went into the manager, which is early enough, because the
        // deletion is first asked for at completion.
        t->deleteWorks = c.works;
        app->onTransferCompleted(id);
        EXPECT_EQ(c.deletions, t->deletions);
        // Compares the complete list of texts, so a case without a box must have asked nothing at
        // all.
        EXPECT_EQ(c.box ? QStringList{failed} : QStringList(), texts());
        // After a failure the flag is off; that is what keeps the second completion below from
        // trying again and from telling the user twice.
        EXPECT_EQ(c.flagAfter, t->properties()->deleteUploadFilesOnComplete());
        // Completed again, a failed deletion is not tried a second time.
        app->onTransferCompleted(id);
        // The total after both completions. Where deletion works it is asked for each time, 1 + 1
        // = 2; where it fails the flag is off by then, 1 + 0 = 1; where it is not allowed, 0 + 0 =
        // 0.
        EXPECT_EQ(c.deletions + (c.works ? c.deletions : 0), t->deletions);
    }
}

TEST_F(GuiApplicationTest, ADownloadMarkedReadOnlyChangesOnlyItsOwnFiles) {
    // Comes before the completion, so that the line about the path left alone is there to be found
    // at the end.
    record();
    const QString root = dir("downloads");
    // Lies beside the downloads folder, so "../outside.txt", taken from that folder, leads to this
    // file.
    const QString outside = dir("outside.txt");
    QDir().mkpath(root + QStringLiteral("/sub"));
    // gone.txt, which the transfer also lists, is not created: the clean-up has to cope with a
    // file that has disappeared.
    for (const QString& path : {root + "/a.txt", root + "/sub/b.txt", outside}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // Two proper files, then entries that must do no harm: a path climbing out of the destination,
    // an empty map, a value that is not a map, and a file that does not exist.
    const QVariantList paths{QVariantMap{{"source", "a.txt"}, {"destination", "a.txt"}},
                             QVariantMap{{"source", "b.txt"}, {"destination", "sub/b.txt"}},
                             QVariantMap{{"source", "c.txt"}, {"destination", "../outside.txt"}},
                             QVariantMap(),
                             QStringLiteral("not a map"),
                             QVariantMap{{"source", "gone.txt"}, {"destination", "gone.txt"}}};
    add({{"id", "t1"},
         {"operation", "pull"},
         {"state", "finished"},
         {"paths", paths},
         {"destination_root", root},
         {"mark_read_only", true}});
    app->onTransferCompleted(QStringLiteral("t1"));
    EXPECT_FALSE(writable(root + "/a.txt"));
    EXPECT_FALSE(writable(root + "/sub/b.txt"));
    // Owner, group and other lose their write bits (the user bits follow
    // from them, except for root, who may write anyway).
    const auto writeBits = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    // The mask keeps just the three write bits, so 0 means that every one of them is cleared; a
    // single one left would make the result non-zero.
    EXPECT_EQ(0, int(QFileInfo(root + "/sub/b.txt").permissions() & writeBits));
    // The path that leads out of the destination is left alone, and said so.
    EXPECT_TRUE(writable(outside));
    EXPECT_TRUE(logged(QStringLiteral("../outside.txt")));
}

// ---- sync and inbox errors ----

TEST_F(GuiApplicationTest, ASyncErrorIsAnnouncedOnceUntilItsTaskIsSeenStopped) {
    // Held by the test and, through the lambda's copy of the shared pointer, by the core: both
    // work on one fake, so states set here are seen there.
    QSharedPointer<FakeSyncModule> module(new FakeSyncModule());
    Core::setSyncModuleFactory([module](auto, auto) { return module; });
    auto task = module->add(new FakeSyncTask(QStringLiteral("s1"), QStringLiteral("Work"), QStringLiteral("push")));
    // Asked for once before the first event, so the module is known to be in place when the
    // application looks up the task.
    ASSERT_TRUE(Core::getSyncModule());

    // Builds an event for the task from pairs of message and "recoverable". The order of the
    // errors is kept, which matters for an event with several. All have the code 1, so they differ
    // in text and flag only.
    auto event = [](std::initializer_list<std::pair<const char*, bool>> errors) {
        tavelamirra::SSyncEvent e(new tavelamirra::SyncEvent());
        e->setTaskId(QStringLiteral("s1"));
        for (const auto& error : errors)
            e->addError(tavelamirra::SyncError(1, QString::fromUtf8(error.first), 0, QString(), QString(), QString(),
                                               error.second));
        return e;
    };
    struct Step {
        const char* what;
        tavelamirra::SSyncEvent event;
        QString state;
        QString shown;  // empty: nothing new
    };
    // The steps build on each other and must stay in this order. The second announces "disk gone"
    // alone, so "second" is still new in the fourth. The fifth comes while the task is stopped: it
    // shows nothing but makes the application forget what it has announced, and so the sixth shows
    // "disk gone" again.
    const Step steps[] = {
        {"recoverable only", event({{"flaky", true}}), "Running", ""},
        {"two errors: the first", event({{"flaky", true}, {"disk gone", false}, {"second", false}}), "Running",
         "Work Sync - disk gone"},
        {"the same again", event({{"disk gone", false}}), "Running", ""},
        {"the second on its own", event({{"second", false}}), "Running", "Work Sync - second"},
        {"the task stopped", event({{"disk gone", false}}), "Stopped", ""},
        {"after the stop", event({{"disk gone", false}}), "Running", "Work Sync - disk gone"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Set before the event is delivered, because the event carries only the task's id and the
        // state is that of the task itself.
        task->state = s.state;
        later();
        const int before = tray->shownCount();
        // Taken directly before the event; a step that should stay silent must leave this text in
        // place.
        const QString last = tray->lastMessage();
        app->onSyncEvent(s.event);
        if (s.shown.isEmpty()) {
            EXPECT_EQ(last, tray->lastMessage());
        } else {
            EXPECT_EQ(s.shown, tray->lastMessage());
            // The kind of the message decides where a click on it leads, so it is checked along
            // with the text.
            EXPECT_EQ(Coregui::TrayHandler::ClickSyncs, tray->lastClickKind());
        }
        (void)before;
    }
}

TEST_F(GuiApplicationTest, AnInboxErrorIsATrayMessageWithItsSecretsMasked) {
    // The event names only an inbox task and the key that changed; the error text comes from the
    // task, and the prefix from its account's name, here "Office".
    auto inboxes = Core::getCrateoInboxManager();
    inboxes->initialize();
    auto account = std::make_shared<Core::Account>(QVariantMap{{"id", "a1"}, {"name", "Office"}});
    auto task = std::make_shared<Core::CrateoInboxTask>(QVariantMap{{"id", "i1"}, {"account_id", "a1"}});
    inboxes->insert(task);
    // Handed to the task directly; the id in its values is not enough here, since the test
    // registers the account nowhere else.
    task->setAccount(account);
    struct Case {
        const char* what;
        QString error;
        QString key;
        QString shown;
    };
    // A message needs both the key "state" and a text that is not empty; the second and third
    // cases each lack one of these. In the last, the password between the colon and the @ becomes
    // ***, while the user name and the rest of the address stay readable.
    const Case cases[] = {
        {"an error", "Server unreachable", "state", "Office Inbox - Server unreachable"},
        {"another key", "Server unreachable", "download_dir", ""},
        {"no error", "", "state", ""},
        {"a secret in the text", "GET https://u:hunter2@h/x failed", "state",
         "Office Inbox - GET https://u:***@h/x failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        later();
        // A marker of the test's own, so silence can be recognised. Without it the message of the
        // case before would still be the last one and could be mistaken for a new one.
        tray->showTrayMessage(1, QStringLiteral("marker"), QString(), 1, true);
        later();
        // Set before the event, which does not carry the text itself.
        task->properties()->setErrorMessage(c.error);
        app->onInboxEvent(QStringLiteral("i1"), c.key);
        if (c.shown.isEmpty()) {
            EXPECT_EQ(QStringLiteral("marker"), tray->lastMessage());
        } else {
            EXPECT_EQ(c.shown, tray->lastMessage());
            EXPECT_EQ(Coregui::TrayHandler::ClickInboxes, tray->lastClickKind());
        }
    }
}

// ---- prompts ----

TEST_F(GuiApplicationTest, CredentialsFromThePromptReachTheTransferButNoLogLine) {
    // Starts ahead of the prompts, so the check of the log at the end covers both of them and the
    // storing as well.
    record();
    auto t = add({{"id", "t1"},
                  {"operation", "pull"},
                  {"state", "authenticating"},
                  {"allow_dialogs", true},
                  {"host_user", "old"},
                  {"host_password", "old-pw"}});
    struct Case {
        const char* what;
        int result;
        QString user, password;
    };
    // Cancelling has to come first. Both prompts are expected to open with the user "old", and
    // after the confirmed case the transfer holds "new".
    const Case cases[] = {
        {"cancelled", QDialog::Rejected, "old", "old-pw"},
        {"confirmed", QDialog::Accepted, "new", "s3cret-Pw"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        const int result = c.result;
        // Gives the new credentials in both cases, even when cancelled, so only the result can
        // keep them from the transfer.
        answer = [result](const ModalRequest&) {
            ModalAnswer a = answered(result);
            a.user = QStringLiteral("new");
            a.password = QStringLiteral("s3cret-Pw");
            a.remember = true;
            return a;
        };
        app->onAuthenticationRequired(t);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(ModalRequest::Credentials, requests[0].kind);
        EXPECT_EQ(QStringLiteral("files.example.test"), requests[0].host);
        // The prompt is filled in with the user the transfer has at that moment.
        EXPECT_EQ(QStringLiteral("old"), requests[0].user);
        EXPECT_EQ(c.user, t->properties()->hostUser());
        EXPECT_EQ(c.password, t->properties()->hostPassword());
    }
    // Stored with the transfer, the password goes to the password store.
    ASSERT_EQ(0, transfers->update(t).code());
    // Read as raw bytes, so the password would be found wherever in the file it stood in plain
    // text.
    QFile file(app->dataFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("s3cret-Pw"));
    EXPECT_FALSE(logged(QStringLiteral("s3cret-Pw")));
}

TEST_F(GuiApplicationTest, APassphraseSwitchesContentProtectionOnOnlyWhenGiven) {
    struct Case {
        const char* what;
        QString operation;
        int result;
        QString passphrase;
        bool upload;
        bool protectedAfter;
    };
    // Protection needs a confirmed dialog and a passphrase that is not empty. The third case gives
    // a passphrase but cancels, the fourth confirms without one; both leave it off.
    const Case cases[] = {
        {"upload, given", "push", QDialog::Accepted, "pp-1", true, true},
        {"download, given", "pull", QDialog::Accepted, "pp-2", false, true},
        {"cancelled", "pull", QDialog::Rejected, "pp-3", false, false},
        {"confirmed empty", "push", QDialog::Accepted, "", true, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        requests.clear();
        auto t = add({{"id", QStringLiteral("t%1").arg(++n)}, {"operation", c.operation}, {"allow_dialogs", true}});
        // The answerer keeps a whole copy of the case, since it needs both the result and the
        // passphrase.
        const Case copy = c;
        answer = [copy](const ModalRequest&) {
            ModalAnswer a = answered(copy.result);
            a.passphrase = copy.passphrase;
            return a;
        };
        app->onPassphraseRequired(t);
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ(ModalRequest::Passphrase, requests[0].kind);
        // The prompt is told the direction: a push counts as an upload, a pull does not.
        EXPECT_EQ(c.upload, requests[0].upload);
        EXPECT_EQ(c.protectedAfter, t->properties()->contentProtection());
        // Without protection the transfer must not hold the passphrase either: "pp-3", typed
        // before cancelling, leaves no trace in it.
        EXPECT_EQ(c.protectedAfter ? c.passphrase : QString(), t->properties()->passphrase());
        // Stored in each round, so the file read at the end has been through all four cases.
        ASSERT_EQ(0, transfers->update(t).code());
    }
    // Stored with the transfers, the passphrases go to the password store.
    QFile file(app->dataFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept in a variable because it is searched twice: a second readAll() would start at the end
    // of the file and return nothing.
    const QByteArray stored = file.readAll();
    EXPECT_FALSE(stored.contains("pp-1"));
    EXPECT_FALSE(stored.contains("pp-2"));
}

TEST_F(GuiApplicationTest, APromptForAMissingTransferOrOneWithoutDialogsOnlyLogs) {
    record();
    // Has a user already, so the checks at the end can show that the refused prompts left the
    // transfer as it was.
    auto quiet = add({{"id", "t1"}, {"operation", "pull"}, {"allow_dialogs", false}, {"host_user", "u"}});
    // The missing transfer is tried on one prompt and the transfer without dialogs on the other
    // two. Each log line names the slot it came from, so the three cannot be confused.
    app->onAuthenticationRequired(nullptr);
    app->onPassphraseRequired(quiet);
    app->onDownloadsFolderRequired(quiet);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(logged(QStringLiteral("Application::onAuthenticationRequired() - transfer is NULL.")));
    EXPECT_TRUE(logged(QStringLiteral("Application::onPassphraseRequired() - dialogs not allowed.")));
    EXPECT_TRUE(logged(QStringLiteral("Application::onDownloadsFolderRequired() - dialogs not allowed.")));
    EXPECT_EQ(QStringLiteral("u"), quiet->properties()->hostUser());
    EXPECT_FALSE(quiet->properties()->contentProtection());
}

TEST_F(GuiApplicationTest, TheDownloadFolderPromptAsksAgainAfterASameNameNo) {
    const QString first = dir("first");
    const QString second = dir("second");
    // A third folder, neither of the two chosen later, so the value found at the end must have
    // been written by this prompt.
    Core::Settings::setDownloadsLastSavedDir(dir("last"));
    auto t = add({{"id", "t1"}, {"operation", "pull"}, {"allow_dialogs", true}});
    // Only the first folder has the name already; choosing the second therefore leads to no
    // further question.
    t->sameNameIn = QStringList{first};
    // The chooser gives first, then (after No to the question) second.
    QStringList choices{first, second};
    // One answerer serves both kinds of request: No to the question, the next folder to the
    // chooser. Once the folders are used up it accepts without a path, so an unexpected extra
    // round shows up as a wrong count of requests and not as a read from an empty list.
    answer = [&choices](const ModalRequest& r) {
        if (r.kind == ModalRequest::Confirm) return answered(QMessageBox::No);
        ModalAnswer a = answered(QDialog::Accepted);
        if (!choices.isEmpty()) a.paths = QStringList{choices.takeFirst()};
        return a;
    };
    app->onDownloadsFolderRequired(t);
    // Chooser, question, chooser again. A question after the second folder would make it four.
    ASSERT_EQ(3u, requests.size());
    EXPECT_EQ(ModalRequest::ChooseFolder, requests[0].kind);
    EXPECT_EQ(ModalRequest::Confirm, requests[1].kind);
    EXPECT_EQ(QStringLiteral("The destination already has an item with the same file name. Continue?"),
              requests[1].text);
    EXPECT_EQ(ModalRequest::ChooseFolder, requests[2].kind);
    EXPECT_EQ(second, t->properties()->destinationRoot());
    // The folder turned down is not remembered; only the one finally taken is.
    EXPECT_EQ(second, Core::Settings::getDownloadsLastSavedDir());

    // Cancelled: the destination is left empty.
    requests.clear();
    // The transfer still holds the second folder from the part above, so the empty destination
    // afterwards shows that it was cleared and not merely left unset.
    answer = [](const ModalRequest&) { return answered(QDialog::Rejected); };
    app->onDownloadsFolderRequired(t);
    EXPECT_EQ(1u, requests.size());
    EXPECT_EQ(QString(), t->properties()->destinationRoot());
}

// ---- transfer monitors ----

TEST_F(GuiApplicationTest, AMonitorOpensOnlyForAStartedTransferAndOnceEach) {
    add({{"id", "q"}, {"operation", "pull"}, {"state", "queued"}});
    add({{"id", "r"}, {"operation", "pull"}, {"state", "running"}});
    // A transfer that is still queued gives no monitor but a message to the user; an unknown
    // transfer, in contrast, is passed over silently.
    EXPECT_EQ(nullptr, app->showTransferMonitor(QStringLiteral("q")));
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ(QStringLiteral("Transfer monitor is unavailable for this transfer, because no activity is occurring."),
              requests[0].text);

    Coregui::DrexTransferInspectorWindow* first = app->showTransferMonitor(QStringLiteral("r"));
    ASSERT_NE(nullptr, first);
    // The second request returns the same window. The count of 1 also shows that the refusal for
    // "q" left no monitor behind.
    EXPECT_EQ(first, app->showTransferMonitor(QStringLiteral("r")));
    EXPECT_EQ(1, app->transferMonitorCount());
    EXPECT_TRUE(first->isVisible());
    // It carries the application's shortcuts.
    EXPECT_EQ(tray->applicationActions().size(), first->actions().size());

    // The transfer leaves the manager altogether (not only removed, which
    // keeps it in the history): asking again closes the monitor left for it.
    transfers->Qk::Database::SecureKVTableModel<Core::Transfer>::remove(QStringLiteral("r"));
    // The qualified call above goes to the base table's remove and past the manager's own, which
    // would keep the transfer in the history, where it could still be found.
    EXPECT_EQ(nullptr, app->showTransferMonitor(QStringLiteral("r")));
    EXPECT_EQ(0, app->transferMonitorCount());
}

// A file the transfer program could not send: its reason, as the program
// reported it, is the whole tool tip of the row (whose line is cut to its
// width) and the status of the transfer monitor's row.
TEST_F(GuiApplicationTest, AFailedFilesReasonReachesTheRowsToolTipAndTheMonitor) {
    tvcpharness::TvcpFolder folder;
    ASSERT_TRUE(folder.ok());
    const QString source = QString::fromStdString(folder.file("src"));
    ASSERT_TRUE(QDir().mkpath(source) && QDir().mkpath(QString::fromStdString(folder.file("remote"))));
    // The password must match the transfer's host_password, so that the run gets past the login
    // and fails on the missing file alone.
    folder.setScenario("[default]\npassword pw-1\nremote-root " + folder.file("remote") + "\n");
    app->setTransferProgramPath(QString::fromStdString(folder.program()));
    const auto management = Core::getDrexManagementServer();
    // Up before the transfer starts, and shut down only after it has ended.
    management->initialize();
    app->showActivityWindow();

    // 8 + 80 + 4 = 92 characters, long enough that the row must cut its status line. No such file
    // is made in the source folder.
    const QString missing = QStringLiteral("missing-%1.txt").arg(QString(80, QLatin1Char('x')));
    auto transfer =
        std::make_shared<Core::Transfer>(QVariantMap{{"id", "gone"},
                                                     {"operation", "push"},
                                                     {"host", "files.example.test"},
                                                     {"host_user", "bob"},
                                                     {"host_password", "pw-1"},
                                                     {"source_root", source},
                                                     {"destination_root", "/inbox"},
                                                     {"data_folder", QString::fromStdString(folder.file("data"))},
                                                     {"paths", QVariantList{QVariantMap{{"source", missing}}}}});
    // addTransfer() and not the insert of add(): this test relies on the manager's announcement to
    // create the row.
    transfers->addTransfer(transfer);
    // The queue of the fixture starts nothing by itself.
    transfer->start();
    QElapsedTimer bound;
    // The transfer moves on only while events are processed, so the loop turns them in slices of
    // up to 10 ms. After 60 seconds it gives up, and the ASSERT below then reports the state and
    // the transfer's error instead of hanging.
    bound.start();
    while (transfer->state() != Core::TaskState::Failed && bound.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_EQ(Core::TaskState::Failed, transfer->state()) << transfer->properties()->errorMessage().toStdString();
    management->shutdown();
    // The row came with the manager's queued announcement.
    QCoreApplication::processEvents();

    const QString reason = source + QLatin1Char('/') + missing + QStringLiteral(": No such file or directory");
    // One file was listed and none got through, hence passed 0, failed 1.
    const QString text = QStringLiteral("Error: ") + reason + QStringLiteral(" (files passed: 0, failed: 1)");
    Coregui::TransferStatusWidget* row = Coregui::activityWindow()->transfersPage()->list()->row("gone");
    ASSERT_NE(nullptr, row);
    // Compared as std::string, so that a failure prints both texts legibly.
    EXPECT_EQ(text.toStdString(), row->QWidget::toolTip().toStdString());
    // text() is what the label shows after cutting, fullText() what it was given; the monitor's
    // label is therefore compared by the latter below.
    EXPECT_NE(text.toStdString(), row->findChild<Tav::Gui::ElidedLabel*>("_statusLbl")->text().toStdString())
        << "the line is cut";

    // The transfer has failed but did start, so it gets a monitor, unlike a queued one.
    Coregui::DrexTransferInspectorWindow* monitor = app->showTransferMonitor(QStringLiteral("gone"));
    ASSERT_NE(nullptr, monitor);
    EXPECT_EQ(text.toStdString(),
              monitor->row()->findChild<Tav::Gui::ElidedLabel*>("_statusLbl")->fullText().toStdString());
}

TEST_F(GuiApplicationTest, AMonitorIsClosedOnlyWhileItIsTheActiveWindow) {
    add({{"id", "a"}, {"operation", "pull"}, {"state", "running"}});
    add({{"id", "b"}, {"operation", "pull"}, {"state", "running"}});
    auto* a = app->showTransferMonitor(QStringLiteral("a"));
    auto* b = app->showTransferMonitor(QStringLiteral("b"));
    ASSERT_TRUE(a && b);
    // Exactly one of the two can be active. The same call is then tried on the inactive one, which
    // must stay open, and on the active one, which must close.
    QApplication::setActiveWindow(b);
    app->closeTransferMonitor(QStringLiteral("a"));
    EXPECT_TRUE(a->isVisible());
    app->closeTransferMonitor(QStringLiteral("b"));
    EXPECT_FALSE(b->isVisible());
    // Closed, it keeps its place until the transfer goes.
    EXPECT_EQ(b, app->transferMonitor(QStringLiteral("b")));
    // Only the signal that the transfer was removed drops the window from the application's table;
    // closing merely hid it.
    app->onTransferRemoved(QStringLiteral("b"));
    EXPECT_EQ(nullptr, app->transferMonitor(QStringLiteral("b")));
}

// ---- the modal rule ----

TEST_F(GuiApplicationTest, WhileModalTheWindowOperationsIdleAndTheTrayMenuIsOff) {
    // Running, so that quitting would normally ask; under the modal rule it is refused with no
    // question. The same transfer serves for the monitor further down.
    add({{"id", "r"}, {"operation", "pull"}, {"state", "running"}});
    utils->enterModal();
    EXPECT_FALSE(tray->menu()->isEnabled());
    app->showActivityWindow();
    app->showPreferencesWindow();
    app->showAccountsConfiguration(QStringLiteral("a1"));
    app->showAboutWindow();
    app->showSendToDialog();
    app->launchCrypt();
    app->openLogFolder();
    // The window was not even created, which says more than that it is hidden.
    EXPECT_FALSE(Coregui::hasActivityWindow());
    EXPECT_TRUE(requests.empty());
    EXPECT_FALSE(app->quitTriggered(0));
    // The monitors are no window operation of that kind.
    EXPECT_NE(nullptr, app->showTransferMonitor(QStringLiteral("r")));
    utils->leaveModal();
    // One leaveModal for one enterModal brings the depth back to zero, and the menu comes on
    // again.
    EXPECT_TRUE(tray->menu()->isEnabled());
    app->showActivityWindow(Coregui::ActivityWindow::INBOXES);
    ASSERT_TRUE(activityShown());
    // Without an inbox task there is no Inboxes tab: the window stays on
    // the tab it shows.
    EXPECT_EQ(int(Coregui::ActivityWindow::TRANSFERS), Coregui::activityWindow()->currentPage());
}

TEST_F(GuiApplicationTest, TheAboutWindowRunsSizedThroughTheSeamWhichCountsIt) {
    // No answerer: the window's own loop runs.
    utils->setAnswerer(Coregui::ModalAnswerer());
    // No real depth is -1, so the check below fails if the timer's function never ran.
    int depthInside = -1;
    bool fixedInside = false;
    // Queued before the window opens, because showAboutWindow() returns only when the window's own
    // loop ends. The function runs inside that loop, and its close() is what ends it.
    QTimer::singleShot(0, [&] {
        Coregui::AboutWindow* window = Coregui::aboutWindow();
        depthInside = utils->modalDepth();
        // Equal minimum and maximum sizes are how Qt expresses a window that cannot be resized.
        fixedInside = window->isVisible() && window->minimumSize() == window->maximumSize();
        window->close();
    });
    app->showAboutWindow();
    EXPECT_EQ(1, depthInside);
    EXPECT_TRUE(fixedInside);
    EXPECT_EQ(0, utils->modalDepth());
    EXPECT_FALSE(utils->isModal());
}

TEST_F(GuiApplicationTest, TheUpdateNoticeReachesTheTray) {
    app->showUpdateNotification(QStringLiteral("New version available: 9.9.9 "));
    // The text arrives unchanged, trailing space included.
    EXPECT_EQ(QStringLiteral("New version available: 9.9.9 "), tray->lastMessage());
    EXPECT_EQ(int(Coregui::TrayHandler::ClickUpdates), tray->lastClickKind());
}

// ---- the activity window in the program ----

TEST_F(GuiApplicationTest, TheActivityWindowsMenuButtonOpensTheTraysMenu) {
    app->showActivityWindow();
    ASSERT_TRUE(activityShown());
    QToolButton* button = Coregui::activityWindow()->tabs()->menuButton();
    ASSERT_EQ(button, Coregui::activityWindow()->tabs()->cornerWidget(Qt::TopRightCorner));
    ASSERT_NE(nullptr, button->menu());
    // Turns a menu into a list that can be compared, with "-" for each separator. The & in an
    // entry marks its keyboard letter and belongs to the text.
    const auto entries = [](const QMenu* menu) {
        QStringList texts;
        for (const QAction* action : menu->actions()) texts << (action->isSeparator() ? "-" : action->text());
        return texts;
    };
    EXPECT_EQ(QStringList({"Ac&tivity", "-", "&Unlock encrypted files", "&Open log folder", "-", "&Preferences...",
                           "Check for updates", "&About...", "&Quit"}),
              entries(button->menu()));
    // Compares pointers: the button's menu holds the very same actions in the same order, not
    // copies that happen to read alike.
    EXPECT_EQ(tray->menu()->actions(), button->menu()->actions());

    // Rebuilt and switched with the tray's: a running transfer adds the
    // status line, a modal dialog turns both off.
    add({{"id", "t1"}, {"operation", "push"}, {"state", "running"}});
    tray->updateMenu();
    // value(0) gives an empty string for an empty menu, so the check would fail properly instead
    // of reading past the end.
    EXPECT_EQ(QStringLiteral("Active: 1 transfer."), entries(button->menu()).value(0));
    utils->enterModal();
    EXPECT_FALSE(button->menu()->isEnabled());
    utils->leaveModal();
    EXPECT_TRUE(button->menu()->isEnabled());

    // A click opens it; its Preferences entry opens the program's window.
    QAction* shown = nullptr;
    // The context of the timer: should the test end before the timer fires, the object's
    // destruction cancels it, and the lambda cannot touch locals that no longer exist.
    QObject scope;
    // Queued before the click, since an opened menu runs an event loop of its own and holds up the
    // click until it is hidden. The function notes which menu is open and hides it again.
    QTimer::singleShot(0, &scope, [&] {
        if (auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            shown = popup->menuAction();
            popup->hide();
        }
    });
    QTest::mouseClick(button, Qt::LeftButton);
    // The menu's own action identifies it, so what opened was the tray's menu itself.
    EXPECT_EQ(tray->menu()->menuAction(), shown);
    tray->preferencesAction()->trigger();
    EXPECT_TRUE(Coregui::preferencesWindow()->isVisible());
}

TEST_F(GuiApplicationTest, TheSyncTabWarnsOfAnUnrecoverableSessionErrorOfATaskThatIsNotStopped) {
    QSharedPointer<FakeSyncModule> module(new FakeSyncModule());
    Core::setSyncModuleFactory([module](auto, auto) { return module; });
    const auto task = syncTask(*module, dir("local"));
    // Set by hand because there is no engine to start; the warning depends on the task not being
    // stopped.
    task->changeState(tavelamirra::TaskStateRunning::instance());
    app->showActivityWindow(Coregui::ActivityWindow::SYNCS);
    Coregui::ActivityWindow* window = Coregui::activityWindow();
    ASSERT_EQ(int(Coregui::ActivityWindow::SYNCS), window->currentPage());
    // Running alone is no reason to warn, so a warning later must come from the error.
    EXPECT_FALSE(window->syncWarning());

    // The engine cannot recover from an invalid configuration (45057).
    const tavelamirra::SSyncEvent failed = synctest::report(SYNC_EVENT_SESSION_STARTUP_ERROR, QStringLiteral("pair"),
                                                            nullptr, 45057, "invalid configuration");
    tavelamirra::Session* session = task->sessionObjects().value(0);
    ASSERT_NE(nullptr, session);
    // Without an engine the test passes the event on itself: to the session's statistics, to the
    // task, and through the module to the listeners last. The counts checked in between show that
    // the task already holds one unrecoverable error when the window hears of it.
    session->stats().processEvent(failed);
    task->processSyncEvent(failed);
    ASSERT_EQ(1, task->stats().errorCount());
    ASSERT_EQ(0, task->stats().recoverableErrorCount());
    module->send(failed);
    EXPECT_TRUE(window->syncWarning());
    // Looked up by its page, since which tabs exist, and so their positions, can vary.
    const int tab = window->tabs()->indexOf(window->syncPage());
    // Icons cannot be compared directly, so both are drawn at 16 pixels and compared as images.
    EXPECT_EQ(QIcon(QStringLiteral(":/images/warning.png")).pixmap(16).toImage(),
              window->tabs()->tabIcon(tab).pixmap(16).toImage());

    // Stopped, the same error warns no more.
    task->stop();
    // Sent again to give the window a reason to look at the task anew, now stopped.
    module->send(failed);
    EXPECT_FALSE(window->syncWarning());
}

TEST_F(GuiApplicationTest, ASyncRowsSettingsAndConflictsWindowsGoThroughTheProgram) {
    // Set for the whole process, hence the reset to null at the end of the test.
    Coregui::setDialogServices(std::make_shared<Coregui::DriveDialogServices>());
    QSharedPointer<FakeSyncModule> module(new FakeSyncModule());
    Core::setSyncModuleFactory([module](auto, auto) { return module; });
    const auto task = syncTask(*module, dir("local"));
    app->showActivityWindow(Coregui::ActivityWindow::SYNCS);
    Coregui::SyncItemWidget2* row = Coregui::activityWindow()->syncPage()->row(QStringLiteral("s1"));
    ASSERT_NE(nullptr, row);

    // A stopped task without remote folders asks for its settings first:
    // the program's dialog, counted as modal, the tray off meanwhile.
    bool trayOn = true;
    // Looks at the tray menu while the dialog is up. trayOn starts as true, so finding it false
    // afterwards also proves that this function was called. Rejecting stands for a user who
    // cancels.
    answer = [&](const ModalRequest& request) {
        trayOn = tray->menu()->isEnabled();
        EXPECT_NE(nullptr, qobject_cast<Coregui::SyncSettingsDialog*>(request.dialog));
        return answered(QDialog::Rejected);
    };
    // A dialog run past the seam would wait for a user: it is turned down.
    QTimer::singleShot(0, row, [] {
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    QTest::mouseClick(row->findChild<QWidget*>(QStringLiteral("_startStopButton")), Qt::LeftButton);
    ASSERT_EQ(1u, requests.size());
    EXPECT_FALSE(trayOn);
    EXPECT_TRUE(tray->menu()->isEnabled());
    // With its settings cancelled the task must not have been started by the click.
    EXPECT_TRUE(task->isStopped());

    // The conflict counter asks twice: the program opens a window for each.
    auto* conflicts = row->findChild<QWidget*>(QStringLiteral("_fileConflictsLabel"));
    QTest::mousePress(conflicts, Qt::LeftButton);
    QTest::mousePress(conflicts, Qt::LeftButton);
    // The conflict windows are not handed back to the caller, so they are sought among all
    // top-level widgets. Two of them means that the second request did not reuse the first window.
    QList<Coregui::ConflictedFilesWindow2*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* w = qobject_cast<Coregui::ConflictedFilesWindow2*>(widget)) windows << w;
    ASSERT_EQ(2, windows.size());
    for (Coregui::ConflictedFilesWindow2* window : windows) EXPECT_TRUE(window->isVisible());
    Coregui::setDialogServices(nullptr);
}

// ---- what has gone ----

TEST_F(GuiApplicationTest, SignalsAboutTransfersAndTasksThatHaveGoneChangeNothing) {
    QSharedPointer<FakeSyncModule> module(new FakeSyncModule());
    Core::setSyncModuleFactory([module](auto, auto) { return module; });
    // The managers exist although they know nothing of "gone", so what is tested is a lookup that
    // finds no entry, not a missing manager.
    Core::getCrateoInboxManager()->initialize();
    tavelamirra::SSyncEvent event(new tavelamirra::SyncEvent());
    event->setTaskId(QStringLiteral("gone"));
    // Not recoverable, so for a task that exists this error would be announced in the tray.
    event->addError(tavelamirra::SyncError(1, QStringLiteral("x"), 0, QString(), QString(), QString(), false));

    const QString gone = QStringLiteral("gone");
    app->onTransferAdded(gone);
    app->onTransferCompleted(gone);
    app->onTransferRemoved(gone);
    app->onInboxEvent(gone, QStringLiteral("state"));
    app->onSyncEvent(event);
    // An event pointer that is null must be tolerated as well.
    app->onSyncEvent(tavelamirra::SSyncEvent());
    // No monitor and, as the next check shows, no message box either.
    EXPECT_EQ(nullptr, app->showTransferMonitor(gone));
    EXPECT_TRUE(requests.empty());
    EXPECT_EQ(0, tray->shownCount());
    EXPECT_TRUE(tray->lastMessage().isEmpty());
    EXPECT_FALSE(activityShown());
    EXPECT_EQ(0, app->transferMonitorCount());
}

// ---- construction ----

TEST_F(GuiApplicationTest, TheCertificateHandlerIsTheProcessWideOneForTheObjectsLife) {
    Tavela::Http::ProxySettings proxy;
    std::shared_ptr<Tavela::Http::IHttpSecurityHandler> installed;
    // Fills both arguments with what the process uses at present; only the handler matters here.
    Tavela::Http::HttpClient::sharedSettings(proxy, installed);
    EXPECT_EQ(app->securityHandler().get(), installed.get());
    EXPECT_EQ(app->securityHandler(), app->httpSecurityHandler());
    EXPECT_EQ(app->securityHandler(), app->securityNotification().handler());
    // A URL without a host changes nothing.
    app->forgetAcceptedHost(QString());

    // Destroys the application object. The handler must be read again afterwards, because
    // `installed` is a pointer of the test's own and keeps its old value until then.
    app.reset();
    Tavela::Http::HttpClient::sharedSettings(proxy, installed);
    EXPECT_EQ(nullptr, installed.get());
}

TEST_F(GuiApplicationTest, ClosingTheProgramAnswersAnOpenCertificateQuestionNo) {
    // A shared pointer of the test's own, so the handler outlives the application while the other
    // thread is still inside its call.
    const auto handler = app->securityHandler();
    // -1 stands for "not answered yet", apart from 0 for No and 1 for Yes. Atomic, because the
    // other thread writes it.
    std::atomic<int> outcome{-1};
    // The question waits for the main thread, which does not turn its loop
    // here: only the shutdown can answer it (before or after it is asked).
    std::thread asker([&] {
        outcome = handler->confirmPresentedCertificate("https://h.example.test/", "self-signed certificate", true,
                                                       std::string(64, 'a'))
                      ? 1
                      : 0;
    });
    // Must come before join(): the question waits for the main thread, so joining first would
    // leave the two waiting for each other for ever.
    app.reset();
    asker.join();
    EXPECT_EQ(0, outcome.load());
    // The No came from the shutdown itself; no dialog was put up for it.
    EXPECT_TRUE(requests.empty());
}

TEST_F(GuiApplicationTest, TheSingleInstanceCallsReachTheProcessChannel) {
    EXPECT_EQ(QStringLiteral("drive-app-test"), app->id());
    // The first start: no other instance, and it serves the next one.
    EXPECT_FALSE(app->isRunning());
    EXPECT_TRUE(app->qtApplication().channel().isListening());
    // Nobody else is listening, so nothing is delivered; the instance does not count itself as a
    // receiver.
    EXPECT_FALSE(app->sendMessage(QStringLiteral("to myself")));
    QWidget window;
    app->setActivationWindow(&window);
    EXPECT_EQ(&window, app->activationWindow());
    // Unset before `window` goes out of scope: the application belongs to the fixture, outlives
    // this local and would be left with a dangling pointer.
    app->setActivationWindow(nullptr, false);
    EXPECT_EQ(nullptr, app->activationWindow());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_GuiAppFixture.cpp"
