// Symbolic links: the actions a session may take on them, the effective
// action of one session (always skip on this platform), and the filter that
// the local file system's status queries ask whether a path whose components
// are symbolic links stays inside the docroot.
//
// Thread rule: a Sync_symlink_action is built by the session's constructor and
// only read afterwards. A Symlink_filter holds no state that changes after
// construction apart from its logger, whose lines are serialised by the
// logger's own mutex; it may be asked from any thread of its session.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "sync_logger.h"

class Sync_session_params;
struct tv_uac_user_options;

enum Sync_symlink_action_value : int32_t {
    SYMLINK_NONE = 0,  // refused by the server side's configuration
    SYMLINK_SKIP = 1,
    SYMLINK_CREATE = 2,
    SYMLINK_FOLLOW = 3,
    SYMLINK_FOLLOW_WIDE = 4,
};

// The engine-wide action the file-system node layer reads.
constexpr int32_t Sync_static_symlink_action = SYMLINK_FOLLOW_WIDE;

// The name printed in the logs, empty for an unknown value.
const char* Symlink_action_name(int32_t action);

// Lowers the session's symlinks text in place, logs "Requested symlink
// action: '<value>'" and answers skip for every value.
[[nodiscard]] int32_t Requested_symlink_action(Sync_session_params& params);

// The effective symbolic-link handling of one session.
class Sync_symlink_action {
public:
    // user_options: the configured user's option set, or null.
    Sync_symlink_action(Sync_session_params& params, const tv_uac_user_options* user_options, bool is_responder);
    ~Sync_symlink_action();
    Sync_symlink_action(const Sync_symlink_action&) = delete;
    Sync_symlink_action& operator=(const Sync_symlink_action&) = delete;

    uint8_t is_responder;
    std::pair<uint8_t, std::string> side;  // is_responder and the direction in lower case
    int32_t action;
    std::unique_ptr<int32_t> flags;  // none unless a later stage sets it
};

// The name other layers know the session's record by.
using Symlink_action = Sync_symlink_action;

// "Symlink action: '<name>'"
std::ostream& Print_symlink_action(std::ostream& out, int32_t action);
std::ostream& Print_symlink_action(std::ostream& out, const Sync_symlink_action& holder);

namespace Tavela {
namespace Sync {

// Whether a path may be used when symbolic links are involved.
class Symlink_filter {
public:
    virtual ~Symlink_filter();
    Symlink_filter(const Symlink_filter&) = delete;
    Symlink_filter& operator=(const Symlink_filter&) = delete;

    virtual bool Allows_target(const std::string& path, int32_t kind) const = 0;
    virtual bool Docroot_is_constraint() const = 0;

    // Whether path (and each symbolic link met in its components below the
    // docroot, followed link by link) stays inside the docroot. Throws
    // std::runtime_error for a docroot or a path component too long for
    // the path buffers.
    bool Path_allowed(const std::string& path);
    // Whether path is the docroot itself (logged as followed widely).
    bool Is_docroot(const std::string& path);

    const std::string& Docroot() const { return docroot_; }

    // Links followed one after another before a path is refused.
    static constexpr int32_t MAX_LINK_DEPTH = 20;

protected:
    explicit Symlink_filter(const std::string& docroot);

    bool Check_under_docroot(const std::string& path);
    bool Check_component(std::string& path, size_t capacity, int32_t depth);
    bool Check_link_target(std::string& path, size_t capacity, const std::string& target, int32_t depth);

    std::string docroot_;
    std::string docroot_slash_;  // docroot with a trailing "/"
    Sync_logger logger_;
};

// A local docroot: targets must lie within it.
class Symlink_filter_direct : public Symlink_filter {
public:
    explicit Symlink_filter_direct(const std::string& docroot) : Symlink_filter(docroot) {}
    bool Allows_target(const std::string& path, int32_t kind) const override;
    bool Docroot_is_constraint() const override { return true; }
};

// A docroot of a storage provider: a target is allowed when it can be
// reached (stat following links); the docroot is no constraint.
class Symlink_filter_trap : public Symlink_filter {
public:
    explicit Symlink_filter_trap(const std::string& docroot) : Symlink_filter(docroot) {}
    bool Allows_target(const std::string& path, int32_t kind) const override;
    bool Docroot_is_constraint() const override { return false; }
};

}  // namespace Sync
}  // namespace Tavela
