// The lock state of a selection of remote items, which the remote items'
// context menu and the command bar's lock commands both decide from, so the
// two always agree on what may be checked out, checked in, reverted,
// renamed and deleted.
//
// Thread rule: plain functions over the caller's items; the items' lock
// fields are read as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tavela {
namespace FileSystem {
class FSItem;
}  // namespace FileSystem
namespace Node {
namespace V3 {
struct FileLock;
}  // namespace V3
}  // namespace Node
}  // namespace Tavela

namespace Didez {

struct LockSummary {
    bool canRename = false;
    bool canDelete = false;
    bool canCheckOut = false;
    bool canCheckIn = false;
    uint64_t unlockedDeletable = 0;
    uint64_t checkOutCandidates = 0;
    uint64_t lockedHere = 0;       // mine, checked out under the given account
    uint64_t lockedElsewhere = 0;  // mine, checked out under another account
    uint64_t lockedByOthers = 0;
    uint64_t unlockedRenamable = 0;
    uint64_t unlockedWritable = 0;

    // Something of the selection is checked out by this user: revert applies.
    bool canRevert() const { return lockedHere + lockedElsewhere != 0; }
};

// The local environment file of a check-out, never itself checked out.
constexpr char kLockEnvSuffix[] = ".tavela-env";

// The summary of file-system items, lockedHere counting the user's locks
// taken under accountId.
LockSummary summarizeSelection(const std::vector<std::shared_ptr<Tavela::FileSystem::FSItem>>& items,
                               const std::string& accountId);
// The summary of checked-out entries: every lock is the user's own here.
LockSummary summarizeLocks(const std::vector<std::shared_ptr<Tavela::Node::V3::FileLock>>& locks);

}  // namespace Didez
