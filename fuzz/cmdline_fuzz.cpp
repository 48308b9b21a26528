// The command-line splitter fed arbitrary UTF-16 lines (the input read as
// big-endian code units), and its quoter: every line that splits must quote
// back, argument by argument, into a line that splits into the very same
// arguments.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_cmdline.h"
#include "tvplatform/tv_str.h"

namespace {

std::vector<std::string> split(const std::u16string& line, bool* ok) {
    tv_err_t rc = TV_OK;
    int argc = 0;
    char** argv = tv_cmdline_split(line.c_str(), &argc, &rc);
    *ok = argv != nullptr;
    FUZZ_CHECK(*ok == (rc == TV_OK));
    if (!argv) return {};
    FUZZ_CHECK(argc > 0 && argv[argc] == nullptr);
    std::vector<std::string> out(argv, argv + argc);
    tv_cmdline_free(argv);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 8192) return 0;
    tvfuzz::FuzzInput in(data, size);
    std::u16string line;
    while (in.remaining() >= 2) {
        const char16_t unit = in.u16();
        if (unit == 0) break;
        line.push_back(unit);
    }
    bool ok = false;
    const std::vector<std::string> args = split(line, &ok);
    if (!ok) return 0;

    std::string joined;
    for (size_t i = 0; i < args.size(); ++i) {
        tv_err_t rc = TV_OK;
        char* quoted = tv_cmdline_quote(args[i].c_str(), i == 0, &rc);
        // Whatever the splitter gives, the quoter can carry.
        FUZZ_CHECK(quoted != nullptr);
        joined += quoted;
        joined += ' ';
        std::free(quoted);
    }
    size_t bytes = 0;
    FUZZ_CHECK(tv_utf8_to_wide(joined.c_str(), nullptr, &bytes) == TV_ERANGE);
    std::u16string wide(bytes / sizeof(char16_t), u'\0');
    FUZZ_CHECK(tv_utf8_to_wide(joined.c_str(), &wide[0], &bytes) == TV_OK);
    wide.resize(bytes / sizeof(char16_t) - 1);
    FUZZ_CHECK(split(wide, &ok) == args);
    FUZZ_CHECK(ok);
    return 0;
}
