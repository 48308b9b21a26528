// A second process of the program for the single-instance tests. It makes
// the process's single-instance application under the id it is given and
// reports on stdout, one line per fact:
//   serve <id>                     "primary" (then "got:<text>" for every
//                                  message, until killed) or "running"
//   send <id> <text> <timeout-ms>  "running" or "primary", then "sent:1" or
//                                  "sent:0" when another instance runs
// Qt runs offscreen; the folders come from the environment the test gives.
#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SingleApplication.h"

namespace {

void say(const QString& line) {
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    // This process is the test's own child; the setting goes no further.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const QString mode = QString::fromUtf8(argv[1]);
    const QString id = QString::fromUtf8(argv[2]);
    const QString text = argc > 3 ? QString::fromUtf8(argv[3]) : QString();
    const int timeoutMs = argc > 4 ? std::atoi(argv[4]) : Coregui::SingleApplication::kDefaultSendTimeoutMs;
    int qtArgc = 1;
    Coregui::SingleApplication app(id, qtArgc, argv);
    const bool running = app.isRunning();
    say(running ? QStringLiteral("running") : QStringLiteral("primary"));
    if (mode == QLatin1String("send")) {
        if (running) say(app.sendMessage(text, timeoutMs) ? QStringLiteral("sent:1") : QStringLiteral("sent:0"));
        return 0;
    }
    if (running) return 0;
    QObject::connect(&app, &Coregui::SingleApplication::messageReceived,
                     [](const QString& message) { say(QStringLiteral("got:") + message); });
    return app.exec();
}
