// setValues merges of a full transfer record (about 90 keys, every value
// changed each round so every key is stored and signalled) per second,
// beside plain QVariantMap inserts of the same keys, in the same run.
// Run: properties_bench [rounds, default 20000].
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "model/TransferProperties.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long rounds = argc > 1 ? atol(argv[1]) : 20000;
    Core::TransferProperties record(QVariantMap{{"version", 2}});
    // One incoming map per parity, each holding every key of the record.
    QVariantMap incoming[2];
    for (int parity = 0; parity < 2; ++parity) {
        for (const QString& key : record.keys()) {
            if (key == QLatin1String("version") || key == QLatin1String("state")) continue;
            incoming[parity].insert(key, QStringLiteral("%1-%2").arg(key).arg(parity));
        }
        for (int i = static_cast<int>(incoming[parity].size()); i < 90; ++i)
            incoming[parity].insert(QStringLiteral("extra_%1").arg(i), parity);
    }
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    for (long i = 0; i < rounds; ++i) record.setValues(incoming[i & 1]);
    const double ours = rounds / std::chrono::duration<double>(clock::now() - start).count();

    QVariantMap plain;
    start = clock::now();
    for (long i = 0; i < rounds; ++i) {
        const QVariantMap& source = incoming[i & 1];
        for (auto it = source.constBegin(); it != source.constEnd(); ++it) plain.insert(it.key(), it.value());
    }
    const double reference = rounds / std::chrono::duration<double>(clock::now() - start).count();
    printf("keys per merge: %d\nsetValues merges/s: %.0f\nQVariantMap insert rounds/s (reference): %.0f\nratio: %.3f\n",
           static_cast<int>(incoming[0].size()), ours, reference, ours / reference);
    return plain.size() > 0 ? 0 : 1;
}
