// The entry of TavelaDrive (see DriveMain.h).
#include "DriveMain.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Application.h"
#include "ArgsParser.h"
#include "GuiUtils.h"
#include "HttpServer.h"
#include "Log.h"
#include "MaskSecrets.h"
#include "Registry.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "SingleApplication.h"
#include "SingleInstanceChannel.h"
#include "TerminationSignals.h"
#include "TrayHandler.h"
#include "WindowRegistry.h"
#include "ZarurOzidevovide.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "plat_desktop.h"
#include "qk/Localisation.h"
#include "qk/Utils.h"

namespace Didez {

const char* const kRecordBoxesVariable = "TAVELA_DRIVE_RECORD_BOXES";

namespace {

// How long a second start waits for the running one to take its command line.
constexpr int kForwardTimeoutMs = 1000;
constexpr unsigned kBaseFeature = 0;

// Names whose values say nothing secret; every other value stays out of
// the log.
bool isHarmlessName(const QString& name) {
    return name == QLatin1String("PATH") || name == QLatin1String("LANG") || name == QLatin1String("DISPLAY") ||
           name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("QT_"));
}

QString localised(const std::string& text) { return QString::fromStdString(text); }

QString alreadyRunningText() {
    return localised(
        TVLOCAL::format("%s is already running.", QCoreApplication::applicationName().toUtf8().constData()));
}

void showBox(const QString& text, QMessageBox::Icon icon) {
    Coregui::GuiUtils::instance()->showMessage(text, nullptr, icon);
}

const char* iconName(int icon) {
    switch (icon) {
    case QMessageBox::Information: return "information";
    case QMessageBox::Warning: return "warning";
    case QMessageBox::Critical: return "critical";
    case QMessageBox::Question: return "question";
    default: return "none";
    }
}

// The answerer of automated runs: boxes are answered OK, everything else
// cancelled, and each is logged.
Coregui::ModalAnswer recordBox(const Coregui::ModalRequest& request) {
    Core::logInfo(QStringLiteral("Recorded box (%1): %2").arg(QLatin1String(iconName(request.icon)), request.text));
    Coregui::ModalAnswer answer;
    switch (request.kind) {
    case Coregui::ModalRequest::Message: answer.result = QMessageBox::Ok; break;
    case Coregui::ModalRequest::Confirm:
    case Coregui::ModalRequest::Question: answer.result = QMessageBox::No; break;
    default: answer.result = 0; break;  // QDialog::Rejected
    }
    return answer;
}

bool launchDetached(const QString& program) { return QProcess::startDetached(program, QStringList()); }

// What ended the guarded block.
struct Outcome {
    int exitCode = 0;
    QString error;        // reported as an error: exit code 1
    QString information;  // reported as information: exit code unchanged
};

// A second start: the running instance keeps its published files; unless
// the Explorer extension started this one, the running one gets the
// command line and the user is told. A command line the running one did
// not take (too long for a message, no answer in time) would be lost
// without a word: that is an error, with the channel's reason.
void handleAlreadyRunning(ZarurOzidevovide& app, Outcome& outcome) {
    Core::logInfo(QStringLiteral("%1 is already running.").arg(QCoreApplication::applicationName()));
    Core::HttpServer::instance()->setUnpublishOnClose(false);
    if (app.argsParser().shellExtension()) return;
    if (app.sendMessage(ArgsParser::forwardedMessage(app.argumentCount(), app.arguments()), kForwardTimeoutMs)) {
        showBox(alreadyRunningText(), QMessageBox::Information);
        return;
    }
    // The channel says nothing when the running one ended meanwhile.
    const QString why = app.qtApplication().channel().errorString();
    outcome.error = QStringLiteral("%1 It could not be handed this command line: %2")
                        .arg(alreadyRunningText(), why.isEmpty() ? QStringLiteral("it did not take it") : why);
}

// Requests that only report something run while another instance runs.
bool skipsInstanceCheck(ZarurOzidevovide& app) {
    if (!app.parseArguments()) return true;
    const ArgsParser& args = app.argsParser();
    return args.help() || args.version() || args.registerProtocolSystemWide() || args.registerProtocolCurrentUser() ||
           args.unregisterProtocolSystemWide() || args.unregisterProtocolCurrentUser();
}

// The report of an exception no handler expects.
QString unexpectedText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Core::Exception& e) {
        return QStringLiteral("Unexpected Exception: [%1] %2 (code %3)").arg(e.category(), e.message()).arg(e.code());
    } catch (const std::exception& e) {
        return QStringLiteral("Unexpected Exception: [%1]").arg(QString::fromUtf8(e.what()));
    } catch (...) {
        return QStringLiteral("Unexpected Exception: [unknown]");
    }
}

// What a terminal asks for before any application object exists.
enum class TerminalRequest { None, Help, Version };

// -h/--help or -A/--version among the arguments (the value of -f and -w is
// no option; "--" ends the options).
TerminalRequest terminalRequest(int argc, char** argv) {
    for (int i = 1; i < argc && argv[i]; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--") == 0) break;
        if (std::strcmp(arg, "-f") == 0 || std::strcmp(arg, "-w") == 0) {
            ++i;
            continue;
        }
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) return TerminalRequest::Help;
        if (std::strcmp(arg, "-A") == 0 || std::strcmp(arg, "--version") == 0) return TerminalRequest::Version;
    }
    return TerminalRequest::None;
}

QString terminalText(TerminalRequest request, char* program) {
    if (request == TerminalRequest::Help)
        return ArgsParser::usageText(QFileInfo(QString::fromLocal8Bit(program)).fileName());
    // The release version is read only where the file is: a terminal gets
    // no error lines for a build without an install tree.
    const QString productInfo = Tav::Core::Utils::programFolder() + QStringLiteral("/../product-info.mf");
    const QString release =
        QFileInfo::exists(productInfo) ? Core::getUtils()->readReleaseVersion(productInfo) : QString();
    return ArgsParser::versionText(QLatin1String(ZarurOzidevovide::kDisplayName), release,
                                   Core::Application::builtInVersion());
}

// The block a user starting the program from a terminal reads first: what
// runs, and where its files are.
void printStartBlock(ZarurOzidevovide& app) {
    const QString text =
        QStringLiteral(
            "%1 %2\n"
            "  data folder: %3\n"
            "  local API address and key: %4\n"
            "  log: %5\n")
            .arg(QLatin1String(ZarurOzidevovide::kDisplayName), app.version(), Tav::Core::Utils::localAppDataPath(),
                 Core::HttpServer::locationDirectory() + QLatin1Char('/') + Core::HttpServer::locationFileName(),
                 app.logFilePath());
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
}

// Bytes a start writes to see that its data folder takes them: a folder on
// a full disk takes a name but no block.
constexpr size_t kProbeBytes = 4096;

// The data file, or its folder, when either cannot be written, with the
// system's reason; empty when both can. The data file's write permission is
// asked, and a probe file written and removed in the folder.
QString unwritableDataPath(QString* why) {
    const QString file = Core::kvDatabasePath();
    const QString folder = QFileInfo(file).absolutePath();
    const auto failed = [why](const QString& path, int err) {
        *why = QString::fromLocal8Bit(std::strerror(err));
        return path;
    };
    // A folder still to be made is made by the start, which says so itself.
    if (!QFileInfo(folder).isDir()) return QString();
    // Asked, never opened: the program may hold the file open with locks
    // already, and closing any other descriptor of it would drop them.
    if (::access(QFile::encodeName(file).constData(), W_OK) != 0 && errno != ENOENT) return failed(file, errno);
    const QByteArray probe =
        QFile::encodeName(folder + QStringLiteral("/.write-probe-%1").arg(QCoreApplication::applicationPid()));
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed(folder, errno);
    const std::string bytes(kProbeBytes, '\0');
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    const int err = written < 0 ? errno : ENOSPC;
    ::close(fd);
    ::unlink(probe.constData());
    if (written != static_cast<ssize_t>(bytes.size())) return failed(folder, err);
    return QString();
}

void runGuarded(ZarurOzidevovide& app, const DriveMainSeams& seams, Outcome& outcome) {
    try {
        if (!skipsInstanceCheck(app) && app.isRunning()) {
            // Removing the data of a program that runs would pull its files
            // from under it.
            if (app.argsParser().uninstall()) {
                Core::HttpServer::instance()->setUnpublishOnClose(false);
                outcome.error = alreadyRunningText();
                return;
            }
            throw Core::ApplicationException(1, QString());
        }
        if (seams.beforeInitialize) seams.beforeInitialize(app);
        // A data folder that cannot be written (a read-only file or folder,
        // a full disk) would fail deep in the start with a database's words;
        // the user is told which file or folder, and why.
        QString why;
        const QString unwritable = unwritableDataPath(&why);
        if (!unwritable.isEmpty()) {
            outcome.error = QStringLiteral("Cannot write %1: %2").arg(unwritable, why);
            return;
        }
        app.initialize();
        printStartBlock(app);
        outcome.exitCode = seams.runLoop ? seams.runLoop(app) : app.exec();
    } catch (const Core::ApplicationException& e) {
        if (e.code() == 1)
            handleAlreadyRunning(app, outcome);
        else
            outcome.error = e.message();
    } catch (const Core::ConfigException& e) {
        if (e.code() == 0)
            Core::logInfo(QStringLiteral("Reading/Writing configuration file succeeded"));
        else if (e.code() == 1)
            outcome.error = e.message();
        else
            outcome.error = QStringLiteral("Unexpected ConfigException: %1 (code %2)").arg(e.message()).arg(e.code());
    } catch (const Core::ArgsException& e) {
        if (e.code() == ZarurOzidevovide::kArgsRegistered)
            outcome.information = e.message();
        else
            outcome.error = e.message();
    } catch (...) {
        outcome.error = unexpectedText(std::current_exception());
    }
}

// Whether -q was given, before (or without) a parse: the first steps of the
// entry may fail before the parser ran.
bool quietRequested(ZarurOzidevovide* app, int argc, char** argv) {
    if (app && app->parseArguments()) return app->argsParser().quiet();
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "-q") == 0) return true;
    return false;
}

}  // namespace

QStringList environmentLogLines(const QStringList& environment) {
    QStringList lines;
    for (const QString& entry : environment) {
        const int equals = entry.indexOf(QLatin1Char('='));
        const QString name = equals < 0 ? entry : entry.left(equals);
        if (equals >= 0 && isHarmlessName(name))
            lines << QString::fromStdString(Tavela::Foundation::maskSecrets(entry.toStdString()));
        else
            lines << name;
    }
    return lines;
}

int driveMain(int argc, char** argv, const DriveMainSeams& seams) {
    using Tavela::Foundation::ServiceLocator;
    std::unique_ptr<ZarurOzidevovide> app;
    std::unique_ptr<Core::TerminationSignals> termination;
    QString program;
    // Before the GUI application object: a terminal's -h and --version are
    // answered on standard output (the box follows where there is a
    // display), and a start without a display says why instead of Qt
    // aborting the process.
    const TerminalRequest request = terminalRequest(argc, argv);
    const bool display = plat_desktop_can_show_windows(argc, argv) != 0;
    if (request != TerminalRequest::None) {
        std::fputs(terminalText(request, argc > 0 ? argv[0] : nullptr).toLocal8Bit().constData(), stdout);
        std::fflush(stdout);
        if (!display) return 0;
    } else if (!display) {
        std::fprintf(stderr,
                     "%s needs a display for its windows: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                     "Start it in a desktop session, or without one under xvfb-run; -h shows the options.\n",
                     ZarurOzidevovide::kDisplayName);
        return 1;
    }
    // The first steps are guarded too: what fails here reaches standard
    // error, the log when there is one, and a box when there is a Qt
    // application and no -q.
    try {
        ServiceLocator::registerInstance<FeatureManager>(std::make_shared<FeatureManager>());
        ServiceLocator::resolveNamed<FeatureManager>()->add(kBaseFeature);

        // No OpenGL at start. The program's windows are plain raster ones:
        // a window able to compose OpenGL content makes the display choose
        // an OpenGL visual, which loads the GL driver (under Xvfb Mesa's
        // software renderer with LLVM) at the first window. The GUI contexts
        // are not shared from the application object's birth either, which
        // would make a context at once. The sign-on library's browser turns
        // both on when its first sign-in page is made (Tavela::Web).
        QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
        app.reset(new ZarurOzidevovide(argc, argv));
        Core::setApplication(app.get());

        // Usage and version are answered from the program alone: the
        // settings live in the data file, which they have no reason to open
        // (nor to set aside when it cannot be read).
        Core::initLog(app->logFilePath(),
                      request == TerminalRequest::None ? Core::getSettings() : QSharedPointer<Core::Settings>());

        Core::logInfo(QStringLiteral("System Environment: "));
        for (const QString& line : environmentLogLines(QProcessEnvironment::systemEnvironment().toStringList()))
            Core::logInfo(line);

        if (qEnvironmentVariable(kRecordBoxesVariable) == QLatin1String("1"))
            Coregui::GuiUtils::instance()->setAnswerer(recordBox);

        Coregui::setTrayHandler(new Coregui::DriveTrayHandler());

        program = QCoreApplication::applicationFilePath();
        // The system's request to end the session closes the program like
        // its Quit, without the question about running transfers.
        termination = std::make_unique<Core::TerminationSignals>();
        QObject::connect(termination.get(), &Core::TerminationSignals::requested, app.get(),
                         [&app](int) { app->closeRequested(); });
        if (seams.firstSteps) seams.firstSteps();
    } catch (...) {
        const QString text = unexpectedText(std::current_exception());
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        if (Core::processLog()) Core::logError(text);
        if (app && !quietRequested(app.get(), argc, argv)) showBox(text, QMessageBox::Warning);
        termination.reset();
        if (app) {
            app->shutdown();
            Core::setApplication(nullptr);
            app.reset();
        }
        Core::destroyLog();
        return 1;
    }

    Outcome outcome;
    runGuarded(*app, seams, outcome);

    const bool quiet = app->argsParser().quiet();
    if (!outcome.error.isEmpty()) {
        // A start that ends here says why where the user started it, as the
        // first steps do: the log and the box are not always there to see.
        std::fprintf(stderr, "%s\n", outcome.error.toLocal8Bit().constData());
        std::fflush(stderr);
        Core::logError(outcome.error);
        if (!quiet) showBox(outcome.error, QMessageBox::Warning);
        outcome.exitCode = 1;
    } else if (!outcome.information.isEmpty()) {
        Core::logInfo(outcome.information);
        if (!quiet) showBox(outcome.information, QMessageBox::Information);
    }

    termination.reset();
    app->shutdown();
    Core::setApplication(nullptr);
    app.reset();

    if (outcome.exitCode == kRestartExitCode) {
        const auto launch = seams.launchAgain ? seams.launchAgain : launchDetached;
        if (!launch(program)) Core::logError(QStringLiteral("Could not start %1 again.").arg(program));
        outcome.exitCode = 0;
    }
    Core::destroyLog();
    return outcome.exitCode;
}

}  // namespace Didez
