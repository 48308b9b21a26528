// The strict management reader and the RATE and CANCEL actions, with a
// receiver that records what it is told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "mgmt_reader.h"
#include "sync_logger.h"

namespace {

struct Args_deleter {
    void operator()(tv_mgmt_args* args) const { delete args; }
};
using Args = std::unique_ptr<tv_mgmt_args, Args_deleter>;

// The record is large; every test takes a fresh one from the heap.
Args New_args() {
    Args args(new tv_mgmt_args);
    // Runs before the record is handed out, so each test starts from the state this call sets and
    // not from what new left in memory.
    tv_mgmt_init_args(args.get());
    return args;
}

// The reader gets a begin and a one-past-the-end pointer, so the second pointer marks where the
// text stops. Some cases below end in the middle of a line to exercise that end.
int Read(const std::string& text, tv_mgmt_args* args) {
    return Read_mgmt_message(text.data(), text.data() + text.size(), args);
}

// One recorded call. The context is held as a string, so a test can compare it later without
// relying on the caller's pointer.
struct Rate_call {
    uint32_t mask;
    uint64_t rate, min_rate;
    int policy;
    std::string context;
};

class Recording_receiver : public Mgmt_rate_receiver {
public:
    void Change_rate(uint32_t mask, uint64_t rate, uint64_t min_rate, int policy, const char* context) override {
        // A null context is stored as an empty string, because building a std::string from null is
        // undefined. A test therefore can't tell the two apart.
        calls.push_back({mask, rate, min_rate, policy, context ? context : ""});
    }
    std::vector<Rate_call> calls;
};

}  // namespace

// The cases pin three outcomes: 0 for an accepted message, 1 for a wrong header or a missing or
// unknown command or argument name, and 2 for a line that is malformed, unterminated or carries
// too long a value.
TEST(MgmtReader, ReadsTheCases) {
    struct Case {
        const char* what;
        std::string text;
        int result;
        const char* line;  // expected in the log, or null for none
    };
    // Dropping one byte with substr(1) gives 4095, the longest value accepted here; the full 4096
    // bytes are refused. The CR case shows that a carriage return before the line feed doesn't
    // count towards the limit.
    const std::string long_value(4096, 'v');
    // Names match by exact case and full length, so RateX isn't taken for Rate. The "too short"
    // text names version 2 but has only 9 + 3 = 12 bytes, and it fails as an unknown protocol, not
    // for its missing Type line. Without the closing empty line the reported spec is empty, since
    // the text runs out where another line should start.
    const Case cases[] = {
        {"plain message", "DREXMGR 2\nType: RATE\nRate: 100\n\n", 0, nullptr},
        {"CRLF lines", "DREXMGR 2\r\nType: RATE\r\nRate: 100\r\n\r\n", 0, nullptr},
        {"leading white space", " \n\tDREXMGR 2\nType: STATS\n\n", 0, nullptr},
        {"other version", "DREXMGR 4\nType: RATE\n\n", 1, "management command error, unknown protocol DREXMGR 4"},
        {"blank after the version", "DREXMGR 2 \nType: RATE\n\n", 1, "unknown protocol DREXMGR 2 "},
        {"too short", "DREXMGR 2\n\n\n", 1, "unknown protocol DREXMGR 2"},
        {"header without a line end", "DREXMGR 2 Type: RATE", 1, "unknown protocol DREXMGR 2 Type: RATE"},
        {"no closing empty line", "DREXMGR 2\nType: RATE\nRate: 1\n", 2,
         "management argument error, bad argument spec "},
        {"last line unterminated", "DREXMGR 2\nType: RATE\nRate: 1", 2, "bad argument spec Rate: 1"},
        {"no colon", "DREXMGR 2\nType RATE\n\n", 2, "bad argument spec Type RATE"},
        {"no blank after the colon", "DREXMGR 2\nType:RATE\n\n", 2, "bad argument spec Type:RATE"},
        {"no Type line", "DREXMGR 2\nRate: 1\n\n", 1, "management command error, no \"Type:\" line"},
        {"command in lower case", "DREXMGR 2\nType: rate\n\n", 1, "management command error, unknown command rate"},
        {"key in another case", "DREXMGR 2\nType: RATE\nrate: 5\n\n", 1,
         "management command error, unknown argument name rate"},
        {"key longer than a name", "DREXMGR 2\nType: RATE\nRateX: 5\n\n", 1, "unknown argument name RateX"},
        {"value of 4095 bytes", "DREXMGR 2\nType: RATE\nFile: " + long_value.substr(1) + "\n\n", 0, nullptr},
        {"value of 4095 bytes and CR", "DREXMGR 2\nType: RATE\nFile: " + long_value.substr(1) + "\r\n\n", 0, nullptr},
        {"value of 4096 bytes", "DREXMGR 2\nType: RATE\nFile: " + long_value + "\n\n", 2,
         "bad argument spec File: vvv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args args = New_args();
        // Made inside the loop, so a line logged by an earlier case can't satisfy this one.
        LogCapture log;
        EXPECT_EQ(c.result, Read(c.text, args.get()));
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line)) << log.Text();
        } else {
            EXPECT_EQ("", log.Text());
        }
    }
}

// One record serves three reads in turn, and each step depends on what the previous one left. The
// first message also mixes CRLF lines with a bare LF as its closing empty line.
TEST(MgmtReader, FillsTheRecord) {
    Args args = New_args();
    ASSERT_EQ(0, Read("DREXMGR 2\r\nType: RATE\r\nRate: 100\r\nRate: 250\r\nPriority: 1\n\n", args.get()));
    EXPECT_EQ(TV_MGMT_RATE, args->command);
    EXPECT_EQ(2, args->version);
    EXPECT_STREQ("RATE", args->values[TV_MGMT_F_Type]);
    EXPECT_STREQ("250", args->values[TV_MGMT_F_Rate]);  // the last value wins
    EXPECT_STREQ("1", args->values[TV_MGMT_F_Priority]);

    // The next message starts from empty fields.
    ASSERT_EQ(0, Read("DREXMGR 2\nType: CANCEL\n\n", args.get()));
    EXPECT_EQ(TV_MGMT_CANCEL, args->command);
    // The first message left 250 here, so an empty string proves that the field was cleared and
    // not just left unset by this message.
    EXPECT_STREQ("", args->values[TV_MGMT_F_Rate]);

    // White space alone leaves the record as it was.
    ASSERT_EQ(0, Read(" \r\n\t ", args.get()));
    EXPECT_EQ(TV_MGMT_CANCEL, args->command);
    EXPECT_STREQ("CANCEL", args->values[TV_MGMT_F_Type]);
}

TEST(MgmtReader, ValueOfMaximumSizeKeepsItsTerminator) {
    Args args = New_args();
    // One byte less than the field size leaves room for just the terminating NUL. The check below
    // builds a string up to the first NUL, so a lost terminator would make it run on past the
    // value.
    const std::string value(TV_MGMT_VALUE_SIZE - 1, 'x');
    ASSERT_EQ(0, Read("DREXMGR 2\nType: STATS\nFile: " + value + "\n\n", args.get()));
    EXPECT_EQ(value, std::string(args->values[TV_MGMT_F_File]));
}

// The mask tells which fields were given: 8 for Rate, 32 for Adaptive and 16 for MinRate, so all
// three make 56. Priority adds no bit; it only picks policy 1 or 2 under Adaptive, with 2 when it
// is absent. Fixed gives 0 and Trickle 3. A message with no field still makes a call, with mask 0.
TEST(MgmtProcess, ActsOnRateAndCancel) {
    struct Case {
        const char* what;
        std::string fields;
        int result;
        bool called;
        Rate_call call;
        const char* line;
    };
    // A bad field stops the whole change: in "bad minimum" the valid Rate of 5 isn't passed on
    // either. The two long rates sit on each side of the 64-bit limit, 2^64 - 1 accepted and 2^64
    // refused.
    const Case cases[] = {
        {"rate only", "Rate: 1000\n", 0, true, {8, 1000, 0, 0, "ctx"}, nullptr},
        {"all three", "Rate: 10\nMinRate: 2\nAdaptive: Trickle\n", 0, true, {56, 10, 2, 3, "ctx"}, nullptr},
        {"fixed", "Adaptive: Fixed\n", 0, true, {32, 0, 0, 0, "ctx"}, nullptr},
        {"adaptive priority 1", "Adaptive: Adaptive\nPriority: 1\n", 0, true, {32, 0, 0, 1, "ctx"}, nullptr},
        {"adaptive priority 2", "Adaptive: Adaptive\nPriority: 2\n", 0, true, {32, 0, 0, 2, "ctx"}, nullptr},
        {"adaptive no priority", "Adaptive: Adaptive\n", 0, true, {32, 0, 0, 2, "ctx"}, nullptr},
        {"no field", "", 0, true, {0, 0, 0, 0, "ctx"}, nullptr},
        {"letter after the digits", "Rate: 100k\n", 0xB004, false, {}, "Bad management RATE Rate: field '100k'"},
        {"signed rate", "Rate: -5\n", 0xB004, false, {}, "Bad management RATE Rate: field '-5'"},
        {"rate past 64 bits",
         "Rate: 18446744073709551616\n",
         0xB004,
         false,
         {},
         "Bad management RATE Rate: field '18446744073709551616'"},
        {"largest rate", "Rate: 18446744073709551615\n", 0, true, {8, UINT64_MAX, 0, 0, "ctx"}, nullptr},
        {"bad minimum", "Rate: 5\nMinRate: 1 \n", 0xB004, false, {}, "Bad management RATE MinRate: field '1 '"},
        {"policy in lower case", "Adaptive: fixed\n", 0xB004, false, {}, "Bad management RATE Adaptive: field 'fixed'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Args args = New_args();
        // Each field line brings its own line end, so the last "\n" forms the closing empty line,
        // even when there are no fields.
        ASSERT_EQ(0, Read("DREXMGR 2\nType: RATE\n" + c.fields + "\n", args.get()));
        Recording_receiver receiver;
        Sync_logger logger("Xfer/1");
        LogCapture log;
        EXPECT_EQ(c.result, Process_mgmt_message(&logger, args.get(), &receiver, "ctx"));
        // Must be an ASSERT, since calls[0] is read below and would be out of range if no call had
        // come.
        ASSERT_EQ(c.called ? 1u : 0u, receiver.calls.size());
        if (c.called) {
            const Rate_call& got = receiver.calls[0];
            EXPECT_EQ(c.call.mask, got.mask);
            EXPECT_EQ(c.call.rate, got.rate);
            EXPECT_EQ(c.call.min_rate, got.min_rate);
            EXPECT_EQ(c.call.policy, got.policy);
            EXPECT_EQ(c.call.context, got.context);
        }
        if (c.line) {
            // The prefix comes from the name given to the logger above.
            EXPECT_TRUE(log.Has(std::string("[Xfer/1] ") + c.line)) << log.Text();
        }
    }
}

TEST(MgmtProcess, CancelAndOtherCommands) {
    // Shared by all cases, so the single check after the loop covers every command. The Rate
    // fields in CANCEL and STATS show that a rate alone doesn't trigger a change.
    Recording_receiver receiver;
    struct Case {
        const char* text;
        int result;
    };
    const Case cases[] = {
        {"DREXMGR 2\nType: CANCEL\nRate: 5\n\n", 0xB012},
        {"DREXMGR 2\nType: STATS\nRate: 5\n\n", 0},
        {"DREXMGR 2\nType: DONE\n\n", 0},
    };
    for (const Case& c : cases) {
        Args args = New_args();
        ASSERT_EQ(0, Read(c.text, args.get()));
        // These commands must also work with a null logger and a null context.
        EXPECT_EQ(c.result, Process_mgmt_message(nullptr, args.get(), &receiver, nullptr)) << c.text;
    }
    EXPECT_TRUE(receiver.calls.empty());
}
