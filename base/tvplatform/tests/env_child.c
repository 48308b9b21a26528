/* Child program for the process tests: writes its arguments, environment and
 * open descriptors to the file named by its first argument, then exits 7. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    FILE* f = fopen(argv[1], "w");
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
    fclose(f);
    return 7;
}
