// The entry of TavelaDrive: one call is one life of the program. It makes
// the process-wide objects that must exist first (feature list, application
// object, log, tray handler), writes the environment to the log, parses the
// command line, keeps to one running instance per user (a second start hands
// the first its command line), runs start-up and the event loop, turns
// whatever ended start-up into one logged report (and a box unless -q),
// shuts the application object down and, after a restart request (111),
// starts the program again.
//
// Exit codes: 0 normal end (also a configuration import or export, a second
// instance, -u alone, a protocol registration that succeeded, a restart
// launched), 1 a reported error (also -h and -A, whose text is the report).
//
// The seams let tests run the entry in their own process.
//
// Thread rule: main thread; one run at a time.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "FeatureManager.h"

namespace Didez {

class ZarurOzidevovide;

struct DriveMainSeams {
    // Runs as the last of the entry's own first steps (log, tray handler and
    // signal handlers made, nothing parsed); what it throws is reported on
    // standard error, in the log and in a box unless -q.
    std::function<void()> firstSteps;
    // Runs inside the guarded block just before initialize; what it throws
    // is reported like a failure of start-up.
    std::function<void(ZarurOzidevovide&)> beforeInitialize;
    // Runs the event loop in place of exec; its result is the loop's.
    std::function<int(ZarurOzidevovide&)> runLoop;
    // Starts the program again after a restart request; the default starts
    // it detached without arguments.
    std::function<bool(const QString& program)> launchAgain;
};

// The code the event loop ends with to have the program started again.
constexpr int kRestartExitCode = 111;

// An environment switch for automated runs: when set to "1", every box and
// prompt is answered at once (a box with OK, anything else cancelled) and
// written to the log as "Recorded box: " and its text, so nothing waits for
// a user.
extern const char* const kRecordBoxesVariable;  // "TAVELA_DRIVE_RECORD_BOXES"

int driveMain(int argc, char** argv, const DriveMainSeams& seams = DriveMainSeams());

// The log lines of the environment ("NAME=value" entries, in their order):
// the value only for names that hold no secrets (PATH, LANG, DISPLAY,
// XDG_*, QT_*), with the user part of URLs masked; the name alone for the
// rest.
QStringList environmentLogLines(const QStringList& environment);

}  // namespace Didez
