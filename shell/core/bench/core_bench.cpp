// The extension core's speed beside plain libraries doing the same work:
//  - the JSON text of a transfer-spec list with 10,000 paths (the body of a
//    transfer start) written and read through the record binding, beside
//    RapidJSON's own pretty writer and DOM reader on the same document;
//  - the favourite-link listing of a data file with 1,000 inbox rows, beside
//    a plain sqlite3 select of the same rows' data.
// Ours and the reference run alternately in the same process (best of seven
// rounds each). Usage: tvdrive_core_bench
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "DataFile.h"
#include "FavLinks.h"
#include "JsonBenchTiming.h"
#include "JsonText.h"
#include "TempDir.h"
#include "node/TransferSpec.h"

namespace {

using Tavela::Node::V2::NodePath;
using Tavela::Node::V2::TransferSpec;
using Tavela::Node::V2::TransferSpecCollection;
using Tavela::Node::V2::TransferSpecWrapper;

constexpr int kPaths = 10000;
constexpr int kLinkRows = 1000;

struct PlainPath {
    std::string source;
    std::string destination;
};

std::vector<PlainPath> makePaths() {
    std::vector<PlainPath> paths;
    for (int i = 0; i < kPaths; ++i)
        paths.push_back(
            {"/home/user/Projects/2026/batch-" + std::to_string(i / 100) + "/file-" + std::to_string(i) + ".dat",
             "/remote/incoming/batch-" + std::to_string(i / 100)});
    return paths;
}

std::shared_ptr<TransferSpecCollection> makeCollection(const std::vector<PlainPath>& paths) {
    auto spec = std::make_shared<TransferSpec>();
    spec->direction = "send";
    spec->remoteHost = "node.example.com";
    spec->remoteUser = "xfer";
    spec->drexPort = 33001;
    for (const auto& p : paths) {
        auto path = std::make_shared<NodePath>();
        path->source = p.source;
        path->destination = p.destination;
        spec->paths.push_back(path);
    }
    auto wrapper = std::make_shared<TransferSpecWrapper>();
    wrapper->transferSpec = spec;
    auto collection = std::make_shared<TransferSpecCollection>();
    collection->authorizationKey = "0d6c9f5e-2f0b-4d43-9a3c-8f1e2d3c4b5a";
    collection->transferSpecs.push_back(wrapper);
    return collection;
}

// The same document with RapidJSON alone, in the binding's member order.
std::string plainWrite(const std::vector<PlainPath>& paths) {
    rapidjson::StringBuffer buffer;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> w(buffer);
    w.SetIndent(' ', 4);
    w.StartObject();
    w.Key("authorization_key");
    w.String("0d6c9f5e-2f0b-4d43-9a3c-8f1e2d3c4b5a");
    w.Key("transfer_specs");
    w.StartArray();
    w.StartObject();
    w.Key("transfer_spec");
    w.StartObject();
    w.Key("direction");
    w.String("send");
    w.Key("drex_port");
    w.Uint64(33001);
    w.Key("paths");
    w.StartArray();
    for (const auto& p : paths) {
        w.StartObject();
        w.Key("destination");
        w.String(p.destination.data(), static_cast<rapidjson::SizeType>(p.destination.size()));
        w.Key("source");
        w.String(p.source.data(), static_cast<rapidjson::SizeType>(p.source.size()));
        w.EndObject();
    }
    w.EndArray();
    w.Key("remote_host");
    w.String("node.example.com");
    w.Key("remote_user");
    w.String("xfer");
    w.EndObject();
    w.EndObject();
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Parses the text and takes the paths out of the DOM.
size_t plainRead(const std::string& text, std::vector<PlainPath>* out) {
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseValidateEncodingFlag>(text.data(), text.size());
    out->clear();
    if (doc.HasParseError() || !doc.IsObject()) return 0;
    for (const auto& wrapper : doc["transfer_specs"].GetArray())
        for (const auto& p : wrapper["transfer_spec"]["paths"].GetArray())
            out->push_back({p["source"].GetString(), p["destination"].GetString()});
    return out->size();
}

// The rows' data as a plain reader gets it.
size_t plainSelect(const std::string& file, std::vector<std::string>* out) {
    out->clear();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return 0;
    for (const char* sql : {"select id, data from crateo_inbox", "select id, data from sync"}) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) continue;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out->emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out->size();
}

}  // namespace

int main() {
    JsonBenchTiming::header("Transfer-spec list, 10,000 paths", "RapidJSON pretty writer and DOM reader");
    const std::vector<PlainPath> paths = makePaths();
    const auto collection = makeCollection(paths);
    const std::string ours = Didez::toJsonText(collection);
    const std::string reference = plainWrite(paths);
    std::string sink;
    auto write =
        JsonBenchTiming::compare([&] { sink = Didez::toJsonText(collection); }, [&] { sink = plainWrite(paths); });
    JsonBenchTiming::row("10000", "write", static_cast<double>(ours.size()), write);
    std::vector<PlainPath> readBack;
    size_t count = 0;
    auto read = JsonBenchTiming::compare(
        [&] {
            const auto record = Didez::fromJsonText<TransferSpecCollection>(ours);
            count = record ? record->transferSpecs[0]->transferSpec->paths.size() : 0;
        },
        [&] { count = plainRead(reference, &readBack); });
    JsonBenchTiming::row("10000", "read", static_cast<double>(ours.size()), read);
    std::printf("text: ours %zu bytes, reference %zu bytes, %zu paths read\n\n", ours.size(), reference.size(), count);

    TempDir dir("tvdrive_bench");
    const std::string file = dir.file("taveladrive.data");
    shelltest::Rows rows;
    std::vector<std::string> texts;
    for (int i = 0; i < kLinkRows; ++i)
        texts.push_back("{\"last_favlink\":\"/home/user/.local/share/Tavela/Links/Inbox " + std::to_string(i) +
                        ".lnk\",\"download_dir\":\"/home/user/Downloads\",\"check_interval_seconds\":300}");
    for (int i = 0; i < kLinkRows; ++i) rows.emplace_back("inbox-" + std::to_string(i), texts[i].c_str());
    if (!shelltest::writeTable(file, "crateo_inbox", rows) || !shelltest::writeTable(file, "sync", {})) {
        std::fprintf(stderr, "cannot write %s\n", file.c_str());
        return 1;
    }
    std::printf("Favourite-link listing, %d rows (reference: plain sqlite3 select of the rows' data)\n", kLinkRows);
    std::vector<std::string> links, data;
    std::u16string listText;
    auto listing = JsonBenchTiming::compare(
        [&] {
            if (Didez::collectFavLinks(file, &links) == S_OK) listText = Didez::favLinkListText(links);
        },
        [&] { plainSelect(file, &data); });
    std::printf("%-10s %12.3f ms %12.3f ms %7.2f (reference / ours)\n", "listing", listing.ours * 1e3,
                listing.reference * 1e3, listing.reference / listing.ours);
    std::printf("links %zu, rows %zu\n", links.size(), data.size());
    return 0;
}
