// The command line's decision.
#include "CommandLine.h"

#include "CryptVersion.h"
#include "TaskManager.h"

namespace Crypt {

namespace {

CommandLine exitWith(int code, const QString& error = QString()) {
    CommandLine line;
    line.action = CommandLine::kExit;
    line.exitCode = code;
    line.error = error;
    return line;
}

}  // namespace

CommandLine parseCommandLine(const QStringList& args, const QString& workingFolder) {
    CommandLine line;
    if (args.size() < 2) return line;
    const QString& first = args.at(1);
    if (first == QLatin1String("*")) {
        // The working folder, every file in it: the user named the folder.
        line.action = CommandLine::kLoadFiles;
        line.paths = QStringList{workingFolder};
        line.onlyEncrypted = false;
        return line;
    }
    if (first == QLatin1String("-test")) {
        if (args.size() < 3) return exitWith(kExitBadCommandLine, QStringLiteral("-test needs at least one path"));
        return exitWith(TaskManager::hasEncryptedFiles(args.mid(2)) ? kExitOk : kExitBadCommandLine);
    }
    if (first == QLatin1String("-file-list")) {
        if (args.size() != 3)
            return exitWith(kExitBadCommandLine, QStringLiteral("-file-list needs exactly one list file"));
        line.action = CommandLine::kLoadList;
        line.listPath = args.at(2);
        line.onlyEncrypted = true;
        return line;
    }
    if (first == QLatin1String("-test-list")) {
        if (args.size() != 3)
            return exitWith(kExitBadCommandLine, QStringLiteral("-test-list needs exactly one list file"));
        return exitWith(TaskManager::listHasEncryptedFiles(args.at(2)) ? kExitOk : kExitBadCommandLine);
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        CommandLine version = exitWith(kExitOk);
        version.output = QStringLiteral("%1 %2\n").arg(QLatin1String(kProductName), QLatin1String(kVersion));
        return version;
    }
    line.action = CommandLine::kLoadFiles;
    line.paths = args.mid(1);
    line.onlyEncrypted = true;
    if (args.size() == 2) line.titleSuffix = QStringLiteral(" - ") + first;
    return line;
}

int exitCodeFor(int failed, int pending) {
    if (failed > 0) return pending > 0 ? kExitFailedAndPending : kExitSomeFailed;
    return pending > 0 ? kExitSomePending : kExitOk;
}

}  // namespace Crypt
