// The levels of a Files account above its folders: the workspaces the user
// is a member of ("fls_workspace"), a workspace's home folder "Files" and
// its "Packages" folder ("fls_container"), the three package boxes
// ("fls_box"), and the packages of one box ("fls_packages").
//
// Thread rule: no state beyond the services of FilesBaseFS; every call runs
// on the caller's thread.
#pragma once

#include <string>

#include "FilesFS.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FilesWorkspaceFS : public FilesBaseFS {
public:
    // One page of workspaces (member, the user's own id). On page 1 the total
    // is the answer's count; a workspace without home folder or node is left
    // out and lowers a known total.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
};

class FilesContainerFS : public FilesBaseFS {
public:
    // The home folder "Files" (from the "fls" file system) and "Packages";
    // total 2, finished. AppError 0 naming the workspace when the home
    // folder answer holds no record.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
};

class FilesBoxFS : public FilesBaseFS {
public:
    // Inbox, Sent and Archived; finished.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
};

class PackagesFS : public FilesBaseFS {
public:
    static constexpr int32_t kMaxPerPage = 100;

    bool supportsGetItemById() override { return true; }
    // The status error (a 404 included) for an id the server does not know.
    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    // One page of the box's packages, newest sent first; a page size above
    // 100 is lowered to 100 in the caller's options.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    // One delete per package, in order.
    void del(const ItemList& items) override;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FilesWorkspaceFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesContainerFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesBoxFS)
TAVELA_CLASS_NAME(Tavela::FileSystem::PackagesFS)
