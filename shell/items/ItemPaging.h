// The paged listing the remote folders share: the listing state one
// enumerator keeps between its passes, and one pass over the next page
// (each child to its id, the listing limit, the end of the listing).
//
// Thread rule: a pass runs on its enumerator's worker thread and touches
// only that enumerator's state; the item and the file system it lists
// through guard themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "EnumIDList.h"
#include "IFileSystemHandler.h"

namespace Didez {

class BaseItem;

// The file-system paging options of one listing, kept by its enumerator.
class ListingState final : public NseEnumItemState {
public:
    explicit ListingState(const Tavela::FileSystem::ListOptions& first) : options(first) {}
    Tavela::FileSystem::ListOptions options;
};

using ChildList = std::vector<std::shared_ptr<Tavela::FileSystem::FSItem>>;
// Lists one page with the options (which the file system advances).
using PageLister = std::function<ChildList(Tavela::FileSystem::ListOptions&)>;
// The id a child is listed under; null leaves the child out.
using ChildIdMaker = std::function<PITEMID_CHILD(const std::shared_ptr<Tavela::FileSystem::FSItem>&)>;

// The listing limit of the settings ("fs.list.limit"): 0 for none. A value
// larger than a delivered count can ever be is clamped to the largest one,
// so it never turns into a small limit.
int32_t listLimit();

// One pass of a paged listing. The state comes from the enumerator (made
// from `first` on the first pass; without an enumerator every pass starts
// afresh). After the last page the pass only marks the enumerator complete.
// Otherwise it lists the next page, hands each child's id to the callback
// in the order listed, moves to the next page, ends the listing once the
// delivered count reached the limit (telling the user once, through the
// item's folder-limit notice) and marks the enumerator complete after the
// last page. AppErrors of the listing pass on to the caller.
void listNextPage(BaseItem* item, CEnumIDList* context, NseEnumCallback callback,
                  const Tavela::FileSystem::ListOptions& first, const PageLister& list, const ChildIdMaker& idOf);

}  // namespace Didez
