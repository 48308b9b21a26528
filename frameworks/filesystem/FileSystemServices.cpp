// The registrations of the remote file system.
#include "FileSystemServices.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "AsyncNodeInfoProvider.h"
#include "BaseFSHandler.h"
#include "CacheFSHandler.h"
#include "CheckoutFS.h"
#include "CrateoApi.h"
#include "CrateoFS.h"
#include "Db/SimpleDbSqlite.h"
#include "FSCache.h"
#include "FSCacheWorker.h"
#include "FSItemTypes.h"
#include "FileLocksHandler.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FilesApi.h"
#include "FilesFS.h"
#include "FilesNodeProvider.h"
#include "FilesWorkspaceFS.h"
#include "HttpClient.h"
#include "HttpClient2.h"
#include "HttpSecurity.h"
#include "LocalFilesHandler.h"
#include "NodeFS.h"
#include "PatternHiddenFileFilter.h"
#include "RootFS.h"
#include "ServiceContainer.h"
#include "Shares2FS.h"
#include "StringUtils.h"
#include "TransferBuilder.h"
#include "V1FilesApi.h"
#include "node/NodeApi.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

using Foundation::ServiceLocator;

namespace {

constexpr bool kNewPerLookup = true;
constexpr bool kSingle = false;
const char* const kDataRoot = "Tavela/Tavela Didez";
const char* const kDataFile = "var/taveladrive.data";

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// A folder with every missing parent, each one made here open to the user
// only (folders that exist are left as they are).
void makePrivateFolders(const std::string& folder) {
    if (folder.empty() || folder == "/" || Foundation::pathExists(folder)) return;
    makePrivateFolders(Foundation::parentPath(folder));
    std::error_code ec;
    if (std::filesystem::create_directory(folder, ec))
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace,
                                     ec);
}

std::shared_ptr<Foundation::SimpleDb> openDefaultStore() {
    const std::string path = defaultDataFilePath();
    if (path.empty()) {
        // Nowhere to keep records: they last as long as the process.
        tv_log_err("FileSystem - no data folder for the record store; records are not kept");
        return std::make_shared<Foundation::SimpleDbSqlite>(std::string());
    }
    makePrivateFolders(Foundation::parentPath(path));
    return std::make_shared<Foundation::SimpleDbSqlite>(path);
}

template <class T, class Made = T>
void registerSingle() {
    ServiceLocator::registerFactory<T>(kSingle, [](const std::string&) { return std::make_shared<Made>(); });
}

template <class T, class Made = T>
void registerPerLookup() {
    ServiceLocator::registerFactory<T>(kNewPerLookup, [](const std::string&) { return std::make_shared<Made>(); });
}

template <class Handler>
void registerHandler(const std::string& name) {
    ServiceLocator::registerNamedInstance<IFileSystemHandler>(name, std::make_shared<Handler>());
}

}  // namespace

std::string defaultDataFilePath() {
    std::string base = environment("XDG_DATA_HOME");
    if (base.empty()) {
        const std::string home = environment("HOME");
        if (home.empty()) return std::string();
        base = Foundation::joinPath(home, ".local/share");
    }
    return Foundation::joinPath(Foundation::joinPath(base, kDataRoot), kDataFile);
}

void registerFileSystemServices() {
    // Into the registry the host may already have (a class is registered
    // once per process, so a fresh registry in its place would stay without
    // the types registered before); registerItemTypes makes one if not.
    registerItemTypes();

    if (!ServiceLocator::isRegistered<Foundation::SimpleDb>())
        ServiceLocator::registerFactory<Foundation::SimpleDb>(kSingle,
                                                              [](const std::string&) { return openDefaultStore(); });

    // libcurl is initialised once per process: a host that made its
    // initializer already keeps it (a second one refuses to be made).
    if (!ServiceLocator::isRegistered<Http::CurlInitializer>()) registerSingle<Http::CurlInitializer>();
    registerPerLookup<Http::HttpClient>();
    registerSingle<Http::HttpClient2>();
    registerSingle<Node::V2::NodeApi>();
    registerSingle<Crateo::V2::CrateoApi>();
    registerPerLookup<Files::IFilesApiRaw, Files::V1FilesApiRaw>();
    registerPerLookup<Files::V1FilesApi>();
    registerSingle<Files::V2::FilesApi>();
    registerSingle<Node::NodeInfoCache>();
    registerSingle<AsyncNodeInfoProvider>();
    registerSingle<FileLocksManager>();
    registerSingle<FSCache>();
    registerSingle<FSCacheWorker>();
    registerSingle<FilesNodeProvider>();
    registerSingle<FileSystem>();
    registerSingle<IHiddenFileFilter, PatternHiddenFileFilter>();

    registerHandler<RootFS>(FileSystemNames::Root);
    registerHandler<CheckoutFS>(FileSystemNames::Checkouts);
    registerHandler<FilesWorkspaceFS>(FileSystemNames::FilesWorkspace);
    registerHandler<FilesContainerFS>(FileSystemNames::FilesContainer);
    registerHandler<FilesBoxFS>(FileSystemNames::FilesBox);
    registerHandler<PackagesFS>(FileSystemNames::FilesPackages);
    registerHandler<FilesFS>(FileSystemNames::Files);
    registerHandler<NodeFS>(FileSystemNames::Node);
    registerHandler<CrateoBoxFS>(FileSystemNames::CrateoBox);
    registerHandler<CrateoPackageFS>(FileSystemNames::CrateoPackages);
    registerHandler<CrateoFilesFS>(FileSystemNames::CrateoFiles);
    registerHandler<Shares2FS>(FileSystemNames::Shares2);

    // Each new handler becomes the head: calls run local files, cache,
    // locks, then the routing base.
    auto facade = ServiceLocator::resolveNamed<FileSystem>();
    facade->addHandler(std::make_shared<BaseFSHandler>());
    facade->addHandler(std::make_shared<FileLocksHandler>());
    facade->addHandler(std::make_shared<CacheFSHandler>());
    facade->addHandler(std::make_shared<LocalFilesHandler>());

    ServiceLocator::registerFactory<TransferBuilder>(kNewPerLookup, createTransferBuilder);
}

}  // namespace FileSystem
}  // namespace Tavela
