// Package folders on a real temp folder: naming as a table of the folders
// already there, reuse once a download has started, the highest number, two
// namings at once, and the Node transfer path record's tidying.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <thread>

#include "CrateoTransfer.h"
#include "ScopedSeparatorProfile.h"
#include "TempDir.h"
#include "TransferPath.h"
#include "qk/Utils.h"

namespace {

using Core::CrateoTransfer;

class PackageFolderTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QString::fromStdString(tmp.path()) + QLatin1Char('/') + name; }
    void makeDirs(const QStringList& names) const {
        for (const QString& n : names) ASSERT_TRUE(QDir().mkpath(path(n))) << n.toStdString();
    }
    // The sorted names in the download folder.
    QStringList entries() const {
        return QDir(QString::fromStdString(tmp.path())).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    TempDir tmp{"pkgfolder"};
};

TEST_F(PackageFolderTest, NamingAsATableOfWhatIsThere) {
    struct Case {
        const char* name;
        QStringList existing;  // folders there before
        QString folder;        // the package's folder (below the download folder)
        QString title;
        bool hasStarted;
        QString expected;  // the folder chosen, made by the call
    } cases[] = {
        {"missing folder is made", {}, "Report", "Report", false, "Report"},
        {"missing parents too", {}, "a/b/Report", "Report", false, "a/b/Report"},
        {"taken gets (2)", {"Report"}, "Report", "Report", false, "Report (2)"},
        {"taken twice gets (3)", {"Report", "Report (2)"}, "Report", "Report", false, "Report (3)"},
        {"gap is filled", {"Report", "Report (3)"}, "Report", "Report", false, "Report (2)"},
        {"numbered title keeps its number", {"Report (3)"}, "Report (3)", "Report (3)", false, "Report (3) (2)"},
        {"numbered title, (2) taken",
         {"Report (3)", "Report (3) (2)"},
         "Report (3)",
         "Report (3)",
         false,
         "Report (3) (3)"},
        {"number not from the title is renumbered", {"X (7)"}, "X (7)", "X", false, "X (2)"},
        {"started download reuses its folder", {"Report"}, "Report", "Report", true, "Report"},
        {"a file of the name counts as taken", {}, "Notes", "Notes", false, "Notes (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir fresh{"pkgcase"};
        const QString root = QString::fromStdString(fresh.path()) + QLatin1Char('/');
        for (const QString& n : c.existing) ASSERT_TRUE(QDir().mkpath(root + n));
        if (QString(c.name).startsWith("a file")) {
            QFile f(root + c.folder);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        const QString chosen = CrateoTransfer::createPackageFolder(root + c.folder, c.title, c.hasStarted);
        EXPECT_EQ(chosen, root + c.expected);
        EXPECT_TRUE(QFileInfo(chosen).isDir());
    }
}

TEST_F(PackageFolderTest, NextFreeNameStripsOneTrailingNumber) {
    makeDirs({"Doc (2)", "Doc (3)"});
    struct Case {
        QString given, expected;
    } cases[] = {
        {"Doc", "Doc (4)"},       {"Doc (9)", "Doc (4)"},  // its own number goes, counting restarts at 2
        {"Doc  (12)", "Doc (4)"},                          // blanks before the number go with it
        {"Doc(5)", "Doc(5) (2)"},                          // no blank: not a number suffix
        {"Other", "Other (2)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CrateoTransfer::nextFreeFolderName(path(c.given)), path(c.expected)) << c.given.toStdString();
}

TEST_F(PackageFolderTest, OnlyFoldersCountForTheNextFreeName) {
    // A file named like a candidate does not make it taken for the plain
    // search; the exclusive creation of createPackageFolder steps over it.
    makeDirs({"P"});
    QFile f(path("P (2)"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(CrateoTransfer::nextFreeFolderName(path("P")), path("P (2)"));
    EXPECT_EQ(CrateoTransfer::createPackageFolder(path("P"), "P", false), path("P (3)"));
}

TEST_F(PackageFolderTest, AllNumbersTakenGivesTheLastName) {
    // The real limit is 999,999; a lowered one shows the rule on three folders.
    CrateoTransfer::setFolderNumberLimit(3);
    makeDirs({"Q", "Q (2)", "Q (3)"});
    const QString last = CrateoTransfer::nextFreeFolderName(path("Q"));
    const QString created = CrateoTransfer::createPackageFolder(path("Q"), "Q", false);
    CrateoTransfer::setFolderNumberLimit(0);
    EXPECT_EQ(last, path("Q (3)"));
    // Nothing new can be made: the existing last name comes back, nothing is added.
    EXPECT_EQ(created, path("Q (3)"));
    EXPECT_EQ(entries(), QStringList({"Q", "Q (2)", "Q (3)"}));
    EXPECT_EQ(CrateoTransfer::folderNumberLimit(), CrateoTransfer::kMaxFolderNumber);
}

TEST_F(PackageFolderTest, TwoNamingsAtOnceNeverShareAFolder) {
    makeDirs({"Pack"});
    constexpr int kThreads = 8;
    QStringList chosen[kThreads];
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t]() {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 5; ++i) chosen[t] << CrateoTransfer::createPackageFolder(path("Pack"), "Pack", false);
        });
    go = true;
    for (auto& th : threads) th.join();
    QStringList all;
    for (const QStringList& list : chosen) all += list;
    all.sort();
    QStringList unique = all;
    unique.removeDuplicates();
    EXPECT_EQ(all.size(), kThreads * 5);
    EXPECT_EQ(unique.size(), all.size()) << all.join(", ").toStdString();
    EXPECT_EQ(entries().size(), kThreads * 5 + 1);
}

TEST_F(PackageFolderTest, FolderCreatedHookRunsOnlyForNewFolders) {
    int calls = 0;
    CrateoTransfer::setFolderCreatedHook([&calls]() { ++calls; });
    CrateoTransfer::createPackageFolder(path("H"), "H", false);  // made
    CrateoTransfer::createPackageFolder(path("H"), "H", true);   // reused
    CrateoTransfer::createPackageFolder(path("H"), "H", false);  // H (2) made
    CrateoTransfer::setFolderCreatedHook(nullptr);
    EXPECT_EQ(calls, 2);
}

TEST(TransferPathTest, PathsAreTidiedAndEmptyBecomesRoot) {
    using Profile = Tav::Core::Utils::SeparatorProfile;
    struct Case {
        Profile profile;
        QString given;
        bool native;
        QString expected;
    } cases[] = {
        {Profile::Posix, "", false, "/"},
        {Profile::Posix, "/", false, "/"},
        {Profile::Posix, "///", false, "/"},
        {Profile::Posix, "/data//files///x/", false, "/data/files/x"},
        {Profile::Posix, "////deep", false, "//deep"},
        {Profile::Posix, "a/b/", true, "a/b"},
        // A backslash separates only where it is the native separator.
        {Profile::Posix, "a\\b", false, "a\\b"},
        {Profile::Windows, "a\\b\\c", false, "a/b/c"},
        {Profile::Windows, "\\\\server\\share\\dir", false, "//server/share/dir"},
        {Profile::Windows, "/data//x/", true, "\\data\\x"},
    };
    for (const Case& c : cases) {
        ScopedSeparatorProfile profile(c.profile);
        node::TransferPath p;
        p.setSource(c.given, c.native);
        p.setDestination(c.given, c.native);
        EXPECT_EQ(p.source(), c.expected) << c.given.toStdString();
        EXPECT_EQ(p.destination(), c.expected) << c.given.toStdString();
    }
}

TEST(TransferPathTest, SerialisesUnderSourceAndDestination) {
    node::TransferPath p;
    p.setSource("/in/a.txt", false);
    p.setDestination("", false);
    const QVariantMap map = p.toVariantMap();
    EXPECT_EQ(map.value("source").toString(), "/in/a.txt");
    EXPECT_EQ(map.value("destination").toString(), "/");
    node::TransferPath back;
    back.fromJson(p.toJsonString());
    EXPECT_EQ(back.source(), "/in/a.txt");
    EXPECT_EQ(back.destination(), "/");
}

}  // namespace
