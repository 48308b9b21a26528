// What the feed and token loader tests share: the HTTP client's services
// for the loopback stand-in, and the category logger's lines collected for
// one test (any thread may log) and handed back afterwards.
#pragma once

#include <QStringList>

#include <mutex>

#include "HttpClient.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "qk/Logger.h"

namespace SyndicationTest {

inline void registerHttpServices() {
    static std::once_flag once;
    std::call_once(once, [] {
        using Tavela::Foundation::ServiceLocator;
        ServiceLocator::registerFactory<Tavela::Http::CurlInitializer>(
            false, [](const std::string&) { return std::make_shared<Tavela::Http::CurlInitializer>(); });
        ServiceLocator::resolveNamed<Tavela::Http::CurlInitializer>();
        ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
            std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
    });
}

// Installed as the logger's appender for the lifetime of a LogLines.
class LogSink : public Qk::Core::Appender {
public:
    LogSink(std::mutex* lock, QStringList* lines) : m_lock(lock), m_lines(lines) {}
    void append(const QString& line) override {
        std::lock_guard<std::mutex> hold(*m_lock);
        m_lines->append(line);
    }

private:
    std::mutex* m_lock;
    QStringList* m_lines;
};

// Every level, from construction to destruction; the logger is left with
// its default threshold and no appender, as each test finds it.
class LogLines {
public:
    LogLines() {
        Qk::Core::Logger::instance()->setAppender(new LogSink(&m_lock, &m_lines));
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelTrace);
    }
    ~LogLines() {
        Qk::Core::Logger::instance()->setAppender(nullptr);
        Qk::Core::Logger::instance()->setThreshold(Qk::Core::LevelWarning);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    QStringList lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }
    QString all() { return lines().join(QLatin1Char('\n')); }
    // Lines that start with the text.
    QStringList starting(const QString& prefix) {
        QStringList found;
        for (const QString& l : lines())
            if (l.startsWith(prefix)) found << l;
        return found;
    }

private:
    std::mutex m_lock;
    QStringList m_lines;
};

}  // namespace SyndicationTest
