// The test points: which action each step takes, the exit codes of the
// exiting steps and the length of a pause, each run in a child process; and
// the access-key list record emptied.
#include <gtest/gtest.h>

#include <cstdlib>

#include "kivdb/kiv_db.h"
#include "sync_step.h"

namespace {

uint32_t g_slept = 0;
void Record_sleep(uint32_t ms) { g_slept += ms; }

TEST(SyncStep, StepsMapToTheirActions) {
    EXPECT_STREQ("exiting", Sync_step_actions[0].name);
    EXPECT_STREQ("pausing", Sync_step_actions[1].name);
    for (uint32_t step = 0; step < SYNC_STEP_COUNT; ++step)
        EXPECT_EQ(step <= 2 ? 0 : 1, Sync_step_action_map[step]) << step;
}

TEST(SyncStepDeathTest, ExitingStepsEndTheProcessWithTheirCode) {
    if (!Sync_step_points_enabled()) GTEST_SKIP() << "test points are off in this build";
    for (uint32_t step = 0; step <= 2; ++step) {
        const Sync_step_action& action = Sync_step_actions[Sync_step_action_map[step]];
        EXPECT_EXIT(action.handler(nullptr, step),
                    testing::ExitedWithCode(SYNC_STEP_EXIT_BASE + static_cast<int>(step)), "")
            << step;
    }
}

TEST(SyncStepDeathTest, PausingStepsSleepFiveSecondsAndReturn) {
    if (!Sync_step_points_enabled()) GTEST_SKIP() << "test points are off in this build";
    for (uint32_t step : {3u, 16u, 20u}) {
        // The sleep is replaced in the child only.
        EXPECT_EXIT(
            {
                Sync_step_set_sleep(Record_sleep);
                Sync_step_actions[Sync_step_action_map[step]].handler(nullptr, step);
                std::exit(g_slept == SYNC_STEP_PAUSE_MS ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << step;
    }
}

TEST(SyncAuthList, InitAndClear) {
    kiv_db_string_list list;
    Sync_auth_list_init(&list);
    EXPECT_EQ(nullptr, list.text);
    EXPECT_EQ(nullptr, list.items);
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(0u, list.capacity);
    list.text = static_cast<char*>(std::malloc(4));
    for (const char* item : {"a", "b", "c", "d", "e"}) ASSERT_EQ(TV_OK, kiv_db_string_list_add(&list, item));
    ASSERT_EQ(5u, list.count);
    Sync_auth_list_clear(&list);  // the leak checkers see every text freed
    EXPECT_EQ(nullptr, list.text);
    EXPECT_EQ(nullptr, list.items);
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(0u, list.capacity);
    Sync_auth_list_clear(&list);
    Sync_auth_list_clear(nullptr);
}

}  // namespace
