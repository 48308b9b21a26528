// Strict reading of one management message and the RATE and CANCEL actions.
#include "mgmt_reader.h"

#include <cctype>
#include <cstring>
#include <string>

#include "peer_log.h"
#include "tvplatform/tv_log.h"

namespace {

constexpr char kHeader[] = "DREXMGR 2";
constexpr size_t kHeaderLength = sizeof kHeader - 1;
// The shortest text that can hold a message: the header, a line end and at
// least one more byte.
constexpr size_t kMinimumLength = 13;
// How much of the rest of the text a bad-line error shows.
constexpr int kShownBytes = 40;

bool Is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The index of a name in the command table, compared exactly; -1 when none.
int Command_index(const char* value) {
    for (unsigned i = 0; i < TV_MGMT_NUM_COMMANDS; ++i)
        if (std::strcmp(tv_mgmt_cmd2str(i), value) == 0) return static_cast<int>(i);
    return -1;
}

// The index of a key in the field table (same length, same case); -1 when
// none. The key is not terminated and may hold any byte.
int Field_index(const char* key, size_t length) {
    for (unsigned i = 0; i < TV_MGMT_NUM_FIELDS; ++i) {
        const char* name = tv_mgmt_field2str(i);
        if (std::strlen(name) == length && std::memcmp(name, key, length) == 0) return static_cast<int>(i);
    }
    return -1;
}

int Bad_line(const char* at, const char* end) {
    const int rest = static_cast<int>(end - at < kShownBytes ? end - at : kShownBytes);
    tv_log_err("management argument error, bad argument spec %.*s", rest, at);
    return MGMT_READ_BAD_LINE;
}

// An unsigned decimal number with nothing after it, within 64 bits.
bool Parse_decimal(const char* text, uint64_t& out) {
    if (!*text) return false;
    uint64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(*p - '0');
        // A number past 64 bits is not one the channel can apply.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    out = value;
    return true;
}

}  // namespace

int Read_mgmt_message(const char* begin, const char* end, tv_mgmt_args* args) {
    const char* p = begin;
    while (p < end && Is_blank(*p)) ++p;
    if (p >= end) return MGMT_READ_OK;
    for (auto& field : args->values) field[0] = '\0';

    const size_t length = static_cast<size_t>(end - p);
    size_t header_end = 0;
    if (length > kMinimumLength && std::memcmp(p, kHeader, kHeaderLength) == 0) {
        if (p[kHeaderLength] == '\n')
            header_end = kHeaderLength + 1;
        else if (p[kHeaderLength] == '\r' && p[kHeaderLength + 1] == '\n')
            header_end = kHeaderLength + 2;
    }
    if (header_end == 0) {
        const void* nl = std::memchr(p, '\n', length);
        const int shown = static_cast<int>(nl ? static_cast<const char*>(nl) - p : static_cast<ptrdiff_t>(length));
        tv_log_err("management command error, unknown protocol %.*s", shown, p);
        return MGMT_READ_COMMAND_ERROR;
    }
    args->version = 2;
    p += header_end;

    for (;;) {
        if (p < end && (*p == '\n' || *p == '\r')) {
            const char* type = args->values[TV_MGMT_F_Type];
            if (!type[0]) {
                tv_log_err("management command error, no \"Type:\" line");
                return MGMT_READ_COMMAND_ERROR;
            }
            const int command = Command_index(type);
            if (command < 0) {
                tv_log_err("management command error, unknown command %s", type);
                return MGMT_READ_COMMAND_ERROR;
            }
            args->command = command;
            return MGMT_READ_OK;
        }
        // A line must end inside the text: a message without its closing
        // empty line is refused here too.
        const char* nl =
            p < end ? static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p))) : nullptr;
        if (!nl) return Bad_line(p, end);
        const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<size_t>(nl - p)));
        if (!colon || colon + 1 >= nl || colon[1] != ' ') return Bad_line(p, end);
        const char* value = colon + 2;
        size_t value_length = static_cast<size_t>(nl - value);
        if (value_length > 0 && value[value_length - 1] == '\r') --value_length;
        // The field keeps its terminator: 4095 value bytes at most.
        if (value_length >= TV_MGMT_VALUE_SIZE) return Bad_line(p, end);
        const int field = Field_index(p, static_cast<size_t>(colon - p));
        if (field < 0) {
            tv_log_err("management command error, unknown argument name %.*s", static_cast<int>(colon - p), p);
            return MGMT_READ_COMMAND_ERROR;
        }
        std::memcpy(args->values[field], value, value_length);
        args->values[field][value_length] = '\0';
        p = nl + 1;
    }
}

int Process_mgmt_message(Sync_logger* logger, const tv_mgmt_args* args, Mgmt_rate_receiver* receiver,
                         const char* context) {
    if (args->command == TV_MGMT_CANCEL) return SYNC_ERR_CANCELLED;
    if (args->command != TV_MGMT_RATE) return 0;

    uint32_t mask = 0;
    uint64_t rate = 0, min_rate = 0;
    int policy = MGMT_POLICY_FIXED;
    const char* rate_text = args->values[TV_MGMT_F_Rate];
    if (rate_text[0]) {
        if (!Parse_decimal(rate_text, rate)) {
            PEER_LOG(logger, SYNC_LOG_ERROR) << "Bad management RATE Rate: field '" << rate_text << "'";
            return SYNC_ERR_BAD_RATE;
        }
        mask |= MGMT_RATE_TARGET;
    }
    const char* min_text = args->values[TV_MGMT_F_MinRate];
    if (min_text[0]) {
        if (!Parse_decimal(min_text, min_rate)) {
            PEER_LOG(logger, SYNC_LOG_ERROR) << "Bad management RATE MinRate: field '" << min_text << "'";
            return SYNC_ERR_BAD_RATE;
        }
        mask |= MGMT_RATE_MIN;
    }
    const char* adaptive = args->values[TV_MGMT_F_Adaptive];
    if (adaptive[0]) {
        if (std::strcmp(adaptive, "Fixed") == 0) {
            policy = MGMT_POLICY_FIXED;
        } else if (std::strcmp(adaptive, "Adaptive") == 0) {
            policy = std::strcmp(args->values[TV_MGMT_F_Priority], "1") == 0 ? MGMT_POLICY_ADAPTIVE_FIRST
                                                                             : MGMT_POLICY_ADAPTIVE;
        } else if (std::strcmp(adaptive, "Trickle") == 0) {
            policy = MGMT_POLICY_TRICKLE;
        } else {
            PEER_LOG(logger, SYNC_LOG_ERROR) << "Bad management RATE Adaptive: field '" << adaptive << "'";
            return SYNC_ERR_BAD_RATE;
        }
        mask |= MGMT_RATE_POLICY;
    }
    if (receiver) receiver->Change_rate(mask, rate, min_rate, policy, context);
    return 0;
}
