// The lock state of a selection (see LockSummary.h).
#include "LockSummary.h"

#include "FSItem.h"
#include "ItemKeys.h"
#include "StringUtils.h"
#include "node/FileLock.h"

namespace Didez {

namespace {

// Reduces a selection to counters and then to the four permissions the commands read.
// summarizeSelection walks the items once, sorting each into unlocked, locked by the user or
// locked by others, and derives the permissions by comparing the counters with the selection's
// size. summarizeLocks fills the same structure from check-out entries alone.
constexpr char kPropIsLocal[] = "is_local";

}  // namespace

LockSummary summarizeSelection(const std::vector<std::shared_ptr<Tavela::FileSystem::FSItem>>& items,
                               const std::string& accountId) {
    LockSummary s;
    for (const auto& item : items) {
        if (!item) continue;
        // A file only the user's disk holds has nothing on the server to lock.
        if (item->type() == kItemTypeFile && item->supportsFileLocks() &&
            !Tavela::Foundation::endsWith(item->path(), kLockEnvSuffix) && item->getProp(kPropIsLocal) != "true")
            ++s.checkOutCandidates;
        // The candidate count above ignores locks, so a file already checked out can still be a
        // candidate.
        if (!item->isLocked()) {
            if (item->canRename()) ++s.unlockedRenamable;
            if (item->isWritable()) ++s.unlockedWritable;
            if (item->canDelete()) ++s.unlockedDeletable;
        } else if (item->isLockedBySelf()) {
            const auto lock = item->fileLock();
            // A lock without tags was not taken by this client: it counts
            // nowhere.
            if (lock && lock->tags) {
                if (lock->tags->accountId == accountId)
                    ++s.lockedHere;
                else
                    ++s.lockedElsewhere;
            }
        } else {
            ++s.lockedByOthers;
        }
    }
    // Null items count here although the loop skipped them, so one null entry rules out delete,
    // rename and check-out.
    const uint64_t n = items.size();
    // All items must be unlocked and deletable: one deletable file next to one locked by the user
    // gives 1 of 2, so no delete.
    s.canDelete = n > 0 && s.unlockedDeletable == n && s.lockedByOthers == 0;
    s.canRename = n == 1 && s.unlockedRenamable == 1 && s.lockedByOthers == 0;
    // With an empty selection the first two comparisons hold as 0 == 0; the last one, 0 != 0, is
    // what refuses it.
    s.canCheckOut = s.checkOutCandidates == n && s.unlockedWritable == n && s.lockedByOthers == 0 &&
                    s.lockedHere + s.lockedElsewhere != n;
    s.canCheckIn = s.lockedHere > 0 && s.lockedByOthers == 0;
    return s;
}

// canCheckOut, canRename and canDelete keep their false defaults, even though every entry counts
// as a candidate.
LockSummary summarizeLocks(const std::vector<std::shared_ptr<Tavela::Node::V3::FileLock>>& locks) {
    LockSummary s;
    s.checkOutCandidates = locks.size();
    s.lockedHere = locks.size();
    s.canCheckIn = !locks.empty();
    return s;
}

}  // namespace Didez
