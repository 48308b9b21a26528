// The shared part of every transfer builder and the builder factory.
#include "TransferBuilder.h"

#include "Account.h"
#include "AppError.h"
#include "ConfigProvider.h"
#include "CrateoTransferBuilder.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "FileSystem.h"
#include "FilesTransferBuilder.h"
#include "NodeTransferBuilder.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::AppError;
using Foundation::ServiceLocator;
using namespace Node::V2;

namespace {

const std::string kSend = "send";
const std::string kReceive = "receive";
const std::string kTransferBuilderTokenAuthentication = "token";
const std::string kPathsLimitKey = "fs.transfer.paths_limit";
constexpr int kTransferBuilderInvalidArgument = 22;

}  // namespace

TransferBuilder::TransferBuilder()
    : m_accounts(ServiceLocator::resolveNamed<AccountProvider>()),
      m_fileSystem(ServiceLocator::resolveNamed<FileSystem>()),
      m_cache(ServiceLocator::resolveNamed<FSCache>()),
      m_config(ServiceLocator::resolveNamed<Foundation::ConfigProvider>()) {
    setTransferSpecCollection(std::make_shared<TransferSpecCollection>());
}

TransferBuilder::~TransferBuilder() = default;

void TransferBuilder::setTransferSpecCollection(const std::shared_ptr<TransferSpecCollection>& collection) {
    if (!collection) throw AppError(kTransferBuilderInvalidArgument, "Transfer spec collection not initialized");
    m_collection = collection;
    if (m_collection->transferSpecs.empty())
        m_collection->transferSpecs.push_back(std::make_shared<TransferSpecWrapper>());
    auto& first = m_collection->transferSpecs.front();
    if (!first) first = std::make_shared<TransferSpecWrapper>();
    if (!first->transferSpec) first->transferSpec = std::make_shared<TransferSpec>();
    first->transferSpec->authentication = kTransferBuilderTokenAuthentication;
    if (!first->tavelaConnectSettings) first->tavelaConnectSettings = std::make_shared<TavelaConnectSettings>();
    auto& spec = *first->transferSpec;
    if (!spec.tags) spec.tags = std::make_shared<Tags>();
    if (!spec.tags->tavela) spec.tags->tavela = std::make_shared<TagsTavela>();
}

std::shared_ptr<TransferSpec> TransferBuilder::firstTransferSpec() {
    if (!m_collection || m_collection->transferSpecs.empty() || !m_collection->transferSpecs.front() ||
        !m_collection->transferSpecs.front()->transferSpec)
        throw AppError(kTransferBuilderInvalidArgument, "Transfer spec collection not initialized");
    return m_collection->transferSpecs.front()->transferSpec;
}

void TransferBuilder::setAccount(const std::string& accountId) {
    auto account = m_accounts->getAccount(accountId);
    if (!account) throw AppError(kTransferBuilderInvalidArgument, "Invalid account");
    auto spec = firstTransferSpec();
    m_collection->transferSpecs.front()->tavelaConnectSettings->accountId = accountId;
    spec->remoteHost = account->host;
}

void TransferBuilder::setDirection(bool send) {
    for (const auto& wrapper : m_collection->transferSpecs)
        if (wrapper && wrapper->transferSpec) wrapper->transferSpec->direction = send ? kSend : kReceive;
}

void TransferBuilder::setItem(const std::shared_ptr<FSItem>& item, bool isDestination) {
    (void)isDestination;  // the per-service builders tell source from target
    if (!item) throw AppError(kTransferBuilderInvalidArgument, "File system item is null");
    auto spec = firstTransferSpec();
    setAccount(item->accountId());
    auto& tavela = spec->tags->tavela;
    if (!tavela->drive)
        tavela->drive = createDriveTags(item);
    else
        tavela->drive->affectedPaths.push_back(item->path());
}

void TransferBuilder::setDestination(const std::string& folder) {
    for (const auto& wrapper : m_collection->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec) continue;
        for (const auto& path : wrapper->transferSpec->paths)
            if (path) path->destination = Foundation::joinPath(folder, Foundation::baseName(path->source));
    }
}

void TransferBuilder::addPaths(const std::vector<std::string>& paths) {
    const int limit = m_config->getInt(kPathsLimitKey, kDefaultPathsLimit);
    // A negative setting reads as a huge unsigned limit, as the setting's
    // readers elsewhere compare it.
    const uint64_t cap = static_cast<uint64_t>(static_cast<int64_t>(limit));
    if (static_cast<uint64_t>(paths.size()) > cap)
        tv_log_msg("Warning: transfer requests are limited to %d paths per transfer", limit);
    auto spec = firstTransferSpec();
    if (spec->direction.empty()) throw AppError(kTransferBuilderInvalidArgument, "Direction must be set first");
    const bool send = spec->direction == kSend;
    size_t taken = 0;
    for (const std::string& entry : paths) {
        if (static_cast<uint64_t>(spec->paths.size()) >= cap) break;
        auto path = std::make_shared<NodePath>();
        path->source = entry;
        if (send) path->destination = Foundation::baseName(entry);
        spec->paths.push_back(std::move(path));
        ++taken;
    }
    m_droppedPaths += paths.size() - taken;
}

void TransferBuilder::addItems(const std::vector<std::shared_ptr<FSItem>>& items) {
    std::vector<std::string> names;
    names.reserve(items.size());
    for (const auto& item : items)
        if (item) names.push_back(item->name());
    addPaths(names);
}

void TransferBuilder::setWindowHandle(int32_t& handle) {
    // Widened with its sign, then read as unsigned: -1 is 2^64 - 1.
    const uint64_t value = static_cast<uint64_t>(static_cast<int64_t>(handle));
    for (const auto& wrapper : m_collection->transferSpecs) {
        if (!wrapper || !wrapper->transferSpec || !wrapper->transferSpec->tags) continue;
        auto& tavela = wrapper->transferSpec->tags->tavela;
        if (tavela && tavela->drive) tavela->drive->hwnd = value;
    }
}

void TransferBuilder::finalize() {}

std::shared_ptr<TransferSpecCollection> TransferBuilder::getTransferSpecCollection() { return m_collection; }

std::shared_ptr<TagsTavelaDrive> TransferBuilder::createDriveTags(const std::shared_ptr<FSItem>& item) {
    auto drive = std::make_shared<TagsTavelaDrive>();
    drive->accountId = item->accountId();
    drive->affectedPaths.push_back(item->path());
    drive->fs = item->childFileSystem();
    drive->parentIdPath = item->idPath();
    return drive;
}

std::shared_ptr<TransferBuilder> getTransferBuilder(const std::shared_ptr<FSItem>& item) {
    if (!item) throw AppError(kTransferBuilderInvalidArgument, "File system item is null");
    return ServiceLocator::resolveNamed<TransferBuilder>(item->childFileSystem());
}

std::shared_ptr<TransferBuilder> createTransferBuilder(const std::string& typeName) {
    // The per-service builders by exact name; every other name has none.
    if (typeName == FileSystemNames::CrateoPackages || typeName == FileSystemNames::CrateoFiles)
        return std::make_shared<CrateoTransferBuilder>();
    if (typeName == FileSystemNames::Node || typeName == FileSystemNames::Shares2)
        return std::make_shared<NodeTransferBuilder>();
    if (typeName == FileSystemNames::Files || typeName == FileSystemNames::FilesContainer)
        return std::make_shared<FilesTransferBuilder>();
    if (typeName == FileSystemNames::FilesPackages) return std::make_shared<FilesPkgTransferBuilder>();
    return nullptr;
}

}  // namespace FileSystem
}  // namespace Tavela
