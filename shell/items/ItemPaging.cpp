// The paged listing of the remote folders (see ItemPaging.h).
#include "ItemPaging.h"

#include <limits>

#include "BaseItem.h"
#include "CoreApi.h"
#include "DriveSettings.h"
#include "ServiceContainer.h"

namespace Didez {

namespace {

// The enumerator's listing state, made from first when it has none yet.
ListingState& stateOf(std::unique_ptr<NseEnumItemState>& slot, const Tavela::FileSystem::ListOptions& first) {
    auto* state = dynamic_cast<ListingState*>(slot.get());
    if (!state) {
        slot = std::make_unique<ListingState>(first);
        state = static_cast<ListingState*>(slot.get());
    }
    return *state;
}

}  // namespace

int32_t listLimit() {
    const uint64_t limit = Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->getSettings()->fsListLimit;
    constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(limit > kLargest ? kLargest : limit);
}

Tavela::FileSystem::ListOptions firstListingPage(int32_t pageSize, bool prefetchDetails) {
    Tavela::FileSystem::ListOptions first;
    first.page = 1;
    first.perPage = pageSize;
    first.prefetchDetails = prefetchDetails;
    first.refreshIfExpired = true;
    return first;
}

void endListingPass(BaseItem* item, CEnumIDList* context, Tavela::FileSystem::ListOptions& options, size_t pageCount) {
    ++options.page;
    const int32_t limit = listLimit();
    // The notice is given by the pass that reaches the limit; that pass
    // finishes the listing, so no later pass gives it again. A listing the
    // file system finished at the limit was not cut: no notice.
    if (limit != 0 && !options.finished && options.offset >= limit) {
        options.finished = true;
        BaseItem::notifyListLimit(item, &options);
    }
    if (options.finished || pageCount == 0) CEnumIDList::SetComplete(context);
}

void listNextPage(BaseItem* item, CEnumIDList* context, NseEnumCallback callback,
                  const Tavela::FileSystem::ListOptions& first, const PageLister& list, const ChildIdMaker& idOf) {
    std::unique_ptr<NseEnumItemState> passOnly;
    Tavela::FileSystem::ListOptions& options = stateOf(context ? context->ItemState() : passOnly, first).options;
    if (options.finished) {
        CEnumIDList::SetComplete(context);
        return;
    }
    size_t delivered = 0;
    for (const auto& child : list(options)) {
        if (!child) continue;
        ++delivered;
        PITEMID_CHILD id = idOf(child);
        if (id) callback(context, id);
    }
    endListingPass(item, context, options, delivered);
}

}  // namespace Didez
