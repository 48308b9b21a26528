// Core::FuseManager: the program's handle on the optional process that would
// mount the user's remote folders as a local file system under a mount
// folder. The mount process is not used here: isEnabled answers false and
// start does nothing, so no mount process is ever started, and stop finds
// nothing to end.
//
// Thread rule: main thread (the application object owns it).
#pragma once

#include <QObject>
#include <QProcess>
#include <QString>

namespace Core {

class FuseManager : public QObject {
    Q_OBJECT
public:
    FuseManager(const QString& mountProgram, const QString& mountPoint, const QString& fileSystemName);
    ~FuseManager() override;

    bool isEnabled() const;
    bool isRunning() const;
    void start();
    // Only with a running mount process: asks it to unmount and end, and
    // removes the mount folder once the process has ended.
    void stop();

    QString mountProgram() const { return m_mountProgram; }
    QString mountPoint() const { return m_mountPoint; }
    QString fileSystemName() const { return m_fileSystemName; }

    // The text of a process error number ("" for a number not listed).
    static QString errorText(int processError);

signals:
    void finished();
    void error(QString msg);

protected slots:
    void onFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onErrorOccurred(QProcess::ProcessError error);

private:
    QProcess m_process;
    QString m_mountProgram;
    QString m_mountPoint;
    QString m_fileSystemName;
};

}  // namespace Core
