// Collects the category logger's lines for one test at a chosen threshold,
// from any thread, and puts the logger back afterwards.
#pragma once

#include <QStringList>

#include <mutex>

#include "qk/Logger.h"

class LogLines {
public:
    explicit LogLines(int threshold = Qk::Core::LevelTrace) {
        Qk::Core::Logger::instance()->setAppender(new Recorder(this));
        Qk::Core::Logger::instance()->setThreshold(threshold);
    }
    ~LogLines() {
        Qk::Core::Logger::instance()->setAppender(nullptr);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }
    // Lines containing the text.
    int count(const QString& text) {
        int n = 0;
        for (const QString& line : lines())
            if (line.contains(text)) ++n;
        return n;
    }
    bool has(const QString& text) { return count(text) > 0; }
    int errors() { return count(QStringLiteral("ERROR: ")); }
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        lines_.clear();
    }
    QString all() { return lines().join(QLatin1Char('\n')); }

private:
    class Recorder : public Qk::Core::Appender {
    public:
        explicit Recorder(LogLines* out) : out_(out) {}
        void append(const QString& line) override {
            std::lock_guard<std::mutex> hold(out_->lock_);
            out_->lines_.append(line);
        }

    private:
        LogLines* out_;
    };

    std::mutex lock_;
    QStringList lines_;
};
