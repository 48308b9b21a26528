// TavelaDrive: the desktop program. The entry's work is in DriveMain.cpp.
#include "DriveMain.h"

int main(int argc, char** argv) { return Didez::driveMain(argc, argv); }
