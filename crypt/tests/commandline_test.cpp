// The command line and the exit codes: the decision for each kind of
// argument list, and the built tool run as a child process (offscreen or
// without any display, its own HOME and XDG folders) for what ends the
// program and what it writes to standard error. The hand-over from the
// desktop program is tested beside the program's tests (app/drive/tests),
// which may use its core.
#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>

#include <signal.h>
#include <sys/stat.h>

#include "ChildProcess.h"
#include "CommandLine.h"
#include "CryptTestSupport.h"

namespace {

// What a shell sees of an exit code.
int shellCode(int code) { return code & 0xFF; }

class Tool : public ::testing::Test {
protected:
    void SetUp() override { crypttest::ensureCryptApp(); }
    std::string file(const std::string& name) { return dir.file(name); }
    void putEncrypted(const std::string& relative) {
        crypttest::writeFile(file(relative), crypttest::encrypt(crypttest::pattern(4000), "secret"));
    }
    // The child's environment: offscreen, or as a terminal without a
    // display has it (no DISPLAY, no platform chosen).
    enum Screen { kOffscreen, kNoDisplay };
    std::vector<std::string> environment(Screen screen) {
        std::vector<std::string> env = tvtest::userFolderEnvironment(root.path());
        if (screen == kNoDisplay)
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [](const std::string& e) { return e.rfind("QT_QPA_PLATFORM=", 0) == 0; }),
                      env.end());
        return env;
    }
    // Runs the tool to its end: its exit code as the shell sees it.
    int run(const std::vector<std::string>& args, std::string* out = nullptr, std::string* err = nullptr,
            Screen screen = kOffscreen) {
        std::vector<std::string> argv{TAVELACRYPT_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        tvtest::ChildProcess child;
        const std::string errPath = file("stderr.txt");
        EXPECT_TRUE(child.start(argv, environment(screen), errPath));
        const std::string line = child.readLine(60);
        if (out) *out = line;
        const int code = tvtest::ChildProcess::exitCode(child.wait());
        if (err) *err = tvtest::readWhole(errPath);
        return code;
    }

    TempDir root{"crypt_tool_user"};
    TempDir dir{"crypt_tool"};
};

TEST(CommandLine, ExitCodesAsTheShellSeesThem) {
    EXPECT_EQ(255, shellCode(Crypt::kExitBadCommandLine));
    EXPECT_EQ(254, shellCode(Crypt::kExitSomeFailed));
    EXPECT_EQ(253, shellCode(Crypt::kExitSomePending));
    EXPECT_EQ(252, shellCode(Crypt::kExitFailedAndPending));
    struct Case {
        int failed, pending, code;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{2, 0, -2}, Case{0, 3, -3}, Case{1, 1, -4}})
        EXPECT_EQ(c.code, Crypt::exitCodeFor(c.failed, c.pending)) << c.failed << " " << c.pending;
}

TEST(CommandLine, Decisions) {
    using Crypt::CommandLine;
    const QString program = QStringLiteral("tavelacrypt");
    struct Case {
        QStringList args;
        CommandLine::Action action;
        int exitCode;
        QStringList paths;
        bool onlyEncrypted;
        QString titleSuffix;
    };
    const Case cases[] = {
        {{}, CommandLine::kNothing, 0, {}, true, {}},
        {{QStringLiteral("*")}, CommandLine::kLoadFiles, 0, {QStringLiteral("/work/here")}, false, {}},
        {{QStringLiteral("-test")}, CommandLine::kExit, -1, {}, true, {}},
        {{QStringLiteral("-test"), QStringLiteral("/nowhere")}, CommandLine::kExit, -1, {}, true, {}},
        {{QStringLiteral("-file-list")}, CommandLine::kExit, -1, {}, true, {}},
        {{QStringLiteral("-file-list"), QStringLiteral("a"), QStringLiteral("b")},
         CommandLine::kExit,
         -1,
         {},
         true,
         {}},
        {{QStringLiteral("-test-list")}, CommandLine::kExit, -1, {}, true, {}},
        {{QStringLiteral("-test-list"), QStringLiteral("/nowhere.txt")}, CommandLine::kExit, -1, {}, true, {}},
        {{QStringLiteral("-v")}, CommandLine::kExit, 0, {}, true, {}},
        {{QStringLiteral("--version")}, CommandLine::kExit, 0, {}, true, {}},
        {{QStringLiteral("-h")}, CommandLine::kExit, 0, {}, true, {}},
        {{QStringLiteral("--help")}, CommandLine::kExit, 0, {}, true, {}},
        {{QStringLiteral("/a/b.tavela-env")},
         CommandLine::kLoadFiles,
         0,
         {QStringLiteral("/a/b.tavela-env")},
         true,
         QStringLiteral(" - /a/b.tavela-env")},
        {{QStringLiteral("/a"), QStringLiteral("/b")},
         CommandLine::kLoadFiles,
         0,
         {QStringLiteral("/a"), QStringLiteral("/b")},
         true,
         {}},
    };
    for (const Case& c : cases) {
        const CommandLine line = Crypt::parseCommandLine(QStringList{program} + c.args, QStringLiteral("/work/here"));
        const QString label = c.args.join(QLatin1Char(' '));
        EXPECT_EQ(c.action, line.action) << label.toStdString();
        EXPECT_EQ(c.exitCode, line.exitCode) << label.toStdString();
        EXPECT_EQ(c.paths, line.paths) << label.toStdString();
        if (c.action == CommandLine::kLoadFiles) {
            EXPECT_EQ(c.onlyEncrypted, line.onlyEncrypted) << label.toStdString();
        }
        EXPECT_EQ(c.titleSuffix, line.titleSuffix) << label.toStdString();
    }
    const CommandLine list =
        Crypt::parseCommandLine({program, QStringLiteral("-file-list"), QStringLiteral("l.txt")}, QString());
    EXPECT_EQ(CommandLine::kLoadList, list.action);
    EXPECT_EQ(QStringLiteral("l.txt"), list.listPath);
    EXPECT_TRUE(list.onlyEncrypted);
}

TEST_F(Tool, VersionPrintsAndEnds) {
    std::string out;
    EXPECT_EQ(0, run({"-v"}, &out));
    EXPECT_EQ("Tavela Crypt 3.7.0.163173", out);
    EXPECT_EQ(0, run({"--version"}, &out));
    EXPECT_EQ("Tavela Crypt 3.7.0.163173", out);
}

// From a terminal without a display the version, the usage and the checks
// answer as with one; a start that needs the window says why in one line
// and fails, instead of Qt aborting the process.
TEST_F(Tool, TerminalWithoutADisplay) {
    putEncrypted("payload");
    QDir().mkpath(QString::fromStdString(file("empty")));
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out;    // the first line of standard output
        std::string error;  // the whole of standard error
    };
    const std::string noDisplay =
        "Tavela Crypt needs a display for its window: neither DISPLAY nor WAYLAND_DISPLAY is set (-h shows the "
        "options)\n";
    const Case cases[] = {
        {{"-v"}, 0, "Tavela Crypt 3.7.0.163173", ""},
        {{"--version"}, 0, "Tavela Crypt 3.7.0.163173", ""},
        {{"-h"}, 0, "Usage: tavelacrypt [FILE | FOLDER]...", ""},
        {{"--help"}, 0, "Usage: tavelacrypt [FILE | FOLDER]...", ""},
        {{"-test", file("payload")}, 0, "", ""},
        {{"-test", file("empty")}, 255, "", ""},
        {{"-test-list"}, 255, "", "-test-list needs exactly one list file\n"},
        {{}, 1, "", noDisplay},
        {{file("payload")}, 1, "", noDisplay},
        {{"-file-list", file("list.txt")}, 1, "", noDisplay},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        std::string out, err;
        EXPECT_EQ(c.code, run(c.args, &out, &err, kNoDisplay)) << label << err;
        EXPECT_EQ(c.out, out) << label;
        EXPECT_EQ(c.error, err) << label;
    }
}

TEST_F(Tool, TestChecksAndBadCommandLines) {
    QDir().mkpath(QString::fromStdString(file("tree/a/b/c")));
    putEncrypted("tree/a/b/c/payload");
    QDir().mkpath(QString::fromStdString(file("empty")));
    crypttest::writeText(file("list.txt"), "\r\n  " + file("tree") + "  \r\n");
    crypttest::writeText(file("empty-list.txt"), file("empty") + "\n");
    // A side file is read with its pair, never a match of its own.
    QDir().mkpath(QString::fromStdString(file("pair")));
    crypttest::Bytes trailer;
    crypttest::writeFile(file("pair/side.bin.tavela-env"),
                         crypttest::encryptApart(crypttest::pattern(4000), "secret", &trailer));
    crypttest::writeFile(file("pair/side.bin.tavela-env.tav-meta"), trailer);
    // A file stored under its plain name with its side trailer is encrypted;
    // a plain file beside an encrypted one of its name plus the extension is
    // that file's output, whatever trailer was left next to it.
    QDir().mkpath(QString::fromStdString(file("plainpair")));
    crypttest::writeFile(file("plainpair/report.pdf"),
                         crypttest::encryptApart(crypttest::pattern(4000), "secret", &trailer));
    crypttest::writeFile(file("plainpair/report.pdf.tav-meta"), trailer);
    QDir().mkpath(QString::fromStdString(file("leftover")));
    crypttest::writeFile(file("leftover/report.pdf"), crypttest::pattern(4000));
    crypttest::writeFile(file("leftover/report.pdf.tav-meta"), trailer);
    crypttest::writeFile(file("leftover/report.pdf.tavela-env"),
                         crypttest::encryptApart(crypttest::pattern(4000), "secret", &trailer));
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"-test"}, 255},
        {{"-test", file("tree")}, 0},
        {{"-test", file("empty")}, 255},
        {{"-test", file("empty"), file("tree/a/b/c/payload")}, 0},
        {{"-test-list", file("list.txt")}, 0},
        {{"-test-list", file("empty-list.txt")}, 255},
        {{"-test", file("pair/side.bin.tavela-env.tav-meta")}, 255},
        {{"-test", file("pair/side.bin.tavela-env")}, 0},
        {{"-test", file("pair")}, 0},
        {{"-test", file("plainpair/report.pdf")}, 0},
        {{"-test", file("leftover/report.pdf")}, 255},
        {{"-test-list"}, 255},
        {{"-file-list", "a", "b"}, 255},
        {{"-file-list"}, 255},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const auto& a : c.args) label += a + " ";
        EXPECT_EQ(c.code, run(c.args)) << label;
    }
}

// Entries on the command line that give no file are each named on standard
// error with the reason, more of them than the status line names; the
// window stays.
TEST_F(Tool, EntriesThatGiveNoFileAreNamedOnStandardError) {
    crypttest::writeText(file("notes.txt"), "plain text\n");
    std::vector<std::string> argv{TAVELACRYPT_PROGRAM, file("notes.txt")};
    std::vector<std::string> lines{"Not loaded: " + file("notes.txt") + " (not an encrypted file)"};
    for (const char* name : {"gone-1", "gone-2", "gone-3", "gone-4"}) {
        argv.push_back(file(name));
        lines.push_back("Not loaded: " + file(name) + " (not found)");
    }
    tvtest::ChildProcess child;
    ASSERT_TRUE(child.start(argv, environment(kOffscreen), file("stderr.txt")));
    const auto allNamed = [&] {
        const std::string err = tvtest::readWhole(file("stderr.txt"));
        return std::all_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return err.find(line) != std::string::npos; });
    };
    EXPECT_TRUE(tvtest::waitFor(allNamed)) << tvtest::readWhole(file("stderr.txt"));
    EXPECT_TRUE(child.running());
    // Nothing was loaded: the stop signal ends the tool with 0.
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.stop(SIGTERM)));
}

// A folder of 200-byte names below the test's folder, made one level at a
// time: a path of more than 800 bytes, which the system takes (up to 4096).
std::string deepFolder(const std::string& top, int levels) {
    std::string path = top;
    for (int i = 0; i < levels; ++i) {
        path += "/" + std::string(200, static_cast<char>('a' + i));
        mkdir(path.c_str(), 0700);
    }
    return path;
}

// Every name Linux allows names its file: bytes that are not UTF-8 (kept
// from the command line to the open call, whatever the locale), a backslash
// (no separator here), a line feed, and a path past 520 bytes. Each file is
// encrypted without the extension, so only its bytes make it a match.
TEST_F(Tool, EveryNameLinuxAllowsIsTested) {
    const std::string deep = deepFolder(dir.path(), 4);
    const std::string names[] = {
        file("caf\xe9.bin"),
        file("back\\slash.bin"),
        file("new\nline.bin"),
        deep + "/deep.bin",
    };
    for (const std::string& name : names) putEncrypted(name.substr(file("").size()));
    for (const char* lang : {"LANG=C.UTF-8", "LANG=C"}) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(lang) + " " + name.substr(file("").size(), 40));
            std::vector<std::string> argv{TAVELACRYPT_PROGRAM, "-test", name};
            std::vector<std::string> env = environment(kNoDisplay);
            env.push_back(lang);
            tvtest::ChildProcess child;
            ASSERT_TRUE(child.start(argv, env, file("stderr.txt")));
            EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.wait())) << tvtest::readWhole(file("stderr.txt"));
        }
    }
}

// A plain file at a path past 520 bytes is no encrypted file; it is not
// unreadable.
TEST_F(Tool, APlainFileAtALongPathIsNamedAsNotEncrypted) {
    const std::string plain = deepFolder(dir.path(), 5) + "/plain.txt";
    crypttest::writeText(plain, "plain text\n");
    tvtest::ChildProcess child;
    ASSERT_TRUE(child.start({TAVELACRYPT_PROGRAM, plain}, environment(kOffscreen), file("stderr.txt")));
    const std::string line = "Not loaded: " + plain + " (not an encrypted file)";
    EXPECT_TRUE(tvtest::waitFor([&] { return tvtest::readWhole(file("stderr.txt")).find(line) != std::string::npos; }))
        << tvtest::readWhole(file("stderr.txt"));
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.stop(SIGTERM)));
}

// A list of random bytes is said once not to be text.
TEST_F(Tool, AListThatIsNoTextIsSaidSoOnce) {
    crypttest::writeFile(file("random.bin"), crypttest::pattern(100 * 1024, 7));
    std::string err;
    EXPECT_EQ(255, run({"-test-list", file("random.bin")}, nullptr, &err));
    EXPECT_EQ(file("random.bin") + ": the list is not text\n", err);
}

TEST_F(Tool, MissingListFileEndsWithItsReason) {
    std::string err;
    EXPECT_EQ(255, run({"-file-list", file("missing.txt")}, nullptr, &err));
    EXPECT_NE(std::string::npos,
              err.find("Could not open file " + file("missing.txt") + ", for reading. No such file or directory"))
        << err;
}

}  // namespace
