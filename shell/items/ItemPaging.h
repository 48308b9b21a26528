// The paging of a remote folder's listing: the listing options that live
// with one enumeration (created by its first pass, freed with the
// enumerator) and the end of each pass: the next page, the folder limit of
// the extension settings with its one notice, and the completion.
//
// Thread rule: a listing's options are touched only by its enumeration's
// passes, which the enumerator runs one at a time.
#pragma once

#include <cstdint>

#include "IFileSystemHandler.h"

class CEnumIDList;

namespace Didez {

class BaseItem;

// The options kept in the enumeration's context, made on the first pass
// with that page size and prefetch choice; without a context, local (a
// single pass).
Tavela::FileSystem::ListOptions& listingPaging(CEnumIDList* context, int32_t pageSize, bool prefetchDetails,
                                               Tavela::FileSystem::ListOptions& local);

// Ends a pass that delivered children of a page: raises the page number;
// when the folder limit ("fs.list.limit", 0 for none) is reached, finishes
// the listing and asks the program to tell the user once. A finished
// listing, or a page that held no child, completes the enumeration.
void endListingPass(BaseItem* item, CEnumIDList* context, Tavela::FileSystem::ListOptions& options, size_t pageCount);

}  // namespace Didez
