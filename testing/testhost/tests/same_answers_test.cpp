// The host plays the desktop program in the extension's end-to-end tests, so
// it must answer the local API as the program does: the real TavelaDrive and
// tavela-testhost, each started headless in a user's folders of its own
// without accounts, are asked the same requests and must give the same
// status and body.
#include <gtest/gtest.h>

#include <string>

#include "DriveProcess.h"
#include "HostProcess.h"
#include "TempDir.h"

namespace {

struct SameRequest {
    const char* method;
    const char* path;
    const char* body;
};

// The remote file system's paths, which answer from the providers the
// program registers at start; and a path of the core for comparison.
const SameRequest kRequests[] = {
    {"GET", "/v5/filesystem/files?parent=%2F", ""},
    {"GET", "/v5/filesystem/files?parent=node%3A%2F%2Fnone%2F", ""},
    {"GET", "/v5/filesystem/file?parent=%2F&name=a.txt", ""},
    {"POST", "/v5/filesystem/file", R"({"type":"file","parent":"/","name":"a.txt"})"},
    {"POST", "/v5/filesystem/file", R"({"type":"folder","parent":"/","name":"f"})"},
    {"GET", "/v5/account", ""},
};

TEST(SameAnswers, TheHostAnswersTheLocalApiAsTheProgramDoes) {
    TempDir driveFolders{"same_answers_drive"};
    TempDir hostFolders{"same_answers_host"};
    drivetest::DriveUser user(driveFolders.path());
    drivetest::DriveProcess drive(user);
    ASSERT_TRUE(drive.start({""}));
    ASSERT_TRUE(drive.waitPublished()) << drive.errors() << user.log();
    testhost::HostProcess host(hostFolders.path());
    ASSERT_TRUE(host.start({})) << host.errors();

    for (const SameRequest& request : kRequests) {
        SCOPED_TRACE(std::string(request.method) + " " + request.path);
        const tvtest::Reply program = tvtest::httpRequest(drive.port(), request.method, request.path, request.body,
                                                          "Authorization: Bearer " + drive.key() + "\r\n");
        const tvtest::Reply played = tvtest::httpRequest(host.port(), request.method, request.path, request.body,
                                                         "Authorization: Bearer " + host.key() + "\r\n");
        EXPECT_GT(program.status, 0);
        EXPECT_EQ(program.status, played.status) << "program: " << program.body << "\nhost: " << played.body;
        EXPECT_EQ(program.body, played.body);
    }

    EXPECT_EQ(WEXITSTATUS(host.stop(SIGTERM)), 0) << host.errors();
    EXPECT_EQ(0, drive.stop(SIGTERM)) << drive.errors();
}

}  // namespace
