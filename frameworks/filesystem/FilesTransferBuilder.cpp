// Specs for Files node files and Files packages.
#include "FilesTransferBuilder.h"

#include "Account.h"
#include "AppError.h"
#include "AuthError.h"
#include "FSItem.h"
#include "FilesFS.h"
#include "FilesNodeProvider.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/NodeApi.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;
using namespace Node::V2;

namespace {

constexpr int kFilesTransferBuilderInvalidArgument = 22;
const std::string kTransferUser = "xfer";
const std::string kTokenAuthentication = "token";
const std::string kReceive = "receive";
const std::string kContentProtectionSetting = "content_protection_required";

// The Files tag of a transfer by the signed-in user.
std::shared_ptr<TagsTavelaFiles> filesTag(const Files::V2::Self* self, const std::string& nodeId,
                                          const std::string& fileId, const std::string& action) {
    auto tag = std::make_shared<TagsTavelaFiles>();
    if (self) {
        tag->accessId = self->id;
        tag->userName = self->name;
    }
    tag->nodeId = nodeId;
    tag->fileId = fileId;
    tag->fileTransferAction = action;
    return tag;
}

std::shared_ptr<TagsTavelaNode> nodeTag(const std::string& accessKey, const std::string& fileId) {
    auto tag = std::make_shared<TagsTavelaNode>();
    tag->accessKey = accessKey;
    tag->fileId = fileId;
    return tag;
}

}  // namespace

// --- folders and files ---

FilesTransferBuilder::FilesTransferBuilder()
    : m_api(ServiceLocator::resolveNamed<NodeApi>()), m_nodes(ServiceLocator::resolveNamed<FilesNodeProvider>()) {}

FilesTransferBuilder::~FilesTransferBuilder() = default;

void FilesTransferBuilder::setItem(const std::shared_ptr<FSItem>& item, bool isDestination) {
    if (!item) throw AppError(kFilesTransferBuilderInvalidArgument, "File system item is null");
    auto target = item->target();
    const std::shared_ptr<FSItem> source = target ? target : item;
    TransferBuilder::setItem(source, isDestination);
    const ItemLocation location = itemLocation(*source);
    setNodeFile(location.accountId, location.nodeId, location.fileId, isDestination);
}

void FilesTransferBuilder::setNodeFile(const std::string& accountId, const std::string& nodeId,
                                       const std::string& fileId, bool upload) {
    if (accountId.empty() || nodeId.empty() || fileId.empty())
        throw AppError(kFilesTransferBuilderInvalidArgument,
                       "Missing requires arguments: account id, node id, file id");
    auto self = m_nodes->getSelfRecord(accountId);
    auto node = m_nodes->getNode(accountId, nodeId);
    auto token = m_nodes->getNodeToken(accountId, nodeId);
    if (!node) throw AppError(0, "Couldn't get node info.");
    if (!token) throw AppError(0, "Failed to get node token");

    auto& wrapper = m_collection->transferSpecs.front();
    wrapper->tavelaConnectSettings->accountId = accountId;
    auto spec = wrapper->transferSpec;
    spec->remoteHost = node->host;
    spec->remoteUser = kTransferUser;
    spec->authentication = kTokenAuthentication;
    spec->token = "Bearer " + token->accessToken;
    spec->remoteAccessKey = node->accessKey;
    if (!spec->tags) spec->tags = std::make_shared<Tags>();
    if (!spec->tags->tavela) spec->tags->tavela = std::make_shared<TagsTavela>();
    auto& tavela = spec->tags->tavela;
    if (!tavela->drive) tavela->drive = std::make_shared<TagsTavelaDrive>();
    tavela->drive->accountId = accountId;
    tavela->files = filesTag(self.get(), nodeId, fileId, upload ? "upload_file" : "download_file");
    tavela->node = nodeTag(node->accessKey, fileId);
}

void FilesTransferBuilder::finalize() {
    auto& wrapper = m_collection->transferSpecs.front();
    auto spec = wrapper->transferSpec;
    const std::string accountId = wrapper->tavelaConnectSettings->accountId;
    if (spec->direction == kReceive || spec->token.empty()) return;
    if (!spec->tags || !spec->tags->tavela || !spec->tags->tavela->files) return;
    const std::string nodeId = spec->tags->tavela->files->nodeId;
    auto node = m_nodes->getNode(accountId, nodeId);
    auto token = m_nodes->getNodeToken(accountId, nodeId);
    if (!node) throw AppError(0, "Couldn't get node info.");
    if (!token) throw AppError(0, "Failed to get node token");
    Http::HttpRequest request(Http::HttpUrl(node->url), spec->remoteUser, "", token->accessToken, node->accessKey);
    auto answer = m_api->nodeInfo(request);
    // A refusal is a sign-in problem of the account; anything else is the
    // server's error with its answer.
    if (answer.status == 401 || answer.status == 403)
        throw Foundation::AuthError(answer.status, accountId, answer.body);
    if (answer.isError()) throw AppError(answer.status, answer.body);
    if (answer.item && answer.item->isSettingTrue(kContentProtectionSetting)) spec->contentProtection = "encrypt";
}

// --- packages ---

FilesPkgTransferBuilder::FilesPkgTransferBuilder() : m_nodes(ServiceLocator::resolveNamed<FilesNodeProvider>()) {}

FilesPkgTransferBuilder::~FilesPkgTransferBuilder() = default;

void FilesPkgTransferBuilder::setItem(const std::shared_ptr<FSItem>& item, bool isDestination) {
    m_item = item;
    TransferBuilder::setItem(item, isDestination);
}

void FilesPkgTransferBuilder::addItems(const std::vector<std::shared_ptr<FSItem>>& items) {
    if (items.empty()) return;
    if (!m_item) throw AppError(kFilesTransferBuilderInvalidArgument, "Remote item not set");
    m_collection->transferSpecs.clear();
    const std::string accountId = items.front() ? items.front()->accountId() : std::string();
    for (const auto& item : items) {
        if (!item) continue;
        const std::string fileId = item->getProp("target_id");
        const std::string nodeId = item->getProp("target_node_id");
        auto self = m_nodes->getSelfRecord(accountId);
        auto node = m_nodes->getNode(accountId, nodeId);
        auto token = m_nodes->getNodeToken(accountId, nodeId);
        if (!node) throw AppError(0, "Couldn't get node info.");
        if (!token) throw AppError(0, "Failed to get node token");

        auto wrapper = std::make_shared<TransferSpecWrapper>();
        wrapper->tavelaConnectSettings = std::make_shared<TavelaConnectSettings>();
        wrapper->tavelaConnectSettings->accountId = accountId;
        auto spec = std::make_shared<TransferSpec>();
        spec->direction = kReceive;
        spec->remoteHost = node->host;
        spec->remoteUser = kTransferUser;
        spec->authentication = kTokenAuthentication;
        spec->token = "Bearer " + token->accessToken;
        spec->tags = std::make_shared<Tags>();
        spec->tags->tavela = std::make_shared<TagsTavela>();
        spec->tags->tavela->drive = createDriveTags(m_item);
        auto files = filesTag(self.get(), nodeId, fileId, "download_package");
        files->packageName = item->name();
        files->packageNote = item->getProp("note");
        files->packageOperation = "download";
        spec->tags->tavela->files = files;
        spec->tags->tavela->node = nodeTag(node->accessKey, fileId);
        auto path = std::make_shared<NodePath>();
        path->source = "contents";
        path->destination = item->name();
        spec->paths.push_back(path);
        wrapper->transferSpec = spec;
        m_collection->transferSpecs.push_back(wrapper);
    }
}

void FilesPkgTransferBuilder::setDestination(const std::string& folder) {
    for (const auto& wrapper : m_collection->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        for (const auto& path : wrapper->transferSpec->paths)
            if (path) path->destination = Foundation::joinPath(folder, path->destination);
    }
}

}  // namespace FileSystem
}  // namespace Tavela
