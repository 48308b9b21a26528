// The command-line option parser fed arbitrary arguments and option
// strings: the first line is the option string, the rest the arguments
// (separated by NUL bytes). Every call must answer a documented value, keep
// optind inside the argument list and point optarg into an argument.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_getopt.h"

namespace {

void silent(const char*) {}

bool inside(const char* p, const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (p >= a.c_str() && p <= a.c_str() + a.size()) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 4096) return 0;
    tvfuzz::FuzzInput in(data, size);
    std::string optstring = in.until('\n');
    optstring = optstring.substr(0, optstring.find('\0'));
    std::vector<std::string> args{"prog"};
    while (!in.empty() && args.size() < 64) args.push_back(in.until('\0'));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    int flag = 0;
    const tv_getopt_option longopts[] = {
        {"verbose", TV_NO_ARGUMENT, nullptr, 'v'},     {"output", TV_REQUIRED_ARGUMENT, nullptr, 'o'},
        {"level", TV_OPTIONAL_ARGUMENT, nullptr, 'l'}, {"set", TV_NO_ARGUMENT, &flag, 7},
        {"verify", TV_NO_ARGUMENT, nullptr, 'V'},      {nullptr, 0, nullptr, 0}};
    tv_getopt_state st;
    tv_getopt_init(&st);
    st.printer = silent;
    for (int calls = 0; calls < 200; calls++) {
        int index = -1;
        int c = tv_getopt_long(&st, argc, argv.data(), optstring.c_str(), longopts, &index);
        FUZZ_CHECK(st.optind >= 0 && st.optind <= argc);
        if (c == -1) break;
        FUZZ_CHECK(index >= -1 && index < 5);
        if (st.optarg) FUZZ_CHECK(inside(st.optarg, args));
    }
    return 0;
}
