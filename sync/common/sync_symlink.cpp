// Symbolic-link actions and the symbolic-link filter (see sync_symlink.h).
#include "sync_symlink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <stdexcept>

#include "sync_file_helpers.h"
#include "sync_params.h"
#include "tvplatform/tv_path.h"
#include "tvplatform/tv_str.h"

namespace {

// Largest path the buffers hold, and the largest component or docroot that
// still leaves room for a join.
constexpr size_t PATH_CAPACITY = TV_PATH_MAX;
constexpr size_t MAX_DOCROOT = TV_PATH_MAX - 1;
constexpr size_t MAX_COMPONENT = TV_PATH_MAX - 2;

std::string Lowered(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string Join(const std::string& dir, const std::string& name) {
    char out[TV_PATH_MAX];
    if (tv_path_join(dir.c_str(), name.c_str(), out, sizeof out) != 0) return std::string();
    return out;
}

// Whether every component of path exists and none is a symbolic link, told
// by one resolution that refuses any link. False when it cannot tell at
// once (a link, a missing or unreadable component, a kernel without the
// call): the component walk then decides, as it always did.
bool Resolves_without_links(const std::string& path) {
#if defined(__linux__) && defined(SYS_openat2)
    std::string plain = path;
    // A trailing separator would make a file's path fail as no directory.
    while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, AT_FDCWD, plain.c_str(), &how, sizeof how);
    if (fd < 0) return false;
    close(static_cast<int>(fd));
    return true;
#else
    (void)path;
    return false;
#endif
}

}  // namespace

const char* Symlink_action_name(int32_t action) {
    switch (action) {
    case SYMLINK_SKIP: return "skip";
    case SYMLINK_CREATE: return "create";
    case SYMLINK_FOLLOW: return "follow";
    case SYMLINK_FOLLOW_WIDE: return "follow_wide";
    default: return "";
    }
}

std::ostream& Print_symlink_action(std::ostream& out, int32_t action) {
    return out << "Symlink action: '" << Symlink_action_name(action) << "'";
}

std::ostream& Print_symlink_action(std::ostream& out, const Sync_symlink_action& holder) {
    return Print_symlink_action(out, holder.action);
}

int32_t Requested_symlink_action(Sync_session_params& params) {
    params.symlinks = Lowered(params.symlinks);
    Sync_logger logger("Sync_symlink_action");
    SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "Requested symlink action: '" << params.symlinks << "'";
    // This platform skips symbolic links whatever was asked for.
    return SYMLINK_SKIP;
}

Sync_symlink_action::Sync_symlink_action(Sync_session_params& params, const tv_uac_user_options* user_options,
                                         bool responder)
    : is_responder(responder ? 1 : 0), side(is_responder, Lowered(params.direction)), action(SYMLINK_NONE) {
    action = Requested_symlink_action(params);
    Sync_logger logger("Sync_symlink_action");
    if (is_responder && user_options) {
        SYNC_LOG(&logger, SYNC_LOG_NORMAL)
            << "Symlink action: '" << Symlink_action_name(action) << "', adjusted platform-wise and per configuration";
    } else {
        SYNC_LOG(&logger, SYNC_LOG_NORMAL) << "Symlink action: '" << Symlink_action_name(action) << "'";
    }
}

Sync_symlink_action::~Sync_symlink_action() = default;

namespace Tavela {
namespace Sync {

Symlink_filter::Symlink_filter(const std::string& docroot)
    : docroot_(docroot),
      docroot_slash_(docroot.empty() || docroot.back() == '/' ? docroot : docroot + "/"),
      logger_("Symlink_filter") {}

Symlink_filter::~Symlink_filter() = default;

bool Symlink_filter::Path_allowed(const std::string& given) {
    std::string path = Sync_canonical_path(given);
    if (path.empty() || path.back() != '/') path += "/";
    if (!Docroot_is_constraint()) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Docroot currently not a constraint on a cloud system";
        return true;
    }
    if (docroot_.empty()) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Empty docroot not a constraint";
        return true;
    }
    if (docroot_ == "/") {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Docroot being '" << docroot_ << "' not a constraint";
        return true;
    }
    if (path.size() < docroot_.size()) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
            << "Skipping path '" << path << "' shorter than docroot '" << docroot_ << "'";
        return false;
    }
    if (path == docroot_ || path == docroot_slash_) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Docroot '" << path << "' not to be skipped";
        return true;
    }
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Checking '" << path
                                        << "' for any (post-docroot) intermediate symlink pointing to outside docroot '"
                                        << docroot_ << "'";
    return Check_under_docroot(path);
}

bool Symlink_filter::Is_docroot(const std::string& path) {
    if (path == docroot_ || path == docroot_slash_) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Following docroot '" << path << "' widely/unconditionally";
        return true;
    }
    return false;
}

bool Symlink_filter::Check_under_docroot(const std::string& path) {
    if (docroot_.size() >= MAX_DOCROOT) throw std::runtime_error("Docroot too long");
    // The docroot must be followed by a separator (or end the path): "/data"
    // never covers "/database".
    const bool under = path.compare(0, docroot_.size(), docroot_) == 0 &&
                       (path.size() == docroot_.size() || path[docroot_.size()] == '/' || docroot_.back() == '/');
    if (!under) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
            << "Skipping '" << path << "' not beginning with docroot '" << docroot_ << "'";
        return false;
    }
    // A path without any link (the usual case) needs no walk: the walk would
    // find each component a plain one.
    if (Resolves_without_links(path)) return true;
    std::string current = docroot_;
    size_t at = docroot_.size();
    while (at < path.size()) {
        while (at < path.size() && path[at] == '/') ++at;
        if (at >= path.size()) break;
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(at, end - at);
        if (component.size() > MAX_COMPONENT) throw std::runtime_error("Ultra long path segment");
        current = Join(current, component);
        if (current.empty()) throw std::runtime_error("Ultra long path segment");
        if (!Check_component(current, PATH_CAPACITY, 1)) return false;
        at = end;
    }
    return true;
}

bool Symlink_filter::Check_component(std::string& path, size_t capacity, int32_t depth) {
    if (depth > MAX_LINK_DEPTH) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
            << "Stop at intermediate '" << path << "' of path with deep levels[" << depth << "] of chained symlinks";
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        const int code = errno;
        if (code == ENOENT || code == ENOTDIR) return true;
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Failed[" << code << "] to stat '" << path << "'";
        return false;
    }
    if (!S_ISLNK(st.st_mode)) return true;
    char target[TV_PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n < 0) {
        const int code = errno;
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Failed[" << code << "] to stat '" << path << "'";
        return false;
    }
    target[n] = '\0';
    return Check_link_target(path, capacity, target, depth);
}

bool Symlink_filter::Check_link_target(std::string& path, size_t capacity, const std::string& given_target,
                                       int32_t depth) {
    SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Checking intermediate '" << path << "' --> symlink target '" << given_target
                                        << "'";
    std::string target = given_target;
    bool chain_checked = false;
    if (tv_path_is_relative(target.c_str())) {
        char parent[TV_PATH_MAX];
        std::string resolved;
        if (tv_path_parent(path.c_str(), parent, sizeof parent) >= 0) resolved = Join(parent, target);
        if (resolved.empty()) {
            SYNC_LOG(&logger_, SYNC_LOG_NORMAL) << "Skipping '" << path << "' --> symlink target '" << target
                                                << "' outside docroot '" << docroot_ << "'";
            return false;
        }
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
            << "Relative symlink target '" << target << "' normalized to '" << resolved << "'";
        std::string probe = resolved;
        if (!Check_component(probe, capacity, depth + 1)) return false;
        target = resolved;
        // The resolved path's chain was just followed at depth + 1; following
        // it a second time would give the same answer and double the work of
        // every relative link in a chain.
        chain_checked = true;
    }
    if (!Allows_target(target, 0)) {
        SYNC_LOG(&logger_, SYNC_LOG_NORMAL)
            << "Skipping '" << path << "' --> symlink target '" << target << "' outside docroot '" << docroot_ << "'";
        return false;
    }
    path = target.size() < capacity ? target : target.substr(0, capacity - 1);
    return chain_checked || Check_component(path, capacity, depth + 1);
}

bool Symlink_filter_direct::Allows_target(const std::string& path, int32_t /*kind*/) const {
    const std::string canonical = Sync_canonical_path(path);
    if (canonical == docroot_) return true;
    return canonical.compare(0, docroot_slash_.size(), docroot_slash_) == 0;
}

bool Symlink_filter_trap::Allows_target(const std::string& path, int32_t /*kind*/) const {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

}  // namespace Sync
}  // namespace Tavela
