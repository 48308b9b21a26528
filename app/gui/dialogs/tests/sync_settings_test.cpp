// The sync settings dialog on a real window over a real sync task (no
// engine), the remote-folder tree listed by the fake lister on its worker
// thread, and real folders in a temporary folder: what OK writes and
// creates for each direction, the reset's order, the folder warnings, and
// a load that finds no task.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include "DialogsFixture.h"
#include "FakeLister.h"
#include "RecordingServices.h"
#include "Registry.h"
#include "SyncSettingsDialog.h"
#include "SyncTaskSupport.h"
#include "model/Account.h"
#include "model/NodeFileSystemModel.h"
#include "model/SyncProperties.h"

using namespace Coregui;

namespace {

// Records the module's updates in the shared log too.
class LoggingModule : public FakeSyncModule {
public:
    void updateTask(const QSharedPointer<tavelamirra::SyncTask>& handle) override {
        FakeSyncModule::updateTask(handle);
        if (log) *log << QStringLiteral("update");
    }
    QStringList* log = nullptr;
};

tavelamirra::RemoteSelection selection(const QString& dir, const QStringList& include) {
    tavelamirra::RemoteSelection s;
    s.setRemotedir(dir);
    s.setInclude(include);
    return s;
}

class SyncSettings : public DialogsFixture {
protected:
    SyncSettings()
        : lister({{"/", {"projects", "shared"}}, {"/projects", {"a", "b"}}, {"/projects/b", {"c"}}, {"/shared", {}}}) {}
    void SetUp() override {
        DialogsFixture::SetUp();
        services = std::make_shared<RecordingServices>();
        setDialogServices(services);
        module.reset(new LoggingModule());
        module->log = &log;
        Core::setSyncModuleFactory([this](auto, auto) { return module; });
        account = std::make_shared<Core::Account>(QVariantMap{{"id", "acct-1"},
                                                              {"name", "Work"},
                                                              {"host", "node.example.com"},
                                                              {"user", "u"},
                                                              {"password", "p"},
                                                              {"authentication_type", "BASIC"}});
        account->setNodeApiCaps(syncCaps());
        localRoot = dir("L");
        task = std::make_shared<CountingTask>(
            QVariantMap{{"id", "task-1"}, {"account_id", "acct-1"}, {"localdir", localRoot}, {"direction", "bidi"}});
        task->log = &log;
        enter(*module, task);
        services->onNotify = [this] { log << QStringLiteral("notify"); };
    }
    void TearDown() override {
        setDialogServices(nullptr);
        Core::setSyncModuleFactory(nullptr);
        DialogsFixture::TearDown();
    }
    std::shared_ptr<tavelamirra::SyncProperties> props() { return task->properties(); }
    void useSelections(const QList<tavelamirra::RemoteSelection>& s) {
        services->selections = [s](const QStringList&) { return s; };
    }

    FakeLister lister;
    std::shared_ptr<RecordingServices> services;
    QSharedPointer<LoggingModule> module;
    std::shared_ptr<Core::Account> account;
    std::shared_ptr<CountingTask> task;
    QString localRoot;
    QStringList log;
};

TEST_F(SyncSettings, OkWritesTheTaskAndMakesThePushFolders) {
    const struct {
        int direction;
        const char* stored;
        bool preserve;
        bool created;
    } cases[] = {{0, "bidi", false, false}, {1, "pull", true, false}, {2, "push", true, true}};
    for (const auto& c : cases) {
        QDir(localRoot).removeRecursively();
        QDir().mkpath(localRoot);
        SyncSettingsDialog dialog;
        dialog.loadTask(account);
        ASSERT_TRUE(dialog.task());
        useSelections({selection("/projects", {"a", "b/c"})});
        dialog.findChild<QComboBox*>("directionCombo_")->setCurrentIndex(c.direction);
        dialog.findChild<QPushButton*>("okButton_")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << c.stored;
        EXPECT_EQ(props()->value("direction").toString(), c.stored);
        EXPECT_EQ(props()->value("preserve_modification_time").toBool(), c.preserve) << c.stored;
        EXPECT_EQ(QDir(localRoot + "/projects/a").exists(), c.created) << c.stored;
        EXPECT_EQ(QDir(localRoot + "/projects/b/c").exists(), c.created) << c.stored;
        EXPECT_EQ(props()->localdir(), localRoot);
        ASSERT_EQ(props()->remoteSelection().size(), 1);
        EXPECT_EQ(props()->remoteSelection().front().include(), QStringList({"a", "b/c"}));
    }
    EXPECT_EQ(module->updatedTasks.size(), 3);
    EXPECT_EQ(services->settingsNotices, 3);
    EXPECT_TRUE(task->calls.isEmpty());
}

TEST_F(SyncSettings, AConfirmedResetStopsUpdatesClosesThenStarts) {
    SyncSettingsDialog dialog;
    dialog.loadTask(account);
    bool resetAtStop = false;
    QObject::connect(&dialog, &QDialog::finished, [this] { log << QStringLiteral("close"); });
    task->log = &log;
    services->answer = true;
    dialog.findChild<QCheckBox*>("resetSyncCheckBox_")->setChecked(true);
    const auto before = log.size();
    dialog.findChild<QPushButton*>("okButton_")->click();
    resetAtStop = props()->value("reset_once").toBool();
    EXPECT_EQ(log.mid(before), QStringList({"stop", "update", "notify", "close", "start"}));
    EXPECT_TRUE(resetAtStop);
    EXPECT_EQ(services->questions, QStringList({"This will reset your sync history. Click Yes to continue."}));

    // Declined: nothing is written and the task is left alone.
    SyncSettingsDialog again;
    again.loadTask(account);
    again.findChild<QCheckBox*>("resetSyncCheckBox_")->setChecked(true);
    services->answer = false;
    again.findChild<QPushButton*>("okButton_")->click();
    EXPECT_EQ(task->calls, QStringList({"stop", "start"}));
    EXPECT_EQ(module->updatedTasks.size(), 1);
}

TEST_F(SyncSettings, FolderWarningsAskAndNoWritesNothing) {
    const struct {
        const char* name;
        QStringList problems;
        QList<tavelamirra::RemoteSelection> selections;
        const char* question;
    } cases[] = {
        {"missing folder",
         {"Folder /gone does not exist"},
         {selection("/gone", {})},
         "Warning:\n* Folder /gone does not exist\n\nContinue?"},
        {"escaping include",
         {},
         {selection("/projects", {"../../escape-x"})},
         "Warning:\n* Folder ../../escape-x lies outside the local sync folder\n\nContinue?"},
    };
    for (const auto& c : cases) {
        SyncSettingsDialog dialog;
        dialog.loadTask(account);
        dialog.findChild<QComboBox*>("directionCombo_")->setCurrentIndex(2);
        services->problems = c.problems;
        services->questions.clear();
        services->answer = false;
        useSelections(c.selections);
        const QVariantMap before = props()->values();
        dialog.findChild<QPushButton*>("okButton_")->click();
        EXPECT_EQ(services->questions, QStringList({c.question})) << c.name;
        EXPECT_EQ(props()->values(), before) << c.name;
        EXPECT_NE(dialog.result(), QDialog::Accepted) << c.name;
        EXPECT_TRUE(module->updatedTasks.isEmpty()) << c.name;
    }
    // Answered yes, the escaping entry is still never made.
    SyncSettingsDialog dialog;
    dialog.loadTask(account);
    dialog.findChild<QComboBox*>("directionCombo_")->setCurrentIndex(2);
    services->problems.clear();
    services->answer = true;
    useSelections({selection("/projects", {"../../escape-x", "ok"})});
    dialog.findChild<QPushButton*>("okButton_")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(QDir(localRoot + "/projects/ok").exists());
    EXPECT_FALSE(QDir(QDir::cleanPath(localRoot + "/projects/../../escape-x")).exists());
    EXPECT_FALSE(QDir(dir("escape-x")).exists());
}

TEST_F(SyncSettings, ALoadWithoutTaskClearsAndDisablesTheForm) {
    SyncSettingsDialog dialog;
    dialog.loadTask(account);
    EXPECT_EQ(dialog.findChild<QLineEdit*>("localPathField_")->text(), localRoot);
    auto other = std::make_shared<Core::Account>(QVariantMap{{"id", "acct-2"}, {"name", "Other"}, {"host", "h"}});
    other->setNodeApiCaps(syncCaps());
    dialog.loadTask(other);
    EXPECT_TRUE(dialog.findChild<QLineEdit*>("localPathField_")->text().isEmpty());
    EXPECT_FALSE(dialog.findChild<QWidget*>("_contentFrame")->isEnabled());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("okButton_")->isEnabled());
    EXPECT_TRUE(dialog.delegate()->checkedPaths().isEmpty());
    QMetaObject::invokeMethod(&dialog, "on_okButton__clicked");
    EXPECT_TRUE(module->updatedTasks.isEmpty());
    EXPECT_TRUE(services->messages.isEmpty());
    // An empty local folder is refused with the information box.
    dialog.loadTask(account);
    dialog.findChild<QLineEdit*>("localPathField_")->setText("  ");
    dialog.findChild<QPushButton*>("okButton_")->click();
    EXPECT_EQ(services->messages, QStringList({"The local sync folder cannot be empty."}));
    EXPECT_TRUE(module->updatedTasks.isEmpty());
}

// A local folder that lies inside, holds or is another sync's is refused
// with the message naming that sync, and nothing is written.
TEST_F(SyncSettings, AFolderNestedWithAnotherSyncsIsRefused) {
    module->add(QVariantMap{{"id", "task-2"}, {"account_id", "acct-2"}, {"localdir", dir("other")}});
    const struct {
        QString localdir;
        QString message;
    } cases[] = {
        {dir("other/in"), "The local folder " + dir("other/in") + " lies inside the local folder " + dir("other") +
                              " of the sync of acct-2"},
        {dir(""), "The local folder " + QDir::cleanPath(dir("")) + " holds the local folder " + dir("other") +
                      " of the sync of acct-2"},
        {dir("other"), "The local folder " + dir("other") + " is already the local folder of the sync of acct-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localdir.toStdString());
        services->messages.clear();
        SyncSettingsDialog dialog;
        dialog.loadTask(account);
        dialog.findChild<QLineEdit*>("localPathField_")->setText(c.localdir);
        dialog.findChild<QPushButton*>("okButton_")->click();
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(services->messages, QStringList({c.message}));
        EXPECT_EQ(props()->localdir(), localRoot);
        EXPECT_TRUE(module->updatedTasks.isEmpty());
    }
    // Its own folder and a neighbour whose name only begins the same pass.
    for (const QString& fine : {localRoot, dir("other2")}) {
        services->messages.clear();
        SyncSettingsDialog dialog;
        dialog.loadTask(account);
        dialog.findChild<QLineEdit*>("localPathField_")->setText(fine);
        dialog.findChild<QPushButton*>("okButton_")->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted) << fine.toStdString();
        EXPECT_TRUE(services->messages.isEmpty());
    }
}

TEST_F(SyncSettings, TheTreeShowsTheCheckedFolders) {
    props()->setRemoteSelection({selection("/projects", {"b/c"})});
    SyncSettingsDialog dialog;
    dialog.loadTask(account);
    EXPECT_EQ(dialog.delegate()->checkedPaths(), QStringList({"/projects/b/c"}));
    auto* tree = dialog.findChild<QTreeView*>("treeView_");
    ASSERT_TRUE(Tavela::Testing::showAndWait(&dialog));
    Core::NodeFileSystemModel* model = dialog.model();
    ASSERT_TRUE(model);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount() == 1; }));
    // Listed first, then opened: the view asks for nothing more.
    const QModelIndex top = model->index(0, 0);
    if (model->canFetchMore(top)) model->fetchMore(top);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(top) == 2; }));
    const QModelIndex projects = model->index(0, 0, top);
    model->fetchMore(projects);
    ASSERT_TRUE(waitUntil([&] { return model->rowCount(projects) == 2; }));
    tree->expand(top);
    tree->expand(projects);
    EXPECT_EQ(
        common::CheckboxItemDelegate::checkState(dialog.delegate()->checkedPaths(), model->itemFromIndex(projects)),
        QStyle::State_Enabled | QStyle::State_NoChange);
    Tavela::Testing::keepScreenshot(&dialog, "dialogs/sync-settings");
    dialog.reject();
    EXPECT_FALSE(dialog.model());
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"
