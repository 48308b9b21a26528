// The download destination dialog as real widgets on the test's own X
// server: a runner stands in for the user of the modal run (typing with
// QTest into the controls found by their ids), the folder picker is
// answered by a seam, and the invalid-path message goes to the prompt
// service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DownloadDlg.h"
#include "GuiTest.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "WidgetControls.h"
#include "ui_prompts.h"

namespace {

using Didez::DownloadDlg;

using exttest::control;

// Each test installs a modal runner, which dialog.run() calls with the live dialog in place of a
// user. The runner must end the dialog itself, by a button or a key; the checks on the answer
// follow once run() has returned.
class DownloadDlgTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        tvui::Prompts::reset();
        // "dl" and "other" are valid answers, while file.txt exists without being a folder. The
        // name "missing", used by one test, is deliberately not created.
        std::filesystem::create_directories(dir_.file("dl"));
        std::filesystem::create_directories(dir_.file("other"));
        std::ofstream(dir_.file("file.txt")) << "x";
    }
    // The runner and the picker are static and the tests' lambdas capture locals by reference, so
    // both are removed before a later dialog could call into a test that has ended.
    void TearDown() override {
        DownloadDlg::setModalRunner(nullptr);
        DownloadDlg::setFolderPicker(nullptr);
        tvui::Prompts::reset();
        TaskMemFixture::TearDown();
    }
    // Types the text into the folder field, replacing what it held.
    static void typeFolder(QDialog* dialog, const std::string& text) {
        QLineEdit* field = control<QLineEdit>(dialog, DownloadDlg::kFolderField);
        field->clear();
        QTest::keyClicks(field, QString::fromStdString(text));
    }
    static void click(QDialog* dialog, int id) { QTest::mouseClick(control<QPushButton>(dialog, id), Qt::LeftButton); }

    TempDir dir_{"tvdrive_ext_download"};
};

TEST_F(DownloadDlgTest, ItOpensWithTheFolderAsTheSystemNamesItAndAskMeEveryTimeTicked) {
    std::string shownText;
    bool ticked = false;
    QString caption;
    // Runs inside dialog.run(). What the widgets show is copied into locals here, so it can be
    // compared after the dialog has closed.
    DownloadDlg::setModalRunner([&](QDialog* shown) {
        shownText = control<QLineEdit>(shown, DownloadDlg::kFolderField)->text().toStdString();
        ticked = control<QCheckBox>(shown, DownloadDlg::kAskCheckBox)->isChecked();
        caption = shown->windowTitle();
        EXPECT_EQ(QString("Download"), control<QPushButton>(shown, DownloadDlg::kDownloadButton)->text());
        EXPECT_TRUE(control<QPushButton>(shown, DownloadDlg::kDownloadButton)->isDefault());
        Tavela::Testing::keepScreenshot(shown, "shell/download_destination");
        click(shown, DownloadDlg::kCancelButton);
    });
    DownloadDlg dialog;
    // This folder need not exist: the test leaves through Cancel, and only Download checks the
    // path.
    dialog.setPath("/home/u/dl");
    EXPECT_EQ("", dialog.run());
    EXPECT_EQ("/home/u/dl", shownText);
    EXPECT_TRUE(ticked);
    EXPECT_EQ(QString("Tavela Didez - Download destination"), caption);
    // Cancelled: the box keeps the state it had.
    EXPECT_TRUE(dialog.askEveryTime());
}

TEST_F(DownloadDlgTest, UntickingAndDownloadingAnswersTheFolderAndTheBoxState) {
    DownloadDlg::setModalRunner([&](QDialog* shown) {
        typeFolder(shown, dir_.file("other"));
        // A click and not setChecked, so the box changes as it does for a user. The new state is
        // read from the dialog object after run(), once Download has accepted it.
        QTest::mouseClick(control<QCheckBox>(shown, DownloadDlg::kAskCheckBox), Qt::LeftButton);
        click(shown, DownloadDlg::kDownloadButton);
    });
    DownloadDlg dialog;
    dialog.setPath(dir_.file("dl"));
    EXPECT_EQ(dir_.file("other"), dialog.run());
    EXPECT_FALSE(dialog.askEveryTime());
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

// A backslash is a character of a folder's name: the folder proposed is the
// one answered, never its look-alike with a "/" in the backslash's place.
TEST_F(DownloadDlgTest, AFolderWhoseNameHoldsABackslashIsAnsweredWhole) {
    const std::string slashed = dir_.path() + "/back\\slash";
    std::filesystem::create_directories(slashed);
    // The look-alike exists as well. A dialog that turned the backslash into "/" would find a
    // valid folder and accept it without a message, so only comparing the answer with the original
    // can reveal the change.
    std::filesystem::create_directories(dir_.file("back/slash"));
    std::string shownText;
    DownloadDlg::setModalRunner([&](QDialog* shown) {
        shownText = control<QLineEdit>(shown, DownloadDlg::kFolderField)->text().toStdString();
        click(shown, DownloadDlg::kDownloadButton);
    });
    DownloadDlg dialog;
    dialog.setPath(slashed);
    EXPECT_EQ(slashed, dialog.run());
    EXPECT_EQ(slashed, shownText);
    EXPECT_TRUE(tvui::Prompts::records().empty());
}

TEST_F(DownloadDlgTest, APathThatIsNoFolderIsSaidAndTheDialogStays) {
    // file.txt exists and "missing" does not, so the check has to ask for a folder and not merely
    // for something at that path.
    const std::vector<std::string> refused = {"", dir_.file("file.txt"), dir_.file("missing")};
    std::vector<bool> stayed;
    DownloadDlg::setModalRunner([&](QDialog* shown) {
        for (const std::string& text : refused) {
            typeFolder(shown, text);
            click(shown, DownloadDlg::kDownloadButton);
            // Noted after each click while the same run goes on: the dialog must be neither hidden
            // nor accepted, or the user would lose the chance to correct the path.
            stayed.push_back(shown->isVisible() && shown->result() != QDialog::Accepted);
        }
        // A valid folder at the end lets the run finish and shows that earlier refusals do not
        // block a later acceptance.
        typeFolder(shown, dir_.file("dl"));
        click(shown, DownloadDlg::kDownloadButton);
    });
    DownloadDlg dialog;
    dialog.setPath(dir_.file("other"));
    EXPECT_EQ(dir_.file("dl"), dialog.run());
    EXPECT_EQ(std::vector<bool>(refused.size(), true), stayed);
    const auto shown = tvui::Prompts::records();
    // One message for each refused path and none for the valid folder typed last.
    ASSERT_EQ(refused.size(), shown.size());
    for (const auto& box : shown) {
        EXPECT_EQ("Invalid path is specified. ", box.text);
        EXPECT_EQ("Error", box.caption);
        EXPECT_EQ(MB_OK, box.flags);
        EXPECT_EQ(nullptr, box.owner);
    }
}

TEST_F(DownloadDlgTest, BrowseStartsInTheOriginalFolderAndPutsThePickedOneIntoTheField) {
    std::vector<std::string> starts;
    std::vector<std::string> titles;
    DownloadDlg::setFolderPicker([&](QWidget*, const std::string& title, const std::string& start) {
        starts.push_back(start);
        titles.push_back(title);
        // The start folder is recorded before this line, so a size of 1 means the first call. That
        // one answers "other"; the second answers no folder, as when the user leaves the picker.
        return starts.size() == 1 ? dir_.file("other") : std::string();
    });
    std::vector<std::string> fields;
    DownloadDlg::setModalRunner([&](QDialog* shown) {
        // Typed so that the field and the folder given to setPath differ; without it the test
        // could not tell which of the two the picker starts from.
        typeFolder(shown, "/typed/elsewhere");
        click(shown, DownloadDlg::kBrowseButton);
        fields.push_back(control<QLineEdit>(shown, DownloadDlg::kFolderField)->text().toStdString());
        // A picker left without a folder keeps the field.
        click(shown, DownloadDlg::kBrowseButton);
        fields.push_back(control<QLineEdit>(shown, DownloadDlg::kFolderField)->text().toStdString());
        click(shown, DownloadDlg::kDownloadButton);
    });
    DownloadDlg dialog;
    dialog.setPath(dir_.file("dl"));
    EXPECT_EQ(dir_.file("other"), dialog.run());
    // Both starts are the folder from setPath: not the typed path on the first click, and not the
    // picked "other" that the field held on the second.
    EXPECT_EQ((std::vector<std::string>{dir_.file("dl"), dir_.file("dl")}), starts);
    EXPECT_EQ((std::vector<std::string>{"Select folder", "Select folder"}), titles);
    EXPECT_EQ((std::vector<std::string>{dir_.file("other"), dir_.file("other")}), fields);
}

TEST_F(DownloadDlgTest, EscapeCancels) {
    DownloadDlg::setModalRunner([&](QDialog* shown) { QTest::keyClick(shown, Qt::Key_Escape); });
    // The prompt makes its own dialog, yet the runner reaches it because it is set for the class.
    // A cancelled answer carries no folder and leaves the box ticked, as it was when the dialog
    // opened.
    Didez::DownloadDlgPrompt prompt;
    const auto answer = prompt.ask(dir_.file("dl"));
    EXPECT_EQ("", answer.folder);
    EXPECT_TRUE(answer.askEveryTime);
}

}  // namespace
