// The built loader copied into a temporary install folder and loaded by a
// probe process whose current directory is another folder: which library
// it loads, what each export answers before and after, that the current
// directory never moves, and that a library of the extension's name in the
// current directory is never loaded.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "DynamicSymbols.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"

namespace {

constexpr char kLoaderFile[] = "libtavela_loader64.so";
constexpr char kExtensionFile[] = "libtvdrive64.so";
constexpr char kEFail[] = "0x80004005";
constexpr char kSFalse[] = "0x00000001";
constexpr char kSOk[] = "0x00000000";
constexpr char kClassNotAvailable[] = "0x80040111";
// What the partial stand-in answers for every class (partial_extension.cpp).
constexpr char kPartialAnswer[] = "0x8004AB01";
// A class no library of ours serves.
constexpr char kUnknownClass[] = "{0B54A0A3-2E1C-4F6B-9D1E-5A7C3E2F9B11}";

const std::set<std::string> kLoaderExports = {"DllCanUnloadNow",   "DllGetClassObject",   "DllInstall",
                                              "DllRegisterServer", "DllUnregisterServer", "GetFavLinkFileList",
                                              "RemoveFavlinks",    "tvdrive_detach"};

// One line of the probe: the command, its answer and the current directory
// right after it.
struct Line {
    std::string command, answer, cwd;
};

class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(install());
        std::filesystem::create_directories(elsewhere());
        std::filesystem::create_directories(dir_.file("user"));
        std::filesystem::copy_file(LOADER_PATH, install() + "/" + kLoaderFile);
    }

    std::string install() const { return dir_.file("install"); }
    std::string elsewhere() const { return dir_.file("elsewhere"); }
    std::string loader() const { return install() + "/" + kLoaderFile; }

    // Runs the probe with the loader at loaderPath (the install folder's by
    // default) and returns every line it printed.
    std::vector<std::string> probe(const std::vector<std::string>& commands, std::string loaderPath = std::string()) {
        std::vector<std::string> args = {LOADER_PROBE_PATH, elsewhere(), loaderPath.empty() ? loader() : loaderPath};
        args.insert(args.end(), commands.begin(), commands.end());
        tvtest::ChildProcess child;
        EXPECT_TRUE(child.start(args, tvtest::userFolderEnvironment(dir_.file("user")), dir_.file("probe.err")));
        std::vector<std::string> lines;
        for (std::string line = child.readLine(60); !line.empty(); line = child.readLine(60)) lines.push_back(line);
        EXPECT_EQ(0, tvtest::ChildProcess::exitCode(child.wait())) << tvtest::readWhole(dir_.file("probe.err"));
        return lines;
    }

    // The command lines of a probe's output (those with an answer).
    static std::vector<Line> answers(const std::vector<std::string>& lines) {
        std::vector<Line> out;
        for (const std::string& text : lines) {
            std::istringstream in(text);
            Line line;
            in >> line.command >> line.answer >> line.cwd;
            if (line.answer.rfind("0x", 0) == 0) out.push_back(line);
        }
        return out;
    }

    // The probe's commands answered as expected ({command, answer} in
    // order), each leaving the current directory where it was.
    void expectAnswers(const std::vector<std::string>& lines,
                       const std::vector<std::pair<std::string, std::string>>& expected) const {
        const std::vector<Line> got = answers(lines);
        ASSERT_EQ(expected.size(), got.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(expected[i].first, got[i].command);
            EXPECT_EQ(expected[i].second, got[i].answer) << got[i].command;
            EXPECT_EQ(elsewhere(), got[i].cwd) << got[i].command;
        }
    }

    static size_t count(const std::vector<std::string>& lines, const std::string& text) {
        size_t n = 0;
        for (const std::string& line : lines) n += line == text;
        return n;
    }

    TempDir dir_;
};

TEST_F(LoaderTest, ExportsExactlyItsSevenEntryPointsAndItsDetach) {
    EXPECT_EQ(kLoaderExports, tvtest::definedDynamicSymbols(LOADER_PATH));
}

// With no extension beside the loader, but one of that name in the current
// directory: only the loader's own two answers succeed, every forwarded
// call fails, and the planted library is never loaded.
TEST_F(LoaderTest, WithoutTheExtensionForwardedCallsFailAndTheCurrentDirectoryIsNeverSearched) {
    std::filesystem::copy_file(PARTIAL_EXTENSION_PATH, elsewhere() + "/" + kExtensionFile);
    const std::vector<std::string> lines =
        probe({"register", "canunload", "getclass", PLAT_SHELL_ROOT_ID, "install", "1", "-", "unregister", "favlist",
               "removefav", "canunload", "loaded"});
    expectAnswers(lines, {{"register", kSOk},
                          {"canunload", kSFalse},
                          {"getclass", kEFail},
                          {"install", kEFail},
                          {"unregister", kEFail},
                          {"favlist", kEFail},
                          {"removefav", kEFail},
                          {"canunload", kSFalse}});
    EXPECT_EQ(0u, count(lines, "attach partial"));
    for (const std::string& line : lines) EXPECT_EQ(std::string::npos, line.find("loaded ")) << line;
}

// The extension copied in after a failed call is loaded by the next one,
// from the install folder, and the loader still refuses to be unloaded.
TEST_F(LoaderTest, AnExtensionCopiedInIsLoadedByTheNextCall) {
    const std::vector<std::string> lines =
        probe({"canunload", "getclass", PLAT_SHELL_ROOT_ID, "put", TVDRIVE64_PATH, "getclass", PLAT_SHELL_ROOT_ID,
               "getclass", kUnknownClass, "canunload", "loaded"});
    const std::vector<Line> got = answers(lines);
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(kSFalse, got[0].answer);
    EXPECT_EQ(kEFail, got[1].answer);
    // Only the extension tells classes apart: an unknown one is its answer.
    EXPECT_NE(kEFail, got[2].answer);
    EXPECT_EQ(kClassNotAvailable, got[3].answer);
    EXPECT_EQ(kSFalse, got[4].answer);
    for (const Line& line : got) EXPECT_EQ(elsewhere(), line.cwd) << line.command;
    EXPECT_EQ(1u, count(lines, "put ok"));
    EXPECT_EQ(1u, count(lines, "loaded " + install() + "/" + kExtensionFile));
}

// An extension that lacks an export: the calls it serves are forwarded,
// the missing ones fail, and it is attached once however many calls and
// threads reach it first.
TEST_F(LoaderTest, AMissingExportFailsAndTheExtensionIsAttachedOnce) {
    std::filesystem::copy_file(PARTIAL_EXTENSION_PATH, install() + "/" + kExtensionFile);
    const std::vector<std::string> lines = probe({"race", "8", "getclass", kUnknownClass, "install", "1", "machine",
                                                  "unregister", "favlist", "removefav", "register", "canunload"});
    expectAnswers(lines, {{"race", kPartialAnswer},
                          {"getclass", kPartialAnswer},
                          {"install", kEFail},
                          {"unregister", kEFail},
                          {"favlist", kEFail},
                          {"removefav", kEFail},
                          {"register", kSOk},
                          {"canunload", kSFalse}});
    EXPECT_EQ(1u, count(lines, "attach partial"));
}

// The host's detach reaches a loaded extension once, so the extension's
// workers can end before the host does; after it nothing is forwarded. A
// detach before any load loads nothing.
TEST_F(LoaderTest, TheHostsDetachReachesTheLoadedExtensionOnceAndEndsTheForwarding) {
    std::filesystem::copy_file(PARTIAL_EXTENSION_PATH, install() + "/" + kExtensionFile);
    const std::vector<std::string> loadedFirst =
        probe({"getclass", kUnknownClass, "detach", "detach", "getclass", kUnknownClass});
    expectAnswers(loadedFirst, {{"getclass", kPartialAnswer}, {"getclass", kEFail}});
    EXPECT_EQ(1u, count(loadedFirst, "attach partial"));
    EXPECT_EQ(1u, count(loadedFirst, "detach partial"));
    EXPECT_EQ(2u, count(loadedFirst, "detach done"));

    const std::vector<std::string> detachedFirst = probe({"detach", "getclass", kUnknownClass});
    expectAnswers(detachedFirst, {{"getclass", kEFail}});
    EXPECT_EQ(0u, count(detachedFirst, "attach partial"));
    EXPECT_EQ(0u, count(detachedFirst, "detach partial"));
}

// A loader the host named by a relative path cannot tell its folder apart
// from the current directory's view of it: it loads nothing rather than
// guess, even with the extension beside it.
TEST_F(LoaderTest, ALoaderLoadedByARelativePathLoadsNothing) {
    std::filesystem::copy_file(PARTIAL_EXTENSION_PATH, install() + "/" + kExtensionFile);
    const std::string relative = std::filesystem::relative(loader(), elsewhere()).string();
    ASSERT_EQ('.', relative[0]);
    const std::vector<std::string> lines = probe({"getclass", PLAT_SHELL_ROOT_ID, "register"}, relative);
    const std::vector<Line> got = answers(lines);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(kEFail, got[0].answer);
    EXPECT_EQ(kSOk, got[1].answer);
    EXPECT_EQ(0u, count(lines, "attach partial"));
}

// Registration through the loader: the extension writes the loader's path
// in its own folder as the classes' in-process server.
TEST_F(LoaderTest, InstallThroughTheLoaderRegistersTheLoader) {
    const std::vector<std::string> lines = probe({"put", TVDRIVE64_PATH, "install", "1", "-"});
    const std::vector<Line> got = answers(lines);
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(kSOk, got[0].answer);
    ScopedEnv registry("TV_REGISTRY_DIR", dir_.file("user") + "/registry");
    const std::string key = std::string("Software\\Classes\\CLSID\\") + PLAT_SHELL_ROOT_ID + "\\InprocServer32";
    char value[4096];
    size_t size = sizeof value;
    ASSERT_EQ(0, plat_reg_query(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, key.c_str(), "", nullptr, value, &size));
    EXPECT_EQ(loader(), std::string(value));
}

}  // namespace
