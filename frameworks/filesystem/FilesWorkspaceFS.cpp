// Workspaces, their two folders, the package boxes and the packages.
#include "FilesWorkspaceFS.h"

#include "AppError.h"
#include "FSItemTypes.h"
#include "FilesApi.h"
#include "FilesFSItem.h"
#include "FilesNodeProvider.h"
#include "FilesV2Queries.h"
#include "ItemNames.h"
#include "ServiceContainer.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

namespace {
constexpr int kNoList = 74;  // EBADMSG: the answer is not what was asked
}  // namespace

using Foundation::AppError;
using Foundation::ServiceLocator;

FilesWorkspaceFS::ItemList FilesWorkspaceFS::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    const std::string accountId = parent->accountId();
    auto self = m_nodes->getSelfRecord(accountId);
    Files::V2::WorkspaceQuery query;
    query.member = true;
    query.userId = self ? self->id : std::string();
    query.page = options.page;
    query.perPage = options.perPage;
    auto answer = m_filesApi->getWorkspaces(m_nodes->createRequest(accountId), query);
    answer.checkStatus(accountId);
    if (options.page == 1) options.total = answer.totalCount();
    ItemList result;
    for (const auto& workspace : answer.items) {
        if (!workspace) continue;
        auto item = std::make_shared<FilesWorkspaceFSItem>(parent, *workspace);
        if (item->isValid()) {
            result.push_back(item);
            continue;
        }
        // An unknown total stays unknown.
        if (options.total > 0) --options.total;
        tv_log_dbg("FilesWorkspaceFS found invalid item:%s\n", workspace->name.c_str());
    }
    return result;
}

FilesContainerFS::ItemList FilesContainerFS::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    auto files = std::dynamic_pointer_cast<FilesFS>(ServiceLocator::resolveNamed<IFileSystemHandler>("fls"));
    if (!files) throw AppError(0, "The Files file system is not registered");
    auto home = files->getFile(parent, parent->getProp("target_id"));
    if (!home) throw AppError(0, "No home folder for workspace " + parent->name());
    ItemList result;
    result.push_back(std::make_shared<FilesFSItem>(parent, home));
    result.push_back(std::make_shared<PackagesContainerFSItem>(parent));
    options.total = 2;
    options.finished = true;
    return result;
}

FilesBoxFS::ItemList FilesBoxFS::list(const ItemPtr& parent, ListOptions& options) {
    ItemList result;
    for (const char* box : {"inbox", "sent", "archived"})
        result.push_back(std::make_shared<PackagesBoxFSItem>(parent, box));
    options.finished = true;
    return result;
}

PackagesFS::ItemPtr PackagesFS::getItemById(const ItemPtr& parent, const std::string& id) {
    if (!parent) return nullptr;
    Files::V2::PackageQuery query;
    query.itemId = id;
    query.archived = false;
    query.hasContent = true;
    query.workspaceId = parent->getProp("workspace_id");
    const std::string accountId = parent->accountId();
    auto answer = m_filesApi->getPackages(m_nodes->createRequest(accountId), query);
    answer.checkStatus(accountId);
    return answer.item ? std::make_shared<PackagesFSItem>(parent, answer.item) : nullptr;
}

PackagesFS::ItemList PackagesFS::list(const ItemPtr& parent, ListOptions& options) {
    if (!parent) return ItemList();
    if (options.perPage > kMaxPerPage) options.perPage = kMaxPerPage;
    const std::string box = parent->getProp("box_type");
    Files::V2::PackageQuery query;
    query.archived = box == "archived";
    query.hasContent = true;
    query.received = box == "inbox";
    query.sent = box == "sent";
    query.workspaceId = parent->getProp("workspace_id");
    query.page = options.page;
    query.perPage = options.perPage;
    query.addSort("sent_at", false);
    const std::string accountId = parent->accountId();
    auto answer = m_filesApi->getPackages(m_nodes->createRequest(accountId), query);
    answer.checkStatus(accountId);
    if (!isListBody(answer.body))
        throw Foundation::AppError(kNoList, "The server's listing of the packages is not a list.");
    ItemList result;
    for (const auto& package : answer.items) {
        if (!package) continue;
        // A package is shown as a folder under its title, which is free
        // text: one that is no name, or that holds the namespace's own
        // separator "\", would name another folder (or none).
        if (!isPlainName(package->name) || package->name.find('\\') != std::string::npos) {
            tv_log_msg("PackagesFS::list left out a package of [%s] whose title is no folder name: [%s]",
                       parent->path().c_str(), package->name.c_str());
            continue;
        }
        result.push_back(std::make_shared<PackagesFSItem>(parent, package));
    }
    options.total = answer.totalCount();
    return result;
}

void PackagesFS::del(const ItemList& items) {
    for (const auto& item : items) {
        if (!item) continue;
        auto answer = m_filesApi->deletePackage(m_nodes->createRequest(item->accountId()), item->id());
        answer.checkStatus(item->accountId());
    }
}

}  // namespace FileSystem
}  // namespace Tavela
