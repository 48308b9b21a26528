// Management message texts through the transfer channel's strict reader and
// its RATE and CANCEL handling: results stay within their sets, every field
// keeps its terminator, and a receiver is told only about a RATE message
// whose values were all understood.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "mgmt_reader.h"

namespace {

class Counting_receiver : public Mgmt_rate_receiver {
public:
    void Change_rate(uint32_t mask, uint64_t, uint64_t, int policy, const char*) override {
        FUZZ_CHECK((mask & ~uint32_t{MGMT_RATE_TARGET | MGMT_RATE_MIN | MGMT_RATE_POLICY}) == 0);
        FUZZ_CHECK(policy >= MGMT_POLICY_FIXED && policy <= MGMT_POLICY_TRICKLE);
        ++calls;
    }
    int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    static std::unique_ptr<tv_mgmt_args> args(new tv_mgmt_args);
    tv_mgmt_init_args(args.get());
    // A heap copy of exactly the input, not terminated.
    std::unique_ptr<char[]> text(new char[size ? size : 1]);
    if (size) std::memcpy(text.get(), data, size);
    const int read = Read_mgmt_message(text.get(), text.get() + size, args.get());
    FUZZ_CHECK(read == MGMT_READ_OK || read == MGMT_READ_COMMAND_ERROR || read == MGMT_READ_BAD_LINE);
    for (const auto& field : args->values) FUZZ_CHECK(std::memchr(field, '\0', TV_MGMT_VALUE_SIZE) != nullptr);
    if (read != MGMT_READ_OK) return 0;
    FUZZ_CHECK(args->command >= 0 && args->command < TV_MGMT_NUM_COMMANDS);
    Counting_receiver receiver;
    const int rc = Process_mgmt_message(nullptr, args.get(), &receiver, "fuzz");
    FUZZ_CHECK(rc == 0 || rc == SYNC_ERR_BAD_RATE || rc == SYNC_ERR_CANCELLED);
    FUZZ_CHECK(receiver.calls == (rc == 0 && args->command == TV_MGMT_RATE ? 1 : 0));
    return 0;
}
