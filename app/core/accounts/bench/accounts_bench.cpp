// Reading a folder listing of 1000 children: the bytes parsed, read into a
// browse answer and turned into 1000 tree items, beside parsing the same
// bytes with QJsonDocument::fromJson and walking every child's fields, in
// the same run. Then nanoseconds per bit-rate meter sample beside the same
// walk over a linked list that takes one node per sample.
// Run: accounts_bench [rounds, default 200].
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <utility>

#include "model/BitRateMeter.h"
#include "model/NodeBrowseResponse.h"
#include "model/NodeFileSystemModel.h"

namespace {

// Times two pairs of loops in one process and prints, for each pair, the measured code's time
// divided by its reference's. The JSON text is built once before any timing, so both listing loops
// parse identical bytes. One start variable serves all four loops: it is set just before each loop
// and read right after it, ahead of any printing. The counts and rates the loops gather are
// printed too, which gives their work a visible result.
QByteArray listing(int children) {
    QJsonArray items;
    for (int i = 0; i < children; ++i) {
        items.append(
            QJsonObject{{"path", QStringLiteral("/data/folder-%1").arg(i)},
                        {"type", "directory"},
                        {"size", 4096},
                        {"mtime", "2024-05-06T07:08:09Z"},
                        {"permissions", QJsonArray{QJsonObject{{"name", "view"}}, QJsonObject{{"name", "edit"}}}}});
    }
    QJsonObject document{{"self", QJsonObject{{"path", "/data"}, {"type", "directory"}}},
                         {"items", items},
                         {"item_count", children},
                         {"total_count", children}};
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

using Clock = std::chrono::steady_clock;
double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long rounds = argc > 1 ? atol(argv[1]) : 200;
    const QByteArray bytes = listing(1000);

    std::size_t made = 0;
    auto start = Clock::now();
    for (long r = 0; r < rounds; ++r) {
        Core::NodeBrowseResponse response;
        response.setData(QJsonDocument::fromJson(bytes).object().toVariantMap());
        // The response and this parent are locals of the round, so destroying them counts towards
        // the measured time, as destroying the parsed document does in the reference loop.
        Core::NodeFileModelItem parent(nullptr, false, false);
        for (const auto& file : response.items()) {
            // Entries that are not containers get no tree item, so the printed count tells whether
            // all were turned: 200 rounds of 1000 containers make 200,000.
            if (!file->isContainer()) continue;
            auto* child = new Core::NodeFileModelItem(&parent, false, false);
            child->setFileRepresentation(*file);
            parent.appendChild(child);
        }
        made += static_cast<std::size_t>(parent.childCount());
    }
    const double ours = seconds(start) / rounds;

    std::size_t walked = 0;
    start = Clock::now();
    for (long r = 0; r < rounds; ++r) {
        const QJsonObject document = QJsonDocument::fromJson(bytes).object();
        for (const QJsonValue& item : document.value(QStringLiteral("items")).toArray()) {
            const QJsonObject o = item.toObject();
            // Adds up lengths and values so that each field is really read. For child 7 that is 14
            // + 9 + 20 + 2 + 4096 = 4141.
            walked += static_cast<std::size_t>(o.value(QStringLiteral("path")).toString().size() +
                                               o.value(QStringLiteral("type")).toString().size() +
                                               o.value(QStringLiteral("mtime")).toString().size() +
                                               o.value(QStringLiteral("permissions")).toArray().size()) +
                      static_cast<std::size_t>(o.value(QStringLiteral("size")).toDouble());
        }
    }
    const double reference = seconds(start) / rounds;
    printf("listing of 1000 children, %d bytes (%zu items made, walk sum %zu)\n", static_cast<int>(bytes.size()), made,
           walked);
    // Both times are seconds per round, hence the factor 1e3 for milliseconds. A ratio below 1
    // means the tree items took less time than the reference.
    printf("setData + 1000 tree items: %.3f ms\nfromJson + walk (reference): %.3f ms\nratio: %.2f\n", ours * 1e3,
           reference * 1e3, ours / reference);

    const long samples = 20000000;
    tavelamirra::BitRateMeter meter;
    start = Clock::now();
    // Widened before multiplying, because the last byte total, 19,999,999 * 1250, does not fit in
    // 32 bits.
    for (long i = 0; i < samples; ++i)
        meter.addSample(static_cast<std::uint64_t>(i) * 1250, static_cast<std::uint64_t>(i) * 10);
    const double perSample = seconds(start) / samples;
    // The reference: the newest-first list of up to 20 samples as a linked
    // list, one allocation per sample, the same walk and arithmetic.
    std::list<std::pair<std::uint64_t, std::uint64_t>> list;
    std::uint64_t average = 0, current = 0;
    start = Clock::now();
    for (long i = 0; i < samples; ++i) {
        list.emplace_front(static_cast<std::uint64_t>(i) * 1250, static_cast<std::uint64_t>(i) * 10);
        if (list.size() > 20) list.pop_back();
        // A single sample spans no interval, so there is no rate to work out yet.
        if (list.size() == 1) continue;
        const auto newest = list.front();
        std::uint64_t bytes = 0, ms = 0;
        // Walks back from the second newest sample, each step overwriting the differences, until
        // one is more than 1000 ms old. Here 20 samples 10 ms apart span only 190 ms, so all 19
        // older ones are visited.
        for (auto it = std::next(list.begin()); it != list.end(); ++it) {
            bytes = newest.first - it->first;
            ms = newest.second - it->second;
            if (ms > 1000) break;
        }
        // Samples with equal times would divide by zero below; the previous rates stay.
        if (ms == 0) continue;
        // The average covers everything since time zero, the current rate only the walked span:
        // 23,750 bytes in 190 ms is about 1,000,000 bits per second.
        average = static_cast<std::uint64_t>(newest.first * 8.0 / (newest.second / 1000.0));
        current = static_cast<std::uint64_t>(bytes * 8.0 / (ms / 1000.0));
    }
    const double perNode = seconds(start) / samples;
    printf(
        "BitRateMeter::addSample: %.1f ns (rates %llu/%llu)\nlinked-list walk (reference): %.1f ns (rates "
        "%llu/%llu)\nratio: %.2f\n",
        perSample * 1e9, static_cast<unsigned long long>(meter.averageRate()),
        static_cast<unsigned long long>(meter.currentRate()), perNode * 1e9, static_cast<unsigned long long>(average),
        static_cast<unsigned long long>(current), perSample / perNode);
    return 0;
}
