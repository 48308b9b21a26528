/* Child program for the process tests: writes its arguments, environment and
 * open descriptors to the file named by its first argument, then exits 7. The
 * file appears whole: it is written beside and renamed into place. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    char part[4096];
    if (snprintf(part, sizeof part, "%s.part", argv[1]) >= (int)sizeof part) return 2;
    FILE* f = fopen(part, "w");
    if (!f) return 3;
    for (int i = 2; i < argc; ++i) fprintf(f, "ARG:%s\n", argv[i]);
    for (char** e = environ; *e; ++e) fprintf(f, "ENV:%s\n", *e);
    DIR* d = opendir("/proc/self/fd");
    if (d) {
        struct dirent* de;
        while ((de = readdir(d)) != NULL) {
            int fd = atoi(de->d_name);
            if (de->d_name[0] != '.' && fd != dirfd(d) && fd != fileno(f)) fprintf(f, "FD:%d\n", fd);
        }
        closedir(d);
    }
    if (fclose(f) != 0 || rename(part, argv[1]) != 0) return 3;
    return 7;
}
