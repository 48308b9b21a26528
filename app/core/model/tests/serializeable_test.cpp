// The record base, the remote selection and the file record.
#include <gtest/gtest.h>

#include <QSet>
#include <QSize>

#include "QtApp.h"
#include "RecordingLog.h"
#include "model/Exceptions.h"
#include "model/Serializeable.h"

using Core::FileRepresentation;
using tavelamirra::RemoteSelection;

namespace {

// Makes sure the Qt application object exists before the records are used.
class SerializeableTest : public ::testing::Test {
protected:
    SerializeableTest() { ensureQtApp(); }
};

TEST_F(SerializeableTest, BaseReadsAndWritesJson) {
    Core::SerializeableBase record;
    record.fromJson(QStringLiteral("{\"a\": 1, \"b\": \"x\"}"));
    EXPECT_EQ(record.value("b").toString(), "x");
    // The result is the number of entries removed, so a second call on the same key gives 0.
    EXPECT_EQ(record.remove("a"), 1);
    EXPECT_EQ(record.remove("a"), 0);
    EXPECT_EQ(record.toJsonString(), "{ \"b\" : \"x\" }");
    record.fromJson(QByteArray("[1]"));  // JSON, but no object: empties the record
    EXPECT_TRUE(record.data().isEmpty());

    record.insert("kept", true);
    try {
        // Malformed text leaves the record alone, whereas valid JSON that is no object empties it.
        // Parsing must therefore finish before the old data is dropped.
        record.fromJson(QStringLiteral("{oops"));
        FAIL() << "no throw";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(e.code(), 1);
        EXPECT_EQ(e.message(), "Json parse error.");
    }
    EXPECT_TRUE(record.value("kept").toBool());  // unchanged

    // A QSize cannot be written as JSON here. The failure to write has code 2, which sets it apart
    // from code 1 for a failure to read.
    record.insert("bad", QVariant::fromValue(QSize(1, 2)));
    try {
        record.toJson();
        FAIL() << "no throw";
    } catch (const Core::JsonException& e) {
        EXPECT_EQ(e.code(), 2);
    }
}

TEST_F(SerializeableTest, SelectionFlagsAndSetData) {
    RemoteSelection fresh;
    const QVariantMap map = fresh.toVariantMap();
    // A new selection carries its four flags and nothing else; there is no remote folder or
    // include entry yet.
    EXPECT_EQ(map, (QVariantMap{{"readable", true}, {"syncable", true}, {"writeable", true}, {"deletable", true}}));

    RecordingLog log;
    RemoteSelection s;
    // Missing flags are logged and taken as true, and an empty include list is dropped, not
    // stored.
    s.setData(QVariantMap{{"remotedir", "/a"}, {"include", QVariantList()}});
    EXPECT_TRUE(s.readable() && s.syncable() && s.writeable() && s.deletable());
    for (const char* flag : {"readable", "syncable", "writeable", "deletable"})
        EXPECT_TRUE(log.has(QStringLiteral("INFO: \"%1\" field expected for RemoteSelection").arg(flag))) << flag;
    EXPECT_FALSE(s.toVariantMap().contains("include"));

    s.setData(
        QVariantMap{{"remotedir", "/b"}, {"readable", false}, {"deletable", false}, {"include", QStringList{"x"}}});
    EXPECT_FALSE(s.readable());
    EXPECT_FALSE(s.deletable());
    EXPECT_EQ(s.include(), QStringList{"x"});
    EXPECT_EQ(s.remotedir(), "/b");

    // No usable remote folder.
    for (const QVariantMap& bad : {QVariantMap{}, QVariantMap{{"remotedir", QVariantMap{{"x", 1}}}}}) {
        RemoteSelection r;
        EXPECT_THROW(r.setData(bad), Core::JsonException);
    }

    // Clearing removes even the flags from the data, yet the getters still answer true because
    // that is what a missing flag means.
    s.clear();
    EXPECT_TRUE(s.toVariantMap().isEmpty());
    EXPECT_TRUE(s.readable() && s.deletable());
}

TEST_F(SerializeableTest, SelectionRemotedirIncludeEqualityAndHash) {
    RemoteSelection s;
    s.setRemotedir("/data/projects");
    // The getter adds the final slash, while the stored value keeps the text as it was set.
    EXPECT_EQ(s.remotedir(), "/data/projects/");
    EXPECT_EQ(s.toVariantMap().value("remotedir").toString(), "/data/projects");
    s.setInclude(QStringList());
    EXPECT_FALSE(s.toVariantMap().contains("include"));

    RemoteSelection t = s;
    t.setDeletable(false);
    // Equality leaves the deletable flag out but counts the writeable one. The hash has to ignore
    // deletable too, or the set below could keep two equal selections.
    EXPECT_TRUE(s == t);
    EXPECT_EQ(qHash(s), qHash(t));
    QSet<RemoteSelection> set{s, t};
    EXPECT_EQ(set.size(), 1);
    t.setWriteable(false);
    EXPECT_FALSE(s == t);
}

TEST_F(SerializeableTest, IsUnderAndIsSelected) {
    RemoteSelection s;
    s.setRemotedir("/data");
    EXPECT_TRUE(s.isUnder("/data/x"));
    // The test uses "/data/" with its slash, so a folder whose name merely begins the same way is
    // not under it. Case matters as well.
    EXPECT_FALSE(s.isUnder("/database"));
    EXPECT_FALSE(s.isUnder("/Data/x"));
    EXPECT_TRUE(s.isSelected("/data/"));
    EXPECT_TRUE(s.isSelected("/data/any/thing"));
    EXPECT_FALSE(s.isSelected("/other"));

    // Include names are compared without their slashes, so "/a/" selects "/data/a". Once there is
    // an include list it covers direct children by name: deeper paths such as "/data/a/deeper" are
    // not selected, and neither is the folder itself.
    s.setInclude({"/a/", "b"});
    const struct {
        const char* path;
        bool selected;
    } cases[] = {
        {"/data/a", true}, {"/data/b", true}, {"/data/c", false}, {"/data/a/deeper", false}, {"/data/", false}};
    for (const auto& c : cases) EXPECT_EQ(s.isSelected(c.path), c.selected) << c.path;

    RemoteSelection root;
    // The root selects whatever it is given, even a path with no leading slash.
    root.setRemotedir("/");
    EXPECT_TRUE(root.isSelected("/anything/at/all"));
    EXPECT_TRUE(root.isSelected("relative"));
}

TEST_F(SerializeableTest, FileRecordTypingAndNaming) {
    // A record with a path but no type is a directory, and directories get a final slash that
    // other types do not. A missing path makes the record invalid even with a good type, while an
    // empty path is accepted and becomes "/". An unknown type is invalid but keeps its path and
    // name.
    const struct {
        QVariantMap in;
        FileRepresentation::Type type;
        const char* path;
        const char* name;
    } cases[] = {
        {{{"path", "/a/b"}}, FileRepresentation::Directory, "/a/b/", "b"},
        {{{"path", "/a/b/"}, {"type", "directory"}}, FileRepresentation::Directory, "/a/b/", "b"},
        {{{"path", "/a/f.txt"}, {"type", "file"}}, FileRepresentation::File, "/a/f.txt", "f.txt"},
        {{{"path", "/p"}, {"type", "project"}}, FileRepresentation::Container, "/p", "p"},
        {{{"path", "plain"}, {"type", "file"}}, FileRepresentation::File, "plain", "plain"},
        {{{"type", "file"}}, FileRepresentation::Invalid, "/", ""},
        {{{"path", "/x"}, {"type", "socket"}}, FileRepresentation::Invalid, "/x", "x"},
        {{{"path", ""}, {"type", "file"}}, FileRepresentation::File, "/", ""},
    };
    for (const auto& c : cases) {
        FileRepresentation f;
        f.fromVariantMap(c.in);
        EXPECT_EQ(f.type(), c.type) << c.path;
        EXPECT_EQ(f.path(), QString(c.path));
        EXPECT_EQ(f.name(), QString(c.name)) << c.path;
    }
}

TEST_F(SerializeableTest, FileRecordPermissionsSizeTimeAndLogs) {
    RecordingLog log;
    FileRepresentation f;
    EXPECT_TRUE(f.isDeletable() && f.isEditable() && f.isViewable());  // constructor defaults
    // The permission list replaces the constructor's defaults: "write" makes the record editable,
    // "view" makes it viewable, and the rest is off. The entry without "name" and the bare string
    // "delete" are logged and grant nothing. The size is given as text and exceeds 32 bits.
    f.fromVariantMap(
        QVariantMap{{"path", "/f"},
                    {"type", "file"},
                    {"size", "12345678901"},
                    {"mtime", "2024-03-01T10:20:30Z"},
                    {"application", "node"},
                    {"permissions", QVariantList{QVariantMap{{"name", "write"}}, QVariantMap{{"name", "view"}},
                                                 QVariantMap{{"nom", "x"}}, "delete"}}});
    EXPECT_TRUE(f.isEditable());
    EXPECT_TRUE(f.isViewable());
    EXPECT_FALSE(f.isDeletable());
    EXPECT_FALSE(f.isReadable());
    EXPECT_FALSE(f.isRenamable());
    EXPECT_FALSE(f.canMakeDirectory());
    EXPECT_EQ(f.size(), 12345678901ull);
    EXPECT_EQ(f.modificationTime(), QDateTime(QDate(2024, 3, 1), QTime(10, 20, 30), Qt::UTC));
    EXPECT_EQ(f.application(), "node");
    EXPECT_TRUE(log.has("WARNING: \"name\" field expected for FileRepresentation"));
    EXPECT_TRUE(log.has("WARNING: Unexpected value for permissions: delete"));

    // Neither value has the expected form, so both are logged and skipped. The permissions do not
    // fall back to the defaults: the text below shows deletable and editable as 0.
    f.fromVariantMap(QVariantMap{{"path", "/g"}, {"type", "file"}, {"permissions", "all"}, {"target", 5}});
    EXPECT_TRUE(log.has("WARNING: Unexpected value for permissions: all"));
    EXPECT_TRUE(log.has("WARNING: Unexpected value for target: 5"));
    EXPECT_EQ(f.target(), nullptr);

    EXPECT_EQ(f.toString().left(62), "FileRepresentation[path=/g type=file deletable=0 editable=0 vi");
    EXPECT_TRUE(f.toString().endsWith("renamable=0"));

    EXPECT_THROW(f.fromJson(QStringLiteral("not json")), Core::JsonException);
    // The file record can be read from JSON but not written. Both output methods throw an
    // InternalException, so callers that handle just JsonException will not catch it.
    EXPECT_THROW(f.toVariantMap(), Core::InternalException);
    try {
        f.toJsonString();
        FAIL() << "no throw";
    } catch (const Core::InternalException& e) {
        EXPECT_EQ(e.code(), 3);
        EXPECT_EQ(e.message(), "Not implemented.");
    }
}

TEST_F(SerializeableTest, DotNamesAndCopies) {
    FileRepresentation hidden;
    hidden.fromVariantMap(QVariantMap{
        {"path", "/.hidden"}, {"type", "file"}, {"permissions", QVariantList{QVariantMap{{"name", "view"}}}}});
    // The permission was granted, but a name starting with a dot overrules it in the getter.
    EXPECT_FALSE(hidden.isViewable());
    FileRepresentation copy(hidden);
    EXPECT_FALSE(copy.isViewable());
    // The new name no longer starts with a dot, which would make the original viewable.
    copy.setName("visible");
    EXPECT_FALSE(copy.isViewable());  // the copy took the getter's answer
}

TEST_F(SerializeableTest, LinksWithAndWithoutFollowing) {
    FileRepresentation link;
    link.fromVariantMap(QVariantMap{
        {"path", "/l"}, {"type", "symbolic_link"}, {"target", QVariantMap{{"path", "/t"}, {"type", "directory"}}}});
    EXPECT_TRUE(link.isContainer());
    // The argument says whether to follow the link: followed, the answer comes from the target
    // "/t/"; not followed, the link itself is no directory.
    EXPECT_TRUE(link.isDirectory(true));
    EXPECT_FALSE(link.isDirectory(false));
    ASSERT_NE(link.target(), nullptr);
    EXPECT_EQ(link.target()->path(), "/t/");

    FileRepresentation copy;
    copy = link;
    ASSERT_NE(copy.target(), nullptr);
    // Two records sharing one target would leave a dangling pointer once either of them was
    // destroyed or reloaded.
    EXPECT_NE(copy.target(), link.target());  // deep copy
    EXPECT_TRUE(copy.isDirectory(true));

    FileRepresentation toFile;
    toFile.fromVariantMap(QVariantMap{
        {"path", "/l"}, {"type", "symbolic_link"}, {"target", QVariantMap{{"path", "/t"}, {"type", "file"}}}});
    EXPECT_FALSE(toFile.isDirectory(true));
    // The same record is loaded again without a target. The old one must not linger, and following
    // a link that has none gives false.
    toFile.fromVariantMap(QVariantMap{{"path", "/l"}, {"type", "symbolic_link"}});
    EXPECT_EQ(toFile.target(), nullptr);
    EXPECT_FALSE(toFile.isDirectory(true));
}

}  // namespace
