/* Decryption-tool stand-in. It records how it was started and ends the way
 * its scenario says.
 *
 * Record: each argument on a line of its own, written whole (through a temp
 * file and a rename) to "<argv[0]>.args"; the first line is the number of
 * arguments, so a start without arguments leaves a record too.
 * Scenario: "<argv[0]>.scenario", lines "exit <code>" (0 to 255); blank lines
 * and lines starting with "#" are skipped. No scenario: exit 0. A scenario
 * it cannot read or understand: a message on standard error and exit 2.
 *
 * A test starts it under a copy or link in a temp folder, so each test has
 * its own record and scenario. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CRYPT_PATH_MAX 4096
#define CRYPT_LINE_MAX 256
#define CRYPT_SCENARIO_BROKEN 2

static int write_record(const char* self, int argc, char** argv) {
    char path[CRYPT_PATH_MAX], tmp[CRYPT_PATH_MAX + 8];
    if (snprintf(path, sizeof path, "%s.args", self) >= (int)sizeof path) return -1;
    snprintf(tmp, sizeof tmp, "%s.part", path);
    FILE* f = fopen(tmp, "w");
    if (!f) return -1;
    fprintf(f, "%d\n", argc - 1);
    for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    if (fclose(f) != 0) return -1;
    return rename(tmp, path);
}

/* The exit code the scenario asks for, 0 without one, or -1 with a reason. */
static int scenario_exit(const char* self, const char** why) {
    char path[CRYPT_PATH_MAX];
    if (snprintf(path, sizeof path, "%s.scenario", self) >= (int)sizeof path) {
        *why = "scenario path too long";
        return -1;
    }
    FILE* f = fopen(path, "r");
    if (!f) {
        if (errno == ENOENT) return 0;
        *why = "scenario unreadable";
        return -1;
    }
    int code = 0;
    char line[CRYPT_LINE_MAX];
    while (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0] == '\0' || line[0] == '#') continue;
        char* end;
        if (strncmp(line, "exit ", 5) != 0) {
            *why = "unknown scenario line";
            code = -1;
            break;
        }
        long v = strtol(line + 5, &end, 10);
        if (*end != '\0' || end == line + 5 || v < 0 || v > 255) {
            *why = "exit code out of range";
            code = -1;
            break;
        }
        code = (int)v;
    }
    fclose(f);
    return code;
}

int main(int argc, char** argv) {
    if (argc < 1 || !argv[0]) return CRYPT_SCENARIO_BROKEN;
    if (write_record(argv[0], argc, argv) != 0) {
        fprintf(stderr, "tavelacrypt: cannot write the record\n");
        return CRYPT_SCENARIO_BROKEN;
    }
    const char* why = NULL;
    int code = scenario_exit(argv[0], &why);
    if (code < 0) {
        fprintf(stderr, "tavelacrypt: %s\n", why);
        return CRYPT_SCENARIO_BROKEN;
    }
    return code;
}
