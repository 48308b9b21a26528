// The stand-in's sync mode: a persistent job of the sync side's transfer
// channel. The local half is what the transfer manager starts
// (--subprocess-mode); it starts its peer half (the -S command, found beside
// the local half's argv[0], run directly or through ssh) and the two move
// each file the manager adds over a loopback link between them, each
// reporting to its own manager. README.md, "Sync mode", describes both.
#pragma once

#include <string>

#include "tvcp_options.h"
#include "tvcp_scenario.h"
#include "tvcp_wire.h"

namespace tvcp {

// True when the command line asks for the sync mode (either half).
bool isSyncMode(const Options& opt);

// Runs one half to its end; the exit code. dir is the folder of argv[0].
int runSync(const Options& opt, const Scenario& sc, Record& rec, const std::string& dir);

}  // namespace tvcp
