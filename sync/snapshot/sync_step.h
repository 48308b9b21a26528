// Test points of the sync algorithm: the table of actions a step may take
// when its bit is set in the host's step mask (end the process with a known
// exit code, or pause), and which action each of the 21 steps takes. The
// actions act only in builds with TV_SYNC_TEST_POINTS (on by default, off
// for release packaging); elsewhere they do nothing.
//
// Thread rule: the tables are constant; an action runs on the caller's
// thread, and a pause blocks it with whatever locks it holds.
#pragma once

#include <cstdint>

class Sync_logger;
struct kiv_db_string_list;

using Sync_step_handler = void (*)(Sync_logger* logger, uint32_t step);

struct Sync_step_action {
    Sync_step_handler handler;
    const char* name;
};

constexpr uint32_t SYNC_STEP_COUNT = 21;
constexpr int SYNC_STEP_EXIT_BASE = 100;
constexpr uint32_t SYNC_STEP_PAUSE_MS = 5000;

// 0 "exiting", 1 "pausing".
extern const Sync_step_action Sync_step_actions[2];
// Steps 0 to 2 exit, 3 to 20 pause.
extern const uint8_t Sync_step_action_map[SYNC_STEP_COUNT];

// Ends the process with exit code 100 + step.
void Sync_step_exit(Sync_logger* logger, uint32_t step);
// Sleeps SYNC_STEP_PAUSE_MS and returns.
void Sync_step_pause(Sync_logger* logger, uint32_t step);

// The sleep of a pause (the runtime's sleep unless replaced; tests replace it
// in a child process only).
void Sync_step_set_sleep(void (*sleep)(uint32_t ms));
// Whether this build acts on test points.
bool Sync_step_points_enabled();

// The list record used while the peer link validates a request's access key:
// init zeroes its four words, clear frees what it holds (none allowed).
void Sync_auth_list_init(kiv_db_string_list* list);
void Sync_auth_list_clear(kiv_db_string_list* list);
