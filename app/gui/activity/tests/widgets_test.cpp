// The list rows' base, the SVG image button and the rate graph on real
// widgets.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>

#include <QFile>

#include "ActivityResources.h"
#include "ApplicationLinks.h"
#include "GuiTest.h"
#include "ListItemWidget.h"
#include "TransferMonitor.h"

using Coregui::ListItemWidget;
using Coregui::MultiButton;
using Tav::Gui::TransferMonitor;

namespace {

// At a ratio of 1 the image is 18 pixels wide. Above that it is 18 times the whole part of twice
// the ratio: 1.5 gives 18 * 3 = 54, and 1.25 gives 18 * 2 = 36.
TEST(MultiButton, RendersTheSvgSharpForThePixelRatio) {
    QWidget window;
    auto* button = new MultiButton(&window);
    // The window is up before the image name is set, so the ratio read below belongs to a widget
    // that is already on its screen.
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    button->setImageName(QStringLiteral("play"));
    const qreal ratio = button->devicePixelRatioF();
    const int side = ratio > 1.0 ? 18 * int(2 * ratio) : 18;
    for (MultiButton::State state : {MultiButton::Normal, MultiButton::RollOver, MultiButton::Disabled})
        EXPECT_EQ(button->statePixmap(state).size(), QSize(side, side)) << state;
    EXPECT_FALSE(button->icon().isNull());
    // The run under QT_SCALE_FACTOR=1.5 names the figure.
    if (qgetenv("QT_SCALE_FACTOR") == "1.5") {
        EXPECT_EQ(side, 54);
    } else if (qgetenv("QT_SCALE_FACTOR").isEmpty()) {
        EXPECT_EQ(side, 18);
    }
}

// Three names are set but two renderings counted: "pause" counts although it leaves no image, the
// first "stop" counts, and the repeated "stop" does nothing.
TEST(MultiButton, ANameWithOnlyPngImagesLeavesNoImageAndTheSameNameRendersOnce) {
    MultiButton button;
    button.setImageName(QStringLiteral("pause"));
    EXPECT_TRUE(button.statePixmap(MultiButton::Normal).isNull());
    EXPECT_TRUE(button.icon().isNull());
    button.setImageName(QStringLiteral("stop"));
    button.setImageName(QStringLiteral("stop"));
    EXPECT_EQ(button.renderCount(), 2);
    EXPECT_EQ(button.imageName(), QStringLiteral("stop"));
    // Rolling over and out emits once each and keeps an image.
    QSignalSpy over(&button, &MultiButton::rolledOver);
    QSignalSpy out(&button, &MultiButton::rolledOut);
    button.rollOver();
    button.rollOut();
    EXPECT_EQ(over.count(), 1);
    EXPECT_EQ(out.count(), 1);
    // A disabled button does not announce the pointer, so the count stays at the 1 from before.
    button.setEnabled(false);
    button.rollOver();
    EXPECT_EQ(over.count(), 1);
}

// A minimal row with one focusable child that keeps a record of what it was told. The tests act on
// the child and not on the row, since the base class has to notice what happens to widgets lying
// on top of it.
class Row : public ListItemWidget {
public:
    explicit Row(QListWidget* list) : ListItemWidget(list), child(new QWidget(this)) {
        resize(200, 40);
        child->setGeometry(0, 0, 100, 30);
        child->setFocusPolicy(Qt::StrongFocus);
        // The filter lets the row see the child's mouse, focus and context menu events, which
        // would otherwise go to the child first. A row that adds children without it would not be
        // selected by a click on them.
        child->installEventFilter(this);
        // Attached last, when the child is complete. Both members are initialised before the
        // constructor's body runs, so an updateWidgets call made from here would already find them
        // usable.
        attachToList();
    }
    // Appends rather than overwrites, so a test can check the latest state with last() and the
    // absence of a call by the size.
    void updateWidgets(bool isSelected) override { told << isSelected; }
    QWidget* child;
    QList<bool> told;
};

// The second click falls on a row that is already selected and must not emit again, hence a count
// of 1. The row that lost the selection is told as well, with false.
TEST(ListItemWidget, AClickOnAChildSelectsTheRowOnceAndTheListTellsEveryRow) {
    QListWidget list;
    // Rows are list items as well as widgets, so they live on the heap: QListWidget deletes the
    // items it still holds when it goes away.
    auto* first = new Row(&list);
    auto* second = new Row(&list);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&list));
    list.setCurrentItem(first);
    QSignalSpy selected(second, &ListItemWidget::selected);
    QTest::mouseClick(second->child, Qt::LeftButton);
    QTest::mouseClick(second->child, Qt::LeftButton);
    EXPECT_EQ(selected.count(), 1);
    EXPECT_TRUE(second->isSelected());
    EXPECT_EQ(second->told.last(), true);
    EXPECT_EQ(first->told.last(), false);
    // An emptied selection tells nobody.
    const int before = first->told.size();
    list.clearSelection();
    EXPECT_EQ(first->told.size(), before);
    // Focus on a child of the other row selects it.
    first->child->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->isSelected());
    // Deleting a row takes its item out of the list.
    delete first;
    EXPECT_EQ(list.count(), 1);
}

// With the custom policy the list emits its signal when a context menu event reaches it. The event
// is sent to the child, so a count of 1 shows that it was passed on, and passed on once.
TEST(ListItemWidget, AContextMenuRequestOfAChildGoesToTheList) {
    QListWidget list;
    auto* row = new Row(&list);
    int menus = 0;
    list.setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(&list, &QWidget::customContextMenuRequested, [&menus] { ++menus; });
    ASSERT_TRUE(Tavela::Testing::showAndWait(&list));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->child->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(row->child, &event);
    EXPECT_EQ(menus, 1);
}

// Each test gets a fresh graph of 600 by 300, so changed rates do not carry over. The size is
// fixed because rows and rates depend on the height, and the focus is needed for the key tests.
class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        graph.resize(600, 300);
        ASSERT_TRUE(Tavela::Testing::showAndWait(&graph));
        graph.setFocus();
        // repaint() draws at once instead of queueing, so the graph has been painted before a test
        // asks for margins or rows.
        graph.repaint();
    }
    TransferMonitor graph;
};

// The plain setters are for values coming from the program and stay silent; ratesChanged is kept
// for keys and the mouse. A program that sets rates in answer to the signal therefore does not set
// it off again.
TEST_F(Graph, StartsWithTheDefaultsAndTheSettersReportNothing) {
    EXPECT_EQ(graph.maximum(), 6000000u);
    EXPECT_EQ(graph.target(), 1500000u);
    EXPECT_EQ(graph.minimum(), 0u);
    EXPECT_EQ(graph.cap(), 0u);
    QSignalSpy spy(&graph, &TransferMonitor::ratesChanged);
    graph.setMaximum(1000000);
    graph.setTarget(500000);
    graph.setMinimum(100000);
    graph.setCap(800000);
    EXPECT_EQ(spy.count(), 0);
}

TEST_F(Graph, ArrowKeysMoveByOneStepAndReport) {
    QSignalSpy spy(&graph, &TransferMonitor::ratesChanged);
    QTest::keyClick(&graph, Qt::Key_Up);
    // One step is 60000, a hundredth of the default maximum of 6000000, so 1500000 becomes
    // 1560000.
    EXPECT_EQ(graph.target(), 1560000u);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toULongLong(), 1560000u);
    spy.clear();
    // Shift moves the minimum; it reports from the change and once more.
    QTest::keyClick(&graph, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(graph.minimum(), 60000u);
    EXPECT_EQ(spy.count(), 2);
    // Less than one step above zero: the rates are unsigned, so a plain subtraction would wrap to
    // a huge value. The step down has to stop at 0, as it does for a target of 100 below.
    graph.setMinimum(59999);
    QTest::keyClick(&graph, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(graph.minimum(), 0u);
    graph.setTarget(100);
    QTest::keyClick(&graph, Qt::Key_Down);
    EXPECT_EQ(graph.target(), 0u);
    // A fixed line does not move, but the pair is still reported.
    graph.setTargetAdjustable(false);
    spy.clear();
    QTest::keyClick(&graph, Qt::Key_Up);
    EXPECT_EQ(graph.target(), 0u);
    EXPECT_EQ(spy.count(), 1);
}

// The lower of cap and maximum limits the target, and a cap of 0 means no cap: 9000000 then stops
// at the maximum of 6000000. A visible minimum limits it from below, so 500000 is raised to
// 1000000.
TEST_F(Graph, TheTargetStaysWithinCapMaximumAndMinimum) {
    graph.setCap(2000000);
    graph.setTargetFromUser(5000000);
    EXPECT_EQ(graph.target(), 2000000u);
    graph.setCap(0);
    graph.setTargetFromUser(9000000);
    EXPECT_EQ(graph.target(), 6000000u);
    graph.setMinimum(1000000);
    graph.setTargetFromUser(500000);
    EXPECT_EQ(graph.target(), 1000000u);
    // With the minimum hidden the target takes it down.
    graph.setShowMinimum(false);
    EXPECT_FALSE(graph.minimumAdjustable());
    graph.setTargetFromUser(500000);
    EXPECT_EQ(graph.target(), 500000u);
    EXPECT_EQ(graph.minimum(), 500000u);
    // The minimum never exceeds the target.
    graph.setMinimumFromUser(900000);
    EXPECT_EQ(graph.minimum(), 500000u);
}

TEST_F(Graph, DraggingTheTargetReportsOnceOnRelease) {
    graph.setCap(0);
    QSignalSpy spy(&graph, &TransferMonitor::ratesChanged);
    // The handle sits in the left margin, five pixels before the plot, on the row where the
    // target's line is drawn.
    const QPoint handle(graph.leftMargin() - 5, graph.rowOf(graph.target()));
    const QPoint to(handle.x(), graph.height() / 2);
    QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, handle);
    // The event carries the left button as held, which makes the move part of a drag. Nothing is
    // reported while it lasts; the release sends the rate under the pointer.
    QMouseEvent move(QEvent::MouseMove, to, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&graph, &move);
    EXPECT_EQ(spy.count(), 0);
    Tavela::Testing::keepScreenshot(&graph, QStringLiteral("activity/graph-drag-target"));
    QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, to);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.last().at(0).toULongLong(), graph.rateAt(to.y()));
    EXPECT_EQ(graph.target(), graph.rateAt(to.y()));
    // A press away from the handles drags nothing.
    QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, QPoint(graph.width() / 2, 50));
    QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, QPoint(graph.width() / 2, 60));
    EXPECT_EQ(spy.count(), 1);
}

// The press lands where the minimum's handle would be and is released 40 rows lower; a hidden line
// must ignore both.
TEST_F(Graph, TheHiddenMinimumCannotBeDraggedAndOnlyTheNewestSamplesFit) {
    graph.setMinimum(3000000);
    graph.setShowMinimum(false);
    QSignalSpy spy(&graph, &TransferMonitor::ratesChanged);
    const QPoint handle(graph.leftMargin() - 5, graph.rowOf(graph.minimum()));
    QTest::mousePress(&graph, Qt::LeftButton, Qt::NoModifier, handle);
    QTest::mouseRelease(&graph, Qt::LeftButton, Qt::NoModifier, handle + QPoint(0, 40));
    EXPECT_EQ(spy.count(), 0);
    QList<quint64> samples;
    // More samples than the 600-pixel graph has columns, with the last at 5997000 and so still
    // within the scale.
    for (int i = 0; i < 2000; ++i) samples << quint64(i * 3000);
    graph.setSamples(samples);
    graph.setFinished(true);
    graph.repaint();
    // One sample is drawn per pixel column between the left margin and the 21 pixels kept free.
    // The count comes from painting, hence the repaint before it.
    EXPECT_EQ(graph.drawnSamples(), graph.width() - graph.leftMargin() - 21);
    // A scale of 0 draws like a scale of 1.
    graph.setMaximum(0);
    graph.repaint();
    EXPECT_EQ(graph.rowOf(1), graph.topMargin() + 1);
}

}  // namespace

namespace {

// The window icon is asked for before initActivityResources(), the tab images after it, since they
// are looked up by resource path and have to be registered first.
TEST(Resources, TheWindowIconAndTheTabImagesAreThere) {
    EXPECT_FALSE(Coregui::applicationWindowIcon().pixmap(48, 48).isNull());
    Coregui::initActivityResources();
    for (const char* name :
         {":/images/warning.png", ":/images/activity-transfers.png", ":/images/menu.svg", ":/images/stop-normal.svg"})
        EXPECT_TRUE(QFile::exists(QString::fromLatin1(name))) << name;
}

}  // namespace
