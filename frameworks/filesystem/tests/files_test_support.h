// What the Files file-system tests share: the loopback stand-in scripted as
// a Files API ("/api": nodes, tokens, the user) with two nodes ("/node1",
// "/node2"), the services in the container, a facade whose chain is the
// caching handler in front of the router, the Files file systems under
// their names, and a recording transfer manager.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "AsyncNodeInfoProvider.h"
#include "BaseFSHandler.h"
#include "CacheFSHandler.h"
#include "FilesFS.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "FilesWorkspaceFS.h"
#include "ITransferManager.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "lock_test_support.h"
#include "node/NodeApi.h"

namespace fstest {

class RecordingTransfers : public ITransferManager {
public:
    StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) override {
        std::lock_guard<std::mutex> guard(lock);
        started.push_back(collection);
        return StartResult();
    }
    std::mutex lock;
    std::vector<std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>> started;
};

class FilesWorld {
public:
    explicit FilesWorld(Tavela::Testing::ApiStub& stub) : stub(stub) {
        using Tavela::Foundation::ServiceLocator;
        using namespace Tavela::FileSystem;
        registerHttpClient();
        ServiceLocator::registerFactory<Tavela::Files::V2::FilesApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Files::V2::FilesApi>(); });
        ServiceLocator::registerFactory<Tavela::Node::V2::NodeApi>(
            false, [](const std::string&) { return std::make_shared<Tavela::Node::V2::NodeApi>(); });
        ServiceLocator::registerFactory<TransferBuilder>(
            true, [](const std::string& name) { return createTransferBuilder(name); });
        ServiceLocator::registerInstance<Tavela::Node::NodeInfoCache>(std::make_shared<Tavela::Node::NodeInfoCache>());
        ServiceLocator::registerInstance<AsyncNodeInfoProvider>(std::make_shared<AsyncNodeInfoProvider>());
        stub.route("GET", "/api/nodes", 200,
                   R"([{"id":"n1","access_key":"ak1","host":"n1.example","url":")" + stub.baseUrl() +
                       R"(/node1"},{"id":"n2","access_key":"ak2","host":"n2.example","url":")" + stub.baseUrl() +
                       R"(/node2"}])");
        stub.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token":"T","expires_in":3600})");
        stub.route("GET", "/api/self", 200, R"({"id":"u1","name":"User One"})");
        stub.route("GET", "/node1/info", 200, "{}");
        stub.route("GET", "/node2/info", 200, "{}");
        services.accounts->add("acc", "files.example", stub.baseUrl() + "/api");
        ServiceLocator::registerInstance<FilesNodeProvider>(std::make_shared<FilesNodeProvider>());
        transfers = std::make_shared<RecordingTransfers>();
        ServiceLocator::registerInstance<ITransferManager>(transfers);
        files = std::make_shared<FilesFS>();
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls", files);
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls_workspace",
                                                                  std::make_shared<FilesWorkspaceFS>());
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls_container",
                                                                  std::make_shared<FilesContainerFS>());
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls_box", std::make_shared<FilesBoxFS>());
        ServiceLocator::registerNamedInstance<IFileSystemHandler>("fls_packages", std::make_shared<PackagesFS>());
        services.facade->addHandler(std::make_shared<BaseFSHandler>());
        services.facade->addHandler(std::make_shared<CacheFSHandler>());
        root = services.facade->getRoot("rv");
    }

    // A Files folder or file of the account at node n1, filed in the cache.
    std::shared_ptr<Tavela::FileSystem::FilesFSItem> item(const std::string& id, const std::string& path,
                                                          const std::string& type = "folder", bool writable = true,
                                                          const std::string& node = "n1") {
        auto made = std::make_shared<Tavela::FileSystem::FilesFSItem>();
        made->m_id = id;
        made->m_idPath = "rv>acc>" + id;
        made->m_path = path;
        made->m_name = Tavela::Foundation::baseName(path);
        made->m_type = type;
        made->m_accountId = "acc";
        made->m_childFileSystem = "fls";
        made->m_parentFileSystem = "fls";
        made->m_writable = writable;
        made->m_valid = true;
        made->setProp("node_id", node);
        services.facade->cache()->addItem(made);
        return made;
    }
    std::vector<Tavela::Testing::StubRequest> sent(const std::string& method, const std::string& path) {
        std::vector<Tavela::Testing::StubRequest> out;
        for (const auto& r : stub.requests())
            if (r.method == method && r.path == path) out.push_back(r);
        return out;
    }

    Tavela::Testing::ApiStub& stub;
    BuilderServices services;
    std::shared_ptr<RecordingTransfers> transfers;
    std::shared_ptr<Tavela::FileSystem::FilesFS> files;
    std::shared_ptr<Tavela::FileSystem::FSItem> root;
};

}  // namespace fstest
