// The DREXMGR messages: tables, the writer's bytes and capacity boundary, the
// general reader in buffer and socket mode, the strict parser and the batch.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "tv_mgmt.h"
#include "tvplatform/tv_sock.h"

namespace {

struct ArgsDeleter {
    void operator()(tv_mgmt_args* a) const { delete a; }
};
using Args = std::unique_ptr<tv_mgmt_args, ArgsDeleter>;

Args newArgs() {
    Args a(new tv_mgmt_args);
    tv_mgmt_init_args(a.get());
    return a;
}

void setField(tv_mgmt_args* a, int field, const std::string& value) {
    ASSERT_LT(value.size(), sizeof a->values[field]);
    memcpy(a->values[field], value.c_str(), value.size() + 1);
}

std::string write(const tv_mgmt_args* a, int* rc = nullptr) {
    std::vector<char> buf(TV_MGMT_MAX_MESSAGE + 16);
    int size = (int)buf.size();
    int r = tv_mgmt_write_msg_buf(buf.data(), &size, a);
    if (rc) *rc = r;
    return r == TV_MGMT_WRITE_OK ? std::string(buf.data(), size) : std::string();
}

// A connected loopback TCP pair.
struct SocketPair {
    tv_sock a{-1}, b{-1};
    SocketPair() {
        tv_sock listener{-1};
        if (tv_sock_listen("127.0.0.1", "0", TV_AF_INET, TV_SOCK_STREAM, &listener) != TV_OK) return;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        getsockname(listener.fd, (sockaddr*)&ss, &len);
        std::string port = std::to_string(ntohs(((sockaddr_in*)&ss)->sin_port));
        EXPECT_EQ(0, tv_sock_connect("127.0.0.1", port.c_str(), TV_AF_INET, TV_SOCK_STREAM, &a));
        b.fd = accept(listener.fd, nullptr, nullptr);
        EXPECT_EQ(0, tv_sock_close(&listener));
    }
    ~SocketPair() {
        if (a.fd >= 0) {
            EXPECT_EQ(0, tv_sock_close(&a));
        }
        if (b.fd >= 0) {
            EXPECT_EQ(0, tv_sock_close(&b));
        }
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(a.fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size());
    }
    // What is left unread on b, without waiting for more.
    std::string drain() {
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = recv(b.fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) out.append(buf, n);
        return out;
    }
};

const std::string kInitCrlf = "DREXMGR 2\r\nType: INIT\r\nUserStr: job-7\r\n\r\n";

TEST(MgmtTables, NamesTextsAndTheirUndefinedEnds) {
    EXPECT_STREQ(tv_mgmt_cmd2str(0), "NOP");
    EXPECT_STREQ(tv_mgmt_cmd2str(13), "INIT");
    EXPECT_STREQ(tv_mgmt_cmd2str(20), "ARGSTOP");
    EXPECT_STREQ(tv_mgmt_cmd2str(21), "Undefined");
    EXPECT_STREQ(tv_mgmt_cmd2str((unsigned)-1), "Undefined");
    EXPECT_STREQ(tv_mgmt_field2str(0), "Type");
    EXPECT_STREQ(tv_mgmt_field2str(29), "UserStr");
    EXPECT_STREQ(tv_mgmt_field2str(150), "PostTransferValidation");
    EXPECT_STREQ(tv_mgmt_field2str(151), "Undefined");
    EXPECT_STREQ(tv_mgmt_err2str(0), "No error");
    EXPECT_STREQ(tv_mgmt_err2str(28), "Cancelled by user");
    EXPECT_STREQ(tv_mgmt_err2str(58), "Session aborted due to validation error(s)");
    EXPECT_STREQ(tv_mgmt_err2str(59), "Undefined");
    EXPECT_STREQ(tv_mgmt_err2str((unsigned)-19), "Undefined");
    // Both NOTIFICATION codes carry one name; it maps back to the first.
    EXPECT_STREQ(tv_mgmt_cmd2str(15), "NOTIFICATION");
    EXPECT_EQ(tv_mgmt_str2cmd("NOTIFICATION"), 12);
    EXPECT_EQ(tv_mgmt_str2cmd("NOP"), 0);
    EXPECT_EQ(tv_mgmt_str2cmd("nop"), 0);
    EXPECT_EQ(tv_mgmt_str2cmd("INIT"), 13);
    EXPECT_EQ(tv_mgmt_str2field("Cookie", 6), TV_MGMT_F_Cookie);
    EXPECT_EQ(tv_mgmt_str2field("cookie", 6), -1);
    EXPECT_EQ(tv_mgmt_str2field("Cook", 4), -1);
    // A key with a 0 byte right after a field's name is not that field.
    static const char kEmbeddedZero[] = "Cookie\0xxxxxxxxxx";
    EXPECT_EQ(tv_mgmt_str2field(kEmbeddedZero, sizeof kEmbeddedZero - 1), -1);
    // Every field name round-trips to its own code.
    for (unsigned f = 0; f < TV_MGMT_NUM_FIELDS; ++f)
        EXPECT_EQ(tv_mgmt_str2field(tv_mgmt_field2str(f), strlen(tv_mgmt_field2str(f))), (int)f);
}

TEST(MgmtTables, RetryableAndResumableSets) {
    const std::vector<unsigned> retryable = {12, 13, 14, 15, 16, 17, 18, 23, 32, 33, 35, 36, 37, 39, 40, 44, 45, 47};
    for (unsigned code = 0; code <= 70; ++code) {
        bool expected = std::find(retryable.begin(), retryable.end(), code) != retryable.end();
        EXPECT_EQ(tv_mgmt_err_is_retryable(code), expected ? 1 : 0) << code;
        EXPECT_EQ(tv_mgmt_err_is_resumable(code), 1) << code;
    }
    EXPECT_EQ(tv_mgmt_err_is_retryable((unsigned)-12), 0);
}

TEST(MgmtWriter, BytesInFieldOrderWithTypeAfterHeader) {
    Args a = newArgs();
    a->version = 2;
    a->command = TV_MGMT_STATS;
    setField(a.get(), TV_MGMT_F_Written, "10");  // 3, set first
    setField(a.get(), TV_MGMT_F_File, "a: b");   // 1, colons and blanks pass through
    setField(a.get(), TV_MGMT_F_Size, "20");
    EXPECT_EQ(write(a.get()), "DREXMGR 2\nType: STATS\nFile: a: b\nSize: 20\nWritten: 10\n\n");

    // Command -1 takes the command from the Type slot.
    Args b = newArgs();
    b->version = 1;
    b->command = -1;
    setField(b.get(), TV_MGMT_F_Type, "STATS");
    EXPECT_EQ(write(b.get()), "DREXMGR 1\nType: STATS\n\n");
}

TEST(MgmtWriter, InvalidCommandWritesNothing) {
    Args a = newArgs();
    a->command = 21;
    char buf[64];
    memset(buf, 'x', sizeof buf);
    int size = sizeof buf;
    testing::internal::CaptureStdout();
    EXPECT_EQ(tv_mgmt_write_msg_buf(buf, &size, a.get()), TV_MGMT_WRITE_BAD_COMMAND);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid command 21\n");
    EXPECT_EQ(size, (int)sizeof buf);
    EXPECT_EQ(buf[0], 'x');
}

TEST(MgmtWriter, CapacityBoundaryAndPosition) {
    Args a = newArgs();
    a->version = 2;
    a->command = TV_MGMT_DONE;
    setField(a.get(), TV_MGMT_F_ManifestFile, "/m.txt");
    const std::string expected = write(a.get());
    const int len = (int)expected.size();

    std::vector<char> buf(len + 8, 'x');
    int size = len;  // no room for the terminator
    EXPECT_EQ(tv_mgmt_write_msg_buf(buf.data(), &size, a.get()), TV_MGMT_WRITE_OVERFLOW);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(buf[0], 'x');  // untouched
    size = len + 1;
    EXPECT_EQ(tv_mgmt_write_msg_buf(buf.data(), &size, a.get()), TV_MGMT_WRITE_OK);
    EXPECT_EQ(size, len);
    EXPECT_EQ(std::string(buf.data(), len + 1), expected + std::string(1, '\0'));

    // A capacity too small for the header alone.
    {
        LogCapture log;
        size = 5;
        EXPECT_EQ(tv_mgmt_write_msg_buf(buf.data(), &size, a.get()), TV_MGMT_WRITE_OVERFLOW);
        EXPECT_TRUE(log.Has("DREX management error: Overflow"));
    }

    // Two messages back to back through the position.
    std::vector<char> two(2 * len + 1);
    int pos = 0;
    EXPECT_EQ(tv_mgmt_write_msg_buf_to(two.data(), a.get(), (int)two.size(), &pos), TV_MGMT_WRITE_OK);
    EXPECT_EQ(pos, len);
    EXPECT_EQ(tv_mgmt_write_msg_buf_to(two.data(), a.get(), (int)two.size(), &pos), TV_MGMT_WRITE_OK);
    EXPECT_EQ(pos, 2 * len);
    EXPECT_EQ(std::string(two.data(), 2 * len), expected + expected);
    EXPECT_EQ(tv_mgmt_write_msg_buf_to(two.data(), a.get(), (int)two.size(), &pos), TV_MGMT_WRITE_OVERFLOW);
    EXPECT_EQ(pos, 2 * len);
}

TEST(MgmtWriter, TypeMismatchIsLoggedAndCommandWins) {
    Args a = newArgs();
    a->version = 2;
    a->command = TV_MGMT_NOTIFICATION2;
    setField(a.get(), TV_MGMT_F_Type, "NOTIFICATION");
    LogCapture log;
    std::string text = write(a.get());
    EXPECT_EQ(text, "DREXMGR 2\nType: NOTIFICATION\n\n");
    EXPECT_TRUE(log.Has("Command type mismatch: NOTIFICATION != NOTIFICATION"));
    // It reads back as the first code of the name.
    Args r = newArgs();
    EXPECT_EQ(tv_mgmt_read_msg_buf(text.c_str(), 0, r.get()), TV_MGMT_READ_OK);
    EXPECT_EQ(r->command, TV_MGMT_NOTIFICATION);
}

struct ReadCase {
    const char* name;
    std::string text;
    int rc;
    int version;
    int command;
    int field;  // -1: none checked
    std::string value;
    std::string logged;  // a line the reader must log ("" for none checked)
};

std::string repeat(char c, size_t n) { return std::string(n, c); }

// A STATS message of exactly n bytes: three Description lines share the room.
std::string messageOfSize(size_t n) {
    const std::string head = "DREXMGR 2\nType: STATS\n";
    const std::string prefix = "Description: ";
    const size_t lines = 3;
    size_t values = n - head.size() - 1 - lines * (prefix.size() + 1);
    std::string body;
    for (size_t i = 0; i < lines; ++i)
        body += prefix + repeat('d', values / lines + (i < values % lines ? 1 : 0)) + "\n";
    return head + body + "\n";
}

TEST(MgmtReader, BufferModeTable) {
    const std::string v4095 = repeat('v', 4095);
    const std::string m10240 = messageOfSize(TV_MGMT_MAX_MESSAGE);
    const std::string m10241 = messageOfSize(TV_MGMT_MAX_MESSAGE + 1);
    ASSERT_EQ(m10240.size(), 10240u);
    ASSERT_EQ(m10241.size(), 10241u);
    const std::vector<ReadCase> cases = {
        {"crlf", kInitCrlf, 0, 2, TV_MGMT_INIT, TV_MGMT_F_UserStr, "job-7", ""},
        {"lf", "DREXMGR 2\nType: INIT\nUserStr: job-7\n\n", 0, 2, TV_MGMT_INIT, TV_MGMT_F_UserStr, "job-7", ""},
        {"cr anywhere", "DRE\rXMGR 2\nType: IN\rIT\n\r\n", 0, 2, TV_MGMT_INIT, -1, "", ""},
        {"no final empty line", "DREXMGR 2\nType: DONE\nCode: 4", 0, 2, TV_MGMT_DONE, TV_MGMT_F_Code, "4", ""},
        {"version 3", "DREXMGR 3\nType: DONE\n\n", 0, 3, TV_MGMT_DONE, -1, "", ""},
        {"version 1", "DREXMGR 1\nType: STATS\n\n", 0, 1, TV_MGMT_STATS, -1, "", ""},
        {"version 0", "DREXMGR 0\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "", "Invalid version: 0; Defaulting to 2."},
        {"version word", "DREXMGR two\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Invalid version: two; Defaulting to 2."},
        {"version 65536", "DREXMGR 65536\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Invalid version: 65536; Defaulting to 2."},
        {"bare header", "DREXMGR\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Protocol mismatch: No version.  Defaulting to 2"},
        {"lines before header", "hello there\nnoise\nDREXMGR 2\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Protocol mismatch: hello != DREXMGR.  Checking next line"},
        {"blank line before", "\nDREXMGR 2\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Protocol mismatch: empty message"},
        {"headerless message skipped", "Type: STATS\n\nDREXMGR 2\nType: DONE\n\n", 0, 2, TV_MGMT_DONE, -1, "",
         "Protocol mismatch: Type: != DREXMGR.  Checking next line"},
        {"nop refused", "DREXMGR 2\nType: NOP\n\n", -3, -1, -1, -1, "", "Unrecognized command NOP"},
        {"no type line", "DREXMGR 2\nCode: 4\n\n", -3, -1, -1, -1, "", "Unrecognized command "},
        {"unknown command", "DREXMGR 2\nType: JUMP\n\n", -3, -1, -1, -1, "", "Unrecognized command JUMP"},
        {"colon without blank", "DREXMGR 2\nType: RATE\nRate:5\n\n", 0, 2, TV_MGMT_RATE, TV_MGMT_F_Rate, "5",
         "Expected space after ':', instead of 5"},
        {"unknown field ignored", "DREXMGR 2\nType: RATE\nBogus: 1\nRate: 7\n\n", 0, 2, TV_MGMT_RATE, TV_MGMT_F_Rate,
         "7", ""},
        {"line without colon ends fields", "DREXMGR 2\nType: RATE\nno colon here\nRate: 7\n\n", 0, 2, TV_MGMT_RATE,
         TV_MGMT_F_Rate, "", ""},
        {"repeated field: last wins", "DREXMGR 2\nRate: 1\nType: RATE\nRate: 2\n\n", 0, 2, TV_MGMT_RATE, TV_MGMT_F_Rate,
         "2", ""},
        {"value colon and blanks", "DREXMGR 2\nType: STOP\nFile: C: x :y\n\n", 0, 2, TV_MGMT_STOP, TV_MGMT_F_File,
         "C: x :y", ""},
        {"value 4095", "DREXMGR 2\nType: STOP\nFile: " + v4095 + "\n\n", 0, 2, TV_MGMT_STOP, TV_MGMT_F_File, v4095, ""},
        {"value 4096", "DREXMGR 2\nType: STOP\nFile: " + v4095 + "v\n\n", -3, -1, -1, -1, "",
         "MGMT Message field too long.  Rejecting message"},
        {"message 10240", m10240, 0, 2, TV_MGMT_STATS, -1, "", ""},
        {"message 10240 plus crs", "\r\r" + m10240, 0, 2, TV_MGMT_STATS, -1, "", ""},
        {"message 10241", m10241, -3, -1, -1, -1, "", "MGMT Message too long.  Rejecting"},
        {"empty", "", -3, -1, -1, -1, "", "Protocol mismatch: empty message"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Args a = newArgs();
        LogCapture log;
        EXPECT_EQ(tv_mgmt_read_msg_buf(c.text.data(), c.text.size(), a.get()), c.rc);
        if (c.version >= 0) {
            EXPECT_EQ(a->version, c.version);
        }
        if (c.command >= 0) {
            EXPECT_EQ(a->command, c.command);
        }
        if (c.field >= 0) {
            EXPECT_EQ(std::string(a->values[c.field]), c.value);
        }
        if (!c.logged.empty()) {
            EXPECT_EQ(log.Count(c.logged), 1) << log.Text();
        }
        if (c.rc == 0 && c.logged.empty()) {
            EXPECT_EQ(log.Text(), "");
        }
    }
}

TEST(MgmtReader, DebugLinesNeedLevelTwo) {
    const std::string text = "DREXMGR 2\nType: RATE\nBogus: 1\n\n";
    Args a = newArgs();
    {
        LogCapture log(1);
        EXPECT_EQ(tv_mgmt_read_msg_buf(text.c_str(), 0, a.get()), 0);
        EXPECT_EQ(log.Text(), "");
    }
    LogCapture log(2, 1);
    EXPECT_EQ(tv_mgmt_read_msg_buf(text.c_str(), 0, a.get()), 0);
    EXPECT_TRUE(log.Has("Version: 2"));
    EXPECT_TRUE(log.Has("Unknown field name: Bogus"));
}

TEST(MgmtReader, BackToBackInOneBuffer) {
    const std::string first = "DREXMGR 2\nType: STATS\nSize: 1\n\n";
    const std::string text = first + "DREXMGR 2\r\nType: DONE\r\n\r\n";
    Args a = newArgs();
    size_t pos = 0;
    EXPECT_EQ(tv_mgmt_read_msg_buf_to(a.get(), text.data(), text.size(), &pos), 0);
    EXPECT_EQ(a->command, TV_MGMT_STATS);
    EXPECT_EQ(pos, first.size());
    EXPECT_EQ(tv_mgmt_read_msg_buf_to(a.get(), text.data(), text.size(), &pos), 0);
    EXPECT_EQ(a->command, TV_MGMT_DONE);
    EXPECT_STREQ(a->values[TV_MGMT_F_Size], "");  // cleared for every read
    EXPECT_EQ(pos, text.size());
    LogCapture log;
    EXPECT_EQ(tv_mgmt_read_msg_buf_to(a.get(), text.data(), text.size(), &pos), -3);
    EXPECT_EQ(log.Count("Protocol mismatch: empty message"), 1);

    // A refused message is consumed whole, so the walk goes on after it.
    const std::string mixed = "DREXMGR 2\nType: NOP\n\n" + first;
    pos = 0;
    EXPECT_EQ(tv_mgmt_read_msg_buf_to(a.get(), mixed.data(), mixed.size(), &pos), -3);
    EXPECT_EQ(tv_mgmt_read_msg_buf_to(a.get(), mixed.data(), mixed.size(), &pos), 0);
    EXPECT_EQ(a->command, TV_MGMT_STATS);
}

TEST(MgmtReader, SocketLeavesTheNextMessageInTheSocket) {
    SocketPair p;
    ASSERT_GE(p.b.fd, 0);
    const std::string second = "DREXMGR 2\nType: DONE\n\n";
    p.send(kInitCrlf + second + "DREXMGR 2\nType: ST");
    Args a = newArgs();
    EXPECT_EQ(tv_mgmt_read_msg(&p.b, a.get()), 0);
    EXPECT_EQ(a->command, TV_MGMT_INIT);
    EXPECT_STREQ(a->values[TV_MGMT_F_UserStr], "job-7");
    EXPECT_EQ(tv_mgmt_read_msg(&p.b, a.get()), 0);
    EXPECT_EQ(a->command, TV_MGMT_DONE);
    // The peer closes in the middle of a message.
    shutdown(p.a.fd, SHUT_WR);
    EXPECT_EQ(tv_mgmt_read_msg(&p.b, a.get()), -2);
}

TEST(MgmtReader, SocketRefusedMessageIsSkippedAndTheNextRead) {
    SocketPair p;
    ASSERT_GE(p.b.fd, 0);
    p.send("DREXMGR 2\nType: NOP\n\n" + kInitCrlf + "DREXMGR 2\nType: DONE\n\n");
    Args a = newArgs();
    {
        LogCapture log;
        EXPECT_EQ(tv_mgmt_read_msg(&p.b, a.get()), -3);
        EXPECT_TRUE(log.Has("Unrecognized command NOP"));
    }
    EXPECT_EQ(tv_mgmt_read_msg(&p.b, a.get()), 0);
    EXPECT_EQ(a->command, TV_MGMT_INIT);
    // Exactly the INIT message left the socket.
    EXPECT_EQ(p.drain(), "DREXMGR 2\nType: DONE\n\n");
}

// A connection's reader over a stream of four messages (one refused) cut
// in two at every byte: what one receive took past a message's end is the
// start of the next read, and nothing is left in the socket or the reader.
TEST(MgmtReader, ConnectionReaderKeepsWhatFollowsAMessageAtEveryCut) {
    const std::vector<std::string> messages = {kInitCrlf, "DREXMGR 2\nType: NOP\n\n",
                                               "DREXMGR 2\nType: STATS\nFile: /a b\nSize: 12\n\n",
                                               "DREXMGR 2\r\nType: DONE\r\n\r\n"};
    const std::vector<int> results = {0, -3, 0, 0};
    const std::vector<int> commands = {TV_MGMT_INIT, -1, TV_MGMT_STATS, TV_MGMT_DONE};
    std::string stream;
    std::vector<size_t> ends;
    for (const std::string& m : messages) ends.push_back((stream += m).size());
    Args a = newArgs();
    LogCapture log;  // the refused message logs its error
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        SocketPair p;
        ASSERT_GE(p.b.fd, 0);
        tv_mgmt_reader reader;
        tv_mgmt_reader_init(&reader, p.b);
        size_t next = 0;
        auto read_next = [&] {
            ASSERT_EQ(tv_mgmt_reader_read(&reader, a.get()), results[next]);
            if (commands[next] >= 0) {
                EXPECT_EQ(a->command, commands[next]);
            }
            if (commands[next] == TV_MGMT_STATS) {
                EXPECT_STREQ(a->values[TV_MGMT_F_File], "/a b");
            }
            ++next;
        };
        if (cut > 0) p.send(stream.substr(0, cut));
        // The messages whole before the cut come from one receive.
        while (next < messages.size() && ends[next] <= cut) {
            read_next();
            EXPECT_EQ(tv_mgmt_reader_pending(&reader), cut - ends[next - 1]);
        }
        if (cut < stream.size()) p.send(stream.substr(cut));
        while (next < messages.size()) read_next();
        EXPECT_EQ(tv_mgmt_reader_pending(&reader), 0u);
        EXPECT_EQ(p.drain(), "");
        tv_mgmt_reader_free(&reader);
    }
}

TEST(MgmtReader, ConnectionReaderSeesTheCloseAfterItsLastMessage) {
    SocketPair p;
    ASSERT_GE(p.b.fd, 0);
    tv_mgmt_reader reader;
    tv_mgmt_reader_init(&reader, p.b);
    p.send(kInitCrlf + "DREXMGR 2\nType: ST");
    shutdown(p.a.fd, SHUT_WR);
    Args a = newArgs();
    EXPECT_EQ(tv_mgmt_reader_read(&reader, a.get()), 0);
    EXPECT_EQ(a->command, TV_MGMT_INIT);
    // The peer closed in the middle of the second message.
    EXPECT_EQ(tv_mgmt_reader_read(&reader, a.get()), -2);
    tv_mgmt_reader_free(&reader);
}

TEST(MgmtReader, SocketErrorIsReadError) {
    tv_sock bad{-1};
    Args a = newArgs();
    LogCapture log;
    EXPECT_EQ(tv_mgmt_read_msg(&bad, a.get()), -1);
    EXPECT_TRUE(log.Has("DREX management: error reading message ("));
}

namespace {

// A password reply: a message with a secret.
Args passwordReply() {
    Args a = newArgs();
    a->version = 2;
    a->command = TV_MGMT_QUERYRSP;
    setField(a.get(), TV_MGMT_F_Query, "PASSWORD");
    setField(a.get(), TV_MGMT_F_Password, "pw");
    return a;
}

}  // namespace

TEST(MgmtSend, PeerReceivesTheWriterBytes) {
    SocketPair p;
    ASSERT_GE(p.b.fd, 0);
    Args a = passwordReply();
    EXPECT_EQ(tv_mgmt_send_msg(&p.a, a.get()), 0);
    // recv with a generous wait: the bytes are already on loopback.
    std::string got;
    char buf[256];
    while (got.size() < write(a.get()).size()) {
        ssize_t n = recv(p.b.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
    }
    EXPECT_EQ(got, write(a.get()));
    Args r = newArgs();
    EXPECT_EQ(tv_mgmt_read_msg_buf(got.c_str(), 0, r.get()), 0);
    EXPECT_STREQ(r->values[TV_MGMT_F_Password], "pw");

    // A closed peer is a short send.
    EXPECT_EQ(0, tv_sock_close(&p.b));
    LogCapture log;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = tv_mgmt_send_msg(&p.a, a.get());
    EXPECT_EQ(rc, TV_MGMT_WRITE_OVERFLOW);
    EXPECT_TRUE(log.Has("DREX management error: can't send "));
}

// Messages written one after another leave in one hand-over, byte for byte;
// to a closed peer the count tells how much of the batch left.
TEST(MgmtSend, BytesOfSeveralMessagesLeaveTogetherOrTellWhatLeft) {
    SocketPair p;
    ASSERT_GE(p.b.fd, 0);
    Args a = passwordReply();
    const std::string batch = write(a.get()) + write(a.get());
    size_t sent = 0;
    EXPECT_EQ(tv_mgmt_send_bytes(&p.a, batch.data(), batch.size(), &sent), TV_MGMT_WRITE_OK);
    EXPECT_EQ(sent, batch.size());
    std::string got;
    char buf[256];
    while (got.size() < batch.size()) {
        ssize_t n = recv(p.b.fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, n);
    }
    EXPECT_EQ(got, batch);

    EXPECT_EQ(0, tv_sock_close(&p.b));
    LogCapture log;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = tv_mgmt_send_bytes(&p.a, batch.data(), batch.size(), &sent);
    EXPECT_EQ(rc, TV_MGMT_WRITE_OVERFLOW);
    EXPECT_LT(sent, batch.size());
    EXPECT_TRUE(log.Has("DREX management error: can't send "));
}

TEST(MgmtListing, FieldsInCodeOrder) {
    Args a = newArgs();
    setField(a.get(), TV_MGMT_F_Type, "STATS");
    setField(a.get(), TV_MGMT_F_Size, "9");
    setField(a.get(), TV_MGMT_F_File, "/x");
    char* text = tv_mgmt_args2str(a.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "Type STATS | File /x | Size 9 | ");
    free(text);

    // More than 10240 bytes of listing is refused.
    for (int f = 1; f < 5; ++f) setField(a.get(), f, repeat('z', 4000));
    LogCapture log;
    EXPECT_EQ(tv_mgmt_args2str(a.get()), nullptr);
    EXPECT_TRUE(log.Has("DREX management error: oversized message string ("));
}

struct HostCase {
    const char* name;
    std::string text;
    int rc;
    int command;
    std::string logged;
};

TEST(MgmtHostParser, StrictTable) {
    const std::string v4095 = repeat('v', 4095);
    const std::vector<HostCase> cases = {
        {"v2", "DREXMGR 2\nType: START\nSource: /a\n\n", 0, TV_MGMT_START, ""},
        {"v4 crlf", "DREXMGR 4\r\nType: START\r\nSource: /a\r\n\r\n", 0, TV_MGMT_START, ""},
        {"leading blanks", "  \n\tDREXMGR 2\nType: CANCEL\n\n", 0, TV_MGMT_CANCEL, ""},
        {"nop accepted", "DREXMGR 2\nType: NOP\n\n", 0, TV_MGMT_NOP, ""},
        {"value 4095", "DREXMGR 2\nType: START\nSource: " + v4095 + "\n\n", 0, TV_MGMT_START, ""},
        {"version 3", "DREXMGR 3\nType: START\n\n", 1, -1, "management command error, unknown protocol DREXMGR 3"},
        {"too short", "DREXMGR 2\n\n", 1, -1, "management command error, unknown protocol DREXMGR 2"},
        {"unknown name", "DREXMGR 2\nType: START\nBogus: 1\n\n", 1, -1,
         "management command error, unknown argument name Bogus"},
        {"no blank after colon", "DREXMGR 2\nType: START\nSource:/a\n\n", 2, -1,
         "management argument error, bad argument spec Source:/a"},
        {"no colon", "DREXMGR 2\nType: START\nSource\n\n", 2, -1,
         "management argument error, bad argument spec Source"},
        {"value 4096", "DREXMGR 2\nType: START\nSource: " + v4095 + "v\n\n", 2, -1,
         "management argument error, bad argument spec Source: " + repeat('v', 32)},
        {"ends before empty line", "DREXMGR 2\nType: START\nSource: /a", 2, -1,
         "management argument error, bad argument spec Source: /a"},
        {"no type", "DREXMGR 2\nSource: /a\n\n", 1, -1, "management command error, no \"Type:\" line"},
        {"unknown command", "DREXMGR 2\nType: JUMP\n\n", 1, -1, "management command error, unknown command JUMP"},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.name);
        Args a = newArgs();
        a->command = 99;
        LogCapture log;
        EXPECT_EQ(tv_mgmt_parse_host_msg(c.text.data(), c.text.data() + c.text.size(), a.get()), c.rc);
        if (c.command >= 0) {
            EXPECT_EQ(a->command, c.command);
        }
        if (!c.logged.empty()) {
            EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        }
    }
    {
        // The bad line shows with its first 40 bytes only.
        Args a = newArgs();
        LogCapture log;
        const std::string longLine = "DREXMGR 2\nType: START\nSource:" + repeat('v', 100) + "\n\n";
        EXPECT_EQ(tv_mgmt_parse_host_msg(longLine.data(), longLine.data() + longLine.size(), a.get()), 2);
        EXPECT_TRUE(log.Has("bad argument spec Source:" + repeat('v', 33)));
        EXPECT_FALSE(log.Has(repeat('v', 34)));
    }
    // White space only leaves the record alone; the version is never stored.
    Args a = newArgs();
    a->command = 7;
    setField(a.get(), TV_MGMT_F_Source, "kept");
    const std::string blank = " \r\n\t ";
    EXPECT_EQ(tv_mgmt_parse_host_msg(blank.data(), blank.data() + blank.size(), a.get()), 0);
    EXPECT_EQ(a->command, 7);
    EXPECT_STREQ(a->values[TV_MGMT_F_Source], "kept");
    const std::string v4 = "DREXMGR 4\nType: START\n\n";
    EXPECT_EQ(tv_mgmt_parse_host_msg(v4.data(), v4.data() + v4.size(), a.get()), 0);
    EXPECT_EQ(a->version, 0);
    EXPECT_STREQ(a->values[TV_MGMT_F_Source], "");
}

TEST(MgmtHostParser, BatchHandsOverCompleteMessages) {
    struct Seen {
        std::vector<int> commands;
        int stopAt = -1;
    };
    auto collect = [](void* user, tv_mgmt_args* a) -> int {
        Seen* s = static_cast<Seen*>(user);
        s->commands.push_back(a->command);
        return (int)s->commands.size() == s->stopAt ? 1 : 0;
    };
    const std::string text = "DREXMGR 2\nType: START\n\n\n\nDREXMGR 4\r\nType: CANCEL\r\n\r\nDREXMGR 2\nType: DONE\n";
    Args a = newArgs();
    Seen all;
    EXPECT_EQ(tv_mgmt_process_host_msgs(text.data(), text.size(), a.get(), collect, &all), 0);
    EXPECT_EQ(all.commands, (std::vector<int>{TV_MGMT_START, TV_MGMT_CANCEL}));  // the incomplete DONE waits

    Seen stop;
    stop.stopAt = 1;
    EXPECT_EQ(tv_mgmt_process_host_msgs(text.data(), text.size(), a.get(), collect, &stop), 22);
    EXPECT_EQ(stop.commands.size(), 1u);

    const std::string bad = "DREXMGR 2\nType: START\n\nDREXMGR 2\nType: JUMP\n\nDREXMGR 2\nType: DONE\n\n";
    Seen upToError;
    LogCapture log;
    EXPECT_EQ(tv_mgmt_process_host_msgs(bad.data(), bad.size(), a.get(), collect, &upToError), 22);
    EXPECT_EQ(upToError.commands, (std::vector<int>{TV_MGMT_START}));
}

}  // namespace
