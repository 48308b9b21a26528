// Remote roots and the node's transfer tokens.
#include "NodeTransferBuilder.h"

#include <cstdio>

#include "Account.h"
#include "AppError.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "NodeFS.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/NodeApi.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;
using namespace Node::V2;

namespace {

const std::string kSend = "send";
const std::string kNodeTransferBuilderTokenAuthentication = "token";
const std::string kCloudStorageScheme = "azu://";

// The error the node put in its answer, as the caller sees it.
[[noreturn]] void throwNodeError(const NodeError& error) {
    throw AppError(static_cast<int>(error.code), error.userMessage);
}

}  // namespace

const std::string NodeTransferBuilder::kPageBlobQuery = "?tavela.azure.api=PAGE";

std::string encodeStoragePath(const std::string& path) {
    std::string out;
    out.reserve(path.size() * 3);
    for (const char c : path) {
        if (c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out.push_back(c);
            continue;
        }
        char escaped[4];
        std::snprintf(escaped, sizeof escaped, "%%%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
        out.append(escaped, 3);
    }
    return out;
}

NodeTransferBuilder::NodeTransferBuilder()
    : m_api(ServiceLocator::resolveNamed<NodeApi>()),
      m_nodeFs(
          std::dynamic_pointer_cast<NodeFS>(ServiceLocator::resolveNamed<IFileSystemHandler>(FileSystemNames::Node))) {
    if (!m_nodeFs) throw AppError(0, "The node file system is not registered");
}

NodeTransferBuilder::~NodeTransferBuilder() = default;

void NodeTransferBuilder::setItem(const std::shared_ptr<FSItem>& item, bool isDestination) {
    TransferBuilder::setItem(item, isDestination);
    auto spec = firstTransferSpec();
    const std::string accountId = spec->tags->tavela->drive->accountId;
    // The storage address may carry the storage key: it is never logged.
    const std::string storage = m_accounts->getStorageUrl(accountId);
    std::string path = nodePathOf(item->path());
    if (storage.find(kCloudStorageScheme) != std::string::npos) path = encodeStoragePath(path);
    if (isDestination) {
        auto account = m_accounts->getAccount(accountId);
        if (account && account->storagePageBlobs) path += kPageBlobQuery;
        spec->destinationRoot = Foundation::joinPath(storage, path);
    } else {
        spec->sourceRoot = Foundation::joinPath(storage, path);
    }
}

void NodeTransferBuilder::finalize() {
    for (auto& wrapper : m_collection->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) throw AppError(0, "spec missing drive tags");
        const std::shared_ptr<TransferSpec> old = wrapper->transferSpec;
        if (!old->tags || !old->tags->tavela || !old->tags->tavela->drive) throw AppError(0, "spec missing drive tags");
        const std::shared_ptr<TagsTavelaDrive> drive = old->tags->tavela->drive;

        auto setup = std::make_shared<NodeSetupRequest>();
        setup->paths = old->paths;
        auto entry = std::make_shared<NodeSetupRequestWrapper>();
        entry->transferRequest = setup;
        auto setups = std::make_shared<NodeSetupRequestCollection>();
        setups->transferRequests.push_back(entry);

        const Http::HttpRequest request = m_nodeFs->createNodeRequest(drive->accountId);
        Http::HttpJsonResponse<TransferSpecCollection> answer;
        if (old->direction == kSend) {
            setup->destinationRoot = old->destinationRoot;
            answer = m_api->uploadSetup(request, setups);
        } else {
            setup->sourceRoot = old->sourceRoot;
            answer = m_api->downloadSetup(request, setups);
        }
        if (answer.isError() || answer.body.empty())
            throw AppError(0, "Failed to retrieve tokens for transfer. " + answer.body);
        if (!answer.item) throw AppError(0, "Null transfer spec");
        if (answer.item->error) throwNodeError(*answer.item->error);
        const auto& specs = answer.item->transferSpecs;
        const std::shared_ptr<TransferSpecWrapper> first = specs.empty() ? nullptr : specs.front();
        if (first && first->error) throwNodeError(*first->error);
        if (!first || !first->transferSpec) throw AppError(0, "Null transfer spec");
        const std::shared_ptr<TransferSpec> fresh = first->transferSpec;
        if (fresh->error) throwNodeError(*fresh->error);

        fresh->authentication = kNodeTransferBuilderTokenAuthentication;
        fresh->deleteSource = old->deleteSource;
        if (!fresh->tags) fresh->tags = std::make_shared<Tags>();
        if (!fresh->tags->tavela) fresh->tags->tavela = std::make_shared<TagsTavela>();
        fresh->tags->tavela->drive = drive;
        wrapper->transferSpec = fresh;
    }
}

}  // namespace FileSystem
}  // namespace Tavela
