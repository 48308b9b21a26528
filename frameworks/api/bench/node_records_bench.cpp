// Reading a browse answer of 1000 file entries and writing a transfer-spec
// collection of 1000 paths through the attribute binding, beside a raw
// RapidJSON parse and pretty write of the same texts measured in the same
// run. Prints records per second for each and the ratio.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "SerializationRegistry.h"
#include "node/NodeApiRecords.h"
#include "node/TransferSpec.h"

using namespace Tavela::Node::V2;
using Clock = std::chrono::steady_clock;

namespace {

// Both texts hold this many records, and measure multiplies its rounds by it, so the rates count
// records and not calls. The 1000 written out in browseAnswer's item_count and total_count and in
// main's report labels does not follow it and has to be changed along with it.
const int kEntries = 1000;

std::string browseAnswer() {
    std::string text = R"({"self":{"path":"/data","type":"directory"},"items":[)";
    for (int i = 0; i < kEntries; ++i) {
        // The comma goes before every entry but the first, which keeps the array valid JSON. Entry
        // 7 becomes /data/file-7.bin with size 1007.
        if (i) text += ",";
        text += R"({"path":"/data/file-)" + std::to_string(i) + R"(.bin","basename":"file-)" + std::to_string(i) +
                R"(.bin","type":"file","size":)" + std::to_string(1000 + i) +
                R"(,"mtime":"2026-01-01T00:00:00Z","permissions":[{"name":"view"},{"name":"edit"}]})";
    }
    text += R"(],"item_count":1000,"total_count":1000})";
    return text;
}

// All paths hang on one spec in one wrapper, so the cost of those outer objects is spread over the
// 1000 paths.
std::shared_ptr<TransferSpecCollection> specCollection() {
    auto collection = std::make_shared<TransferSpecCollection>();
    auto wrapper = std::make_shared<TransferSpecWrapper>();
    wrapper->transferSpec = std::make_shared<TransferSpec>();
    wrapper->transferSpec->direction = "send";
    wrapper->transferSpec->remoteHost = "node.example.test";
    for (int i = 0; i < kEntries; ++i) {
        auto path = std::make_shared<NodePath>();
        path->source = "/local/file-" + std::to_string(i) + ".bin";
        path->destination = "/remote/file-" + std::to_string(i) + ".bin";
        wrapper->transferSpec->paths.push_back(path);
    }
    collection->transferSpecs.push_back(wrapper);
    return collection;
}

std::string prettyRaw(const rapidjson::Document& doc) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
    writer.SetIndent(' ', 4);
    doc.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Runs the body for about half a second; records per second.
template <class Body>
double measure(Body body) {
    // The sum of the bodies' results feeds the comparison after the loop, so the optimizer cannot
    // drop the measured work as unused.
    size_t sink = 0;
    for (int i = 0; i < 3; ++i) sink += body();  // warm up
    int rounds = 0;
    auto start = Clock::now();
    std::chrono::duration<double> elapsed{0};
    // The clock is read after each whole round, so the last round counts in full even when it runs
    // past the half second. 100 rounds in 0.5 s give 100 * 1000 / 0.5 = 200000 records per second.
    do {
        sink += body();
        ++rounds;
        elapsed = Clock::now() - start;
    } while (elapsed.count() < 0.5);
    if (sink == 42) std::puts("");
    return rounds * static_cast<double>(kEntries) / elapsed.count();
}

// A ratio below 1 means the binding is slower: 50000 against 200000 prints 0.25.
void report(const char* what, double ours, double reference) {
    std::printf("%-34s binding %12.0f rec/s   raw RapidJSON %12.0f rec/s   ratio %.2f\n", what, ours, reference,
                ours / reference);
}

}  // namespace

int main() {
    const std::string answer = browseAnswer();
    // The parse is part of this body as well, so the ratio compares parsing plus filling records
    // with parsing alone.
    double readOurs = measure([&] {
        rapidjson::Document doc;
        doc.Parse(answer.data(), answer.size());
        auto info = Tavela::Foundation::SerializationRegistry::readPolymorphic<NodeBrowseInfo>(doc);
        return info ? info->items.size() : 0;
    });
    double readRaw = measure([&] {
        rapidjson::Document doc;
        doc.Parse(answer.data(), answer.size());
        return static_cast<size_t>(doc["items"].Size());
    });
    report("read browse answer (1000 entries)", readOurs, readRaw);

    auto collection = specCollection();
    const std::string written = Tavela::Foundation::toJsonString(collection, false);
    // Parsed once outside the timing, so the raw figure covers only the writing of a finished
    // document.
    rapidjson::Document parsed;
    parsed.Parse(written.data(), written.size());
    double writeOurs = measure([&] { return Tavela::Foundation::toJsonString(collection, false).size(); });
    double writeRaw = measure([&] { return prettyRaw(parsed).size(); });
    report("write spec collection (1000 paths)", writeOurs, writeRaw);
    return 0;
}
