/* Machine facts (see plat_machine.h). */
#include "plat_machine.h"

#include <string.h>
#include <sys/utsname.h>

int plat_machine_is_64bit_arch(const char* machine) {
    static const char* const wide[] = {"x86_64",  "amd64", "aarch64", "arm64",  "ia64",        "ppc64",
                                       "ppc64le", "s390x", "riscv64", "mips64", "loongarch64", "sparc64"};
    if (!machine) return 0;
    for (size_t i = 0; i < sizeof wide / sizeof wide[0]; ++i)
        if (strcmp(machine, wide[i]) == 0) return 1;
    return 0;
}

const char* plat_machine_platform_name(void) {
    struct utsname u;
    /* The machine's width, not the build's: a 32-bit build on a 64-bit
     * machine still wants the 64-bit release. */
    if (uname(&u) == 0) return plat_machine_is_64bit_arch(u.machine) ? "win64" : "win32";
    return sizeof(void*) == 8 ? "win64" : "win32";
}
