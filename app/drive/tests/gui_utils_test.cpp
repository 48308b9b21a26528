// The GUI utilities on offscreen Qt: the modal seam and its depth, the
// boxes' forms and answers, the choosers and prompts through the answerer,
// the window registry's slots, and the read-only marking of files.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QWidget>

#include "ActivityWindow.h"
#include "AuthenticationWindow.h"
#include "ConfirmationWindow.h"
#include "DriveGuiFixture.h"
#include "PassphraseWindow.h"
#include "SelectDialog.h"
#include "StrictHttp.h"
#include "TrayHandler.h"
#include "WinPreferencesWindow.h"

using Coregui::GuiUtils;
using Coregui::ModalAnswer;
using Coregui::ModalRequest;

namespace {

// The base fixture supplies `utils`, the `answer` callback that stands in for the person at the
// box, and the list of recorded requests. A test sets `answer`, calls a utility, then reads back
// what was asked. The dialog can also be looked at from inside `answer`, while the call that
// opened it is still running.
class GuiUtilsTest : public DriveGuiFixture {
protected:
    // Hands back a copy taken under the lock, so the caller can read it after the lock is gone.
    // With nothing recorded it returns a default request, because back() on an empty list is
    // undefined; the failed count is then reported and the test goes on. The count covers
    // everything recorded since the last forget().
    ModalRequest only() {
        std::lock_guard<std::mutex> hold(requestsLock);
        EXPECT_EQ(1u, requests.size());
        return requests.empty() ? ModalRequest() : requests.back();
    }
    // Has to run before each call whose request is read through only(). Otherwise the request of
    // the previous loop round is still in the list and the count comes out as 2.
    void forget() {
        std::lock_guard<std::mutex> hold(requestsLock);
        requests.clear();
    }
};

}  // namespace

TEST_F(GuiUtilsTest, NestedModalsBeginTwiceEndOnceAndDisableTheTrayMenu) {
    // Counting both signals shows that they are not paired: entering signals each time, leaving
    // only when the outermost box closes.
    QSignalSpy begins(utils, &GuiUtils::beginModal);
    QSignalSpy ends(utils, &GuiUtils::endModal);
    // As the application object wires them.
    Coregui::DriveTrayHandler tray;
    tray.createActions();
    // The tray is the context object of both connections, so they end when it is destroyed at the
    // end of the test. The lambdas hold it by reference, and the utilities object is not local to
    // this test.
    QObject::connect(utils, &GuiUtils::beginModal, &tray, [&] { tray.setMenuEnabled(false); });
    QObject::connect(utils, &GuiUtils::endModal, &tray, [&] { tray.setMenuEnabled(true); });

    // Both start with values the checks below reject, so the test also fails if the inner box
    // never reaches the answerer.
    int depthInside = -1;
    bool menuInside = true;
    answer = [&](const ModalRequest& r) {
        ModalAnswer a;
        if (r.text == QLatin1String("outer")) {
            // A second box opened from inside the first.
            EXPECT_TRUE(utils->isModal());
            // This runs the same answerer again with the text "inner", which takes the other
            // branch, so the nesting stops at two.
            utils->confirm(QStringLiteral("inner"), nullptr);
        } else {
            depthInside = utils->modalDepth();
            menuInside = tray.menu()->isEnabled();
        }
        // Both boxes get Yes; only the outer answer is checked, to show that it survives the
        // nested call.
        a.result = QMessageBox::Yes;
        return a;
    };
    EXPECT_TRUE(utils->confirm(QStringLiteral("outer"), nullptr));
    EXPECT_EQ(2, depthInside);
    EXPECT_FALSE(menuInside);
    // Traced: outer enters (depth 1, begin 1), inner enters (depth 2, begin 2), inner leaves
    // (depth 1, no signal), outer leaves (depth 0, end 1). Ending at depth 1 would enable the tray
    // menu while the outer box is still open.
    EXPECT_EQ(2, begins.count());
    EXPECT_EQ(1, ends.count());
    EXPECT_FALSE(utils->isModal());
    EXPECT_TRUE(tray.menu()->isEnabled());

    // An unbalanced leave keeps the depth at 0 and only repeats endModal().
    utils->leaveModal();
    EXPECT_EQ(0, utils->modalDepth());
    EXPECT_EQ(2, ends.count());
    // Shows that the extra leave was not carried as a debt. Had the depth gone to -1, this enter
    // would bring it only to 0 and isModal() would be false.
    utils->enterModal();
    EXPECT_TRUE(utils->isModal());
    EXPECT_FALSE(tray.menu()->isEnabled());
    utils->leaveModal();
    EXPECT_EQ(3, ends.count());
}

TEST_F(GuiUtilsTest, ConfirmIsTrueOnlyForYes) {
    // Only Yes counts as consent. Even Ok, which other boxes use for agreement, is a refusal here,
    // and 0 stands for a box that went away without any button.
    struct Case {
        const char* name;
        int button;
        bool result;
    } cases[] = {
        {"Yes", QMessageBox::Yes, true}, {"No", QMessageBox::No, false},         {"Escape", QMessageBox::Escape, false},
        {"closed, no button", 0, false}, {"Cancel", QMessageBox::Cancel, false}, {"Ok", QMessageBox::Ok, false},
    };
    // The expected title is made from this name. It is a process-wide setting that the test does
    // not put back, so other tests should compare with applicationName() and not with a fixed
    // text.
    QCoreApplication::setApplicationName(QStringLiteral("Frame Test"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        answer = [&](const ModalRequest&) {
            ModalAnswer a;
            a.result = c.button;
            return a;
        };
        EXPECT_EQ(c.result, utils->confirm(QStringLiteral("Go on?")));
        const ModalRequest box = only();
        EXPECT_EQ(ModalRequest::Confirm, box.kind);
        EXPECT_EQ(QStringLiteral("Confirm - Frame Test"), box.title);
        EXPECT_EQ(QStringLiteral("Go on?"), box.text);
        EXPECT_EQ(int(QMessageBox::Yes | QMessageBox::No), box.buttons);
        EXPECT_EQ(int(QMessageBox::Yes), box.defaultButton);
        EXPECT_EQ(int(QMessageBox::Question), box.icon);
        // The box itself is of the program's form.
        ASSERT_NE(nullptr, box.dialog);
    }
}

// Three ways to show a message run through the same checks, since each must end in a box with a
// single Ok button and differ only in the icon.
TEST_F(GuiUtilsTest, MessagesAndTheCoresInformationHook) {
    struct Case {
        const char* name;
        std::function<void()> call;
        int icon;
    } cases[] = {
        {"showMessage warning", [this] { utils->showMessage(QStringLiteral("text"), nullptr, QMessageBox::Warning); },
         QMessageBox::Warning},
        {"showInformation", [this] { utils->showInformation(QStringLiteral("text")); }, QMessageBox::Information},
        // The core's hook, through the installed utilities object.
        {"core hook",
         [this] {
             // The shared pointer gets a deleter that does nothing, because the core only borrows
             // the object here; an ordinary deleter would destroy the utilities when the core lets
             // go.
             Core::setUtils(std::shared_ptr<Core::Utils>(utils, [](Core::Utils*) {}));
             Core::getUtils()->showMessage(QStringLiteral("text"));
             // Takes the borrowed pointer back out, so that the core does not keep it after this
             // case.
             Core::setUtils(nullptr);
         },
         QMessageBox::Information},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        c.call();
        const ModalRequest box = only();
        EXPECT_EQ(ModalRequest::Message, box.kind);
        EXPECT_EQ(QStringLiteral("text"), box.text);
        EXPECT_EQ(c.icon, box.icon);
        EXPECT_EQ(int(QMessageBox::Ok), box.buttons);
        EXPECT_EQ(QCoreApplication::applicationName(), box.title);
        EXPECT_EQ(0, utils->modalDepth());
    }
    // The real box the seam is handed.
    forget();
    // Replaces the answerer for one more call, as the box can be examined only while it is being
    // asked.
    answer = [](const ModalRequest& r) {
        auto* box = qobject_cast<QMessageBox*>(r.dialog);
        // EXPECT with a guard and not ASSERT: a gtest ASSERT returns without a value, which does
        // not compile in a lambda that returns an answer.
        EXPECT_NE(nullptr, box);
        if (box) {
            EXPECT_EQ(Qt::ApplicationModal, box->windowModality());
            // The comparison is exact, so one more flag fails it. With CustomizeWindowHint Qt adds
            // no default title bar controls, which leaves a title but no close button.
            EXPECT_EQ(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint, box->windowFlags());
        }
        return ModalAnswer();
    };
    utils->showInformation(QStringLiteral("form"));
}

TEST_F(GuiUtilsTest, ChooseFolderStartsAtDownloadsWhenTheFolderIsMissing) {
    const QString existing = dir("existing");
    // Has to be on disk, because whether the start folder exists decides where the chooser opens.
    // dir("missing") is left uncreated for the opposite case.
    QDir().mkpath(existing);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // `chosen` is what the answerer hands over and `returned` what the caller gets. With two paths
    // chosen only the first comes back, and an accepted chooser without a path gives the same null
    // string as a cancelled one.
    struct Case {
        const char* name;
        QString start;
        QString opensAt;
        int result;
        QStringList chosen;
        QString returned;
    } cases[] = {
        {"missing folder", dir("missing"), downloads, QDialog::Accepted, {existing}, existing},
        {"empty start", QString(), downloads, QDialog::Accepted, {existing}, existing},
        {"existing folder", existing, existing, QDialog::Accepted, {existing, dir("second")}, existing},
        {"cancelled", existing, existing, QDialog::Rejected, {existing}, QString()},
        {"nothing chosen", existing, existing, QDialog::Accepted, {}, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        forget();
        bool choosingInside = false;
        answer = [&](const ModalRequest& r) {
            // Read while the chooser is open, since both flags are down again once chooseFolder()
            // returns. The false set above also fails the test if the answerer is never asked.
            choosingInside = utils->isChoosingFolder() && utils->isModal();
            EXPECT_EQ(c.opensAt, r.folder);
            EXPECT_TRUE(r.title.startsWith(QStringLiteral("Choose Folder - ")));
            // The folder form of the selection interface, titled for the
            // preferences window it serves.
            auto* chooser = qobject_cast<Coregui::WinVistaSelectDialog*>(r.dialog);
            EXPECT_NE(nullptr, chooser);
            if (chooser) {
                EXPECT_EQ(int(Coregui::SelectDialog::OPEN_FOLDERS), chooser->mode());
                EXPECT_FALSE(chooser->multipleSelection());
                EXPECT_EQ(c.opensAt, chooser->startFolder());
                // The caller passes no parent, yet the chooser still names the preferences window
                // as its owner.
                EXPECT_EQ(Coregui::preferencesWindow()->windowTitle(), chooser->ownerTitle());
            }
            ModalAnswer a;
            a.result = c.result;
            // The paths are filled in for the cancelled case too, so its empty return can come
            // only from the result code.
            a.paths = c.chosen;
            return a;
        };
        EXPECT_EQ(c.returned, utils->chooseFolder(c.start, nullptr));
        EXPECT_TRUE(choosingInside);
        EXPECT_FALSE(utils->isChoosingFolder());
        EXPECT_FALSE(utils->isModal());
        EXPECT_EQ(ModalRequest::ChooseFolder, only().kind);
    }
}

TEST_F(GuiUtilsTest, SelectionsGoThroughOneNonNativeChooser) {
    // The "one file" case hands over two paths and expects one back, so the single form cuts the
    // list itself and does not rely on the chooser. The paths do not exist on disk, and they come
    // back unchanged.
    struct Case {
        const char* name;
        std::function<QStringList()> call;
        ModalRequest::Kind kind;
        int mode;
        bool multiple;
        QStringList chosen;
        QStringList returned;
    } cases[] = {
        {"several files",
         [this] { return utils->selectFiles("Pick", dir("a"), "Text (*.txt)", true); },
         ModalRequest::SelectFiles,
         Coregui::SelectDialog::OPEN_FILES,
         true,
         {"/x/1", "/x/2"},
         {"/x/1", "/x/2"}},
        {"one file",
         [this] { return utils->selectFiles("Pick", dir("a"), "", false); },
         ModalRequest::SelectFiles,
         Coregui::SelectDialog::OPEN_FILES,
         false,
         {"/x/1", "/x/2"},
         {"/x/1"}},
        {"folders",
         [this] { return utils->selectFolders("Pick", dir("a"), true); },
         ModalRequest::SelectFolders,
         Coregui::SelectDialog::OPEN_FOLDERS,
         true,
         {"/x", "/y"},
         {"/x", "/y"}},
        {"save as",
         [this] { return utils->selectFile("Save", dir("a"), "", "name.txt"); },
         ModalRequest::SelectFiles,
         Coregui::SelectDialog::SAVE_FILE,
         false,
         {"/x/name.txt"},
         {"/x/name.txt"}},
    };
    // Since one object serves every call, each call must set mode and multiple selection again.
    // From "folders" to "save as" the mode goes from OPEN_FOLDERS to SAVE_FILE and multiple from
    // true to false; a setting left over from the call before would show here.
    Coregui::SelectDialog* shared = Coregui::selectDialog();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
            forget();
            answer = [&](const ModalRequest& r) {
                // The registry's one chooser, set up for this run.
                EXPECT_EQ(shared, r.dialog);
                EXPECT_TRUE(shared->testOption(QFileDialog::DontUseNativeDialog));
                EXPECT_EQ(c.mode, shared->mode());
                EXPECT_EQ(c.multiple, shared->multipleSelection());
                // This folder is not created by the test and is still passed on as given; the
                // fallback to the downloads folder belongs to chooseFolder().
                EXPECT_EQ(dir("a"), shared->startFolder());
                ModalAnswer a;
                a.result = result;
                a.paths = c.chosen;
                return a;
            };
            // The answerer gives the same paths in both rounds, so the rejected round shows that
            // they are dropped.
            EXPECT_EQ(result == QDialog::Accepted ? c.returned : QStringList(), c.call());
            EXPECT_EQ(c.kind, only().kind);
            EXPECT_FALSE(utils->isModal());
        }
    }
}

TEST_F(GuiUtilsTest, PromptsChangeTheirOutArgumentsOnlyWhenConfirmed) {
    for (int result : {int(QDialog::Accepted), int(QDialog::Rejected)}) {
        const bool ok = result == QDialog::Accepted;
        SCOPED_TRACE(ok ? "confirmed" : "cancelled");
        // One answerer serves all three prompts and tells them apart by kind. It fills every field
        // even when cancelled, so a prompt that copied the answer without looking at the result
        // would overwrite the caller's values and be caught.
        answer = [&](const ModalRequest& r) {
            ModalAnswer a;
            // The connection prompt returns its result as a number, not as yes or no. 7 is neither
            // Accepted (1) nor Rejected (0), so getting it back proves that the value passes
            // through unconverted.
            a.result = r.kind == ModalRequest::Connection ? 7 : result;
            a.user = "new-user";
            a.password = "new-secret";
            a.remember = true;
            a.passphrase = "phrase";
            // The real windows, filled for the question.
            if (r.kind == ModalRequest::Credentials) {
                auto* window = qobject_cast<Coregui::AuthenticationWindow*>(r.dialog);
                EXPECT_NE(nullptr, window);
                if (window) {
                    // The caller's variables are input as well as output: their present values
                    // fill the window before it is shown.
                    EXPECT_EQ(QStringLiteral("old-user"), window->userName());
                    EXPECT_EQ(QStringLiteral("old-secret"), window->password());
                }
            }
            if (r.kind == ModalRequest::Passphrase) {
                auto* window = qobject_cast<Coregui::PassphraseWindow*>(r.dialog);
                EXPECT_TRUE(window && window->isUpload());
            }
            if (r.kind == ModalRequest::Connection) {
                auto* window = qobject_cast<Coregui::ConfirmationWindow*>(r.dialog);
                // The marker after the host comes from the `true` passed as the restricted
                // argument.
                EXPECT_TRUE(window && window->text().contains(QStringLiteral("web.test [RESTRICTED]")));
            }
            return a;
        };
        forget();
        // Declared inside the loop, so the cancelled round starts from the old values and not from
        // those the confirmed round wrote.
        QString user = "old-user", password = "old-secret";
        bool remember = false;
        EXPECT_EQ(ok, utils->askCredentials("files.test", user, password, remember));
        EXPECT_EQ(ok ? "new-user" : "old-user", user);
        EXPECT_EQ(ok ? "new-secret" : "old-secret", password);
        EXPECT_EQ(ok, remember);
        EXPECT_EQ(QStringLiteral("files.test"), only().host);
        EXPECT_EQ(QStringLiteral("old-user"), only().user);

        forget();
        QString passphrase = "kept";
        EXPECT_EQ(ok, utils->askPassphrase(true, passphrase, nullptr));
        EXPECT_EQ(ok ? "phrase" : "kept", passphrase);
        EXPECT_TRUE(only().upload);

        forget();
        bool rememberHost = false;
        EXPECT_EQ(7, utils->confirmConnection("web.test", true, rememberHost, nullptr));
        // True in both rounds, unlike the credentials' flag: the answerer gives 7 here even when
        // the other prompts are cancelled.
        EXPECT_TRUE(rememberHost);
        EXPECT_TRUE(only().restricted);
        EXPECT_EQ(0, utils->modalDepth());
    }
}

TEST_F(GuiUtilsTest, ShowWindowRestoresAMinimisedWindow) {
    QWidget window;
    window.showMinimized();
    // Making the window visible is not enough, as a minimised window stays minimised when merely
    // shown; the state has to be cleared too.
    utils->showWindow(&window);
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.isMinimized());
    utils->showWindow(nullptr);  // nothing to show
}

TEST_F(GuiUtilsTest, RegistryMakesOnceReleasesInOrderAndMakesAnew) {
    // The updates window takes the updater, whose HTTP client needs the
    // library set up, as the program does at start.
    Tavela::Testing::registerStrictHttp();
    GuiUtils* first = GuiUtils::instance();
    EXPECT_EQ(first, GuiUtils::instance());
    // The fixture's pointer is the registry's own object, which is why releasing the windows below
    // invalidates it.
    EXPECT_EQ(utils, first);

    // Asked before one is installed: a plain handler is made and kept.
    Coregui::TrayHandler* plain = Coregui::TrayHandler::instance();
    ASSERT_NE(nullptr, plain);
    EXPECT_EQ(nullptr, qobject_cast<Coregui::DriveTrayHandler*>(plain));
    // Both classes reach the same slot, so asking through the drive class can return a plain
    // handler. Code that needs the drive features must check the type, as the cast above does.
    EXPECT_EQ(plain, Coregui::DriveTrayHandler::instance());
    // Created and installed before the first activityWindow() call, because that window's actions
    // are compared with this handler's below. `plain` is not used again once the slot has been
    // given to another handler.
    auto* drive = new Coregui::DriveTrayHandler();
    drive->createActions();
    Coregui::setTrayHandler(drive);
    EXPECT_EQ(drive, Coregui::TrayHandler::instance());

    // Each slot made once, without parent; the three windows carry the
    // application's shortcuts.
    EXPECT_FALSE(Coregui::hasActivityWindow());
    // Asking whether the window exists does not create it; this call does. That is why the flag is
    // false above and true below.
    QWidget* activity = Coregui::activityWindow();
    EXPECT_TRUE(Coregui::hasActivityWindow());
    EXPECT_EQ(activity, Coregui::activityWindowWidget());
    EXPECT_EQ(nullptr, activity->parent());
    EXPECT_EQ(drive->applicationActions(), activity->actions());
    // Untyped pointers let objects of unrelated classes share one array; they are only compared,
    // never used.
    const void* made[] = {Coregui::preferencesWindow(),    Coregui::aboutWindow(),
                          Coregui::crateoSettingsDialog(), Coregui::createSyncSettingsDialog(),
                          Coregui::updatesWindow(),        Coregui::hostsModel(),
                          Coregui::accountsModel(),        Coregui::accountWizard(),
                          Coregui::selectDialog()};
    // Must list the same calls in the same order as the array above, since the loop pairs them by
    // index and prints that index on failure.
    const void* again[] = {Coregui::preferencesWindow(),    Coregui::aboutWindow(),
                           Coregui::crateoSettingsDialog(), Coregui::createSyncSettingsDialog(),
                           Coregui::updatesWindow(),        Coregui::hostsModel(),
                           Coregui::accountsModel(),        Coregui::accountWizard(),
                           Coregui::selectDialog()};
    for (size_t i = 0; i < sizeof made / sizeof made[0]; ++i) {
        EXPECT_NE(nullptr, made[i]) << i;
        EXPECT_EQ(made[i], again[i]) << i;
    }

    // Static, so the lambda reaches it without a capture. It also outlives the test, hence the
    // clear() before use.
    static QStringList released;
    released.clear();
    Coregui::setReleaseObserver([](const char* slot) { released << QString::fromLatin1(slot); });
    Coregui::releaseWindows();
    Coregui::setReleaseObserver(nullptr);
    // The whole list is compared, so order counts as much as content: the windows go before the
    // tray handler and the utilities, and the models come after both. A new slot has to be added
    // here at its place in the release.
    EXPECT_EQ((QStringList{"activity window", "preferences window", "about window", "inbox settings dialog",
                           "sync settings dialog", "update window", "tray handler", "GUI utilities", "hosts model",
                           "accounts model", "account wizard", "selection dialog"}),
              released);

    // Made anew after the release.
    EXPECT_FALSE(Coregui::hasActivityWindow());
    // The old pointer named an object that has just been released, so it is replaced before
    // anything else uses the fixture. The new object has no answerer: the one set up earlier does
    // not carry over.
    utils = GuiUtils::instance();
    EXPECT_FALSE(utils->hasAnswerer());
    Coregui::TrayHandler* again2 = Coregui::TrayHandler::instance();
    EXPECT_NE(nullptr, again2);
    // An installed handler is not remembered across the release, so the slot falls back to the
    // plain kind.
    EXPECT_EQ(nullptr, qobject_cast<Coregui::DriveTrayHandler*>(again2));
    EXPECT_NE(nullptr, Coregui::activityWindow());
}

TEST_F(GuiUtilsTest, ReadOnlyMarkingStaysInsideTheDestination) {
    const QString root = dir("dest");
    QDir().mkpath(root + "/sub");
    QDir().mkpath(dir("outside"));
    // Leaves a small file that its owner may write. The unchanged cases depend on this, since they
    // expect at least one write bit to be still set.
    auto make = [](const QString& path) {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    };
    make(root + "/a.txt");
    make(root + "/sub/b.txt");
    make(dir("outside") + "/c.txt");
    // The link lies inside the destination but its target does not. The first argument is the
    // target, the second the link.
    QFile::link(dir("outside") + "/c.txt", root + "/link.txt");
    make(dir("outside") + "/d.txt");
    QFile::link(dir("outside"), root + "/linked");
    // The owner's, group's and others' bits as stored; the "user" bit of
    // QFile says what the running user may do, and a superuser may write
    // anyway.
    const QFileDevice::Permissions writeBits =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;

    // `file` is the file whose bits are read afterwards, which for links and outside paths is the
    // real target; it is empty when there is none. `relative` is passed as given, and one case
    // puts an absolute path there.
    struct Case {
        QString relative;
        QString file;
        bool changed;
    } cases[] = {
        {"a.txt", root + "/a.txt", true},
        {"sub/../sub/b.txt", root + "/sub/b.txt", true},
        {"../outside/c.txt", dir("outside") + "/c.txt", false},
        {dir("outside") + "/c.txt", dir("outside") + "/c.txt", false},
        {"link.txt", dir("outside") + "/c.txt", false},
        // A linked folder on the way leads out of the destination as well.
        {"linked/d.txt", dir("outside") + "/d.txt", false},
        {"missing.txt", QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative.toStdString());
        // The function returns how many files it marked, so a list of one path gives 1 or 0. A
        // refused or missing path is simply not counted.
        EXPECT_EQ(c.changed ? 1 : 0, Coregui::markFilesReadOnly(root, {c.relative}));
        if (c.file.isEmpty()) continue;
        const QFileDevice::Permissions p = QFile(c.file).permissions();
        // A marked file must have lost all three write bits, while an untouched one must keep at
        // least one. c.txt is the target of three cases, and checking after each shows which one
        // changed it.
        EXPECT_EQ(c.changed, (p & writeBits) == 0);
        // Reading stays allowed.
        EXPECT_TRUE(p & QFileDevice::ReadOwner);
    }
    // Without a destination there is nothing a path could lie inside, so no file is marked.
    EXPECT_EQ(0, Coregui::markFilesReadOnly(QString(), {"a.txt"}));
    EXPECT_TRUE(Coregui::startGdiplus());
    EXPECT_FALSE(Coregui::isAeroEnabled());
}
