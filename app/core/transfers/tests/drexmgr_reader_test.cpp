// The two DREXMGR readers on the same byte streams: the management channel's
// own reader (a real connection of the channel's listener, fed over a
// loopback socket) and the runtime's general reader (buffer mode). Each row
// pins one place where they agree or differ on purpose.
#include <gtest/gtest.h>

#include <memory>

#include "DrexmgrServer.h"
#include "DrexmgrTestSupport.h"
#include "tv_mgmt.h"

using Tav::Drex::Mgr::DrexmgrConnection;
using Tav::Drex::Mgr::DrexmgrMessage;
using Tav::Drex::Mgr::DrexmgrServer;

namespace {

using drexmgrtest::summary;

const QString kInvalid = QStringLiteral("INVALID");
const QString kRejected = QStringLiteral("REJECTED");

// The channel's reader: every message it delivers, then "INVALID" when it
// refused the stream; nothing more when it waits for further bytes.
QStringList readWithChannel(const QByteArray& bytes) {
    drexmgrtest::ensureQtApp();
    DrexmgrServer server;
    if (!server.listen(QHostAddress(QHostAddress::LocalHost), 0)) return {QStringLiteral("no listener")};
    QStringList out;
    QPointer<DrexmgrConnection> connection;
    // The client never closes: a disconnection is the reader's refusal.
    bool closed = false;
    QObject::connect(&server, &DrexmgrServer::newConnection, [&](DrexmgrConnection* c) {
        connection = c;
        QObject::connect(c, &DrexmgrConnection::messageReceived,
                         [&](DrexmgrConnection*, DrexmgrMessage* m) { out << summary(*m); });
        QObject::connect(c, &DrexmgrConnection::disconnected, [&](DrexmgrConnection* gone) {
            closed = true;
            if (gone->isInvalid()) out << kInvalid;
        });
    });
    drexmgrtest::RawClient client(server.serverPort());
    if (!client.ok() || !client.write(bytes)) return {QStringLiteral("no client")};
    const bool done = drexmgrtest::waitFor([&] {
        return closed || (connection && !connection->isInvalid() && connection->bytesReceived() == bytes.size());
    });
    if (!done) return {QStringLiteral("timed out")};
    return out;
}

// The runtime's reader walking the same bytes as one buffer: every message
// it reads, "REJECTED" for each refusal.
QStringList readWithRuntime(const QByteArray& bytes) {
    std::unique_ptr<tv_mgmt_args> args(new tv_mgmt_args);
    QStringList out;
    size_t pos = 0;
    while (pos < size_t(bytes.size())) {
        const int rc = tv_mgmt_read_msg_buf_to(args.get(), bytes.constData(), size_t(bytes.size()), &pos);
        if (rc != TV_MGMT_READ_OK) {
            out << kRejected;
            continue;
        }
        QMap<QString, QString> fields;
        for (int f = 0; f < TV_MGMT_NUM_FIELDS; ++f)
            if (args->values[f][0])
                fields.insert(QString::fromUtf8(tv_mgmt_field2str(unsigned(f))), QString::fromUtf8(args->values[f]));
        out << summary(args->version, fields);
    }
    return out;
}

struct Case {
    const char* name;
    QByteArray bytes;
    QStringList channel;
    QStringList runtime;
};

QByteArray repeated(const char* line, int times) {
    QByteArray out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

TEST(DrexmgrReadersTest, SameBytesBothReaders) {
    drexmgrtest::LogLines log;
    const QString init = QStringLiteral("v2 Type=[INIT] UserStr=[x-1]");
    const QByteArray longValue(5000, 'v');
    const Case cases[] = {
        {"plain", "DREXMGR 2\nType: INIT\nUserStr: x-1\n\n", {init}, {init}},
        {"type line last", "DREXMGR 2\nUserStr: x-1\nType: INIT\n\n", {init}, {init}},
        {"back to back",
         "DREXMGR 2\nType: INIT\nUserStr: x-1\n\nDREXMGR 2\nType: STATS\nSize: 5\n\n",
         {init, QStringLiteral("v2 Size=[5] Type=[STATS]")},
         {init, QStringLiteral("v2 Size=[5] Type=[STATS]")}},
        // Carriage returns: the runtime drops them, the channel waits for "\n\n".
        {"crlf", "DREXMGR 2\r\nType: INIT\r\nUserStr: x-1\r\n\r\n", {}, {init}},
        // Nothing may come before the channel's header.
        {"line before header", "hello\nDREXMGR 2\nType: INIT\nUserStr: x-1\n\n", {kInvalid}, {init}},
        {"header without blank", "DREXMGR\nType: INIT\nUserStr: x-1\n\n", {kInvalid}, {init}},
        {"header in lower case", "drexmgr 2\nType: INIT\n\n", {kInvalid}, {kRejected}},
        // Versions: any 16-bit number on the channel, 0 when not a number;
        // the runtime turns 0 and non-numbers into 2.
        {"version 99",
         "DREXMGR 99\nType: INIT\nUserStr: x-1\n\n",
         {QStringLiteral("v99 Type=[INIT] UserStr=[x-1]")},
         {QStringLiteral("v99 Type=[INIT] UserStr=[x-1]")}},
        {"version word",
         "DREXMGR two\nType: INIT\nUserStr: x-1\n\n",
         {QStringLiteral("v0 Type=[INIT] UserStr=[x-1]")},
         {init}},
        {"version 65536",
         "DREXMGR 65536\nType: INIT\nUserStr: x-1\n\n",
         {QStringLiteral("v0 Type=[INIT] UserStr=[x-1]")},
         {init}},
        // Any key on the channel; only the field table's names at the runtime.
        {"unknown key",
         "DREXMGR 2\nType: INIT\nFancy: 1\nUserStr: x-1\n\n",
         {QStringLiteral("v2 Fancy=[1] Type=[INIT] UserStr=[x-1]")},
         {init}},
        // A line without a colon: skipped here, the end of the fields there.
        {"line without colon",
         "DREXMGR 2\nType: INIT\nnothing here\nUserStr: x-1\n\n",
         {init},
         {QStringLiteral("v2 Type=[INIT]")}},
        {"colon without blank",
         "DREXMGR 2\nType: RATE\nRate:5\n\n",
         {QStringLiteral("v2 Rate=[5] Type=[RATE]")},
         {QStringLiteral("v2 Rate=[5] Type=[RATE]")}},
        {"empty value",
         "DREXMGR 2\nType: RATE\nRate:\n\n",
         {QStringLiteral("v2 Rate=[] Type=[RATE]")},
         {QStringLiteral("v2 Type=[RATE]")}},
        // The channel trims keys and values.
        {"blanks around", "DREXMGR 2\n Type :  INIT \nUserStr:   x-1  \n\n", {init}, {kRejected}},
        {"repeated key", "DREXMGR 2\nType: INIT\nUserStr: a\nUserStr: x-1\n\n", {init}, {init}},
        // "Type" is an ordinary key on the channel.
        {"no type line", "DREXMGR 2\nUserStr: x-1\n\n", {QStringLiteral("v2 UserStr=[x-1]")}, {kRejected}},
        {"type NOP", "DREXMGR 2\nType: NOP\n\n", {QStringLiteral("v2 Type=[NOP]")}, {kRejected}},
        // Limits: no value limit and 65535 message bytes on the channel;
        // 4095 value bytes and 10240 message bytes at the runtime.
        {"value of 5000 bytes",
         "DREXMGR 2\nType: ERROR\nDescription: " + longValue + "\n\n",
         {QStringLiteral("v2 Description=[") + QString::fromLatin1(longValue) + QStringLiteral("] Type=[ERROR]")},
         {kRejected}},
        {"message of 20000 bytes",
         "DREXMGR 2\nType: NOTIFICATION\n" + repeated("Transport: 0123456789abcdef\n", 700) + "\n",
         {QStringLiteral("v2 Transport=[0123456789abcdef] Type=[NOTIFICATION]")},
         {kRejected, kRejected}},
        {"header only", "DREXMGR 2\n\n", {QStringLiteral("v2")}, {kRejected}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readWithChannel(c.bytes), c.channel) << c.name;
        EXPECT_EQ(readWithRuntime(c.bytes), c.runtime) << c.name;
    }
}

// What the channel's writer sends reads back the same on the channel, and at
// the runtime for a message of known names, whatever line "Type" is on.
TEST(DrexmgrReadersTest, WriterOutputReadsBackOnBothReaders) {
    DrexmgrMessage m;
    m.setType(QStringLiteral("QUERYRSP"));
    m.setValue(QStringLiteral("Query"), QStringLiteral("PASSWORD"));
    m.setValue(QStringLiteral("Password"), QStringLiteral("p: w"));
    m.setValue(QStringLiteral("UserStr"), QStringLiteral("x-1"));
    const QString expected = QStringLiteral("v2 Password=[p: w] Query=[PASSWORD] Type=[QUERYRSP] UserStr=[x-1]");
    EXPECT_EQ(readWithChannel(m.toBytes()), QStringList{expected});
    EXPECT_EQ(readWithRuntime(m.toBytes()), QStringList{expected});
}

}  // namespace
