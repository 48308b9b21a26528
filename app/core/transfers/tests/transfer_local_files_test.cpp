// A transfer's items on the local disk: source and destination lists, the
// completed files of a manifest, the destinations file, the display name,
// the local item of a download whose encrypted file is gone, whether a
// destination exists, and the deletion of an upload's sources, which takes
// only files the manifest reports and nothing outside the source folder,
// also after a send run by the transfer program's stand-in.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <thread>
#include <vector>

#include "CoreAppFixture.h"
#include "Transfer.h"
#include "TransferTestSupport.h"
#include "qk/Utils.h"

namespace {

using Core::STransfer;
using Core::Transfer;

class TransferLocalFiles : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
        QDir().mkpath(path("src"));
        QDir().mkpath(path("dl"));
    }
    // The list made on the transfer's thread, the files read on another.
    static bool encryptedFromPool(const STransfer& t) {
        const QStringList files = t->encryptionCheckFiles();
        bool result = false;
        std::thread pool([&]() { result = Tav::Core::Utils::containsEncryptedFiles(files); });
        pool.join();
        return result;
    }
    QString path(const QString& name) const { return dir("files") + QLatin1Char('/') + name; }
    void write(const QString& name, const QByteArray& data = "x") const {
        QDir().mkpath(QFileInfo(path(name)).path());
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    static QVariantList entries(const QList<QPair<QString, QString>>& pairs) {
        QVariantList out;
        for (const auto& p : pairs) out << QVariantMap{{"source", p.first}, {"destination", p.second}};
        return out;
    }
    STransfer transfer(const QVariantMap& values) {
        QVariantMap v{{"id", QStringLiteral("xfer-%1").arg(++transfers)},
                      {"host", "files.example.test"},
                      {"data_folder", path("data")}};
        for (auto it = values.begin(); it != values.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<Transfer>(v);
    }
    // A finished upload of entries below src, with a manifest naming the
    // given files as completed.
    STransfer finishedUpload(const QVariantList& paths, const QStringList& completed) {
        QString manifest;
        for (const QString& file : completed) manifest += QStringLiteral("\"%1\" 1 completed\n").arg(file);
        write("manifest.txt", manifest.toUtf8());
        STransfer t = transfer({{"operation", "push"},
                                {"source_root", path("src")},
                                {"destination_root", "/inbox"},
                                {"manifest_file_path", path("manifest.txt")},
                                {"paths", paths}});
        // What its start noted of the sources as they then were.
        t->recordSourceIdentities();
        t->properties()->setState("finished");
        return t;
    }
    int transfers = 0;
};

TEST_F(TransferLocalFiles, SourceAndDestinationListsJoinTheirRoots) {
    STransfer t = transfer({{"source_root", "/data/src/"},
                            {"destination_root", "/inbox"},
                            {"paths", entries({{"a.txt", ""}, {"sub//b.txt", "x/b.txt"}, {"a.txt", "x/b.txt"}})}});
    EXPECT_EQ(t->sourcePaths(), (QStringList{"/data/src/a.txt", "/data/src/sub/b.txt"}));
    EXPECT_EQ(t->destinationPaths(), (QStringList{"/inbox", "/inbox/x/b.txt"}));

    STransfer bare = transfer({});
    EXPECT_EQ(bare->sourcePaths(), QStringList{QString()});
    EXPECT_TRUE(bare->destinationPaths().isEmpty());
    STransfer rootOnly = transfer({{"source_root", "/data/src"}, {"destination_root", "/inbox"}});
    EXPECT_EQ(rootOnly->sourcePaths(), QStringList{"/data/src"});
    EXPECT_EQ(rootOnly->destinationPaths(), QStringList{"/inbox"});

    // An absolute entry on this machine's side is named as it stands; the
    // server's side, and both sides of a node transfer, are joined.
    const QVariantList absolute = entries({{"/data/src/a.txt", "/inbox/a.txt"}});
    STransfer send = transfer(
        {{"operation", "push"}, {"source_root", "/data/src"}, {"destination_root", "/inbox"}, {"paths", absolute}});
    EXPECT_EQ(send->sourcePaths(), QStringList{"/data/src/a.txt"});
    EXPECT_EQ(send->destinationPaths(), QStringList{"/inbox/inbox/a.txt"});
    STransfer receive = transfer(
        {{"operation", "pull"}, {"source_root", "/data/src"}, {"destination_root", "/inbox"}, {"paths", absolute}});
    EXPECT_EQ(receive->sourcePaths(), QStringList{"/data/src/data/src/a.txt"});
    EXPECT_EQ(receive->destinationPaths(), QStringList{"/inbox/a.txt"});
    STransfer node = transfer({{"operation", "push"},
                               {"transfer_mode", "node"},
                               {"source_root", "/data/src"},
                               {"destination_root", "/inbox"},
                               {"paths", absolute}});
    EXPECT_EQ(node->sourcePaths(), QStringList{"/data/src/data/src/a.txt"});
    EXPECT_EQ(node->destinationPaths(), QStringList{"/inbox/inbox/a.txt"});

    // Without a worker (an unknown mode) the lists are empty.
    STransfer noWorker = transfer({{"transfer_mode", "manual-only"}, {"source_root", "/data/src"}});
    EXPECT_TRUE(noWorker->sourcePaths().isEmpty());
}

TEST_F(TransferLocalFiles, CompletedFilesComeFromTheManifestsCompletedLines) {
    write("manifest.txt",
          "\"/home/u/my report.pdf\" 1024 completed\n"
          "\"/home/u/say \"hi\".txt\" 3 completed ok\n"
          "\"/home/u/partial.bin\" 10 failed\n"
          "/home/u/unquoted.txt 5 completed\n"
          "\"/home/u/one-quote.txt 5 completed\n"
          "\"/home/u/ünïcode file.txt\"\t7\tcompleted\n"
          "\n");
    STransfer t = transfer({{"manifest_file_path", path("manifest.txt")}});
    const QStringList expected{"/home/u/my report.pdf", "/home/u/say \"hi\".txt", "/home/u/ünïcode file.txt"};
    EXPECT_EQ(t->completedFiles(), expected);
    EXPECT_EQ(t->transferredFiles(), expected);

    // The destinations file holds them one per line.
    ASSERT_TRUE(t->writeDestinationsFile());
    EXPECT_EQ(t->destinationsFilePath(), path("data") + "/destinations.utf8");
    QFile written(t->destinationsFilePath());
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(written.readAll()), expected.join('\n') + '\n');

    // A manifest that cannot be read: an error line and an empty list,
    // tried again on the next call.
    record();
    STransfer later = transfer({{"manifest_file_path", path("later.txt")}});
    EXPECT_TRUE(later->completedFiles().isEmpty());
    EXPECT_TRUE(logged("Error opening file: " + path("later.txt")));
    EXPECT_FALSE(later->writeDestinationsFile());
    write("later.txt", "\"/x/y.txt\" 1 completed\n");
    EXPECT_EQ(later->completedFiles(), QStringList{"/x/y.txt"});
}

TEST_F(TransferLocalFiles, DisplayNameAndLocalPath) {
    write("dl/report.pdf");
    STransfer download = transfer({{"operation", "pull"},
                                   {"destination_root", path("dl")},
                                   {"paths", entries({{"/remote/report.pdf", ""}, {"/remote/b", ""}, {"/c", ""}})}});
    EXPECT_EQ(download->localPath(), path("dl/report.pdf"));
    EXPECT_EQ(download->displayName(), "report.pdf (+2)");

    // The encrypted download is gone, its decrypted file is what is left.
    STransfer encrypted = transfer({{"operation", "pull"},
                                    {"destination_root", path("dl") + "/"},
                                    {"paths", entries({{"/remote/report.pdf.tavela-env", ""}})}});
    EXPECT_EQ(encrypted->localPath(), path("dl/report.pdf"));
    STransfer encryptedNode = transfer({{"operation", "pull"},
                                        {"transfer_mode", "node"},
                                        {"destination_root", path("dl")},
                                        {"paths", entries({{"/remote/report.pdf.tavela-env", ""}})}});
    EXPECT_EQ(encryptedNode->localPath(), path("dl/report.pdf.tavela-env"));

    // A named destination is taken as it is.
    STransfer named = transfer(
        {{"operation", "pull"}, {"destination_root", path("dl")}, {"paths", entries({{"/remote/a", "renamed/"}})}});
    EXPECT_EQ(named->localPath(), path("dl/renamed"));

    // A backslash is a character of a local name: the download into the
    // folder "back\slash" is shown there, not in "back/slash".
    write("dl/back\\slash/a.txt");
    STransfer backslash = transfer({{"operation", "pull"},
                                    {"destination_root", path("dl/back\\slash")},
                                    {"paths", entries({{"/remote/a.txt", ""}})}});
    EXPECT_EQ(backslash->localPath(), path("dl/back\\slash/a.txt"));
    EXPECT_EQ(backslash->displayName(), "a.txt");
    STransfer backslashNamed = transfer({{"operation", "pull"},
                                         {"destination_root", path("dl")},
                                         {"paths", entries({{"/remote/a.txt", "back\\slash.txt"}})}});
    EXPECT_EQ(backslashNamed->localPath(), path("dl/back\\slash.txt"));
    EXPECT_EQ(backslashNamed->displayName(), "back\\slash.txt");

    STransfer upload = transfer(
        {{"operation", "push"}, {"source_root", path("src")}, {"paths", entries({{"  many   blanks .txt", ""}})}});
    EXPECT_EQ(upload->localPath(), path("src/many   blanks .txt"));
    EXPECT_EQ(upload->displayName(), "many blanks .txt");
    EXPECT_EQ(transfer({{"destination_root", "/x"}})->displayName(), "");
    EXPECT_EQ(transfer({{"destination_root", "/x"}})->localPath(), "/x");

    EXPECT_TRUE(download->destinationExists(QString()));
    EXPECT_FALSE(download->destinationExists(path("src")));
    EXPECT_TRUE(transfer({{"source_root", "/s"}, {"paths", entries({{"a/", ""}})}})->isSourceFolder());
    EXPECT_FALSE(transfer({{"source_root", "/s/"}, {"paths", entries({{"a", ""}})}})->isSourceFolder());
    EXPECT_TRUE(transfer({{"source_root", "/s/"}})->isSourceFolder());
}

TEST_F(TransferLocalFiles, EncryptedDownloadsAreFoundFromAPoolThread) {
    write("dl/plain.txt", "plain");
    write("dl/sub/secret.bin", QByteArray("data") + QByteArray::fromHex("b10bb10b"));
    QString manifest = QStringLiteral("\"%1\" 5 completed\n").arg(path("dl/plain.txt"));
    write("manifest.txt", manifest.toUtf8());
    STransfer t = transfer({{"operation", "pull"}, {"manifest_file_path", path("manifest.txt")}});
    EXPECT_FALSE(encryptedFromPool(t));
    EXPECT_TRUE(QFileInfo::exists(t->destinationsFilePath()));

    write("manifest.txt", (manifest + QStringLiteral("\"%1\" 8 completed\n").arg(path("dl/sub"))).toUtf8());
    STransfer withFolder = transfer({{"operation", "pull"}, {"manifest_file_path", path("manifest.txt")}});
    EXPECT_TRUE(encryptedFromPool(withFolder));
}

// A folder's completed files go first, then each folder they leave empty,
// the deepest first; a file that was not sent keeps its folders, which is no
// failure.
TEST_F(TransferLocalFiles, SourceDeletionTakesAFoldersSentFilesThenTheFoldersLeftEmpty) {
    write("src/a.txt");
    write("src/full/inner.txt");
    write("src/full/deep/deeper.txt");
    write("src/z.txt");
    STransfer t = finishedUpload(
        entries({{"a.txt", ""}, {"full/", ""}, {"z.txt", ""}}),
        {path("src/a.txt"), path("src/full/inner.txt"), path("src/full/deep/deeper.txt"), path("src/z.txt")});
    record();
    EXPECT_TRUE(t->deleteSourceFiles());
    for (const char* gone : {"src/a.txt", "src/full/inner.txt", "src/full/deep", "src/full", "src/z.txt"})
        EXPECT_FALSE(QFileInfo::exists(path(gone))) << gone;
    EXPECT_TRUE(logged("Deleting uploaded file: " + path("src/a.txt")));
    EXPECT_FALSE(logged("Could not delete"));

    write("src/part/sent.txt");
    write("src/part/deep/unsent.txt");
    QDir().mkpath(path("src/part/empty"));
    STransfer partly = finishedUpload(entries({{"part", ""}}), {path("src/part/sent.txt")});
    EXPECT_TRUE(partly->deleteSourceFiles());
    EXPECT_FALSE(QFileInfo::exists(path("src/part/sent.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("src/part/empty")));
    EXPECT_TRUE(QFileInfo::exists(path("src/part/deep/unsent.txt")));

    // An empty folder goes; a download or an unfinished upload deletes nothing.
    QDir().mkpath(path("src/empty"));
    write("src/z.txt");
    EXPECT_TRUE(finishedUpload(entries({{"empty", ""}, {"z.txt", ""}}), {path("src/z.txt")})->deleteSourceFiles());
    EXPECT_FALSE(QFileInfo::exists(path("src/empty")));
    EXPECT_FALSE(QFileInfo::exists(path("src/z.txt")));

    write("src/keep.txt");
    STransfer download = finishedUpload(entries({{"keep.txt", ""}}), {path("src/keep.txt")});
    download->properties()->setOperation("pull");
    EXPECT_FALSE(download->deleteSourceFiles());
    STransfer running = finishedUpload(entries({{"keep.txt", ""}}), {path("src/keep.txt")});
    running->properties()->setState("running");
    EXPECT_FALSE(running->deleteSourceFiles());
    EXPECT_TRUE(QFileInfo::exists(path("src/keep.txt")));
    // A transfer its server runs read its sources there: what this machine
    // holds under their names stays, and nothing failed.
    STransfer node = finishedUpload(entries({{"keep.txt", ""}}), {path("src/keep.txt")});
    node->properties()->setTransferMode("node");
    EXPECT_TRUE(node->deleteSourceFiles());
    EXPECT_TRUE(QFileInfo::exists(path("src/keep.txt")));
}

// A file put in a source's place after the start (which may well get the
// freed inode number), and two sources that
// went to one destination name, are not known to be on the server: none of
// them goes.
TEST_F(TransferLocalFiles, SourceDeletionKeepsFilesThatAreNotKnownToBeOnTheServer) {
    write("src/replaced.txt", "OLD");
    STransfer replaced = finishedUpload(entries({{"replaced.txt", ""}}), {path("src/replaced.txt")});
    ASSERT_TRUE(QFile::remove(path("src/replaced.txt")));
    write("src/replaced.txt", "NEWER");
    record();
    EXPECT_FALSE(replaced->deleteSourceFiles());
    EXPECT_TRUE(QFileInfo::exists(path("src/replaced.txt")));
    EXPECT_TRUE(logged("It is not the file that was there when the transfer started."));

    write("src/a/x.bin");
    write("src/b/x.bin");
    STransfer twins =
        finishedUpload(entries({{"a/x.bin", ""}, {"b/x.bin", ""}}), {path("src/a/x.bin"), path("src/b/x.bin")});
    EXPECT_FALSE(twins->deleteSourceFiles());
    EXPECT_TRUE(QFileInfo::exists(path("src/a/x.bin")));
    EXPECT_TRUE(QFileInfo::exists(path("src/b/x.bin")));
    EXPECT_TRUE(logged("were both sent to /inbox/x.bin"));
}

TEST_F(TransferLocalFiles, SourceDeletionTakesOnlyReportedFilesInsideTheSourceFolder) {
    write("src/sent.txt");
    write("src/unsent.txt");
    write("outside.txt");
    write("elsewhere/inner.txt");
    // A folder of the source swapped for a link after the send.
    ASSERT_TRUE(QFile::link(path("elsewhere"), path("src/linked")));
    struct Case {
        const char* entry;
        const char* file;  // below the files folder
        const char* error;
    } cases[] = {
        {"unsent.txt", "src/unsent.txt", "The transfer did not report it as completed."},
        // Reported by the manifest, but outside the transfer's source folder.
        {"../outside.txt", "outside.txt", "It lies outside the transfer's source folder."},
        // Reported, and below the source folder by name, but through a link.
        {"linked/inner.txt", "elsewhere/inner.txt", "It lies outside the transfer's source folder."},
    };
    for (const Case& c : cases) {
        record();
        STransfer t = finishedUpload(entries({{c.entry, ""}}),
                                     {path("src/sent.txt"), path("outside.txt"), path("src/linked/inner.txt")});
        EXPECT_FALSE(t->deleteSourceFiles()) << c.entry;
        EXPECT_TRUE(QFileInfo::exists(path(c.file))) << c.entry;
        EXPECT_TRUE(logged(c.error)) << c.entry;
        stopRecording();
        lines.clear();
    }
    // A manifest path relative to the source folder counts too.
    STransfer relative = finishedUpload(entries({{"sent.txt", ""}}), {"sent.txt"});
    EXPECT_TRUE(relative->deleteSourceFiles());
    EXPECT_FALSE(QFileInfo::exists(path("src/sent.txt")));
}

// A send run by the stand-in whose sources go once it has finished: each
// source is named where the program read it, an absolute one inside the
// root as it stands, and that file is the one deleted.
class TransferLocalFilesSent : public transfertest::WorkerFixture {};

TEST_F(TransferLocalFilesSent, AFinishedSendNamesAndDeletesTheFilesTheProgramRead) {
    struct Case {
        const char* root;  // below the stand-in's folder
        const char* file;  // below the stand-in's folder
        bool absolute;     // the entry is the file's absolute path, else its path below the root
    } cases[] = {
        {"src", "src/a.txt", false},
        {"src", "src/b.txt", true},
        {"src/", "src/sub/c.txt", true},
    };
    scenario("");
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString file = local(c.file);
        const QString name = QFileInfo(file).fileName();
        writeLocal(c.file, name.toUtf8());
        const QString entry = c.absolute ? file : QDir(local(c.root)).relativeFilePath(file);
        auto p = upload({entry}, QStringLiteral("sent-%1").arg(++run));
        p->setSourceRoot(local(c.root));
        p->setDeleteUploadFilesOnComplete(true);
        auto t = std::make_shared<Transfer>(p);
        t->start();
        ASSERT_TRUE(waitUntil([&]() { return t->state() == "finished" || t->state() == "failed"; }));
        ASSERT_EQ(t->state(), "finished") << p->errorMessage().toStdString();
        EXPECT_EQ(readLocal("remote/inbox/" + name), name.toUtf8());

        EXPECT_EQ(t->sourcePaths(), QStringList{file});
        EXPECT_EQ(t->localPath(), file);
        EXPECT_EQ(t->displayName(), name);
        // What the application does once such a send has finished.
        ASSERT_TRUE(p->deleteUploadFilesOnComplete());
        EXPECT_TRUE(t->deleteSourceFiles());
        EXPECT_FALSE(QFileInfo::exists(file));
    }
}

// Every way a send with its sources' deletion on can stop short, run by the
// stand-in as the transfer program: the server refusing the login, one file,
// or the rest of the send; two sources of one name; a source that is the
// file the server writes. A source goes only when its own bytes reached the
// server and the send finished; the rest stays as it was.
TEST_F(TransferLocalFilesSent, SourcesGoOnlyWhenTheirOwnBytesReachedTheServer) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* root;                  // the source root, below the stand-in's folder
        std::vector<const char*> entries;  // below the root: a ".bin" file, else a folder of two
        bool finished;                     // else failed
        bool deletes;                      // the deletion's answer
        std::vector<const char*> gone;     // below the stand-in's folder
        std::vector<const char*> kept;     // below the stand-in's folder, unchanged
        const char* error;                 // part of the transfer's error
    } cases[] = {
        {"whole folder", "", "src", {"w"}, true, true, {"src/w/one.bin", "src/w/deep/two.bin", "src/w"}, {}, ""},
        {"login refused",
         "password other\n",
         "src",
         {"l"},
         false,
         false,
         {},
         {"src/l/one.bin", "src/l/deep/two.bin"},
         ""},
        {"one file refused",
         "fileerror-file 2 13\n",
         "src",
         {"f"},
         false,
         false,
         {},
         {"src/f/one.bin", "src/f/deep/two.bin"},
         ""},
        // The first file is deep/two.bin: the folder stays for it, no failure.
        {"one file skipped", "skip-file 1\n", "src", {"s"}, true, true, {"src/s/one.bin"}, {"src/s/deep/two.bin"}, ""},
        {"send broken off",
         "error-after-files 1 13 gone\n",
         "src",
         {"e"},
         false,
         false,
         {},
         {"src/e/one.bin", "src/e/deep/two.bin"},
         ""},
        {"twin names",
         "",
         "src",
         {"t1/x.bin", "t2/x.bin"},
         false,
         false,
         {},
         {"src/t1/x.bin", "src/t2/x.bin"},
         "would both be sent to /inbox/x.bin"},
        {"its own destination", "", "remote/inbox", {"self.bin"}, true, false, {}, {"remote/inbox/self.bin"}, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        scenario(c.scenario);
        QStringList entries;
        for (const char* entry : c.entries) {
            const QString below = QString::fromUtf8(c.root) + QLatin1Char('/') + QString::fromUtf8(entry);
            if (below.endsWith(QLatin1String(".bin"))) {
                writeLocal(below, below.toUtf8());
            } else {
                writeLocal(below + "/one.bin", (below + "/one.bin").toUtf8());
                writeLocal(below + "/deep/two.bin", (below + "/deep/two.bin").toUtf8());
            }
            entries << QString::fromUtf8(entry);
        }
        auto p = upload(entries, QStringLiteral("guard-%1").arg(++run));
        p->setSourceRoot(local(c.root));
        p->setDeleteUploadFilesOnComplete(true);
        auto t = std::make_shared<Transfer>(p);
        t->start();
        ASSERT_TRUE(waitUntil([&]() { return t->state() == "finished" || t->state() == "failed"; }));
        EXPECT_EQ(t->state(), c.finished ? "finished" : "failed") << p->errorMessage().toStdString();
        EXPECT_TRUE(p->errorMessage().contains(QString::fromUtf8(c.error))) << p->errorMessage().toStdString();
        // What the application does once a send has ended, and what the
        // user's delete button does.
        EXPECT_EQ(t->deleteSourceFiles(), c.deletes);
        for (const char* gone : c.gone) EXPECT_FALSE(QFileInfo::exists(local(gone))) << gone;
        for (const char* kept : c.kept) EXPECT_EQ(readLocal(kept), QByteArray(kept)) << kept;
    }
    // Nothing went to the server that was not listed, and neither twin.
    EXPECT_FALSE(QFileInfo::exists(local("remote/inbox/x.bin")));
}

}  // namespace
