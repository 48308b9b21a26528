// Check-out, edit, check-in, revert and delete from the file manager, and
// the deletion of an upload's sources, end to end: tvshellhost (as the file
// manager) loads the registered loader from an install tree, the loader the
// extension beside it; the real TavelaDrive runs from the same tree with the
// sign-on library's stand-in and the tvcp stand-in beside it; a Files account
// on the API stand-in, whose node keeps one lock per file, is the server. Every step runs in a host process of its
// own that ends before the step is checked, so what one process leaves is
// what the next one, and the program, read.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AppError.h"
#include "CoreApi.h"
#include "CoreApiFixture.h"
#include "DataFileQuery.h"
#include "DriveProcess.h"
#include "FilesAccount.h"
#include "JsonText.h"
#include "ScopedEnv.h"
#include "ShellHostProcess.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"

namespace {

namespace fs = std::filesystem;
using drivetest::DriveProcess;
using drivetest::DriveUser;
using shelle2e::ShellHostProcess;

constexpr char kRoot[] = PLAT_SHELL_ROOT_ID;
constexpr char kNode[] = "/node1";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

class FileLockEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        fs::create_directories(remote);
        fs::create_directories(install + "/etc");
        std::ofstream(remote + "/doc.txt") << "SERVER-DOC";
        std::ofstream(remote + "/b.txt") << "SERVER-B";
        program = drivetest::installedProgram(install + "/bin", {{TV_LOGONVIEW_LIB, "liblogonview.so"},
                                                                 {TV_LOADER_PATH, "libtavela_loader64.so"},
                                                                 {TV_TVDRIVE64_PATH, "libtvdrive64.so"}});
        fs::create_symlink(TV_TVCP_PROGRAM, install + "/bin/tvcp");
        // The HTTP client's trusted roots, as an install carries them.
        fs::copy_file("/etc/ssl/certs/ca-certificates.crt", install + "/etc/curl-ca-bundle.crt");
        scenario();
        const std::string serverKey = std::string("Software\\Classes\\CLSID\\") + kRoot + "\\InprocServer32";
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, serverKey.c_str(), "", PLAT_REG_SZ,
                                         (install + "/bin/libtavela_loader64.so").c_str()));
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, "SOFTWARE\\Tavela\\Tavela Didez\\v2",
                                         "InstallDir", PLAT_REG_SZ, install.c_str()));

        drivetest::serveFilesAccount(
            stub, R"([{"id": "201", "name": "doc.txt", "type": "file", "size": 10, "access_level": "edit"},)"
                  R"( {"id": "202", "name": "b.txt", "type": "file", "size": 8, "access_level": "edit"}])");
        stub.fileLocks(kNode, R"({"created_by_id": "u1"})");

        // The first run makes the data file; the account goes into it, with
        // the user's own record as the program keeps it once signed in.
        DriveProcess first(user);
        ASSERT_TRUE(first.startPublished(program)) << first.report();
        ASSERT_EQ(0, first.stop(SIGTERM)) << first.errors();
        ASSERT_EQ("", onDataFile("insert into account values('f1', '" + drivetest::filesAccountRecord(stub) + "')"));
        // Debug lines in the logs say where a failing run stopped.
        ASSERT_EQ("",
                  onDataFile(R"(update settings set data = json_set(data, '$."logging.level"', 2) where id = 'user')"));
    }

    void scenario(const std::string& extra = "") {
        std::ofstream(install + "/bin/tvcp.scenario") << "[default]\nremote-root " << remote << "\n" << extra;
    }
    std::string onDataFile(const std::string& statement) { return drivetest::onDataFile(user, statement); }

    // One host process: the script's lines run in order, then the host ends
    // (unloading the extension, which waits for its work). Each line's
    // answer lines.
    std::vector<std::vector<std::string>> host(const std::vector<std::string>& lines) {
        ShellHostProcess shell;
        std::vector<std::vector<std::string>> answers;
        EXPECT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
        for (const std::string& line : lines) answers.push_back(shell.run(line));
        const int status = shell.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << extensionLog();
        return answers;
    }
    std::string extensionLog() const { return tvtest::readWhole(user.dataRoot() + "/var/log/tavelaexplorer.log"); }

    TempDir tmp{"shell_filelock_e2e"};
    ScopedEnv registry{"TV_REGISTRY_DIR", tmp.path() + "/registry"};
    DriveUser user{tmp.path()};
    Tavela::Testing::ApiStub stub;
    const std::string install = tmp.path() + "/install";
    const std::string remote = tmp.path() + "/remote";
    std::string program;
};

// One step of the user's: what the host does (or the user in between),
// on which files, and what must hold once it has settled.
// CheckOutInProgram: through the program's local API; ...FromMyCheckouts:
// the command of "My Checkouts"; CheckInEditedMeanwhile: a check-in whose
// upload is held after its first half, while the user saves another edit;
// CheckInStopped: a check-in whose upload the user stops in the program
// once it has begun.
enum class Act {
    CheckOut,
    Edit,
    CheckIn,
    Revert,
    RestartProgram,
    CheckOutInProgram,
    CheckInFromMyCheckouts,
    RevertFromMyCheckouts,
    CheckInEditedMeanwhile,
    CheckInStopped
};
struct Step {
    Act act;
    std::vector<std::string> files;
    // What must hold after it, for every file of the folder: checked out
    // (the server's lock, the lock table and the menu agree on it), and the
    // server's bytes.
    std::map<std::string, bool> held;
    std::map<std::string, std::string> server;
    // The file manager's process ends as soon as the menu command returned,
    // while the command's work may still run.
    bool hostEndsAtOnce = false;
    // A stopped upload stays filed (and blocks the next check-in) until it
    // is removed.
    bool uploadLeft = false;
};

const char* const kFiles[] = {"doc.txt", "b.txt"};
const std::map<std::string, std::string> kFileIds{{"doc.txt", "201"}, {"b.txt", "202"}};
const std::string kFolder = "Cloud\\Projects\\Files";
const std::string kCheckouts = "My Checkouts";
const std::string kRemoteFolder = "/Cloud/Projects/Files/";
// What the program tells the user when a check-in did not take the newest edit.
const std::string kNewerEditKept =
    "Recorded box (warning): '%s' changed while it was being checked in. Your changes were kept and the file is "
    "still checked out: check it in again to upload them.";

class FileLockSteps : public FileLockEndToEnd {
protected:
    std::string copy(const std::string& name) const {
        return user.root() + "/home/.tavela/localcache/Cloud/Projects/Files/" + name;
    }
    std::string item(const std::string& name, const std::string& folder = kFolder) const {
        return folder + "\\" + name;
    }
    std::string items(const std::vector<std::string>& names, const std::string& folder) const {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + quoted(item(name, folder));
        return text;
    }
    // The file's lock as the server holds it.
    bool serverHolds(const std::string& name) {
        const auto held = stub.heldLocks(kNode);
        return std::find(held.begin(), held.end(), kFileIds.at(name)) != held.end();
    }
    // The file's record in the program's lock table.
    bool tableHolds(const std::string& name) {
        return onDataFile("select group_concat(data, char(10)) from filelocks").find("/" + name + "\"") !=
               std::string::npos;
    }
    // The key of the file's record in the lock table.
    std::string uuidOf(const std::string& name) {
        return onDataFile(
            "select json_extract(data, '$.tags.uuid') from filelocks where "
            "json_extract(data, '$.tags.remote_path') like '%/" +
            name + "'");
    }
    std::string pending() { return onDataFile("select group_concat(id) from filelocks_pending"); }
    // Every file recorded in the lock table, its download over and its copy
    // in the cache.
    bool checkedOut(const std::vector<std::string>& files) {
        const std::string records = onDataFile("select group_concat(data, char(10)) from filelocks");
        size_t completed = 0;
        for (size_t at = 0; (at = records.find(R"("transfer_completed": true)", at)) != std::string::npos; ++at)
            ++completed;
        for (const std::string& name : files)
            if (!tableHolds(name) || !tvtest::fileExists(copy(name))) return false;
        return completed == files.size();
    }
    // Every file released, or its upload filed.
    bool checkedInOrFiled(const std::vector<std::string>& files) {
        const std::string uploads = onDataFile("select group_concat(data) from filelocks_pending");
        for (const std::string& name : files)
            if (tableHolds(name) && uploads.find(quoted(uuidOf(name))) == std::string::npos) return false;
        return true;
    }
    // A call to the program's local API with its key, as a client of it makes one.
    static tvtest::Reply programCall(const DriveProcess& run, const std::string& path, const std::string& body) {
        return tvtest::httpRequest(run.port(), "POST", path, body, "Authorization: Bearer " + run.key() + "\r\n");
    }
    // The lock commands the item's menu offers: "in revert", "out" or "".
    static std::string lockCommands(const std::vector<std::string>& rows) {
        std::string text;
        for (const char* command : {"Check in", "Revert", "Check out"})
            for (const std::string& row : rows)
                if (row.find(std::string("\t") + command + "\t") != std::string::npos)
                    text += (text.empty() ? "" : " ") + std::string(command);
        return text;
    }
    // The offset of the menu's item with that text, as a verb (an item of
    // a sub-menu too).
    static std::string verbOf(const std::vector<std::string>& rows, const std::string& text) {
        for (const std::string& row : rows) {
            const size_t tab = row.find('\t');
            const size_t offset = row.find_first_not_of(" >");
            if (tab != std::string::npos && offset < tab && std::isdigit(static_cast<unsigned char>(row[offset])) &&
                row.compare(tab + 1, text.size() + 1, text + "\t") == 0) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "#%x", std::stoi(row.substr(offset, tab - offset)));
                return hex;
            }
        }
        return std::string();
    }

    // The menu's command with that text run on the files (of the folder) in
    // a host process of its own (answering the revert's question Yes); the
    // boxes it showed. The host ends only once hostDone holds (or the bound
    // passed): the part of the work the host process does is over; or at
    // once, when endsAtOnce.
    std::vector<std::string> invoke(const std::vector<std::string>& names, const std::string& command,
                                    const std::function<bool()>& hostDone, bool endsAtOnce = false,
                                    const std::string& folder = kFolder) {
        const size_t worksBefore = lockWorksFinished();
        ShellHostProcess shell;
        EXPECT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
        shell.run("bind");
        shell.run("enum " + quoted(folder) + " 60");
        const std::vector<std::string> menu = shell.run("menu " + items(names, folder) + " -");
        const std::string verb = verbOf(menu, command);
        EXPECT_FALSE(verb.empty()) << command << " is not offered:\n" << joined(menu);
        shell.run("answer IDYES");
        const std::vector<std::string> invoked = shell.run("menu " + items(names, folder) + " " + verb);
        EXPECT_FALSE(invoked.empty());
        if (!invoked.empty()) {
            EXPECT_EQ(0u, invoked.back().rfind("menu 0x00000000", 0)) << invoked.back();
        }
        if (endsAtOnce) {
            // The end of the process waits for the work: it was over before
            // the process was.
            const int status = shell.stop();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_GT(lockWorksFinished(), worksBefore) << command << " was cut short by the end of the process";
            EXPECT_TRUE(tvtest::waitFor(hostDone, 60000)) << command << " did not reach the server or the lock table";
            return {};
        }
        EXPECT_TRUE(tvtest::waitFor(hostDone, 60000)) << command << " did not reach the server or the lock table";
        // The work is over before the boxes it showed are listed.
        EXPECT_TRUE(tvtest::waitFor([&] { return lockWorksFinished() > worksBefore; }, 60000));
        std::vector<std::string> boxes = shell.run("prompts");
        const int status = shell.stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        boxes.pop_back();
        return boxes;
    }
    // The menu of one file, as a new host process lists it.
    std::string menuOf(const std::string& name) {
        ShellHostProcess shell;
        EXPECT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
        shell.run("bind");
        shell.run("enum " + quoted(kFolder) + " 60");
        const std::string offered = lockCommands(shell.run("menu " + quoted(item(name)) + " -"));
        shell.stop();
        return offered;
    }
    // The extension's calls to the program as its log shows them: the
    // path of each request to a local API route ("/v4/", "/v5/") and the
    // status it was answered with (0 when no answer was logged).
    std::vector<std::pair<std::string, long>> programCalls() const {
        std::vector<std::pair<std::string, long>> calls;
        std::map<std::string, size_t> open;  // thread -> its call waiting for an answer
        std::istringstream in(extensionLog());
        const auto threadOf = [](const std::string& line) {
            const size_t at = line.find("thread[");
            return at == std::string::npos ? std::string() : line.substr(at, line.find(']', at) - at);
        };
        for (std::string line; std::getline(in, line);) {
            if (line.find("HttpClient") == std::string::npos) continue;
            const size_t request = line.find("request[curl");
            if (request != std::string::npos) {
                const std::string url = line.substr(line.rfind(' ') + 1, line.rfind(']') - line.rfind(' ') - 1);
                const size_t route = url.find("/v", std::strlen("http://"));
                if (url.rfind("http://127.0.0.1:", 0) != 0 || route == std::string::npos ||
                    (url.compare(route, 4, "/v4/") != 0 && url.compare(route, 4, "/v5/") != 0))
                    continue;
                open[threadOf(line)] = calls.size();
                calls.emplace_back(url.substr(route), 0);
                continue;
            }
            const size_t code = line.find("code[");
            auto waiting = open.find(threadOf(line));
            if (code == std::string::npos || waiting == open.end()) continue;
            calls[waiting->second].second = std::atol(line.c_str() + code + std::strlen("code["));
            open.erase(waiting);
        }
        return calls;
    }
    // The file's check-in from the menu, its upload held after the first
    // half of the copy (the stand-in waits after each chunk until the
    // program sends it something): the upload's id.
    std::string checkInHeld(const std::string& name) {
        const size_t half = (tvtest::readWhole(copy(name)).size() + 1) / 2;
        scenario("chunk-size " + std::to_string(half) + "\nstats-delay-ms 600000\n");
        const std::vector<std::string> boxes = invoke({name}, "Check in", [&] { return checkedInOrFiled({name}); });
        EXPECT_EQ("", joined(boxes));
        const std::string upload = pending();
        EXPECT_NE("", upload);
        EXPECT_TRUE(tvtest::waitFor([&] { return tvtest::readWhole(partialOf(name)).size() == half; }, 60000))
            << user.log();
        scenario();
        return upload;
    }
    std::string partialOf(const std::string& name) const { return remote + "/" + name + ".tvcp-partial"; }
    // The user saves another edit while the check-in's upload is held, then
    // each rate change the program passes on lets one more chunk through.
    // The check-in must not take the new edit, and the user is told so.
    void checkInEditedMeanwhile(const DriveProcess& run, const std::string& name, int number,
                                std::vector<std::string>& versions) {
        const std::string upload = checkInHeld(name);
        ASSERT_FALSE(upload.empty());
        const std::string partial = partialOf(name);
        const std::string edit = "SAVED-DURING-UPLOAD-" + std::to_string(number) + "-" + name;
        std::ofstream(copy(name)) << edit;
        versions.push_back(edit);
        int nudges = 0;
        EXPECT_TRUE(tvtest::waitFor(
            [&] {
                programCall(run, "/v5/transfers/modify/" + upload,
                            R"({"target_rate_kbps": )" + std::to_string(1000 + ++nudges % 2) + "}");
                return !tvtest::fileExists(partial);
            },
            60000))
            << user.log();
        char told[512];
        std::snprintf(told, sizeof told, kNewerEditKept.c_str(), name.c_str());
        EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(told) == 1; }, 60000)) << user.log();
        EXPECT_EQ(edit, tvtest::readWhole(copy(name)));
    }
    size_t lockWorksFinished() const {
        const std::string log = extensionLog();
        size_t n = 0;
        for (size_t at = 0; (at = log.find("LockWork: finished", at)) != std::string::npos; ++at) ++n;
        return n;
    }
    static std::string joined(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }

    // Runs the table: after each step, once the server and the lock table
    // show the expected locks (or the bound passed), every file's lock
    // agrees in all three places and the server holds the expected bytes;
    // while waiting the server never holds anything but an old version or
    // a whole edit.
    void runSteps(const std::vector<Step>& steps) {
        auto run = std::make_unique<DriveProcess>(user);
        ASSERT_TRUE(run->startPublished(program)) << run->report();
        std::map<std::string, std::vector<std::string>> versions;
        std::vector<std::string> stopped;  // uploads stopped by the user
        for (const char* name : kFiles) versions[name].push_back(tvtest::readWhole(remote + "/" + name));
        int number = 0;
        for (const Step& step : steps) {
            ++number;
            SCOPED_TRACE("step " + std::to_string(number));
            std::vector<std::string> boxes;
            switch (step.act) {
            case Act::CheckOut:
                boxes = invoke(
                    step.files, "Check out", [&] { return checkedOut(step.files); }, step.hostEndsAtOnce);
                break;
            case Act::CheckOutInProgram:
                for (const std::string& name : step.files) {
                    const tvtest::Reply locked =
                        programCall(*run, "/v5/filelocks/lock", R"({"path": ")" + kRemoteFolder + name + R"("})");
                    EXPECT_EQ(200, locked.status) << name << ": " << locked.body;
                }
                EXPECT_TRUE(tvtest::waitFor([&] { return checkedOut(step.files); }, 60000)) << user.log();
                break;
            case Act::CheckIn:
            case Act::CheckInFromMyCheckouts:
                boxes = invoke(
                    step.files, "Check in", [&] { return checkedInOrFiled(step.files); }, step.hostEndsAtOnce,
                    step.act == Act::CheckIn ? kFolder : kCheckouts);
                break;
            case Act::CheckInEditedMeanwhile:
                for (const std::string& name : step.files) {
                    ASSERT_NO_FATAL_FAILURE(checkInEditedMeanwhile(*run, name, number, versions[name]));
                }
                break;
            case Act::CheckInStopped:
                for (const std::string& name : step.files) {
                    const std::string upload = checkInHeld(name);
                    ASSERT_FALSE(upload.empty());
                    stopped.push_back(upload);
                    const tvtest::Reply stop = programCall(*run, "/v5/transfers/stop/" + upload, "{}");
                    EXPECT_EQ(200, stop.status) << stop.body;
                    EXPECT_TRUE(tvtest::waitFor([&] { return !tvtest::fileExists(partialOf(name)); }, 60000));
                }
                break;
            case Act::Revert:
            case Act::RevertFromMyCheckouts:
                boxes = invoke(
                    step.files, "Revert",
                    [&] {
                        for (const std::string& name : step.files)
                            if (tableHolds(name)) return false;
                        return true;
                    },
                    false, step.act == Act::Revert ? kFolder : kCheckouts);
                break;
            case Act::Edit:
                for (const std::string& name : step.files) {
                    const std::string edit = "EDIT-" + std::to_string(number) + "-" + name;
                    std::ofstream(copy(name)) << edit;
                    versions[name].push_back(edit);
                }
                break;
            case Act::RestartProgram:
                ASSERT_EQ(0, run->stop(SIGTERM)) << run->errors();
                run = std::make_unique<DriveProcess>(user);
                ASSERT_TRUE(run->startPublished(program)) << run->report();
                break;
            }
            bool torn = false;
            const auto settled = [&] {
                for (const char* name : kFiles) {
                    const std::string bytes = tvtest::readWhole(remote + "/" + name);
                    const auto& known = versions[name];
                    if (std::find(known.begin(), known.end(), bytes) == known.end()) torn = true;
                    const bool held = step.held.at(name);
                    if (serverHolds(name) != held || tableHolds(name) != held) return false;
                    if (bytes != step.server.at(name)) return false;
                }
                return pending().empty() != step.uploadLeft;
            };
            tvtest::waitFor(settled, 60000);
            EXPECT_FALSE(torn);
            for (const char* name : kFiles) {
                SCOPED_TRACE(name);
                const bool held = step.held.at(name);
                EXPECT_EQ(held, serverHolds(name));
                EXPECT_EQ(held, tableHolds(name)) << onDataFile("select group_concat(data, char(10)) from filelocks");
                EXPECT_EQ(held ? "Check in Revert" : "Check out", menuOf(name))
                    << onDataFile("select group_concat(data, char(10)) from filelocks")
                    << onDataFile("select group_concat(data, char(10)) from filelocks_pending");
                EXPECT_EQ(step.server.at(name), tvtest::readWhole(remote + "/" + name));
            }
            EXPECT_EQ(step.uploadLeft, !pending().empty());
            // The revert's question is the only box a step shows.
            if (step.act == Act::Revert || step.act == Act::RevertFromMyCheckouts) {
                ASSERT_EQ(1u, boxes.size()) << joined(boxes);
                EXPECT_NE(std::string::npos, boxes[0].find("0x00000004")) << boxes[0];
            } else {
                EXPECT_EQ("", joined(boxes));
            }
            if (::testing::Test::HasFailure()) {
                std::cerr << extensionLog() << user.log();
                return;
            }
        }
        // A stopped upload the next check-in removed is the program's removed
        // transfer.
        for (const std::string& upload : stopped) {
            const tvtest::Reply info = programCall(*run, "/v5/transfers/info/" + upload, "{}");
            EXPECT_NE(std::string::npos, info.body.find(R"("state" : "removed")")) << info.status << " " << info.body;
        }
        EXPECT_EQ(0, run->stop(SIGTERM)) << run->errors();
        // Each release of a step gave the lock back; at most the program and
        // the file manager's process, both hearing the upload end, asked (the
        // later one meets the lock given back already, which is no failure).
        for (const char* name : kFiles) {
            size_t releases = 0;
            bool held = false;
            for (const Step& step : steps) {
                releases += held && !step.held.at(name) ? 1 : 0;
                held = step.held.at(name);
            }
            size_t sent = 0;
            for (const auto& r : stub.requestsTo(std::string(kNode) + "/files/" + kFileIds.at(name) + "/filelock"))
                sent += r.method == "DELETE" || r.method == "REVERT" ? 1 : 0;
            EXPECT_LE(releases, sent) << name;
            EXPECT_LE(sent, 2 * releases) << name;
        }
        // Every call the extension made was answered as the program answers
        // it (a call a host process ended before its answer shows none): the
        // start of each transfer among them, and the transfer window a
        // check-out from the menu shows.
        std::set<std::string> routes;
        for (const auto& [path, status] : programCalls()) {
            if (status == 0) continue;
            EXPECT_TRUE(status >= 200 && status < 300) << path << " answered " << status;
            routes.insert(path.substr(0, path.find('/', std::strlen("/v5/transfers/"))));
        }
        EXPECT_EQ(1u, routes.count("/v5/transfers/start"));
        if (std::any_of(steps.begin(), steps.end(), [](const Step& step) { return step.act == Act::CheckOut; })) {
            EXPECT_EQ(1u, routes.count("/v4/windows/transfer-manager"));
        }
        if (!stopped.empty()) {
            EXPECT_EQ(1u, routes.count("/v5/transfers/remove"));
        }
    }
};

const std::string kDocOld = "SERVER-DOC";
const std::string kBOld = "SERVER-B";
// The rows that take doc.txt alone: held or not, and the server's bytes.
const std::map<std::string, bool> kDocHeld{{"doc.txt", true}, {"b.txt", false}};
const std::map<std::string, bool> kNoneHeld{{"doc.txt", false}, {"b.txt", false}};
std::map<std::string, std::string> docHolds(const std::string& bytes) { return {{"doc.txt", bytes}, {"b.txt", kBOld}}; }

TEST_F(FileLockSteps, OneItemCheckedOutEditedCheckedInAndReverted) {
    runSteps({
        {Act::CheckOut, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::Edit, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::CheckIn, {"doc.txt"}, kNoneHeld, docHolds("EDIT-2-doc.txt")},
        {Act::CheckOut, {"doc.txt"}, kDocHeld, docHolds("EDIT-2-doc.txt")},
        {Act::Edit, {"doc.txt"}, kDocHeld, docHolds("EDIT-2-doc.txt")},
        {Act::Revert, {"doc.txt"}, kNoneHeld, docHolds("EDIT-2-doc.txt")},
    });
}

// The revert is the first thing after the program's restart: it must still
// give both locks back and leave the server's bytes alone.
TEST_F(FileLockSteps, TwoItemsCheckedOutEditedCheckedInAndRevertedAfterARestart) {
    const std::vector<std::string> both{"doc.txt", "b.txt"};
    const std::map<std::string, bool> held{{"doc.txt", true}, {"b.txt", true}};
    const std::map<std::string, bool> free{{"doc.txt", false}, {"b.txt", false}};
    const std::map<std::string, std::string> old{{"doc.txt", kDocOld}, {"b.txt", kBOld}};
    const std::map<std::string, std::string> edited{{"doc.txt", "EDIT-2-doc.txt"}, {"b.txt", "EDIT-2-b.txt"}};
    runSteps({
        {Act::CheckOut, both, held, old},
        {Act::Edit, both, held, old},
        {Act::CheckIn, both, free, edited},
        {Act::CheckOut, both, held, edited},
        {Act::Edit, both, held, edited},
        {Act::RestartProgram, {}, held, edited},
        {Act::Revert, both, free, edited},
    });
}

// A file manager's process that ends right after its command, as a one-shot
// host does: the check-out and check-in of two items are finished whole
// before it is gone.
TEST_F(FileLockSteps, TwoItemsCheckedOutAndInByProcessesThatEndAtOnce) {
    const std::vector<std::string> both{"doc.txt", "b.txt"};
    const std::map<std::string, bool> held{{"doc.txt", true}, {"b.txt", true}};
    const std::map<std::string, bool> free{{"doc.txt", false}, {"b.txt", false}};
    const std::map<std::string, std::string> old{{"doc.txt", kDocOld}, {"b.txt", kBOld}};
    const std::map<std::string, std::string> edited{{"doc.txt", "EDIT-2-doc.txt"}, {"b.txt", "EDIT-2-b.txt"}};
    runSteps({
        {Act::CheckOut, both, held, old, true},
        {Act::Edit, both, held, old},
        {Act::CheckIn, both, free, edited, true},
    });
}

// An edit saved while the check-in's upload runs: the server gets the copy
// as it was at check-in, whole; the lock and the newer copy stay, and the
// next check-in takes that.
TEST_F(FileLockSteps, AnEditSavedDuringTheCheckinsUploadIsLeftForTheNextCheckin) {
    runSteps({
        {Act::CheckOut, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::Edit, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::CheckInEditedMeanwhile, {"doc.txt"}, kDocHeld, docHolds("EDIT-2-doc.txt")},
        {Act::CheckIn, {"doc.txt"}, kNoneHeld, docHolds("SAVED-DURING-UPLOAD-3-doc.txt")},
    });
}

// An upload the user stopped keeps the check-in pending; the next check-in
// from the menu removes it from the program first and uploads the edit.
TEST_F(FileLockSteps, AStoppedCheckinIsRemovedByTheNextCheckin) {
    runSteps({
        {Act::CheckOut, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::Edit, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::CheckInStopped, {"doc.txt"}, kDocHeld, docHolds(kDocOld), false, true},
        {Act::CheckIn, {"doc.txt"}, kNoneHeld, docHolds("EDIT-2-doc.txt")},
    });
}

// The program and the file manager take turns on one file: checked out
// through the program, checked in from "My Checkouts", checked out through
// the program again, reverted from "My Checkouts" and checked out again.
TEST_F(FileLockSteps, CheckedOutByTheProgramInFromMyCheckoutsAndOutAgain) {
    const auto edited = docHolds("EDIT-2-doc.txt");
    runSteps({
        {Act::CheckOutInProgram, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::Edit, {"doc.txt"}, kDocHeld, docHolds(kDocOld)},
        {Act::CheckInFromMyCheckouts, {"doc.txt"}, kNoneHeld, edited},
        {Act::CheckOutInProgram, {"doc.txt"}, kDocHeld, edited},
        {Act::Edit, {"doc.txt"}, kDocHeld, edited},
        {Act::RevertFromMyCheckouts, {"doc.txt"}, kNoneHeld, edited},
        {Act::CheckOutInProgram, {"doc.txt"}, kDocHeld, edited},
    });
}

// A check-out from the file manager whose download fails: the user is told
// (by the extension's box or the program's, whichever settles it first),
// the server's lock is given back and nothing stays in the lock table or
// pending, so the item offers Check out again.
TEST_F(FileLockSteps, ACheckoutWhoseDownloadFailsIsToldAndUndone) {
    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();
    scenario("error-after-files 0 50\n");
    ShellHostProcess shell;
    ASSERT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
    shell.run("bind");
    shell.run("enum " + quoted(kFolder) + " 60");
    const std::vector<std::string> menu = shell.run("menu " + quoted(item("doc.txt")) + " -");
    const std::string verb = verbOf(menu, "Check out");
    ASSERT_FALSE(verb.empty()) << joined(menu);
    shell.run("menu " + quoted(item("doc.txt")) + " " + verb);
    const std::string told = "'doc.txt' could not be checked out: its download did not finish.";
    std::string boxes;
    EXPECT_TRUE(tvtest::waitFor(
        [&] {
            boxes += joined(shell.run("prompts"));
            return boxes.find(told) != std::string::npos || user.logCount("Recorded box (warning): " + told) == 1;
        },
        60000))
        << boxes << extensionLog() << user.log();
    EXPECT_TRUE(tvtest::waitFor([&] { return !serverHolds("doc.txt") && !tableHolds("doc.txt"); }, 60000))
        << extensionLog();
    EXPECT_EQ("", pending());
    EXPECT_FALSE(tvtest::fileExists(copy("doc.txt")));
    EXPECT_EQ(0, shell.stop());
    EXPECT_EQ("SERVER-DOC", tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ("Check out", menuOf("doc.txt"));
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// The extension's calls the lock steps make no use of, each once from the
// file manager's menus (of the account, and of a local file outside the
// extension's folders), are answered by the program as it answers them, and
// the program handles each.
TEST_F(FileLockSteps, TheMenusCallsReachTheProgram) {
    const std::string local = tmp.path() + "/local.txt";
    std::ofstream(local) << "LOCAL";
    const struct {
        std::string menu;     // the host's command that lists the menu
        std::string entry;    // the entry picked
        std::string route;    // the call it makes
        std::string handled;  // the program's log line
    } cases[] = {
        {"menu Cloud", "Preferences", "/v5/account/showdialog",
         R"(Accounts request: POST /showdialog {"account":"f1"})"},
        {"filemenu " + local, "Preferences", "/v4/windows/preferences/", "Window request: GET /preferences/"},
        {"filemenu " + local, "Activity", "/v4/windows/transfer-manager/", "Window request: GET /transfer-manager/"},
        {"filemenu " + local, "Cloud", "/v5/crateo/sendpackage/showdialog",
         R"(Crateo request: POST /sendpackage/showdialog {"account":"f1","paths":[{"path":")" + local + R"("}]})"},
    };
    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();
    ShellHostProcess shell;
    ASSERT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
    shell.run("bind");
    shell.run("enum \\ 60");
    std::map<std::string, long> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.menu + " " + c.entry);
        const std::vector<std::string> menu = shell.run(c.menu + " -");
        const std::string verb = verbOf(menu, c.entry);
        ASSERT_FALSE(verb.empty()) << joined(menu);
        const std::vector<std::string> shown = shell.run(c.menu + " " + verb);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(0u, shown.back().rfind(c.menu.substr(0, c.menu.find(' ')) + " 0x00000000", 0)) << shown.back();
        // The entry's work may run on a thread of its own: its answer is
        // waited for.
        EXPECT_TRUE(tvtest::waitFor(
            [&] {
                for (const auto& [path, status] : programCalls())
                    if (path == c.route && status != 0) return true;
                return false;
            },
            60000))
            << extensionLog();
        EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(c.handled) == 1; }, 60000)) << user.log();
        expected[c.route] = 200;
    }
    std::vector<std::string> boxes = shell.run("prompts");
    boxes.pop_back();
    EXPECT_EQ("", joined(boxes));
    EXPECT_EQ(0, shell.stop());
    std::map<std::string, long> answered;
    for (const auto& [path, status] : programCalls()) answered[path] = status;
    EXPECT_EQ(expected, answered);
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// Every request of the extension's local-API client, made once by the
// client itself (in this process, finding the program through its URL file
// and key as the extension does) against the real program: each is answered
// as the client expects, and its effect shows in the program's settings, its
// log or its transfers. The rows run in order: the transfer the first one
// starts is the one the later ones read, show and remove.
TEST_F(FileLockSteps, EveryCallOfTheClientIsAnsweredByTheProgram) {
    const std::string local = tmp.path() + "/local.txt";
    const std::string downloads = tmp.path() + "/downloads";
    std::ofstream(local) << "LOCAL";
    fs::create_directories(downloads);
    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();

    // The client finds the program's data folder from the user's folders.
    const ScopedEnv dataHome("XDG_DATA_HOME", user.root() + "/data");
    shelltest::registerHttpServices();
    Didez::CoreApi::Options options;
    options.libraryFile = install + "/bin/libtvdrive64.so";
    Didez::CoreApi api(options);

    std::string transferId;
    const auto settingsRow = [&](const char* column) {
        return onDataFile(std::string("select json_extract(data, '$.\"") + column +
                          "\"') from settings where id = 'user'");
    };
    const struct {
        const char* name;
        std::function<void()> call;
        // What the answer and the program's effect must show ("" when all held).
        std::function<std::string()> check;
        // The program's log line for the request.
        std::string handled;
    } cases[] = {
        {"transfers/start",
         [&] {
             auto specs = Didez::fromJsonText<Tavela::Node::V2::TransferSpecCollection>(
                 R"({"transfer_specs": [{"transfer_spec": {"direction": "receive", "remote_host": "127.0.0.1",)"
                 R"( "remote_user": "u1", "remote_password": "pw1", "paths": [{"source": "/doc.txt"}],)"
                 R"( "destination_root": ")" +
                 downloads + R"("}, "tavela_connect_settings": {"use_absolute_destination_path": true}}]})");
             transferId = Didez::firstTransferId(api.startTransfers(specs));
         },
         [&] { return transferId.empty() ? "no transfer id in the answer" : ""; }, "Transfers start requested."},
        {"transfers/info",
         [&] {
             std::pair<std::string, std::string> state;
             EXPECT_TRUE(
                 tvtest::waitFor([&] { return (state = api.transferState(transferId)).first == "finished"; }, 60000))
                 << state.first << " after " << state.second << "\n"
                 << user.log();
         },
         [&] { return tvtest::readWhole(downloads + "/doc.txt") == "SERVER-DOC" ? "" : "nothing downloaded"; },
         "/V5 Transfers request: POST /info/"},
        {"windows/transfer-monitor",
         [&] {
             const auto shown = api.showTransferMonitor(transferId);
             EXPECT_TRUE(shown && shown->window_handle != 0);
         },
         [] { return ""; }, "Window request: POST /transfer-monitor/"},
        {"transfers/remove", [&] { api.removeTransfer(transferId); },
         [&] {
             const std::string state = api.transferState(transferId).first;
             return state == "removed" ? "" : "listed as " + state + " after its removal";
         },
         "/V5 Transfers request: POST /remove/"},
        {"windows/transfer-manager", [&] { api.showTransferManager(); }, [] { return ""; },
         "Window request: GET /transfer-manager/"},
        {"windows/preferences", [&] { api.showPreferences(); }, [] { return ""; }, "Window request: GET /preferences/"},
        {"account/showdialog", [&] { api.showAccountDialog("f1"); }, [] { return ""; },
         R"(Accounts request: POST /showdialog {"account":"f1"})"},
        {"crateo/sendpackage/showdialog", [&] { api.showSendPackageDialog("f1", {local}); }, [] { return ""; },
         R"(Crateo request: POST /sendpackage/showdialog {"account":"f1","paths":[{"path":")" + local + R"("}]})"},
        {"notifications/message", [&] { api.showNotification("Listing cut", "Only the first 60 items are shown."); },
         [] { return ""; },
         R"(Notification request: POST /message {"message":"Only the first 60 items are shown.","title":"Listing cut"})"},
        {"settings: download folder", [&] { api.setDefaultDownloadDir(downloads); },
         [&] {
             return settingsRow("downloads.defaultDir") == downloads &&
                            api.getSettings()->downloadsDefaultDir == downloads
                        ? ""
                        : "download folder not kept: " + settingsRow("downloads.defaultDir");
         },
         "Settings request: POST / "},
        {"settings: prompt for the folder", [&] { api.setPromptForDownloadDir(true); },
         [&] {
             return settingsRow("downloads.promptForDir") == "1" && api.isPromptForDownloadDir()
                        ? ""
                        : "prompt not kept: " + settingsRow("downloads.promptForDir");
         },
         "Settings request: POST / "},
        {"settings: trusted hosts",
         [&] {
             api.saveTrustedHosts({{"files.example", "1"}, {"bad.example", "0"}});
             api.loadSettings();
         },
         [&] {
             const std::map<std::string, bool> kept = api.getSettings()->securityHostProfiles.entries;
             const std::map<std::string, bool> wanted{{"files.example", true}, {"bad.example", false}};
             return kept == wanted ? "" : "host decisions not kept: " + settingsRow("security.hostProfiles");
         },
         "Settings request: POST / "},
    };
    std::map<std::string, int> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = user.logCount(c.handled);
        try {
            c.call();
        } catch (const Tavela::Foundation::AppError& e) {
            // The program's status, or the client's own code.
            ADD_FAILURE() << "the call failed (" << e.code() << "): " << e.what() << "\n" << user.log();
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the call failed: " << e.what() << "\n" << user.log();
            continue;
        }
        EXPECT_EQ("", c.check());
        EXPECT_LT(before, user.logCount(c.handled)) << user.log();
    }
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// The file manager's process ends while the server's lock is being taken:
// the record written before the server was asked keeps the check-out the
// user's own, to revert (or check in) from the item's menu.
TEST_F(FileLockSteps, ACheckoutWhoseProcessEndedBeforeTheServerAnsweredIsTheUsersToRevert) {
    stub.fileLocks(kNode, R"({"created_by_id": "u1"})", true);
    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();
    {
        ShellHostProcess shell;
        ASSERT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
        shell.run("bind");
        shell.run("enum " + quoted(kFolder) + " 60");
        const std::string verb = verbOf(shell.run("menu " + quoted(item("doc.txt")) + " -"), "Check out");
        ASSERT_FALSE(verb.empty());
        shell.run("menu " + quoted(item("doc.txt")) + " " + verb);
        // Taken on the server, its answer held back: the process is killed
        // now (an orderly end waits for the check-out).
        ASSERT_TRUE(tvtest::waitFor([&] { return serverHolds("doc.txt"); }, 60000));
        shell.kill();
    }
    stub.release();
    EXPECT_TRUE(tableHolds("doc.txt"));
    EXPECT_EQ("Check in Revert", menuOf("doc.txt")) << extensionLog();
    const std::vector<std::string> boxes = invoke({"doc.txt"}, "Revert", [&] { return !tableHolds("doc.txt"); });
    EXPECT_EQ(1u, boxes.size()) << joined(boxes);
    EXPECT_TRUE(tvtest::waitFor([&] { return !serverHolds("doc.txt"); }, 60000));
    EXPECT_FALSE(tableHolds("doc.txt"));
    EXPECT_EQ("Check out", menuOf("doc.txt"));
    EXPECT_EQ(kDocOld, tvtest::readWhole(remote + "/doc.txt"));
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

// The two roads on which the program deletes the user's files on their
// behalf, each way the server can answer and with twin names: deleting from
// the file manager (the item goes on the server first, and only then its
// copy and the user's check-out of it; a refusal keeps the copy, its edits
// and the lock, and the menu still offers the check-in; of two items of one
// name only the chosen one is sent), and the deletion of an upload's sources
// once it finished (only sources whose own bytes the transfer program
// reported sent; a start that would send two sources to one name is refused
// naming both; a source the server wrote over stays).
class DeletingOnTheUsersBehalf : public FileLockSteps {
protected:
    enum class Road { FileManager, UploadThenDelete };
    struct Row {
        Road road = Road::FileManager;
        const char* name = "";
        // The file manager: the item, whether it is checked out first, the
        // server's answer to its delete, whether the copy and check-out go.
        std::string file;
        bool checkedOut = false;
        bool checkingIn = false;  // its check-in's upload is under way (the server is never asked)
        int answer = 0;
        bool gone = false;
        // The upload: the transfer program's scenario, the source root
        // (below the test's folder) and its entries (a ".bin" file, else a
        // folder of two), the state it ends in ("" when refused at its
        // start), the files that go and stay, and whether the user is told
        // the sources could not be deleted.
        std::string scenario;
        std::string root;
        std::vector<std::string> entries;
        std::string state;
        std::vector<std::string> goes, stays;
        bool told = false;
    };

    void deleteInTheFileManager(const DriveProcess& run, const Row& row) {
        const std::string id = row.file == "dup.txt" ? "" : kFileIds.at(row.file);
        if (!id.empty()) stub.route("DELETE", "/node1/files/" + id, row.answer);
        if (row.checkedOut && !tableHolds(row.file)) {
            invoke({row.file}, "Check out", [&] { return checkedOut({row.file}); });
            ASSERT_TRUE(checkedOut({row.file})) << user.log();
        }
        if (!id.empty()) {
            fs::create_directories(fs::path(copy(row.file)).parent_path());
            std::ofstream(copy(row.file)) << "EDITED-" << row.file;
        }
        const std::string upload = row.checkingIn ? checkInHeld(row.file) : std::string();
        const size_t sentBefore = stub.requests().size();
        ShellHostProcess shell;
        ASSERT_TRUE(shell.start(user.environment(), tmp.path() + "/shellhost.stderr", {"--host-name", "explorer.exe"}));
        shell.run("bind");
        shell.run("enum " + quoted(kFolder) + " 60");
        shell.run("answer IDYES");
        shell.run("delete " + quoted(item(row.file)));
        std::vector<std::string> boxes = shell.run("prompts");
        boxes.pop_back();
        EXPECT_EQ(0, shell.stop());
        // The one delete that went out, and for what.
        std::vector<std::string> deletes;
        const auto sent = stub.requests();
        for (size_t i = sentBefore; i < sent.size(); ++i)
            if (sent[i].method == "DELETE" && sent[i].path.find("/filelock") == std::string::npos)
                deletes.push_back(sent[i].path);
        ASSERT_EQ(row.checkingIn ? 0u : 1u, deletes.size()) << joined(deletes);
        if (!id.empty()) {
            if (!deletes.empty()) {
                EXPECT_EQ("/node1/files/" + id, deletes[0]);
            }
            // The confirmation, and the refusal when there was one.
            EXPECT_EQ(row.checkingIn || row.answer >= kFirstRefusal ? 2u : 1u, boxes.size()) << joined(boxes);
            EXPECT_EQ(!row.gone, tvtest::fileExists(copy(row.file)));
            if (!row.gone) {
                EXPECT_EQ("EDITED-" + row.file, tvtest::readWhole(copy(row.file)));
            }
        }
        if (row.checkedOut) {
            EXPECT_EQ(!row.gone, tableHolds(row.file)) << extensionLog();
            if (!row.gone) {
                EXPECT_TRUE(serverHolds(row.file));
                if (!row.checkingIn) {
                    EXPECT_EQ("Check in Revert", menuOf(row.file));
                }
            }
        }
        if (upload.empty()) return;
        // The held check-in is let through: it ends the check-out.
        int nudges = 0;
        EXPECT_TRUE(tvtest::waitFor(
            [&] {
                programCall(run, "/v5/transfers/modify/" + upload,
                            R"({"target_rate_kbps": )" + std::to_string(1000 + ++nudges % 2) + "}");
                return !tableHolds(row.file);
            },
            60000))
            << user.log();
        EXPECT_EQ("EDITED-" + row.file, tvtest::readWhole(remote + "/" + row.file));
    }

    // The upload as a client of the program's local API starts one, its
    // sources to be deleted once it finished.
    void uploadThenDelete(const DriveProcess& run, const Row& row) {
        scenario(row.scenario);
        const std::string root = tmp.path() + "/" + row.root;
        std::string paths;
        for (const std::string& entry : row.entries) {
            const std::string below = root + "/" + entry;
            const bool file = entry.size() > 4 && entry.compare(entry.size() - 4, 4, ".bin") == 0;
            for (const std::string& name :
                 file ? std::vector<std::string>{below}
                      : std::vector<std::string>{below + "/one.bin", below + "/deep/two.bin"}) {
                fs::create_directories(fs::path(name).parent_path());
                std::ofstream(name) << name;
            }
            paths += std::string(paths.empty() ? "" : ", ") + R"({"source": ")" + entry + R"("})";
        }
        const int toldBefore = user.logCount(kSourcesKept);
        const tvtest::Reply started = programCall(
            run, "/v5/transfers/start",
            R"({"authorization_key": ")" + run.key() +
                R"(", "transfer_specs": [{"transfer_spec": {"direction": "send", "remote_host": "127.0.0.1",)"
                R"( "remote_user": "u1", "remote_password": "pw1", "paths": [)" +
                paths + R"(], "source_root": ")" + root +
                R"(", "destination_root": "/"},)"
                R"( "tavela_connect_settings": {"delete_upload_files_on_complete": true}}]})");
        if (row.state.empty()) {
            // Refused at its start, naming both sources.
            EXPECT_NE(200, started.status) << started.body;
            for (const std::string& entry : row.entries)
                EXPECT_NE(std::string::npos, started.body.find(root + "/" + entry)) << started.body;
        } else {
            ASSERT_EQ(200, started.status) << started.body;
            const std::string id =
                Didez::firstTransferId(Didez::fromJsonText<Tavela::Node::V2::TransferSpecCollection>(started.body));
            ASSERT_FALSE(id.empty()) << started.body;
            std::string state;
            EXPECT_TRUE(tvtest::waitFor(
                [&] {
                    state = stateOf(programCall(run, "/v5/transfers/info/" + id, "{}").body);
                    return state == "finished" || state == "failed";
                },
                60000))
                << state << "\n"
                << user.log();
            EXPECT_EQ(row.state, state) << user.log();
            // A finished upload's clean-up runs once it has been told.
            if (row.told) {
                EXPECT_TRUE(tvtest::waitFor([&] { return user.logCount(kSourcesKept) > toldBefore; }, 60000));
            } else if (state == "finished") {
                EXPECT_TRUE(tvtest::waitFor(
                    [&] {
                        for (const std::string& name : row.goes)
                            if (tvtest::fileExists(tmp.path() + "/" + name)) return false;
                        return true;
                    },
                    60000));
            }
        }
        EXPECT_EQ(row.told ? toldBefore + 1 : toldBefore, user.logCount(kSourcesKept)) << user.log();
        for (const std::string& name : row.goes) EXPECT_FALSE(tvtest::fileExists(tmp.path() + "/" + name)) << name;
        for (const std::string& name : row.stays)
            EXPECT_EQ(tmp.path() + "/" + name, tvtest::readWhole(tmp.path() + "/" + name)) << name;
        scenario();
    }

    // The "state" of a transfer info answer.
    static std::string stateOf(const std::string& body) {
        const size_t key = body.find("\"state\"");
        if (key == std::string::npos) return std::string();
        const size_t open = body.find('"', body.find(':', key) + 1);
        const size_t close = open == std::string::npos ? open : body.find('"', open + 1);
        return close == std::string::npos ? std::string() : body.substr(open + 1, close - open - 1);
    }

    static constexpr int kFirstRefusal = 400;
    static constexpr char kSourcesKept[] = "Could not delete sources for transfer";
};

TEST_F(DeletingOnTheUsersBehalf, NothingGoesThatWasNotChosenOrWhoseStepBeforeFailed) {
    drivetest::serveFilesAccount(
        stub, R"([{"id": "201", "name": "doc.txt", "type": "file", "size": 10, "access_level": "edit"},)"
              R"( {"id": "202", "name": "b.txt", "type": "file", "size": 8, "access_level": "edit"},)"
              R"( {"id": "305", "name": "dup.txt", "type": "file", "size": 3, "access_level": "edit"},)"
              R"( {"id": "306", "name": "dup.txt", "type": "file", "size": 3, "access_level": "edit"}])");
    stub.route("DELETE", "/node1/files/305", 204);
    stub.route("DELETE", "/node1/files/306", 204);
    // The user lets finished uploads delete their sources.
    ASSERT_EQ(
        "",
        onDataFile(
            R"(update settings set data = json_set(data, '$."transfers.deleteSourceEnabled"', 1) where id = 'user')"));
    std::vector<Row> rows;
    const auto inTheFileManager = [&](const char* name, const std::string& file, bool checkedOut, int answer,
                                      bool gone) {
        Row row;
        row.road = Road::FileManager;
        row.name = name;
        row.file = file;
        row.checkedOut = checkedOut;
        row.answer = answer;
        row.gone = gone;
        rows.push_back(row);
    };
    const auto upload = [&](const char* name, const std::string& scenario, const std::string& root,
                            std::vector<std::string> entries, const std::string& state, std::vector<std::string> goes,
                            std::vector<std::string> stays, bool told) {
        Row row;
        row.road = Road::UploadThenDelete;
        row.name = name;
        row.scenario = scenario;
        row.root = root;
        row.entries = std::move(entries);
        row.state = state;
        row.goes = std::move(goes);
        row.stays = std::move(stays);
        row.told = told;
        rows.push_back(row);
    };
    inTheFileManager("checked out, the server refuses", "doc.txt", true, 500, false);
    inTheFileManager("a plain copy, the server refuses", "b.txt", false, 500, false);
    inTheFileManager("checked out, the server deletes", "doc.txt", true, 204, true);
    inTheFileManager("one of two items of one name", "dup.txt", false, 204, true);
    inTheFileManager("checked out, its check-in under way", "b.txt", true, 204, false);
    rows.back().checkingIn = true;
    upload("a folder sent whole", "", "up", {"w"}, "finished", {"up/w/one.bin", "up/w/deep/two.bin", "up/w"}, {},
           false);
    upload("the login refused", "password other\n", "up", {"l"}, "failed", {}, {"up/l/one.bin", "up/l/deep/two.bin"},
           false);
    upload("the send broken off after a file", "error-after-files 1 13 gone\n", "up", {"e"}, "failed", {},
           {"up/e/one.bin", "up/e/deep/two.bin"}, false);
    upload("two sources of one name", "", "up", {"t1/x.bin", "t2/x.bin"}, "", {}, {"up/t1/x.bin", "up/t2/x.bin"},
           false);
    upload("a source the server writes", "", "remote", {"self.bin"}, "finished", {}, {"remote/self.bin"}, true);

    DriveProcess run(user);
    ASSERT_TRUE(run.startPublished(program)) << run.report();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.road == Road::FileManager)
            deleteInTheFileManager(run, row);
        else
            uploadThenDelete(run, row);
    }
    // Neither twin reached the server.
    EXPECT_FALSE(tvtest::fileExists(remote + "/x.bin"));
    EXPECT_EQ(0, run.stop(SIGTERM)) << run.errors();
}

}  // namespace
