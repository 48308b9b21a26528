/* The sync engine's process-wide switches (see sync_control.h). */
#include "sync_control.h"

int32_t Sync_debug_level = 0;
