// Path, file-name and directory functions.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>

#include <sys/stat.h>

#include <fstream>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "qk/Logger.h"
#include "qk/Utils.h"

namespace {

using Tav::Core::Utils;

TEST(Paths, ValidateFileName) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"...", "___"},
        {"a.b.", "a.b"},
        {"a.b . .", "a.b"},
        {"CON", "_CON"},
        {"CON.txt", "_CON.txt"},
        {"con", "con"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"LPT9.a.b", "_LPT9.a.b"},
        {"a:b", "a_b"},
        {"line\nbreak", "line_break"},
        {"back\\slash", "back_slash"},
        {"a/b*c?d\"e<f>g|h\ri", "a_b_c_d_e_f_g_h_i"},
        {"  trimmed  ", "trimmed"},
        {"", ""},
        {"name.", "name"},
        {".hidden", ".hidden"},
        {"x..", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utils::validateFileName(c.in), QString(c.out)) << c.in;
    EXPECT_TRUE(Utils::containsIllegalFileNameChar("a|b"));
    EXPECT_TRUE(Utils::containsIllegalFileNameChar("a\rb"));
    EXPECT_FALSE(Utils::containsIllegalFileNameChar("a.b c"));
}

// A name longer than a file name may be is cut to 255 bytes of UTF-8
// between characters; a cut that ends in a dot loses it.
TEST(Paths, ValidateFileNameCutsToTheLongestFileName) {
    const QString pair = QString::fromUtf8("\xf0\x9f\x93\xa6");  // one character, four bytes
    const struct {
        QString in;
        QString out;
    } cases[] = {
        {QString(300, QLatin1Char('T')), QString(255, QLatin1Char('T'))},
        {QString(255, QLatin1Char('T')), QString(255, QLatin1Char('T'))},
        {QString(130, QChar(0xe9)), QString(127, QChar(0xe9))},
        {QString(90, QChar(0x6587)), QString(85, QChar(0x6587))},
        {QString(253, QLatin1Char('a')) + pair, QString(253, QLatin1Char('a'))},
        {QString(251, QLatin1Char('a')) + pair + pair, QString(251, QLatin1Char('a')) + pair},
        {QString(254, QLatin1Char('a')) + QStringLiteral(".bcd"), QString(254, QLatin1Char('a'))},
        {QStringLiteral("CON.") + QString(260, QLatin1Char('x')),
         QStringLiteral("_CON.") + QString(250, QLatin1Char('x'))},
    };
    for (const auto& c : cases) {
        const QString out = Utils::validateFileName(c.in);
        EXPECT_EQ(out, c.out) << c.in.size();
        EXPECT_LE(out.toUtf8().size(), Utils::kMaxFileNameBytes);
    }
}

TEST(Paths, ValidatePath) {
    const struct {
        const char* in;
        const char* error;  // null: accepted
    } cases[] = {{"a/..", "Path ends with /.."},
                 {"../a", "Path begins with ../"},
                 {"a/../b", "Path contains /../"},
                 {"..", "Path is .."},
                 {"a\\..\\b", "Path contains /../"},
                 {"a\\\\..", "Path ends with /.."},
                 {".", nullptr},
                 {"a..b", nullptr},
                 {"/abs/path", nullptr},
                 {"..a/b", nullptr}};
    for (const auto& c : cases) {
        QString error = "unchanged";
        EXPECT_EQ(Utils::validatePath(c.in, &error), c.error == nullptr) << c.in;
        EXPECT_EQ(error, c.error ? QString(c.error) : QString("unchanged")) << c.in;
    }
}

TEST(Paths, SafeDirectoryPath) {
    const struct {
        const char* base;
        const char* rel;
        const char* out;
    } cases[] = {{"/data", "sub/", "/data/sub/"},    {"/", "x", "/x"},         {"", "a/./b", "a/b"},
                 {"/data/", "", "/data/"},           {"/data", "", "/data"},   {"/", "/", "/"},
                 {" /data ", " a//b ", "/data/a/b"}, {"/data", "../up", "/up"}};
    for (const auto& c : cases)
        EXPECT_EQ(Utils::safeDirectoryPath(c.base, c.rel), QString(c.out)) << c.base << " + " << c.rel;
    EXPECT_EQ(Utils::safeDirectoryPath(QString("/data") + QChar(0) + "/x", "y"), "/data/y");
}

TEST(Paths, RemoveDirectory) {
    TempDir dir("tv_qk_rm");
    const std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0700);
    mkdir((tree + "/sub").c_str(), 0700);
    std::ofstream(tree + "/sub/f") << "x";
    EXPECT_FALSE(Utils::removeDirectory(QString::fromStdString(tree), false));  // not empty
    EXPECT_TRUE(QDir(QString::fromStdString(tree)).exists());
    EXPECT_TRUE(Utils::removeDirectory(QString::fromStdString(tree), true));
    EXPECT_FALSE(QDir(QString::fromStdString(tree)).exists());
    // The root is refused without deleting anything.
    EXPECT_FALSE(Utils::removeDirectory("/", true));
    EXPECT_FALSE(Utils::removeDirectory("//./", true));
    EXPECT_TRUE(QDir("/tmp").exists());
}

TEST(Paths, ComponentsAndQuoting) {
    EXPECT_EQ(Utils::lastPathComponent("/a/b/"), "b");
    // A backslash is a character of a name, never a separator.
    EXPECT_EQ(Utils::lastPathComponent("\\a\\b"), "\\a\\b");
    EXPECT_EQ(Utils::lastPathComponent("/home/u/back\\slash.txt"), "back\\slash.txt");
    EXPECT_EQ(Utils::parentPath("/home/u/back\\slash.txt"), "/home/u/");
    EXPECT_EQ(Utils::parentPath("/home/u\\v/a"), "/home/u\\v/");
    EXPECT_EQ(Utils::lastPathComponent("   "), "");
    EXPECT_EQ(Utils::lastPathComponent("a"), "a");
    EXPECT_EQ(Utils::parentPath("/a/b/c"), "/a/b/");
    EXPECT_EQ(Utils::parentPath("/a"), "/");
    EXPECT_EQ(Utils::parentPath("a"), "");
    EXPECT_EQ(Utils::parentPath("/a/b/"), "/a/");
    EXPECT_EQ(Utils::parentPath(" "), "");
    EXPECT_EQ(Utils::ensureTrailingSlash("a"), "a/");
    EXPECT_EQ(Utils::ensureTrailingSlash("a/"), "a/");
    EXPECT_EQ(Utils::collapseWhitespace("  a \t\n b  "), "a b");
    EXPECT_EQ(Utils::truncateAtNul(QString("ab") + QChar(0) + "cd"), "ab");
    EXPECT_EQ(Utils::escapeQuotes("say \"hi\""), "say \"\"\"hi\"\"\"");
    EXPECT_EQ(Utils::escapeQuotes(QString("a\"") + QChar(0) + "b"), "a\"\"\"");
    // A quoted word reads with backslash-escaped quotes in the log.
    EXPECT_EQ(Utils::commandLineForLog(Utils::escapeQuotes("-p \"C:\\dir\"")), "-p \\\"C:\\\\dir\\\"");
}

TEST(Paths, CombinePath) {
    const struct {
        const char* a;
        const char* b;
        const char* out;
    } cases[] = {{"/home/u", "file.txt", "/home/u/file.txt"},
                 {"/home/u/", "/file.txt", "/home/u/file.txt"},
                 {"/", "etc", "/etc"},
                 {"", "a/b/", "a/b/"},
                 {"a\\b", "c\\", "a\\b/c\\"},
                 {"/home/u", "back\\slash.txt", "/home/u/back\\slash.txt"},
                 {"/home/back\\", "slash.txt", "/home/back\\/slash.txt"},
                 {" a ", " b ", "a/b"},
                 {"a", "", "a"},
                 {"a/", "", "a/"},
                 {"/", "", "/"},
                 {"", "", ""},
                 {"a/./b", "../c", "a/c"},
                 {"/x", "/", "/x"}};
    for (const auto& c : cases) EXPECT_EQ(Utils::combinePath(c.a, c.b), QString(c.out)) << c.a << " + " << c.b;
}

TEST(Paths, LocalAppDataPath) {
    int argc = 1;
    char name[] = "paths_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Tavela");
    QCoreApplication::setApplicationName("Tavela Didez");
    ScopedEnv data("XDG_DATA_HOME", "/data/home/");
    EXPECT_EQ(Utils::localAppDataPath(), "/data/home/Tavela/Tavela Didez");
    ScopedEnv noData("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(Utils::localAppDataPath(), "/home/u/.local/share/Tavela/Tavela Didez");
    ScopedEnv noHome("HOME", nullptr);
    EXPECT_EQ(Utils::localAppDataPath(), "");
}

}  // namespace
