// The inbox settings dialog on a real window over a real inbox task: the
// interval table, the form loaded from the task, what OK writes, the empty
// folder refusal and the folder chooser's question.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "CrateoInboxTask.h"
#include "CrateoSettingsDialog.h"
#include "DialogsFixture.h"
#include "RecordingServices.h"
#include "Settings.h"
#include "model/TaskProperties.h"

using namespace Coregui;

namespace {

TEST(InboxSettingsRules, IntervalsAndTheSaveCheck) {
    const struct {
        int seconds, index;
    } cases[] = {{60, 0}, {300, 1}, {900, 2}, {1800, 3}, {3600, 4}, {120, 2}, {0, 2}, {-60, 2}, {7200, 2}};
    for (const auto& c : cases) EXPECT_EQ(inboxIntervalIndex(c.seconds), c.index) << c.seconds;
    const int seconds[] = {60, 300, 900, 1800, 3600};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(inboxIntervalSeconds(i), seconds[i]);
    EXPECT_EQ(inboxIntervalSeconds(-1), 900);
    EXPECT_EQ(inboxIntervalSeconds(5), 900);
    EXPECT_EQ(inboxSettingsError(""),
              "Inbox settings could not be saved due to the following errors: \nNo download folder selected.");
    EXPECT_EQ(inboxSettingsError("   "), inboxSettingsError(""));
    EXPECT_EQ(inboxSettingsError("/x"), "");
}

class InboxSettings : public DialogsFixture {
protected:
    void SetUp() override {
        DialogsFixture::SetUp();
        services = std::make_shared<RecordingServices>();
        setDialogServices(services);
    }
    void TearDown() override {
        setDialogServices(nullptr);
        DialogsFixture::TearDown();
    }
    std::shared_ptr<Core::CrateoInboxTask> task(const QVariantMap& more) {
        QVariantMap v{{"id", "inbox-1"},
                      {"name", "Work inbox"},
                      {"download_dir", "/data/in"},
                      {"check_interval_seconds", 300},
                      {"separate_package_folders", false},
                      {"skip_owner_packages", true},
                      {"start_from", -1}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        return std::make_shared<Core::CrateoInboxTask>(v);
    }
    std::shared_ptr<RecordingServices> services;
};

TEST_F(InboxSettings, LoadsTheTaskAndOkWritesIt) {
    CrateoSettingsDialog dialog;
    auto t = task({{"check_interval_seconds", 120}, {"separate_package_folders", true}});
    dialog.setTask(t);
    auto* interval = part<QComboBox>(&dialog, "_checkIntervalCb");
    auto* overwrite = part<QCheckBox>(&dialog, "_separateFoldersChk");
    EXPECT_EQ(interval->currentText(), "Every 15 Minutes");
    EXPECT_FALSE(overwrite->isChecked());
    EXPECT_TRUE(part<QWidget>(&dialog, "_startFromContainer")->isHidden());
    EXPECT_EQ(part<QLineEdit>(&dialog, "_destinationEdt")->text(), "/data/in");
    EXPECT_EQ(dialog.windowTitle(), "Packages - " + QCoreApplication::applicationName());

    ASSERT_TRUE(Tavela::Testing::showAndWait(&dialog));
    Tavela::Testing::keepScreenshot(&dialog, "dialogs/inbox-settings");
    overwrite->setChecked(true);
    part<QPushButton>(&dialog, "_saveBtn")->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(t->properties()->value("check_interval_seconds").toInt(), 900);
    EXPECT_FALSE(t->properties()->separatePackageFolders());
    EXPECT_TRUE(t->properties()->skipOwnerPackages());
    EXPECT_TRUE(services->messages.isEmpty());
}

TEST_F(InboxSettings, StartDateRowAndANewTaskReplacesTheForm) {
    CrateoSettingsDialog dialog;
    dialog.setTask(task({{"start_from", 0}}));
    EXPECT_FALSE(part<QWidget>(&dialog, "_startFromContainer")->isHidden());
    EXPECT_EQ(part<QLabel>(&dialog, "_startFromDate")->text(),
              QDateTime::fromMSecsSinceEpoch(0).toLocalTime().date().toString(Qt::TextDate));
    dialog.setTask(task({{"download_dir", "/other"}, {"check_interval_seconds", 3600}}));
    EXPECT_EQ(part<QLineEdit>(&dialog, "_destinationEdt")->text(), "/other");
    EXPECT_EQ(part<QComboBox>(&dialog, "_checkIntervalCb")->currentIndex(), 4);
    EXPECT_TRUE(part<QWidget>(&dialog, "_startFromContainer")->isHidden());
}

TEST_F(InboxSettings, AnEmptyFolderIsRefusedAndNothingWritten) {
    CrateoSettingsDialog dialog;
    auto t = task({{"download_dir", ""}});
    const QVariantMap before = t->properties()->values();
    dialog.setTask(t);
    part<QComboBox>(&dialog, "_checkIntervalCb")->setCurrentIndex(0);
    part<QPushButton>(&dialog, "_saveBtn")->click();
    ASSERT_EQ(services->messages.size(), 1);
    EXPECT_EQ(services->messages.front(),
              "Inbox settings could not be saved due to the following errors: \nNo download folder selected.");
    EXPECT_EQ(services->icons.front(), QMessageBox::Warning);
    EXPECT_EQ(t->properties()->values(), before);
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST_F(InboxSettings, WithoutTaskTheFormIsOffAndExecReturnsAtOnce) {
    CrateoSettingsDialog dialog;
    EXPECT_FALSE(part<QWidget>(&dialog, "_contentFrame")->isEnabled());
    EXPECT_EQ(dialog.exec(), 0);
    EXPECT_FALSE(dialog.isVisible());
}

TEST_F(InboxSettings, TheChooserAsksOnlyForAFolderWithVisibleEntries) {
    CrateoSettingsDialog dialog;
    dialog.setTask(task({}));
    auto* field = part<QLineEdit>(&dialog, "_destinationEdt");
    const QString hidden = dir("hidden-only");
    const QString busy = dir("busy");
    QDir().mkpath(hidden);
    QDir().mkpath(busy);
    QFile(hidden + "/.secret").open(QIODevice::WriteOnly);
    QFile(busy + "/file.txt").open(QIODevice::WriteOnly);

    services->chosen = hidden;
    part<QPushButton>(&dialog, "_destinationBtn")->click();
    EXPECT_TRUE(services->questions.isEmpty());
    EXPECT_EQ(field->text(), hidden);
    EXPECT_EQ(Core::Settings::getDownloadsLastSavedDir(), hidden);
    EXPECT_EQ(services->starts, QStringList({"/data/in"}));

    services->chosen = busy;
    services->answer = false;
    part<QPushButton>(&dialog, "_destinationBtn")->click();
    EXPECT_EQ(services->questions, QStringList({"The download folder is not empty. Do you want to continue?"}));
    EXPECT_EQ(field->text(), hidden);
    EXPECT_EQ(Core::Settings::getDownloadsLastSavedDir(), hidden);

    services->chosen.clear();
    part<QPushButton>(&dialog, "_destinationBtn")->click();
    EXPECT_EQ(field->text(), hidden);
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"
