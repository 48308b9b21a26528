// Transfer builders: turn remote items and local paths into the transfer
// spec collection that the host's transfer manager starts. The base class
// does what every service shares (authentication, account and host,
// direction, the capped path list, the drive tags, the window handle); one
// class per service derives from it and completes the spec in setItem and
// finalize. Builders are made per request by name (createTransferBuilder),
// through the service container's factory of this type.
//
// Thread rule: a builder belongs to the one request that made it; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "TypeName.h"
#include "node/TransferSpec.h"

namespace Tavela {
namespace Foundation {
class ConfigProvider;
}
namespace FileSystem {

class AccountProvider;
class FileSystem;
class FSCache;
class FSItem;

class TransferBuilder {
public:
    static constexpr int kDefaultPathsLimit = 1000;

    // Takes the account provider, facade, cache and configuration provider
    // from the service container (the container's error when one is
    // missing), then starts an empty collection of one entry.
    TransferBuilder();
    virtual ~TransferBuilder();
    TransferBuilder(const TransferBuilder&) = delete;
    TransferBuilder& operator=(const TransferBuilder&) = delete;

    // "send" or "receive" on every spec.
    virtual void setDirection(bool send);
    // Binds the account and host of the item; the first item makes the drive
    // tags, later ones add their paths to them.
    virtual void setItem(const std::shared_ptr<FSItem>& item, bool isDestination);
    // Every path's destination: the folder joined with the source's last
    // component.
    virtual void setDestination(const std::string& folder);
    // Appends to the first spec up to the configured limit; the rest is
    // dropped (logged once per call, counted in droppedPathCount).
    virtual void addPaths(const std::vector<std::string>& paths);
    virtual void addItems(const std::vector<std::shared_ptr<FSItem>>& items);
    // The window handle, sign-extended, in every spec's drive tags.
    virtual void setWindowHandle(int32_t& handle);
    virtual void finalize();
    virtual std::shared_ptr<Node::V2::TransferSpecCollection> getTransferSpecCollection();
    virtual std::shared_ptr<Node::V2::TagsTavelaDrive> createDriveTags(const std::shared_ptr<FSItem>& item);

    // Shares the given collection (must not be null) and completes its first
    // entry; the authentication is always "token".
    void setTransferSpecCollection(const std::shared_ptr<Node::V2::TransferSpecCollection>& collection);
    // AppError 22 "Transfer spec collection not initialized" without one.
    std::shared_ptr<Node::V2::TransferSpec> firstTransferSpec();
    // AppError 22 "Invalid account" for an account the provider lacks.
    void setAccount(const std::string& accountId);

    // Paths that addPaths left out because of the limit, over all calls.
    uint64_t droppedPathCount() const { return m_droppedPaths; }

protected:
    std::shared_ptr<Node::V2::TransferSpecCollection> m_collection;
    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<FileSystem> m_fileSystem;
    std::shared_ptr<FSCache> m_cache;
    std::shared_ptr<Foundation::ConfigProvider> m_config;

private:
    uint64_t m_droppedPaths = 0;
};

// The service container's builder for the item's child file system; empty
// when that name has none. AppError 22 "File system item is null".
std::shared_ptr<TransferBuilder> getTransferBuilder(const std::shared_ptr<FSItem>& item);

// The factory the assembly registers for TransferBuilder: a new builder for
// the file-system name (exact match), or empty when the name has none.
std::shared_ptr<TransferBuilder> createTransferBuilder(const std::string& typeName);

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::TransferBuilder)
