// The last handler of the chain: answers nothing itself and routes each call
// to the per-service handler whose name the item carries. Calls inside a
// folder (look-ups, listing, mkdir, mkfile, move into it, preview) go to the
// folder's child file system; calls on an existing item (delete, API
// request) go to the file system that produced it. A listing is first held
// to the "fs.list.limit" setting.
//
// Thread rule: keeps no state; the service container is asked on every call.
#pragma once

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class BaseFSHandler : public IFileSystemHandler {
public:
    static constexpr int kDefaultListLimit = 1000;

    ItemPtr getItemById(const ItemPtr& parent, const std::string& id) override;
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // Walks the path one non-empty component at a time, each step a name
    // look-up through the whole chain (the facade); empty as soon as a step
    // finds nothing.
    ItemPtr getItemByPath(const ItemPtr& start, const std::string& path) override;
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    ItemPtr mkfile(const ItemPtr& parent, const std::string& name) override;
    // Every item goes to the handler of the first item.
    void del(const ItemList& items) override;
    void preview(const ItemPtr& item, bool video) override;
    // AppError 22 "Invalid arguments" without an item or a destination.
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override;
    // AppError 22 "Invalid arguments" without an item.
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

    // The per-service handler registered under the name; the container's
    // "Named instance was not found: ..." error when there is none.
    static std::shared_ptr<IFileSystemHandler> handlerFor(const std::string& name);
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::BaseFSHandler)
