// Core::FuseManager (see FuseManager.h).
#include "FuseManager.h"

#include <QCoreApplication>

#include "model/CoreServices.h"
#include "qk/Utils.h"

namespace Core {

namespace {
// How long stop waits for the mount process after asking for the unmount.
constexpr int kStopWaitMs = 5000;
}  // namespace

// Only keeps the three strings; nothing is launched and no folder is made, so isRunning stays
// false until m_process is started.
FuseManager::FuseManager(const QString& mountProgram, const QString& mountPoint, const QString& fileSystemName)
    : m_mountProgram(mountProgram), m_mountPoint(mountPoint), m_fileSystemName(fileSystemName) {}

FuseManager::~FuseManager() = default;

bool FuseManager::isEnabled() const { return false; }

// A process that is still starting counts as not running, so stop returns at once in that state
// too.
bool FuseManager::isRunning() const { return m_process.state() == QProcess::Running; }

void FuseManager::start() {}

void FuseManager::stop() {
    if (!isRunning()) return;
    // Not waited for: the unmount ends on its own.
    QProcess::startDetached(QStringLiteral("diskutil"), {QStringLiteral("unmount"), m_mountPoint});
    // Blocks the calling thread for up to five seconds. The result is ignored because the state is
    // asked again on the next line.
    m_process.waitForFinished(kStopWaitMs);
    // terminate only sends the request and does not wait for the exit, so after a timeout the
    // check below can still see a running process and then keeps the folder.
    if (isRunning()) m_process.terminate();
    // The folder goes only once nothing can still be mounted on it.
    if (!isRunning()) Tav::Core::Utils::removeDirectory(m_mountPoint, true);
}

void FuseManager::onFinished(int exitCode, QProcess::ExitStatus exitStatus) {
    logInfo(
        QStringLiteral("Fuse process exit code: %1 exitStatus %2.").arg(exitCode).arg(static_cast<int>(exitStatus)));
    emit finished();
}

void FuseManager::onErrorOccurred(QProcess::ProcessError error) {
    logInfo(QStringLiteral("Fuse process error code: %1.").arg(static_cast<int>(error)));
    // The parameter hides the signal of the same name, so the signal has to be reached through
    // this.
    emit this->error(errorText(static_cast<int>(error)));
}

// The numbers follow the order of QProcess::ProcessError, from FailedToStart (0) to UnknownError
// (5). QT_TRANSLATE_NOOP only marks the texts for extraction.
QString FuseManager::errorText(int processError) {
    const char* text = nullptr;
    switch (processError) {
    case 0:
        text = QT_TRANSLATE_NOOP("Core::FuseManager",
                                 "The Fuse process failed to start. Either the invoked program is missing, or you may "
                                 "have insufficient permissions to invoke the program.");
        break;
    case 1:
        text =
            QT_TRANSLATE_NOOP("Core::FuseManager", "The Fuse process crashed some time after starting successfully.");
        break;
    case 2: text = QT_TRANSLATE_NOOP("Core::FuseManager", "The Fuse process timed out."); break;
    case 3:
        text =
            QT_TRANSLATE_NOOP("Core::FuseManager", "An error occurred when attempting to read from the Fuse process.");
        break;
    case 4:
        text =
            QT_TRANSLATE_NOOP("Core::FuseManager", "An error occurred when attempting to write to the Fuse process.");
        break;
    case 5: text = QT_TRANSLATE_NOOP("Core::FuseManager", "An unknown Fuse error occurred."); break;
    default: return QString();
    }
    // Translating at call time uses the language installed at that moment.
    return QCoreApplication::translate("Core::FuseManager", text);
}

}  // namespace Core

#include "moc_FuseManager.cpp"
