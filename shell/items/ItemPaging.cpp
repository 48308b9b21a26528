// The paged listing of the remote folders (see ItemPaging.h).
#include "ItemPaging.h"

#include <limits>

#include "BaseItem.h"
#include "CoreApi.h"
#include "DriveSettings.h"
#include "ServiceContainer.h"

namespace Didez {

int32_t listLimit() {
    const uint64_t limit = Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>()->getSettings()->fsListLimit;
    constexpr uint64_t kLargest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    return static_cast<int32_t>(limit > kLargest ? kLargest : limit);
}

void listNextPage(BaseItem* item, CEnumIDList* context, NseEnumCallback callback,
                  const Tavela::FileSystem::ListOptions& first, const PageLister& list, const ChildIdMaker& idOf) {
    std::unique_ptr<NseEnumItemState> passOnly;
    std::unique_ptr<NseEnumItemState>& slot = context ? context->ItemState() : passOnly;
    auto* state = dynamic_cast<ListingState*>(slot.get());
    if (!state) {
        slot = std::make_unique<ListingState>(first);
        state = static_cast<ListingState*>(slot.get());
    }
    Tavela::FileSystem::ListOptions& options = state->options;
    if (options.finished) {
        CEnumIDList::SetComplete(context);
        return;
    }
    const int32_t limit = listLimit();
    for (const auto& child : list(options)) {
        if (!child) continue;
        PITEMID_CHILD id = idOf(child);
        if (id) callback(context, id);
    }
    ++options.page;
    if (limit != 0 && options.offset >= limit) {
        options.finished = true;
        BaseItem::notifyListLimit(item, &options);
    }
    if (options.finished) CEnumIDList::SetComplete(context);
}

}  // namespace Didez
