// The defaults of the handler interface: pass the call on, or answer empty.
#include "IFileSystemHandler.h"

#include "AppError.h"

namespace Tavela {
namespace FileSystem {

namespace {
// Calls walk a chain linked by next on the caller's thread, and each default hands over its
// arguments unchanged, so edits to ListOptions further down reach the first caller. An override
// that still wants the rest of the chain calls next itself or the base version. An empty answer
// does not tell a missing item from a chain that ended unanswered.
constexpr int kIFileSystemHandlerInvalidArgument = 22;
}

IFileSystemHandler::~IFileSystemHandler() = default;

// Shares ownership and takes no lock; a null handler makes this one the end, and a loop of
// handlers would recurse without end.
void IFileSystemHandler::setNext(const std::shared_ptr<IFileSystemHandler>& handler) { next = handler; }

bool IFileSystemHandler::supportsGetItemById() { return false; }

bool IFileSystemHandler::supportsGetItemByName() { return false; }

IFileSystemHandler::ItemPtr IFileSystemHandler::getItemById(const ItemPtr& parent, const std::string& id) {
    return next ? next->getItemById(parent, id) : nullptr;
}

IFileSystemHandler::ItemPtr IFileSystemHandler::getItemByName(const ItemPtr& parent, const std::string& name) {
    return next ? next->getItemByName(parent, name) : nullptr;
}

IFileSystemHandler::ItemPtr IFileSystemHandler::getItemByPath(const ItemPtr& start, const std::string& path) {
    // Tested before next, so it works at the chain's end too; the match is exact, and "" or "//"
    // goes on.
    if (path == "/") return start;
    return next ? next->getItemByPath(start, path) : nullptr;
}

IFileSystemHandler::ItemList IFileSystemHandler::list(const ItemPtr& parent, ListOptions& options) {
    // At the chain's end options stay untouched: finished remains false, so a paging loop must not
    // wait for it alone.
    return next ? next->list(parent, options) : ItemList();
}

IFileSystemHandler::ItemPtr IFileSystemHandler::mkdir(const ItemPtr& parent, const std::string& name) {
    return next ? next->mkdir(parent, name) : nullptr;
}

IFileSystemHandler::ItemPtr IFileSystemHandler::mkfile(const ItemPtr& parent, const std::string& name) {
    return next ? next->mkfile(parent, name) : nullptr;
}

IFileSystemHandler::ItemPtr IFileSystemHandler::getParent(const ItemPtr& item) {
    if (!item) return nullptr;
    return next ? next->getParent(item) : nullptr;
}

void IFileSystemHandler::del(const ItemList& items) {
    // Returns normally without a next handler, so a return does not prove a deletion.
    if (next) next->del(items);
}

void IFileSystemHandler::preview(const ItemPtr& item, bool video) {
    if (next) next->preview(item, video);
}

IFileSystemHandler::ItemPtr IFileSystemHandler::move(const ItemPtr& item, const ItemPtr& destination,
                                                     const std::string& newName) {
    return next ? next->move(item, destination, newName) : nullptr;
}

Http::HttpRequest IFileSystemHandler::createApiRequest(const ItemPtr& item, const std::string& apiName) {
    // The request is returned by value, which leaves no null to signal refusal.
    if (!next) throw Foundation::AppError(kIFileSystemHandlerInvalidArgument, "Not implemented for this file system");
    return next->createApiRequest(item, apiName);
}

}  // namespace FileSystem
}  // namespace Tavela
