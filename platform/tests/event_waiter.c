/* A launcher's side of a named event, as a process of its own: waits for
 * the event named in argv[1] for at most argv[2] milliseconds. Exit status
 * 0 when the event was set, 2 on time-out, 1 on any error. */
#include <stdio.h>
#include <stdlib.h>

#include "plat_startup_event.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s NAME TIMEOUT_MS\n", argv[0]);
        return 1;
    }
    int rc = plat_event_wait(argv[1], atoi(argv[2]));
    if (rc == PLAT_EVENT_OK) return 0;
    if (rc == PLAT_EVENT_TIMEOUT) return 2;
    fprintf(stderr, "wait failed: %d\n", rc);
    return 1;
}
