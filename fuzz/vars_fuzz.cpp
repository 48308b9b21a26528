// Variable substitution and the docroot containment test. Input: a first
// line with the docroot, a second with the path, then "name=value" lines up
// to an empty line, then the text to expand.
//
// Expansion must stay inside its destination and report the length it
// wrote. A path judged inside the docroot must normalise to the docroot's
// normal form or to a path under it.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_tree.h"
#include "tvplatform/tv_vars.h"

namespace {

void checkContainment(const std::string& docroot, const std::string& path) {
    if (tv_path_in_docroot(docroot.c_str(), path.c_str()) != TV_OK || docroot.empty()) return;
    char root[TV_PATH_MAX], target[TV_PATH_MAX];
    FUZZ_CHECK(tv_path_normalize(docroot.c_str(), root, sizeof root) == 0);
    FUZZ_CHECK(tv_path_normalize(path.c_str(), target, sizeof target) == 0);
    const size_t n = std::strlen(root);
    // The docroot written with a closing "/" is the same place without it.
    const bool same = std::strcmp(root, target) == 0 || std::string(target) + "/" == root;
    const bool under = std::strncmp(root, target, n) == 0 && (n > 0 && (root[n - 1] == '/' || target[n] == '/'));
    if (!same && !under) {
        std::fprintf(stderr, "docroot \"%s\" (normal \"%s\") let \"%s\" (normal \"%s\") in\n", docroot.c_str(), root,
                     path.c_str(), target);
    }
    FUZZ_CHECK(same || under);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 4096) return 0;
    tvfuzz::FuzzInput in(data, size);
    auto line = [&in] {
        std::string s = in.until('\n');
        return s.substr(0, s.find('\0'));
    };
    const std::string docroot = line();
    const std::string path = line();
    checkContainment(docroot, path);

    tv_tree* vars = nullptr;
    FUZZ_CHECK(tv_strtree_create(&vars) == TV_OK);
    for (int i = 0; i < 16; i++) {
        std::string def = line();
        if (def.empty()) break;
        size_t eq = def.find('=');
        if (eq == std::string::npos) continue;
        TV_IGNORE_RESULT(tv_strtree_set(vars, def.substr(0, eq).c_str(), def.substr(eq + 1).c_str()),
                         "a variable that cannot be stored is simply not expanded");
    }
    std::string source = in.rest();
    source = source.substr(0, source.find('\0'));
    for (size_t room : {size_t(1), size_t(16), size_t(600), size_t(8192)}) {
        std::vector<char> dest(room, '\x7f');
        size_t length = 0;
        tv_err_t rc = tv_expand_variables(source.c_str(), dest.data(), dest.size(), vars, &length);
        if (rc == TV_OK) {
            FUZZ_CHECK(length >= 1 && length <= room);
            FUZZ_CHECK(std::strlen(dest.data()) + 1 == length);
            // An expanded path is held to the docroot like any other.
            checkContainment(docroot, dest.data());
        } else {
            FUZZ_CHECK(dest[0] == '\x7f');  // written only on success
        }
    }
    TV_IGNORE_RESULT(tv_tree_free(vars, nullptr), "releasing memory or a library: nothing to recover");
    return 0;
}
