// The transfer inspector over a transfer with a fake worker: policy,
// controls, sliding the rates, and closing when done.
#include <QComboBox>
#include <QSignalSpy>

#include "ActivityFixture.h"
#include "DrexTransferInspectorWindow.h"
#include "TransferMonitor.h"
#include "TransferStatusWidget.h"

using namespace activitytest;
using Coregui::DrexTransferInspectorWindow;

namespace {

class InspectorTest : public ActivityFixture {
protected:
    // Makes a running transfer about 3 percent done, at fair policy and priority 2. Values in more
    // replace the defaults, and a worker with a rate history is attached before the transfer is
    // handed out.
    std::shared_ptr<TestTransfer> runningTransfer(const QString& id, const QVariantMap& more = {}) {
        QVariantMap v{{"state", "running"},         {"target_rate", 20000000}, {"minimum_rate", 5000000},
                      {"rate_policy", "fair"},      {"rate_priority", 2},      {"bytes_written", 307200},
                      {"bytes_expected", 10485760}, {"bit_rate", 1500000}};
        for (auto it = more.begin(); it != more.end(); ++it) v.insert(it.key(), it.value());
        const auto t = transfer(id, v);
        // Each call moves this pointer to the newest transfer's worker, so a test with several
        // transfers can ask only the last one through it.
        worker = t->attachWorker();
        // Eight samples, the number the graph is expected to show when a window opens.
        worker->setHistory({1000000, 4000000, 9000000, 15000000, 18000000, 19500000, 20000000, 19000000});
        return t;
    }
    // Null until runningTransfer was called; the tests use it without checking.
    FakeWorker* worker = nullptr;
};

TEST_F(InspectorTest, ThePolicyListWritesAndShowsPolicyAndPriority) {
    const auto t = runningTransfer("p1");
    {
        // This window lives in its own block, so it is gone before the next one opens and the
        // second can only show what the transfer itself kept.
        DrexTransferInspectorWindow window(t);
        ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Transfer Monitor"));
        EXPECT_FALSE(window.windowIcon().isNull());
        QComboBox* list = window.policyList();
        ASSERT_EQ(list->count(), 4);
        EXPECT_EQ(list->itemText(0), QStringLiteral("Fixed"));
        // Fair with priority 2 is the third entry; choosing index 1 below turns it into fair with
        // priority 1.
        EXPECT_EQ(list->currentIndex(), 2);
        window.onPolicyChosen(1);
        EXPECT_EQ(t->properties()->ratePolicy(), QStringLiteral("fair"));
        EXPECT_EQ(t->properties()->ratePriority(), 1);
        EXPECT_FALSE(worker->received.isEmpty());
        Tavela::Testing::keepScreenshot(&window, QStringLiteral("activity/inspector-running"));
    }
    DrexTransferInspectorWindow again(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&again));
    EXPECT_EQ(again.policyList()->currentIndex(), 1);
    t->properties()->setRatePriority(3);
    // Priority 3 is shown by the same entry as 2, so the entry's index and the stored priority are
    // not interchangeable.
    again.onRatesChanged("p1");
    EXPECT_EQ(again.policyList()->currentIndex(), 2);
    again.onPolicyChosen(0);
    EXPECT_EQ(t->properties()->ratePolicy(), QStringLiteral("fixed"));
    // Fixed shows no minimum in any state.
    EXPECT_FALSE(again.monitor()->showMinimum());
    Tavela::Testing::keepScreenshot(&again, QStringLiteral("activity/inspector-fixed-policy"));
}

TEST_F(InspectorTest, ControlsFollowStateLocksAndFallback) {
    const auto t = runningTransfer("c1", {{"target_rate_locked", true}});
    DrexTransferInspectorWindow window(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    EXPECT_TRUE(window.monitor()->showTarget());
    // Locking the target rate blocks only that slider: the minimum and the policy list stay
    // usable.
    EXPECT_FALSE(window.monitor()->targetAdjustable());
    EXPECT_TRUE(window.monitor()->minimumAdjustable());
    EXPECT_TRUE(window.policyList()->isEnabled());
    EXPECT_TRUE(window.progressTimerActive());
    t->properties()->setValue("in_http_fallback_mode", true);
    // The state leaves running and comes back, so the window gets real state changes on which to
    // look at the fallback value again.
    t->properties()->setState("queued");
    t->properties()->setState("running");
    EXPECT_FALSE(window.monitor()->minimumAdjustable());
    EXPECT_FALSE(window.policyList()->isEnabled());
    t->properties()->setState("stopped");
    EXPECT_FALSE(window.progressTimerActive());
    EXPECT_TRUE(window.monitor()->showTarget());
    // A stopped transfer still shows its target, but it can no longer be moved.
    EXPECT_FALSE(window.monitor()->targetAdjustable());
}

TEST_F(InspectorTest, SlidingTheRatesReachesTheWorker) {
    const auto t = runningTransfer("s1");
    DrexTransferInspectorWindow window(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    // The graph's scale comes from the transfer: ten to the number of the
    // target's digits.
    EXPECT_EQ(window.monitor()->maximum(), 100000000u);
    EXPECT_EQ(window.monitor()->target(), 20000000u);
    EXPECT_EQ(window.monitor()->samples().size(), 8);
    window.monitor()->setFocus();
    // One press raises the target by 1000000, which is a hundredth of this scale.
    QTest::keyClick(window.monitor(), Qt::Key_Up);
    EXPECT_EQ(t->properties()->targetRate(), 21000000u);
    ASSERT_FALSE(worker->received.isEmpty());
    // The worker is told the rates in thousands: 21000000 becomes 21000 and the untouched minimum
    // of 5000000 becomes 5000. The priority goes along unchanged.
    EXPECT_EQ(worker->received.last(), QStringLiteral("RATE Rate=21000 MinRate=5000 Priority=2"));
    // The change comes back through the transfer's rates signal.
    EXPECT_EQ(window.monitor()->target(), 21000000u);
}

TEST_F(InspectorTest, ATargetAboveTheScaleWidensItAndPullsTheMinimumDown) {
    // The minimum is deliberately above the target, and the upload limit set below is smaller than
    // both. The settings have to be in place before the window is built.
    const auto t = runningTransfer("w1", {{"target_rate", 20000000}, {"minimum_rate", 30000000}, {"bandwidth_cap", 0}});
    Core::Settings::setConnectionLimitUploadEnable(true);
    Core::getSettings()->setValue("connection.limit.upload", 5);
    Core::getSettings()->setValue("connection.limit.uploadUnit", "Mbps");
    DrexTransferInspectorWindow window(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    // The limit of 5 Mbps would be too small a scale for a target of 20000000, so the scale grows
    // to the target.
    EXPECT_EQ(window.monitor()->maximum(), 20000000u);
    // The stored minimum of 30000000 is drawn at the target, as a minimum cannot lie above it.
    EXPECT_EQ(window.monitor()->minimum(), 20000000u);
    // Only shown: the record keeps its values.
    EXPECT_EQ(t->properties()->minimumRate(), 30000000u);
}

TEST_F(InspectorTest, CloseWhenDoneClosesAfterTheEndAndStopsOnlyWhatRuns) {
    const auto t = runningTransfer("d1");
    DrexTransferInspectorWindow window(t);
    window.setCloseWhenDone(true);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    t->properties()->setState("finished");
    EXPECT_TRUE(window.monitor()->finished());
    // The window stays up for a while after the end, so that closing is not immediate; the wait
    // below gives it up to three seconds.
    EXPECT_TRUE(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 3000);
    EXPECT_EQ(t->stops, 0);

    const auto running = runningTransfer("d2");
    DrexTransferInspectorWindow second(running);
    second.setCloseWhenDone(true);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&second));
    second.close();
    // Closing by hand ends a transfer that still runs, and asks for it just once.
    EXPECT_EQ(running->stops, 1);
    running->properties()->setState("stopping");
    // The same window is shown again, now over a transfer already stopping; closing it must not
    // ask a second time, so the count stays at 1.
    ASSERT_TRUE(Tavela::Testing::showAndWait(&second));
    second.close();
    EXPECT_EQ(running->stops, 1);

    // Without close-when-done the transfer goes on.
    const auto third = runningTransfer("d3");
    DrexTransferInspectorWindow plain(third);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&plain));
    plain.close();
    EXPECT_EQ(third->stops, 0);
}

}  // namespace

namespace {

TEST_F(InspectorTest, TabAndShiftTabWalkTheRowsButtonsForward) {
    const auto t = runningTransfer("f1");
    DrexTransferInspectorWindow window(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    Coregui::TransferStatusWidget* row = window.row();
    auto* find = row->findChild<QWidget*>("_findBtn");
    auto* action = row->findChild<QWidget*>("_actionBtn");
    // The delete button is off (setting) and the inspect button hidden.
    find->setFocus(Qt::TabFocusReason);
    // Fatal, because the key presses below mean nothing unless the focus starts here.
    ASSERT_EQ(QApplication::focusWidget(), find);
    QTest::keyClick(find, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), action);
    QTest::keyClick(action, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), find);
    // From the last enabled button a further Tab wraps round to the first instead of leaving the
    // row.
    QTest::keyClick(find, Qt::Key_Tab);
    QTest::keyClick(action, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), find);
}

TEST_F(InspectorTest, ScreenReadersHearOfFocusAndStatusChanges) {
    if (!Tavela::Testing::AccessibleEventRecorder::available()) GTEST_SKIP() << "no accessibility on this display";
    // Created before the window, so that no event from showing or focusing it is missed.
    Tavela::Testing::AccessibleEventRecorder recorder;
    const auto t = runningTransfer("a1");
    DrexTransferInspectorWindow window(t);
    ASSERT_TRUE(Tavela::Testing::showAndWait(&window));
    window.monitor()->setFocus(Qt::TabFocusReason);
    // At least one, not exactly one, since the same focus change may be reported more than once.
    EXPECT_GE(recorder.count(QAccessible::Focus, window.monitor()), 1);
    // Drops what opening the window reported, so the description change counted below comes from
    // the new state.
    recorder.clear();
    t->properties()->setState("stopped");
    EXPECT_GE(recorder.count(QAccessible::DescriptionChanged, window.row()), 1);
}

}  // namespace

// The fixture has no source of its own: its meta-object code is built here,
// once for this program.
#include "moc_ActivityFixture.cpp"
