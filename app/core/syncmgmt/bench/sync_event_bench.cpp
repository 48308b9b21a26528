// Report conversion per second for the kinds that reach the main thread
// (21 session statistics, 4102 transfer progress, 4104 sync result), each
// converted on the caller's thread, posted and delivered through the Qt
// event loop, beside a bare QCoreApplication::postEvent + customEvent loop
// measured in the same run. Then the heap allocations of one conversion
// with debug logging off and on, and of a dropped kind (which must be 0).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "model/CoreServices.h"
#include "model/SyncEvent.h"

// Every heap block of the process, Qt's texts included, is counted through
// the C library's allocator.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
}

namespace {
std::atomic<long> g_allocations{0};
}

extern "C" {
void* malloc(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
}

namespace {

using tavelamirra::SyncEvent;

class Sink : public QObject {
public:
    long delivered = 0;

protected:
    void customEvent(QEvent*) override { ++delivered; }
};

std::unique_ptr<Report_data> recordOf(int kind) {
    if (kind == SYNC_EVENT_SESSION_STATS) {
        auto r = std::make_unique<Session_report_data>(nullptr, "pair", "hash", "0f3a9c51e2");
        r->stats = new Sync_session_stats_t{};
        r->stats->v[SYNC_HOST_FILES_TOTAL] = 1200;
        return r;
    }
    if (kind == SYNC_EVENT_FILE_TRANSFER_PROGRESS) {
        auto* x = new Sync_file_xfer_stats{};
        x->file = strdup("/home/ann/Sync/Projects/report-2026.pdf");
        x->path = strdup("Projects/report-2026.pdf");
        x->size = 1 << 20;
        x->written = 1 << 19;
        return std::make_unique<File_report_data>(nullptr, "pair", "hash", "0f3a9c51e2", x);
    }
    auto* s = new Sync_file_sync_stats{};
    s->path = strdup("Projects/report-2026.pdf");
    s->status = strdup("synchronized");
    return std::make_unique<File_report_data>(nullptr, "pair", "hash", "0f3a9c51e2", s);
}

// Converts and delivers n reports of a kind; reports per second.
double convertRate(QCoreApplication& app, Sink& sink, int kind, long n) {
    const auto record = recordOf(kind);
    QElapsedTimer clock;
    clock.start();
    for (long i = 0; i < n; ++i) {
        if (SyncEvent::isIgnored(kind)) continue;
        auto* event = new SyncEvent;
        event->fromReport(kind, record.get());
        QCoreApplication::postEvent(&sink, event);
        if ((i & 1023) == 1023) app.processEvents();
    }
    app.processEvents();
    return n / (clock.nsecsElapsed() / 1e9);
}

double bareRate(QCoreApplication& app, Sink& sink, long n) {
    QElapsedTimer clock;
    clock.start();
    for (long i = 0; i < n; ++i) {
        QCoreApplication::postEvent(&sink, new QEvent(SyncEvent::registeredType()));
        if ((i & 1023) == 1023) app.processEvents();
    }
    app.processEvents();
    return n / (clock.nsecsElapsed() / 1e9);
}

long allocationsOf(int kind) {
    const auto record = recordOf(kind);
    const long before = g_allocations.load();
    if (!SyncEvent::isIgnored(kind)) {
        SyncEvent event;
        event.fromReport(kind, record.get());
    }
    return g_allocations.load() - before;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Sink sink;
    const long n = argc > 1 ? std::atol(argv[1]) : 200000;
    Core::setLoggingLevel(0);
    std::printf("reference: bare postEvent + customEvent  %12.0f events/s\n", bareRate(app, sink, n));
    for (int kind : {SYNC_EVENT_SESSION_STATS, SYNC_EVENT_FILE_TRANSFER_PROGRESS, SYNC_EVENT_FILE_SYNC_RESULT})
        std::printf("kind %4d convert + post + deliver        %12.0f reports/s\n", kind,
                    convertRate(app, sink, kind, n));
    std::printf("reference: bare postEvent + customEvent  %12.0f events/s\n", bareRate(app, sink, n));
    for (int kind : {SYNC_EVENT_SESSION_STATS, SYNC_EVENT_FILE_TRANSFER_PROGRESS, SYNC_EVENT_FILE_SYNC_RESULT,
                     SYNC_EVENT_FILE_TRANSFER_START}) {
        Core::setLoggingLevel(0);
        const long off = allocationsOf(kind);
        Core::setLoggingLevel(2);
        const long on = allocationsOf(kind);
        std::printf("kind %4d allocations per conversion: debug off %ld, trace on %ld\n", kind, off, on);
    }
    Core::setLoggingLevel(-1);
    std::printf("delivered %ld\n", sink.delivered);
    return 0;
}
