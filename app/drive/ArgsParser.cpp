// The command line of the desktop program (see ArgsParser.h).
#include "ArgsParser.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QStringView>

#include <cstdlib>
#include <cstring>

#include "Application.h"
#include "model/CoreServices.h"
#include "tvplatform/tv_cmdline.h"
#include "tvplatform/tv_getopt.h"
#include "tvplatform/tv_log.h"

namespace Didez {
namespace {

const char kShortOptions[] = "Ahquf:w:s::";

// Codes of the long options without a short form; not in kShortOptions, so
// "-a" to "-d" and "-p" are unrecognised.
enum : int {
    kRegisterSystem = 'a',
    kRegisterUser = 'b',
    kUnregisterSystem = 'c',
    kUnregisterUser = 'd',
    kProtocol = 'p',
};

const tv_getopt_option kLongOptions[] = {
    {"help", TV_NO_ARGUMENT, nullptr, 'h'},
    {"shellextension", TV_OPTIONAL_ARGUMENT, nullptr, 's'},
    {"version", TV_NO_ARGUMENT, nullptr, 'A'},
    {"uninstall", TV_NO_ARGUMENT, nullptr, 'u'},
    {"register-protocol-system", TV_NO_ARGUMENT, nullptr, kRegisterSystem},
    {"register-protocol-user", TV_NO_ARGUMENT, nullptr, kRegisterUser},
    {"unregister-protocol-system", TV_NO_ARGUMENT, nullptr, kUnregisterSystem},
    {"unregister-protocol-user", TV_NO_ARGUMENT, nullptr, kUnregisterUser},
    {"protocol", TV_REQUIRED_ARGUMENT, nullptr, kProtocol},
    {nullptr, 0, nullptr, 0},
};

const char kOptionSummary[] =
    "-h, --help       Display usage\n"
    "-A, --version    Display version\n"
    "-f PATH          Load configuration file\n"
    "-w PATH          Save configuration file\n"
    "-q               Suppress error dialogs (when processing configuration)\n"
    "-u               Uninstall application data.\n"
    "--register-protocol-system Register protocol system wide.\n"
    "--register-protocol-user Register protocol current user.\n"
    "--unregister-protocol-system Unregister protocol system wide.\n"
    "--unregister-protocol-user Unregister protocol current user.\n"
    "--protocol Handle protocol url.\n";

// The option parser's own error texts go to the runtime log and to
// standard error.
void printOptionError(const char* text) {
    tv_log_msg("%s", text);
    tv_getopt_print_stderr(text);
}

// What an error names: the argument itself for a long option (the parser
// reports no option character for an unknown one), else "-" and the
// option character.
QString offendingOption(const tv_getopt_state& state, bool atNewArgument, int argc, char** argv, int argIndex) {
    if (atNewArgument && argIndex < argc && std::strncmp(argv[argIndex], "--", 2) == 0)
        return QString::fromUtf8(argv[argIndex]);
    return QStringLiteral("-") + QChar(state.optopt);
}

// A path option's value; false (with the message set) when it is too long.
bool takePath(const char* arg, const char* option, QString* path, QString* message) {
    *path = QString::fromUtf8(arg);
    if (path->length() <= ArgsParser::kMaxPathChars) return true;
    *message =
        QStringLiteral("The length of the path for the %1 option exceeds maximum allowed.").arg(QLatin1String(option));
    qCritical().noquote() << *message;
    return false;
}

}  // namespace

void ArgsParser::clear() { *this = ArgsParser(); }

bool ArgsParser::parse(int argc, char** argv) {
    if (argc == 0) {
        qCritical("argc is 0");
        return false;
    }
    if (argc == 1) return true;
    if (argc == 2) {
        Core::logInfo(QStringLiteral("argv[1] == ") + QString::fromUtf8(argv[1]));
        if (argv[1][0] == '\0') return true;
    }
    // The arguments arrive as UTF-8 already: nothing to re-read.
    return parseOptions(argc, argv);
}

bool ArgsParser::parse(const QString& commandLine) {
    tv_err_t rc = TV_OK;
    int argc = 0;
    char** argv = tv_cmdline_split(QStringView(commandLine).utf16(), &argc, &rc);
    if (!argv) {
        qCritical("Failed to parse args");
        return false;
    }
    const bool result = parseOptions(argc, argv);
    tv_cmdline_free(argv);
    return result;
}

bool ArgsParser::parseOptions(int argc, char** argv) {
    clear();
    tv_getopt_state state;
    tv_getopt_init(&state);
    state.printer = printOptionError;
    bool result = true;
    for (;;) {
        const int argIndex = state.optind;
        const bool atNewArgument = state.nextchar == nullptr || *state.nextchar == '\0';
        const int c = tv_getopt_long(&state, argc, argv, kShortOptions, kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'A': m_version = true; break;
        case 'h': m_help = true; break;
        case 'q': m_quiet = true; break;
        case 's':
            m_shellExtension = true;  // an attached argument ("-shell") means nothing
            break;
        case 'u': m_uninstall = true; break;
        case kRegisterSystem: m_registerProtocolSystemWide = true; break;
        case kRegisterUser: m_registerProtocolCurrentUser = true; break;
        case kUnregisterSystem: m_unregisterProtocolSystemWide = true; break;
        case kUnregisterUser: m_unregisterProtocolCurrentUser = true; break;
        case 'f':
            if (!takePath(state.optarg, "-f", &m_configImportPath, &m_message)) result = false;
            break;
        case 'w':
            if (!takePath(state.optarg, "-w", &m_configExportPath, &m_message)) result = false;
            break;
        case kProtocol: m_protocolUrl = QString::fromUtf8(state.optarg); break;
        default:
            m_message = QStringLiteral("Unrecognized option or missing argument: %1\n\n")
                            .arg(offendingOption(state, atNewArgument, argc, argv, argIndex));
            result = false;
            m_help = true;
            break;
        }
    }

    const QString name = QCoreApplication::applicationName();
    if (m_version) {
        Core::Application* app = Core::Application::instance();
        m_message = versionText(name, app ? app->releaseVersion() : QString(), app ? app->version() : QString());
        qDebug().noquote() << m_message;
        result = true;
    } else if (m_help) {
        appendUsage();
        qDebug().noquote() << m_message;
        result = true;
    } else {
        // Each set flag replaces the text of the one before; start-up acts
        // on the first.
        const struct {
            bool set;
            const char* text;
        } requests[] = {
            {m_registerProtocolSystemWide, "%1 Register protocol system wide"},
            {m_registerProtocolCurrentUser, "%1 Register protocol for current user"},
            {m_unregisterProtocolSystemWide, "%1 Unregister protocol system wide"},
            {m_unregisterProtocolCurrentUser, "%1 Unregister protocol for current user"},
        };
        for (const auto& request : requests) {
            if (!request.set) continue;
            m_message = QString::fromLatin1(request.text).arg(name);
            qDebug().noquote() << m_message;
        }
    }
    return result;
}

void ArgsParser::appendUsage() {
    m_message += usageText(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
}

QString ArgsParser::usageText(const QString& program) {
    return QStringLiteral("Usage: %1 [OPTION]\n%2\n").arg(program, QLatin1String(kOptionSummary));
}

QString ArgsParser::versionText(const QString& name, const QString& release, const QString& internal) {
    return QStringLiteral("%1\nRelease version: %2\nInternal version: %3\n").arg(name, release, internal);
}

QString ArgsParser::forwardedMessage(int argc, char** argv) {
    QString message;
    for (int i = 0; i < argc; ++i) {
        tv_err_t rc = TV_OK;
        char* quoted = tv_cmdline_quote(argv[i], i == 0, &rc);
        if (!quoted && rc == TV_EINVAL && i == 0) {
            // The program path holds a double quote that its quotes would
            // end at: it goes without them.
            QByteArray path(argv[0]);
            path.replace('"', QByteArray());
            quoted = tv_cmdline_quote(path.constData(), 1, &rc);
        }
        if (!quoted) return QString();  // out of memory: no line rather than a wrong one
        message += QString::fromUtf8(quoted) + QLatin1Char(' ');
        std::free(quoted);
    }
    return message;
}

}  // namespace Didez
