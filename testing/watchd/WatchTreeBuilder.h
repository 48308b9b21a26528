// Writes a daemon's watch tree the way the daemon does, through the layout's
// own writing operations: "snapshot 1 holds these files, snapshot 2 these".
// Each snapshot gets a new root; below it the watched directory is the
// child named by its absolute URI, and files and directories below that
// are named plainly. A node whose subtree is unchanged keeps its identifier
// (the new parent shares it); a changed one gets a new node version with the
// same origin, linked to the old one; an entry with another origin is a new
// object under the same name.
//
// Threads: one thread; the builder keeps the previous snapshot to compare.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Tavela {
namespace Testing {

class WatchTreeBuilder {
public:
    struct Entry {
        int64_t mtime = 0;
        bool directory = false;
        // Empty: the path names the object across snapshots.
        std::string origin;
    };
    // Paths relative to the watched directory ("a", "d/x"); parent
    // directories that are not listed are added with mtime 0.
    using Files = std::map<std::string, Entry>;

    // domain: the daemon's domain (the tree lives under "wtd:" + domain);
    // base: the watched directory's absolute path.
    WatchTreeBuilder(const std::string& db_spec, const std::string& domain, const std::string& base);

    // Writes the next snapshot and returns its version (0 for the first).
    // baseMtime is the watched directory's own mtime.
    int32_t AddSnapshot(const Files& files, int64_t baseMtime = 0);
    // The node identifier of a path (relative, "" for the watched
    // directory) in the latest snapshot.
    std::string Identifier(const std::string& path) const;

    static Entry File(int64_t mtime, const std::string& origin = "") { return Entry{mtime, false, origin}; }
    static Entry Dir(int64_t mtime, const std::string& origin = "") { return Entry{mtime, true, origin}; }

private:
    struct Written {
        std::string identifier;
        std::string origin;
        std::string signature;
        int32_t from;
    };

    std::string m_dbSpec;
    std::string m_domain;
    std::string m_base;
    int32_t m_version = -1;
    Written m_root;
    std::map<std::string, Written> m_written;
};

}  // namespace Testing
}  // namespace Tavela
