// tvshellhost: loads the namespace extension as the file manager does and
// runs a script of shell requests against it (see ShellHost.h).
#include <iostream>

#include "ShellHost.h"

int main(int argc, char** argv) { return tvhost::hostMain(argc, argv, std::cin, std::cout, std::cerr); }
