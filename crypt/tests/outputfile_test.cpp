// The leftovers of the output's fallback on a temp folder: which names are
// taken for the fallback's temporary files and removed, and what stays (a
// near name, a link, a folder, a file that a live output holds).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CryptTestSupport.h"
#include "OutputFile.h"

namespace {

TEST(OutputLeftovers, OnlyTheFallbacksOwnNamesAreRemoved) {
    TempDir dir{"crypt_leftovers"};
    struct Case {
        const char* name;
        bool removed;
    };
    const std::vector<Case> cases{
        {".report.pdf.part-1a2b3c", true},
        {".report.pdf.part-0", true},
        {".a.part-ffffffff", true},
        {".with.part-1.part-2", true},
        {".report.pdf.part-1A2B", false},       // the fallback writes lower case
        {".report.pdf.part-012", false},        // nor a leading zero
        {".report.pdf.part-123456789", false},  // nor more than 32 bits
        {".report.pdf.part-", false},
        {".report.pdf.part-12x", false},
        {"report.pdf.part-12", false},  // not hidden
        {".part-12", false},            // no output's name
        {"..part-12", false},
        {".report.pdf.part-12.txt", false},
    };
    for (const Case& c : cases) crypttest::writeText(dir.file(c.name), "left");
    // Named as a leftover, yet no file of the fallback: a link, whose target
    // stays too, and a folder.
    crypttest::writeText(dir.file("target"), "kept");
    ASSERT_EQ(0, symlink(dir.file("target").c_str(), dir.file(".link.part-1").c_str()));
    ASSERT_EQ(0, mkdir(dir.file(".folder.part-2").c_str(), 0700));
    // A live output holds its temporary file locked.
    crypttest::writeText(dir.file(".live.part-3"), "being written");
    const int live = ::open(dir.file(".live.part-3").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_LE(0, live);
    ASSERT_EQ(0, ::flock(live, LOCK_EX));

    int expectedRemoved = 0;
    for (const Case& c : cases) expectedRemoved += c.removed ? 1 : 0;
    EXPECT_EQ(expectedRemoved, removeLeftoverParts(QByteArray::fromStdString(dir.path())));
    ::close(live);
    for (const Case& c : cases) {
        struct stat status;
        EXPECT_EQ(!c.removed, ::lstat(dir.file(c.name).c_str(), &status) == 0) << c.name;
    }
    for (const char* kept : {".link.part-1", "target", ".folder.part-2", ".live.part-3"}) {
        struct stat status;
        EXPECT_EQ(0, ::lstat(dir.file(kept).c_str(), &status)) << kept;
    }
}

}  // namespace
