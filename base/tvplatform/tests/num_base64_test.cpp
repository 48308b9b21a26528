// Checked number parsing, Base64 in both alphabets and hexadecimal.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "StderrCapture.h"
#include "log_file_fixture.h"
#include "tvplatform/tv_base64.h"
#include "tvplatform/tv_log.h"
#include "tvplatform/tv_num.h"

TEST(StrToNumber, BasesSignsAndEnd) {
    struct {
        const char* text;
        tv_err_t rc;
        int64_t value;
        size_t end;  // characters consumed
    } cases[] = {
        {"  42", TV_OK, 42, 4},
        {"-0x1f", TV_OK, -31, 5},
        {"0X1F", TV_OK, 31, 4},
        {"010", TV_OK, 8, 3},
        {"019", TV_OK, 1, 2},  // 9 is no octal digit: ends the number
        {"%101", TV_OK, 5, 4},
        {"%102", TV_OK, 2, 3},
        {"12abc", TV_OK, 12, 2},
        {"0", TV_OK, 0, 1},
        {"-0", TV_OK, 0, 2},
        {"9223372036854775807", TV_OK, INT64_MAX, 19},
        {"-9223372036854775808", TV_OK, INT64_MIN, 20},
        {"0x7fffffffffffffff", TV_OK, INT64_MAX, 18},
        {"-0x8000000000000000", TV_OK, INT64_MIN, 19},
    };
    for (auto& c : cases) {
        int64_t v = -7;
        const char* end = nullptr;
        EXPECT_EQ(c.rc, tv_str_to_number(c.text, &v, &end)) << c.text;
        EXPECT_EQ(c.value, v) << c.text;
        EXPECT_EQ(c.end, (size_t)(end - c.text)) << c.text;
    }
}

TEST(StrToNumber, ErrorsKeepTheValue) {
    struct {
        const char* text;
        tv_err_t rc;
    } cases[] = {
        {"abc", TV_EINVAL},
        {"", TV_EINVAL},
        {"-", TV_EINVAL},
        {"0x", TV_EINVAL},
        {"%", TV_EINVAL},
        {"9223372036854775808", TV_ERANGE},
        {"-9223372036854775809", TV_ERANGE},
        {"99999999999999999999999", TV_ERANGE},
        {"0x10000000000000000", TV_ERANGE},
    };
    for (auto& c : cases) {
        int64_t v = -7;
        const char* end = nullptr;
        EXPECT_EQ(c.rc, tv_str_to_number(c.text, &v, &end)) << c.text;
        EXPECT_EQ(-7, v) << c.text;
        EXPECT_NE(nullptr, end) << c.text;
    }
    int64_t v;
    EXPECT_EQ(TV_EINVAL, tv_str_to_number(nullptr, &v, nullptr));
}

TEST(StrToNumber, NarrowTypes) {
    int32_t i = 0;
    uint32_t u = 0;
    EXPECT_EQ(TV_ERANGE, tv_str_to_int32("2147483648", &i, nullptr));
    EXPECT_EQ(TV_OK, tv_str_to_int32("-2147483648", &i, nullptr));
    EXPECT_EQ(INT32_MIN, i);
    EXPECT_EQ(TV_ERANGE, tv_str_to_int32("-2147483649", &i, nullptr));
    EXPECT_EQ(TV_OK, tv_str_to_uint32("4294967295", &u, nullptr));
    EXPECT_EQ(4294967295u, u);
    EXPECT_EQ(TV_ERANGE, tv_str_to_uint32("4294967296", &u, nullptr));
    EXPECT_EQ(TV_ERANGE, tv_str_to_uint32("-1", &u, nullptr));

    EXPECT_EQ(77, tv_str_to_int("77"));
    EXPECT_EQ(0, tv_str_to_int("2147483648"));
    EXPECT_EQ(0, tv_str_to_int("x"));
    EXPECT_EQ(INT64_C(4294967296), tv_str_to_int64("0x100000000"));
    EXPECT_EQ(0, tv_str_to_int64("nothing"));
}

TEST(Htonll, MostSignificantByteFirst) {
    uint64_t be = tv_htonll(UINT64_C(0x0102030405060708));
    unsigned char b[8];
    memcpy(b, &be, 8);
    for (int i = 0; i < 8; i++) EXPECT_EQ(i + 1, b[i]);
}

TEST(Base64Encode, StandardAndUrlSafe) {
    struct {
        std::string data;
        const char* standard;
        const char* url;
    } cases[] = {
        {"abc", "YWJj", "YWJj"},
        {"a", "YQ==", "YQ"},
        {"ab", "YWI=", "YWI"},
        {"abcd", "YWJjZA==", "YWJjZA"},
        {std::string("\xFB\xFF", 2), "+/8=", "-_8"},
        {std::string("\xFB\xEF\xBE", 3), "++++", "----"},
    };
    for (auto& c : cases) {
        char out[32];
        ASSERT_EQ(TV_OK, tv_base64_encode(c.data.data(), c.data.size(), out, sizeof out));
        EXPECT_STREQ(c.standard, out);
        ASSERT_EQ(TV_OK, tv_base64url_encode(c.data.data(), c.data.size(), out, sizeof out));
        EXPECT_STREQ(c.url, out);
    }
}

TEST(Base64Encode, OutputSizes) {
    char out[8];
    EXPECT_EQ(TV_EBUFFER, tv_base64_encode("a", 1, out, 4));  // "YQ==" needs the terminator too
    EXPECT_EQ(TV_OK, tv_base64_encode("a", 1, out, 5));
    EXPECT_EQ(TV_EBUFFER, tv_base64url_encode("a", 1, out, 2));
    EXPECT_EQ(TV_OK, tv_base64url_encode("a", 1, out, 3));
    EXPECT_STREQ("YQ", out);
    EXPECT_EQ(TV_EINVAL, tv_base64_encode("", 0, out, 0));
    EXPECT_EQ(TV_EINVAL, tv_base64url_encode("", 0, out, 0));
    strcpy(out, "junk");
    EXPECT_EQ(TV_OK, tv_base64_encode("", 0, out, 1));
    EXPECT_STREQ("", out);
}

TEST(Base64Decode, StrictStandard) {
    struct {
        const char* text;
        tv_err_t rc;
        std::string bytes;
    } cases[] = {
        {"YWJj", TV_OK, "abc"},      {"YQ==", TV_OK, "a"}, {"YWI=", TV_OK, "ab"},
        {"YWJjZA==", TV_OK, "abcd"}, {"", TV_OK, ""},      {"YWJ", TV_EINVAL, ""},  // not a multiple of 4
        {"Y===", TV_EINVAL, ""},                                                    // second character padding
        {"YW*j", TV_EINVAL, ""},                                                    // outside the alphabet
        {"-_8=", TV_EINVAL, ""},  // URL-safe characters are not standard
        {"====", TV_OK, ""},      // a padding quad ends the text
    };
    for (auto& c : cases) {
        unsigned char out[16];
        size_t n = 99;
        EXPECT_EQ(c.rc, tv_base64_decode_std(c.text, strlen(c.text), out, sizeof out, &n)) << c.text;
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.bytes, std::string((char*)out, n)) << c.text;
        }
    }
    unsigned char small[3];
    EXPECT_EQ(TV_EBUFFER, tv_base64_decode_std("YWJj", 4, small, sizeof small, nullptr));
}

TEST(Base64Decode, WhiteSpaceAndIllegalCharacters) {
    StderrLogScope log;
    unsigned char out[16];
    size_t n = 0;
    ASSERT_EQ(TV_OK, tv_str_base64_to_buf("YW Jj", 5, out, sizeof out, &n));
    EXPECT_EQ("abc", std::string((char*)out, n));
    ASSERT_EQ(TV_OK, tv_str_base64_to_buf("YW\r\n\tJj", 7, out, sizeof out, &n));
    EXPECT_EQ("abc", std::string((char*)out, n));

    StderrCapture cap;
    EXPECT_EQ(TV_EINVAL, tv_str_base64_to_buf("YW*Jj", 5, out, sizeof out, &n));
    EXPECT_NE(std::string::npos, cap.Take().find("tv_str_base64_to_buf(): illegal input char *"));
}

// The white-space-tolerant decoder checks and decodes in one pass; its answer
// must still be that of checking everything first: a stray character wins
// over a wrong length, a wrong length over too small an output, too small an
// output over misplaced padding, and text after a padding group is checked
// but not decoded.
TEST(Base64Decode, WhiteSpaceTolerantOrderOfFindings) {
    StderrLogScope log;
    struct {
        const char* text;
        size_t out_size;
        tv_err_t rc;
        std::string bytes;
    } cases[] = {
        {"YWJjYWJj YWJj*", 2, TV_EINVAL, ""},  // stray character after the room ran out
        {"YWJj YWJ", 2, TV_EINVAL, ""},        // wrong length beats small output
        {"Y===YWJj", 4, TV_EBUFFER, ""},       // small output beats misplaced padding
        {"Y===YWJj", 16, TV_EINVAL, ""},       // misplaced padding
        {"YQ== YWJj", 16, TV_OK, "a"},         // padding ends the data
        {"YQ==\r\n!!!!", 16, TV_EINVAL, ""},   // but what follows is still checked
        {"YWJj\nYWJj\nYWJj", 10, TV_OK, "abcabcabc"},
        {"YWJj\nYWJj\nYWJj", 9, TV_EBUFFER, ""},  // room for the bytes is not enough
        {"YW\tJj YWI=", 16, TV_OK, "abcab"},
        {"", 1, TV_OK, ""},
    };
    for (auto& c : cases) {
        unsigned char out[16];
        size_t n = 99;
        StderrCapture cap;
        EXPECT_EQ(c.rc, tv_str_base64_to_buf(c.text, strlen(c.text), out, c.out_size, &n)) << c.text;
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.bytes, std::string((char*)out, n)) << c.text;
        }
    }
}

TEST(Base64Decode, LenientSkipsAndPads) {
    struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"YW*Jj", "abc"}, {"Y W J j", "abc"}, {"YQ", "a"}, {"YQ==", "a"}, {"YWI", "ab"}, {"!!", ""},
    };
    for (auto& c : cases) {
        unsigned char out[16];
        size_t n = 99;
        ASSERT_EQ(TV_OK, tv_base64_decode_lenient(c.text, strlen(c.text), out, sizeof out, &n)) << c.text;
        EXPECT_EQ(c.bytes, std::string((char*)out, n)) << c.text;
    }
}

TEST(Base64Decode, UrlSafe) {
    struct {
        const char* text;
        tv_err_t rc;
        std::string bytes;
    } cases[] = {
        {"-_8", TV_OK, std::string("\xFB\xFF", 2)},
        {"YWJj", TV_OK, "abc"},
        {"YWJjZA", TV_OK, "abcd"},
        {"", TV_OK, ""},
        {"Y", TV_EINVAL, ""},
        {"YWJjZ", TV_EINVAL, ""},
        {"+/8", TV_EINVAL, ""},
        {"YQ==", TV_EINVAL, ""},
    };
    for (auto& c : cases) {
        unsigned char out[16];
        size_t n = 99;
        EXPECT_EQ(c.rc, tv_base64_decode(c.text, strlen(c.text), out, sizeof out, &n)) << c.text;
        if (c.rc == TV_OK) {
            EXPECT_EQ(c.bytes, std::string((char*)out, n)) << c.text;
        }
    }
    unsigned char out[2];
    EXPECT_EQ(TV_EBUFFER, tv_base64_decode("YWJj", 4, out, sizeof out, nullptr));
}

TEST(Base64, RoundTripEveryLength) {
    unsigned char data[40];
    for (size_t i = 0; i < sizeof data; i++) data[i] = (unsigned char)(i * 37 + 250);
    for (size_t len = 0; len <= sizeof data; len++) {
        char text[64];
        unsigned char back[64];
        size_t n = 0;
        ASSERT_EQ(TV_OK, tv_base64_encode(data, len, text, sizeof text));
        ASSERT_EQ(TV_OK, tv_base64_decode_std(text, strlen(text), back, sizeof back, &n));
        ASSERT_EQ(len, n);
        EXPECT_EQ(0, memcmp(data, back, len));
        ASSERT_EQ(TV_OK, tv_base64url_encode(data, len, text, sizeof text));
        ASSERT_EQ(TV_OK, tv_base64_decode(text, strlen(text), back, sizeof back, &n));
        ASSERT_EQ(len, n);
        EXPECT_EQ(0, memcmp(data, back, len));
    }
}

TEST(HexEncode, UpperCaseAndSize) {
    char out[5];
    const unsigned char b[] = {0x0A, 0xFF};
    ASSERT_EQ(TV_OK, tv_hex_encode(b, 2, out, sizeof out));
    EXPECT_STREQ("0AFF", out);
    EXPECT_EQ(TV_EBUFFER, tv_hex_encode(b, 2, out, 4));
}
