// Tavela::Testing::CoreTestApplication: the Core::Application every test of
// the application core uses. It registers itself with Core::setApplication,
// answers the pure operations neutrally, records the codes quitTriggered
// was called with and the ids showAccountsConfiguration was asked for, and
// lets a test set the release version instead of reading a product file
// and the data file's suffix.
//
// Thread rule: main thread, like the application object.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "Application.h"

namespace Tavela {
namespace Testing {

class CoreTestApplication : public Core::Application {
    Q_OBJECT
public:
    CoreTestApplication(int argc, char** argv);
    ~CoreTestApplication() override;

    void initialize() override {}
    void shutdown() override {}
    void uninstall() override {}
    void loadConfiguration() override {}
    void createShellHelper() override {}
    QString userAgent() override { return QStringLiteral("TavelaTest/1.0"); }
    QString productName() override { return QStringLiteral("Tavela Test"); }

    bool quitTriggered(int code) override;
    void showAccountsConfiguration(QString id) override;

    void setReleaseVersion(const QString& text) { m_releaseVersion = text; }
    // The data file's name as a program of that suffix has it ("drive": the
    // desktop program's, which the file-manager extension reads too).
    void setDataFileSuffix(const QString& suffix) { m_dataFileSuffix = suffix; }
    QString dataFileSuffix() override { return m_dataFileSuffix; }

    QList<int> quitCodes;
    QStringList shownAccounts;

protected slots:
    void postStartup() override {}

private:
    QString m_dataFileSuffix;
};

}  // namespace Testing
}  // namespace Tavela
