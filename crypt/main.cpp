// The decryption tool's entry: names the application for its settings,
// installs the push-button accessibility and runs the main window.
#include <QAccessible>
#include <QDir>

#include <cstdio>

#include "CommandLine.h"
#include "CryptApplication.h"
#include "CryptUi.h"
#include "FileNameCodec.h"
#include "MainWindow.h"
#include "StopSignals.h"
#include "plat_desktop.h"

int main(int argc, char** argv) {
    // Before the first name is decoded: every name keeps its bytes.
    Crypt::installFileNameCodec();
    Crypt::nameApplication();
    // Before the GUI application object, which aborts the process when it
    // finds no display: what ends the program (the version, the usage, the
    // checks, a bad command line) is answered from a terminal alone, and a
    // start that needs the window says why it cannot have one.
    const QStringList args = Crypt::argumentList(argc, argv);
    const Crypt::CommandLine line = Crypt::parseCommandLine(args, QDir::currentPath());
    if (line.action == Crypt::CommandLine::kExit) {
        Crypt::printOutcome(line);
        return line.exitCode;
    }
    if (!plat_desktop_can_show_windows(argc, argv)) {
        std::fprintf(stderr, "%s\n", Crypt::noDisplayText().toLocal8Bit().constData());
        return Crypt::kExitNoDisplay;
    }
    // Plain raster windows, as the desktop program's are: a window able to
    // compose OpenGL content makes the display choose an OpenGL visual,
    // which loads the GL driver (under Xvfb Mesa's software renderer with
    // LLVM) at the first window. Nothing in the tool draws with OpenGL.
    QCoreApplication::setAttribute(Qt::AA_ForceRasterWidgets);
    Application app(argc, argv);
    QAccessible::installFactory(Tav::Gui::pushButtonAccessibleFactory);
    int code = 0;
    {
        // The window ends before the application object it needs.
        MainWindow window;
        Crypt::StopSignals stop;
        QObject::connect(&stop, &Crypt::StopSignals::requested, &window, &MainWindow::onStopRequested);
        window.show();
        code = app.exec();
    }
    return code;
}
