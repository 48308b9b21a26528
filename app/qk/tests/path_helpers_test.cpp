// The path helpers the remote-folder tree and the sync start rely on: the
// last segment, splitting at either separator, how two split paths relate,
// and making a folder with its parents (on real folders).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "LogLines.h"
#include "ScopedSeparatorProfile.h"
#include "TempDir.h"
#include "qk/Utils.h"

using Tav::Core::Utils;

namespace {

// Checks the path helpers on tables of inputs and folder creation on a real temp tree. Taking the
// last segment and splitting are run under both separator profiles with the same expected values,
// so their results must not depend on the profile. The lists that splitting yields are what the
// comparison works on, and its last check joins the two steps.
const Utils::SeparatorProfile kProfiles[] = {Utils::SeparatorProfile::Posix, Utils::SeparatorProfile::Windows};

TEST(PathHelpers, LastSegment) {
    // One trailing separator is ignored, so "a/b/c/" gives "c", but a second one leaves an empty
    // segment, as in "a/b//". Only the separator passed in counts: "a/b" split at a backslash
    // stays whole.
    const struct {
        const char* path;
        char separator;
        const char* segment;
    } cases[] = {
        {"a/b/c/", '/', "c"}, {"c", '/', "c"},      {"a/b//", '/', ""},        {"", '/', ""},
        {"/", '/', ""},       {"a/b", '\\', "a/b"}, {"C:\\d\\e\\", '\\', "e"}, {"/A/B", '/', "B"},
    };
    for (const auto profile : kProfiles) {
        ScopedSeparatorProfile scoped(profile);
        for (const auto& c : cases)
            EXPECT_EQ(c.segment, Utils::lastSegment(QString::fromUtf8(c.path), QLatin1Char(c.separator))) << c.path;
    }
}

TEST(PathHelpers, SplitPathAtEitherSeparator) {
    // Unlike lastSegment, splitting drops every empty part, so runs of separators and those at the
    // ends vanish; blanks within a name stay.
    const struct {
        const char* path;
        QStringList parts;
    } cases[] = {
        {"\\a/b\\\\c/", {"a", "b", "c"}},
        {"", {}},
        {"///", {}},
        {"/Shared/Team A/", {"Shared", "Team A"}},
    };
    for (const auto profile : kProfiles) {
        ScopedSeparatorProfile scoped(profile);
        for (const auto& c : cases) EXPECT_EQ(c.parts, Utils::splitPath(QString::fromUtf8(c.path))) << c.path;
    }
}

TEST(PathHelpers, ComparePathLists) {
    // The relation is 1 when a lies below b, 2 when b lies below a, 3 when they are equal and 4
    // when they part ways. An empty list acts as the root above everything. Segments are compared
    // from the front and with case, so "A" against "a", "b" gives 4.
    const struct {
        QStringList a;
        QStringList b;
        int relation;
    } cases[] = {
        {{"a", "b"}, {"a"}, 1},
        {{"a"}, {"a", "b"}, 2},
        {{"a", "b"}, {"a", "b"}, 3},
        {{"a", "b"}, {"a", "c"}, 4},
        {{}, {}, 3},
        {{"a"}, {}, 1},
        {{}, {"a"}, 2},
        {{"A"}, {"a", "b"}, 4},
        {{"x", "b"}, {"a", "b", "c"}, 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.relation, Utils::comparePathLists(c.a, c.b))
            << c.a.join('/').toStdString() << " | " << c.b.join('/').toStdString();
    // The remote-folder selection compares the split forms of both notations.
    ScopedSeparatorProfile windows(Utils::SeparatorProfile::Windows);
    // The lists are Shared, Team, docs and Shared, Team, so the first lies below the second.
    EXPECT_EQ(1, Utils::comparePathLists(Utils::splitPath("\\Shared\\Team\\docs"), Utils::splitPath("/Shared/Team/")));
}

TEST(PathHelpers, MakeDirectoryWithParentsOrLogsWhy) {
    TempDir temp;
    // Neither var nor sync exists yet, so one call has to make three levels.
    const QString nested = QDir(QString::fromStdString(temp.path())).filePath(QStringLiteral("var/sync/~private-tav"));
    EXPECT_TRUE(Utils::makeDirectory(nested));
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_TRUE(Utils::makeDirectory(nested));  // already there

    // Below a plain file no folder can be made.
    const QString file = QDir(QString::fromStdString(temp.path())).filePath(QStringLiteral("plain"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QString blocked = file + QStringLiteral("/sub");
    // Capturing starts just before the failing call, so the single line counted below comes from
    // that call.
    LogLines log(Qk::Core::LevelError);
    EXPECT_FALSE(Utils::makeDirectory(blocked));
    EXPECT_FALSE(QDir(blocked).exists());
    EXPECT_EQ(1, log.count(QStringLiteral("Failed to create directory: ") + blocked))
        << log.lines().join('\n').toStdString();
}

}  // namespace
