// The cool-off timeline and the cool-off part over an injected calendar
// clock: slots and clamping, a stalled thread catching up, the clock going
// back, postponed items, elements that do not settle, the thread itself, and
// the files' nodes of elements still held when the part ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "Stub_session.h"
#include "SyncDebugLevel.h"
#include "algo_harness.h"
#include "cool_off.h"
#include "os_file_system.h"
#include "sync_result_codes.h"
#include "time_line.h"

namespace {

// Start second for the tests that fix the time. Times are written as offsets from it and handed to
// the timeline as arguments or to the part through Clock, so a second passes when the test says
// so, not when real time does.
constexpr int64_t B = 1700000000;

// An element that answers "not settled" a given number of times, counts
// its questions and tells its destruction.
class Test_item : public Cool_off_item {
public:
    // With refusals 2 the answers are no, no, yes, and yes from then on. The deleted counter is
    // optional and must outlive the element, as the destructor writes to it.
    Test_item(int id_, int64_t delay_seconds, int refusals = 0, std::atomic<int>* deleted_ = nullptr)
        : Cool_off_item(delay_seconds), id(id_), refusals_left(refusals), deleted(deleted_) {}
    ~Test_item() override {
        if (deleted) ++*deleted;
    }
    bool Is_cooled_off() override {
        ++asked;
        if (refusals_left == 0) return true;
        --refusals_left;
        return false;
    }
    int id;
    int refusals_left;
    int asked = 0;
    std::atomic<int>* deleted;
};

// Takes one element and frees it, returning its id, or the timeline's code when nothing came out.
// Ids have to be positive to be told apart from the codes, and the cast needs a line that holds
// nothing but Test_items.
int Pop_id(Time_line& line, int64_t now) {
    Cool_off_item* out = nullptr;
    const int rc = line.Pop_due(&out, now);
    if (rc != 0) return rc;
    std::unique_ptr<Cool_off_item> owned(out);
    // The id is read before the owner goes out of scope and deletes the element.
    return static_cast<Test_item*>(out)->id;
}

}  // namespace

TEST(Time_line, ThreeSecondsGiveFiveSlotsAndAnElementComesDueAtItsSecond) {
    // Five slots from base B cover the seconds B to B + 4, so B + 3 fits without being clamped.
    Time_line line("Cool_off/7", 3 + 2, B);
    EXPECT_EQ(5, line.Size());
    ASSERT_EQ(0, line.Add(new Test_item(1, 3), B + 3));
    EXPECT_EQ(1, line.Count());
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B + 2));
    EXPECT_EQ(1, Pop_id(line, B + 3));
    EXPECT_EQ(0, line.Count());
}

TEST(Time_line, DueTimesOutsideTheWindowAreClampedToItsEnds) {
    ScopedSyncDebugLevel engine(2);
    LogCapture log(2, 1);
    Time_line line("Cool_off/7", 5, B);
    // B - 10 lands in slot B and B + 100 in slot B + 4, which is why the pops below succeed at
    // exactly those two seconds.
    ASSERT_EQ(0, line.Add(new Test_item(1, 0), B - 10));   // the base slot
    ASSERT_EQ(0, line.Add(new Test_item(2, 0), B + 100));  // the last slot
    EXPECT_EQ(1, Pop_id(line, B));
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B + 3));
    // Taken at the window's end, long before its own due time.
    EXPECT_EQ(2, Pop_id(line, B + 4));
    EXPECT_TRUE(
        log.Has("[Time_line/7] Add: Adjust because time in past. base-time=1700000000, cooloff-time=1699999990, sz=5"))
        << log.Text();
    EXPECT_TRUE(
        log.Has("[Time_line/7] Add: Adjust because time too far in future. base-time=1700000000, "
                "cooloff-time=1700000100, sz=5"))
        << log.Text();
}

TEST(Time_line, AStallIsEmptiedInOnePassOldestSlotFirst) {
    Time_line line("owner", 5, B);
    // Arrival order differs from due order; within a slot arrival order counts.
    ASSERT_EQ(0, line.Add(new Test_item(3, 0), B + 4));
    ASSERT_EQ(0, line.Add(new Test_item(1, 0), B + 1));
    ASSERT_EQ(0, line.Add(new Test_item(2, 0), B + 2));
    ASSERT_EQ(0, line.Add(new Test_item(22, 0), B + 2));
    std::vector<int> order;
    // One call gives one element, so the late clock is asked again until a code that is not above
    // zero ends the loop.
    for (int id; (id = Pop_id(line, B + 1000)) > 0;) order.push_back(id);
    EXPECT_EQ((std::vector<int>{1, 2, 22, 3}), order);
    EXPECT_EQ(0, line.Count());
    // The window now begins at the current time.
    EXPECT_EQ(B + 1000, line.Base_time());
    // The window is now B + 1000 to B + 1004. Against the old base this element would be clamped
    // to B + 4 and would already come out at B + 1001.
    ASSERT_EQ(0, line.Add(new Test_item(4, 0), B + 1002));
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B + 1001));
    EXPECT_EQ(4, Pop_id(line, B + 1002));
}

TEST(Time_line, ARebaseKeepsLaterElementsAtTheirTimes) {
    Time_line line("owner", 5, B);
    ASSERT_EQ(0, line.Add(new Test_item(1, 0), B + 1));
    ASSERT_EQ(0, line.Add(new Test_item(2, 0), B + 3));
    ASSERT_EQ(0, line.Add(new Test_item(3, 0), B + 4));
    EXPECT_EQ(1, Pop_id(line, B + 2));
    // Element 1 is gone and nothing else is due at B + 2, while the elements for B + 3 and B + 4
    // must survive the move of the base.
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B + 2));
    // Added after the rebase: B + 6 lies in the moved window.
    ASSERT_EQ(0, line.Add(new Test_item(4, 0), B + 6));
    EXPECT_EQ(2, Pop_id(line, B + 3));
    EXPECT_EQ(3, Pop_id(line, B + 5));
    // Shows that element 4 kept its own second: clamped to the old window's end at B + 4, it would
    // have come out here right behind element 3.
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B + 5));
    EXPECT_EQ(4, Pop_id(line, B + 6));
}

TEST(Time_line, AClockSteppingBackTakesNothingUntilItPassesTheBase) {
    ScopedSyncDebugLevel engine(1);
    LogCapture log(2, 1);
    Time_line line("Cool_off/2", 5, B);
    ASSERT_EQ(0, line.Add(new Test_item(1, 0), B));
    // A clock 30 seconds before the base is no error for the caller: the element stays where it is
    // and the count remains 1.
    EXPECT_EQ(Time_line::NOTHING_DUE, Pop_id(line, B - 30));
    EXPECT_EQ(1, line.Count());
    EXPECT_TRUE(log.Has("[Time_line/2] Pop_due: time in the past! base-time=1700000000, current-time=1699999970"))
        << log.Text();
    // Added meanwhile: clamped to the base slot.
    ASSERT_EQ(0, line.Add(new Test_item(2, 0), B - 27));
    // Both elements share the base slot, the second one through clamping, so they leave in order
    // of arrival once the clock is back at B.
    EXPECT_EQ(1, Pop_id(line, B));
    EXPECT_EQ(2, Pop_id(line, B));
}

TEST(Time_line, FewerThanTwoSlotsAreRefused) {
    for (int size : {1, 0, -1}) {
        SCOPED_TRACE(size);
        LogCapture log;
        Time_line line("Cool_off/1", size, B);
        EXPECT_EQ(0, line.Size());
        // Lives on the stack, so a refused Add must neither keep nor delete it.
        Test_item kept(1, 0);
        EXPECT_EQ(Time_line::NO_SLOTS, line.Add(&kept, B));
        Cool_off_item* out = nullptr;
        EXPECT_EQ(Time_line::NO_SLOTS, line.Pop_due(&out, B));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(0, line.Count());
        EXPECT_TRUE(log.Has("slots array not initialized")) << log.Text();
        // Sizes 0 and -1 give the first message, size 1 the second.
        EXPECT_TRUE(log.Has(size <= 0 ? "Time_line max time should be greater than 0" : "at least 2 slots"))
            << log.Text();
    }
}

namespace {

struct Clock {
    std::atomic<int64_t> now{B};
    // The returned function holds a pointer to this Clock, so the Clock has to be declared before
    // the part that uses it and so outlive it.
    std::function<int64_t()> Fn() {
        return [this] { return now.load(); };
    }
};

// Keeps the last length published for either queue, so a test sees the current state and not a
// sum; additions are counted up.
class Cool_off_stats : public Recording_stats {
public:
    void Count_cooloff_add() override { ++added; }
    void Set_cooloff_length(uint64_t length) override { timeline = length; }
    void Set_cooloff_due_length(uint64_t length) override { due = length; }
    int added = 0;
    uint64_t timeline = 0, due = 0;
};

class Stats_session : public Stub_session {
public:
    Sync_stats_base* Stats() override { return &cool_stats; }
    Cool_off_stats cool_stats;
};

}  // namespace

TEST(Cool_off, TheCoolOffTimeComesFromTheSessionThenTheEngineThenThree) {
    Stub_session own;
    own.params["cooloff"] = "7";
    Stub_session none;
    // The session's 7 wins over the engine's 5. The timeline gets two slots more than the seconds,
    // so 7 gives 9 and 3 gives 5.
    struct Case {
        Sync_session_base* session;
        std::string engine;
        int seconds;
    } cases[] = {{&own, "5", 7}, {&none, "5", 5}, {&none, "", 3}, {nullptr, "", 3}};
    for (const Case& c : cases) {
        Cool_off part("Cool_off/1", c.session, c.engine);
        EXPECT_EQ(c.seconds, part.Cooloff_seconds());
        EXPECT_EQ(c.seconds + 2, part.Timeline().Size());
    }
}

TEST(Cool_off, BadInputLeavesTheItemWithTheCallerAndAnEmptyDueQueueSays10035) {
    LogCapture log;
    Cool_off part("Cool_off/4", nullptr);
    // An event item of another kind, on the stack: after the refusal it still belongs to the test.
    Event_item other(EVI_CANDIDATE);
    EXPECT_EQ(45056, part.Add(&other));
    EXPECT_TRUE(log.Has("[Cool_off/4] Add(): Invalid cooloff item pointer")) << log.Text();
    Event_item* out = &other;
    EXPECT_EQ(10035, part.Get_next(&out));
    // An empty due queue leaves the caller's pointer as it was, so callers must go by the return
    // code and not test for null.
    EXPECT_EQ(&other, out);
    EXPECT_EQ(0, part.Timeline_count());
}

TEST(Cool_off, APostponedItemLeavesAtItsSecondWithoutAsking) {
    Clock clock;
    Stats_session session;
    Cool_off part("Cool_off/1", &session);
    part.Set_clock(clock.Fn());
    auto* carried = new Event_item(EVI_OUTQ);
    ASSERT_EQ(0, part.Add(new Postpone_item(carried, 2)));
    EXPECT_EQ(1, session.cool_stats.added);
    EXPECT_EQ(1u, session.cool_stats.timeline);
    clock.now = B + 1;
    ASSERT_TRUE(part.Run_pass());
    EXPECT_EQ(0, part.Due_count());
    clock.now = B + 2;
    ASSERT_TRUE(part.Run_pass());
    EXPECT_EQ(0u, session.cool_stats.timeline);
    EXPECT_EQ(1u, session.cool_stats.due);
    Event_item* out = nullptr;
    ASSERT_EQ(0, part.Get_next(&out));
    // Frees the wrapper. The carried item has been taken out of it by then and needs its own
    // delete below.
    std::unique_ptr<Event_item> owned(out);
    ASSERT_EQ(EVI_POSTPONE, out->place);
    Event_item* taken = static_cast<Postpone_item*>(out)->Take_item();
    EXPECT_EQ(carried, taken);
    delete taken;
    EXPECT_EQ(0u, session.cool_stats.due);
}

// The passes are run by hand, without a thread. Asked at B + 3 and refused, the element is parked
// until B + 6, then until B + 9, where the third answer is yes. The passes at B + 5 and B + 8 must
// not ask.
TEST(Cool_off, AnElementThatKeepsChangingIsParkedAgainOneDelayLater) {
    Clock clock;
    Cool_off part("Cool_off/1", nullptr);
    part.Set_clock(clock.Fn());
    auto* item = new Test_item(1, 3, 2);
    ASSERT_EQ(0, part.Add(item));
    struct Step {
        int64_t at;
        int asked;
        int due;
    } steps[] = {{B + 2, 0, 0}, {B + 3, 1, 0}, {B + 5, 1, 0}, {B + 6, 2, 0}, {B + 8, 2, 0}, {B + 9, 3, 1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at - B);
        clock.now = s.at;
        ASSERT_TRUE(part.Run_pass());
        // Reading the element is still allowed here because the part holds it, in the timeline or
        // in the due queue, until the test ends.
        EXPECT_EQ(s.asked, item->asked);
        EXPECT_EQ(s.due, part.Due_count());
    }
}

TEST(Cool_off, WithNoDelayAnUnsettledElementWaitsForTheNextSecondInsteadOfSpinning) {
    Stub_session session;
    session.params["cooloff"] = "0";
    Clock clock;
    Cool_off part("Cool_off/1", &session);
    part.Set_clock(clock.Fn());
    // Zero seconds still give 0 + 2 slots, the least a timeline accepts, so there is a next second
    // to park in.
    EXPECT_EQ(2, part.Timeline().Size());
    auto* item = new Test_item(1, 0, 1000);
    ASSERT_EQ(0, part.Add(item));
    ASSERT_TRUE(part.Run_pass());
    // Parked again at the same second, the element would be due at once and this one pass would
    // ask it over and over. One question per pass shows that it moved on to B + 1.
    EXPECT_EQ(1, item->asked);
    clock.now = B + 1;
    ASSERT_TRUE(part.Run_pass());
    EXPECT_EQ(2, item->asked);
    EXPECT_EQ(1, part.Timeline_count());
}

TEST(Cool_off, TheThreadMovesSettledElementsAndTheDestructorFreesTheRest) {
    std::atomic<int> deleted{0};
    Stub_session session;
    session.params["cooloff"] = "0";
    // Declared outside the block because the part keeps pointers to all three; they may be
    // destroyed only after the part is gone.
    tv_mutex mutex;
    tv_cond cond;
    bool running = true;
    {
        Cool_off part("Cool_off/1", &session);
        ASSERT_EQ(0, tv_mutex_init(&mutex));
        ASSERT_EQ(0, tv_cond_init(&cond, &mutex));
        part.Set_waiter(&mutex, &cond, &running);
        ASSERT_EQ(0, part.Start());
        ASSERT_EQ(0, part.Add(new Test_item(1, 0, 0, &deleted)));
        // Clamped to the window's end, taken every second and never settled.
        ASSERT_EQ(0, part.Add(new Test_item(2, 60, 1000000, &deleted)));
        // This test runs on the real clock, so it polls up to a limit for the thread to move
        // element 1.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (part.Due_count() == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(1, part.Due_count());
        EXPECT_EQ(0, part.Stop());
        EXPECT_FALSE(part.Is_running());
    }
    // One element was in the due queue and the other in the timeline, so the count of 2 covers
    // both places.
    EXPECT_EQ(2, deleted.load());
    EXPECT_EQ(0, tv_cond_destroy(&cond));
    EXPECT_EQ(0, tv_mutex_destroy(&mutex));
}

// A session that stops drops what its cool-off part still holds: a file's
// element parked in the timeline or due but not yet taken gives its node
// back to the file system, as does one dropped on its way; a node taken out
// of its element is the taker's.
TEST(Cool_off, ElementsLeftWhenThePartEndsGiveTheirFilesNodesBack) {
    Tavela::Testing::Algo_harness h({"harness.log=0"});
    h.Write("/parked", "a");
    h.Write("/due", "b");
    h.Write("/dropped", "c");
    OS_file_system& fs = h.Fs();
    // Baseline for the count of nodes handed out and not yet given back; the checks below compare
    // with it, not with zero.
    const uint32_t before = fs.Pending_nodes();
    Clock clock;
    {
        Cool_off part("Cool_off/1", nullptr);
        part.Set_clock(clock.Fn());
        ASSERT_EQ(0, part.Add(new Sync_cool_off_item(nullptr, fs.Find_node("due"), 0)));
        // With a delay of 0 the pass moves this element to the due queue before the parked one is
        // added, so one is held in either place when the block ends.
        ASSERT_TRUE(part.Run_pass());
        ASSERT_EQ(1, part.Due_count());
        ASSERT_EQ(0, part.Add(new Sync_cool_off_item(nullptr, fs.Find_node("parked"), 3)));
        ASSERT_EQ(1, part.Timeline_count());
        delete new Sync_cool_off_item(nullptr, fs.Find_node("dropped"), 3);
        // Three nodes were looked up, but the deleted element has returned its own already, which
        // leaves two.
        EXPECT_EQ(before + 2, fs.Pending_nodes());
    }
    EXPECT_EQ(before, fs.Pending_nodes());

    OS_file_system_node* node = fs.Find_node("due");
    {
        Sync_cool_off_item element(nullptr, node, 0);
        // After this the element's destructor no longer returns the node, so the count stays one
        // above the baseline until the test releases it itself.
        EXPECT_EQ(node, element.Take_node());
    }
    EXPECT_EQ(before + 1, fs.Pending_nodes());
    fs.Release_node(node);
}
