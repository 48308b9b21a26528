// One QCoreApplication for a test program, made on first use and kept to the
// end (the SQL driver plugin and the thread pool want one).
#pragma once

#include <QCoreApplication>

inline QCoreApplication* ensureQtApp() {
    static int argc = 1;
    static char name[] = "qk_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return app;
}
