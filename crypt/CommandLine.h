// The tool's command line and exit codes: what the arguments ask for, decided
// without side effects except the "-test" and "-test-list" checks, so that the
// entry can answer what ends the program before any window exists, the window
// can act on the rest, and tests can read it.
#pragma once

#include <QString>
#include <QStringList>

namespace Crypt {

// The event loop's and the command line's exit codes (a shell sees them
// modulo 256: -1 is 255, -2 is 254, -3 is 253, -4 is 252).
enum ExitCode {
    kExitOk = 0,
    kExitBadCommandLine = -1,  // also: "-test" found nothing
    kExitSomeFailed = -2,
    kExitSomePending = -3,
    kExitFailedAndPending = -4,
    kExitNoDisplay = 1,  // no window can be shown and nothing else was asked
};

struct CommandLine {
    enum Action { kNothing, kExit, kLoadFiles, kLoadList };
    Action action = kNothing;
    int exitCode = kExitOk;
    QString output;  // for standard output before exiting
    QString error;   // for standard error before exiting
    QStringList paths;
    bool onlyEncrypted = true;
    QString listPath;
    QString titleSuffix;  // appended to the window title
};

// args[0] is the program; workingFolder stands for "*".
CommandLine parseCommandLine(const QStringList& args, const QString& workingFolder);

// The process's arguments as the command line sees them, read before any
// application object exists.
QStringList argumentList(int argc, char** argv);

// Writes the output and the error of a line that ends the program.
void printOutcome(const CommandLine& line);

// The one line a start without a display writes to standard error.
QString noDisplayText();

// The exit code of a closed window from the decryption manager's counts.
int exitCodeFor(int failed, int pending);

}  // namespace Crypt
