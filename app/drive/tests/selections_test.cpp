// The checks of the remote folders ticked for a sync task and their
// grouping into remote selections, on a small remote-folder tree built by
// hand inside the real tree model (its worker lists nothing): one
// selection per session folder with the includes in the order checked,
// folders that are not syncable, folders below a folder the tree never
// listed (matched to the previous selection, or dropped with a warning),
// missing folders, and the permission problems of each direction.
#include <gtest/gtest.h>

#include <memory>

#include "DriveGuiFixture.h"
#include "FSItem.h"
#include "model/ConnectionInfo.h"
#include "model/NodeFileSystemModel.h"
#include "model/Serializeable.h"

using Core::FileRepresentation;
using Core::NodeFileModelItem;
using tavelamirra::RemoteSelection;

namespace {

struct Folder {
    QString path;
    bool syncable = true;
    bool editable = true;
    bool deletable = true;
    bool loaded = true;
};

class SelectionsTest : public DriveGuiFixture {
protected:
    void SetUp() override {
        DriveGuiFixture::SetUp();
        model.reset(new Core::NodeFileSystemModel(nullptr, tavelamirra::ConnectionInfo(), QStringLiteral("Acme"),
                                                  nullptr, true));
        // The account's top folder:
        //   /Docs            (not syncable itself)
        //     A, B           (syncable)
        //     ReadOnly       (no writing, no deleting)
        //     .hidden
        //   /Old             (never listed)
        //   /Empty           (listed, no children)
        top = add(model->rootItem(), {QStringLiteral("/")});
        NodeFileModelItem* docs = add(top, {QStringLiteral("/Docs"), false});
        add(docs, {QStringLiteral("/Docs/A")});
        add(docs, {QStringLiteral("/Docs/B"), true, true, false});
        add(docs, {QStringLiteral("/Docs/ReadOnly"), true, false, false});
        add(docs, {QStringLiteral("/Docs/.hidden")});
        add(top, {QStringLiteral("/Old"), true, true, true, false});
        add(top, {QStringLiteral("/Empty")});
    }
    void TearDown() override {
        model.reset();
        DriveGuiFixture::TearDown();
    }

    NodeFileModelItem* add(NodeFileModelItem* parent, const Folder& folder) {
        auto* item = new NodeFileModelItem(parent, false, false);
        FileRepresentation file;
        file.setPath(folder.path);
        file.setName(folder.path == QLatin1String("/") ? folder.path : folder.path.section(QLatin1Char('/'), -1));
        file.setType(FileRepresentation::Directory);
        file.setEditable(folder.editable);
        file.setDeletable(folder.deletable);
        item->setFileRepresentation(file);
        Core::NodeSyncInfo sync;
        sync.syncable = folder.syncable;
        item->setSyncInfo(sync);
        item->setLoaded(folder.loaded);
        parent->appendChild(item);
        return item;
    }

    static RemoteSelection selection(const QString& dir, const QStringList& include = {}) {
        RemoteSelection s;
        s.setRemotedir(dir);
        s.setInclude(include);
        return s;
    }

    std::unique_ptr<Core::NodeFileSystemModel> model;
    NodeFileModelItem* top = nullptr;
};

TEST_F(SelectionsTest, SubfoldersOfOneSessionFolderBecomeItsIncludes) {
    const QList<RemoteSelection> made =
        utils->remoteSelectionsFromChecked(model.get(), {QStringLiteral("/Docs/A"), QStringLiteral("/Docs/B/")}, {});
    ASSERT_EQ(1, made.size());
    EXPECT_EQ(QStringLiteral("/"), made[0].remotedir());
    EXPECT_EQ((QStringList{"/Docs/A", "/Docs/B"}), made[0].include());
    // The flags are those of the folder checked last.
    EXPECT_TRUE(made[0].syncable());
    EXPECT_TRUE(made[0].readable());
    EXPECT_TRUE(made[0].writeable());
    EXPECT_FALSE(made[0].deletable());

    // The session folder itself: the whole folder.
    const QList<RemoteSelection> whole = utils->remoteSelectionsFromChecked(model.get(), {QStringLiteral("/")}, {});
    ASSERT_EQ(1, whole.size());
    EXPECT_EQ(QStringLiteral("/"), whole[0].remotedir());
    EXPECT_TRUE(whole[0].include().isEmpty());
}

TEST_F(SelectionsTest, FoldersThatAreNotSyncableAndHiddenFolders) {
    const QList<RemoteSelection> made = utils->remoteSelectionsFromChecked(
        model.get(), {QStringLiteral("/Docs"), QStringLiteral("/Docs/.hidden"), QStringLiteral("/Docs/ReadOnly")}, {});
    ASSERT_EQ(2, made.size());
    // Ordered by remote folder: "/" before "/Docs/".
    EXPECT_EQ(QStringLiteral("/"), made[0].remotedir());
    EXPECT_EQ((QStringList{"/Docs/.hidden", "/Docs/ReadOnly"}), made[0].include());
    EXPECT_TRUE(made[0].readable());
    EXPECT_FALSE(made[0].writeable());
    EXPECT_EQ(QStringLiteral("/Docs/"), made[1].remotedir());
    EXPECT_FALSE(made[1].syncable());
    EXPECT_TRUE(made[1].include().isEmpty());

    const QList<RemoteSelection> hidden =
        utils->remoteSelectionsFromChecked(model.get(), {QStringLiteral("/Docs/.hidden")}, {});
    ASSERT_EQ(1, hidden.size());
    EXPECT_FALSE(hidden[0].readable());
}

TEST_F(SelectionsTest, BelowAFolderNeverListedThePreviousSelectionCovers) {
    record();
    const QList<RemoteSelection> previous{selection(QStringLiteral("/Elsewhere")), selection(QStringLiteral("/Old"))};
    const QList<RemoteSelection> made = utils->remoteSelectionsFromChecked(
        model.get(), {QStringLiteral("/Old/Deep/X"), QStringLiteral("/Empty/Gone"), QStringLiteral("/Nowhere")},
        previous);
    ASSERT_EQ(1, made.size());
    EXPECT_EQ(QStringLiteral("/Old/"), made[0].remotedir());
    EXPECT_EQ(QStringList{"/Deep/X"}, made[0].include());
    EXPECT_TRUE(made[0].syncable() && made[0].readable() && made[0].writeable() && made[0].deletable());
    EXPECT_TRUE(logged(QStringLiteral("Selected directory /Empty/Gone does not exist")));
    EXPECT_TRUE(logged(QStringLiteral("Selected directory /Nowhere does not exist")));

    // No previous selection covers it: dropped, with the warning.
    const QList<RemoteSelection> none = utils->remoteSelectionsFromChecked(model.get(), {QStringLiteral("/Old/Deep/X")},
                                                                           {selection(QStringLiteral("/Other"))});
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(logged(QStringLiteral("Previous selection expected but not found forchecked directory /Old/Deep/X")));
}

// A folder selected before is stored back with the text it had, trailing
// "/" included, whether the tree lists it or not.
TEST_F(SelectionsTest, ASelectionStoredBeforeKeepsItsText) {
    const QList<RemoteSelection> previous{selection(QStringLiteral("/Docs/")), selection(QStringLiteral("/Old/"))};
    const QList<RemoteSelection> made = utils->remoteSelectionsFromChecked(
        model.get(), {QStringLiteral("/Docs"), QStringLiteral("/Old/Deep/X")}, previous);
    ASSERT_EQ(2, made.size());
    EXPECT_EQ(QStringLiteral("/Docs/"), made[0].data().value(QStringLiteral("remotedir")).toString());
    EXPECT_EQ(QStringLiteral("/Old/"), made[1].data().value(QStringLiteral("remotedir")).toString());
    // Without an earlier selection the folder is stored as the tree names it.
    const QList<RemoteSelection> fresh = utils->remoteSelectionsFromChecked(model.get(), {QStringLiteral("/Docs")}, {});
    ASSERT_EQ(1, fresh.size());
    EXPECT_EQ(QStringLiteral("/Docs"), fresh[0].data().value(QStringLiteral("remotedir")).toString());
}

TEST_F(SelectionsTest, ProblemsOfTheCheckedFoldersByDirection) {
    const struct {
        const char* name;
        QStringList checked;
        int direction;
        QStringList problems;
    } cases[] = {
        {"missing", {"/Nowhere"}, 0, {"Folder /Nowhere does not exist"}},
        {"missing below a listed empty folder", {"/Empty/Gone"}, 1, {"Folder /Empty/Gone does not exist"}},
        {"never listed", {"/Old/Deep"}, 0, {}},
        {"read-only, two-way", {"/Docs/ReadOnly"}, 0, {"No permission to upload to /Docs/ReadOnly"}},
        {"read-only, download", {"/Docs/ReadOnly"}, 1, {}},
        {"read-only, upload", {"/Docs/ReadOnly"}, 2, {"No permission to upload to /Docs/ReadOnly"}},
        {"hidden, two-way", {"/Docs/.hidden"}, 0, {"No permission to download from /Docs/.hidden"}},
        {"hidden, download", {"/Docs/.hidden"}, 1, {"No permission to download from /Docs/.hidden"}},
        {"hidden, upload", {"/Docs/.hidden"}, 2, {}},
        {"the account's top folder", {"/"}, 0, {}},
        {"not syncable: its children are checked",
         {"/Docs"},
         0,
         {"No permission to upload to /Docs/ReadOnly", "No permission to download from /Docs/.hidden"}},
        {"in the order checked",
         {"/Nowhere", "/Docs/ReadOnly"},
         2,
         {"Folder /Nowhere does not exist", "No permission to upload to /Docs/ReadOnly"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.problems, utils->checkFoldersExist(model.get(), c.checked, c.direction));
    }
}

TEST_F(SelectionsTest, OnlyAWorkspaceWithTwoFoldersOfOneNameCountsAtTheTop) {
    auto typed = [](const char* type) {
        auto item = std::make_shared<Tavela::FileSystem::FSItem>();
        item->m_type = type;
        return item;
    };
    auto* workspace = add(top, {QStringLiteral("/Team")});
    workspace->setFsItem(typed("workspace"));
    QStringList problems;
    utils->checkPermissions(workspace, 0, problems);
    EXPECT_TRUE(problems.isEmpty());
    workspace->setErrorKind(NodeFileModelItem::DuplicatedChild);
    utils->checkPermissions(workspace, 0, problems);
    EXPECT_EQ(QStringList{workspace->errorText()}, problems);

    // The account's own top folder gives nothing, whatever its error; a
    // lower folder is judged by its permissions only.
    problems.clear();
    top->setErrorKind(NodeFileModelItem::DuplicatedChild);
    utils->checkPermissions(top, 0, problems);
    NodeFileModelItem* docs = top->child(0);
    docs->setErrorKind(NodeFileModelItem::DuplicatedChild);
    utils->checkPermissions(docs, 0, problems);
    EXPECT_TRUE(problems.isEmpty());
}

}  // namespace
