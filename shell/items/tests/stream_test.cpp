// The in-memory item stream read in pieces, past its end and written to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StringStream.h"

namespace {

// A step gives S_FALSE as soon as the read reaches the end of the text, even when all the bytes
// asked for came: six then four bytes of ten end in S_FALSE with 4 read. A read of nothing at the
// start stays S_OK.
TEST(StringStreamTest, ReadsInPiecesAndSaysWhenTheEndIsReached) {
    struct Step {
        ULONG count;
        ULONG read;
        HRESULT result;
        const char* bytes;
    };
    struct Case {
        const char* what;
        ULONGLONG seek;  // ~0: no seek
        std::vector<Step> steps;
    };
    const ULONGLONG noSeek = ~0ull;
    const Case cases[] = {
        {"by four", noSeek, {{4, 4, S_OK, "0123"}, {4, 4, S_OK, "4567"}, {4, 2, S_FALSE, "89"}, {4, 0, S_FALSE, ""}}},
        {"exactly what is left", noSeek, {{6, 6, S_OK, "012345"}, {4, 4, S_FALSE, "6789"}}},
        {"all at once with room to spare", noSeek, {{100, 10, S_FALSE, "0123456789"}}},
        {"past the end", 20, {{4, 0, S_FALSE, ""}}},
        {"from the middle", 7, {{2, 2, S_OK, "78"}, {2, 1, S_FALSE, "9"}}},
        {"nothing asked", noSeek, {{0, 0, S_OK, ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Didez::StringStream stream("0123456789");
        EXPECT_EQ(S_OK, stream.Open());
        // Seeking to 20 in a ten-character text succeeds; the read after it reports the end with
        // no bytes.
        if (c.seek != noSeek) {
            EXPECT_EQ(S_OK, stream.Seek(c.seek));
        }
        // The steps of a case share one stream, so the position carries over from step to step.
        for (const Step& step : c.steps) {
            char buffer[128] = {};
            // Starts at 99 so that a Read which leaves the count unset fails the check, also where
            // 0 is expected.
            ULONG read = 99;
            EXPECT_EQ(step.result, stream.Read(buffer, step.count, &read));
            EXPECT_EQ(step.read, read);
            EXPECT_EQ(std::string(step.bytes), std::string(buffer, read));
        }
    }
}

TEST(StringStreamTest, RefusesWritesAndKeepsItsText) {
    Didez::StringStream stream("0123456789");
    ULONG written = 99;
    EXPECT_EQ(S_FALSE, stream.Write("abcde", 5, &written));
    EXPECT_EQ(0u, written);
    EXPECT_EQ(S_OK, stream.Write("", 0, &written));
    // SetSize answers S_OK yet cuts nothing: the size below is still 10, not 3.
    EXPECT_EQ(S_OK, stream.SetSize(3));
    EXPECT_EQ(S_OK, stream.Commit(0));

    ULONGLONG size = 0, position = 99;
    EXPECT_EQ(S_OK, stream.GetSize(&size));
    EXPECT_EQ(10u, size);
    EXPECT_EQ(S_OK, stream.GetPosition(&position));
    EXPECT_EQ(0u, position);
    char buffer[16] = {};
    ULONG read = 0;
    // Sixteen bytes asked, ten there: S_FALSE, and the position moves to 10.
    EXPECT_EQ(S_FALSE, stream.Read(buffer, sizeof buffer, &read));
    EXPECT_EQ("0123456789", std::string(buffer, read));
    EXPECT_EQ(S_OK, stream.GetPosition(&position));
    EXPECT_EQ(10u, position);
    // Bytes asked for without a place to put them.
    EXPECT_EQ(E_POINTER, stream.Read(nullptr, 4, &read));
}

}  // namespace
