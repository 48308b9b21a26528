// The one interface every question about the remote tree goes through, the
// paging options that travel with a folder listing, and the defaults every
// handler inherits: a handler answers what it overrides and passes the rest
// to its next handler; without a next handler the default answers empty,
// does nothing, or (for an API request) refuses.
//
// Thread rule: handlers are called from many threads at once. The interface
// keeps no state but next, which is set only while the chain is assembled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "HttpRequest.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSItem;

// Paging and refresh options of one listing, changed by the handlers on the
// way (by reference).
struct ListOptions {
    int32_t page = 1;              // from 1; 0 with perPage 0 asks for every child at once
    int32_t perPage = 25;          // children per page
    bool forceRefresh = false;     // in/out: ask the service instead of the cache
    bool refreshIfExpired = true;  // an expired cached listing is refreshed now, not in the background
    bool prefetchDetails = false;  // the Files handler also fetches the children's permissions
    bool prefetchInParallel = false;
    bool skipAccessCheck = false;  // the caching handler neither records the access nor applies expiry
    int32_t total = -1;            // out: children the service reports; -1 while unknown
    int32_t offset = 0;            // in/out: index of the first child wanted, advanced by what is returned
    bool finished = false;         // out: no further page exists
    // In: a position that travels with the options; the local-files handler
    // keeps the name of the last child it returned here.
    std::string text;
};

class IFileSystemHandler {
public:
    using ItemPtr = std::shared_ptr<FSItem>;
    using ItemList = std::vector<std::shared_ptr<FSItem>>;

    virtual ~IFileSystemHandler();
    virtual void setNext(const std::shared_ptr<IFileSystemHandler>& handler);
    // Capabilities of a per-service handler; never forwarded.
    virtual bool supportsGetItemById();
    virtual bool supportsGetItemByName();
    virtual ItemPtr getItemById(const ItemPtr& parent, const std::string& id);
    virtual ItemPtr getItemByName(const ItemPtr& parent, const std::string& name);
    // The start item itself for the path "/", otherwise the next handler's answer.
    virtual ItemPtr getItemByPath(const ItemPtr& start, const std::string& path);
    virtual ItemList list(const ItemPtr& parent, ListOptions& options);
    virtual ItemPtr mkdir(const ItemPtr& parent, const std::string& name);
    virtual ItemPtr mkfile(const ItemPtr& parent, const std::string& name);
    // Empty for an empty item.
    virtual ItemPtr getParent(const ItemPtr& item);
    virtual void del(const ItemList& items);
    virtual void preview(const ItemPtr& item, bool video);
    virtual ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName);
    // Without a next handler: AppError 22 "Not implemented for this file system".
    virtual Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName);

protected:
    std::shared_ptr<IFileSystemHandler> next;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::IFileSystemHandler)
