// The tool's application object.
#include "CryptApplication.h"

#include <QFileOpenEvent>

#include "CryptVersion.h"
#include "TaskManager.h"

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::event(QEvent* event) {
    if (event->type() != QEvent::FileOpen) return QApplication::event(event);
    qDebug("File Open Event");
    const QString path = static_cast<QFileOpenEvent*>(event)->file();
    if (path.isEmpty()) return false;
    // Handled even when a job runs: the task manager refuses and says so.
    TaskManager::instance()->loadFiles({path}, true);
    return true;
}

namespace Crypt {

void nameApplication() {
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisation));
    QCoreApplication::setOrganizationDomain(QLatin1String(kOrganisationDomain));
    QCoreApplication::setApplicationName(QLatin1String(kApplication));
}

}  // namespace Crypt

#include "moc_CryptApplication.cpp"
