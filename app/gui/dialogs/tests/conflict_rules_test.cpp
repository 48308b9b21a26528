// The conflicts window's rules on a real temporary folder: candidate names,
// moves that stay inside the sync folder and never replace, the title.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ConflictRules.h"

using namespace Coregui;

namespace {

std::string s(const QString& text) { return text.toStdString(); }

void touch(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ConflictRules, CandidateNames) {
    const struct {
        const char* name;
        int k;
        const char* expected;
    } cases[] = {
        {"report.txt", 1, "report.conflict-mine.txt"},   {"report.txt", 2, "report.2.conflict-mine.txt"},
        {"report.txt", 3, "report.3.conflict-mine.txt"}, {"notes", 1, "notes.conflict-mine"},
        {"a.b.txt", 1, "a.b.conflict-mine.txt"},         {".profile", 1, ".conflict-mine.profile"},
        {"notes", 100, "notes.100.conflict-mine"},
    };
    for (const auto& c : cases) EXPECT_EQ(s(conflictCandidateName(c.name, c.k)), c.expected) << c.name << c.k;
}

TEST(ConflictRules, WindowTitle) {
    QCoreApplication::setApplicationName("Drive");
    EXPECT_EQ(s(conflictsWindowTitle(199)), "Conflicted Files - Drive");
    EXPECT_EQ(s(conflictsWindowTitle(200)), "Conflicted Files (first 200 displayed) - Drive");
    EXPECT_EQ(s(conflictsWindowTitle(0)), "Conflicted Files - Drive");
}

class ConflictMove : public ::testing::Test {
protected:
    QString at(const QString& relative) const { return dir.path() + "/sync/" + relative; }
    QString root() const { return dir.path() + "/sync"; }
    QTemporaryDir dir;
};

TEST_F(ConflictMove, TakesTheFirstFreeName) {
    touch(at("docs/report.txt"), "mine");
    touch(at("docs/report.conflict-mine.txt"), "old1");
    touch(at("docs/report.2.conflict-mine.txt"), "old2");
    QString moved, error;
    ASSERT_TRUE(renameConflicted(root(), "docs/report.txt", &moved, &error)) << s(error);
    EXPECT_EQ(moved, at("docs/report.3.conflict-mine.txt"));
    EXPECT_EQ(read(moved), "mine");
    EXPECT_FALSE(QFile::exists(at("docs/report.txt")));
    EXPECT_EQ(read(at("docs/report.conflict-mine.txt")), "old1");
    EXPECT_EQ(read(at("docs/report.2.conflict-mine.txt")), "old2");
}

TEST_F(ConflictMove, AllHundredTakenFailsAndKeepsEveryFile) {
    touch(at("notes"), "mine");
    for (int k = 1; k <= 100; ++k) touch(at(conflictCandidateName("notes", k)), QByteArray::number(k));
    QString moved, error;
    EXPECT_FALSE(renameConflicted(root(), "notes", &moved, &error));
    EXPECT_EQ(s(error), "Failed to rename file from " + s(at("notes")) + " to " + s(at("notes.100.conflict-mine")));
    EXPECT_EQ(read(at("notes")), "mine");
    for (int k = 1; k <= 100; ++k) EXPECT_EQ(read(at(conflictCandidateName("notes", k))), QByteArray::number(k));
}

TEST_F(ConflictMove, PathsOutsideTheFolderMoveNothing) {
    touch(dir.path() + "/etc/x", "outside");
    touch(at("a/b"), "inside");
    for (const char* bad : {"../etc/x", "../../etc/x", "a/../../etc/x", "", "/etc/x"}) {
        QString moved, error;
        EXPECT_FALSE(renameConflicted(root(), bad, &moved, &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
        EXPECT_TRUE(moved.isEmpty()) << bad;
    }
    EXPECT_EQ(read(dir.path() + "/etc/x"), "outside");
    EXPECT_EQ(QDir(dir.path() + "/etc").entryList(QDir::Files), QStringList({"x"}));
    QString moved, error;
    EXPECT_FALSE(renameConflicted(root(), "a/missing.txt", &moved, &error));
    EXPECT_TRUE(renameConflicted(root(), "a/./b", &moved, &error)) << s(error);
    EXPECT_EQ(moved, at("a/b.conflict-mine"));
}

}  // namespace
