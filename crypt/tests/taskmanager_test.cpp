// The task manager on temp trees with encrypted fixtures: loads and their
// messages, the busy refusals, list files, clearing by status, cancelling,
// the encrypted-file test and the "-test" checks.
#include <gtest/gtest.h>

#include <filesystem>

#include <QDir>
#include <QSettings>
#include <QSignalSpy>
#include <QTextCodec>

#include <sys/stat.h>
#include <unistd.h>

#include "CryptTestSupport.h"
#include "DecryptManager.h"
#include "FileNameCodec.h"
#include "SettingsDialog.h"
#include "TaskManager.h"

namespace {

const QString kJobBusy = QStringLiteral("A task is in progress, try again later.");

using crypttest::JobGate;

class Tasks : public ::testing::Test {
protected:
    void SetUp() override {
        crypttest::ensureCryptApp();
        QSettings().clear();
        tasks = TaskManager::instance();
        auto record = [this](const char* kind) {
            return [this, kind](const QString& msg) { events << QString::fromLatin1(kind) + QLatin1Char(':') + msg; };
        };
        QObject::connect(tasks, &TaskManager::filesLoaded, tasks, record("loaded"));
        QObject::connect(tasks, &TaskManager::statusCleared, tasks, record("cleared"));
        QObject::connect(tasks, &TaskManager::statusReloadFailedTask, tasks, record("reload"));
        QObject::connect(tasks, &TaskManager::error, tasks, record("error"));
        QObject::connect(tasks, &TaskManager::statusMessage, tasks, [this](const QString& msg, bool persist) {
            events << QStringLiteral("status:%1:%2").arg(msg).arg(persist);
        });
    }
    void TearDown() override {
        gate.release();
        pieces.openAll();
        tasks->releaseInstance();
        DecryptManager::instance()->releaseInstance();
        SettingsDialog::release();
    }

    QString path(const std::string& relative) { return QString::fromStdString(dir.file(relative)); }
    QString mkdirs(const std::string& relative) {
        QDir().mkpath(path(relative));
        return path(relative);
    }
    QString putEncrypted(const std::string& relative) {
        crypttest::writeFile(dir.file(relative), crypttest::encrypt(crypttest::pattern(5000), "secret"));
        return path(relative);
    }
    QString putPlain(const std::string& relative) {
        crypttest::writeText(dir.file(relative), "plain text, not encrypted\n");
        return path(relative);
    }
    QString loadAndWait(const QStringList& paths, bool onlyEncrypted) {
        events.clear();
        EXPECT_TRUE(tasks->loadFiles(paths, onlyEncrypted));
        EXPECT_TRUE(crypttest::waitUntil([&] { return events.filter(QStringLiteral("loaded:")).size() == 1; }));
        // The message is sent before the job's thread has ended; the next
        // job would be refused as busy until it has.
        EXPECT_TRUE(crypttest::waitUntil([&] { return !tasks->isRunning(); }));
        return events.filter(QStringLiteral("loaded:")).value(0).mid(7);
    }
    QStringList pendingSorted() {
        QStringList pending = DecryptManager::instance()->pendingPaths();
        pending.sort();
        return pending;
    }

    TempDir dir{"crypt_tasks"};
    TaskManager* tasks = nullptr;
    QStringList events;
    JobGate gate;
    // Outlives the decryption manager, whose end waits for the workers
    // that may still be inside it.
    crypttest::Gate pieces;
};

TEST_F(Tasks, LoadMessages) {
    const QString a = putPlain("a.txt");
    const QString b = putPlain("b.txt");
    EXPECT_EQ(QStringLiteral("No files found."), loadAndWait({}, false));
    EXPECT_EQ(QStringLiteral("0 files loaded. Not loaded: nothing (not found)."),
              loadAndWait({path("nothing"), QString()}, false));
    EXPECT_EQ(QStringLiteral("1 files loaded successfully."), loadAndWait({a}, false));
    // The first path is already pending.
    EXPECT_EQ(QStringLiteral("1 files loaded. 1 duplicates skipped."), loadAndWait({a, b}, false));
    EXPECT_EQ((QStringList{a, b}), pendingSorted());
}

// Every entry that gives no file is named with its reason, in the order
// given; the status line names three and counts the rest.
TEST_F(Tasks, EntriesThatGiveNoFileAreNamedWithTheirReason) {
    const QString notes = putPlain("notes.txt");
    const QString encrypted = putEncrypted("report");
    mkdirs("plain only");
    putPlain("plain only/a.txt");
    const QString plainOnly = path("plain only");
    const QString empty = mkdirs("empty");
    const QString locked = putEncrypted("locked");
    ASSERT_EQ(0, chmod(locked.toUtf8().constData(), 0));
    struct Case {
        QStringList paths;
        bool onlyEncrypted;
        QString message;
    };
    std::vector<Case> cases = {
        {{notes}, true, QStringLiteral("0 files loaded. Not loaded: notes.txt (not an encrypted file).")},
        {{notes, encrypted}, true, QStringLiteral("1 files loaded. Not loaded: notes.txt (not an encrypted file).")},
        {{encrypted, notes},
         true,
         QStringLiteral("0 files loaded. 1 duplicates skipped. Not loaded: notes.txt (not an encrypted file).")},
        {{plainOnly, path("gone.tavela-env")},
         true,
         QStringLiteral("0 files loaded. Not loaded: plain only (a folder without encrypted files), gone.tavela-env "
                        "(not found).")},
        {{empty}, false, QStringLiteral("0 files loaded. Not loaded: empty (a folder without files).")},
        {{notes, plainOnly, path("x"), path("y"), path("z")},
         true,
         QStringLiteral("0 files loaded. Not loaded: notes.txt (not an encrypted file), plain only (a folder without "
                        "encrypted files), x (not found) and 2 more (listed on standard error).")},
    };
    // The permission holds only for a user that is not the superuser.
    if (geteuid() != 0)
        cases.push_back({{locked}, true, QStringLiteral("0 files loaded. Not loaded: locked (unreadable).")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(c.message, loadAndWait(c.paths, c.onlyEncrypted));
    }
    EXPECT_EQ((QStringList{encrypted}), pendingSorted());
}

// A folder's file or folder whose name holds bytes that are no UTF-8 cannot
// be named in this tool's text: it is named among the entries not loaded
// (its bad bytes shown as replacement characters), never passed over.
TEST_F(Tasks, AFolderEntryWhoseNameIsNoUtf8IsNamedNotPassedOver) {
    mkdirs("mixed");
    const QString good = putEncrypted("mixed/good");
    putEncrypted("mixed/\xFF\xFE");
    // Made from the bytes: a QString of them would hold replacement characters.
    std::filesystem::create_directories(dir.file("mixed/sub\xC3"));
    putEncrypted("mixed/sub\xC3/inner");
    const QString shown = QString(2, QChar::ReplacementCharacter);
    const QString message = loadAndWait({path("mixed")}, true);
    EXPECT_TRUE(message.startsWith(QStringLiteral("1 files loaded. Not loaded: "))) << message.toStdString();
    for (const QString& name : {shown, QStringLiteral("sub") + QChar(QChar::ReplacementCharacter)})
        EXPECT_TRUE(message.contains(name + QStringLiteral(" (a name that is not UTF-8 text)")))
            << message.toStdString();
    EXPECT_EQ((QStringList{good}), pendingSorted());
}

// With the tool's own file-name codec, as the tool runs, the listing names
// every entry: a name that is not UTF-8 is loaded like any other, and no
// report says it was not.
TEST_F(Tasks, AFolderEntryWhoseNameIsNoUtf8IsLoadedUnderTheFileNameCodec) {
    // The locale's codec is the process's: the one before is put back.
    struct CodecBack {
        QTextCodec* const before = QTextCodec::codecForLocale();
        ~CodecBack() { QTextCodec::setCodecForLocale(before); }
    } codecBack;
    Crypt::installFileNameCodec();
    mkdirs("mixed");
    const QString good = putEncrypted("mixed/good");
    putEncrypted("mixed/\xFF\xFE");
    std::filesystem::create_directories(dir.file("mixed/sub\xC3"));
    putEncrypted("mixed/sub\xC3/inner");
    const QString message = loadAndWait({path("mixed")}, true);
    QStringList expected{good, QFile::decodeName(dir.file("mixed/\xFF\xFE").c_str()),
                         QFile::decodeName(dir.file("mixed/sub\xC3/inner").c_str())};
    expected.sort();
    EXPECT_EQ(QStringLiteral("3 files loaded successfully."), message);
    EXPECT_EQ(expected, pendingSorted());
}

TEST_F(Tasks, OnlyEncryptedFolderLoadSkipsPlainHiddenAndLinks) {
    const QString extension = putPlain("top.tavela-env");  // the suffix alone qualifies
    mkdirs("sub/deeper");
    const QString probed = putEncrypted("sub/deeper/no-extension");
    putPlain("sub/plain.txt");
    mkdirs(".hidden");
    putEncrypted(".hidden/inside.tavela-env");
    putEncrypted("sub/.secret.tavela-env");
    ASSERT_EQ(0, symlink(probed.toUtf8().constData(), dir.file("link.tavela-env").c_str()));
    ASSERT_EQ(0, symlink(path("sub").toUtf8().constData(), dir.file("looped").c_str()));

    EXPECT_EQ(QStringLiteral("2 files loaded successfully."), loadAndWait({QString::fromStdString(dir.path())}, true));
    EXPECT_EQ((QStringList{probed, extension}), pendingSorted());

    // Without onlyEncrypted the plain file comes too; still no hidden files or links.
    EXPECT_EQ(QStringLiteral("1 files loaded. 2 duplicates skipped."),
              loadAndWait({QString::fromStdString(dir.path())}, false));
    EXPECT_EQ(3, DecryptManager::instance()->pendingCount());
}

TEST_F(Tasks, ListFileWithCrlfBlankLinesAndSpaces) {
    const QString first = putPlain("first file.txt");
    const QString second = putPlain("second.txt");
    mkdirs("folder");
    const QString inFolder = putEncrypted("folder/in.tavela-env");
    const std::string list = "  " + first.toStdString() + "  \r\n\r\n   \r\n\t" + second.toStdString() + "\r\n" +
                             path("folder").toStdString() + "\r\n-v\r\n";
    crypttest::writeText(dir.file("list.utf8"), list);
    events.clear();
    ASSERT_TRUE(tasks->loadFromFile(path("list.utf8"), false));
    ASSERT_TRUE(crypttest::waitUntil([&] { return events.filter(QStringLiteral("loaded:")).size() == 1; }));
    // "-v" is a path that does not exist, not an option.
    EXPECT_EQ(QStringLiteral("loaded:3 files loaded. Not loaded: -v (not found)."),
              events.filter(QStringLiteral("loaded:"))[0]);
    EXPECT_EQ((QStringList{first, inFolder, second}), pendingSorted());

    QStringList read;
    ASSERT_TRUE(TaskManager::readList(path("list.utf8"), &read, nullptr));
    EXPECT_EQ((QStringList{first, second, path("folder"), QStringLiteral("-v")}), read);
}

TEST_F(Tasks, MissingListFileIsRefusedWithTheReason) {
    events.clear();
    QSignalSpy started(tasks, QOverload<QString, bool>::of(&TaskManager::started));
    EXPECT_FALSE(tasks->loadFromFile(path("missing.txt"), true));
    ASSERT_EQ(1, events.size());
    EXPECT_EQ(
        QStringLiteral("error:Could not open file %1, for reading. No such file or directory").arg(path("missing.txt")),
        events[0]);
    // No busy dialog is asked for: nothing would close it.
    EXPECT_EQ(0, started.size());
    EXPECT_FALSE(tasks->isRunning());
}

TEST_F(Tasks, EveryRequestIsRefusedWhileAJobRuns) {
    const QString a = putPlain("a.txt");
    crypttest::writeText(dir.file("list.txt"), a.toStdString());
    tasks->setJobObserver(gate.observer());
    ASSERT_TRUE(tasks->loadFiles({a}, false));
    ASSERT_TRUE(gate.waitEntered());
    events.clear();
    EXPECT_FALSE(tasks->loadFiles({a}, false));
    EXPECT_FALSE(tasks->loadUrls({QUrl::fromLocalFile(a)}, false));
    EXPECT_FALSE(tasks->loadFromFile(path("list.txt"), false));
    EXPECT_FALSE(tasks->clearStatus(Task::FINISHED));
    EXPECT_FALSE(tasks->reloadFailed());
    EXPECT_FALSE(tasks->deleteEncrypted());
    EXPECT_EQ(6, events.size());
    EXPECT_EQ(6, events.count(QStringLiteral("error:") + kJobBusy));
    gate.release();
    ASSERT_TRUE(crypttest::waitUntil([&] { return events.size() == 7; }));
    EXPECT_EQ(QStringLiteral("loaded:1 files loaded successfully."), events[6]);
}

TEST_F(Tasks, LoadDuringDecryptionReportsBusyNotDuplicates) {
    const QString first = putEncrypted("first.tavela-env");
    const QString other = putPlain("other.txt");
    DecryptManager* manager = DecryptManager::instance();
    manager->setPieceObserver(pieces.observer());
    manager->addFiles({first});
    manager->startDecryption(QStringLiteral("secret"));
    ASSERT_TRUE(crypttest::waitUntil([&] { return pieces.enteredCount() >= 1; }));
    EXPECT_EQ(kJobBusy, loadAndWait({other}, false));
    pieces.openAll();
}

TEST_F(Tasks, ClearByStatus) {
    struct Case {
        Task::STATUS status;
        QString message;
        int pendingAfter;
    };
    const Case cases[] = {
        {Task::FINISHED, QStringLiteral("All finished tasks cleared."), 1},
        {Task::ERROR, QStringLiteral("All failed tasks cleared."), 1},
        {Task::CANCELLED, QStringLiteral("All pending tasks cleared."), 0},
        {Task::WAITING, QStringLiteral("All pending tasks cleared."), 0},
        {Task::CLEARED, QStringLiteral("All tasks cleared"), 0},
        // No named status, but inside the enumeration's range of values.
        {static_cast<Task::STATUS>(7), QStringLiteral("No files cleared for unknown status."), 1},
    };
    const QString a = putPlain("a.txt");
    for (const Case& c : cases) {
        DecryptManager::instance()->clearAll();
        DecryptManager::instance()->addFiles({a});
        events.clear();
        ASSERT_TRUE(tasks->clearStatus(c.status));
        ASSERT_TRUE(crypttest::waitUntil([&] { return !events.isEmpty(); })) << c.status;
        EXPECT_EQ(QStringLiteral("cleared:") + c.message, events[0]) << c.status;
        EXPECT_EQ(c.pendingAfter, DecryptManager::instance()->pendingCount()) << c.status;
        ASSERT_TRUE(crypttest::waitUntil([&] { return !tasks->isRunning(); }));
    }
}

TEST_F(Tasks, AJobStartedBeforeTheLastOnesEndWasHandledStillRuns) {
    const QString a = putPlain("a.txt");
    DecryptManager::instance()->addFiles({a});
    ASSERT_TRUE(tasks->clearStatus(Task::FINISHED));
    // The run is over, but its end is still queued for this thread.
    ASSERT_TRUE(tasks->wait(60000));
    events.clear();
    tasks->setJobObserver(gate.observer());
    ASSERT_TRUE(tasks->clearStatus(Task::CLEARED));
    ASSERT_TRUE(gate.waitEntered());
    // The first run's end is handled while the second job waits to begin.
    QCoreApplication::processEvents();
    gate.release();
    ASSERT_TRUE(crypttest::waitUntil([&] { return events.contains(QStringLiteral("cleared:All tasks cleared")); }));
    EXPECT_EQ(0, DecryptManager::instance()->pendingCount());
    ASSERT_TRUE(crypttest::waitUntil([&] { return !tasks->isRunning(); }));
}

TEST_F(Tasks, CancelStopsALoadAndClearsTheStatusLine) {
    mkdirs("one");
    mkdirs("two");
    putPlain("one/a.txt");
    putPlain("two/b.txt");
    tasks->setJobObserver(gate.observer());
    events.clear();
    ASSERT_TRUE(tasks->loadFiles({path("one"), path("two")}, false));
    ASSERT_TRUE(gate.waitEntered());
    tasks->cancel();
    gate.release();
    ASSERT_TRUE(crypttest::waitUntil([&] { return events.contains(QStringLiteral("status::0")); }));
    EXPECT_EQ((QStringList{QStringLiteral("status:Cancelling...:1"), QStringLiteral("status::0")}), events);
    EXPECT_EQ(0, DecryptManager::instance()->pendingCount());
    EXPECT_FALSE(tasks->cancelRequested());
}

TEST_F(Tasks, CancelWithoutAJobDoesNotStopTheNextLoad) {
    const QString a = putPlain("a.txt");
    events.clear();
    tasks->cancel();
    EXPECT_TRUE(events.isEmpty());
    EXPECT_FALSE(tasks->cancelRequested());
    EXPECT_EQ(QStringLiteral("1 files loaded successfully."), loadAndWait({a}, false));
}

TEST_F(Tasks, UrlsLoadTheirLocalFiles) {
    const QString a = putPlain("a b.txt");
    events.clear();
    ASSERT_TRUE(tasks->loadUrls({QUrl::fromLocalFile(a), QUrl(QStringLiteral("https://example.invalid/x"))}, false));
    ASSERT_TRUE(crypttest::waitUntil([&] { return !events.filter(QStringLiteral("loaded:")).isEmpty(); }));
    EXPECT_EQ(QStringList{a}, DecryptManager::instance()->pendingPaths());
}

TEST_F(Tasks, TestChecks) {
    mkdirs("deep/one/two/three");
    const QString deep = putEncrypted("deep/one/two/three/data");
    mkdirs("empty");
    mkdirs("plain");
    putPlain("plain/readme.txt");
    mkdirs("hidden/.inside");
    putEncrypted("hidden/.inside/x.tavela-env");
    EXPECT_TRUE(TaskManager::isEncryptedFile(deep));
    EXPECT_FALSE(TaskManager::isEncryptedFile(path("plain/readme.txt")));
    EXPECT_FALSE(TaskManager::isEncryptedFile(path("deep")));
    EXPECT_TRUE(TaskManager::hasEncryptedFiles({path("deep")}));
    EXPECT_TRUE(TaskManager::hasEncryptedFiles({path("empty"), path("deep")}));
    EXPECT_FALSE(TaskManager::hasEncryptedFiles({path("empty")}));
    EXPECT_FALSE(TaskManager::hasEncryptedFiles({path("plain"), path("missing")}));
    EXPECT_FALSE(TaskManager::hasEncryptedFiles({path("hidden")}));
    crypttest::writeText(dir.file("list.txt"), "\r\n  " + path("deep").toStdString() + " \r\n");
    crypttest::writeText(dir.file("plain-list.txt"), path("plain").toStdString() + "\n");
    EXPECT_TRUE(TaskManager::listHasEncryptedFiles(path("list.txt")));
    EXPECT_FALSE(TaskManager::listHasEncryptedFiles(path("plain-list.txt")));
    EXPECT_FALSE(TaskManager::listHasEncryptedFiles(path("missing.txt")));
}

// A side file is read with its pair: never a file of its own to load, nor a
// match of the "-test" check. A file that only ends like one, with no pair
// beside it, is judged as any other.
TEST_F(Tasks, ASideFileIsPartOfItsPair) {
    mkdirs("pair");
    Bytes trailer;
    crypttest::writeFile(dir.file("pair/side.bin.tavela-env"),
                         crypttest::encryptApart(crypttest::pattern(4000), "secret", &trailer));
    crypttest::writeFile(dir.file("pair/side.bin.tavela-env.tav-meta"), trailer);
    const QString pair = path("pair/side.bin.tavela-env");
    const QString side = path("pair/side.bin.tavela-env.tav-meta");
    mkdirs("lone");
    crypttest::writeFile(dir.file("lone/whole.tav-meta"), crypttest::encrypt(crypttest::pattern(100), "secret"));

    EXPECT_TRUE(TaskManager::isSideFile(side));
    EXPECT_FALSE(TaskManager::isSideFile(pair));
    EXPECT_FALSE(TaskManager::isSideFile(path("lone/whole.tav-meta")));
    EXPECT_FALSE(TaskManager::isEncryptedFile(side));
    EXPECT_FALSE(TaskManager::hasEncryptedFiles({side}));
    EXPECT_TRUE(TaskManager::hasEncryptedFiles({path("pair")}));
    EXPECT_TRUE(TaskManager::isEncryptedFile(path("lone/whole.tav-meta")));

    struct Case {
        QStringList entries;
        bool onlyEncrypted;
        QString message;
    } cases[] = {
        {{path("pair")}, true, QStringLiteral("1 files loaded successfully.")},
        {{path("pair")}, false, QStringLiteral("1 files loaded successfully.")},
        {{pair, side},
         false,
         QStringLiteral("1 files loaded. Not loaded: side.bin.tavela-env.tav-meta"
                        " (the side file of an encrypted file, read with it).")},
    };
    for (const Case& c : cases) {
        const QString message = loadAndWait(c.entries, c.onlyEncrypted);
        EXPECT_EQ(QStringList{pair}, DecryptManager::instance()->pendingPaths()) << c.entries.join(' ').toStdString();
        EXPECT_EQ(c.message.toStdString(), message.toStdString());
        EXPECT_TRUE(DecryptManager::instance()->clearPending());
    }
}

}  // namespace
