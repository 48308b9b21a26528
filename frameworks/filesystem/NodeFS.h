// The file system of Node API accounts ("node"): lists folders page by
// page, looks entries up by name, makes folders, deletes and renames,
// through the Node API of the account's stored "apis" entry. Items get the
// cache's persistent id of their path, so a path keeps its id across
// listings and renames.
//
// A node path is the item path without the account's component: the item
// /Acme/docs/a.txt has the node path /docs/a.txt, the account item /Acme
// the node path "/".
//
// Thread rule: no state of its own beyond its services and the record of
// the API host last used per account (under its mutex); every call runs on
// the caller's thread and blocks on its HTTP call.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "IFileSystemHandler.h"
#include "TypeName.h"

namespace Tavela {
namespace Node {
namespace V2 {
class NodeApi;
struct NodeFileInfo;
}  // namespace V2
}  // namespace Node

namespace FileSystem {

class AccountProvider;
class AsyncNodeInfoProvider;
class FSCache;

// The node path of an item path (see above).
std::string nodePathOf(const std::string& itemPath);

class NodeFS : public IFileSystemHandler {
public:
    // The account provider, the node-info provider, the cache and the Node
    // API client from the service container (the container's error when one
    // is missing).
    NodeFS();
    ~NodeFS() override;

    bool supportsGetItemById() override { return false; }
    bool supportsGetItemByName() override { return true; }

    // Empty when the server has no such entry (an entry error 404).
    ItemPtr getItemByName(const ItemPtr& parent, const std::string& name) override;
    // One browse call: the page of options' size at its offset; sets the
    // total and finished (an empty page, a total of 0, or a total equal to
    // the page's length). Listing an account's top folder also refreshes
    // the account item's writability, except on "shares" accounts.
    ItemList list(const ItemPtr& parent, ListOptions& options) override;
    ItemPtr mkdir(const ItemPtr& parent, const std::string& name) override;
    // Items of one folder of one account, in one call.
    void del(const ItemList& items) override;
    // A rename within the item's folder; the item keeps its id. AppError 22
    // "Invalid operation. Move not implemented." for another folder (nothing
    // is sent), AppError 22 "Invalid arguments" without item or destination.
    ItemPtr move(const ItemPtr& item, const ItemPtr& destination, const std::string& newName) override;
    // The request to the item's account's Node API (the API name is not
    // looked at).
    Http::HttpRequest createApiRequest(const ItemPtr& item, const std::string& apiName) override;

    // Builds the item of one server entry below the parent with its id.
    using ItemMaker =
        std::function<ItemPtr(const ItemPtr& parent, const Node::V2::NodeFileInfo& entry, const std::string& id)>;
    // getItemByName and list with the items another item class makes (the
    // shares2 file system shares the requests and rules of this one).
    ItemPtr lookUp(const ItemPtr& parent, const std::string& name, const ItemMaker& make);
    ItemList browse(const ItemPtr& parent, ListOptions& options, const ItemMaker& make);
    // The folder on the server; the server's error as AppError/AuthError.
    void createFolder(const ItemPtr& parent, const std::string& name);

    // The authenticated request to an account's Node API, version 2: AppError
    // 1000 "Invalid node account" for an unknown account or one without node
    // services, AppError 1000 "Node API info not found" without a "node"
    // entry of version 2.
    Http::HttpRequest createNodeRequest(const std::string& accountId);

private:
    std::shared_ptr<AccountProvider> m_accounts;
    std::shared_ptr<AsyncNodeInfoProvider> m_nodeInfo;
    std::shared_ptr<FSCache> m_cache;
    std::shared_ptr<Node::V2::NodeApi> m_api;
    std::mutex m_hostsLock;
    std::map<std::string, std::string> m_hosts;  // account id -> API host last logged
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::NodeFS)
