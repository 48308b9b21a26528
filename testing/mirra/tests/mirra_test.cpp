// mirra as a child process: its command line, a server-mode engine that
// listens on the port it announces and ends on SIGTERM, one whose
// configuration fails and still starts, and one serving its standard
// streams that ends when the peer goes away.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "MirraHarness.h"
#include "TempDir.h"

using namespace mirra_test;

namespace {

// Runs the program as a separate process and judges it from outside, by its exit status, the text
// in its error file and whether a loopback connect succeeds. Each test has its own temporary
// directory, so error files and configurations are not shared between tests. The tests of a
// listening engine follow one order: start, connect, stop by signal, with the error text read
// along the way or after the end. The connect helper sends nothing and closes at once, and it
// returns false both for a refused connection and when no socket could be made.
bool Connects(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

// Each refusal must give exit code 2, its own reason after "mirra: " and the usage line. For
// example, -S --port 70000 is over the limit and must name the range 0 to 65535.
TEST(Mirra, CommandLineRefusals) {
    TempDir dir("mirra_args");
    struct Case {
        std::vector<std::string> args;
        const char* why;
    } cases[] = {
        {{}, "only the server mode (-S) exists"},
        {{"-s-"}, "only the server mode (-S) exists"},
        {{"-S"}, "give exactly one of -s- and --port N"},
        {{"-S", "-s-", "--port", "5"}, "give exactly one of -s- and --port N"},
        {{"-S", "--port"}, "missing value after --port"},
        {{"-S", "--port", "70000"}, "the port is a number from 0 to 65535"},
        {{"-S", "--port", "12x"}, "the port is a number from 0 to 65535"},
        {{"-S", "--port", "0", "--init", "novalue"}, "an --init value is key=value"},
        {{"-S", "--port", "0", "-x"}, "unknown argument -x"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {Program()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        tvtest::ChildProcess child;
        const std::string err = dir.file("err");
        // A failed start leaves the whole test, while the EXPECT checks below let the remaining
        // cases run.
        ASSERT_TRUE(child.start(args, Environment(), err));
        // Waiting comes before the error file is read, so the child has finished writing by then.
        EXPECT_EQ(2, tvtest::ChildProcess::exitCode(child.wait())) << c.why;
        const std::string text = tvtest::readWhole(err);
        EXPECT_NE(std::string::npos, text.find(std::string("mirra: ") + c.why)) << text;
        EXPECT_NE(std::string::npos, text.find("usage: mirra [-q] -S (-s- | --port N)")) << text;
    }
}

TEST(Mirra, ListensOnTheAnnouncedPortAndEndsOnSigterm) {
    TempDir dir("mirra_port");
    const std::string conf = dir.file("tavela.conf");
    ASSERT_TRUE(Write_conf(conf, dir.path()));
    Listening_mirra mirra;
    const std::string err = dir.file("err");
    ASSERT_TRUE(mirra.Start({"--init", "conf_file=" + conf}, err)) << tvtest::readWhole(err);
    EXPECT_TRUE(Connects(mirra.port));
    // Polled because a TCP connect can succeed as soon as the port listens, before the process has
    // logged anything about the connection.
    EXPECT_TRUE(tvtest::waitFor([&] {
        return tvtest::readWhole(err).find("SYNC INIT mode=server version=1") != std::string::npos;
    })) << tvtest::readWhole(err);
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGTERM))) << tvtest::readWhole(err);
    // the configuration was the fixture's: no error while loading it
    EXPECT_EQ(std::string::npos, tvtest::readWhole(err).find("Failed to initialize config")) << tvtest::readWhole(err);
    // Only meaningful after the stop above: the same port that accepted a connection must now
    // refuse one.
    EXPECT_FALSE(Connects(mirra.port));
}

TEST(Mirra, QuietWritesErrorsOnly) {
    TempDir dir("mirra_quiet");
    const std::string conf = dir.file("tavela.conf");
    ASSERT_TRUE(Write_conf(conf, dir.path()));
    Listening_mirra mirra;
    const std::string err = dir.file("err");
    ASSERT_TRUE(mirra.Start({"-q", "--init", "conf_file=" + conf}, err)) << tvtest::readWhole(err);
    // In the run without -q a connection is followed by a SYNC INIT line, so connecting here gives
    // the absence check below something to prove.
    EXPECT_TRUE(Connects(mirra.port));
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGTERM)));
    // Read after the process has ended, so a late line cannot slip past the two absence checks.
    const std::string text = tvtest::readWhole(err);
    EXPECT_EQ(std::string::npos, text.find("SYNC INIT")) << text;
    EXPECT_EQ(std::string::npos, text.find("SYNC API TERMINATE")) << text;
}

TEST(Mirra, FailingConfigurationStillStarts) {
    TempDir dir("mirra_badconf");
    Listening_mirra mirra;
    const std::string err = dir.file("err");
    // The test never creates the "missing" directory, so the configuration path leads nowhere.
    ASSERT_TRUE(mirra.Start({"--init", "conf_file=" + dir.file("missing/tavela.conf")}, err)) << tvtest::readWhole(err);
    EXPECT_TRUE(Connects(mirra.port));
    EXPECT_TRUE(tvtest::waitFor([&] {
        return tvtest::readWhole(err).find("SYNC INIT mode=server version=1") != std::string::npos;
    })) << tvtest::readWhole(err);
    // Read once without polling, which relies on the configuration error being written no later
    // than the SYNC INIT line awaited above.
    EXPECT_NE(std::string::npos, tvtest::readWhole(err).find("Failed to initialize config, err=45093"))
        << tvtest::readWhole(err);
    // Stops with SIGINT where the other listening tests use SIGTERM; exit code 0 is expected for
    // both.
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(mirra.child.stop(SIGINT)));
}

TEST(Mirra, StandardStreamsPeerGoneEndsIt) {
    TempDir dir("mirra_stdio");
    const std::string conf = dir.file("tavela.conf");
    ASSERT_TRUE(Write_conf(conf, dir.path()));
    Channel_mirra mirra;
    const std::string err = dir.file("err");
    ASSERT_TRUE(mirra.Start({"--init", "conf_file=" + conf}, err));
    // the peer goes away before it says anything
    mirra.Close_channel();
    const int status = mirra.Wait();
    // Rules out -1 first, since WIFEXITED only makes sense on a real wait status.
    ASSERT_NE(-1, status) << tvtest::readWhole(err);
    // Any exit code passes here; only an end by a signal fails.
    EXPECT_TRUE(WIFEXITED(status)) << tvtest::readWhole(err);
    EXPECT_NE(std::string::npos, tvtest::readWhole(err).find("Failed connecting to client")) << tvtest::readWhole(err);
}

}  // namespace
