// The item classes' capability overrides, the package item's schema and the
// registration of the serialisable types.
#include "FSItemTypes.h"

#include <mutex>

#include "Account.h"
#include "AppError.h"
#include "CrateoApi.h"
#include "FSCache.h"
#include "FileLocksManager.h"
#include "FilesFSItem.h"
#include "FilesV2Records.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"
#include "StringUtils.h"
#include "node/FileLock.h"
#include "tvplatform/tv_file.h"

namespace Tavela {
namespace FileSystem {

namespace {

// The type strings steer the capability answers further down: browsing, making folders and being a
// folder come down to comparing type() with these values. The constructors copy the type from the
// server's record, so the spelling must match what the server sends, or a file would be taken for
// a folder.
const std::string kFileType = "file";
const std::string kDirectoryType = "directory";
const std::string kContainerType = "container";
// AccountFSItem writes this property and NodeFSItem::isShareRoot reads it back to recognise a
// shares account, so both must use the same key.
const std::string kAppProperty = "app";
const std::string kSelfIdProperty = "self_id";
const std::string kSharesApp = "shares";
const std::string kSymbolicLinkType = "symbolic_link";
// Carried by the AppErrors that refuse a missing parent, a missing lock or an empty name. An
// account with no supported service is refused with code 0 instead.
constexpr int kFSItemTypesInvalidArgument = 22;

// Names are compared exactly and null entries are skipped. An entry that comes with no permissions
// at all therefore gets false for both "edit" and "delete".
bool hasPermission(const Node::V2::NodeFileInfo& info, const std::string& name) {
    for (const auto& permission : info.permissions)
        if (permission && permission->name == name) return true;
    return false;
}

// A folder can be browsed unless it is a file; with access levels only when
// "list" or "view" is granted.
bool browsableByLevels(const FSItem& item) {
    // The file test comes first, so a file stays closed even when it carries "view". A folder with
    // fine-grained access whose only level is "rename" is refused as well, while one without
    // fine-grained access is open.
    if (item.type() == kFileType) return false;
    if (!item.supportsFinegrainAccess()) return true;
    return item.hasAccessLevel("list") || item.hasAccessLevel("view");
}

}  // namespace

// There is no parent here, so the name starts the id path that the accounts below extend. A root
// named "main" has the id path "main" but the path "/": the name does not show up in the paths of
// its children.
RootFSItem::RootFSItem(const std::string& name) {
    m_name = name;
    m_idPath = name;
    m_id = name;
    m_childFileSystem = FileSystemNames::Root;
    m_path = "/";
    m_valid = true;
}

// The services are tested in a fixed order and the first match picks the handler for the children:
// "files" wins over the node group, then "shares2", then "crateo". The "app" property is settled
// separately at the end, so the two can come from different services when an account offers
// several.
AccountFSItem::AccountFSItem(const std::shared_ptr<FSItem>& parent, const Account& account) : FSItem(parent) {
    m_id = account.id;
    m_accountId = account.id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), m_id);
    m_parentFileSystem = FileSystemNames::Root;
    m_name = account.name;
    // The path hangs directly from "/" and not from the parent's path, so an account named "Acme"
    // is at "/Acme" even when built without a parent. Only the id path depends on the parent.
    m_path = Foundation::joinPath("/", m_name);
    m_type = "account";
    m_valid = true;
    std::string app;
    if (account.hasApp("files")) {
        m_childFileSystem = FileSystemNames::FilesWorkspace;
        app = "files";
        // Relies on filesServices being set whenever hasApp("files") is true.
        const std::string& selfData = account.filesServices->selfData;
        if (!selfData.empty()) {
            // A null result only leaves the item without "self_id"; the account is still listed.
            if (auto self = Foundation::SerializationRegistry::fromJsonString<Files::V2::Self>(selfData))
                setProp(kSelfIdProperty, self->id);
        }
    } else if (account.hasApp("node") || account.hasApp("shares") || account.hasApp("sharepoint")) {
        // No app name is chosen in this branch. The two tests after the chain cover the three
        // services accepted here, so "app" does not stay empty.
        m_childFileSystem = FileSystemNames::Node;
    } else if (account.hasApp("shares2")) {
        m_childFileSystem = FileSystemNames::Shares2;
        app = "shares2";
    } else if (account.hasApp("crateo")) {
        m_childFileSystem = FileSystemNames::CrateoBox;
        app = "crateo";
    } else {
        // Thrown from the constructor, so the caller gets no half-built item, although m_valid was
        // already set above.
        throw Foundation::AppError(0, "unsupported application");
    }
    // These tests run whichever branch was taken, and the later one wins. An account with "node"
    // and "shares" ends up as "shares"; one with "files" and "node" keeps the workspace handler
    // but reports "node".
    if (account.hasApp("node")) app = "node";
    if (account.hasApp("shares") || account.hasApp("sharepoint")) app = kSharesApp;
    setProp(kAppProperty, app);
}

bool AccountFSItem::canMkdir() const { return m_writable; }

// A second reason replaces one not yet taken. An empty string amounts to clearing it, since
// takeUnanswered returns an empty string when there is nothing to report.
void AccountFSItem::setUnanswered(const std::string& why) {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    m_unanswered = why;
}

std::string AccountFSItem::takeUnanswered() {
    std::lock_guard<std::mutex> guard(sharedFieldLock(this));
    std::string why;
    // The swap reads and clears in one step under the lock. Of two threads asking at once, one
    // gets the reason and the other an empty string, so a single failure is not reported twice.
    why.swap(m_unanswered);
    return why;
}

// This id goes into the folder's id path, and through it into the id paths of the checkouts built
// below. Changing it would make id paths stored earlier stop matching.
const std::string MyCheckoutsFSItem::kId = "25CB19F1-83E4-4B0F-B49C-3271DE4B53E8";
const std::string MyCheckoutsFSItem::kName = "My Checkouts";

MyCheckoutsFSItem::MyCheckoutsFSItem(const std::shared_ptr<FSItem>& parent) : FSItem(parent) {
    m_id = kId;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), m_id);
    m_name = kName;
    m_path = Foundation::joinPath("/", m_name);
    m_parentFileSystem = FileSystemNames::Root;
    m_childFileSystem = FileSystemNames::Checkouts;
    m_type = kDirectoryType;
    m_valid = true;
}

CheckoutFSItem::CheckoutFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::FileLock>& lock)
    : FSItem(parent) {
    // The lock is tested before its tags, as the tags can only be reached through it. The
    // reference taken next stays good because the caller's shared pointer keeps the lock alive
    // during construction.
    if (!lock || !lock->tags) throw Foundation::AppError(kFSItemTypesInvalidArgument, "Invalid file lock");
    const Node::V3::FileLockTags& tags = *lock->tags;
    m_id = tags.uuid;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), m_id);
    m_parentFileSystem = FileSystemNames::Checkouts;
    // With no child file system there is no handler to route a listing to, which agrees with
    // canBrowse() returning false.
    m_childFileSystem.clear();
    m_accountId = tags.accountId;
    m_name = tags.name;
    m_path = Foundation::joinPath(parent ? parent->path() : std::string(), m_name);
    m_writable = false;
    setFileLock(lock);
    m_type = kFileType;
    setProp("is_checkout", "true");
    m_fileLocks = true;
    m_valid = true;
}

bool CheckoutFSItem::supportsFileLocks() const { return true; }
bool CheckoutFSItem::canBrowse() const { return false; }

namespace {

// Type, size and time of the local entry when it can be read.
void readLocalStatus(FSItem& item, const std::string& localPath) {
    // Overwrites what the constructor has preset, so it must run after the type is assigned. When
    // the entry cannot be read it returns early: the item keeps the type "file" and is not marked
    // valid here.
    tv_stat st;
    if (tv_file_stat(localPath.c_str(), &st, 0) != TV_OK) return;
    if (st.type == TV_FILE_TYPE_DIR) item.m_type = kDirectoryType;
    item.m_size = st.size;
    const time_t seconds = static_cast<time_t>(st.mod_time);
    std::tm utc{};
    // Converts in UTC, so the text does not shift with the device's time zone, and gmtime_r fills
    // the local struct instead of a buffer shared between threads. A mod_time of 0 becomes
    // midnight on 1 January 1970.
    gmtime_r(&seconds, &utc);
    item.m_modTime = Foundation::formatTimeIso(utc);
    item.m_valid = true;
}

}  // namespace

LocalFSItem::LocalFSItem(const std::shared_ptr<FSItem>& parent, const std::string& name, const std::string& id,
                         const std::string& localPath)
    : FSItem(parent) {
    // Must stay ahead of the assignments below, which dereference the parent without further
    // tests.
    if (!parent) throw Foundation::AppError(kFSItemTypesInvalidArgument, "Invalid parent");
    if (name.empty()) throw Foundation::AppError(kFSItemTypesInvalidArgument, "Invalid child path");
    m_id = id;
    m_idPath = joinIdPath(parent->idPath(), id);
    m_parentFileSystem = parent->childFileSystem();
    m_name = name;
    m_path = Foundation::joinPath(parent->path(), name);
    m_writable = true;
    m_type = kFileType;
    setProp("is_local", "true");
    setProp("local_path", localPath);
    // Takes over the parent's answer at the time of construction; a later change in the parent is
    // not followed. The constructor from a lock sets the flag to true outright.
    m_fileLocks = parent->supportsFileLocks();
    readLocalStatus(*this, localPath);
}

// Everything but the position in the tree comes from the lock's tags, and the local path there is
// used as it stands. If the copy is gone from the disk, the item still carries its id, name and
// path.
LocalFSItem::LocalFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::FileLock>& lock)
    : FSItem(parent) {
    if (!parent) throw Foundation::AppError(kFSItemTypesInvalidArgument, "Invalid parent");
    if (!lock || !lock->tags) throw Foundation::AppError(kFSItemTypesInvalidArgument, "Invalid lock");
    const Node::V3::FileLockTags& tags = *lock->tags;
    m_id = tags.uuid;
    m_idPath = joinIdPath(parent->idPath(), m_id);
    m_parentFileSystem = parent->childFileSystem();
    m_name = tags.name;
    m_path = Foundation::joinPath(parent->path(), m_name);
    m_type = kFileType;
    m_fileLocks = true;
    setProp("is_local", "true");
    setProp("local_path", tags.localPath);
    readLocalStatus(*this, tags.localPath);
}

bool LocalFSItem::supportsFileLocks() const { return m_fileLocks; }
bool LocalFSItem::hasLocalItem() const { return true; }
// Answers true without looking at m_writable, so the constructor from a lock can leave that flag
// alone.
bool LocalFSItem::isWritable() const { return true; }
// The type becomes "directory" only when readLocalStatus has seen one on disk, so an entry that is
// missing or unreadable cannot be browsed.
bool LocalFSItem::canBrowse() const { return type() == kDirectoryType; }
bool LocalFSItem::canRead() const { return false; }
bool LocalFSItem::canDelete() const { return true; }
bool LocalFSItem::canMkdir() const { return true; }

// Both rights are granted without asking the server, so this form is meant for something just
// created. An entry from a listing goes through the other constructor, which reads its
// permissions.
NodeFSItem::NodeFSItem(const std::shared_ptr<FSItem>& parent, const std::string& id, const std::string& name,
                       const std::string& type)
    : FSItem(parent) {
    m_id = id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), id);
    m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    m_childFileSystem = FileSystemNames::Node;
    m_name = name;
    m_path = Foundation::joinPath(parent ? parent->path() : std::string(), name);
    m_type = type;
    m_valid = true;
    m_writable = true;
    deletable = true;
}

NodeFSItem::NodeFSItem(const std::shared_ptr<FSItem>& parent, const Node::V2::NodeFileInfo& info, const std::string& id)
    : FSItem(parent) {
    m_id = id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), id);
    m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    m_childFileSystem = FileSystemNames::Node;
    m_name = Foundation::baseName(info.path);
    m_path = Foundation::joinPath(parent ? parent->path() : std::string(), m_name);
    // A link shows what it points to, under its own name and permissions.
    const Node::V2::NodeFileInfo& shown = info.type == kSymbolicLinkType && info.target ? *info.target : info;
    // Take a link "latest" to a folder: the item is named "latest", has the folder's type, size
    // and time, and gets its rights from the link. Only one step is followed, and a link that
    // comes without a target keeps the type "symbolic_link".
    m_type = shown.type;
    m_size = shown.size;
    m_modTime = shown.mtime;
    m_valid = true;
    m_writable = hasPermission(info, "edit");
    deletable = hasPermission(info, "delete");
}

// Check-out with a server lock is offered on Files items only: a Node or
// shares2 item never supports it, whatever its flags or its server's
// capabilities say (the lock manager takes its locks through the Files
// service's node).
bool NodeFSItem::supportsFileLocks() const { return false; }
bool NodeFSItem::canBrowse() const { return browsableByLevels(*this); }
bool NodeFSItem::canRead() const { return !isContainer(); }
// Deleting needs the writable state and the delete flag together, so an entry with "edit" but not
// "delete" can be renamed and not deleted. Share roots and containers are refused whatever their
// permissions.
bool NodeFSItem::canDelete() const { return isWritable() && !isShareRoot() && !isContainer() && deletable; }
// Anything that is not exactly "file" counts as a folder, containers included.
bool NodeFSItem::isFolder() const { return type() != kFileType; }
bool NodeFSItem::canMkdir() const { return type() != kFileType && isWritable(); }
bool NodeFSItem::canRename() const { return isWritable() && !isShareRoot() && !isContainer(); }
bool NodeFSItem::isContainer() const { return type() == kContainerType; }

bool NodeFSItem::isShareRoot() const {
    if (getProp(kAppProperty) != kSharesApp) return false;
    // The path below the share: without its first component.
    const std::string full = path();
    // Starts as "/" for a path with a single component. "/Acme" has no second slash and keeps it,
    // "/Acme/Docs" leaves "/Docs", and "/Acme/Docs/a.txt" leaves "/Docs/a.txt".
    std::string rest = "/";
    if (full.size() > 1) {
        const size_t second = full.find('/', 1);
        if (second != std::string::npos) rest = full.substr(second);
    }
    return Foundation::parentPath(rest) == "/";
}

Shares2FSItem::Shares2FSItem(const std::shared_ptr<FSItem>& parent, const Node::V2::NodeFileInfo& info,
                             const std::string& id)
    : FSItem(parent) {
    m_id = id;
    m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), id);
    m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    m_childFileSystem = FileSystemNames::Shares2;
    m_name = info.basename;
    m_path = Foundation::joinPath(parent ? parent->path() : std::string(), m_name);
    // A link shows what it points to, under its own name and permissions.
    const Node::V2::NodeFileInfo& shown = info.type == kSymbolicLinkType && info.target ? *info.target : info;
    m_type = shown.type;
    m_size = shown.size;
    m_modTime = shown.mtime;
    // The permission names are kept as access levels and not turned into flags as in NodeFSItem.
    // With "list" and "view" a folder opens but cannot be renamed; with only "rename" it is the
    // reverse.
    for (const auto& permission : info.permissions)
        if (permission) m_accessLevels.push_back(permission->name);
    // An entry without permissions counts as having no fine-grained access. browsableByLevels then
    // lets a folder open, while canRename still refuses.
    m_finegrainAccess = !m_accessLevels.empty();
    m_valid = true;
}

// As NodeFSItem: no check-out on shares2 items.
bool Shares2FSItem::supportsFileLocks() const { return false; }
bool Shares2FSItem::canBrowse() const { return browsableByLevels(*this); }
bool Shares2FSItem::isFolder() const { return type() != kFileType; }
bool Shares2FSItem::canRename() const { return supportsFinegrainAccess() && hasAccessLevel("rename"); }

namespace {

// What the three levels below a Files account share.
void placeBelow(FSItem& item, const std::shared_ptr<FSItem>& parent) {
    // Reads the item's id and name, so each constructor has to set both before calling it. Without
    // a parent the prefixes and the parent file system are simply empty.
    item.m_idPath = joinIdPath(parent ? parent->idPath() : std::string(), item.m_id);
    item.m_parentFileSystem = parent ? parent->childFileSystem() : std::string();
    item.m_path = Foundation::joinPath(parent ? parent->path() : std::string(), item.m_name);
}

}  // namespace

FilesWorkspaceFSItem::FilesWorkspaceFSItem(const std::shared_ptr<FSItem>& parent, const Files::V2::Workspace& workspace)
    : FSItem(parent) {
    m_id = workspace.id;
    m_childFileSystem = FileSystemNames::FilesContainer;
    m_name = workspace.name;
    m_type = "workspace";
    placeBelow(*this, parent);
    setProp("workspace_id", workspace.id);
    setProp("node_id", workspace.homeNodeId);
    setProp("target_id", workspace.homeFileId);
    // A workspace lacking either home id is still built, with the empty value in its property, and
    // the caller must look at the valid flag before using them.
    m_valid = !workspace.homeFileId.empty() && !workspace.homeNodeId.empty();
}

PackagesContainerFSItem::PackagesContainerFSItem(const std::shared_ptr<FSItem>& parent) : FSItem(parent) {
    // The "Sent" box uses "2" as well. Ids need only differ among siblings, so use the id path to
    // tell items apart across levels.
    m_id = "2";
    m_childFileSystem = FileSystemNames::FilesBox;
    m_name = "Packages";
    m_type = kContainerType;
    placeBelow(*this, parent);
    m_valid = true;
}

// A type outside the three listed sets neither id nor name, yet the item is still marked valid and
// keeps the given string in "box_type".
PackagesBoxFSItem::PackagesBoxFSItem(const std::shared_ptr<FSItem>& parent, const std::string& boxType)
    : FSItem(parent) {
    if (boxType == "inbox") {
        m_id = "1";
        m_name = "Inbox";
    } else if (boxType == "sent") {
        m_id = "2";
        m_name = "Sent";
    } else if (boxType == "archived") {
        m_id = "3";
        m_name = "Archived";
    }
    m_childFileSystem = FileSystemNames::FilesPackages;
    m_type = "box";
    placeBelow(*this, parent);
    setProp("box_type", boxType);
    m_valid = true;
}

bool FilesContainerFSItem::canDelete() const { return false; }
bool FilesContainerFSItem::canMkdir() const { return true; }
bool FilesContainerFSItem::canRename() const { return false; }

// The id is the code in decimal, so the sent mailbox is found by its number and not by its name.
// An unknown code such as 7 still yields a valid item with id "7", only without a name.
CrateoBoxFSItem::CrateoBoxFSItem(const std::shared_ptr<FSItem>& parent, int32_t code) : FSItem(parent) {
    m_id = std::to_string(code);
    m_childFileSystem = FileSystemNames::CrateoPackages;
    switch (code) {
    case Crateo::V2::MailboxInbox: m_name = "Inbox"; break;
    case Crateo::V2::MailboxSent: m_name = "Sent"; break;
    case Crateo::V2::MailboxArchived: m_name = "Archived"; break;
    default: break;
    }
    m_type = "box";
    placeBelow(*this, parent);
    setProp("box_type", Crateo::V2::CrateoApi::mailboxName(code));
    m_valid = true;
}

bool CrateoBoxFSItem::isWritable() const { return false; }

// The pointer is moved into the member before the body runs, so the body must read package; shown
// is empty by then. Without a package, or without a "package" link, the address stays empty and
// the item is not valid.
CrateoPackageFSItem::CrateoPackageFSItem(const std::shared_ptr<FSItem>& parent,
                                         std::shared_ptr<Crateo::V2::CrateoPackage> shown)
    : FSItem(parent), package(std::move(shown)) {
    m_childFileSystem = FileSystemNames::CrateoFiles;
    m_type = "package";
    std::string address;
    if (package) {
        m_id = package->id;
        m_name = package->title;
        m_modTime = package->updated;
        address = package->link("package");
    }
    placeBelow(*this, parent);
    setProp("drex_url", address);
    m_valid = !address.empty();
}

// Built on first use and kept for the life of the process, so the returned reference stays good.
// Initialising a function's static is thread-safe in C++, so two first callers do not build it
// twice.
const Foundation::FieldList& CrateoPackageFSItem::schema() {
    static const Foundation::FieldList list = [] {
        // The item's own fields, moved from the item base to this class's
        // field base, then the package.
        CrateoPackageFSItem probe;
        // Measures how far the FSItem part lies from the start of this class. Inherited offsets
        // count from FSItem and must be shifted by that distance: if it were 8, a field at offset
        // 24 would be listed at 32. Without the shift, reading or writing JSON would touch the
        // wrong memory whenever the distance is not 0.
        const auto base =
            reinterpret_cast<const char*>(static_cast<const FSItem*>(&probe)) - reinterpret_cast<const char*>(&probe);
        std::vector<Foundation::FieldDescriptor> fields;
        for (const Foundation::FieldDescriptor& d : FSItem::schema())
            fields.emplace_back(static_cast<int32_t>(d.offset + base), d.pack, d.accessor);
        fields.push_back(Foundation::field<CrateoPackageFSItem>(&CrateoPackageFSItem::package,
                                                                Foundation::JsonAttrib("package", true)));
        return Foundation::FieldList(fields.begin(), fields.end());
    }();
    return list;
}

bool CrateoPackageFSItem::isWritable() const { return false; }
bool CrateoPackageFSItem::canRead() const { return true; }
bool CrateoPackageFSItem::isFolder() const { return false; }

CrateoFilesFSItem::CrateoFilesFSItem(const std::shared_ptr<FSItem>& parent, int32_t fileIndex,
                                     std::shared_ptr<Crateo::V2::CrateoFile> packageFile)
    : FSItem(parent), index(fileIndex), file(std::move(packageFile)) {
    m_id = std::to_string(fileIndex);
    m_childFileSystem = FileSystemNames::CrateoFiles;
    std::string address;
    if (file) {
        m_type = file->type.empty() ? kFileType : file->type;
        m_size = file->size;
        if (file->drexUrl) {
            // Stored before the name is parsed, so an address that fails to parse still reaches
            // "drex_url" and the item stays valid, only without a name.
            address = file->drexUrl->url;
            try {
                // The name as a fresh reading of the address gives it.
                m_name = Crateo::V2::DrexUrl(address).lastSegment;
            } catch (const Foundation::AppError&) {
                // An address that no longer reads leaves the item nameless
                // rather than failing the package's listing.
            }
        }
    } else {
        m_type = kFileType;
    }
    // The cast gives null for a missing parent or one of another class, and the file then simply
    // gets no time.
    if (auto owner = std::dynamic_pointer_cast<CrateoPackageFSItem>(parent))
        if (owner->package) m_modTime = owner->package->updated;
    placeBelow(*this, parent);
    setProp("drex_url", address);
    m_valid = !address.empty();
}

bool CrateoFilesFSItem::canBrowse() const { return false; }
bool CrateoFilesFSItem::canRead() const { return true; }
bool CrateoFilesFSItem::isFolder() const { return false; }

// Nothing here remembers an earlier call: each one goes through the whole list again and leaves it
// to registerType to pass over a type it already has.
void registerItemTypes() {
    using Foundation::SerializationRegistry;
    using Foundation::ServiceLocator;
    // Two first callers must not each install a registry of their own.
    static std::mutex lock;
    // Held over the test, the installation and all the registrations, so a second caller returns
    // only after the list is complete. A registry that is already in the container is reused.
    std::lock_guard<std::mutex> guard(lock);
    if (!ServiceLocator::isRegistered<SerializationRegistry>())
        ServiceLocator::registerInstance<SerializationRegistry>(std::make_shared<SerializationRegistry>());
    auto registry = ServiceLocator::resolveNamed<SerializationRegistry>();
    // In this order.
    registry->registerType<FSItem>();
    registry->registerType<AccountFSItem>();
    registry->registerType<CheckoutFSItem>();
    registry->registerType<RootFSItem>();
    registry->registerType<CrateoBoxFSItem>();
    registry->registerType<CrateoFilesFSItem>();
    registry->registerType<CrateoPackageFSItem>();
    registry->registerType<FilesContainerFSItem>();
    registry->registerType<FilesFSItem>();
    registry->registerType<FilesWorkspaceFSItem>();
    registry->registerType<MyCheckoutsFSItem>();
    registry->registerType<PackagesBoxFSItem>();
    registry->registerType<PackagesContainerFSItem>();
    registry->registerType<PackagesFSItem>();
    registry->registerType<NodeFSItem>();
    registry->registerType<LocalFSItem>();
    registry->registerType<Shares2FSItem>();
    // From here on come supporting records instead of item classes; the lock and its tags are what
    // CheckoutFSItem and LocalFSItem are built from.
    registry->registerType<CacheState>();
    registry->registerType<Node::V3::FileLock>();
    registry->registerType<Node::V3::FileLockTags>();
    registry->registerType<PendingTransfer>();
    registry->registerType<SentCopy>();
}

}  // namespace FileSystem
}  // namespace Tavela
