// The key-value client's DB spec parser fed arbitrary text. A spec that
// parses has a port and time-out in range and must make a spec again from its
// fields that parses to the same fields; a spec the client cannot use is
// refused by connect, with the parser's code, without any connection attempt.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvdb/tv_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 2048) return 0;
    const std::string spec = tvfuzz::asText(data, size);
    std::vector<char> type(spec.size() + 1), host(spec.size() + 1);
    int port = 0, timeout = 0;
    const tv_err_t parsed = tv_db_parse_spec(spec.c_str(), type.data(), host.data(), &port, &timeout);
    if (parsed != TV_OK) {
        FUZZ_CHECK(parsed == TV_EINVAL || parsed == TV_ERANGE);
        FUZZ_CHECK(port == 0 && timeout == 0);
        tv_db_ctx* ctx = nullptr;
        FUZZ_CHECK(tv_db_connect(spec.c_str(), nullptr, "fuzz", TV_DB_CONNECT_QUIET, &ctx) == parsed);
        FUZZ_CHECK(ctx == nullptr);
        return 0;
    }
    FUZZ_CHECK(port >= TV_DB_PORT_MIN && port <= TV_DB_PORT_MAX && timeout >= 0);
    FUZZ_CHECK(std::strlen(type.data()) <= spec.size() && std::strlen(host.data()) <= spec.size());
    const bool redis = std::strncmp(type.data(), "redis", 5) == 0;
    const bool spankv = std::strncmp(type.data(), "spankv", 6) == 0;
    if (!redis && !spankv) {
        tv_db_ctx* ctx = nullptr;
        FUZZ_CHECK(tv_db_connect(spec.c_str(), nullptr, "fuzz", TV_DB_CONNECT_QUIET, &ctx) == TV_EINVAL);
        FUZZ_CHECK(ctx == nullptr);
        return 0;
    }
    std::vector<char> made(spec.size() + 64);
    FUZZ_CHECK(tv_db_make_spec(made.data(), made.size(), redis ? TV_DB_TYPE_REDIS : TV_DB_TYPE_SPANKV, host.data(),
                               port, timeout) == TV_OK);
    std::vector<char> type2(made.size()), host2(made.size());
    int port2 = 0, timeout2 = 0;
    FUZZ_CHECK(tv_db_parse_spec(made.data(), type2.data(), host2.data(), &port2, &timeout2) == TV_OK);
    FUZZ_CHECK(std::strcmp(host2.data(), host.data()) == 0 && port2 == port && timeout2 == timeout);
    return 0;
}
