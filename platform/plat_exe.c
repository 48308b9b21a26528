/* Executable file names on this system (see plat_exe.h). */
#include "plat_exe.h"

const char* plat_exe_suffix(void) { return ""; }
