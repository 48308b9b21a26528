// The decryption manager with its workers on real files in a temp folder:
// output names, runs, failures and what they leave behind, stopping, the
// thread limit, the list operations, and the release.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "ChildProcess.h"
#include "CryptTestSupport.h"
#include "DecryptManager.h"
#include "OutputName.h"
#include "SettingsDialog.h"

using crypttest::Bytes;

namespace {

const QString kBusy = QStringLiteral("Cannot perform operations during decryption.");

using crypttest::Gate;

// Each test works on its own temporary folder and collects what the manager signals: error texts,
// the records by id, and the number of ended runs. Tests that need a run caught in the middle hold
// its workers at the gate.
class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        crypttest::ensureCryptApp();
        QSettings().clear();
        SettingsDialog::release();
        manager = DecryptManager::instance();
        // The manager is the context object, so a signal emitted in another thread is queued to
        // the manager's thread. The fixture's members therefore change only while the event loop
        // turns, which is why the tests wait with waitUntil() before they read them.
        QObject::connect(manager, &DecryptManager::error, manager, [this](const QString& msg) { errors << msg; });
        // statsChanged is overloaded, so the variant that carries a record is picked by type.
        // Repeated signals for one record replace the same entry, and the map keeps the records in
        // order of id.
        QObject::connect(manager, QOverload<CryptTaskPtr>::of(&DecryptManager::statsChanged), manager,
                         [this](CryptTaskPtr task) { seen[task->id()] = task; });
        QObject::connect(manager, &DecryptManager::allFinished, manager, [this] { ++runsEnded; });
    }
    void TearDown() override {
        // The gate is opened first because a worker still held in the observer could not end, and
        // the release waits for the workers.
        gate.openAll();
        manager->releaseInstance();
        SettingsDialog::release();
    }

    QString put(const std::string& name, const Bytes& bytes) {
        crypttest::writeFile(dir.file(name), bytes);
        return QString::fromStdString(dir.file(name));
    }
    QString putEncrypted(const std::string& name, const Bytes& plain, const char* passphrase = "secret") {
        return put(name, crypttest::encrypt(plain, passphrase));
    }
    Bytes contentOf(const std::string& name) { return crypttest::readFile(dir.file(name)); }
    QStringList names() {
        // Hidden files are listed too, so a temporary file with a leading dot would show up in the
        // comparisons.
        return QDir(QString::fromStdString(dir.path())).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // One run to its end.
    bool runAll(const QString& passphrase = QStringLiteral("secret")) {
        // The count is taken before the start and compared afterwards, so a test can call this for
        // several runs in a row.
        const int before = runsEnded;
        manager->startDecryption(passphrase);
        return crypttest::waitUntil([&] { return runsEnded > before; });
    }
    // Has to come before startDecryption() for the first worker to be held already at its first
    // piece.
    void holdRuns() { manager->setPieceObserver(gate.observer()); }
    bool waitEntered(int n) {
        return crypttest::waitUntil([&] { return gate.enteredCount() >= n; });
    }

    TempDir dir{"crypt_manager"};
    DecryptManager* manager = nullptr;
    QStringList errors;
    std::map<quint64, CryptTaskPtr> seen;
    int runsEnded = 0;
    Gate gate;
};

TEST_F(Manager, OutputNames) {
    struct Case {
        std::string input;
        std::vector<std::string> there;
        std::string output;
        // Set when the input lacks the extension, as for "report.pdf".
        bool inputRenamed;
        // Set when the output cannot have its plain name. For the input "report.pdf" that name is
        // taken by the input itself, so both flags are true.
        bool outputRenamed;
    } cases[] = {
        {"report.pdf.tavela-env", {}, "report.pdf", false, false},
        {"report.pdf.tavela-env", {"report.pdf"}, "report(decrypted).pdf", false, true},
        {"report(decrypted).pdf.tavela-env", {"report(decrypted).pdf"}, "report(decrypted 2).pdf", false, true},
        {"notes.tavela-env", {"notes"}, "notes(decrypted)", false, true},
        {"data.tar.gz.tavela-env", {"data.tar.gz"}, "data.tar(decrypted).gz", false, true},
        {"report.pdf", {}, "report(decrypted).pdf", true, true},
        {"REPORT.PDF.TAVELA-ENV", {}, "REPORT.PDF", false, false},
        // Names already marked go on counting; a name is never reused.
        {"report.pdf.tavela-env", {"report.pdf", "report(decrypted).pdf"}, "report(decrypted 2).pdf", false, true},
        {"report.pdf.tavela-env",
         {"report.pdf", "report(decrypted).pdf", "report(decrypted 2).pdf"},
         "report(decrypted 3).pdf",
         false,
         true},
    };
    for (const Case& c : cases) {
        TempDir here("crypt_names");
        crypttest::writeText(here.file(c.input), "input");
        for (const std::string& name : c.there) crypttest::writeText(here.file(name), "there");
        // The record is created directly, without a run, and belongs to the caller; only the
        // choice of names is tested.
        std::unique_ptr<CryptTask> task(manager->createTask(QString::fromStdString(here.file(c.input)), "pw"));
        ASSERT_TRUE(task) << c.input;
        EXPECT_EQ(QString::fromStdString(here.file(c.output)), task->outputPath()) << c.input;
        EXPECT_EQ(c.inputRenamed, task->inputRenamed.load()) << c.input;
        EXPECT_EQ(c.outputRenamed, task->outputRenamed.load()) << c.input;
        EXPECT_EQ(QStringLiteral("pw"), task->passphrase());
        // The name is held for the record, with nothing on disk under it.
        EXPECT_TRUE(task->outputReserved.load());
        EXPECT_FALSE(QFileInfo::exists(task->outputPath())) << c.input;
        for (const std::string& name : c.there)
            EXPECT_EQ(Bytes({'t', 'h', 'e', 'r', 'e'}), crypttest::readFile(here.file(name)));
        // Giving up the name is a step of its own, done while the record still exists, and the
        // flag follows it.
        releaseOutputName(*task);
        EXPECT_FALSE(task->outputReserved.load());
    }
}

// Two records of one input never share an output name while both hold it,
// and a name given up is the first choice again.
TEST_F(Manager, HeldNamesAreNotGivenTwice) {
    const QString input = putEncrypted("report.pdf.tavela-env", crypttest::pattern(100));
    std::unique_ptr<CryptTask> first(manager->createTask(input, "pw"));
    std::unique_ptr<CryptTask> second(manager->createTask(input, "pw"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(QString::fromStdString(dir.file("report.pdf")), first->outputPath());
    // No "report.pdf" is on disk, so only the hold of the first record can push the second one to
    // the next name.
    EXPECT_EQ(QString::fromStdString(dir.file("report(decrypted).pdf")), second->outputPath());
    releaseOutputName(*first);
    std::unique_ptr<CryptTask> third(manager->createTask(input, "pw"));
    EXPECT_EQ(QString::fromStdString(dir.file("report.pdf")), third->outputPath());
    releaseOutputName(*second);
    releaseOutputName(*third);
    // Holding and giving up three names has left no file behind.
    EXPECT_EQ(QStringList({"report.pdf.tavela-env"}), names());
}

// While a file is being decrypted nothing is under its output's name: a run
// that is killed there leaves the name free.
TEST_F(Manager, NothingIsUnderTheOutputNameUntilTheFileIsWhole) {
    const Bytes plain = crypttest::pattern(300000);
    const QString input = putEncrypted("big.bin.tavela-env", plain);
    holdRuns();
    manager->addFiles({input});
    manager->startDecryption(QStringLiteral("secret"));
    ASSERT_TRUE(waitEntered(1));
    // The list includes hidden files, so while the worker is held the folder shows neither a
    // partial output nor a temporary file.
    EXPECT_EQ(QStringList({"big.bin.tavela-env"}), names());
    gate.openAll();
    ASSERT_TRUE(crypttest::waitUntil([&] { return runsEnded == 1; }));
    EXPECT_EQ(plain, contentOf("big.bin"));
    EXPECT_EQ(QStringList({"big.bin", "big.bin.tavela-env"}), names());
}

// A file that takes the output's name while the run writes is kept as it
// is: the finished output never replaces it, and the record fails.
TEST_F(Manager, AFileThatTakesTheNameMeanwhileIsKept) {
    const QString input = putEncrypted("big.bin.tavela-env", crypttest::pattern(300000));
    holdRuns();
    manager->addFiles({input});
    manager->startDecryption(QStringLiteral("secret"));
    ASSERT_TRUE(waitEntered(1));
    // The record chose "big.bin" while the name was still free, so this file appears between the
    // choice and the moment the output is put in place.
    crypttest::writeText(dir.file("big.bin"), "mine");
    gate.openAll();
    ASSERT_TRUE(crypttest::waitUntil([&] { return runsEnded == 1; }));
    EXPECT_EQ(Bytes({'m', 'i', 'n', 'e'}), contentOf("big.bin"));
    ASSERT_EQ(1, manager->failedCount());
    EXPECT_EQ(QStringList({"big.bin", "big.bin.tavela-env"}), names());
}

// The process's umask, read without changing it.
mode_t currentUmask() {
    const std::string status = tvtest::readWhole("/proc/self/status");
    const size_t at = status.find("Umask:");
    // Skips the six characters of "Umask:" and reads the rest as octal; stoul() passes over the
    // tab, so "0022" gives 022. Where the line is absent, 022 is assumed.
    return at == std::string::npos ? 022 : static_cast<mode_t>(std::stoul(status.substr(at + 6), nullptr, 8));
}

// The output is no more readable than its source, and no more than the
// umask allows.
TEST_F(Manager, TheOutputKeepsTheSourcesPermissions) {
    const mode_t mask = currentUmask();
    // The modes cover private, group-readable and read-only sources and one with the set-user-ID
    // bit.
    for (const mode_t source : {mode_t(0600), mode_t(0640), mode_t(0644), mode_t(0400), mode_t(04755)}) {
        TempDir here("crypt_modes");
        const std::string path = here.file("secret.txt.tavela-env");
        crypttest::writeFile(path, crypttest::encrypt(crypttest::pattern(3000), "secret"));
        ASSERT_EQ(0, chmod(path.c_str(), source));
        manager->addFiles({QString::fromStdString(path)});
        ASSERT_TRUE(runAll());
        ASSERT_EQ(1, manager->finishedCount()) << std::oct << source;
        struct stat output;
        ASSERT_EQ(0, stat(here.file("secret.txt").c_str(), &output));
        // The output is compared under 07777 so that a copied set-user-ID bit would show. With a
        // umask of 022 a source of 04755 must give 0755, and one of 0640 stays 0640.
        EXPECT_EQ(source & 0777 & ~mask, output.st_mode & 07777) << std::oct << source;
        // Empties the finished list, so that the count of 1 holds for the next mode as well.
        EXPECT_TRUE(manager->clearFinished());
    }
}

TEST_F(Manager, DecryptsAndRenamesAnInputWithoutTheExtension) {
    const Bytes plain = crypttest::pattern(100000);
    putEncrypted("report.pdf", plain);
    manager->addFiles({QString::fromStdString(dir.file("report.pdf"))});
    ASSERT_TRUE(runAll());
    // The source has moved to the name with the extension, which freed "report.pdf" for the
    // decrypted file.
    EXPECT_EQ(QStringList({"report.pdf", "report.pdf.tavela-env"}), names());
    EXPECT_EQ(plain, contentOf("report.pdf"));
    ASSERT_EQ(1, manager->finishedCount());
    const CryptTaskPtr task = manager->finishedTasks().first();
    EXPECT_EQ(QString::fromStdString(dir.file("report.pdf")), task->outputPath());
    EXPECT_EQ(QString::fromStdString(dir.file("report.pdf.tavela-env")), task->sourcePath());
    // The path as it was added is kept apart from sourcePath(), which follows the rename.
    EXPECT_EQ(QString::fromStdString(dir.file("report.pdf")), task->originalPath());
    // When the record is made this flag is true, because the input still occupies the name. Once
    // the source has moved away the output gets its plain name and the flag is cleared.
    EXPECT_FALSE(task->outputRenamed.load());
    EXPECT_EQ(1.0f, task->progress());
    EXPECT_EQ("Finished -> " + task->outputPath(), task->statusText());
}

TEST_F(Manager, ExistingFilesAreNeverOverwritten) {
    const Bytes plain = crypttest::pattern(5000);
    const QString input = putEncrypted("report.pdf.tavela-env", plain);
    crypttest::writeText(dir.file("report.pdf"), "mine");
    crypttest::writeText(dir.file("report(decrypted).pdf"), "mine too");
    // The same input is decrypted twice. The second run finds "report(decrypted 2).pdf" from the
    // first one on disk and counts on to 3.
    for (const char* expected : {"report(decrypted 2).pdf", "report(decrypted 3).pdf"}) {
        manager->addFiles({input});
        ASSERT_TRUE(runAll());
        EXPECT_EQ(plain, contentOf(expected));
    }
    EXPECT_EQ(Bytes({'m', 'i', 'n', 'e'}), contentOf("report.pdf"));
    EXPECT_EQ(8u, contentOf("report(decrypted).pdf").size());
    // The input, the two files that were there before, and one output from each run.
    EXPECT_EQ(5, names().size());
}

TEST_F(Manager, AddFilesKeepsOneOfEachExactPath) {
    const QString a = QString::fromStdString(dir.file("a.tavela-env"));
    const QString upper = QString::fromStdString(dir.file("A.tavela-env"));
    // The result counts only newly added paths: the repeated one is dropped and the upper-case one
    // is a different path, so 2. Neither file exists, as adding does not look at the disk.
    EXPECT_EQ(2, manager->addFiles({a, a, upper}));
    EXPECT_EQ(0, manager->addFiles({a}));
    EXPECT_EQ(QStringList({a, upper}), manager->pendingPaths());
    EXPECT_EQ(2, manager->totalCount());
}

// Every failure ends in the failed list with its text, leaves nothing under
// an output name, and keeps the source even with the delete choice on.
TEST_F(Manager, FailuresLeaveNoOutputAndKeepTheirSource) {
    // With the delete choice on, a source that survives below was kept because its decryption
    // failed.
    SettingsDialog::instance()->_deleteEncryptedCheck->setChecked(true);
    const Bytes file = crypttest::encrypt(crypttest::pattern(200000), "secret");
    // Takes 64 bytes out of the inside: all up to 184 bytes before the end is kept, then the last
    // 120 bytes are put back, so the file is shorter but still ends as before.
    Bytes truncated(file.begin(), file.end() - 120 - 64);
    truncated.insert(truncated.end(), file.end() - 120, file.end());
    struct Case {
        std::string name;
        Bytes content;
        const char* passphrase;
        QString error;
    } cases[] = {
        {"wrong.tavela-env", file, "not it", "Passphrase doesn't match Code: 1"},
        {"plain.txt.tavela-env", crypttest::pattern(3000), "secret",
         "Input file is corrupted or not encrypted. Code: 2"},
        {"cut.tavela-env", truncated, "secret", "Input file is corrupted or not encrypted. Code: 2"},
    };
    for (const Case& c : cases) {
        TempDir here("crypt_fail");
        const std::string path = here.file(c.name);
        crypttest::writeFile(path, c.content);
        manager->addFiles({QString::fromStdString(path)});
        ASSERT_TRUE(runAll(QString::fromUtf8(c.passphrase)));
        ASSERT_EQ(1, manager->failedCount()) << c.name;
        const CryptTaskPtr task = manager->failedTasks().first();
        EXPECT_EQ(Task::ERROR, task->status());
        EXPECT_EQ(c.error, task->errorString()) << c.name;
        EXPECT_EQ("Error (" + c.error + ")", task->statusText());
        // The source is the only entry left, so no output and no temporary file remains after the
        // failure.
        EXPECT_EQ(QStringList({QString::fromStdString(c.name)}),
                  QDir(QString::fromStdString(here.path())).entryList(QDir::Files | QDir::Hidden));
        EXPECT_EQ(c.content, crypttest::readFile(path));
        // The list is emptied after each case, so failedCount() and first() speak of the current
        // one.
        EXPECT_TRUE(manager->clearFailed());
    }
    // A path with no file behind it is accepted into the list and fails only when the run reaches
    // it.
    manager->addFiles({QString::fromStdString(dir.file("gone.tavela-env"))});
    ASSERT_TRUE(runAll());
    EXPECT_EQ(QStringLiteral("Source file does not exist. Code: -3"), manager->failedTasks().first()->errorString());
}

// Makes a folder refuse writing, for root as well (immutable flag).
bool makeUnwritable(const std::string& path, bool on) {
    chmod(path.c_str(), on ? 0555 : 0755);
    // For an ordinary user the mode alone is enough. Root ignores it, so the flag below is needed
    // there.
    if (geteuid() != 0) return true;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first, so that only the immutable one changes. A file system
    // without these flags fails here, and the caller skips the test.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

TEST_F(Manager, UnwritableDestination) {
    const QString input = putEncrypted("locked.tavela-env", crypttest::pattern(2000));
    // The input is written before the folder is locked, since nothing can be created in it
    // afterwards.
    if (!makeUnwritable(dir.path(), true)) GTEST_SKIP() << "the folder cannot be made unwritable here";
    manager->addFiles({input});
    const bool ended = runAll();
    // The folder is unlocked before the first assertion: a failing ASSERT leaves the test at once,
    // and the temporary folder could then not be removed.
    makeUnwritable(dir.path(), false);
    ASSERT_TRUE(ended);
    ASSERT_EQ(1, manager->failedCount());
    EXPECT_EQ(QStringLiteral("Could not write to destination. - Code: -1"),
              manager->failedTasks().first()->errorString());
    EXPECT_EQ(QStringList({"locked.tavela-env"}), names());
}

TEST_F(Manager, ThreadLimit) {
    for (const auto& [asked, limit] :
         std::vector<std::pair<int, int>>{{0, 1}, {9, 1}, {8, 8}, {4, 4}, {-1, 1}, {1, 1}}) {
        // A number that is not accepted falls back to 1 and is not cut to the nearest limit: 9
        // gives 1, not 8.
        manager->onChangeNumThreads(asked);
        EXPECT_EQ(limit, manager->threadLimit()) << asked;
    }
}

TEST_F(Manager, EightThreadsDecryptEightFilesAtOnce) {
    QStringList inputs;
    std::vector<Bytes> plains;
    for (int i = 0; i < 8; ++i) {
        // Length and content differ from file to file, so an output written under the wrong name
        // would be noticed.
        plains.push_back(crypttest::pattern(50000 + i, i));
        inputs << putEncrypted("f" + std::to_string(i) + ".tavela-env", plains.back());
    }
    manager->onChangeNumThreads(8);
    gate.release = 8;
    holdRuns();
    manager->addFiles(inputs);
    ASSERT_TRUE(runAll());
    // Finishing eight files would not prove they ran together; the highest number inside the gate
    // at one moment does.
    EXPECT_EQ(8, gate.mostInside);
    EXPECT_EQ(8, manager->finishedCount());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(plains[i], contentOf("f" + std::to_string(i))) << i;
    EXPECT_EQ(8, manager->idleCount());
}

TEST_F(Manager, StopDuringAFile) {
    const QString first = putEncrypted("first.tavela-env", crypttest::pattern(300000));
    const QString second = putEncrypted("second.tavela-env", crypttest::pattern(3000));
    holdRuns();
    manager->addFiles({first, second});
    manager->startDecryption(QStringLiteral("secret"));
    // One worker is enough to wait for: with a limit of 1 the second file stays pending while the
    // first is held.
    ASSERT_TRUE(waitEntered(1));
    // The run is inside the first file: every list operation is refused.
    errors.clear();
    EXPECT_EQ(0, manager->addFiles({QStringLiteral("/x")}));
    EXPECT_FALSE(manager->clearFinished());
    EXPECT_FALSE(manager->clearFailed());
    EXPECT_FALSE(manager->clearPending());
    EXPECT_FALSE(manager->clearAll());
    EXPECT_FALSE(manager->deleteEncrypted());
    EXPECT_FALSE(manager->reloadFailed());
    // Seven calls give seven messages, so each refusal is reported exactly once.
    EXPECT_EQ(7, errors.size());
    EXPECT_EQ(7, errors.count(kBusy));
    EXPECT_EQ(kBusy, manager->lastError());
    // A second start has a text of its own. It comes after the count above, which it would
    // otherwise raise.
    manager->startDecryption(QStringLiteral("secret"));
    EXPECT_EQ(QStringLiteral("Decryption already in progress."), manager->lastError());

    // The stop is requested while the worker is still held. Opening the gate first could let it
    // finish the file before the stop is seen.
    manager->stopDecryption();
    gate.openAll();
    ASSERT_TRUE(crypttest::waitUntil([&] { return runsEnded == 1; }));
    // The stopped file goes back to the front of the pending list and counts as neither failed nor
    // finished.
    EXPECT_EQ(QStringList({first, second}), manager->pendingPaths());
    EXPECT_EQ(0, manager->failedCount());
    EXPECT_EQ(0, manager->finishedCount());
    ASSERT_FALSE(seen.empty());
    // The map is ordered by id, so its first entry is the record made first, the one of the
    // stopped file.
    const CryptTaskPtr cancelled = seen.begin()->second;
    EXPECT_EQ(first, cancelled->sourcePath());
    EXPECT_EQ(QStringLiteral("Cancelled"), cancelled->statusText());
    // No output and no temporary file beside it.
    EXPECT_EQ(QStringList({"first.tavela-env", "second.tavela-env"}), names());
    // The next run begins with the stopped file and finishes both.
    ASSERT_TRUE(runAll());
    EXPECT_EQ(2, manager->finishedCount());
    EXPECT_EQ(first, manager->finishedTasks().first()->sourcePath());
}

// While every permitted worker is busy the dispatcher sleeps: its rounds do
// not grow however long the workers take.
TEST_F(Manager, DispatcherSleepsWhileWorkersAreBusy) {
    QStringList inputs;
    for (int i = 0; i < 3; ++i)
        inputs << putEncrypted("w" + std::to_string(i) + ".tavela-env", crypttest::pattern(4000));
    holdRuns();
    manager->addFiles(inputs);
    manager->startDecryption(QStringLiteral("secret"));
    ASSERT_TRUE(waitEntered(1));
    // Read while one worker is held and two files are still waiting, the state in which a polling
    // dispatcher would keep turning.
    const quint64 rounds = manager->dispatchRounds();
    QEventLoop idle;
    QTimer::singleShot(300, &idle, &QEventLoop::quit);
    // The event loop runs for 300 ms instead of a plain sleep, so queued signals are still
    // delivered meanwhile.
    idle.exec();
    // A spurious wake-up of the condition may add a round; a busy loop adds
    // millions.
    EXPECT_LE(manager->dispatchRounds(), rounds + 2);
    gate.openAll();
    ASSERT_TRUE(crypttest::waitUntil([&] { return runsEnded == 1; }));
    EXPECT_EQ(3, manager->finishedCount());
}

TEST_F(Manager, DeleteChoiceRemovesTheSourceOnce) {
    SettingsDialog::instance()->_deleteEncryptedCheck->setChecked(true);
    const QString input = putEncrypted("doc.tavela-env", crypttest::pattern(1500));
    manager->addFiles({input});
    ASSERT_TRUE(runAll());
    EXPECT_EQ(QStringList({"doc"}), names());
    ASSERT_EQ(1, manager->finishedCount());
    EXPECT_TRUE(manager->finishedTasks().first()->sourceDeleted.load());
    // The source went away during the run, so asking for its deletion again finds no file and
    // fails with a message.
    EXPECT_FALSE(manager->deleteEncrypted());
    EXPECT_EQ(QStringLiteral("Could not remove file %1. file does not exist.").arg(input), manager->lastError());
}

TEST_F(Manager, DeleteEncryptedAndReloadFailed) {
    const QString good = putEncrypted("good.tavela-env", crypttest::pattern(1500));
    // Encrypted with another passphrase, so it fails in the first run and can succeed in the
    // second.
    const QString bad = putEncrypted("bad.tavela-env", crypttest::pattern(1500), "other");
    EXPECT_FALSE(manager->reloadFailed());
    EXPECT_EQ(QStringLiteral("Failed list is empty."), manager->lastError());
    manager->addFiles({good, bad});
    ASSERT_TRUE(runAll());
    ASSERT_EQ(1, manager->finishedCount());
    ASSERT_EQ(1, manager->failedCount());
    // Only the decrypted file's source goes; the failed one stays.
    EXPECT_TRUE(manager->deleteEncrypted());
    EXPECT_EQ(QStringList({"bad.tavela-env", "good"}), names());
    EXPECT_TRUE(manager->reloadFailed());
    EXPECT_EQ(QStringList({bad}), manager->pendingPaths());
    EXPECT_EQ(0, manager->failedCount());
    ASSERT_TRUE(runAll(QStringLiteral("other")));
    EXPECT_EQ(2, manager->finishedCount());
    // Reloading moves the failed file instead of copying it, so the total is still the two files
    // added at the start.
    EXPECT_EQ(2, manager->totalCount());
}

TEST_F(Manager, ClearAllWipesPassphrases) {
    manager->addFiles({putEncrypted("p.tavela-env", crypttest::pattern(200))});
    ASSERT_TRUE(runAll());
    // The shared pointer keeps the record alive past clearAll(). The empty passphrase below thus
    // shows that the text was wiped inside the record, not merely dropped with the list.
    const CryptTaskPtr kept = manager->finishedTasks().first();
    EXPECT_EQ(QStringLiteral("secret"), kept->passphrase());
    EXPECT_EQ(QStringLiteral("secret"), manager->passphrase());
    EXPECT_TRUE(manager->clearAll());
    EXPECT_TRUE(kept->passphrase().isEmpty());
    EXPECT_TRUE(manager->passphrase().isEmpty());
    EXPECT_EQ(0, manager->totalCount());
}

// A file whose record cannot be made (every output name taken) is reported,
// and its worker goes back to the pool for the next file.
TEST_F(Manager, WorkerReturnsWhenNoRecordCanBeMade) {
    const QString full = putEncrypted("full.tavela-env", crypttest::pattern(100));
    crypttest::writeText(dir.file("full"), "x");
    // Together with "full" itself this takes every name that may be tried, from the first
    // alternative to the last one allowed.
    for (int k = 1; k <= DecryptManager::kMaxOutputNames; ++k)
        crypttest::writeText(alternativeOutputName(QString::fromStdString(dir.file("full")), k).toStdString(), "x");
    const QString other = putEncrypted("other.tavela-env", crypttest::pattern(100));
    manager->addFiles({full, other});
    ASSERT_TRUE(runAll());
    EXPECT_TRUE(errors.contains(QStringLiteral("Task could not be created for %1").arg(full)));
    EXPECT_EQ(1, manager->finishedCount());
    // A worker that was not given back after the refused file would leave this one short.
    EXPECT_EQ(DecryptManager::kPoolSize, manager->idleCount());
}

TEST_F(Manager, ReleaseDuringARunEndsEveryThread) {
    QStringList inputs;
    std::vector<Bytes> plains;
    for (int i = 0; i < 8; ++i) {
        plains.push_back(crypttest::pattern(400000, i));
        inputs << putEncrypted("r" + std::to_string(i) + ".tavela-env", plains.back());
    }
    manager->onChangeNumThreads(8);
    holdRuns();
    manager->addFiles(inputs);
    manager->startDecryption(QStringLiteral("secret"));
    // All eight workers are inside a file, so the release has to end each of them in the middle of
    // its work.
    ASSERT_TRUE(waitEntered(8));
    int destroyed = 0;
    // The workers are found as children of the manager. Connected without a context object, the
    // lambda runs directly when a worker is destroyed, so the count is complete as soon as the
    // release returns.
    for (QObject* worker : manager->findChildren<DrexDecryptWorker*>())
        QObject::connect(worker, &QObject::destroyed, [&destroyed] { ++destroyed; });
    // Destroying a thread object whose thread runs would abort the process.
    gate.openAll();
    manager->releaseInstance();
    EXPECT_EQ(DecryptManager::kPoolSize, destroyed);
    // The old pointer is no longer valid after the release, and TearDown needs a manager that it
    // can release.
    manager = DecryptManager::instance();
    // A file either finished before the stop reached it or left nothing:
    // no partial output, no temporary file.
    for (const QString& name : names()) {
        if (name.endsWith(QStringLiteral(".tavela-env"))) continue;
        // An output's whole name is "r" and its digit, such as "r3"; any longer name would be a
        // leftover. The digit then picks the plain content to compare with.
        ASSERT_EQ(2, name.size()) << name.toStdString();
        EXPECT_EQ(plains[static_cast<size_t>(name[1].digitValue())], contentOf(name.toStdString()))
            << name.toStdString();
    }
}

}  // namespace
