// The inbox and sync set-up pages and Finish on the real wizard: what each
// writes into its task, the folder questions, the defaults on every entry,
// Next on the folder page, and the tasks handed to the application.
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeView>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "CheckboxItemDelegate.h"
#include "SetupPages.h"
#include "Sync2WizardPage.h"
#include "SyncTask.h"
#include "WizardDriver.h"
#include "model/SyncProperties.h"
#include "model/TaskProperties.h"

using namespace Coregui;
using Tavela::Testing::keepScreenshot;

namespace {

class SetupPages : public WizardFixture {
protected:
    // A run up to the page, over a server offering sync and packages.
    void runTo(int id, bool sync = true) {
        server.sync = sync;
        server.packages = true;
        start(false);
        RunScript run;
        for (int i = 0; i < 20 && wizard->currentId() != id; ++i) ASSERT_TRUE(step(run));
        ASSERT_EQ(id, wizard->currentId());
    }
    std::shared_ptr<Core::CrateoInboxProperties> inbox() const { return wizard->inboxTask()->properties(); }
};

// Makes a folder holding what the row names.
QString makeFolder(const QString& root, const char* kind) {
    const QString path = root + QLatin1Char('/') + QLatin1String(kind);
    QDir().mkpath(path);
    const QByteArray k(kind);
    if (k == "dotfiles") {
        QFile(path + "/.hidden").open(QFile::WriteOnly);
        QDir().mkpath(path + "/.cache");
    } else if (k == "socket") {
        // A system entry: a socket nobody listens on.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = (path + "/s").toLocal8Bit();
        qstrncpy(address.sun_path, name.constData(), sizeof(address.sun_path));
        EXPECT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        ::close(fd);
    } else if (k == "nonempty") {
        QFile(path + "/report.pdf").open(QFile::WriteOnly);
    }
    return path;
}

struct FolderRow {
    const char* kind;
    bool asks;
};
const FolderRow kFolderRows[] = {{"empty", false}, {"dotfiles", false}, {"socket", false}, {"nonempty", true}};

}  // namespace

TEST_F(SetupPages, OnlyAFolderWithVisibleEntriesIsQuestioned) {
    for (const FolderRow& row : kFolderRows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(row.asks, folderHasVisibleEntries(makeFolder(dir("folders"), row.kind)));
    }
    EXPECT_FALSE(folderHasVisibleEntries(dir("folders") + "/vanished"));
}

TEST_F(SetupPages, TheInboxFolderQuestionAndItsNo) {
    runTo(kCrateo1Page, false);
    auto* crateo1 = page<FolderChoicePage>(kCrateo1Page);
    EXPECT_EQ(QDir::toNativeSeparators(wizard->account()->properties()->folderPath() + "/Inbox"),
              crateo1->folderEdit()->text());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/inbox-setup"));

    // Change... starts at the folder shown and takes the chosen one.
    utils->folderToChoose = makeFolder(dir("folders"), "nonempty");
    QTest::mouseClick(part<QPushButton>(crateo1, "_destinationBtn"), Qt::LeftButton);
    EXPECT_EQ(utils->folderToChoose, crateo1->folderEdit()->text());
    EXPECT_EQ(utils->folderToChoose, Core::Settings::getDownloadsLastSavedDir());

    utils->answers = {false};
    clickNext();
    EXPECT_EQ(kCrateo1Page, wizard->currentId());
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_EQ("The folder selected is not empty. Do you want to continue?", utils->questions.front());
    EXPECT_EQ(crateo1, utils->questionParents.front());
    clickNext();  // Yes this time
    EXPECT_EQ(kCrateo2Page, wizard->currentId());
    EXPECT_EQ(utils->folderToChoose, inbox()->downloadDir());
}

TEST_F(SetupPages, StartTimesAndIntervalsAreWritten) {
    struct Row {
        bool onlyNew;
        int index;
    };
    const Row rows[] = {{false, 3}, {true, 0}, {false, 0}};
    for (const Row& row : rows) {
        runTo(kCrateo2Page, false);
        auto* crateo2 = page<ComboChoicePage>(kCrateo2Page);
        EXPECT_EQ(0, crateo2->combo()->currentIndex());
        crateo2->combo()->setCurrentIndex(row.index);
        if (row.onlyNew) QTest::mouseClick(crateo2->radio2(), Qt::LeftButton);
        EXPECT_EQ(!row.onlyNew, crateo2->combo()->isEnabled());
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        clickNext();
        ASSERT_EQ(kCrateo3Page, wizard->currentId());
        const qint64 written = inbox()->startFrom();
        if (row.onlyNew) {
            // The time of Next, not a midnight.
            EXPECT_GE(written, before);
            EXPECT_LE(written, QDateTime::currentMSecsSinceEpoch());
        } else if (row.index == 3) {
            EXPECT_EQ(0, written);  // the beginning of time
        } else {
            EXPECT_EQ(QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toMSecsSinceEpoch(), written);
        }
        wizard->hide();
    }
}

TEST_F(SetupPages, IntervalIndexesAndTheDefaultsOnReturn) {
    const int seconds[] = {60, 300, 900, 1800, 3600};
    for (int index = 0; index < 5; ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(seconds[index], inboxCheckIntervalSeconds(index));
    }
    runTo(kCrateo3Page, false);
    auto* crateo3 = page<ComboChoicePage>(kCrateo3Page);
    EXPECT_EQ(2, crateo3->combo()->currentIndex());
    crateo3->combo()->setCurrentIndex(4);
    clickNext();
    ASSERT_EQ(kFinishPage, wizard->currentId());
    EXPECT_EQ(3600, inbox()->checkIntervalSeconds());
    EXPECT_TRUE(inbox()->autoStart());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/finish"));

    // Back shows the page as it was left; entering it again shows its
    // defaults, whatever was chosen before.
    clickBack();
    ASSERT_EQ(kCrateo3Page, wizard->currentId());
    EXPECT_EQ(4, crateo3->combo()->currentIndex());
    QTest::mouseClick(crateo3->radio2(), Qt::LeftButton);
    clickBack();
    ASSERT_EQ(kCrateo2Page, wizard->currentId());
    page<ComboChoicePage>(kCrateo2Page)->combo()->setCurrentIndex(3);
    clickNext();
    EXPECT_EQ(2, crateo3->combo()->currentIndex());
    EXPECT_TRUE(crateo3->radio1()->isChecked());
    clickBack();
    clickBack();
    clickNext();
    EXPECT_EQ(0, page<ComboChoicePage>(kCrateo2Page)->combo()->currentIndex());
}

TEST_F(SetupPages, FolderPageKeepsNextUntilAFolderIsTicked) {
    runTo(kSync1Page);
    auto* sync1 = page<FolderChoicePage>(kSync1Page);
    EXPECT_EQ(QDir::toNativeSeparators(wizard->account()->properties()->folderPath() + "/Sync"),
              sync1->folderEdit()->text());
    clickNext();
    ASSERT_EQ(kSync2Page, wizard->currentId());
    auto* sync2 = page<Sync2WizardPage>(kSync2Page);
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    ASSERT_NE(nullptr, sync2->folderModel());
    // The fake lister fills the tree.
    sync2->treeView()->expand(sync2->folderModel()->index(0, 0));
    waitFor([sync2] { return sync2->folderModel()->rowCount(sync2->folderModel()->index(0, 0)) > 0; }, 3000);
    sync2->checkboxDelegate()->setCheckedPaths({QStringLiteral("/Documents")});
    EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
    keepScreenshot(wizard.get(), QStringLiteral("wizard/sync-folders"));
    sync2->checkboxDelegate()->setCheckedPaths({});
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
    QTest::mouseClick(sync2->radio2(), Qt::LeftButton);
    EXPECT_TRUE(wizard->button(QWizard::NextButton)->isEnabled());
    EXPECT_FALSE(sync2->treeView()->isEnabled());
    sync2->directionCombo()->setCurrentIndex(2);
    clickNext();
    ASSERT_EQ(kCrateo1Page, wizard->currentId());
    EXPECT_FALSE(wizard->syncTask()->properties()->autoStart());
    EXPECT_EQ(2, wizard->syncTask()->properties()->direction());
}

// A local folder inside, around or equal to another sync's is refused on
// the folder page with the message naming that sync; a neighbour passes.
TEST_F(SetupPages, AFolderNestedWithAnotherSyncsIsRefused) {
    const QString other = dir("syncs/other");
    SetupSyncModule::others().append(QSharedPointer<tavelamirra::SyncTask>(new tavelamirra::SyncTask(
        QVariantMap{{"id", "task-other"}, {"account_id", "acct-other"}, {"localdir", other}})));
    runTo(kSync1Page);
    auto* sync1 = page<FolderChoicePage>(kSync1Page);
    const struct {
        QString folder;
        QString message;
    } cases[] = {
        {other + "/in",
         "The local folder " + other + "/in lies inside the local folder " + other + " of the sync of acct-other"},
        {dir("syncs"),
         "The local folder " + dir("syncs") + " holds the local folder " + other + " of the sync of acct-other"},
        {other, "The local folder " + other + " is already the local folder of the sync of acct-other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        utils->messages.clear();
        sync1->folderEdit()->setText(c.folder);
        clickNext();
        EXPECT_EQ(kSync1Page, wizard->currentId());
        EXPECT_EQ(QStringList{c.message}, utils->messages);
    }
    utils->messages.clear();
    sync1->folderEdit()->setText(dir("syncs/other2"));
    clickNext();
    EXPECT_EQ(kSync2Page, wizard->currentId());
    EXPECT_TRUE(utils->messages.isEmpty());
}

// At the wizard's own size the folder names take the tree's width but what
// the second column needs, and a name cut to its row shows whole as the
// row's tool tip.
TEST_F(SetupPages, TheFolderTreeGivesTheNamesTheRoomAndACutNameItsToolTip) {
    runTo(kSync2Page);
    auto* sync2 = page<Sync2WizardPage>(kSync2Page);
    ASSERT_NE(nullptr, sync2->folderModel());
    ASSERT_TRUE(Tavela::Testing::showAndWait(wizard.get()));
    QTreeView* tree = sync2->treeView();
    // Reached with Tab, so that the page can be finished from the keyboard.
    EXPECT_TRUE(tree->focusPolicy() & Qt::TabFocus);
    tree->expand(sync2->folderModel()->index(0, 0));
    waitFor([sync2] { return sync2->folderModel()->rowCount(sync2->folderModel()->index(0, 0)) > 0; }, 3000);
    // The rows that came only scheduled the tree's layout, and with it the
    // columns' widths: they are read once it is done.
    Tavela::Testing::layOut(tree);
    QHeaderView* header = tree->header();
    ASSERT_EQ(2, header->count());
    EXPECT_EQ(tree->viewport()->width(), header->sectionSize(0) + header->sectionSize(1));
    EXPECT_LE(header->sectionSize(1), header->sectionSizeHint(1));
    tree->expand(sync2->folderModel()->index(0, 0));
    settle();
    keepScreenshot(wizard.get(), QStringLiteral("wizard/sync-folders-at-default-size"));

    const QModelIndex photos = sync2->folderModel()->index(1, 0, sync2->folderModel()->index(0, 0));
    ASSERT_EQ(QStringLiteral("Photos"), photos.data().toString());
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.textElideMode = tree->textElideMode();
    // A row of the name column as wide as the tree gives it, and one too
    // narrow for the name.
    const QRect row(0, 0, header->sectionSize(0), common::CheckboxItemDelegate::kRowHeight);
    const QPoint at = tree->viewport()->mapToGlobal(row.center());
    struct Case {
        int width;
        QString tip;
    } cases[] = {{row.width(), QString()}, {50, QStringLiteral("Photos")}};
    for (const Case& c : cases) {
        QToolTip::hideText();
        settle();
        option.rect = QRect(row.topLeft(), QSize(c.width, row.height()));
        QHelpEvent help(QEvent::ToolTip, row.center(), at);
        EXPECT_TRUE(sync2->checkboxDelegate()->helpEvent(&help, tree, option, photos));
        EXPECT_EQ(c.tip.isEmpty() ? QString() : Qt::convertFromPlainText(c.tip), QToolTip::text()) << c.width;
    }
    QToolTip::hideText();
}

TEST_F(SetupPages, MissingRemoteFoldersAreAskedAbout) {
    runTo(kSync2Page);
    auto* sync2 = page<Sync2WizardPage>(kSync2Page);
    sync2->checkboxDelegate()->setCheckedPaths({QStringLiteral("/Gone")});
    utils->folderWarnings = QStringList{QStringLiteral("/Gone does not exist")};
    utils->answers = {false};
    clickNext();
    EXPECT_EQ(kSync2Page, wizard->currentId());
    ASSERT_EQ(1, utils->questions.size());
    EXPECT_EQ("Warning:\n* /Gone does not exist\n\nContinue?", utils->questions.front());
    clickNext();
    ASSERT_EQ(kCrateo1Page, wizard->currentId());
    const auto properties = wizard->syncTask()->properties();
    EXPECT_TRUE(properties->autoStart());
    ASSERT_EQ(1, properties->remoteSelection().size());
    EXPECT_EQ("/Gone", properties->remoteSelection().front().remotedir());
}

TEST_F(SetupPages, FinishHandsOverOnlyTheTasksTheAccountSupports) {
    struct Row {
        bool sync;
        bool packages;
        bool skipSync;
    };
    const Row rows[] = {{true, true, false}, {true, false, true}, {false, true, false}};
    for (const Row& row : rows) {
        app->imported.clear();
        server.sync = row.sync;
        server.packages = row.packages;
        start(false);
        RunScript run;
        for (int i = 0; i < 20 && wizard->currentId() != kFinishPage; ++i) {
            if (row.skipSync && wizard->currentId() == kSync1Page)
                QTest::mouseClick(page<FolderChoicePage>(kSync1Page)->radio2(), Qt::LeftButton);
            ASSERT_TRUE(step(run));
        }
        click(QWizard::FinishButton);
        ASSERT_EQ(1u, app->imported.size());
        const Imported& made = app->imported.front();
        EXPECT_EQ(row.packages, made.inbox != nullptr);
        EXPECT_EQ(row.sync, !made.sync.isNull());
        // A skipped sync set-up still hands over the task with its defaults.
        if (row.skipSync) {
            EXPECT_FALSE(made.sync->properties()->autoStart());
        }
        EXPECT_EQ(QDialog::Accepted, wizard->result());
    }
}

TEST_F(SetupPages, ANodeOnAnotherHostIsRefusedOnTheFolderPage) {
    // The server's document names a node elsewhere: the account's
    // credentials must not go there, and the page says why.
    server.nodeUrl = QStringLiteral("https://elsewhere.example/node");
    runTo(kSync2Page);
    auto* sync2 = page<Sync2WizardPage>(kSync2Page);
    EXPECT_EQ(nullptr, sync2->folderModel());
    EXPECT_FALSE(sync2->errorText().isEmpty());
    EXPECT_FALSE(wizard->button(QWizard::NextButton)->isEnabled());
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_SetupFixture.cpp"
