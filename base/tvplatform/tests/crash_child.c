/* Child program for the crash tests: logs to the file named by its first
 * argument (which installs the crash handler) and then faults on purpose;
 * with a second argument "none" it exits normally instead. */
#include <string.h>

#include "tvplatform/tv_crash.h"
#include "tvplatform/tv_log.h"

/* Exported and kept out of line so the back-trace can name it. */
__attribute__((noinline)) void tv_crash_child_fault_here(volatile int* p) { *p = 1; }

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (tv_log_init(TV_LOG_KIND_FILE, argv[1]) != 0) return 3;
    tv_log_msg("crash child started");
    if (argc > 2 && strcmp(argv[2], "none") == 0) {
        tv_log_close();
        return 0;
    }
    tv_crash_child_fault_here((volatile int*)0);
    return 4;
}
