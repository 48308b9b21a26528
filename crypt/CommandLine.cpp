// The command line's decision.
#include "CommandLine.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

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

QString usageText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [FILE | FOLDER]...\n"
               "Decrypts the encrypted files given, and those in the folders given, once the passphrase is typed.\n"
               "  *                  the files of the working folder\n"
               "  -file-list LIST    the files named in LIST, one a line (UTF-8)\n"
               "  -test PATH...      ends with 0 when a PATH is or holds an encrypted file, else with 255\n"
               "  -test-list LIST    the same for the paths named in LIST\n"
               "  -v, --version      prints the version\n"
               "  -h, --help         prints this text\n")
        .arg(program);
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
        QStringList paths;
        QString reason;
        if (!TaskManager::readList(args.at(2), &paths, &reason)) {
            // A list that is there but no text is said so, once; a list
            // that cannot be read answers as one without an encrypted file.
            const bool read = QFileInfo(args.at(2)).isFile() && QFileInfo(args.at(2)).isReadable();
            return exitWith(kExitBadCommandLine, read ? QStringLiteral("%1: %2").arg(args.at(2), reason) : QString());
        }
        return exitWith(TaskManager::hasEncryptedFiles(paths) ? kExitOk : kExitBadCommandLine);
    }
    if (first == QLatin1String("-v") || first == QLatin1String("--version")) {
        CommandLine version = exitWith(kExitOk);
        version.output = QStringLiteral("%1 %2\n").arg(QLatin1String(kProductName), QLatin1String(kVersion));
        return version;
    }
    if (first == QLatin1String("-h") || first == QLatin1String("--help")) {
        CommandLine help = exitWith(kExitOk);
        help.output = usageText(QFileInfo(args.at(0)).fileName());
        return help;
    }
    line.action = CommandLine::kLoadFiles;
    line.paths = args.mid(1);
    line.onlyEncrypted = true;
    if (args.size() == 2) line.titleSuffix = QStringLiteral(" - ") + first;
    return line;
}

QStringList argumentList(int argc, char** argv) {
    QStringList args;
    // As file names are decoded, so that each names its file again.
    for (int i = 0; i < argc && argv[i]; ++i) args.append(QFile::decodeName(argv[i]));
    return args;
}

void printOutcome(const CommandLine& line) {
    if (!line.output.isEmpty()) std::fputs(line.output.toUtf8().constData(), stdout);
    if (!line.error.isEmpty()) std::fprintf(stderr, "%s\n", line.error.toUtf8().constData());
    std::fflush(stdout);
    std::fflush(stderr);
}

QString noDisplayText() {
    return QStringLiteral(
               "%1 needs a display for its window: neither DISPLAY nor WAYLAND_DISPLAY is set (-h shows the options)")
        .arg(QLatin1String(kProductName));
}

int exitCodeFor(int failed, int pending) {
    if (failed > 0) return pending > 0 ? kExitFailedAndPending : kExitSomeFailed;
    return pending > 0 ? kExitSomePending : kExitOk;
}

}  // namespace Crypt
