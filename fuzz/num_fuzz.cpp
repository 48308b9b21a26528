// Number parsing fed arbitrary text: the checked conversions with base
// detection and the plain ones. A value that parses must print as decimal
// text that parses to the same value, the end pointer must stay inside the
// text, and the 32-bit forms must agree with the 64-bit one.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "tvplatform/tv_num.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 512) return 0;
    const std::string text = tvfuzz::asText(data, size);
    const char* s = text.c_str();

    int64_t value = 0;
    const char* end = nullptr;
    tv_err_t rc = tv_str_to_number(s, &value, &end);
    if (end) FUZZ_CHECK(end >= s && end <= s + text.size());
    if (rc == TV_OK) {
        char printed[32];
        std::snprintf(printed, sizeof printed, "%" PRId64, value);
        int64_t again = 0;
        FUZZ_CHECK(tv_str_to_number(printed, &again, nullptr) == TV_OK && again == value);
        FUZZ_CHECK(tv_str_to_int64(s) == value);
    }

    int32_t i32 = 0;
    tv_err_t rc32 = tv_str_to_int32(s, &i32, &end);
    if (rc32 == TV_OK) {
        FUZZ_CHECK(rc == TV_OK && value == i32);
        FUZZ_CHECK(tv_str_to_int(s) == i32);
    } else if (rc == TV_OK) {
        FUZZ_CHECK(value < INT32_MIN || value > INT32_MAX);
    }
    uint32_t u32 = 0;
    if (tv_str_to_uint32(s, &u32, &end) == TV_OK) FUZZ_CHECK(rc == TV_OK && value >= 0 && value == u32);

    (void)tv_atoi(s);
    (void)tv_atol(s);
    (void)tv_atoll(s);
    (void)tv_atof(s);
    return 0;
}
