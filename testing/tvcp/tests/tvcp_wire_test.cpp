// The stand-in's own message reader and record escaping, on their own.
#include "tvcp_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TvcpHarness.h"

namespace {

using tvcp::Message;
using tvcp::Reader;

// Feeds the bytes in pieces of the given sizes (the last repeated) and
// collects every message handed out, with its raw bytes.
std::vector<std::pair<std::string, Message>> readAll(const std::string& bytes, size_t piece) {
    Reader r;
    std::vector<std::pair<std::string, Message>> out;
    std::string raw;
    Message m;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        r.feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        while (r.next(raw, m)) out.emplace_back(raw, m);
    }
    return out;
}

TEST(TvcpWire, ReaderHandsOutWholeMessagesWhateverTheSplit) {
    // CR LF and bare LF ends, a field before the Type line, a repeated field,
    // a message without header, and a run long enough that taken messages
    // are dropped from the front while later ones are still being read.
    const std::string first = "DREXMGR 2\r\nFile: a\r\nType: STATS\r\nSize: 1\r\nSize: 2\r\n\r\n";
    const std::string second = "DREXMGR 1\nType: DONE\nDescription: x: y\n\n";
    const std::string headless = "Type: START\n\n";
    std::string bytes = first + second + headless;
    const size_t repeats = 3000;  // well past the reader's compaction point
    for (size_t i = 0; i < repeats; ++i) bytes += second;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, first.size(), size_t{65536}, bytes.size()}) {
        SCOPED_TRACE(piece);
        const auto got = readAll(bytes, piece);
        ASSERT_EQ(got.size(), 3 + repeats);
        EXPECT_EQ(got[0].first, first);
        EXPECT_EQ(got[0].second.type, "STATS");
        EXPECT_EQ(got[0].second.get("File"), "a");
        EXPECT_EQ(got[0].second.get("Size"), "2");
        EXPECT_EQ(got[1].first, second);
        EXPECT_EQ(got[1].second.version, 1);
        EXPECT_EQ(got[1].second.get("Description"), "x: y");
        EXPECT_EQ(got[2].second.type, "");
        EXPECT_EQ(got.back().first, second);
        EXPECT_EQ(got.back().second.type, "DONE");
    }
}

TEST(TvcpWire, EscapeRoundTripsThroughTheHarness) {
    const std::vector<std::string> cases = {
        "", "plain text", "back\\slash", "line\nfeed\r\n", "tab\there", std::string("nul\0x", 5), "\x7f\x01\x1f end",
    };
    for (const std::string& text : cases) {
        const std::string escaped = tvcp::escape(text);
        EXPECT_EQ(escaped.find_first_of(std::string("\n\r\t\0", 4)), std::string::npos) << escaped;
        EXPECT_EQ(tvcpharness::unescape(escaped), text) << escaped;
        std::string appended = "key ";
        tvcp::appendEscaped(appended, text);
        EXPECT_EQ(appended, "key " + escaped);
    }
}

}  // namespace
