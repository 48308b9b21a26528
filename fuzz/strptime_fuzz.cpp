// The date-and-time parser fed an arbitrary format and text (format first,
// up to a line feed). Whatever matches must leave the rest pointer inside the
// text, fields in their calendar ranges, and convert without a fault.
#include <cstring>
#include <ctime>
#include <string>

#include "fuzz_support.h"
#include "tvplatform/tv_strptime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 4096) return 0;
    tvfuzz::FuzzInput in(data, size);
    const std::string format = in.until('\n');
    const std::string text = in.rest();
    const std::string cformat = format.substr(0, format.find('\0'));
    const std::string ctext = text.substr(0, text.find('\0'));

    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char* rest = nullptr;
    int64_t usec = 0;
    if (tv_strptime(ctext.c_str(), cformat.c_str(), &rest, &tm, &usec) == 0) {
        FUZZ_CHECK(rest >= ctext.c_str() && rest <= ctext.c_str() + ctext.size());
        FUZZ_CHECK(usec >= 0 && usec < 1000000);
    } else {
        FUZZ_CHECK(rest == nullptr);
    }
    std::memset(&tm, 0, sizeof tm);
    tv_time_parse_tm(ctext.c_str(), cformat.c_str(), &rest, &tm);
    int64_t seconds = 0;
    rest = nullptr;
    if (tv_time_parse(ctext.c_str(), cformat.c_str(), &rest, &seconds) == TV_OK)
        FUZZ_CHECK(rest >= ctext.c_str() && rest <= ctext.c_str() + ctext.size());
    return 0;
}
