// The kinds of node in the remote tree: one item class per kind, each
// overriding a few capability queries of FSItem, the file-system names that
// route their children, and the registration of the serialisable types
// (which gives every stored item its "__type__").
//
// Own members of an item class live in memory only, except the package of a
// package-exchange package item, which is written as "package".
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CrateoRecords.h"
#include "FSItem.h"
#include "FilesV2WorkspaceRecords.h"
#include "TypeName.h"
#include "node/FileLock.h"
#include "node/NodeApiRecords.h"

namespace Tavela {
namespace FileSystem {

struct Account;

// The names under which the per-service handlers are registered, and which
// items carry as their parent or child file system.
namespace FileSystemNames {
inline const std::string Root = "root";
inline const std::string Checkouts = "checkouts";
inline const std::string FilesWorkspace = "fls_workspace";
inline const std::string FilesContainer = "fls_container";
inline const std::string FilesBox = "fls_box";
inline const std::string FilesPackages = "fls_packages";
inline const std::string Files = "fls";
inline const std::string Node = "node";
inline const std::string CrateoBox = "crateo_box";
inline const std::string CrateoPackages = "crateo_packages";
inline const std::string CrateoFiles = "crateo_files";
inline const std::string Shares2 = "shares2";
}  // namespace FileSystemNames

// The root of one tree; its name is its id, id path and display name.
class RootFSItem : public FSItem {
public:
    RootFSItem() = default;
    explicit RootFSItem(const std::string& name);
};

// The code of the error of an exchange the server never answered: no
// status came.
inline constexpr int kNoAnswerCode = 0;

// One registered account below the root.
class AccountFSItem : public FSItem {
public:
    using FSItem::FSItem;
    AccountFSItem() = default;
    // The account's top folder below the root item: its child file system
    // and "app" from the services the account offers ("fls_workspace" and
    // "files", "node" with "node" or "shares", "shares2", "crateo_box" and
    // "crateo"); "self_id" from the stored user record of a Files account.
    // AppError 0 "unsupported application" for an account with none of them.
    AccountFSItem(const std::shared_ptr<FSItem>& parent, const Account& account);
    // The writable flag, whatever the access levels say.
    bool canMkdir() const override;

    // Why the root listing's look at the account's top folder got no answer
    // from the server (none within the time-out, or the connection lost):
    // the listing of the folder that follows in the same walk fails with it
    // at once rather than wait out the same server again. Taken once, so a
    // later listing asks the server afresh.
    void setUnanswered(const std::string& why);
    std::string takeUnanswered();

private:
    std::string m_unanswered;
};

// The fixed "My Checkouts" folder below the root.
class MyCheckoutsFSItem : public FSItem {
public:
    static const std::string kId;    // "25CB19F1-83E4-4B0F-B49C-3271DE4B53E8"
    static const std::string kName;  // "My Checkouts"

    using FSItem::FSItem;
    MyCheckoutsFSItem() = default;
    // The folder below the root item, "/My Checkouts" (hides the plain
    // parent constructor).
    explicit MyCheckoutsFSItem(const std::shared_ptr<FSItem>& parent);
};

// One checked-out file.
class CheckoutFSItem : public FSItem {
public:
    using FSItem::FSItem;
    CheckoutFSItem() = default;
    // The file of the lock below "My Checkouts": id, account and name from
    // the lock's tags. AppError 22 "Invalid file lock" without a lock or tags.
    CheckoutFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::FileLock>& lock);
    bool supportsFileLocks() const override;  // true
    bool canBrowse() const override;          // false
};

// A file or folder of the local cache folder: a local-only entry shown
// among the remote ones, or the local copy of a remote or checked-out file.
class LocalFSItem : public FSItem {
public:
    using FSItem::FSItem;
    LocalFSItem() = default;
    // The entry of that name below the parent, whose local copy lies at
    // localPath (the caller has checked the path). AppError 22 "Invalid
    // parent" without a parent, "Invalid child path" for an empty name.
    // Type, size and time from the local entry when it exists (then valid).
    LocalFSItem(const std::shared_ptr<FSItem>& parent, const std::string& name, const std::string& id,
                const std::string& localPath);
    // The local copy a check-out made, from its lock: id, name and local
    // path from the lock's tags. AppError 22 "Invalid parent" without a
    // parent, "Invalid lock" without a lock or its tags.
    LocalFSItem(const std::shared_ptr<FSItem>& parent, const std::shared_ptr<Node::V3::FileLock>& lock);
    bool supportsFileLocks() const override;  // the flag itself
    bool hasLocalItem() const override;       // true
    bool isWritable() const override;         // true
    bool canBrowse() const override;          // a "directory"
    bool canRead() const override;            // false
    bool canDelete() const override;          // true
    bool canMkdir() const override;           // true
};

// A file or folder of a Node account.
class NodeFSItem : public FSItem {
public:
    using FSItem::FSItem;
    NodeFSItem() = default;
    // A folder or file just made: valid, writable and deletable.
    NodeFSItem(const std::shared_ptr<FSItem>& parent, const std::string& id, const std::string& name,
               const std::string& type);
    // An entry of the server: name from its path; type, size and time from
    // the link target when it is a symbolic link with one; writable with
    // the "edit" permission, deletable with "delete".
    NodeFSItem(const std::shared_ptr<FSItem>& parent, const Node::V2::NodeFileInfo& info, const std::string& id);
    bool supportsFileLocks() const override;  // false
    bool canBrowse() const override;
    bool canRead() const override;
    bool canDelete() const override;
    bool isFolder() const override;
    bool canMkdir() const override;
    bool canRename() const override;
    // A folder of a "shares" account at most two levels below the account.
    virtual bool isShareRoot() const;
    virtual bool isContainer() const;  // type "container"

    bool deletable = true;  // in memory only
};

// A file or folder of a shares2 account.
class Shares2FSItem : public FSItem {
public:
    using FSItem::FSItem;
    Shares2FSItem() = default;
    // An entry of the server: name its "basename"; type, size and time from
    // the link target when it is a symbolic link with one; the names of its
    // permissions as access levels (fine-grained access with at least one).
    // Never writable by its flag: the levels decide.
    Shares2FSItem(const std::shared_ptr<FSItem>& parent, const Node::V2::NodeFileInfo& info, const std::string& id);
    bool supportsFileLocks() const override;  // false
    bool canBrowse() const override;
    bool isFolder() const override;
    bool canRename() const override;
};

// A workspace of a Files account; valid only with a home folder and node.
class FilesWorkspaceFSItem : public FSItem {
public:
    using FSItem::FSItem;
    FilesWorkspaceFSItem() = default;
    FilesWorkspaceFSItem(const std::shared_ptr<FSItem>& parent, const Files::V2::Workspace& workspace);
};

// A Files container folder; only ever read back from JSON.
class FilesContainerFSItem : public FSItem {
public:
    using FSItem::FSItem;
    bool canDelete() const override;  // false
    bool canMkdir() const override;   // true
    bool canRename() const override;  // false

    int32_t first = 0;  // in memory only; nothing reads them
    int32_t second = 0;
};

// The "Packages" folder of a workspace (id "2").
class PackagesContainerFSItem : public FSItem {
public:
    using FSItem::FSItem;
    PackagesContainerFSItem() = default;
    explicit PackagesContainerFSItem(const std::shared_ptr<FSItem>& parent);
};

// A package box: "inbox" (id "1", "Inbox"), "sent" ("2", "Sent"),
// "archived" ("3", "Archived"); any other type has an empty id and name.
class PackagesBoxFSItem : public FSItem {
public:
    using FSItem::FSItem;
    PackagesBoxFSItem() = default;
    PackagesBoxFSItem(const std::shared_ptr<FSItem>& parent, const std::string& boxType);
};

// A package-exchange mailbox.
class CrateoBoxFSItem : public FSItem {
public:
    using FSItem::FSItem;
    CrateoBoxFSItem() = default;
    // The mailbox of that code below the account item: 1 "Inbox", 2
    // "Sent", 3 "Archived" (the name of any other code is empty); its
    // "box_type" is the mailbox name of the code.
    CrateoBoxFSItem(const std::shared_ptr<FSItem>& parent, int32_t code);
    bool isWritable() const override;  // false
};

// A package-exchange package; its package is part of the JSON form.
class CrateoPackageFSItem : public FSItem {
    TAVELA_JSON_RECORD(CrateoPackageFSItem)

    using FSItem::FSItem;
    CrateoPackageFSItem() = default;
    // The package below its mailbox: id and title of the package, its
    // "updated" time, and as "drex_url" the address of its "package" link;
    // valid only with that address.
    CrateoPackageFSItem(const std::shared_ptr<FSItem>& parent, std::shared_ptr<Crateo::V2::CrateoPackage> package);
    bool isWritable() const override;  // false
    bool canRead() const override;     // true
    bool isFolder() const override;    // false

    std::shared_ptr<Crateo::V2::CrateoPackage> package;
};

// One file of a package-exchange package; its id is the file's index.
class CrateoFilesFSItem : public FSItem {
public:
    CrateoFilesFSItem() = default;
    // The file at that index of the parent package: named after the last
    // segment of its drex URL, typed "file" when the file gives no type,
    // timed with the package's "updated" time, "drex_url" its URL; valid
    // only with a URL.
    CrateoFilesFSItem(const std::shared_ptr<FSItem>& parent, int32_t index,
                      std::shared_ptr<Crateo::V2::CrateoFile> file);
    bool canBrowse() const override;  // false
    bool canRead() const override;    // true
    bool isFolder() const override;   // false

    int32_t index = 0;                             // in memory only
    std::shared_ptr<Crateo::V2::CrateoFile> file;  // in memory only
};

// Registers the serialisable types of the remote file system with the
// serialisation registry of the service container (made and registered
// there when there is none), in their fixed order. Each type is registered
// once per process; later calls do nothing.
void registerItemTypes();

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::RootFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::AccountFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::MyCheckoutsFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::CheckoutFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::LocalFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::NodeFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::Shares2FSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesWorkspaceFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::FilesContainerFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::PackagesContainerFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::PackagesBoxFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoBoxFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoPackageFSItem)
TAVELA_CLASS_NAME(Tavela::FileSystem::CrateoFilesFSItem)
