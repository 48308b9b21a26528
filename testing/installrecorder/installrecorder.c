/* Installer stand-in: records how it was started. It writes each of its
 * arguments on a line of its own to a file named after itself (argv[0]) with
 * ".args" appended, then exits 0. A test starts it under a copy or link in a
 * temp folder, so each test reads its own file. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc < 1 || !argv[0]) return 2;
    char path[4096];
    if (snprintf(path, sizeof path, "%s.args", argv[0]) >= (int)sizeof path) return 2;
    char tmp[4200];
    snprintf(tmp, sizeof tmp, "%s.part", path);
    FILE* f = fopen(tmp, "w");
    if (!f) return 1;
    for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
    if (fclose(f) != 0) return 1;
    /* The reader polls for the file: it appears whole or not at all. */
    return rename(tmp, path) == 0 ? 0 : 1;
}
