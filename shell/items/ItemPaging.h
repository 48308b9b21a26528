// The paged listing the remote folders share: the listing options one
// enumerator keeps between its passes (made by its first pass, freed with
// the enumerator), the end of each pass (the next page, the folder limit of
// the extension settings with its one notice, the completion), and one
// whole pass over the next page for the families that list through a
// lister and an id maker.
//
// Thread rule: a listing's options are touched only by its enumeration's
// passes, which the enumerator runs one at a time on its worker thread; the
// item and the file system it lists through guard themselves.
#pragma once

#include <cstddef>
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

// The options of a listing's first page: that page size and prefetch
// choice, refreshed now when the folder's cached listing has expired.
Tavela::FileSystem::ListOptions firstListingPage(int32_t pageSize, bool prefetchDetails);

// Ends a pass that delivered pageCount children: raises the page number;
// when the folder limit is reached by a listing the file system has not
// finished, finishes it and asks the program to tell the user once. A
// finished listing, or a page that held no child, completes the
// enumeration.
void endListingPass(BaseItem* item, CEnumIDList* context, Tavela::FileSystem::ListOptions& options, size_t pageCount);

// One pass of a paged listing. The state comes from the enumerator (made
// from `first` on the first pass; without an enumerator every pass starts
// afresh). After the last page the pass only marks the enumerator complete.
// Otherwise it lists the next page, hands each child's id to the callback
// in the order listed and ends the pass as endListingPass does. AppErrors
// of the listing pass on to the caller.
void listNextPage(BaseItem* item, CEnumIDList* context, NseEnumCallback callback,
                  const Tavela::FileSystem::ListOptions& first, const PageLister& list, const ChildIdMaker& idOf);

}  // namespace Didez
