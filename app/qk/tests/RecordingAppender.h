// An appender of the category logger that adds each line to a list the test
// owns, on the calling thread.
#pragma once

#include <QStringList>

#include "qk/Logger.h"

class RecordingAppender : public Qk::Core::Appender {
public:
    explicit RecordingAppender(QStringList* lines) : lines_(lines) {}
    void append(const QString& line) override { lines_->append(line); }

private:
    QStringList* lines_;
};
