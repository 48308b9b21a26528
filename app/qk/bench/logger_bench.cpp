// Category-logger lines per second at threshold 1 through the runtime-log
// appender into a file, beside plain fprintf of the same lines to a file,
// measured in the same run. Run: logger_bench [lines, default 200000].
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "qk/Logger.h"
#include "tvplatform/tv_log.h"

int main(int argc, char** argv) {
    const long lines = argc > 1 ? atol(argv[1]) : 200000;
    char tmpl[] = "/tmp/tv_log_bench_XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    using clock = std::chrono::steady_clock;

    auto* appender = new Tav::Core::LogAppender();
    if (!appender->init(QString::fromStdString(dir + "/bench.log"))) return 1;
    Qk::Core::Logger::instance()->setAppender(appender);
    Qk::Core::Logger::instance()->setThreshold(1);
    auto start = clock::now();
    for (long i = 0; i < lines; ++i)
        Qk::Core::Logger::instance()->log(Qk::Core::LevelDebug, QString(),
                                          QStringLiteral("transfer %1 progress %2 bytes").arg(i).arg(i * 4096));
    tv_log_flush();
    double ours = lines / std::chrono::duration<double>(clock::now() - start).count();

    // The runtime log alone with the same text, to show what the Qt layer adds.
    start = clock::now();
    for (long i = 0; i < lines; ++i) tv_log_msg("DEBUG: transfer %ld progress %ld bytes", i, i * 4096);
    tv_log_flush();
    double runtime = lines / std::chrono::duration<double>(clock::now() - start).count();

    FILE* f = fopen((dir + "/plain.log").c_str(), "w");
    if (!f) return 1;
    start = clock::now();
    for (long i = 0; i < lines; ++i) fprintf(f, "DEBUG: transfer %ld progress %ld bytes\n", i, i * 4096);
    fflush(f);
    double reference = lines / std::chrono::duration<double>(clock::now() - start).count();
    fclose(f);
    tv_log_close();

    printf("logger lines/s: %.0f\nruntime log alone lines/s: %.0f\nfprintf lines/s (reference): %.0f\nratio: %.3f\n",
           ours, runtime, reference, ours / reference);
    const std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
