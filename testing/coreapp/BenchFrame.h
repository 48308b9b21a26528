// The application frame of a benchmark program: the whole process lives in
// one folder (HOME, the XDG folders, the registry stand-in, the data
// protection keys and the password store) with the Qt application object and
// the test application registered. Only for a program's main: it changes the
// environment of the whole process.
#pragma once

#include <QCoreApplication>
#include <QString>

#include <cstdlib>
#include <string>

#include "CoreTestApplication.h"
#include "qk/Keychain.h"

namespace Tavela::Testing {

class BenchFrame {
public:
    BenchFrame(const std::string& root, const char* applicationName, int& argc, char** argv)
        : folders_(root), qt_(argc, argv), names_(root, applicationName), app_(argc, argv) {}

private:
    struct Folders {
        explicit Folders(const std::string& root) {
            setenv("HOME", (root + "/home").c_str(), 1);
            setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
            setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
            setenv("TV_REGISTRY_DIR", (root + "/registry").c_str(), 1);
            setenv("TV_DATAPROTECT_DIR", (root + "/keys").c_str(), 1);
        }
    };
    // Needs the Qt application object and must come before the test
    // application, which opens the password store.
    struct Names {
        Names(const std::string& root, const char* applicationName) {
            QCoreApplication::setOrganizationName("Tavela");
            QCoreApplication::setApplicationName(applicationName);
            Qk::Core::Keychain::instance()->setStoreFolder(QString::fromStdString(root + "/keychain"));
        }
    };

    // In this order: members are made as declared.
    Folders folders_;
    QCoreApplication qt_;
    Names names_;
    CoreTestApplication app_;
};

}  // namespace Tavela::Testing
