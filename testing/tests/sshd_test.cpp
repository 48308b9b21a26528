// The loopback sshd starts, greets with the SSH banner and records nothing
// before any command ran.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "SshServer.h"

TEST(SshServer, StartsOnLoopbackAndGreets) {
    Tavela::Testing::SshServer server;
    if (!server.start()) GTEST_SKIP() << server.skipReason();
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(server.fingerprint().size(), 40u);
    int s = server.connectSocket();
    ASSERT_GE(s, 0);
    char banner[8] = {};
    ASSERT_EQ(read(s, banner, 7), 7);
    close(s);
    EXPECT_EQ(std::string(banner), "SSH-2.0");
    EXPECT_TRUE(server.commands().empty());
    std::string key = server.makeKey("k1");
    ASSERT_FALSE(key.empty());
    EXPECT_NE(Tavela::Testing::SshServer::readFile(key + ".pub").find("ssh-ed25519 "), std::string::npos);
}
