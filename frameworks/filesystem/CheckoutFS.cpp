// Checkout items from the lock records.
#include "CheckoutFS.h"

#include "FSItemTypes.h"
#include "FileLocksManager.h"
#include "ServiceContainer.h"

namespace Tavela {
namespace FileSystem {

namespace {

// The item gets its own copy: a numbered name must not rename the record
// the lock manager keeps.
std::shared_ptr<Node::V3::FileLock> copyOf(const std::shared_ptr<Node::V3::FileLock>& lock) {
    if (!lock) return nullptr;
    auto copy = std::make_shared<Node::V3::FileLock>(*lock);
    if (lock->tags) copy->tags = std::make_shared<Node::V3::FileLockTags>(*lock->tags);
    return copy;
}

}  // namespace

CheckoutFS::CheckoutFS() : m_locks(Foundation::ServiceLocator::resolveNamed<FileLocksManager>()) {}

CheckoutFS::~CheckoutFS() = default;

CheckoutFS::ItemList CheckoutFS::listCheckouts(const ItemPtr& parent) {
    ItemList items;
    std::string previous;
    int counter = 1;
    for (const auto& stored : m_locks->getLocks()) {
        auto lock = copyOf(stored);
        if (lock && lock->tags) {
            const std::string name = lock->tags->name;
            if (name != previous) {
                previous = name;
                counter = 1;
            } else {
                ++counter;
                lock->tags->name = name + " [" + std::to_string(counter) + "]";
            }
        }
        items.push_back(std::make_shared<CheckoutFSItem>(parent, lock));
    }
    return items;
}

CheckoutFS::ItemPtr CheckoutFS::getItemById(const ItemPtr& parent, const std::string& id) {
    auto lock = m_locks->getLock(id);
    if (!lock) return nullptr;
    return std::make_shared<CheckoutFSItem>(parent, lock);
}

CheckoutFS::ItemPtr CheckoutFS::getItemByName(const ItemPtr& parent, const std::string& name) {
    for (const auto& item : listCheckouts(parent))
        if (item->name() == name) return item;
    return nullptr;
}

CheckoutFS::ItemList CheckoutFS::list(const ItemPtr& parent, ListOptions& options) {
    ItemList items = listCheckouts(parent);
    options.total = static_cast<int32_t>(items.size());
    options.finished = true;
    return items;
}

}  // namespace FileSystem
}  // namespace Tavela
