// Collects the category logger's lines for one test, with the application
// log level set, and puts both back afterwards.
#pragma once

#include <QStringList>

#include "model/CoreServices.h"
#include "qk/Logger.h"

class RecordingLog {
public:
    explicit RecordingLog(int level = 2) {
        Qk::Core::Logger::instance()->setAppender(new Recorder(&lines));
        Core::setLoggingLevel(level);
    }
    ~RecordingLog() {
        Core::setLoggingLevel(-1);
        Qk::Core::Logger::instance()->setAppender(nullptr);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    bool has(const QString& text) const {
        for (const QString& line : lines)
            if (line.contains(text)) return true;
        return false;
    }
    QString all() const { return lines.join(QLatin1Char('\n')); }

    QStringList lines;

private:
    class Recorder : public Qk::Core::Appender {
    public:
        explicit Recorder(QStringList* out) : out_(out) {}
        void append(const QString& line) override { out_->append(line); }

    private:
        QStringList* out_;
    };
};
