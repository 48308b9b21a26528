// The attribute binding of a file listing against RapidJSON alone.
//
// Read: fromJsonString of the listing (parse and bind) against the DOM parse
// of the same text. Write: toJsonString of the bound listing against the
// pretty writer (four blanks) walking a ready DOM of the same content into
// a string buffer. Throughput is of the listing's text in each direction;
// the ratio is ours / the reference's, at three listing sizes.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Attribute.h"
#include "JsonBenchTiming.h"

using namespace Tavela::Foundation;

namespace BindBench {

struct Owner {
    TAVELA_JSON_RECORD(Owner)
    std::string id;
    std::string name;
};

const FieldList& Owner::schema() {
    static const FieldList list{field<Owner>(&Owner::id, JsonAttrib("id")),
                                field<Owner>(&Owner::name, JsonAttrib("name"))};
    return list;
}

struct Item {
    TAVELA_JSON_RECORD(Item)
    std::string id;
    std::string name;
    std::string path;
    std::string type;
    std::string etag;
    std::string modified;
    std::string contentType;
    uint64_t size = 0;
    int32_t version = 0;
    bool shared = false;
    double score = 0;
    std::vector<std::string> tags;
    std::shared_ptr<Owner> owner;
    JsonDocument rest;  // "permissions" and "checksum"
};

const FieldList& Item::schema() {
    static const FieldList list{
        field<Item>(&Item::id, JsonAttrib("id")),
        field<Item>(&Item::name, JsonAttrib("name")),
        field<Item>(&Item::path, JsonAttrib("path")),
        field<Item>(&Item::type, JsonAttrib("type")),
        field<Item>(&Item::etag, JsonAttrib("etag")),
        field<Item>(&Item::modified, JsonAttrib("modified")),
        field<Item>(&Item::contentType, JsonAttrib("contentType", true)),
        field<Item>(&Item::size, JsonAttrib("size")),
        field<Item>(&Item::version, JsonAttrib("version", true)),
        field<Item>(&Item::shared, JsonAttrib("shared")),
        field<Item>(&Item::score, JsonAttrib("score", true)),
        field<Item>(&Item::tags, JsonAttrib("tags", true)),
        field<Item>(&Item::owner, JsonAttrib("owner")),
        undefinedField<Item>(&Item::rest),
    };
    return list;
}

struct Listing {
    TAVELA_JSON_RECORD(Listing)
    int32_t total = 0;
    std::string next;
    std::vector<std::shared_ptr<Item>> items;
};

const FieldList& Listing::schema() {
    static const FieldList list{field<Listing>(&Listing::total, JsonAttrib("total")),
                                field<Listing>(&Listing::next, JsonAttrib("next")),
                                field<Listing>(&Listing::items, JsonAttrib("items"))};
    return list;
}

}  // namespace BindBench

TAVELA_STRUCT_NAME(BindBench::Owner)
TAVELA_STRUCT_NAME(BindBench::Item)
TAVELA_STRUCT_NAME(BindBench::Listing)

namespace {

// A compact listing of about `bytes` bytes, as a server would send it.
std::string makeListing(size_t bytes) {
    std::string items;
    int n = 0;
    char buf[1024];
    while (items.size() < bytes) {
        ++n;
        std::snprintf(buf, sizeof buf,
                      "%s{\"id\":\"item-%06d\",\"name\":\"report %04d.pdf\","
                      "\"path\":\"/projects/alpha/reports/q%d/report %04d.pdf\",\"type\":\"file\","
                      "\"etag\":\"\\\"5d41402abc4b2a76b9719d91%08d\\\"\",\"modified\":\"2024-05-%02dT12:%02d:00Z\","
                      "\"contentType\":\"application/pdf\",\"size\":%d,\"version\":%d,\"shared\":%s,"
                      "\"score\":%d.25,\"tags\":[\"work\",\"q%d\"],\"owner\":{\"id\":\"u-%d\",\"name\":\"Owner %d\"},"
                      "\"permissions\":[\"read\",\"write\"],"
                      "\"checksum\":{\"type\":\"md5\",\"value\":\"5d41402abc4b2a76b9719d91%08d\"}}",
                      n == 1 ? "" : ",", n, n, n % 4 + 1, n, n, n % 28 + 1, n % 60, n * 1013 % 9000000, n % 7 + 1,
                      n % 3 ? "true" : "false", n % 10, n % 4 + 1, n % 50, n % 50, n);
        items += buf;
    }
    return "{\"total\":" + std::to_string(n) + ",\"next\":\"cursor-after-" + std::to_string(n) + "\",\"items\":[" +
           items + "]}";
}

// Writing the bound listing beside the pretty writer over a DOM of the same
// content; both must give the text `written`.
JsonBenchTiming::Pair compareWrite(const std::shared_ptr<BindBench::Listing>& listing, const rapidjson::Document& dom,
                                   const std::string& written) {
    return JsonBenchTiming::compare(
        [&] {
            std::string out = toJsonString(listing, false);
            if (out.size() != written.size()) std::abort();
        },
        [&] {
            rapidjson::StringBuffer buffer;
            rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
            writer.SetIndent(' ', 4);
            dom.Accept(writer);
            if (buffer.GetSize() != written.size()) std::abort();
        });
}

// A server's listing answer of `count` records: a JSON array of them.
std::string makeRecordArray(int count) {
    std::string listing = makeListing(1);
    std::string one = listing.substr(listing.find('[') + 1);
    one.resize(one.size() - 2);  // the record alone, without "]}"
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        if (i) out += ",";
        out += one;
    }
    return out + "]";
}

}  // namespace

// With an argument (0, 1 or 2), only that size is measured; 3 measures only
// the listing of 10,000 records read as an answer array is read.
int main(int argc, char** argv) {
    const size_t sizes[] = {100 * 1000, 1000 * 1000, 10 * 1000 * 1000};
    const char* names[] = {"100 KB", "1 MB", "10 MB"};
    JsonBenchTiming::header("Attribute binding of a file listing", "RapidJSON DOM parse alone / pretty writer alone");
    for (size_t s = 0; s < 3; ++s) {
        if (argc > 1 && std::atoi(argv[1]) != static_cast<int>(s)) continue;
        const std::string text = makeListing(sizes[s]);

        // Check once that the listing binds and comes back with its content.
        auto listing = fromJsonString<BindBench::Listing>(text);
        if (!listing || listing->items.empty() || listing->items.back()->rest.MemberCount() != 2) {
            std::fprintf(stderr, "the listing did not bind\n");
            return 1;
        }
        const std::string written = toJsonString(listing, false);
        rapidjson::Document original, back;
        original.Parse(text.data(), text.size());
        back.Parse(written.data(), written.size());
        if (original != back) {
            std::fprintf(stderr, "the written listing differs from the one read\n");
            return 1;
        }

        auto read = JsonBenchTiming::compare(
            [&] {
                auto l = fromJsonString<BindBench::Listing>(text);
                if (!l) std::abort();
            },
            [&] {
                rapidjson::Document d;
                d.Parse(text.data(), text.size());
                if (d.HasParseError()) std::abort();
            });
        JsonBenchTiming::row(names[s], "read", static_cast<double>(text.size()), read);

        JsonBenchTiming::row(names[s], "write", static_cast<double>(written.size()),
                             compareWrite(listing, back, written));
    }
    if (argc > 1 && std::atoi(argv[1]) != 3) return 0;

    // A listing answer of 10,000 records: the array parsed, then bound in one
    // read call (as the HTTP layer reads answers), beside the DOM parse; and
    // the same records written, beside the pretty writer over the DOM.
    constexpr int kRecords = 10000;
    const std::string array = makeRecordArray(kRecords);
    auto bind = [&array] {
        rapidjson::Document d;
        d.Parse(array.data(), array.size());
        return readPolymorphicList<BindBench::Item>(d);
    };
    auto listing = std::make_shared<BindBench::Listing>();
    listing->items = bind();
    if (listing->items.size() != static_cast<size_t>(kRecords) || listing->items.back()->rest.MemberCount() != 2) {
        std::fprintf(stderr, "the record listing did not bind\n");
        return 1;
    }
    const std::string written = toJsonString(listing, false);
    rapidjson::Document dom;
    dom.Parse(written.data(), written.size());
    auto read = JsonBenchTiming::compare(
        [&] {
            if (bind().size() != static_cast<size_t>(kRecords)) std::abort();
        },
        [&] {
            rapidjson::Document d;
            d.Parse(array.data(), array.size());
            if (d.HasParseError()) std::abort();
        });
    JsonBenchTiming::row("10,000 records", "read", static_cast<double>(array.size()), read);
    JsonBenchTiming::row("10,000 records", "write", static_cast<double>(written.size()),
                         compareWrite(listing, dom, written));
    return 0;
}
