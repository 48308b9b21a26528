/*
 * Provides the two actions of a sync step point, exiting and pausing, which act only when
 * TV_SYNC_TEST_POINTS is set, and the setup and clearing of a string list.
 */
#include "sync_step.h"

#include <cstdlib>

#include "kivdb/kiv_db.h"
#include "tvplatform/tv_thread.h"

namespace {

void Runtime_sleep(uint32_t ms) { TV_IGNORE_RESULT(tv_sleep_ms(ms), "an interrupted sleep only shortens the wait"); }
void (*g_sleep)(uint32_t) = Runtime_sleep;

}  // namespace

const Sync_step_action Sync_step_actions[2] = {{Sync_step_exit, "exiting"}, {Sync_step_pause, "pausing"}};

// Values index Sync_step_actions: steps 0 to 2 exit, later ones pause.
const uint8_t Sync_step_action_map[SYNC_STEP_COUNT] = {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Null restores the runtime sleep, so g_sleep stays callable.
void Sync_step_set_sleep(void (*sleep)(uint32_t ms)) { g_sleep = sleep ? sleep : Runtime_sleep; }

bool Sync_step_points_enabled() {
#if TV_SYNC_TEST_POINTS
    return true;
#else
    return false;
#endif
}

void Sync_step_exit(Sync_logger*, uint32_t step) {
    // The exit status tells which step ended the process.
    if (Sync_step_points_enabled()) std::exit(SYNC_STEP_EXIT_BASE + static_cast<int>(step));
}

void Sync_step_pause(Sync_logger*, uint32_t) {
    if (Sync_step_points_enabled()) g_sleep(SYNC_STEP_PAUSE_MS);
}

void Sync_auth_list_init(kiv_db_string_list* list) {
    if (!list) return;
    list->text = nullptr;
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

void Sync_auth_list_clear(kiv_db_string_list* list) { kiv_db_string_list_clear(list); }
