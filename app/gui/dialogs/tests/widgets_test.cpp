// The widget kit on real windows: the focus notices of the focus-aware
// widgets (against their plain Qt bases, which Qt announces once itself),
// the tab widget's tab bar, the image button's names, looks, signals and
// release rule, the eliding label, and the icon provider's probe files in
// the user's own folder, with a planted link refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "DialogsFixture.h"
#include "GuiShow.h"
#include "SelectDialog.h"
#include "widgets/ElidedLabel.h"
#include "widgets/FileIconProvider.h"
#include "widgets/RollOverButton.h"
#include "widgets/TvQWidgets.h"

using Tavela::Testing::AccessibleEventRecorder;
using Tavela::Testing::keepScreenshot;
using Tavela::Testing::showAndWait;

// Puts widgets into short-lived windows, drives them with synthetic key, mouse, enter and leave
// events, and compares what they show, signal or announce with what is expected. The focus tests
// judge a kit widget by its difference from a plain Qt one, so Qt's own number of notices need not
// be known. The chooser tests end a blocking dialog through a timer queued before it runs, and put
// a static foreground source back to null afterwards, since it would otherwise reach later tests.
// The icon tests look at the real probe folder and at the log.
class WidgetsTest : public DialogsFixture {};

namespace {

// How many Focus events a widget gets when Tab moves the focus onto it
// from a line edit before it.
int focusEventsOnTab(QWidget* widget, const std::function<void()>& atFocusEvent = nullptr,
                     const std::function<void()>& afterTab = nullptr) {
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* before = new QLineEdit(&window);
    layout->addWidget(before);
    widget->setParent(&window);
    widget->setFocusPolicy(Qt::StrongFocus);
    layout->addWidget(widget);
    if (!showAndWait(&window)) return -1;
    // The line edit takes the focus before the recorder exists, so its own notice stays out of the
    // record.
    before->setFocus();
    AccessibleEventRecorder recorder;
    int seenFirst = 0;
    if (atFocusEvent)
        recorder.setObserver([&](const Tavela::Testing::AccessibleEvent& e) {
            // The counter moves only for a Focus event of this widget, because the tests before it
            // short-circuit. The callback therefore runs at the first such notice and not at a
            // second one, which for a kit widget is the one Qt adds.
            if (e.kind == QAccessible::Focus && e.object == widget && seenFirst++ == 0) atFocusEvent();
        });
    QTest::keyClick(before, Qt::Key_Tab);
    // Counted before afterTab runs, so nothing that callback causes can change the result. The
    // widget still has its window and the focus when afterTab looks at it.
    const int n = recorder.count(QAccessible::Focus, widget);
    if (afterTab) afterTab();
    // Taken out of the window before the window is destroyed: a QWidget deletes its children, and
    // this one belongs to the caller.
    widget->setParent(nullptr);
    return n;
}

}  // namespace

TEST_F(WidgetsTest, FocusAwareWidgetsAnnounceATabFocusOnceMore) {
    struct Case {
        const char* name;
        std::function<QWidget*()> kit;
        std::function<QWidget*()> plain;
    } cases[] = {
        {"label", [] { return new Tav::Gui::TvQLabel; }, [] { return new QLabel; }},
        {"push button", [] { return new Tav::Gui::TvQPushButton; }, [] { return new QPushButton; }},
        {"check box", [] { return new Tav::Gui::TvQCheckBox; }, [] { return new QCheckBox; }},
        {"radio button", [] { return new Tav::Gui::TvQRadioButton; }, [] { return new QRadioButton; }},
        {"line edit", [] { return new Tav::Gui::TvQLineEdit; }, [] { return new QLineEdit; }},
        {"combo box", [] { return new Tav::Gui::TvQComboBox; }, [] { return new QComboBox; }},
    };
    // The comparisons below rest on recorded events, so the test stops where none can be recorded.
    ASSERT_TRUE(AccessibleEventRecorder::available());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QWidget> kit(c.kit());
        std::unique_ptr<QWidget> plain(c.plain());
        const int base = focusEventsOnTab(plain.get());
        // Rules out the -1 of a window that did not show; otherwise -1 + 1 would match a kit
        // widget that announced nothing at all.
        EXPECT_GE(base, 0);
        // One notice comes from the kit and the rest from Qt: a plain widget with 1 must face a
        // kit widget with 2.
        EXPECT_EQ(base + 1, focusEventsOnTab(kit.get()));
    }
}

TEST_F(WidgetsTest, TheLineEditsNoticeComesBeforeItsOwnFocusHandling) {
    Tav::Gui::TvQLineEdit edit;
    // Some text is needed, as an empty line edit has nothing to select and the last check could
    // not hold.
    edit.setText(QStringLiteral("selected on a tab focus"));
    // Both flags start at the opposite of what is expected, so a callback that never ran fails the
    // test too.
    bool selectedAtNotice = true;
    bool selectedAfter = false;
    focusEventsOnTab(
        &edit, [&] { selectedAtNotice = edit.hasSelectedText(); }, [&] { selectedAfter = edit.hasSelectedText(); });
    EXPECT_FALSE(selectedAtNotice);
    // The base handling ran afterwards: a Tab focus selects the text.
    EXPECT_TRUE(selectedAfter);
}

// Runs the same steps on a plain QTabWidget and then on the kit's, and compares the two rows of
// counts. Focus on a page must give equal numbers; focus on the tab bar must give exactly one more
// for the kit.
TEST_F(WidgetsTest, TabWidgetAnnouncesItsTabBarOnly) {
    int counts[2][2];  // [kit][0 page, 1 tab bar]
    for (int kit = 0; kit < 2; ++kit) {
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        QTabWidget* tabs = kit ? new Tav::Gui::TvQTabWidget(&window) : new QTabWidget(&window);
        layout->addWidget(tabs);
        auto* page = new QLineEdit;
        tabs->addTab(page, QStringLiteral("One"));
        tabs->addTab(new QWidget, QStringLiteral("Two"));
        ASSERT_TRUE(showAndWait(&window));
        tabs->tabBar()->setFocusPolicy(Qt::StrongFocus);
        AccessibleEventRecorder recorder;
        page->setFocus(Qt::TabFocusReason);
        // Counts the notices of whatever object, so an extra one sent for the tab widget or its
        // bar while a page takes the focus would show up here.
        counts[kit][0] = recorder.count(QAccessible::Focus);
        // Without this the page's notices would be counted again in the check of the total below.
        recorder.clear();
        tabs->tabBar()->setFocus(Qt::TabFocusReason);
        counts[kit][1] = recorder.count(QAccessible::Focus, tabs->tabBar());
        // The total equals the tab bar's own count, so no other object announced a focus during
        // this step.
        EXPECT_EQ(recorder.count(QAccessible::Focus), counts[kit][1]);
    }
    EXPECT_EQ(counts[0][0], counts[1][0]);
    EXPECT_EQ(counts[0][1] + 1, counts[1][1]);
}

TEST_F(WidgetsTest, RollOverButtonNamesLoadOnceAndAnEmptyNameIsQuiet) {
    AccessibleEventRecorder recorder;
    Tav::Gui::RollOverButton button;
    button.setImageName(QStringLiteral("play"));
    const auto normal = button.normalIcon();
    ASSERT_TRUE(normal);
    EXPECT_FALSE(normal->isNull());
    EXPECT_FALSE(button.disabledIcon()->isNull());
    button.setImageName(QStringLiteral("play"));
    // Compares the pointers, not the pictures: loading makes a new QIcon, so an equal pointer
    // proves that the second call with the same name loaded nothing.
    EXPECT_EQ(normal, button.normalIcon());
    EXPECT_EQ(1, recorder.count(QAccessible::NameChanged, &button));
    // Copies of a QIcon share their cache key, which makes it a cheap test for which of the held
    // icons the button shows.
    EXPECT_EQ(normal->cacheKey(), button.icon().cacheKey());

    button.setImageName(QString());
    EXPECT_TRUE(button.icon().isNull());
    EXPECT_FALSE(button.normalIcon());
    // Still 1, the notice of the first "play": neither the repeated name nor the empty one added
    // another.
    EXPECT_EQ(1, recorder.count(QAccessible::NameChanged, &button));
}

// Sends one enter and one leave to a button in three setups. Without images the signals still go
// out though no icon changes; while disabled there is neither a signal nor a change, even with
// images loaded.
TEST_F(WidgetsTest, RollOverButtonLooks) {
    struct Case {
        const char* name;
        QString image;
        bool enabled;
        int overSignals;
        bool iconChanges;
    } cases[] = {
        {"enabled with images", "stop", true, 1, true},
        {"enabled without images", "", true, 1, false},
        {"disabled", "stop", false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* button = new Tav::Gui::RollOverButton(&window);
        // Only the pointer here: a focus would roll the button over first.
        button->setFocusPolicy(Qt::NoFocus);
        button->setImageName(c.image);
        button->setEnabled(c.enabled);
        ASSERT_TRUE(showAndWait(&window));
        QSignalSpy over(button, &Tav::Gui::RollOverButton::rolledOver);
        QSignalSpy out(button, &Tav::Gui::RollOverButton::rolledOut);
        const qint64 before = button->icon().cacheKey();
        // Enter and leave are sent straight to the button, so the result does not hang on where
        // the real pointer is.
        QEvent enter(QEvent::Enter);
        QApplication::sendEvent(button, &enter);
        EXPECT_EQ(c.overSignals, over.count());
        EXPECT_EQ(c.iconChanges, button->icon().cacheKey() != before);
        // The roll-over icon is a null pointer in the case without images, so it may be
        // dereferenced only where a change is expected.
        if (c.iconChanges) {
            EXPECT_EQ(button->rollOverIcon()->cacheKey(), button->icon().cacheKey());
        }
        EXPECT_EQ(c.image.isEmpty(), button->icon().isNull());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(button, &leave);
        EXPECT_EQ(c.overSignals, out.count());
        // Leaving puts the normal icon back; in the two cases without a change the key has simply
        // stayed the same.
        EXPECT_EQ(before, button->icon().cacheKey());
    }
}

TEST_F(WidgetsTest, RollOverButtonClicksOnAReleaseAnywhere) {
    QWidget window;
    window.resize(300, 100);
    auto* button = new Tav::Gui::RollOverButton(&window);
    button->setImageName(QStringLiteral("delete"));
    button->setGeometry(10, 10, 30, 30);
    ASSERT_TRUE(showAndWait(&window));
    QSignalSpy clicked(button, &QPushButton::clicked);
    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(0, clicked.count());
    // The press handler does nothing, so the button is not down and the click cannot depend on a
    // press having been seen.
    EXPECT_FALSE(button->isDown());
    // Released far off the button.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(250, 80), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    // Fatal on purpose: the next line takes the first recorded signal, which an empty spy does not
    // have.
    ASSERT_EQ(1, clicked.count());
    EXPECT_FALSE(clicked.first().first().toBool());
}

// Lays out seven images in three rows, normal, rolled over and disabled, and keeps a picture of
// them. Only the showing of the window is asserted here; the looks are for the eye.
TEST_F(WidgetsTest, RollOverButtonStatesScreenshot) {
    QWidget window;
    auto* grid = new QGridLayout(&window);
    const char* names[] = {"cancel", "delete", "find", "inspect", "pause", "play", "stop"};
    for (int column = 0; column < 7; ++column) {
        for (int row = 0; row < 3; ++row) {
            auto* button = new Tav::Gui::RollOverButton(&window);
            button->setImageName(QString::fromLatin1(names[column]));
            button->setIconSize(QSize(20, 20));
            button->setFixedSize(28, 28);
            // Has to come before the disabling, since rollOver() does nothing on a disabled
            // button.
            if (row >= 1) button->rollOver();
            // The look of the moment of disabling stays.
            if (row == 2) button->setIcon(*button->disabledIcon());
            if (row == 2) button->setEnabled(false);
            grid->addWidget(button, row, column);
        }
    }
    ASSERT_TRUE(showAndWait(&window));
    keepScreenshot(&window, "dialogs/rollover-states");
}

TEST_F(WidgetsTest, ElidedLabelShortensToItsWidthAndNeverAsksForMore) {
    QWidget window;
    auto* label = new Tav::Gui::ElidedLabel(&window);
    label->setMinimumWidth(40);
    const QString name = QStringLiteral("a-rather-long-file-name-of-a-transfer-report-2026-12-15.pdf");
    label->setFullText(name);
    EXPECT_EQ(name, label->fullText());
    EXPECT_EQ(40, label->sizeHint().width());
    ASSERT_TRUE(showAndWait(&window));
    // The window is already visible, so the resize event arrives at once and the text is cut anew;
    // a hidden widget would get it only when shown. No layout manages the label, so the size stays
    // as set.
    label->resize(120, 20);
    const QString shown = label->text();
    EXPECT_NE(name, shown);
    const int ellipsis = shown.indexOf(QChar(0x2026));
    // The ellipsis is neither the first nor the last character, which is what eliding in the
    // middle means.
    EXPECT_GT(ellipsis, 0);
    EXPECT_LT(ellipsis, shown.size() - 1);
    // With 20 pixels to spare the whole name fits and comes back, which shows that the label cuts
    // from the kept text and not from the one it last showed.
    label->resize(label->fontMetrics().horizontalAdvance(name) + 20, 20);
    EXPECT_EQ(name, label->text());
    EXPECT_EQ(40, label->sizeHint().width());
}

TEST_F(WidgetsTest, IconProviderKeepsProbesInTheUsersOwnFolder) {
    Tav::Gui::FileIconProvider provider;
    const QString folder =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Tavela/iconprobe");
    // A missing file is looked up by its suffix.
    EXPECT_FALSE(provider.iconForPath(QStringLiteral("x.pdf")).isNull());
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/file.pdf")).isFile());
    struct stat st;
    ASSERT_EQ(0, stat(QFile::encodeName(folder).constData(), &st));
    // The mask leaves only the permission bits, without the file type that st_mode also carries.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    // Folders, names without suffix, existing files.
    EXPECT_FALSE(provider.iconForPath(dir("")).isNull());
    EXPECT_FALSE(provider.iconForPath(QStringLiteral("no-suffix")).isNull());
    // An empty suffix would give a probe named "file."; its absence shows that such names get the
    // generic icon without a probe.
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("/file.")));
}

TEST_F(WidgetsTest, IconProviderRefusesAPlantedLink) {
    record();
    Tav::Gui::FileIconProvider provider;
    // Asking for the folder also makes it, so the link has a place to go.
    const QString folder = Tav::Gui::FileIconProvider::probeFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString target = dir("victim.txt");
    const QString planted = folder + QStringLiteral("/file.doc");
    // The target does not exist, so opening the link with plain O_CREAT would make it. That is
    // what lets the check below tell whether the link was followed.
    ASSERT_TRUE(QFile::link(target, planted));
    const QIcon icon = provider.iconForPath(QStringLiteral("y.doc"));
    EXPECT_FALSE(icon.isNull());
    // Not followed: nothing was made at the link's target.
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    EXPECT_TRUE(logged(QStringLiteral("is not a plain file; refused")));
    EXPECT_TRUE(logged(QStringLiteral("error: failed to open temp file for icon retrieval")));
    // Removes the link itself, not its target. Left in place, it would make QFile::link fail the
    // next time this test uses the folder.
    QFile::remove(planted);
}

// The chooser shows the request's JSON file types; a save request selects
// the type of the suggested name. Cancelled, it answers nothing.
TEST_F(WidgetsTest, SelectDialogShowsTheRequestsFileTypes) {
    struct Case {
        const char* name;
        int mode;
        QString suggested;
        QStringList filters;
        QString selected;
    } cases[] = {
        {"open", Coregui::SelectDialog::OPEN_FILES, "", {"Text (*.txt)", "PDF (*.pdf)"}, "Text (*.txt)"},
        {"save report.pdf",
         Coregui::SelectDialog::SAVE_FILE,
         "report.pdf",
         {"Text (*.txt)", "PDF (*.pdf)"},
         "PDF (*.pdf)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Coregui::SelectDialog dialog;
        // A fixed class name keeps the dialog from depending on the window that happens to be in
        // front.
        Coregui::SelectDialog::setForegroundClassSource([] { return QStringLiteral("Chrome_WidgetWin_1"); });
        dialog.setFilters(QStringLiteral(R"([{"filter_name": "Text", "extensions": ["txt"]},
                                             {"filter_name": "PDF", "extensions": ["pdf"]}])"));
        dialog.setMode(c.mode);
        dialog.setProposedFileName(c.suggested);
        dialog.setStartFolder(dir(""));
        QStringList shown;
        QString selected;
        // Must be queued before run(), which blocks until the dialog closes. The timer then fires
        // inside its event loop, reads the filters while the dialog is open and cancels it.
        QTimer::singleShot(0, &dialog, [&] {
            shown = dialog.nameFilters();
            selected = dialog.selectedNameFilter();
            dialog.reject();
        });
        EXPECT_TRUE(dialog.run().isEmpty());
        EXPECT_EQ(c.filters, shown);
        EXPECT_EQ(c.selected, selected);
        Coregui::SelectDialog::setForegroundClassSource(nullptr);
    }
}

// Opened while one of the program's own windows is in front, the chooser
// has no owner and nothing to say about it; a foreign window that is no
// browser is still noted.
TEST_F(WidgetsTest, TheChooserOpenedFromAProgramWindowLogsNothing) {
    record();
    QWidget front;
    ASSERT_TRUE(Tavela::Testing::showAndWait(&front));
    const auto runOnce = [this] {
        Coregui::SelectDialog dialog;
        dialog.setStartFolder(dir(""));
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
        EXPECT_TRUE(dialog.run().isEmpty());
    };
    runOnce();
    EXPECT_EQ(0, count(QStringLiteral("not a Browser Window")));
    Coregui::SelectDialog::setForegroundClassSource([] { return QStringLiteral("Notepad"); });
    runOnce();
    Coregui::SelectDialog::setForegroundClassSource(nullptr);
    // The count covers both runs: 0 after the first, so this single warning belongs to the second.
    EXPECT_EQ(1, count(QStringLiteral("WARNING: WinUtils::getBrowserWindowHWND: Window retrieved is not a Browser "
                                      "Window, className: Notepad")));
}

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_DialogsFixture.cpp"

// A window's first size and place fit the screen's available area: within
// its minimum, centred, and with room for the title bar above it, so that
// the bar stays on the screen (1024x700, the Send Files window's 500x729).
TEST_F(WidgetsTest, AWindowIsFittedToTheAvailableAreaWithItsTitleBarOnIt) {
    // Passes a fixed area instead of the real screen's, so the numbers hold on any machine. A
    // wanted height of 0 stands for the area's height less the title bar, which depends on the
    // style: with a bar of 24 it is 700 - 24 = 676.
    const QRect area(0, 0, 1024, 700);
    const struct {
        QSize size;
        QSize minimum;
        QSize want;
    } cases[] = {
        {{500, 729}, {500, 520}, {500, 0}},      // too tall: cut to the room, height checked below
        {{400, 300}, {0, 0}, {400, 300}},        // fits: kept as it is
        {{1400, 500}, {300, 200}, {1024, 500}},  // too wide
        {{500, 900}, {500, 800}, {500, 800}},    // the minimum comes first
    };
    for (const auto& c : cases) {
        QWidget window;
        window.setMinimumSize(c.minimum);
        window.resize(c.size);
        Coregui::fitCentered(&window, area);
        const int bar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        const QRect placed = window.geometry();
        EXPECT_EQ(c.want.width(), placed.width()) << c.size.width() << "x" << c.size.height();
        const int height = c.want.height() > 0 ? c.want.height() : area.height() - bar;
        EXPECT_EQ(height, placed.height()) << c.size.width() << "x" << c.size.height();
        // geometry() leaves out the window frame, so the bar lies above placed.top() and needs
        // that much room there.
        EXPECT_GE(placed.top() - bar, area.top()) << "the title bar is above the screen";
        EXPECT_GE(placed.left(), area.left());
        // A minimum height of 800 cannot fit into 700, so the lower edge is checked only where
        // window and bar fit together. With a bar of 24 the first case just does: top 24, height
        // 676, bottom 699, the area's last row.
        if (placed.height() + bar <= area.height()) {
            EXPECT_LE(placed.bottom(), area.bottom()) << c.size.width() << "x" << c.size.height();
        }
    }
}
