// The management channel's listener and connections over real loopback
// sockets: accepting and releasing, messages split at any byte, the header
// and message limits, the carriage-return rule, invalid connections beside
// healthy ones, the peer check, and what the debug lines may show.
#include <gtest/gtest.h>

#include <memory>

#include "DrexmgrServer.h"
#include "DrexmgrTestSupport.h"
#include "plat_peer.h"

using drexmgrtest::RawClient;
using drexmgrtest::waitFor;
using Tav::Drex::Mgr::DrexmgrConnection;
using Tav::Drex::Mgr::DrexmgrMessage;
using Tav::Drex::Mgr::DrexmgrServer;

namespace {

const QString kInvalidLine = QStringLiteral("DREX management encountered an invalid message.");

// A listening channel that keeps every connection it hands out and the
// summaries of the messages each one delivered.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        drexmgrtest::ensureQtApp();
        ASSERT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
        QObject::connect(&server, &DrexmgrServer::newConnection, [this](DrexmgrConnection* c) {
            connections.append(c);
            received.append(QStringList());
            invalidAtClose.append(false);
            const int index = connections.size() - 1;
            QObject::connect(
                c, &DrexmgrConnection::messageReceived,
                [this, index](DrexmgrConnection*, DrexmgrMessage* m) { received[index] << drexmgrtest::summary(*m); });
            QObject::connect(c, &DrexmgrConnection::disconnected,
                             [this, index](DrexmgrConnection* gone) { invalidAtClose[index] = gone->isInvalid(); });
        });
    }
    void TearDown() override { plat_peer_set_resolver(nullptr); }

    // A connected client whose server side exists.
    std::unique_ptr<RawClient> connectClient() {
        const int before = connections.size();
        auto client = std::make_unique<RawClient>(server.serverPort());
        EXPECT_TRUE(client->ok());
        EXPECT_TRUE(waitFor([&] { return connections.size() > before; }));
        return client;
    }
    // Writes and waits until the connection has read all it was sent so far,
    // or refused the stream (and is closing or gone).
    void feed(RawClient& client, int index, const QByteArray& bytes) {
        ASSERT_TRUE(client.write(bytes));
        sent[index] += bytes.size();
        ASSERT_TRUE(waitFor([&] {
            return invalid(index) || (connections[index] && connections[index]->bytesReceived() == sent[index]);
        }));
    }
    bool invalid(int index) const {
        return connections[index] ? connections[index]->isInvalid() : invalidAtClose[index];
    }

    drexmgrtest::LogLines log;
    DrexmgrServer server;
    QList<QPointer<DrexmgrConnection>> connections;
    QList<QStringList> received;
    QList<bool> invalidAtClose;
    QMap<int, qint64> sent;
};

TEST_F(ChannelTest, AcceptsReleasesOnDisconnectAndLogs) {
    auto client = connectClient();
    ASSERT_EQ(server.connections().size(), 1);
    EXPECT_EQ(log.count(QStringLiteral("DREX management server accepted connection.")), 1);
    int disconnects = 0;
    QObject::connect(connections[0].data(), &DrexmgrConnection::disconnected, [&] { ++disconnects; });

    client->close();
    ASSERT_TRUE(waitFor([&] { return connections[0].isNull(); }));
    EXPECT_EQ(disconnects, 1);
    EXPECT_TRUE(server.connections().isEmpty());
    EXPECT_EQ(log.count(QStringLiteral("DREX management connection disconnected.")), 1);
}

TEST_F(ChannelTest, CloseReleasesConnectionsAndStopsListening) {
    auto a = connectClient();
    auto b = connectClient();
    const quint16 port = server.serverPort();
    server.close();
    EXPECT_EQ(server.serverPort(), 0);
    EXPECT_TRUE(server.connections().isEmpty());
    ASSERT_TRUE(waitFor([&] { return connections[0].isNull() && connections[1].isNull(); }));
    EXPECT_TRUE(waitFor([&] { return a->peerClosed() && b->peerClosed(); }));
    RawClient late(port);
    EXPECT_FALSE(late.ok());
}

TEST_F(ChannelTest, ListenOnATakenPortFailsWithItsWarning) {
    DrexmgrServer second;
    EXPECT_FALSE(second.listen(QHostAddress(QHostAddress::LocalHost), server.serverPort()));
    EXPECT_EQ(second.serverPort(), 0);
    EXPECT_EQ(log.count(QStringLiteral("DREX management server failed to listen on socket.")), 1);
}

TEST_F(ChannelTest, MessageSplitAtAnyByteIsDeliveredOnceWhenComplete) {
    const QByteArray message = "DREXMGR 2\nType: STATS\nFile: /a b: c\nSize: 10\n\n";
    const QString expected = QStringLiteral("v2 File=[/a b: c] Size=[10] Type=[STATS]");
    auto client = connectClient();
    for (int cut = 1; cut < message.size(); ++cut) {
        const int before = received[0].size();
        feed(*client, 0, message.left(cut));
        ASSERT_EQ(received[0].size(), before) << "cut " << cut;
        feed(*client, 0, message.mid(cut));
        ASSERT_EQ(received[0].size(), before + 1) << "cut " << cut;
        ASSERT_EQ(received[0].last(), expected) << "cut " << cut;
    }
    // Byte by byte, and several messages in one write.
    for (char byte : message) feed(*client, 0, QByteArray(1, byte));
    feed(*client, 0, message + message + message);
    EXPECT_EQ(received[0].size(), message.size() - 1 + 4);
    EXPECT_FALSE(invalid(0));
}

TEST_F(ChannelTest, SixteenHeaderBytesWaitSeventeenAreInvalid) {
    auto waiting = connectClient();
    feed(*waiting, 0, "DREXMGR 12345678");
    EXPECT_FALSE(invalid(0));
    feed(*waiting, 0, "\nType: INIT\n\n");
    EXPECT_EQ(received[0], QStringList{QStringLiteral("v0 Type=[INIT]")});

    // The same count of bytes at the start of a later message.
    feed(*waiting, 0, "0123456789abcdef");
    EXPECT_FALSE(invalid(0));
    feed(*waiting, 0, "g");
    EXPECT_TRUE(invalid(0));
    EXPECT_EQ(log.count(kInvalidLine), 1);
    EXPECT_TRUE(waitFor([&] { return waiting->peerClosed(); }));
    EXPECT_TRUE(waitFor([&] { return connections[0].isNull(); }));

    auto direct = connectClient();
    feed(*direct, 1, "DREXMGR 2 and more");
    EXPECT_TRUE(invalid(1));
    EXPECT_TRUE(received[1].isEmpty());
}

TEST_F(ChannelTest, CarriageReturnLinesNeverCompleteAndTurnInvalidPastTheMessageLimit) {
    auto client = connectClient();
    const QByteArray header = "DREXMGR 2\r\n";
    const QByteArray message = header + "Type: INIT\r\nUserStr: x-1\r\n\r\n";
    feed(*client, 0, message);
    EXPECT_TRUE(received[0].isEmpty());
    // Fill the message to its limit: still waiting.
    const int room = DrexmgrConnection::kMaxMessageBytes - (message.size() - header.size());
    feed(*client, 0, QByteArray(room, 'a'));
    EXPECT_FALSE(invalid(0));
    feed(*client, 0, "a");
    EXPECT_TRUE(invalid(0));
    EXPECT_TRUE(received[0].isEmpty());
    EXPECT_TRUE(waitFor([&] { return client->peerClosed(); }));
}

TEST_F(ChannelTest, InvalidConnectionClosesWhileOthersGoOn) {
    struct Bad {
        const char* name;
        QByteArray bytes;
    };
    const Bad bad[] = {
        {"no header word", "HELLO 2\nType: INIT\n\n"},
        {"word without blank", "DREXMGR2\nType: INIT\n\n"},
        {"something before the word", " DREXMGR 2\nType: INIT\n\n"},
        {"empty first line", "\nDREXMGR 2\nType: INIT\n\n"},
    };
    auto good = connectClient();
    int index = 1;
    for (const Bad& b : bad) {
        auto client = connectClient();
        feed(*client, index, b.bytes);
        EXPECT_TRUE(invalid(index)) << b.name;
        EXPECT_TRUE(waitFor([&] { return client->peerClosed(); })) << b.name;
        EXPECT_TRUE(received[index].isEmpty()) << b.name;
        ++index;
    }
    EXPECT_EQ(log.count(kInvalidLine), int(sizeof bad / sizeof bad[0]));
    feed(*good, 0, "DREXMGR 2\nType: INIT\nUserStr: x-1\n\n");
    EXPECT_EQ(received[0], QStringList{QStringLiteral("v2 Type=[INIT] UserStr=[x-1]")});
    EXPECT_FALSE(good->peerClosed());
}

TEST_F(ChannelTest, RefusesPeersOfAnotherUserOrUnplaceable) {
    struct Row {
        const char* name;
        int (*resolver)(int);
    };
    const Row rows[] = {
        {"other user", [](int) { return int(PLAT_PEER_OTHER); }},
        {"unknown", [](int) { return int(PLAT_PEER_UNKNOWN); }},
    };
    for (const Row& row : rows) {
        plat_peer_set_resolver(row.resolver);
        RawClient client(server.serverPort());
        ASSERT_TRUE(client.ok()) << row.name;
        client.write("DREXMGR 2\nType: INIT\nUserStr: x-1\n\n");
        EXPECT_TRUE(waitFor([&] { return client.peerClosed(); })) << row.name;
        EXPECT_TRUE(connections.isEmpty()) << row.name;
        EXPECT_TRUE(server.connections().isEmpty()) << row.name;
    }
    EXPECT_EQ(log.count(QStringLiteral("DREX management server refused a connection from another user.")), 2);

    // The real resolver places a peer of this process.
    plat_peer_set_resolver(nullptr);
    auto client = connectClient();
    feed(*client, 0, "DREXMGR 2\nType: INIT\nUserStr: x-1\n\n");
    EXPECT_EQ(received[0].size(), 1);
}

TEST_F(ChannelTest, DebugLinesNeverShowSecretValues) {
    auto client = connectClient();
    // The secret key and value arrive in pieces.
    for (const char* piece : {"DREXMGR 2\nType: QUERYRSP\nPass", "word: zq9", "s3cr\nTok", "en: tk7", "x\nCookie",
                              ": ck5\nQuery: PASSWORD\n", "\n"})
        feed(*client, 0, piece);
    ASSERT_EQ(received[0].size(), 1);
    EXPECT_EQ(received[0][0],
              QStringLiteral("v2 Cookie=[ck5] Password=[zq9s3cr] Query=[PASSWORD] Token=[tk7x] Type=[QUERYRSP]"));
    EXPECT_GE(log.count(QStringLiteral("Received data on DREXMGR channel:\n")), 7);
    const QString all = log.all();
    for (const char* secret : {"zq9", "s3cr", "tk7", "ck5"})
        EXPECT_FALSE(all.contains(QLatin1String(secret))) << secret;
    EXPECT_TRUE(all.contains(QStringLiteral("Query: PASSWORD")));

    // And what this side sends.
    DrexmgrMessage answer;
    answer.setType(QStringLiteral("QUERYRSP"));
    answer.setValue(QStringLiteral("Password"), QStringLiteral("pw8"));
    connections[0]->sendMessage(answer);
    QByteArray got;
    ASSERT_TRUE(waitFor([&] {
        got += client->readAvailable();
        return got.size() >= answer.toBytes().size();
    }));
    EXPECT_EQ(got, answer.toBytes());
    EXPECT_FALSE(log.all().contains(QStringLiteral("pw8")));
    EXPECT_EQ(log.count(QStringLiteral("Sending data on DREXMGR channel:\n")), 1);
}

TEST_F(ChannelTest, SendAndCloseDoNothingOnceTheSocketIsGone) {
    auto client = connectClient();
    QPointer<DrexmgrConnection> connection = connections[0];
    delete connection->socket();
    EXPECT_EQ(connection->socket(), nullptr);
    DrexmgrMessage m;
    m.setType(QStringLiteral("CANCEL"));
    connection->sendMessage(m);
    connection->close();
    EXPECT_EQ(log.count(QStringLiteral("Sending data on DREXMGR channel")), 0);
    EXPECT_TRUE(waitFor([&] { return client->peerClosed(); }));
}

}  // namespace
