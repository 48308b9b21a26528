// The filter-list compiler and matcher with both the rules and the paths
// from the fuzzer: lines before an empty line are rules ("+ pattern" or
// "- pattern"), the lines after it paths. Compiling must reject or accept
// without a fault, and matching must answer one of its documented codes,
// the same for a path asked twice. The plain wildcard test takes the first
// path line as the name and the second as the spec.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 8192) return 0;
    tvfuzz::FuzzInput in(data, size);
    const int flags = in.byte();
    std::vector<std::string> rules, paths;
    for (;;) {
        std::string line = in.until('\n');
        if (line.empty()) break;
        rules.push_back(line.substr(0, line.find('\0')));
        if (rules.size() > 32) break;
    }
    while (!in.empty() && paths.size() < 32) {
        std::string line = in.until('\n');
        paths.push_back(line.substr(0, line.find('\0')));
    }

    tv_list* list = nullptr;
    FUZZ_CHECK(tv_list_create(&list, nullptr, nullptr) == TV_OK);
    int value = 1;
    for (const std::string& rule : rules) {
        const size_t blank = rule.find(' ');
        const std::string action = blank == std::string::npos ? rule : rule.substr(0, blank);
        const std::string pattern = blank == std::string::npos ? std::string() : rule.substr(blank + 1);
        int pos = -1;
        tv_err_t rc = tv_filter_list_add(list, action.c_str(), pattern.c_str(), value++, &pos);
        FUZZ_CHECK(rc == TV_OK || rc == TV_EINVAL || rc == TV_EILLUTFSTR);
        if (rc == TV_EINVAL && pos >= 0) FUZZ_CHECK(static_cast<size_t>(pos) <= pattern.size());
    }

    for (const std::string& raw : paths) {
        const std::string path = (raw.empty() || raw[0] != '/') ? "/" + raw : raw;
        for (int query : {TV_FILTER_QUERY_DIR, TV_FILTER_QUERY_FILE}) {
            int got = -1, got2 = -1;
            tv_err_t rc = tv_filter_list_match(list, query, path.c_str(), &got, flags & 1);
            FUZZ_CHECK(rc == TV_OK || rc == TV_EPATHMATCH || rc == TV_EILLUTFSTR || rc == TV_EINVAL);
            FUZZ_CHECK(got >= 0 && got < value);
            tv_err_t rc2 = tv_filter_list_match(list, query, path.c_str(), &got2, flags & 1);
            FUZZ_CHECK(rc2 == rc && got2 == got);
        }
    }

    // Each compiled rule matched on its own against each path.
    void* cursor = nullptr;
    while (const tv_filter_rule* rule = static_cast<const tv_filter_rule*>(tv_list_next(list, &cursor))) {
        for (const std::string& path : paths) {
            int pos = -1;
            tv_err_t rc = tv_filter_pattern_match(rule->pattern, rule->codes, TV_FILTER_QUERY_FILE, flags & 2 ? 1 : 0,
                                                  path.c_str(), &pos);
            if (rc != TV_EILLUTFSTR && pos >= 0) FUZZ_CHECK(static_cast<size_t>(pos) <= path.size());
        }
    }
    tv_list_destroy(&list);

    // A rule without "/" decides a name below a folder exactly as the
    // matcher does on the name alone, whatever short cuts the list takes.
    for (const std::string& rule : rules) {
        const size_t blank = rule.find(' ');
        if (blank == std::string::npos) continue;
        const std::string pattern = rule.substr(blank + 1);
        if (pattern.find('/') != std::string::npos) continue;
        tv_list* one = nullptr;
        FUZZ_CHECK(tv_list_create(&one, nullptr, nullptr) == TV_OK);
        if (tv_filter_list_add(one, "-", pattern.c_str(), 1, nullptr) == TV_OK) {
            const tv_filter_rule* compiled = static_cast<const tv_filter_rule*>(one->head->data);
            for (const std::string& name : paths) {
                if (name.find('/') != std::string::npos) continue;
                const std::string path = "/top/" + name;
                tv_err_t alone = tv_filter_pattern_match(compiled->pattern, compiled->codes, TV_FILTER_QUERY_FILE, 1,
                                                         name.c_str(), nullptr);
                tv_err_t listed = tv_filter_list_match(one, TV_FILTER_QUERY_FILE, path.c_str(), nullptr, 1);
                if (alone == TV_EILLUTFSTR) {
                    FUZZ_CHECK(listed == TV_EILLUTFSTR);
                } else if (compiled->kind == TV_FILTER_PLAIN || compiled->kind == TV_FILTER_TRAILING_STAR) {
                    FUZZ_CHECK(listed == (alone == TV_OK ? TV_EPATHMATCH : TV_OK));
                }
            }
        }
        tv_list_destroy(&one);
    }

    if (paths.size() >= 2)
        TV_IGNORE_RESULT(tv_path_match_spec(paths[0].c_str(), paths[1].c_str()),
                         "the fuzzer only drives the code; every result is allowed");
    return 0;
}
