// What the stand-in leaves on disk in its plain send and receive modes, run
// as a child process against the bare loopback listener: a file appears
// under its name only whole (a stop, a lost controller or a killed program
// leaves none there, and a second run replaces what the first left), a
// source that shrinks or a file that cannot be written fails that file with
// the reason, empty folders are made, the manifest is owner-only and a
// relative remote folder is found beside the scenario.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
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

const size_t kFileBytes = 5000;

// A desktop-style run of one listed path: "send" reads it below the local
// folder and writes below the remote root + destination; "recv" reads it
// below the remote root and writes into the local destination folder.
std::vector<std::string> runArgs(const TvcpFolder& f, const std::string& port, const std::string& id,
                                 const std::string& mode, const std::string& destination) {
    return {f.program(),
            "-M",
            port,
            "-u",
            id,
            "--mode=" + mode,
            "--host=h",
            "--user=u",
            "--file-manifest=text",
            "--file-manifest-path=" + f.file("data"),
            "--file-list=" + f.file("list"),
            "--dest64",
            b64(destination)};
}

// Every name in the folder and below it that holds a partial file.
std::vector<std::string> partialFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().find(".tvcp-partial") != std::string::npos)
            out.push_back(it->path().string());
    return out;
}

// One run to its end, the listener reading every message.
struct StandInRun {
    std::unique_ptr<Listener> listener = std::make_unique<Listener>();
    std::unique_ptr<Child> child;
    StandInRun(const TvcpFolder& f, const std::string& id, const std::string& mode, const std::string& destination)
        : child(std::make_unique<Child>(runArgs(f, listener->port(), id, mode, destination),
                                        std::vector<std::string>{})) {}
    // Reads to the end of the conversation; the exit status.
    int finish() {
        Msg m;
        while (listener->read(m) == TV_MGMT_READ_OK) listener->log.push_back(m);
        return child->wait(tvcpharness::kListenerWaitSeconds);
    }
    std::vector<Msg> of(int command) const {
        std::vector<Msg> out;
        for (const Msg& m : listener->log)
            if (m.command == command) out.push_back(m);
        return out;
    }
};

class TvcpFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(f.ok());
        fs::create_directories(f.file("data"));
        fs::create_directories(f.file("remote"));
        fs::create_directories(f.file("local"));
    }
    // The scenario's common lines and the test's own.
    void scenario(const std::string& more) const {
        f.setScenario("query-password no\nremote-root " + f.file("remote") + "\n" + more);
    }
    // Where one file of a mode is read from and written to.
    std::string sourceOf(const std::string& mode, const std::string& name) const {
        return mode == "send" ? f.file("local/" + name) : f.file("remote/srv/" + name);
    }
    std::string listed(const std::string& mode, const std::string& name) const {
        return mode == "send" ? f.file("local/" + name) : "/srv/" + name;
    }
    std::string destinationOf(const std::string& mode) const { return mode == "send" ? "/inbox" : f.file("down"); }
    std::string targetOf(const std::string& mode, const std::string& name) const {
        return mode == "send" ? f.file("remote/inbox/" + name) : f.file("down/" + name);
    }

    TvcpFolder f;
};

// A stop while a file is being written, in every way a run can end early:
// the controller's cancel (also with the stand-in killed as soon as its
// answer is read, as the desktop program does with a removed transfer), the
// controller gone (the desktop program killed), and the stand-in itself
// ended by SIGTERM and by SIGKILL. Nothing short is ever under the file's
// name, and the next run puts the whole file there.
TEST_F(TvcpFiles, AnEarlyEndNeverLeavesAShortFileUnderItsName) {
    enum class End { Cancel, CancelThenKill, ControllerGone, Term, Kill };
    struct Case {
        const char* name;
        End end;
        bool cleanEnd;  // the run ends by itself and removes its partial file
    } cases[] = {
        {"cancel", End::Cancel, true},
        {"cancel, killed on the answer", End::CancelThenKill, true},
        {"controller gone", End::ControllerGone, true},
        {"SIGTERM", End::Term, false},
        {"SIGKILL", End::Kill, false},
    };
    const std::string data(kFileBytes, 'b');
    int run = 0;
    for (const std::string mode : {"send", "recv"}) {
        writeFile(sourceOf(mode, "b1.bin"), data);
        writeFile(f.file("list"), listed(mode, "b1.bin") + "\n");
        fs::create_directories(f.file("down"));
        for (const Case& c : cases) {
            SCOPED_TRACE(mode + " " + c.name);
            // Slow mode: after each chunk the stand-in waits for the controller.
            scenario("chunk-size 1000\nstats-delay-ms 600000\n");
            const std::string id = "stop-" + std::to_string(++run);
            StandInRun r(f, id, mode, destinationOf(mode));
            ASSERT_TRUE(r.listener->accept());
            ASSERT_TRUE(r.listener->readUntil(TV_MGMT_STATS));
            switch (c.end) {
            case End::Cancel: ASSERT_TRUE(r.listener->send(TV_MGMT_CANCEL, {})); break;
            case End::CancelThenKill:
                ASSERT_TRUE(r.listener->send(TV_MGMT_CANCEL, {}));
                ASSERT_TRUE(r.listener->readUntil(TV_MGMT_ERROR));
                kill(r.child->pid(), SIGKILL);
                break;
            case End::ControllerGone: r.listener.reset(); break;
            case End::Term: kill(r.child->pid(), SIGTERM); break;
            case End::Kill: kill(r.child->pid(), SIGKILL); break;
            }
            if (r.listener) r.finish();
            r.child->wait(tvcpharness::kListenerWaitSeconds);
            EXPECT_FALSE(fs::exists(targetOf(mode, "b1.bin")));
            if (c.cleanEnd) {
                EXPECT_EQ(partialFiles(f.path()), std::vector<std::string>());
            }

            // A retry continues from nothing: the whole file, and no partial one.
            scenario("chunk-size 1000\n");
            StandInRun again(f, id + "-again", mode, destinationOf(mode));
            ASSERT_TRUE(again.listener->accept());
            EXPECT_EQ(again.finish(), 0);
            EXPECT_EQ(readFile(targetOf(mode, "b1.bin")), data);
            EXPECT_EQ(partialFiles(f.path()), std::vector<std::string>());
            fs::remove(targetOf(mode, "b1.bin"));
        }
    }
}

// The source shrinks after its first chunk was copied: the file fails with
// the reason, and not one byte that was not read is written.
TEST_F(TvcpFiles, ASourceThatShrinksDuringTheCopyFailsItsFile) {
    const size_t sizes[] = {1500, 1000, 0};
    int run = 0;
    for (const std::string mode : {"send", "recv"}) {
        fs::create_directories(f.file("down"));
        for (size_t size : sizes) {
            SCOPED_TRACE(mode + " truncated to " + std::to_string(size));
            writeFile(sourceOf(mode, "big.bin"), std::string(kFileBytes, 'x'));
            writeFile(f.file("list"), listed(mode, "big.bin") + "\n");
            scenario("chunk-size 1000\nstats-delay-ms 600000\n");
            StandInRun r(f, "shrink-" + std::to_string(++run), mode, destinationOf(mode));
            ASSERT_TRUE(r.listener->accept());
            ASSERT_TRUE(r.listener->readUntil(TV_MGMT_STATS));
            ASSERT_EQ(truncate(sourceOf(mode, "big.bin").c_str(), off_t(size)), 0);
            // Anything from the controller ends the wait after the chunk.
            ASSERT_TRUE(r.listener->send(TV_MGMT_RATE, {{TV_MGMT_F_Rate, "10000"}, {TV_MGMT_F_MinRate, "0"}}));
            EXPECT_EQ(r.finish(), 0);
            const std::vector<Msg> errors = r.of(TV_MGMT_FILEERROR);
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].get(TV_MGMT_F_Code), "35");
            EXPECT_EQ(errors[0].get(TV_MGMT_F_Description), "Disk read error");
            EXPECT_EQ(r.of(TV_MGMT_STOP).size(), 0u);
            const std::vector<Msg> done = r.of(TV_MGMT_DONE);
            ASSERT_EQ(done.size(), 1u);
            EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersFailed), "1");
            EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersPassed), "0");
            EXPECT_FALSE(fs::exists(targetOf(mode, "big.bin")));
            EXPECT_EQ(partialFiles(f.path()), std::vector<std::string>());
        }
    }
}

// A file whose folder cannot be made, or that cannot be created, fails with
// the system's reason and the transfer program's code for it; the run goes
// on to the next file.
TEST_F(TvcpFiles, AFileThatCannotBeWrittenFailsWithTheReason) {
    struct Case {
        const char* name;
        std::string mode;
        std::string destination;  // below the remote root for a send
        std::string code;
        std::string reason;
        bool needsNonRoot;  // a permission a superuser passes over
    };
    writeFile(f.file("plain-file"), "not a folder");
    writeFile(f.file("remote/plain-file"), "not a folder");
    fs::create_directories(f.file("locked"));
    fs::permissions(f.file("locked"), fs::perms::owner_read | fs::perms::owner_exec);
    const std::string longName(300, 'L');
    const std::vector<Case> cases = {
        {"receive below a file", "recv", f.file("plain-file/Downloads"), "36", strerror(ENOTDIR), false},
        {"receive into a name over 255 bytes", "recv", f.file(longName), "36", strerror(ENAMETOOLONG), false},
        {"receive into a folder without write access", "recv", f.file("locked"), "5", strerror(EACCES), true},
        {"send below a file", "send", "/plain-file/inbox", "36", strerror(ENOTDIR), false},
    };
    writeFile(f.file("local/a.txt"), "aaaa");
    writeFile(f.file("local/b.txt"), "bbbb");
    writeFile(f.file("remote/srv/a.txt"), "aaaa");
    writeFile(f.file("remote/srv/b.txt"), "bbbb");
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsNonRoot && geteuid() == 0) continue;
        scenario("");
        writeFile(f.file("list"), listed(c.mode, "a.txt") + "\n" + listed(c.mode, "b.txt") + "\n");
        StandInRun r(f, "unwritable-" + std::to_string(++run), c.mode, c.destination);
        ASSERT_TRUE(r.listener->accept());
        EXPECT_EQ(r.finish(), 0);
        const std::vector<Msg> errors = r.of(TV_MGMT_FILEERROR);
        ASSERT_EQ(errors.size(), 2u);
        EXPECT_EQ(errors[0].get(TV_MGMT_F_Code), c.code);
        EXPECT_EQ(errors[0].get(TV_MGMT_F_Description), c.reason);
        EXPECT_EQ(errors[1].get(TV_MGMT_F_Code), c.code);
        EXPECT_EQ(r.of(TV_MGMT_STOP).size(), 0u);
        const std::vector<Msg> done = r.of(TV_MGMT_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersFailed), "2");
        EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersPassed), "0");
    }
    fs::permissions(f.file("locked"), fs::perms::owner_all);
}

// A folder's empty folders are made on the other side, in both directions;
// they are no files in the counts.
TEST_F(TvcpFiles, EmptyFoldersArriveInBothDirections) {
    for (const std::string mode : {"send", "recv"}) {
        SCOPED_TRACE(mode);
        const std::string root = mode == "send" ? f.file("local/pkg") : f.file("remote/srv/pkg");
        writeFile(root + "/a.txt", "a");
        fs::create_directories(root + "/emptydir");
        fs::create_directories(root + "/sub/inner");
        fs::create_directories(mode == "send" ? f.file("local/alone") : f.file("remote/srv/alone"));
        writeFile(f.file("list"), listed(mode, "pkg") + "\n" + listed(mode, "alone") + "\n");
        fs::create_directories(f.file("down"));
        scenario("");
        StandInRun r(f, "folders-" + mode, mode, destinationOf(mode));
        ASSERT_TRUE(r.listener->accept());
        EXPECT_EQ(r.finish(), 0);
        EXPECT_EQ(readFile(targetOf(mode, "pkg/a.txt")), "a");
        EXPECT_TRUE(fs::is_directory(targetOf(mode, "pkg/emptydir")));
        EXPECT_TRUE(fs::is_directory(targetOf(mode, "pkg/sub/inner")));
        EXPECT_TRUE(fs::is_directory(targetOf(mode, "alone")));
        const std::vector<Msg> notes = r.of(TV_MGMT_NOTIFICATION);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes[0].get(TV_MGMT_F_PreTransferFiles), "1");
        const std::vector<Msg> done = r.of(TV_MGMT_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersPassed), "1");
        EXPECT_EQ(done[0].get(TV_MGMT_F_TransfersFailed), "0");
    }
}

// The manifest names the user's files: owner-only, also when a file of that
// name was there with a wider mode.
TEST_F(TvcpFiles, TheManifestIsOwnerOnly) {
    writeFile(f.file("local/a.txt"), "a");
    writeFile(f.file("list"), f.file("local/a.txt") + "\n");
    for (const char* kind : {"new", "existing 0644"}) {
        SCOPED_TRACE(kind);
        const std::string manifest = f.file("data/tvcp-manifest-m1.txt");
        if (std::string(kind) != "new") {
            writeFile(manifest, "old");
            fs::permissions(manifest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                          fs::perms::others_read);
        }
        scenario("session-id m1\n");
        StandInRun r(f, "manifest", "send", "/inbox");
        ASSERT_TRUE(r.listener->accept());
        EXPECT_EQ(r.finish(), 0);
        const std::vector<Msg> done = r.of(TV_MGMT_DONE);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].get(TV_MGMT_F_ManifestFile), manifest);
        struct stat st {};
        ASSERT_EQ(stat(manifest.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(readFile(manifest), "\"" + f.file("local/a.txt") + "\" 1 completed\n");
        fs::remove(manifest);
    }
}

// "remote-root ../remote" beside bin/tvcp is the tree's own remote/: a copy
// of the tree sends into the copy's folder, not the first tree's.
TEST_F(TvcpFiles, ARelativeRemoteRootIsBesideTheScenario) {
    const auto makeTree = [&](const std::string& tree) {
        fs::create_directories(tree + "/bin");
        fs::create_directories(tree + "/remote");
        fs::copy_file(TV_TVCP_PROGRAM, tree + "/bin/tvcp");
        writeFile(tree + "/bin/tvcp.scenario", "query-password no\nremote-root ../remote\n");
    };
    makeTree(f.file("tree"));
    fs::copy(f.file("tree"), f.file("copy"), fs::copy_options::recursive);
    writeFile(f.file("local/a.txt"), "sent through the copy");
    writeFile(f.file("list"), f.file("local/a.txt") + "\n");
    Listener l;
    Child c({f.file("copy/bin/tvcp"), "-M", l.port(), "-u", "copy1", "--mode=send", "--host=h", "--user=u",
             "--file-list=" + f.file("list"), "--dest64", b64("/inbox")},
            {});
    ASSERT_TRUE(l.accept());
    ASSERT_TRUE(l.readUntil(TV_MGMT_DONE));
    EXPECT_EQ(c.wait(tvcpharness::kListenerWaitSeconds), 0);
    EXPECT_EQ(l.count(TV_MGMT_FILEERROR), 0);
    EXPECT_EQ(readFile(f.file("copy/remote/inbox/a.txt")), "sent through the copy");
    EXPECT_FALSE(fs::exists(f.file("tree/remote/inbox/a.txt")));
}

}  // namespace
