// The worker's cost per STATS message: the bytes of 500 messages cut into
// messages, then each handled by the worker (counters, bit rate, property
// writes and their change signals), beside a bare cut of the same bytes
// into messages, in the same run.
// Run: transfer_stats_bench [rounds of 500 messages, default 200].
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "DrexmgrMessage.h"
#include "TransferWorker.h"

namespace {

constexpr int kMessages = 500;

class BenchWorker : public Core::TransferWorker {
public:
    using Core::TransferWorker::TransferWorker;
    void handle(DrexmgrMessage* message) { onMgmtMessageReceived(nullptr, message); }
};

QByteArray statsBytes() {
    QByteArray out;
    for (int i = 0; i < kMessages; ++i) {
        const int file = i / 50;
        const qint64 written = (i % 50 + 1) * 65536;
        out += "DREXMGR 2\nType: STATS\nSessionId: 4711\nUserStr: bench-1\n";
        out += QStringLiteral("File: /data/folder/file-%1.bin\nSize: %2\nWritten: %3\n")
                   .arg(file)
                   .arg(50 * 65536)
                   .arg(written)
                   .toUtf8();
        out += QStringLiteral("TransferBytes: %1\nFileBytes: %1\nElapsedusec: %2\nRate: 10000\nLoss: 0\n\n")
                   .arg(qint64(i + 1) * 65536)
                   .arg(qint64(i + 1) * 250000)
                   .toUtf8();
    }
    return out;
}

// Cuts the bytes into messages as the channel's reader does: a header
// line, "key: value" lines, an empty line.
template <typename Handle>
int cut(const QByteArray& bytes, Handle handle) {
    int count = 0;
    int pos = 0;
    while (pos < bytes.size()) {
        const int end = bytes.indexOf("\n\n", pos);
        if (end < 0) break;
        Tav::Drex::Mgr::DrexmgrMessage message;
        int line = bytes.indexOf('\n', pos) + 1;  // past the header
        while (line < end + 1) {
            const int next = bytes.indexOf('\n', line);
            const int colon = bytes.indexOf(':', line);
            if (colon > 0 && colon < next)
                message.setValue(QString::fromUtf8(bytes.mid(line, colon - line)).trimmed(),
                                 QString::fromUtf8(bytes.mid(colon + 1, next - colon - 1)).trimmed());
            line = next + 1;
        }
        handle(&message);
        ++count;
        pos = end + 2;
    }
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long rounds = argc > 1 ? atol(argv[1]) : 200;
    const QByteArray bytes = statsBytes();

    auto record = std::make_shared<Core::TransferProperties>(QVariantMap{{"id", "bench-1"}});
    BenchWorker worker(record);
    long changes = 0;
    QObject::connect(record.get(), &Core::Properties::propertyChanged, [&changes]() { ++changes; });

    using clock = std::chrono::steady_clock;
    long handled = 0;
    auto start = clock::now();
    for (long r = 0; r < rounds; ++r) {
        record->setValue(QStringLiteral("state"), QStringLiteral("initializing"));
        handled += cut(bytes, [&worker](Tav::Drex::Mgr::DrexmgrMessage* m) { worker.handle(m); });
    }
    const double oursUs = std::chrono::duration<double, std::micro>(clock::now() - start).count() / double(handled);

    long parsed = 0;
    long keys = 0;
    start = clock::now();
    for (long r = 0; r < rounds; ++r)
        parsed += cut(bytes, [&keys](Tav::Drex::Mgr::DrexmgrMessage* m) { keys += m->fields().size(); });
    const double referenceUs = std::chrono::duration<double, std::micro>(clock::now() - start).count() / double(parsed);

    printf("messages: %ld (%d per round)\nproperty signals: %ld\nrate history: %d\n", handled, kMessages, changes,
           worker.rateHistory().size());
    printf("worker per STATS (parse + handling): %.3f us\nbare parse per STATS (reference): %.3f us\nratio: %.2f\n",
           oursUs, referenceUs, oursUs / referenceUs);
    return keys > 0 ? 0 : 1;
}
