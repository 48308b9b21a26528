// URL object: parsing and recomposing by component mask, component getters
// and setters, path appends, building from parts, query and user-info
// splitting, the scheme test and resolving a file path against a base.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tvplatform/tv_url.h"

namespace {

// Has every component, with escapes in the user name and the path, so a compose that lost a part
// or decoded an escape would not give this text back.
const char kFull[] = "http://us%20er:pw@host.example:8080/a/b%20c?x=1&y=2#frag";

// The composed text is the caller's to release with free. A null result becomes "<null>", as a
// std::string must not be built from a null pointer.
std::string Compose(const tv_url* u, unsigned mask) {
    char* text = nullptr;
    EXPECT_EQ(TV_OK, tv_url_compose(u, mask, &text));
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// Takes over a string returned by a getter and frees it. An absent component comes back as
// "<null>" and a present but empty one as "", so tests can tell them apart.
std::string Take(char* text) {
    std::string s = text ? text : "<null>";
    free(text);
    return s;
}

// Owns a parsed record for the length of a test.
struct Url {
    tv_url u;
    // The parsed record may point into the text, which must therefore outlive it. Without a text
    // the record is only initialised, which is enough for the destructor to clear it.
    explicit Url(const char* text = nullptr) {
        tv_url_init(&u);
        if (text) {
            EXPECT_EQ(TV_OK, tv_url_parse(&u, text)) << text;
        }
    }
    ~Url() { tv_url_clear(&u); }
};

}  // namespace

TEST(UrlCompose, MaskSelectsComponentsAndLeavesRecordIntact) {
    Url url(kFull);
    struct {
        unsigned mask;
        const char* text;
    } cases[] = {
        {TV_URL_ALL, kFull},
        {TV_URL_SCHEME | TV_URL_HOST | TV_URL_PORT | TV_URL_PATH, "http://host.example:8080/a/b%20c"},
        {TV_URL_SCHEME | TV_URL_HOST, "http://host.example"},
        {TV_URL_HOST | TV_URL_USERINFO, "//us%20er:pw@host.example"},
        {TV_URL_USERINFO | TV_URL_PORT, ""},  // neither is written without a host
        {TV_URL_PATH | TV_URL_QUERY, "a/b%20c?x=1&y=2"},
        {TV_URL_QUERY | TV_URL_FRAGMENT, "?x=1&y=2#frag"},
        {0, ""},
    };
    for (auto& c : cases) EXPECT_EQ(c.text, Compose(&url.u, c.mask)) << c.mask;
    // The full text is composed again after each mask, so a compose that dropped a component from
    // the record, and not just from its output, is caught at the mask that did it.
    for (unsigned mask = 0; mask <= TV_URL_ALL; mask++) {
        char* t = nullptr;
        ASSERT_EQ(TV_OK, tv_url_compose(&url.u, mask, &t));
        free(t);
        ASSERT_EQ(kFull, Compose(&url.u, TV_URL_ALL)) << "after mask " << mask;
    }
}

// Composing only reads the record: a record on a read-only page composes
// every mask (a write would fault), and its bytes stay as they were.
TEST(UrlCompose, RecordIsNeverWritten) {
    const long page = sysconf(_SC_PAGESIZE);
    // Protection works on whole pages, so the record has to fit on the single page that is mapped
    // below.
    ASSERT_GE(page, static_cast<long>(sizeof(tv_url)));
    void* mem = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mem);
    auto* rec = static_cast<tv_url*>(mem);
    tv_url_init(rec);
    ASSERT_EQ(TV_OK, tv_url_parse(rec, kFull));
    // The record now holds its own copies of the text. Any allocation has to happen here, while
    // the page can still be written.
    ASSERT_EQ(TV_OK, tv_url_make_owner(rec));
    unsigned char before[sizeof(tv_url)];
    memcpy(before, rec, sizeof before);
    // From here on a write to the record stops the test with a fault, which catches even a change
    // that is undone before the call returns and that the byte comparison would miss.
    ASSERT_EQ(0, mprotect(mem, static_cast<size_t>(page), PROT_READ));
    for (unsigned mask = 0; mask <= TV_URL_ALL; mask++) {
        char* t = nullptr;
        ASSERT_EQ(TV_OK, tv_url_compose(rec, mask, &t)) << mask;
        free(t);
    }
    EXPECT_EQ(kFull, Compose(rec, TV_URL_ALL));
    EXPECT_EQ(0, memcmp(before, rec, sizeof before));
    // Clearing writes to the record, so the page must be writable again first, and the record must
    // be cleared before its page is unmapped.
    ASSERT_EQ(0, mprotect(mem, static_cast<size_t>(page), PROT_READ | PROT_WRITE));
    tv_url_clear(rec);
    munmap(mem, static_cast<size_t>(page));
}

// Two threads composing one record with different masks each get their own
// text every time.
TEST(UrlCompose, TwoThreadsComposeOneRecord) {
    Url url(kFull);
    unsigned char before[sizeof(tv_url)];
    memcpy(before, &url.u, sizeof before);
    // Each thread counts its own failures in its own job, so the counters need no lock; they are
    // read only after both joins.
    struct Job {
        unsigned mask;
        std::string want;
        int wrong = 0;
    } jobs[] = {{TV_URL_SCHEME | TV_URL_HOST, "http://host.example"}, {TV_URL_PATH | TV_URL_QUERY, "a/b%20c?x=1&y=2"}};
    std::vector<std::thread> threads;
    for (auto& job : jobs) {
        threads.emplace_back([&url, &job] {
            for (int i = 0; i < 5000; i++) {
                char* t = nullptr;
                // Any result but the thread's own text counts as wrong, including the text that
                // belongs to the other mask.
                if (tv_url_compose(&url.u, job.mask, &t) != TV_OK || !t || job.want != t) job.wrong++;
                free(t);
            }
        });
    }
    for (auto& th : threads) th.join();
    for (auto& job : jobs) EXPECT_EQ(0, job.wrong) << job.want;
    EXPECT_EQ(0, memcmp(before, &url.u, sizeof before));
    EXPECT_EQ(kFull, Compose(&url.u, TV_URL_ALL));
}

TEST(UrlCompose, IntoBuffersCutAndReport) {
    Url url("http://h/p");
    char buf[64];
    EXPECT_EQ(TV_OK, tv_url_to_buffer(buf, &url.u, sizeof buf));
    EXPECT_STREQ("http://h/p", buf);
    // The capacity includes the terminator: 5 leaves room for the 4 characters of "http", and the
    // cut text is still terminated.
    EXPECT_EQ(TV_EBUFFER, tv_url_compose_into(buf, &url.u, 5, TV_URL_ALL));
    EXPECT_STREQ("http", buf);
    // With capacity 0 not even the terminator fits, so this is a bad argument and not a cut.
    EXPECT_EQ(TV_EINVAL, tv_url_compose_into(buf, &url.u, 0, TV_URL_ALL));

    // The position goes in as the place to write and comes out at the new terminator: 3 + 10
    // characters = 13.
    size_t pos = 3;
    memcpy(buf, "id=", 3);
    EXPECT_EQ(TV_OK, tv_url_to_buffer_at(buf, &url.u, sizeof buf, &pos));
    EXPECT_STREQ("id=http://h/p", buf);
    EXPECT_EQ(13u, pos);
}

TEST(UrlParse, BadTextLeavesZeroedRecord) {
    const char* bad[] = {"http://[::1/x", "http://h:port/", "a b://x"};
    tv_url zero;
    memset(&zero, 0, sizeof zero);
    for (const char* text : bad) {
        tv_url u;
        // The record is filled with junk and not initialised, so the all-zero result must come
        // from the failing parse itself.
        memset(&u, 0x5A, sizeof u);
        EXPECT_EQ(TV_EINVAL, tv_url_parse(&u, text)) << text;
        EXPECT_EQ(0, memcmp(&zero, &u, sizeof u)) << text;
    }
    tv_url u;
    tv_url_init(&u);
    EXPECT_EQ(TV_EINVAL, tv_url_set(&u, nullptr));
}

// Three uriparser errors have codes of their own, and the other two tried here both map to
// TV_ERANGE.
TEST(UrlParse, ErrorMapping) {
    struct {
        int uri;
        tv_err_t code;
    } cases[] = {{URI_SUCCESS, 0},
                 {URI_ERROR_SYNTAX, TV_EINVAL},
                 {URI_ERROR_MALLOC, TV_ENOMEM},
                 {URI_ERROR_OUTPUT_TOO_LARGE, TV_EBUFFER},
                 {URI_ERROR_NULL, TV_ERANGE},
                 {URI_ERROR_NOT_IMPLEMENTED, TV_ERANGE}};
    for (auto& c : cases) EXPECT_EQ(c.code, tv_url_error(c.uri)) << c.uri;
}

TEST(UrlComponents, GettersAndAbsentParts) {
    Url full(kFull);
    EXPECT_EQ("http", Take(tv_url_get_scheme(&full.u)));
    EXPECT_EQ("us%20er:pw", Take(tv_url_get_userinfo(&full.u)));
    EXPECT_EQ("host.example", Take(tv_url_get_host(&full.u)));
    EXPECT_EQ(12u, tv_url_host_length(&full.u));
    EXPECT_EQ("8080", Take(tv_url_get_port(&full.u)));
    // The path comes back without its leading slash, and lengths count the escaped text: "a/b%20c"
    // is 7 characters.
    EXPECT_EQ("a/b%20c", Take(tv_url_get_path(&full.u)));
    EXPECT_EQ(7u, tv_url_path_length(&full.u));
    EXPECT_EQ("x=1&y=2", Take(tv_url_get_query(&full.u)));
    EXPECT_EQ(7u, tv_url_query_length(&full.u));
    EXPECT_EQ("frag", Take(tv_url_get_fragment(&full.u)));
    EXPECT_TRUE(tv_url_has_userinfo(&full.u) && tv_url_has_host(&full.u) && tv_url_has_path(&full.u) &&
                tv_url_has_query(&full.u));

    // Here "x" is the path, so scheme and path are present and the other components are absent.
    Url bare("mailto:x");
    EXPECT_FALSE(tv_url_has_userinfo(&bare.u));
    EXPECT_FALSE(tv_url_has_host(&bare.u));
    EXPECT_FALSE(tv_url_has_query(&bare.u));
    EXPECT_EQ(nullptr, tv_url_fragment_first(&bare.u));
    EXPECT_EQ("<null>", Take(tv_url_get_port(&bare.u)));
    char buf[8] = "junk";
    // Copying an absent host is no error: it gives TV_OK and an empty string, replacing what was
    // in the buffer.
    EXPECT_EQ(TV_OK, tv_url_host_to_buffer(buf, &bare.u, sizeof buf));
    EXPECT_STREQ("", buf);
}

TEST(UrlComponents, BufferGetterSizes) {
    // "abcdef" needs 6 characters and a terminator, so 6 is one byte too small and 7 is the
    // smallest capacity that succeeds.
    Url url("http://abcdef:99/p/q");
    struct {
        size_t cap;
        tv_err_t rc;
        const char* text;
    } cases[] = {{4, TV_EBUFFER, "abc"}, {6, TV_EBUFFER, "abcde"}, {7, TV_OK, "abcdef"}, {64, TV_OK, "abcdef"}};
    for (auto& c : cases) {
        char buf[64];
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(c.rc, tv_url_host_to_buffer(buf, &url.u, c.cap)) << c.cap;
        EXPECT_STREQ(c.text, buf) << c.cap;
        // The byte just past the capacity must keep its filler; for the full 64 bytes there is
        // none, so the last byte of the array is checked.
        EXPECT_EQ('Z', buf[c.cap < 63 ? c.cap : 63]) << "wrote past the capacity " << c.cap;
    }
    char buf[8];
    EXPECT_EQ(TV_EINVAL, tv_url_host_to_buffer(buf, &url.u, 0));
    EXPECT_EQ(TV_EINVAL, tv_url_host_to_buffer(nullptr, &url.u, 8));
    EXPECT_EQ(TV_EBUFFER, tv_url_port_to_buffer(buf, &url.u, 2));
    EXPECT_STREQ("9", buf);

    // path at an offset: appended after what is there, cut at the capacity
    char out[16] = "pre:";
    size_t pos = 4;
    EXPECT_EQ(TV_OK, tv_url_path_to_buffer_at(out, &url.u, sizeof out, &pos));
    EXPECT_STREQ("pre:p/q", out);
    EXPECT_EQ(7u, pos);
    pos = 4;
    // The capacity is that of the whole buffer, not of the space after the position: 4 characters
    // kept, 2 of the path and the terminator make 7.
    EXPECT_EQ(TV_EBUFFER, tv_url_path_to_buffer_at(out, &url.u, 7, &pos));
    EXPECT_STREQ("pre:p/", out);

    Url nopath("http://h");
    pos = 4;
    // The text after position 4 must go: with no path to append, the call still writes a
    // terminator at the position and cuts off "xyz".
    strcpy(out, "pre:xyz");
    EXPECT_EQ(TV_OK, tv_url_path_to_buffer_at(out, &nopath.u, sizeof out, &pos));
    EXPECT_STREQ("pre:", out);
    EXPECT_EQ(4u, pos);
}

TEST(UrlComponents, SettersOnOwnedAndBorrowedRecords) {
    // The first round runs on a record that borrows its text, the second on one that owns copies;
    // both must compose the same.
    for (int owner = 0; owner < 2; owner++) {
        // Starts from a numeric host because uriparser keeps a parsed IPv4 address beside the host
        // text; the new name must replace both, or the old address would be printed.
        Url url("http://10.0.0.1:80/p?q#f");
        if (owner) {
            ASSERT_EQ(TV_OK, tv_url_make_owner(&url.u));
        }
        std::string host = "example.org";
        // A length of 0 with a text means the whole string up to its terminator.
        ASSERT_EQ(TV_OK, tv_url_set_host(&url.u, host.c_str(), 0));
        ASSERT_EQ(TV_OK, tv_url_set_scheme(&url.u, "https", 0));
        ASSERT_EQ(TV_OK, tv_url_set_port(&url.u, "", 0));  // empty, still present
        ASSERT_EQ(TV_OK, tv_url_set_query(&url.u, "a=b", 0));
        ASSERT_EQ(TV_OK, tv_url_set_fragment(&url.u, nullptr, 0));
        ASSERT_EQ(TV_OK, tv_url_set_userinfo(&url.u, "me", 0));
        // The empty port keeps its colon. The fragment set to null still leaves a "#", so here
        // null empties the component and does not remove it.
        EXPECT_EQ("https://me@example.org:/p?a=b#", Compose(&url.u, TV_URL_ALL)) << owner;
        // an owning record copied the text; a borrowing one points into it
        EXPECT_EQ(!owner, url.u.hostText.first == host.c_str()) << owner;
    }
}

TEST(UrlPath, AppendSegments) {
    // Doubled slashes collapse but a trailing one is kept, and a later append goes on after it:
    // "a/b/" and "c" give "a/b/c". With normalising, x/y/../../z becomes z. For "s:" the path
    // getter returns "abs" although the composed text shows "/abs", because the leading slash is
    // not part of the path text.
    struct {
        const char* start;
        std::vector<std::pair<const char*, int>> appends;
        const char* path;
        const char* text;
    } cases[] = {
        {"http://h", {{"a//b/", 0}}, "a/b/", "http://h/a/b/"},
        {"http://h", {{"a//b/", 0}, {"c", 0}}, "a/b/c", "http://h/a/b/c"},
        {"http://h/x", {{"/y z", TV_URL_APPEND_ESCAPE}}, "x/y%20z", "http://h/x/y%20z"},
        {"http://h/x", {{"y/../../z", TV_URL_APPEND_NORMALIZE}}, "z", "http://h/z"},
        {"http://h", {{"", 0}}, "", "http://h/"},
        {"http://h/d/", {{"/", 0}}, "d/", "http://h/d/"},
        {"s:", {{"/abs", 0}}, "abs", "s:/abs"},
        {"s:", {{"rel", 0}}, "rel", "s:rel"},
    };
    for (auto& c : cases) {
        Url url(c.start);
        for (auto& a : c.appends) ASSERT_EQ(TV_OK, tv_url_append_path(&url.u, a.first, a.second)) << c.start;
        EXPECT_EQ(c.path, Take(tv_url_get_path(&url.u))) << c.start;
        EXPECT_EQ(c.text, Compose(&url.u, TV_URL_ALL)) << c.start;
    }
    Url url("http://h");
    EXPECT_EQ(TV_EINVAL, tv_url_append_path(&url.u, nullptr, 0));
    EXPECT_EQ(TV_EINVAL, tv_url_append_path(nullptr, "a", 0));

    // after appending, the record no longer depends on the parsed text
    char* text = strdup("http://h/base?q=1");
    tv_url u;
    ASSERT_EQ(TV_OK, tv_url_parse(&u, text));
    ASSERT_EQ(TV_OK, tv_url_append_path(&u, "more", 0));
    // Overwritten before it is freed, so a pointer still left into the old text would show up as X
    // characters. The query is checked as well, although only the path was changed.
    memset(text, 'X', strlen(text));
    free(text);
    EXPECT_EQ("http://h/base/more?q=1", Compose(&u, TV_URL_ALL));
    tv_url_clear(&u);
}

TEST(UrlBuild, FromParts) {
    // A null key ends the list. A null value writes the key alone, without "=", and the pairs are
    // joined with ";", so "&" inside a value is escaped as %26.
    tv_url_pair pairs[] = {{"a", "1"}, {"b", nullptr}, {"c d", "e&f"}, {nullptr, nullptr}};
    // A list that ends at once adds no "?" to the result.
    tv_url_pair none[] = {{nullptr, nullptr}};
    struct {
        const char *scheme, *user, *password, *host, *port, *path;
        const tv_url_pair* pairs;
        const char* fragment;
        const char* text;
    } cases[] = {
        {"http", "us er", "p:w", "h", "81", "/dir/f x", pairs, "f g",
         "http://us%20er:p%3Aw@h:81/dir/f%20x?a=1;b;c%20d=e%26f#f%20g"},
        {"file", nullptr, nullptr, nullptr, nullptr, "/tmp/x", nullptr, nullptr, "file:///tmp/x"},
        {"redis", "u", nullptr, nullptr, nullptr, nullptr, none, nullptr, "redis://u@"},
        {"mailto", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "top", "mailto:#top"},
    };
    for (auto& c : cases) {
        tv_url u;
        ASSERT_EQ(TV_OK, tv_url_build(&u, 0, c.scheme, c.user, c.password, c.host, c.port, c.path, c.pairs, c.fragment))
            << c.text;
        EXPECT_TRUE(u.owner);
        EXPECT_EQ(c.text, Compose(&u, TV_URL_ALL));
        tv_url_clear(&u);
    }
    tv_url u;
    // The scheme is required; a host alone is refused.
    EXPECT_EQ(TV_EINVAL, tv_url_build(&u, 0, nullptr, nullptr, nullptr, "h", nullptr, nullptr, nullptr, nullptr));

    // a normalise mask applies to the built record
    ASSERT_EQ(TV_OK, tv_url_build(&u, TV_URL_SCHEME | TV_URL_HOST | TV_URL_PATH, "HTTP", nullptr, nullptr, "EXAMPLE",
                                  nullptr, "a/./b/../c", nullptr, nullptr));
    // Scheme and host are lowered to small letters, and in the path "./" disappears while "b/.."
    // cancels out, leaving a/c.
    EXPECT_EQ("http://example/a/c", Compose(&u, TV_URL_ALL));
    tv_url_clear(&u);
}

TEST(UrlUserinfo, MakeAndSplit) {
    char* made = nullptr;
    ASSERT_EQ(TV_OK, tv_url_userinfo_make(&made, "us er", "p:w@"));
    // The colon in the password becomes %3A, so the only bare colon left is the separator that a
    // later split looks for.
    EXPECT_EQ("us%20er:p%3Aw%40", Take(made));
    ASSERT_EQ(TV_OK, tv_url_userinfo_make(&made, "only", nullptr));
    EXPECT_EQ("only", Take(made));
    ASSERT_EQ(TV_OK, tv_url_userinfo_make(&made, nullptr, nullptr));
    // With neither part given the call succeeds and yields null, not an empty string.
    EXPECT_EQ(nullptr, made);

    // The split happens at the first colon and before decoding, so "p:w" keeps its colon and
    // "%3A%41" becomes ":A". A "+" stays a plus here. No colon at all gives a null password, while
    // ":" gives two empty strings.
    struct {
        const char* text;
        const char* user;
        const char* password;
    } cases[] = {
        {"us%20er:p:w", "us er", "p:w"},
        {"a+b:%3A%41", "a+b", ":A"},
        {"nocolon", "nocolon", nullptr},
        {":", "", ""},
    };
    for (auto& c : cases) {
        char *user = nullptr, *pw = nullptr;
        ASSERT_EQ(TV_OK, tv_url_userinfo_split(&user, &pw, c.text)) << c.text;
        EXPECT_STREQ(c.user, user) << c.text;
        if (c.password)
            EXPECT_STREQ(c.password, pw) << c.text;
        else
            EXPECT_EQ(nullptr, pw) << c.text;
        free(user);
        free(pw);
    }
    char* pw = nullptr;
    // A caller who wants only the password may pass null for the user.
    EXPECT_EQ(TV_OK, tv_url_userinfo_split(nullptr, &pw, "u:secret"));
    EXPECT_EQ("secret", Take(pw));
}

TEST(UrlQuery, SplitPairs) {
    // Pairs keep their order in the text. "+" and escapes are decoded, and a key without "=" gets
    // a null value. The text form takes a whole URL or a bare query: "k=v&w=%20" has no "?" and is
    // read from its start.
    struct {
        const char* text;
        bool from_text;
        std::vector<std::pair<std::string, std::string>> pairs;
    } cases[] = {
        {"http://h/p?a=1&b=x+y&c", false, {{"a", "1"}, {"b", "x y"}, {"c", "<null>"}}},
        {"http://h/p?k=%41", true, {{"k", "A"}}},
        {"k=v&w=%20", true, {{"k", "v"}, {"w", " "}}},
    };
    for (auto& c : cases) {
        tv_url_query* list = nullptr;
        Url url;
        if (c.from_text) {
            ASSERT_EQ(TV_OK, tv_url_query_split_text(&list, c.text)) << c.text;
        } else {
            ASSERT_EQ(TV_OK, tv_url_parse(&url.u, c.text));
            ASSERT_EQ(TV_OK, tv_url_query_split(&list, &url.u)) << c.text;
        }
        std::vector<std::pair<std::string, std::string>> got;
        for (tv_url_query* q = list; q; q = q->next) got.emplace_back(q->key, q->value ? q->value : "<null>");
        EXPECT_EQ(c.pairs, got) << c.text;
        // Frees the entire list and resets the caller's pointer to null.
        tv_url_node_free(&list);
        EXPECT_EQ(nullptr, list);
    }
    Url noq("http://h/p");
    // Starts as a non-null marker so that the test can see the split set it to null for a URL
    // without a query.
    tv_url_query* list = reinterpret_cast<tv_url_query*>(1);
    EXPECT_EQ(TV_OK, tv_url_query_split(&list, &noq.u));
    EXPECT_EQ(nullptr, list);
}

TEST(UrlText, SchemeDetection) {
    struct {
        const char* text;
        int has;
    } cases[] = {
        {"http://host", 1}, {"drex://h/p", 1},  {"C:/dir", 0},         {"C:\\dir", 0},    {"mailto:a/b", 0},
        {"news:comp", 1},   {"x+y.z-1://h", 1}, {"1abc://h", 0},       {"ab:/single", 0}, {"ab://", 0},
        {"ab:x//y", 1},     {"ab:x:/y", 0},     {"no colon here/", 0}, {"a b://h", 0},    {"", 0},
    };
    for (auto& c : cases) EXPECT_EQ(c.has, tv_url_has_scheme(c.text)) << c.text;
    EXPECT_EQ(0, tv_url_has_scheme(nullptr));
}

TEST(UrlText, EscapeAndUnescape) {
    char buf[64];
    char* end = tv_url_escape(buf, "a b\n+/~");
    EXPECT_STREQ("a%20b%0A%2B%2F~", buf);
    // The returned pointer is the address of the terminator, so a caller can go on writing from
    // there.
    EXPECT_EQ(buf + strlen(buf), end);
    // Only the first 4 characters are read, "abc" and the space, which need not be terminated at
    // that point.
    end = tv_url_escape_range(buf, "abc def", 4);
    EXPECT_STREQ("abc%20", buf);

    // An array and not a literal, because the decoding is done in place; the result is never
    // longer than the input.
    char text[] = "a%20b+c%0Ad";
    EXPECT_EQ(TV_OK, tv_url_unescape(text));
    // The plus is left alone, in contrast to the query split, which turns it into a space.
    EXPECT_STREQ("a b+c\nd", text);
    EXPECT_EQ(TV_EINVAL, tv_url_unescape(nullptr));
}

TEST(UrlResolve, FileAgainstBase) {
    // The base path counts as a directory even without a trailing slash, and a leading slash in
    // the file does not go back to the root: /dir/sub and "/a b/c.txt" join as
    // /dir/sub/a%20b/c.txt. The base keeps its query and fragment. Extra ".." steps stop at the
    // root, so "../../up" under /root/ gives /up.
    struct {
        const char* base;
        const char* file;
        const char* text;
    } cases[] = {
        {"http://h/dir/sub?q=1#f", "/a b/c.txt", "http://h/dir/sub/a%20b/c.txt?q=1#f"},
        {"http://h/dir/", "x/../y", "http://h/dir/y"},
        {"http://h", "f", "http://h/f"},
        {"https://h:8443/root/", "../../up", "https://h:8443/up"},
    };
    for (auto& c : cases) {
        char buf[128];
        EXPECT_EQ(TV_OK, tv_url_resolve_file(c.base, c.file, buf, sizeof buf)) << c.base << " + " << c.file;
        EXPECT_STREQ(c.text, buf);
    }
    char small[10];
    EXPECT_EQ(TV_EBUFFER, tv_url_resolve_file("http://h/d/", "file", small, sizeof small));
    // Ten bytes hold the first 9 characters of the result and a terminator.
    EXPECT_STREQ("http://h/", small);
    EXPECT_EQ(TV_EINVAL, tv_url_resolve_file("http://[bad", "f", small, sizeof small));
}
