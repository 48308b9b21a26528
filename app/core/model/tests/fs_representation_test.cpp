// File records of remote file-system items: the fields taken from the item,
// the type codes by the item's type text, and the permission flags asked of
// the item live while the base keeps the values it was built with.
#include <gtest/gtest.h>

#include <memory>

#include "FSItem.h"
#include "QtApp.h"
#include "model/FSFileRepresentation.h"

using Core::FileRepresentation;
using Core::FSFileRepresentation;
using Tavela::FileSystem::FSItem;

namespace {

std::shared_ptr<FSItem> makeItem(const std::string& name, const std::string& type) {
    auto item = std::make_shared<FSItem>();
    item->m_name = name;
    item->m_type = type;
    item->m_path = "/ignored/" + name;
    return item;
}

class FSRepresentation : public ::testing::Test {
protected:
    FSRepresentation() { ensureQtApp(); }
};

TEST_F(FSRepresentation, TakesTheItemsFields) {
    auto item = makeItem("Reports", "folder");
    item->m_modTime = "2024-05-06T07:08:09Z";
    item->m_size = 5000000000ull;
    const FSFileRepresentation file(item, QStringLiteral("/acme/ws/Reports"));
    EXPECT_EQ("/acme/ws/Reports", file.path());
    EXPECT_EQ("Reports", file.name());
    EXPECT_EQ(FileRepresentation::Directory, file.type());
    EXPECT_TRUE(file.isContainer());
    EXPECT_TRUE(file.isViewable());
    EXPECT_EQ(5000000000ull, file.size());
    EXPECT_EQ(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC), file.modificationTime());
    EXPECT_EQ(item, file.item());

    // No time, or one that is not ISO 8601: an invalid time.
    for (const char* time : {"", "yesterday"}) {
        auto other = makeItem("x", "file");
        other->m_modTime = time;
        EXPECT_FALSE(FSFileRepresentation(other, QStringLiteral("/x")).modificationTime().isValid()) << time;
    }
}

TEST_F(FSRepresentation, TypeCodesByTypeText) {
    const struct {
        const char* type;
        int code;
        bool container;
    } cases[] = {
        {"workspace", 1, true}, {"account", 1, true}, {"container", 1, true}, {"box", 1, true},  {"package", 1, true},
        {"directory", 2, true}, {"folder", 2, true},  {"file", 3, false},     {"link", 4, true}, {"fil", 0, false},
        {"files", 0, false},    {"File", 0, false},   {"", 0, false},
    };
    for (const auto& c : cases) {
        const FSFileRepresentation file(makeItem("n", c.type), QStringLiteral("/n"));
        EXPECT_EQ(c.code, file.typeCodeFor(QString::fromLatin1(c.type))) << c.type;
        EXPECT_EQ(c.code, file.type()) << c.type;
        EXPECT_EQ(c.container, file.isContainer()) << c.type;
    }
}

TEST_F(FSRepresentation, PermissionsAreReadLive) {
    auto item = makeItem("doc.txt", "file");
    item->m_finegrainAccess = true;
    item->m_accessLevels = {"read"};
    const FSFileRepresentation file(item, QStringLiteral("/doc.txt"));
    EXPECT_FALSE(file.isDeletable());
    EXPECT_FALSE(file.isEditable());
    EXPECT_FALSE(file.isRenamable());

    item->m_accessLevels = {"read", "write", "delete", "rename"};
    EXPECT_TRUE(file.isDeletable());
    EXPECT_TRUE(file.isEditable());
    EXPECT_TRUE(file.isRenamable());
    // The base keeps what the item allowed when the record was built.
    EXPECT_FALSE(file.FileRepresentation::isDeletable());
    EXPECT_FALSE(file.FileRepresentation::isEditable());
    EXPECT_FALSE(file.FileRepresentation::isRenamable());

    // Built while allowed, then withdrawn.
    auto open = makeItem("open.txt", "file");
    open->m_finegrainAccess = true;
    open->m_accessLevels = {"write", "delete", "rename"};
    const FSFileRepresentation was(open, QStringLiteral("/open.txt"));
    open->m_accessLevels.clear();
    EXPECT_FALSE(was.isDeletable());
    EXPECT_TRUE(was.FileRepresentation::isDeletable());
    EXPECT_TRUE(was.FileRepresentation::isRenamable());
}

}  // namespace
