// Routing by file-system name, the list limit and the path walk.
#include "BaseFSHandler.h"

#include "AppError.h"
#include "ConfigProvider.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace FileSystem {

namespace {
constexpr int kInvalidArgument = 22;
const std::string kListLimitSetting = "fs.list.limit";
}  // namespace

std::shared_ptr<IFileSystemHandler> BaseFSHandler::handlerFor(const std::string& name) {
    return Foundation::ServiceLocator::resolveNamed<IFileSystemHandler>(name);
}

BaseFSHandler::ItemPtr BaseFSHandler::getItemById(const ItemPtr& parent, const std::string& id) {
    if (!parent) return nullptr;
    return handlerFor(parent->childFileSystem())->getItemById(parent, id);
}

BaseFSHandler::ItemPtr BaseFSHandler::getItemByName(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    return handlerFor(parent->childFileSystem())->getItemByName(parent, name);
}

BaseFSHandler::ItemPtr BaseFSHandler::getItemByPath(const ItemPtr& start, const std::string& path) {
    ItemPtr current = start;
    std::shared_ptr<FileSystem> facade;
    size_t begin = 0;
    while (begin <= path.size()) {
        size_t end = path.find('/', begin);
        if (end == std::string::npos) end = path.size();
        const std::string component = path.substr(begin, end - begin);
        begin = end + 1;
        if (component.empty()) continue;
        if (!current) return nullptr;
        if (!facade) facade = Foundation::ServiceLocator::resolveNamed<FileSystem>();
        current = facade->getItemByName(current, component);
    }
    return current;
}

BaseFSHandler::ItemList BaseFSHandler::list(const ItemPtr& parent, ListOptions& options) {
    auto config = Foundation::ServiceLocator::resolveNamed<Foundation::ConfigProvider>();
    const int limit = config->getInt(kListLimitSetting, kDefaultListLimit);
    // Past the limit the listing is over; the call still goes to the service.
    if (static_cast<int64_t>(limit) - options.offset < 0) options.finished = true;
    if (!parent) return ItemList();
    return handlerFor(parent->childFileSystem())->list(parent, options);
}

BaseFSHandler::ItemPtr BaseFSHandler::mkdir(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    return handlerFor(parent->childFileSystem())->mkdir(parent, name);
}

BaseFSHandler::ItemPtr BaseFSHandler::mkfile(const ItemPtr& parent, const std::string& name) {
    if (!parent) return nullptr;
    return handlerFor(parent->childFileSystem())->mkfile(parent, name);
}

void BaseFSHandler::del(const ItemList& items) {
    if (items.empty() || !items.front()) return;
    handlerFor(items.front()->parentFileSystem())->del(items);
}

void BaseFSHandler::preview(const ItemPtr& item, bool video) {
    if (!item) return;
    handlerFor(item->childFileSystem())->preview(item, video);
}

BaseFSHandler::ItemPtr BaseFSHandler::move(const ItemPtr& item, const ItemPtr& destination,
                                           const std::string& newName) {
    if (!item || !destination) throw Foundation::AppError(kInvalidArgument, "Invalid arguments");
    return handlerFor(destination->childFileSystem())->move(item, destination, newName);
}

Http::HttpRequest BaseFSHandler::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    if (!item) throw Foundation::AppError(kInvalidArgument, "Invalid arguments");
    return handlerFor(item->parentFileSystem())->createApiRequest(item, apiName);
}

}  // namespace FileSystem
}  // namespace Tavela
