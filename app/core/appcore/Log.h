// Core::Log: the process's application log behind the free log functions of
// model/CoreServices.h. It follows the setting "logging.level", routes the
// records to the toolkit's leveled logger and from there into the runtime's
// log file, and captures Qt's own diagnostic messages. One level steers the
// logger's threshold, the runtime's debug switch and the sync engine's
// verbosity.
//
// Thread rule: created, started, stopped and re-levelled on the main thread
// (level changes arrive through the settings' signals); the free log
// functions and the Qt message handler run on any thread.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

namespace Core {

class Settings;

class Log : public QObject {
    Q_OBJECT
public:
    // Reads the level from the settings (when given) and follows their
    // changes; installs the Qt message handler. Applied by start.
    Log(const QString& filePath, const QSharedPointer<Settings>& settings);
    ~Log() override;

    // (Re)opens: a new appender on the file, the level applied, the
    // runtime's log level set to 2.
    virtual void start();
    // Takes the appender off the logger (which deletes it); records logged
    // afterwards no longer reach it.
    virtual void stop();
    virtual QString fileName() const;
    virtual int level() const;
    // 0 INFO, 1 DEBUG, 2 TRACE with the runtime's debug lines and the sync
    // engine's records; anything else logs like 0.
    virtual void setLevel(int level);
    bool isRunning() const { return m_running; }

public slots:
    void settingsChanged(QString key, QVariant value);
    void onSettingsSynced();

private:
    QString m_filePath;
    int m_level = 0;
    bool m_running = false;
};

// Creates the process log when none exists and starts it; a second call
// restarts the existing one.
void initLog(const QString& filePath, const QSharedPointer<Settings>& settings);
// The process log, or null.
Log* processLog();
// Stops and deletes the process log (at the very end of the program, and in
// tests); the free functions write nothing afterwards.
void destroyLog();
int logLevel();

// Qt's message handler while a log exists: "file:%1,line:%2,function:%3 - %4"
// at the level of the message type; a fatal message ends the process.
void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace Core
