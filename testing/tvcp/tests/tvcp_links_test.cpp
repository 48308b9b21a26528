// A transfer never leaves its root through a link: a receive does not write
// through a linked folder of its destination root, and a send does not read
// through a folder or file swapped for a link after the transfer began. Each
// refused file fails with the reason and the others arrive; links that stay
// inside the root are followed. The stand-in
// runs as a child process against the bare loopback listener, with real
// links on disk; the links made during a transfer are made while the
// stand-in waits after its first chunk, and the wait ends when the listener
// answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TvcpHarness.h"
#include "TvcpListener.h"
#include "tv_mgmt.h"

namespace {

namespace fs = std::filesystem;

using tvcpharness::b64;
using tvcpharness::Child;
using tvcpharness::Listener;
using tvcpharness::Msg;
using tvcpharness::readFile;
using tvcpharness::TvcpFolder;
using tvcpharness::writeFile;

// Everything below a folder, by relative path.
std::vector<std::string> everythingBelow(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), folder).string());
    std::sort(out.begin(), out.end());
    return out;
}

void makeLink(const std::string& target, const std::string& at) {
    std::error_code ec;
    fs::create_symlink(target, at, ec);
    ASSERT_FALSE(ec) << at << ": " << ec.message();
}

struct Case {
    const char* name;
    const char* mode;
    // Relative to the case's folder: "remote" stands for the server, "dst"
    // is a receive's destination root, "src" a send's source prefix and
    // "outside" lies beside them.
    std::function<void(const std::string& dir)> layOut;
    // Done while the first file waits after its first chunk; none: nothing.
    std::function<void(const std::string& dir)> during;
    std::vector<std::string> listed;
    // Below the written side's root: what must arrive whole, with its bytes.
    std::vector<std::pair<std::string, std::string>> arrived;
    // How many files are refused.
    size_t refused;
};

// The first file is larger than a chunk, so that the run waits after its
// first chunk while the case changes the folders.
const std::string kFirst(3000, 'f');

class TvcpLinks : public ::testing::Test {
protected:
    // Runs the case to its end, answering every chunk so the slow mode goes
    // on; the messages the stand-in sent.
    std::vector<Msg> run(const Case& c, const std::string& dir) {
        f.setScenario("query-password no\nremote-root " + dir + "/remote\nchunk-size 1000\nstats-delay-ms 600000\n");
        std::string list;
        for (const std::string& l : c.listed) list += l + "\n";
        writeFile(dir + "/list", list);
        const bool send = std::string(c.mode) == "send";
        Listener l;
        std::vector<std::string> args = {f.program(), "-M",       l.port(),
                                         "-u",        "links",    "--mode=" + std::string(c.mode),
                                         "--host=h",  "--user=u", "--file-list=" + dir + "/list"};
        if (send) args.push_back("--source-prefix64=" + b64(dir + "/src/"));
        args.push_back("--dest64");
        args.push_back(b64(send ? "/inbox" : dir + "/dst"));
        Child child(args, {});
        EXPECT_TRUE(l.accept());
        bool first = true;
        Msg m;
        while (l.read(m) == TV_MGMT_READ_OK) {
            l.log.push_back(m);
            if (m.command != TV_MGMT_STATS) continue;
            if (first && c.during) c.during(dir);
            first = false;
            // Anything from the controller ends the wait after the chunk.
            l.send(TV_MGMT_RATE, {{TV_MGMT_F_Rate, "10000"}, {TV_MGMT_F_MinRate, "0"}});
        }
        EXPECT_EQ(child.wait(tvcpharness::kListenerWaitSeconds), 0);
        return l.log;
    }

    TvcpFolder f;
};

TEST_F(TvcpLinks, NoFileIsReadOrWrittenThroughALinkBelowItsRoot) {
    const std::vector<Case> cases = {
        {"receive through a linked folder of the destination root",
         "recv",
         [](const std::string& d) {
             writeFile(d + "/remote/recv/linked/a.txt", "through the link");
             writeFile(d + "/remote/recv/plain/p.txt", "plain");
             fs::create_directories(d + "/dst");
             makeLink(d + "/outside", d + "/dst/linked");
         },
         nullptr,
         {"/recv/plain", "/recv/linked"},
         {{"plain/p.txt", "plain"}},
         1},
        {"receive through a link to the root's parent",
         "recv",
         [](const std::string& d) {
             writeFile(d + "/remote/recv/inner/ok.txt", "ok");
             writeFile(d + "/remote/recv/up/outside/u.txt", "up");
             fs::create_directories(d + "/dst/inner");
             makeLink("..", d + "/dst/up");
         },
         nullptr,
         {"/recv/inner", "/recv/up"},
         {{"inner/ok.txt", "ok"}},
         1},
        {"receive through a relative link out of the root",
         "recv",
         [](const std::string& d) {
             writeFile(d + "/remote/recv/inner/ok.txt", "ok");
             writeFile(d + "/remote/recv/inner/rel/r.txt", "rel");
             fs::create_directories(d + "/dst/inner");
             makeLink("../../outside", d + "/dst/inner/rel");
         },
         nullptr,
         {"/recv/inner"},
         {{"inner/ok.txt", "ok"}},
         1},
        {"receive onto a file linked out of the root",
         "recv",
         [](const std::string& d) {
             writeFile(d + "/remote/recv/top/f.txt", "new bytes");
             writeFile(d + "/outside/f.txt", "kept");
             fs::create_directories(d + "/dst/top");
             makeLink(d + "/outside/f.txt", d + "/dst/top/f.txt");
         },
         nullptr,
         {"/recv/top"},
         // The link itself is replaced; the file it named is left alone.
         {{"top/f.txt", "new bytes"}},
         0},
        {"receive through a link made during the transfer",
         "recv",
         [](const std::string& d) {
             writeFile(d + "/remote/recv/slow/a.txt", kFirst);
             writeFile(d + "/remote/recv/slow/z/zz.txt", "late");
             fs::create_directories(d + "/dst");
         },
         [](const std::string& d) { makeLink(d + "/outside", d + "/dst/slow/z"); },
         {"/recv/slow"},
         {{"slow/a.txt", kFirst}},
         1},
        {"send of a folder swapped for a link during the transfer",
         "send",
         [](const std::string& d) {
             writeFile(d + "/src/race/a.txt", kFirst);
             writeFile(d + "/src/race/z/inner.txt", "inside");
             writeFile(d + "/outside/inner.txt", "outside bytes");
         },
         [](const std::string& d) {
             fs::remove_all(d + "/src/race/z");
             makeLink(d + "/outside", d + "/src/race/z");
         },
         {"race"},
         {{"inbox/race/a.txt", kFirst}},
         1},
        {"send of a file swapped for a link during the transfer",
         "send",
         [](const std::string& d) {
             writeFile(d + "/src/race/a.txt", kFirst);
             writeFile(d + "/src/race/b.txt", "inside");
             writeFile(d + "/outside/secret.txt", "outside bytes");
         },
         [](const std::string& d) {
             fs::remove(d + "/src/race/b.txt");
             makeLink(d + "/outside/secret.txt", d + "/src/race/b.txt");
         },
         {"race"},
         {{"inbox/race/a.txt", kFirst}},
         1},
        {"send through links that stay inside the root",
         "send",
         [](const std::string& d) {
             writeFile(d + "/src/a.txt", kFirst);
             writeFile(d + "/src/real/r.txt", "real");
             makeLink("a.txt", d + "/src/same.txt");
             makeLink(d + "/src/real", d + "/src/alias");
         },
         nullptr,
         {"same.txt", "alias/r.txt"},
         {{"inbox/same.txt", kFirst}, {"inbox/r.txt", "real"}},
         0},
        {"send of the prefix's own folder swapped for a link",
         "send",
         [](const std::string& d) {
             writeFile(d + "/src/a.txt", kFirst);
             writeFile(d + "/src/sub/s.txt", "inside");
             writeFile(d + "/outside/s.txt", "outside bytes");
         },
         [](const std::string& d) {
             fs::remove_all(d + "/src/sub");
             makeLink(d + "/outside", d + "/src/sub");
         },
         {"."},
         {{"inbox/a.txt", kFirst}},
         1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = f.file("case" + std::to_string(++n));
        fs::create_directories(dir + "/remote");
        fs::create_directories(dir + "/outside");
        c.layOut(dir);
        const std::vector<std::string> outsideBefore = everythingBelow(dir + "/outside");
        const std::vector<Msg> log = run(c, dir);

        const bool send = std::string(c.mode) == "send";
        const std::string written = send ? dir + "/remote" : dir + "/dst";
        for (const auto& a : c.arrived) EXPECT_EQ(readFile(written + "/" + a.first), a.second) << a.first;
        EXPECT_EQ(everythingBelow(dir + "/outside"), outsideBefore);
        if (std::string(c.name).find("linked out of the root") != std::string::npos) {
            EXPECT_EQ(readFile(dir + "/outside/f.txt"), "kept");
        }

        std::vector<Msg> errors;
        for (const Msg& m : log)
            if (m.command == TV_MGMT_FILEERROR) errors.push_back(m);
        EXPECT_EQ(errors.size(), c.refused);
        for (const Msg& e : errors) {
            EXPECT_EQ(e.get(TV_MGMT_F_Code), "41");
            EXPECT_NE(e.get(TV_MGMT_F_Description).find("leads outside the root through a symbolic link"),
                      std::string::npos)
                << e.get(TV_MGMT_F_Description);
        }
        // Nothing that came from outside the root reached the other side.
        if (send) {
            for (const std::string& p : everythingBelow(dir + "/remote")) {
                if (fs::is_regular_file(dir + "/remote/" + p)) {
                    EXPECT_NE(readFile(dir + "/remote/" + p), "outside bytes") << p;
                }
            }
        }
        Msg done;
        for (const Msg& m : log)
            if (m.command == TV_MGMT_DONE) done = m;
        EXPECT_EQ(done.get(TV_MGMT_F_TransfersFailed), std::to_string(c.refused));
        EXPECT_EQ(done.get(TV_MGMT_F_TransfersPassed), std::to_string(c.arrived.size()));
    }
}

}  // namespace
