// The transfer channel's reader of DREXMGR management messages: a strict
// parser of one message text into the protocol's parsed record, and the
// channel's handling of the two commands it acts on, RATE and CANCEL.
//
// Stricter than the general reader: only version 2, nothing defaulted, the
// message must end with an empty line inside the text, a key must be one of
// the field names exactly (the last value of a repeated key wins), and a
// value must leave room for its terminator in its 4096-byte field.
//
// Thread rule: no state; any thread with its own record.
#pragma once

#include <cstdint>

#include "tvmgmt/tv_mgmt.h"

class Sync_logger;

// Results of Read_mgmt_message.
enum Mgmt_read_result : int {
    MGMT_READ_OK = 0,
    MGMT_READ_COMMAND_ERROR = 1,  // protocol, command or argument name
    MGMT_READ_BAD_LINE = 2,       // a malformed or unterminated line
};

// Results of Process_mgmt_message besides 0.
constexpr int32_t SYNC_ERR_BAD_RATE = 0xB004;
constexpr int32_t SYNC_ERR_CANCELLED = 0xB012;

// Bits of the rate change's mask, and its policies.
enum Mgmt_rate_mask : uint32_t {
    MGMT_RATE_TARGET = 8,
    MGMT_RATE_MIN = 16,
    MGMT_RATE_POLICY = 32,
};
enum Mgmt_rate_policy : int {
    MGMT_POLICY_FIXED = 0,
    MGMT_POLICY_ADAPTIVE_FIRST = 1,  // adaptive with priority 1
    MGMT_POLICY_ADAPTIVE = 2,        // adaptive with any other priority
    MGMT_POLICY_TRICKLE = 3,
};

// Who is told about a rate change (the transfer channel).
class Mgmt_rate_receiver {
public:
    virtual ~Mgmt_rate_receiver() = default;
    virtual void Change_rate(uint32_t mask, uint64_t rate, uint64_t min_rate, int policy, const char* context) = 0;
};

// Reads the message in [begin, end) into args: a Mgmt_read_result; errors
// are written to the process log. White space only gives 0 and leaves args
// untouched.
[[nodiscard]] int Read_mgmt_message(const char* begin, const char* end, tv_mgmt_args* args);

// Acts on a read message: SYNC_ERR_CANCELLED for CANCEL; for RATE, the
// receiver is told the values found, or SYNC_ERR_BAD_RATE (logged, receiver
// not called) for a value that is not understood; 0 otherwise.
[[nodiscard]] int Process_mgmt_message(Sync_logger* logger, const tv_mgmt_args* args, Mgmt_rate_receiver* receiver,
                                       const char* context);
