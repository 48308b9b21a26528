// Error names, descriptions and the errno mapping table.
#include <gtest/gtest.h>

#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tvplatform/tv_err.h"

// Pins the numbers, names and texts of the tv_err codes, and the conversions into them from errno
// and from getaddrinfo results. Names are read through tv_err_name, and texts through tv_err_desc,
// which returns a string, or tv_err_desc_r, which returns a code. System texts are compared with
// what strerror and gai_strerror give at run time, so no wording of the C library is fixed here.
TEST(ErrName, KnownAndUnknownCodes) {
    struct {
        tv_err_t code;
        const char* name;
    } cases[] = {{0, "OK"},
                 {2, "ENOENT"},
                 {7, "TV_UNKNOWN_ERRNO"},
                 {9, "TV_UNKNOWN_ERRNO"},
                 {267, "ENOTDIR"},
                 {10060, "ETIMEDOUT"},
                 {28677, "EBUFFER"},
                 {28695, "TV_UNKNOWN_ERRNO"},
                 {28711, "EUPLOADINPROGRESS"},
                 {28712, "ERR_END"},
                 {-1, "TV_UNKNOWN_ERRNO"}};
    for (auto& c : cases) EXPECT_STREQ(c.name, tv_err_name(c.code)) << c.code;
}

TEST(ErrDesc, OwnTextsAndCuts) {
    char buf[128];
    EXPECT_STREQ("End or directory reached", tv_err_desc(28678, buf, sizeof buf));
    EXPECT_STREQ("Insufficient buffer space", tv_err_desc(28677, buf, sizeof buf));

    char small[10];
    // The cut is reported as TV_EBUFFER, and the full-size call after it shows that the stored
    // text was not shortened by it.
    EXPECT_EQ(TV_EBUFFER, tv_err_desc_r(28677, small, sizeof small));
    EXPECT_STREQ("Insufficient buffer space", tv_err_desc(28677, buf, sizeof buf));
    // Ten bytes hold nine characters and the terminator, which leaves "Insuffici".
    tv_err_desc(28677, small, sizeof small);
    EXPECT_STREQ("Insuffici", small);
}

TEST(ErrDesc, CodesWithoutTextAndBadBuffers) {
    char buf[64];
    strcpy(buf, "untouched");
    // 28712 has a name, ERR_END, but no text. The fallback arrives through the return value alone
    // and the buffer keeps its old content, so a caller has to use the returned pointer.
    EXPECT_STREQ("Could not retrieve error message", tv_err_desc(28712, buf, sizeof buf));
    EXPECT_STREQ("untouched", buf);
    EXPECT_STREQ("Could not retrieve error message", tv_err_desc(28695, buf, sizeof buf));
    EXPECT_EQ(TV_EINVAL, tv_err_desc_r(2, nullptr, 10));
    EXPECT_EQ(TV_EINVAL, tv_err_desc_r(2, buf, 0));
}

// Codes that stand for a system error or a resolver result read the system's
// own text; the numbers and names stay the library's.
TEST(ErrDesc, SystemCodesReadTheSystemsText) {
    struct {
        tv_err_t code;
        int sys;
        const char* name;
    } sys_cases[] = {
        {TV_ENOENT, ENOENT, "ENOENT"},           {TV_EACCES, EACCES, "EACCES"},
        {TV_ENOTDIR, ENOTDIR, "ENOTDIR"},        {TV_EPATHMAX, ENAMETOOLONG, "EPATHMAX"},
        {TV_EWOULDBLOCK, EAGAIN, "EWOULDBLOCK"}, {TV_ECONNRESET, ECONNRESET, "ECONNRESET"},
        {TV_ETIMEDOUT, ETIMEDOUT, "ETIMEDOUT"},  {TV_ECONNREFUSED, ECONNREFUSED, "ECONNREFUSED"},
    };
    for (auto& c : sys_cases) {
        char buf[256];
        EXPECT_STREQ(strerror(c.sys), tv_err_desc(c.code, buf, sizeof buf)) << c.name;
        EXPECT_STREQ(c.name, tv_err_name(c.code));
        // Closes the circle for each row: ENAMETOOLONG maps to TV_EPATHMAX, whose text is again
        // the one strerror gives for ENAMETOOLONG.
        EXPECT_EQ(c.code, tv_err_from_errno(c.sys)) << c.name;
    }
    struct {
        tv_err_t code;
        int gai;
    } gai_cases[] = {{TV_EHOSTNOTFOUND, EAI_NONAME},
                     {TV_ETRYAGAIN, EAI_AGAIN},
                     {TV_ENORECOVERY, EAI_FAIL},
                     {TV_ETYPENOTFOUND, EAI_SERVICE},
                     {TV_ESOCKINVAL, EAI_BADFLAGS}};
    for (auto& c : gai_cases) {
        char buf[256];
        EXPECT_STREQ(gai_strerror(c.gai), tv_err_desc(c.code, buf, sizeof buf)) << c.code;
        EXPECT_EQ(c.code, tv_err_from_gai(c.gai)) << c.code;
    }
    // Every system-range code the names table knows has a text.
    for (tv_err_t code = 1; code < TV_EOWN_BASE; code++) {
        // Numbers without a name, such as 7 and 9, are gaps and are skipped. A code added to the
        // names table without a text fails below.
        if (strcmp(tv_err_name(code), "TV_UNKNOWN_ERRNO") == 0) continue;
        char buf[256];
        EXPECT_EQ(TV_OK, tv_err_desc_r(code, buf, sizeof buf)) << tv_err_name(code);
        EXPECT_GT(strlen(buf), 0u) << tv_err_name(code);
    }
    // A cut system text still says so.
    char small[6];
    // Six bytes leave room for five characters and the terminator, so the expected value is the
    // first five characters of the system's text.
    EXPECT_EQ(TV_EBUFFER, tv_err_desc_r(TV_ENOENT, small, sizeof small));
    EXPECT_EQ(std::string(strerror(ENOENT)).substr(0, 5), small);
}

// Several threads reading texts at once each get whole, right texts.
TEST(ErrDesc, TextsFromSeveralThreads) {
    // Copied into strings before the threads start, because strerror may return a buffer that a
    // later call overwrites.
    const std::string want_a = strerror(ENOENT), want_b = strerror(ECONNRESET);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                char buf[256];
                // Even and odd threads start on different codes and each then alternates, so the
                // two texts are likely to be asked for at the same moment and a shared buffer
                // would show up as a mix.
                bool a = (i + t) % 2 == 0;
                tv_err_desc(a ? TV_ENOENT : TV_ECONNRESET, buf, sizeof buf);
                // Counted in an atomic and checked once after the joins, which keeps the threads
                // free of test macros.
                if (buf != (a ? want_a : want_b)) wrong++;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(0, wrong.load());
}

// At most one line end comes off: "two\n\n" keeps its first newline. The two-character inputs
// "\r\n" and "a\n" come back unchanged.
TEST(ErrDesc, LineEndTrimming) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"Access is denied.\r\n", "Access is denied."},
                 {"text\n", "text"},
                 {"\r\n", "\r\n"},
                 {"a\n", "a\n"},
                 {"plain", "plain"},
                 {"two\n\n", "two\n"}};
    for (auto& c : cases) {
        char buf[64];
        // The trim edits its argument in place, so the literal is first copied into writable
        // memory.
        strcpy(buf, c.in);
        tv_err_trim_line_end(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

// The expected codes are plain numbers and not TV_ constants, so renumbering a constant makes a
// row fail.
TEST(ErrMapping, ErrnoTable) {
    struct {
        int e;
        tv_err_t code;
    } cases[] = {{0, 0},
                 {ENOENT, 2},
                 {EEXIST, 183},
                 {ENOTDIR, 267},
                 {ETIMEDOUT, 10060},
                 {ENOTCONN, 10057},
                 {ECONNREFUSED, 10061},
                 {EINVAL, 22},
                 {ENAMETOOLONG, 206},
                 {ENOTEMPTY, 145},
                 {EACCES, 5},
                 {EMFILE, 4},
                 {EAGAIN, 10035},
                 {ENOMEM, 8},
                 {ENOSPC, 14},
                 {EINTR, 10004}};
    for (auto& c : cases) EXPECT_EQ(c.code, tv_err_from_errno(c.e)) << c.e;
    // An interrupted call keeps a code of its own, apart from "too many open files".
    EXPECT_NE(tv_err_from_errno(EINTR), tv_err_from_errno(EMFILE));
    errno = ENOENT;
    EXPECT_EQ(2, tv_err_last());
    // With errno at 0, tv_err_last still answers with an error, so its result here cannot be taken
    // for the OK code 0.
    errno = 0;
    EXPECT_EQ(TV_EIO, tv_err_last());
}

// A name that resolves to no address keeps a code of its own instead of
// falling through to the last system error or an internal error.
TEST(ErrMapping, ResolverResultsWithoutAddress) {
    struct {
        int gai;
        tv_err_t code;
    } cases[] = {
        {EAI_NONAME, 11001},
#ifdef EAI_NODATA
        {EAI_NODATA, 11004},
#endif
#ifdef EAI_ADDRFAMILY
        {EAI_ADDRFAMILY, 11004},
#endif
    };
    for (auto& c : cases) {
        // Clearing errno makes a fall-through visible: tv_err_last would then give TV_EIO, which
        // matches no row.
        errno = 0;
        EXPECT_EQ(c.code, tv_err_from_gai(c.gai)) << c.gai;
    }
    EXPECT_STREQ("ENODATA", tv_err_name(11004));
}
