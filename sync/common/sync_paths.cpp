// Path functions (see sync_paths.h).
#include "sync_paths.h"

#include <strings.h>
#include <unistd.h>
#include <stdexcept>

#include "tvplatform/tv_log.h"
#include "tvplatform/tv_path.h"

void Join_path_name(std::string& out, const std::string& dir, const std::string& name) {
    const size_t last = dir.find_last_not_of('/');
    out = last == std::string::npos ? std::string() : dir.substr(0, last + 1);
    const size_t first = name.find_first_not_of('/');
    if (first != std::string::npos) {
        out += '/';
        out.append(name, first, std::string::npos);
    } else if (out.empty()) {
        out = "/";
    }
}

std::string Canonical_path(const std::string& path) {
    if (path.empty()) return std::string();
    char buf[TV_PATH_MAX];
    if (path[0] != '/' && path[0] != '\\' && tv_path_is_relative(path.c_str())) {
        char cwd[TV_PATH_MAX];
        if (!getcwd(cwd, sizeof cwd)) return std::string();
        buf[0] = '\0';
        if (tv_path_join(cwd, path.c_str(), buf, sizeof buf) < 0) return std::string();
        return buf;
    }
    // "/"-absolute texts, drive-form texts and URLs are normalised as they
    // stand: here a leading "/" already names the root.
    if (tv_path_normalize(path.c_str(), buf, sizeof buf) < 0) return std::string();
    return buf;
}

std::string Get_parent_path(const std::string& path) {
    char buf[TV_PATH_MAX];
    if (tv_path_parent(path.c_str(), buf, sizeof buf) < 0) {
        tv_log_err("Get_parent_path: Invalid path %s", path.c_str());
        throw std::runtime_error("Invalid path");
    }
    return buf;
}

bool Is_path_within(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    std::string outer = Canonical_path(a);
    std::string inner = Canonical_path(b);
    if (outer.empty() || inner.empty()) return false;
    if (outer.back() != '/') outer += '/';
    if (inner.back() != '/') inner += '/';
    if (inner.size() < outer.size()) return false;
    // Drive-form paths come from file systems that ignore letter case.
    if (tv_path_has_drive(outer.c_str())) return strncasecmp(inner.c_str(), outer.c_str(), outer.size()) == 0;
    return inner.compare(0, outer.size(), outer) == 0;
}

bool Is_parent_path(const std::string& parent, const std::string& child) {
    if (parent.empty() || child.empty()) return false;
    std::string p = parent, c = child;
    if (c.back() == '/') c.pop_back();
    if (!p.empty() && p.back() == '/') p.pop_back();
    const size_t slash = c.rfind('/');
    const std::string dir = slash == std::string::npos ? c : c.substr(0, slash);
    return dir == p;
}

std::string Join_paths(const std::string& dir, const std::string& name) {
    char buf[TV_PATH_MAX];
    buf[0] = '\0';
    if (tv_path_join(dir.c_str(), name.c_str(), buf, sizeof buf) < 0) return std::string();
    return buf;
}
