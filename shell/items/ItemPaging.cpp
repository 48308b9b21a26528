// The paging of remote listings (see ItemPaging.h).
#include "ItemPaging.h"

#include <memory>

#include "BaseItem.h"
#include "CoreApi.h"
#include "DriveSettings.h"
#include "EnumIDList.h"
#include "ServiceContainer.h"

namespace Didez {

namespace {

class ListingState : public NseEnumItemState {
public:
    Tavela::FileSystem::ListOptions options;
};

}  // namespace

Tavela::FileSystem::ListOptions& listingPaging(CEnumIDList* context, int32_t pageSize, bool prefetchDetails,
                                               Tavela::FileSystem::ListOptions& local) {
    Tavela::FileSystem::ListOptions* options = &local;
    bool fresh = true;
    if (context) {
        auto& state = context->ItemState();
        auto* listing = dynamic_cast<ListingState*>(state.get());
        fresh = !listing;
        if (!listing) {
            listing = new ListingState();
            state.reset(listing);
        }
        options = &listing->options;
    }
    if (fresh) {
        options->page = 1;
        options->perPage = pageSize;
        options->prefetchDetails = prefetchDetails;
        options->refreshIfExpired = true;
    }
    return *options;
}

void endListingPass(BaseItem* item, CEnumIDList* context, Tavela::FileSystem::ListOptions& options, size_t pageCount) {
    ++options.page;
    auto core = Tavela::Foundation::ServiceLocator::resolveNamed<CoreApi>();
    const uint64_t limit = core->getSettings()->fsListLimit;
    // The notice is given by the pass that reaches the limit; that pass
    // finishes the listing, so no later pass gives it again.
    if (limit != 0 && !options.finished && options.offset >= 0 && static_cast<uint64_t>(options.offset) >= limit) {
        options.finished = true;
        BaseItem::notifyListLimit(item, &options);
    }
    if (options.finished || pageCount == 0) CEnumIDList::SetComplete(context);
}

}  // namespace Didez
