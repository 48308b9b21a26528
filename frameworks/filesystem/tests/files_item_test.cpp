// Files items built from Node file records: names of links and of the
// workspace root, paths below links, the addressing ids below links and
// ordinary folders, sizes, and the access rules with and without
// fine-grained levels.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FSItemTypes.h"
#include "FilesFSItem.h"
#include "fs_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Node::V3::File;

namespace {

std::shared_ptr<File> record(const std::string& id, const std::string& name, const std::string& type,
                             const std::string& accessLevel = "", std::vector<std::string> levels = {}) {
    auto f = std::make_shared<File>();
    f->id = id;
    f->name = name;
    f->type = type;
    f->accessLevel = accessLevel;
    f->accessLevels = std::move(levels);
    f->size = 7;
    f->recursiveSize = 700;
    f->modifiedTime = "2026-01-02T03:04:05Z";
    return f;
}

// A plain Files folder at /Projects on node n1, as a listing would make it.
std::shared_ptr<FilesFSItem> projectsFolder() {
    auto workspace = fstest::item("root>acc", "ws", "/ws", "fls", "fls_workspace");
    workspace->m_type = "folder";
    workspace->m_path = "/";
    workspace->setProp("node_id", "n1");
    workspace->setProp("target_node_id", "n1");
    workspace->setProp("target_id", "ws-root");
    workspace->setProp("self_id", "u1");
    auto folder = std::make_shared<FilesFSItem>(workspace, record("p1", "Projects", "folder", "edit"));
    return folder;
}

}  // namespace

TEST(FilesItem, FileUnderAFolderAndFolderSizes) {
    auto folder = projectsFolder();
    EXPECT_EQ("/Projects", folder->path());
    EXPECT_EQ(700u, folder->size());  // a folder's size is its recursive size
    EXPECT_EQ("fls", folder->childFileSystem());

    auto file = std::make_shared<FilesFSItem>(folder, record("f1", "report.pdf", "file", "edit"));
    EXPECT_EQ("/Projects/report.pdf", file->path());
    EXPECT_EQ("root>acc>ws>p1>f1", file->idPath());
    EXPECT_EQ("fls", file->parentFileSystem());
    EXPECT_EQ(7u, file->size());
    // below an ordinary folder the node stays; the parent ids are the folder's own
    EXPECT_EQ("n1", file->getNodeId());
    EXPECT_EQ("f1", file->getTargetId());
    EXPECT_EQ("n1", file->getTargetNodeId());
    EXPECT_EQ("p1", file->getProp("parent_target_id"));
    EXPECT_EQ("n1", file->getProp("parent_target_node_id"));
    EXPECT_EQ("u1", file->getProp("self_id"));
    EXPECT_FALSE(file->isFolder());
    EXPECT_FALSE(file->canBrowse());
    EXPECT_TRUE(file->canRead());
}

TEST(FilesItem, LinksAndTheirChildren) {
    auto folder = projectsFolder();
    auto linkRecord = record("l1", "Budget", "link", "edit");
    linkRecord->targetId = "t9";
    linkRecord->targetNodeId = "n7";
    auto link = std::make_shared<FilesFSItem>(folder, linkRecord);
    EXPECT_EQ("Budget (Shared)", link->name());
    EXPECT_EQ("/Projects/Budget (Shared)", link->path());
    EXPECT_EQ("t9", link->getTargetId());
    EXPECT_EQ("n7", link->getTargetNodeId());
    EXPECT_FALSE(link->canRead());
    EXPECT_TRUE(link->editableLink);

    // The link's target stands in its place and keeps the record's name.
    auto target = std::make_shared<FilesFSItem>(link, record("t9", "Budget", "folder", "view"));
    EXPECT_EQ("/Projects/Budget (Shared)", target->path());
    EXPECT_EQ("Budget", target->name());
    EXPECT_TRUE(target->isLinkTarget());

    // Below the link, a child moves to the target's node.
    auto child = std::make_shared<FilesFSItem>(link, record("c1", "q1.xlsx", "file"));
    EXPECT_EQ("/Projects/Budget (Shared)/q1.xlsx", child->path());
    EXPECT_EQ("n7", child->getNodeId());
    EXPECT_EQ("n7", child->getProp("parent_target_node_id"));
    EXPECT_EQ("t9", child->getProp("parent_target_id"));
    EXPECT_EQ("c1", child->getTargetId());
    EXPECT_EQ("n7", child->getTargetNodeId());

    // A link with a target answers the target's browse, write and mkdir.
    link->setTarget(target);
    EXPECT_FALSE(link->isWritable());
    EXPECT_TRUE(link->canBrowse());
    EXPECT_FALSE(link->canMkdir());
    EXPECT_EQ(700u, link->size());
}

TEST(FilesItem, AccessRulesTable) {
    auto folder = projectsFolder();
    struct Case {
        std::string what;
        std::string type;
        std::string level;
        std::vector<std::string> levels;
        bool browse, read, del, mkdir, rename;
    };
    const std::vector<Case> cases = {
        {"editable folder", "folder", "edit", {}, true, true, true, true, true},
        {"read-only folder", "folder", "view", {}, true, true, false, false, false},
        {"read-only link", "link", "view", {}, true, false, false, false, false},
        {"editable link", "link", "edit", {}, true, false, true, false, true},
        // levels win over "edit"
        {"read and list only", "folder", "edit", {"read", "list"}, true, true, false, false, false},
        {"no list", "folder", "edit", {"read", "delete", "mkdir", "rename"}, false, true, true, true, true},
        {"file with levels", "file", "view", {"list", "read", "delete"}, false, true, true, false, false},
    };
    for (const Case& c : cases) {
        auto item = std::make_shared<FilesFSItem>(folder, record("x", "x", c.type, c.level, c.levels));
        EXPECT_EQ(c.browse, item->canBrowse()) << c.what;
        EXPECT_EQ(c.read, item->canRead()) << c.what;
        EXPECT_EQ(c.del, item->canDelete()) << c.what;
        EXPECT_EQ(c.mkdir, item->canMkdir()) << c.what;
        EXPECT_EQ(c.rename, item->canRename()) << c.what;
    }
}

TEST(FilesItem, WorkspaceRootIsNamedFilesAndGuarded) {
    auto workspace = fstest::item("root>acc", "ws", "/Team", "fls", "fls_workspace");
    workspace->m_type = "workspace";
    for (const std::vector<std::string>& levels :
         {std::vector<std::string>{}, std::vector<std::string>{"list", "read", "delete", "rename"}}) {
        auto top = std::make_shared<FilesFSItem>(workspace, record("r", "whatever", "folder", "edit", levels));
        EXPECT_EQ("Files", top->name());
        EXPECT_EQ("/Team/Files", top->path());
        EXPECT_TRUE(top->workspaceRoot);
        EXPECT_FALSE(top->canRead());
        EXPECT_FALSE(top->canDelete());
        EXPECT_FALSE(top->canRename());
        EXPECT_TRUE(top->canBrowse());
    }
}

TEST(FilesItem, LockedBySelfComparesTheCreatorWithTheSignedInUser) {
    auto folder = projectsFolder();
    auto file = std::make_shared<FilesFSItem>(folder, record("f1", "a.txt", "file", "edit"));
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->createdById = "u1";
    file->setFileLock(lock);
    EXPECT_TRUE(file->isLockedBySelf());
    EXPECT_TRUE(file->isWritable());
    lock->createdById = "u2";
    EXPECT_FALSE(file->isLockedBySelf());
    EXPECT_FALSE(file->isWritable());
    lock->createdById = "";
    EXPECT_FALSE(file->isLockedBySelf());
}

TEST(FilesItem, RestoredFromJsonKeepsPropsButNotTheFlags) {
    registerItemTypes();
    auto folder = projectsFolder();
    auto link = std::make_shared<FilesFSItem>(folder, record("l1", "L", "link", "edit"));
    auto text = Tavela::Foundation::toJsonString<FSItem>(link, true);
    auto back = Tavela::Foundation::fromJsonString<FSItem>(text);
    auto files = std::dynamic_pointer_cast<FilesFSItem>(back);
    ASSERT_TRUE(files);
    EXPECT_FALSE(files->editableLink);
    EXPECT_EQ("n1", files->getProp("parent_target_node_id"));
    EXPECT_EQ("l1", files->getTargetId());
}
