// One QCoreApplication for a test program, made on first use and kept to the
// end (signals, timers and dates need it).
#pragma once

#include <QCoreApplication>

inline QCoreApplication* ensureQtApp() {
    static int argc = 1;
    static char name[] = "model_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}
