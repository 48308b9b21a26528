// The engine's parameter-list parser fed arbitrary bytes as a host or peer
// might hand them over: the input's length is the list's length, so the
// parser must never read past it, whatever the zero bytes say; the first
// byte chooses the record and whether the list is validated.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "sync_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size == 0 || size > 100000) return 0;
    const uint8_t mode = data[0];
    // A heap copy of exactly the list, so that any read past it is caught.
    std::vector<char> list(data + 1, data + size);
    const int32_t len = static_cast<int32_t>(list.size());
    const char* text = list.empty() ? nullptr : list.data();
    const uint32_t units = Sync_mbuf_units;
    if (mode & 1) {
        Sync_session_params params({"- *.tmp"});
        params.Parse_init_string(text, len, (mode & 2) != 0);
        FUZZ_CHECK(params.filter_rules.size() >= 1);
        FUZZ_CHECK(params.filter_rules[0] == "- *.tmp");
        std::string message;
        int32_t code = 0;
        params.Get_error(message, code);
        params.Compute_pair_hash((mode & 4) != 0);
        FUZZ_CHECK(params.pair_hash.size() == 40);
    } else {
        Sync_instance_params params;
        params.Parse_init_string(text, len, (mode & 2) != 0);
        FUZZ_CHECK(Sync_mbuf_units >= SYNC_MBUF_UNITS_MIN);
    }
    Sync_mbuf_units = units;
    return 0;
}
