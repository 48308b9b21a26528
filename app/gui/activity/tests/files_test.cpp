// The row's source deletion (with the question) and the decryption tool's
// launch, on real files, the real settings and the tool's stand-in run as
// a child process.
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <vector>

#include "ActivityFixture.h"
#include "ConfirmDeleteSourceDialog.h"
#include "TransferStatusWidget.h"

using namespace activitytest;
using Coregui::ConfirmDeleteSourceDialog;
using Coregui::MultiButton;
using Coregui::TransferStatusWidget;

namespace {

// Answers the next deletion question once it is up: ticks "Don't ask me
// again" when asked, then presses Yes or No (or closes the window).
class QuestionAnswerer : public QObject {
public:
    // Close dismisses the question without pressing a button; the cases below expect the same
    // outcome as from No.
    enum Answer { Yes, No, Close };
    QuestionAnswerer(Answer answer, bool tick, std::function<void(QWidget*)> look = nullptr)
        : m_answer(answer), m_tick(tick), m_look(std::move(look)) {
        // Connecting to a member function pointer works without Q_OBJECT, so this local class
        // needs no meta-object code of its own.
        connect(&m_timer, &QTimer::timeout, this, &QuestionAnswerer::poll);
        // The answerer has to exist before the deletion is triggered: that call returns only once
        // the question is answered, so the ticks arrive while it is still running.
        m_timer.start(5);
    }
    // Stays 0 when no question came up; the test expects exactly 1.
    int asked = 0;

private:
    // Runs every 5 ms and does nothing until the active modal widget is a visible deletion
    // question; for another kind of modal window the cast gives null and the wait goes on.
    void poll() {
        auto* dialog = qobject_cast<ConfirmDeleteSourceDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible()) return;
        ++asked;
        // Stopped before anything is done with the dialog: if the look or the click ran an event
        // loop, a further tick would answer the same question twice. It also means that one
        // answerer serves one question only.
        m_timer.stop();
        if (m_look) m_look(dialog);
        // Set ahead of the button, because the press ends the question. The box is set for No as
        // well, to show that a tick counts only together with Yes.
        dialog->alwaysCheck()->setChecked(m_tick);
        if (m_answer == Close)
            dialog->close();
        else
            dialog->buttonBox()->button(m_answer == Yes ? QDialogButtonBox::Yes : QDialogButtonBox::No)->click();
    }
    Answer m_answer;
    bool m_tick;
    std::function<void(QWidget*)> m_look;
    QTimer m_timer;
};

// Puts real files and manifests behind finished transfers, then shows them in rows of one list, so
// that deletions and tool launches can be checked on disk.
class FilesTest : public ActivityFixture {
protected:
    void SetUp() override {
        ActivityFixture::SetUp();
        // With this setting off a row hides its delete button, as the "setting off" case below
        // shows, so every test starts with it on.
        Core::getSettings()->setValue("transfers.deleteSourceEnabled", true);
        list.resize(560, 300);
    }
    // A finished upload of src/<name> whose manifest reports it completed
    // (or not).
    std::shared_ptr<TestTransfer> finishedUpload(const QString& id, const QString& name, bool reported,
                                                 const QVariantMap& more = {}) {
        const QString source = dir("src") + "/" + name;
        // The seven bytes match the 7 in the manifest line. The file must exist before
        // recordSourceIdentities below, which notes the source as it is at that moment.
        writeFile(source, "payload");
        const QString manifest = dir("manifest-") + id;
        // A completed file is one line with its quoted full path, its size and the word completed.
        // With reported false the manifest exists but is empty, so nothing in it vouches for the
        // source.
        writeFile(manifest, reported ? QStringLiteral("\"%1\" 7 completed\n").arg(source).toUtf8() : QByteArray());
        QVariantMap v{{"state", "finished"},
                      {"progress", 1.0},
                      {"manifest_file_path", manifest},
                      {"data_folder", dir("data-") + id},
                      {"paths", QVariantList{QVariantMap{{"source", name}}}}};
        // Inserting an existing key replaces its value, so what the caller passes wins over the
        // defaults above.
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        const auto t = transfer(id, v);
        t->attachWorker();
        // What its start noted of the source as it then was.
        t->recordSourceIdentities();
        return t;
    }
    // A finished download whose one completed file ends in the encrypted
    // files' mark (or not); its data folder may be given.
    std::shared_ptr<TestTransfer> finishedDownload(const QString& id, bool encrypted, const QString& dataFolder = {}) {
        // Named after the id, so that several downloads in one test do not overwrite each other's
        // file.
        const QString file = dir("dst") + "/" + id + ".bin";
        QByteArray content("secret bytes");
        if (encrypted) content += QByteArray::fromHex("B10BB10B");
        writeFile(file, content);
        const QString manifest = dir("manifest-") + id;
        // The size is taken after the mark was added: the text has 12 bytes and the mark 4, so an
        // encrypted file is listed with 16 and a plain one with 12.
        writeFile(manifest, QStringLiteral("\"%1\" %2 completed\n").arg(file).arg(content.size()).toUtf8());
        QVariantMap v{{"state", "finished"},
                      {"operation", "pull"},
                      {"progress", 1.0},
                      {"manifest_file_path", manifest},
                      {"destination_root", dir("dst")},
                      {"paths", QVariantList{QVariantMap{{"source", "/inbox/" + id + ".bin"}}}}};
        // Without a folder the key is left out altogether rather than stored as an empty path.
        if (!dataFolder.isEmpty()) v.insert("data_folder", dataFolder);
        const auto t = transfer(id, v);
        t->attachWorker();
        return t;
    }
    // The row is created in the fixture's list and no test deletes it. It serves as a widget and
    // as an item of that list, which is why scrollToItem accepts it below.
    TransferStatusWidget* rowFor(const std::shared_ptr<TestTransfer>& t) {
        auto* row = new TransferStatusWidget(&list);
        row->setTransfer(t);
        return row;
    }
    static QPushButton* decryptButton(QWidget* row) { return part<QPushButton>(row, "_decryptBtn"); }
    // Compares the page widgets themselves, not an index, so the order of the pages in the stack
    // does not matter.
    static bool onDecryptPage(QWidget* row) {
        return part<QStackedWidget>(row, "_progressStack")->currentWidget() == part<QWidget>(row, "_decryptPage");
    }
    // The decryption tool's stand-in, copied into a folder of the test with
    // its scenario.
    QString standIn(int exitCode) {
        const QString tool = dir("tool") + "/tavelacrypt";
        QDir().mkpath(dir("tool"));
        // QFile::copy refuses to overwrite, and a test may call this more than once, so an earlier
        // copy has to go first.
        QFile::remove(tool);
        // EXPECT, not ASSERT, because a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(QFile::copy(QStringLiteral(TV_TAVELACRYPT_PROGRAM), tool));
        // Sets the execute right explicitly, since the copy is started as a program.
        QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(tool + ".scenario", QStringLiteral("exit %1\n").arg(exitCode).toUtf8());
        // Arguments left by an earlier run must not pass for those of the next one.
        QFile::remove(tool + ".args");
        app->cryptTool = tool;
        return tool;
    }
    // Reads one argument per line after a first line with their count. A record of "2",
    // "-file-list" and a path, each ended by a newline, splits into four parts; dropping the empty
    // last part and then the count leaves the two arguments. A tool that never ran has no record
    // and gives an empty list.
    static QStringList recordedArguments(const QString& tool) {
        QFile f(tool + ".args");
        if (!f.open(QIODevice::ReadOnly)) return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
        if (!lines.isEmpty()) lines.removeFirst();  // the count
        return lines;
    }

    // As a member of the derived fixture it is destroyed before the members of the base, and its
    // rows with it.
    QListWidget list;
};

TEST_F(FilesTest, WithoutTheQuestionAFinishedUploadLosesItsSourcesAtOnce) {
    // No answerer is set up in this test, so a question appearing after all would find nobody to
    // close it.
    Core::Settings::setTransfersPromptOnDeleteSource(false);
    const auto t = finishedUpload("u1", "report.pdf", true);
    TransferStatusWidget* row = rowFor(t);
    MultiButton* del = part<MultiButton>(row, "_deleteBtn");
    EXPECT_FALSE(del->isHidden());
    // Fatal, because a click on a disabled button does nothing and the checks after it would only
    // mislead.
    ASSERT_TRUE(del->isEnabled());
    QTest::mouseClick(del, Qt::LeftButton);
    // Checked without running the event loop: the file has to be gone by the time the click
    // returns.
    EXPECT_FALSE(QFile::exists(dir("src") + "/report.pdf"));
    EXPECT_TRUE(t->properties()->deleteUploadFilesOnComplete());
    EXPECT_FALSE(del->isEnabled());
    EXPECT_TRUE(utils->shown.isEmpty());
}

TEST_F(FilesTest, AFailingDeletionSaysSoAndClearsTheRequest) {
    Core::Settings::setTransfersPromptOnDeleteSource(false);
    // The manifest does not report the file, so it is not the transfer's
    // to delete.
    const auto t = finishedUpload("u2", "kept.pdf", false);
    TransferStatusWidget* row = rowFor(t);
    row->onDeleteTriggered();
    EXPECT_TRUE(QFile::exists(dir("src") + "/kept.pdf"));
    // Fatal, because taking the first entry of an empty list below is not allowed.
    ASSERT_EQ(utils->shown.size(), 1);
    EXPECT_EQ(
        utils->shown.first(),
        QStringLiteral("Could not delete sources for transfer: kept.pdf.\nThe file(s) may be in use or you do not "
                       "have permission."));
    // The request is taken back after the failure; a row's button is enabled only while no request
    // is set, so the user can try again.
    EXPECT_FALSE(t->properties()->deleteUploadFilesOnComplete());
}

TEST_F(FilesTest, TheQuestionDecidesAndOnlyAYesMayStopIt) {
    // Deletion and the end of the prompting go together: only the Yes row expects them. The No row
    // ticks the box on purpose and still expects the prompt to stay on.
    const struct {
        QuestionAnswerer::Answer answer;
        bool tick;
        bool deleted;
        bool promptAfter;
        const char* screenshot;
    } cases[] = {
        {QuestionAnswerer::No, true, false, true, nullptr},
        {QuestionAnswerer::Close, false, false, true, nullptr},
        {QuestionAnswerer::Yes, true, true, false, "activity/delete-source-confirm"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Set anew in each round, so that no case depends on what the answer before it did to the
        // setting.
        Core::Settings::setTransfersPromptOnDeleteSource(true);
        const QString name = QStringLiteral("q%1.pdf").arg(n);
        const auto t = finishedUpload(QStringLiteral("q%1").arg(n++), name, true);
        TransferStatusWidget* row = rowFor(t);
        QString title;
        const char* shot = c.screenshot;
        QuestionAnswerer answerer(c.answer, c.tick, [&title, shot](QWidget* dialog) {
            title = dialog->windowTitle();
            EXPECT_FALSE(dialog->windowIcon().isNull());
            if (shot) Tavela::Testing::keepScreenshot(dialog, QString::fromLatin1(shot));
        });
        row->onDeleteTriggered();
        EXPECT_EQ(answerer.asked, 1);
        EXPECT_EQ(title, QStringLiteral("Confirm deletion - Frame Test"));
        // The left side is true when the file is gone, so one comparison covers both the deleting
        // and the keeping cases.
        EXPECT_EQ(!QFile::exists(dir("src") + "/" + name), c.deleted) << name.toStdString();
        EXPECT_EQ(t->properties()->deleteUploadFilesOnComplete(), c.deleted) << name.toStdString();
        EXPECT_EQ(Core::Settings::getTransfersPromptOnDeleteSource(), c.promptAfter) << name.toStdString();
        // The setting reached the data file.
        Core::getSettings()->sync();
        EXPECT_EQ(Core::Settings::getTransfersPromptOnDeleteSource(), c.promptAfter) << name.toStdString();
    }
}

TEST_F(FilesTest, TheDeleteButtonOnlyForUploadsOutsideNodeModeWithTheSettingOn) {
    // The enabled column is read only where the button is shown; for the hidden rows its value has
    // no effect. The last case is finished but has no source file or manifest behind it, so there
    // is nothing left to delete.
    const struct {
        const char* name;
        QVariantMap values;
        bool setting;
        bool shown;
        bool enabled;
    } cases[] = {
        {"running upload", {{"state", "running"}}, true, true, true},
        {"download", {{"state", "running"}, {"operation", "pull"}}, true, false, true},
        {"node mode", {{"state", "running"}, {"transfer_mode", "node"}}, true, false, true},
        {"setting off", {{"state", "running"}}, false, false, true},
        {"stopped", {{"state", "stopped"}}, true, true, false},
        {"asked before", {{"state", "running"}, {"delete_upload_files_on_complete", true}}, true, true, false},
        {"sources gone", {{"state", "finished"}}, true, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        Core::getSettings()->setValue("transfers.deleteSourceEnabled", c.setting);
        const auto t = transfer(QStringLiteral("v%1").arg(n++), c.values);
        TransferStatusWidget* row = rowFor(t);
        MultiButton* del = part<MultiButton>(row, "_deleteBtn");
        EXPECT_EQ(!del->isHidden(), c.shown) << c.name;
        if (c.shown) {
            EXPECT_EQ(del->isEnabled(), c.enabled) << c.name;
        }
    }
    // A change of the request enables the button exactly when it is off.
    Core::getSettings()->setValue("transfers.deleteSourceEnabled", true);
    const auto t = transfer("v-change", {{"state", "running"}});
    TransferStatusWidget* row = rowFor(t);
    // The row has to follow the change at once, as no events are processed between the setter and
    // the check.
    t->properties()->setDeleteUploadFilesOnComplete(true);
    EXPECT_FALSE(part<MultiButton>(row, "_deleteBtn")->isEnabled());
    t->properties()->setDeleteUploadFilesOnComplete(false);
    EXPECT_TRUE(part<MultiButton>(row, "_deleteBtn")->isEnabled());
}

TEST_F(FilesTest, AnEncryptedDownloadOffersTheToolWhichGetsTheFileList) {
    // The second folder has a space and quotes in its name, which would break the argument apart
    // if it were passed through a command line without proper quoting.
    for (const QString& folder : {dir("data-plain"), dir("data \"quoted\"")}) {
        const QString tool = standIn(0);
        // The two folder names have 10 and 13 characters, so the path lengths differ and give each
        // round its own id.
        const QString id = QStringLiteral("e%1").arg(folder.size());
        const auto t = finishedDownload(id, true, folder);
        TransferStatusWidget* row = rowFor(t);
        // The file check runs in the thread pool, so the offer appears some time after the row was
        // given its transfer.
        QTRY_VERIFY_WITH_TIMEOUT(onDecryptPage(row), 3000);
        EXPECT_EQ(decryptButton(row)->text(), QStringLiteral("Unlock encrypted files"));
        if (folder.endsWith("plain")) {
            list.show();
            list.scrollToItem(row);
            Tavela::Testing::keepScreenshot(row, QStringLiteral("activity/row-unlock-encrypted"));
        }
        QSignalSpy launched(row, &TransferStatusWidget::launchedCrypt);
        QTest::mouseClick(decryptButton(row), Qt::LeftButton);
        // A second click while the tool runs starts nothing.
        QTest::mouseClick(decryptButton(row), Qt::LeftButton);
        // The signal is counted right after the clicks, so the launch must be announced within the
        // first one.
        EXPECT_EQ(launched.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!row->cryptRunning(), 3000);
        EXPECT_EQ(recordedArguments(tool), (QStringList{"-file-list", folder + "/destinations.utf8"}));
        QFile written(folder + "/destinations.utf8");
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        // The tool's list holds the local path of the downloaded file, one per line with a closing
        // newline.
        EXPECT_EQ(QString::fromUtf8(written.readAll()), dir("dst") + "/" + id + ".bin\n");
        EXPECT_EQ(decryptButton(row)->text(), QStringLiteral("Decryption finished"));
    }
}

TEST_F(FilesTest, AFailingOrMissingToolLeavesTheOfferForAnotherTry) {
    // Any outcome but a clean exit must keep the offer; 3 merely stands for a failing run.
    standIn(3);
    const auto t = finishedDownload("f1", true);
    TransferStatusWidget* row = rowFor(t);
    QTRY_VERIFY_WITH_TIMEOUT(onDecryptPage(row), 3000);
    QTest::mouseClick(decryptButton(row), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!row->cryptRunning(), 3000);
    EXPECT_EQ(decryptButton(row)->text(), QStringLiteral("Unlock encrypted files"));
    EXPECT_TRUE(decryptButton(row)->isEnabled());

    app->cryptTool = dir("tool") + "/no-such-tool";
    // Called before the click, so that the message of the failed start is there to be counted.
    record();
    QTest::mouseClick(decryptButton(row), Qt::LeftButton);
    EXPECT_EQ(decryptButton(row)->text(), QStringLiteral("Unlock encrypted files"));
    EXPECT_EQ(count("Tavela Crypt could not be started"), 1);
    // No waiting here: a tool that cannot start must not leave the row marked as running.
    EXPECT_FALSE(row->cryptRunning());
}

TEST_F(FilesTest, NoOfferForPlainDownloadsOrWhenFinishedTransfersGoAtOnce) {
    const auto plain = finishedDownload("n1", false);
    TransferStatusWidget* first = rowFor(plain);
    QTRY_VERIFY_WITH_TIMEOUT(!first->encryptionCheckRunning(), 3000);
    // Lets a queued result reach the row first; without this the page could be missing merely
    // because the result had not arrived.
    QApplication::processEvents();
    EXPECT_FALSE(onDecryptPage(first));

    Core::Settings::setTransfersRemoveMode(1);
    const auto encrypted = finishedDownload("n2", true);
    TransferStatusWidget* second = rowFor(encrypted);
    // The file does carry the mark, so it is the remove mode that prevents the offer, and the
    // check is not even started.
    EXPECT_FALSE(second->encryptionCheckRunning());
    EXPECT_FALSE(onDecryptPage(second));
}

// More finished downloads than the pool has threads, each row checking its
// files there, while this (the rows') thread waits for the pool, as an
// image conversion does: no check may wait for this thread in turn. The
// bound only ends a broken run; the checks end at once when they need
// nothing of this thread.
TEST_F(FilesTest, EncryptionChecksNeverHoldThePoolWhileTheRowsThreadWaitsForIt) {
    QThreadPool* pool = QThreadPool::globalInstance();
    // Two more than the threads, so some checks must queue behind others. With 8 threads there are
    // 10 rows, and p0, p2, p4, p6 and p8 are the encrypted ones.
    const int rows = pool->maxThreadCount() + 2;
    std::vector<TransferStatusWidget*> made;
    for (int i = 0; i < rows; ++i) made.push_back(rowFor(finishedDownload(QStringLiteral("p%1").arg(i), i % 2 == 0)));
    // Blocks this thread without running its event loop, so a check needing an answer from here
    // could not end.
    const bool drained = pool->waitForDone(30000);
    EXPECT_TRUE(drained) << "a check waited for the rows' thread";
    // Here the event loop runs again, so results on their way to the rows can be taken in before
    // the pages are compared.
    for (TransferStatusWidget* row : made) QTRY_VERIFY_WITH_TIMEOUT(!row->encryptionCheckRunning(), 30000);
    QApplication::processEvents();
    for (int i = 0; i < rows; ++i) EXPECT_EQ(onDecryptPage(made[i]), i % 2 == 0) << i;
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
