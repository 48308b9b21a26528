// Error names, descriptions and the errno mapping table.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tvplatform/tv_err.h"

TEST(ErrName, KnownAndUnknownCodes) {
    struct {
        tv_err_t code;
        const char* name;
    } cases[] = {{0, "OK"},        {2, "ENOENT"},         {7, "TV_UNKNOWN_ERRNO"}, {9, "TV_UNKNOWN_ERRNO"},
                 {267, "ENOTDIR"}, {10060, "ETIMEDOUT"},  {28677, "EBUFFER"},      {28695, "TV_UNKNOWN_ERRNO"},
                 {28711, "EUPLOADINPROGRESS"},             {28712, "ERR_END"},      {-1, "TV_UNKNOWN_ERRNO"}};
    for (auto& c : cases) EXPECT_STREQ(c.name, tv_err_name(c.code)) << c.code;
}

TEST(ErrDesc, OwnTextsAndCuts) {
    char buf[128];
    EXPECT_STREQ("End or directory reached", tv_err_desc(28678, buf, sizeof buf));
    EXPECT_STREQ("Insufficient buffer space", tv_err_desc(28677, buf, sizeof buf));

    char small[10];
    EXPECT_EQ(TV_EBUFFER, tv_err_desc_r(28677, small, sizeof small));
    EXPECT_STREQ("Insufficient buffer space", tv_err_desc(28677, buf, sizeof buf));
    tv_err_desc(28677, small, sizeof small);
    EXPECT_STREQ("Insuffici", small);
}

TEST(ErrDesc, CodesWithoutTextAndBadBuffers) {
    char buf[64];
    strcpy(buf, "untouched");
    EXPECT_STREQ("Could not retrieve error message", tv_err_desc(28712, buf, sizeof buf));
    EXPECT_STREQ("untouched", buf);
    EXPECT_STREQ("Could not retrieve error message", tv_err_desc(28695, buf, sizeof buf));
    EXPECT_EQ(TV_EINVAL, tv_err_desc_r(2, nullptr, 10));
    EXPECT_EQ(TV_EINVAL, tv_err_desc_r(2, buf, 0));
    EXPECT_STREQ("The directory name is invalid.", tv_err_desc(267, buf, sizeof buf));
}

TEST(ErrDesc, LineEndTrimming) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {{"Access is denied.\r\n", "Access is denied."}, {"text\n", "text"}, {"\r\n", "\r\n"},
                 {"a\n", "a\n"},                                  {"plain", "plain"}, {"two\n\n", "two\n"}};
    for (auto& c : cases) {
        char buf[64];
        strcpy(buf, c.in);
        tv_err_trim_line_end(buf);
        EXPECT_STREQ(c.out, buf) << c.in;
    }
}

TEST(ErrMapping, ErrnoTable) {
    struct {
        int e;
        tv_err_t code;
    } cases[] = {{0, 0},           {ENOENT, 2},         {EEXIST, 183},        {ENOTDIR, 267},
                 {ETIMEDOUT, 10060}, {ENOTCONN, 10057}, {ECONNREFUSED, 10061}, {EINVAL, 22},
                 {ENAMETOOLONG, 206}, {ENOTEMPTY, 145}, {EACCES, 5},          {EMFILE, 4},
                 {EAGAIN, 10035},   {ENOMEM, 8},        {ENOSPC, 14},         {EINTR, 10004}};
    for (auto& c : cases) EXPECT_EQ(c.code, tv_err_from_errno(c.e)) << c.e;
    // An interrupted call keeps a code of its own, apart from "too many open files".
    EXPECT_NE(tv_err_from_errno(EINTR), tv_err_from_errno(EMFILE));
    errno = ENOENT;
    EXPECT_EQ(2, tv_err_last());
    errno = 0;
    EXPECT_EQ(TV_EIO, tv_err_last());
}

// A name that resolves to no address keeps a code of its own instead of
// falling through to the last system error or an internal error.
TEST(ErrMapping, ResolverResultsWithoutAddress) {
    struct {
        int gai;
        tv_err_t code;
    } cases[] = {{EAI_NONAME, 11001},
#ifdef EAI_NODATA
                 {EAI_NODATA, 11004},
#endif
#ifdef EAI_ADDRFAMILY
                 {EAI_ADDRFAMILY, 11004},
#endif
    };
    for (auto& c : cases) {
        errno = 0;
        EXPECT_EQ(c.code, tv_err_from_gai(c.gai)) << c.gai;
    }
    EXPECT_STREQ("ENODATA", tv_err_name(11004));
}
