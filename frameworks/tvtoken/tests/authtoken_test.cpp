// Transfer tokens against tokens of the test issuer: identification, heads
// opened against a session, digest and path-list chunks, and malformed input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "authtoken_priv.h"

using Tavela::Testing::TokenIssuer;
using Tavela::Testing::TokenSpec;

namespace {

// The issuer in nearly all tests encrypts with this text and open() uses it by default, so a test
// that wants a key mismatch has to pass another key by name.
const char* const kKey = "secret key text";
// Expiry times are written relative to this second. With an hour added it is 1800003600, which
// still fits the 32-bit expiry field of a token.
const long long kNow = 1800000000;

// A plain function, since the library takes its time source as a function pointer and a capturing
// lambda would not convert to one.
long long fixedNow() { return kNow; }

// Fixes the clock of expiry checks for one test.
struct FixedClock {
    FixedClock() { authtoken_set_time_source(fixedNow); }
    // Passing null withdraws fixedNow, so the frozen time does not carry over into tests that run
    // later in the same process.
    ~FixedClock() { authtoken_set_time_source(nullptr); }
};

// Tests copy this spec and change one field at a time, using one copy for the token and another
// for the session. Whatever differs between the two copies is then the only thing that can make a
// head fail.
TokenSpec baseSpec() {
    TokenSpec s;
    s.user = "alice";
    s.userValue = 0x123456;
    s.action = AUTHTOKEN_ACTION_DOWNLOAD;
    s.expiry = static_cast<uint32_t>(kNow + 3600);
    s.sourceRoot = "/data/share";
    return s;
}

// Runs one identification on a zeroed record. The size class and the key are inputs and must be
// set before the call; everything else in the returned record comes from the library. A null key
// is enough for the short form, while the long form has to decrypt the head.
authtoken_info identify(const std::string& token, int sizeClass = AUTHTOKEN_INFO_SHORT, const char* key = nullptr,
                        tv_err_t* rc = nullptr) {
    authtoken_info info{};
    info.size_class = sizeClass;
    info.passphrase = key;
    tv_err_t r = authtoken_identify(token.c_str(), &info);
    if (rc) *rc = r;
    return info;
}

struct HandleDeleter {
    // The library's free function takes the address of the pointer. Here that is the address of
    // the by-value parameter h, so whatever it writes there does not reach the unique_ptr, which
    // has already given the pointer up.
    void operator()(authtoken_handle* h) const { authtoken_free_dechunking(&h); }
};
using Handle = std::unique_ptr<authtoken_handle, HandleDeleter>;

// Opens a head with the session values of spec; the message goes to msg.
tv_err_t open(const std::string& token, const TokenSpec& session, Handle& out, std::string& msg,
              const char* prefix = nullptr, const char* root = nullptr, const char* key = kKey,
              const char* keyFile = nullptr) {
    // Starts as an empty string, so msg is well defined even when the call succeeds and writes no
    // message.
    char message[AUTHTOKEN_MESSAGE_SIZE] = "";
    authtoken_handle* h = nullptr;
    // Only user, userValue and action are read from the session spec. Its sourceRoot is not passed
    // on: a root is compared only when the caller gives one through the root argument.
    tv_err_t rc = authtoken_start_dechunking_token(session.user.c_str(), key, keyFile, prefix, session.userValue,
                                                   session.action, root, token.c_str(), &h, message);
    // Runs on failure too. The handle from an earlier open is freed at this point, and a refused
    // token leaves out empty, so tests can use one Handle for many opens in a row.
    out.reset(h);
    msg = message;
    return rc;
}

// The subchunk token texts of a master.
std::vector<std::string> subchunks(const std::string& master) {
    // A head token is made of part of its master, so a buffer of the master's length plus a
    // terminator is always large enough.
    std::vector<char> head(master.size() + 1);
    authtoken_chunks* t = nullptr;
    // EXPECT rather than ASSERT, because the fatal gtest macros return without a value and so
    // cannot be used in a function that returns one.
    EXPECT_EQ(authtoken_start_token_split(master.c_str(), head.data(), head.size(), &t), TV_OK);
    std::vector<std::string> out;
    for (unsigned i = 0; i < authtoken_chunk_count(t); ++i) {
        char buf[4096];
        unsigned files = 0;
        EXPECT_EQ(authtoken_extract_chunk(t, i, &files, buf, sizeof buf), TV_OK);
        out.emplace_back(buf);
    }
    authtoken_free_chunks(&t);
    return out;
}

// Splits the master only for the head token that the split writes out, and drops the chunk table
// unused. The string returned ends at the terminator in the buffer, not at the buffer's full size.
std::string headOf(const std::string& master) {
    std::vector<char> head(master.size() + 1);
    authtoken_chunks* t = nullptr;
    EXPECT_EQ(authtoken_start_token_split(master.c_str(), head.data(), head.size(), &t), TV_OK);
    authtoken_free_chunks(&t);
    return head.data();
}

// A token with its footer changed so that it no longer mirrors the header.
std::string breakFooter(std::string token) {
    // The second character from the end mirrors the second character of the header: for THP1_ the
    // footer _1PHT becomes _1PQT. Picking R when a Q is already there guarantees a change, and the
    // length stays the same.
    token[token.size() - 2] = token[token.size() - 2] == 'Q' ? 'R' : 'Q';
    return token;
}

// Identification

TEST(AuthTokenIdentify, KindsAndVersionsAsTheIssuerWritesThem) {
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    TokenSpec ak = s;
    ak.accessKey = true;
    TokenSpec v4 = s;
    v4.flags = AUTHTOKEN_FLAG_DIGEST;  // SHA-512
    TokenSpec v2 = s;
    v2.version = 2;
    // Two chunks with one and two paths, hence 2 chunks and 3 files in the master's case below.
    // Its second subchunk, taken alone, reports 1 chunk and 2 files.
    std::string master = issuer.master(s, {{"a"}, {"b", "c"}});
    struct Case {
        std::string token;
        int kind;
        const char* hash;
        unsigned chunks, files;
    } cases[] = {
        {issuer.head(s), AUTHTOKEN_KIND_HEAD, "SHA1", 1, 0},
        {issuer.head(ak), AUTHTOKEN_KIND_AK_HEAD, "SHA1", 1, 0},
        {issuer.head(v4), AUTHTOKEN_KIND_HEAD, "SHA512", 1, 0},
        {issuer.head(v2), AUTHTOKEN_KIND_HEAD, "SHA1", 1, 0},
        {master, AUTHTOKEN_KIND_MASTER, "SHA1", 2, 3},
        {issuer.master(v2, {{"a"}}), AUTHTOKEN_KIND_MASTER, "SHA1", 1, 1},
        {issuer.master(ak, {{"a"}, {"b"}, {"c", "d", "e"}}), AUTHTOKEN_KIND_AK_MASTER, "SHA1", 3, 5},
        {issuer.master(v4, {{"x", "y"}}), AUTHTOKEN_KIND_MASTER, "SHA512", 1, 2},
        {subchunks(master)[1], AUTHTOKEN_KIND_SUBCHUNK, "Unknown", 1, 2},
    };
    // The short form works without any key, which is why the key name is N/A throughout. A
    // subchunk reports its digest as Unknown, although the master it was cut from reports SHA1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.token.substr(0, 5));
        tv_err_t rc = -1;
        authtoken_info info = identify(c.token, AUTHTOKEN_INFO_SHORT, nullptr, &rc);
        EXPECT_EQ(rc, TV_OK) << info.message;
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_STREQ(info.hashName, c.hash);
        EXPECT_STREQ(info.keyName, "N/A");
        EXPECT_EQ(info.chunkCount, c.chunks);
        EXPECT_EQ(info.fileCount, c.files);
    }
}

TEST(AuthTokenIdentify, RefusesMalformedTokensWithTheirTexts) {
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string head = issuer.head(s);
    std::string master = issuer.master(s, {{"a"}});
    std::string sub = subchunks(master)[0];
    // Forty filler characters carry the handmade tokens past the minimum length check, so that the
    // check named in the expected text is the one that fails.
    std::string body(40, 'A');
    // Changes the version in the header and in its mirrored place in the footer: THP1_ ... _1PHT
    // becomes THP3_ ... _3PHT. With only one of the two changed, the token would be refused for
    // its footer and the version check would not be reached.
    auto withVersion = [](std::string t, char v) {
        t[3] = v;
        t[t.size() - 4] = v;
        return t;
    };
    // The two length cases each move a 34-character subchunk by one: leaving out the character at
    // index 5 gives 33, and repeating it gives 35. Header and footer stay intact in both. The case
    // that starts with byte 1 shows that an unprintable character appears as a question mark in
    // the message.
    struct Case {
        std::string token;
        std::string text;
    } cases[] = {
        {"THP1_AAAAAAAAAA_1PHT", "Token is too short to be meaningful"},
        {"XHP1_" + body + "_1PHX", "Unrecognized token header: XHP1"},
        {"\x01HP1_" + body + "_1PH\x01", "Unrecognized token header: ?HP1"},
        {"THP1-" + body + "-1PHT", "Unrecognized token header: THP1"},
        {"THPx_" + body + "_xPHT", "Bad token version.  Should be a number, not x"},
        {withVersion(head, '3'), "(Chunked token head) Version is 3.  We only handle 1, 2 and 4"},
        {"THP4_!!!!!!" + body + "_4PHT", "(Chunked token head) Corrupt flags section"},
        {withVersion(master, '1'),
         "(Chunked token master) Master token version 1 is no longer used.  Your token generation software should be "
         "updated."},
        {withVersion(master, '5'), "(Chunked token master) Version is 5.  We only handle 2, 3 and 4"},
        {"TMP3_" + body + "_3PMT", "(Chunked token master) Badly formed"},
        {withVersion(sub, '2'), "(Chunked token subchunk) Version is 2.  We only handle 1"},
        {sub.substr(0, 5) + sub.substr(6),
         "(Chunked token subchunk) Bad length.  All subchunk tokens are 34 "
         "characters long.  This one is 33"},
        {sub.substr(0, 6) + sub.substr(5),
         "(Chunked token subchunk) Bad length.  All subchunk tokens are 34 "
         "characters long.  This one is 35"},
        {"TSC1_!!!!!!!!!!!!!!!!AAAAAAAA_1CST", "(Chunked token subchunk) Corrupt file count section"},
        {"TZZ1_" + body + "_1ZZT", "Unrecognized token type: TZZ"},
        // a footer that is not the header reversed, for every kind
        {breakFooter(head), "Token header and footer don't match"},
        {breakFooter(master), "Token header and footer don't match"},
        {breakFooter(sub), "Token header and footer don't match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        tv_err_t rc = 0;
        authtoken_info info = identify(c.token, AUTHTOKEN_INFO_SHORT, nullptr, &rc);
        EXPECT_EQ(rc, TV_EINVAL);
        // A refused token must leave no kind behind, even when its header named a known one.
        EXPECT_EQ(info.kind, AUTHTOKEN_KIND_NONE);
        EXPECT_EQ(std::string(info.message), c.text);
    }
}

TEST(AuthTokenIdentify, LongFormDecodesTheHeadOrShowsAWrongKeyAsMismatch) {
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    s.action = AUTHTOKEN_ACTION_SYNC_PUSH;
    s.extra = "xyz";
    s.secondTag = true;
    // A master carries its head inside it, so the long form must give the same decoded fields for
    // both tokens.
    for (const std::string& token : {issuer.head(s), issuer.master(s, {{"a"}})}) {
        tv_err_t rc = -1;
        authtoken_info info = identify(token, AUTHTOKEN_INFO_LONG, kKey, &rc);
        ASSERT_EQ(rc, TV_OK) << info.message;
        EXPECT_STREQ(info.userName, "alice");
        EXPECT_STREQ(info.sourceRoot, "/data/share");
        EXPECT_EQ(info.userValue, 0x123456u);
        EXPECT_EQ(info.action, AUTHTOKEN_ACTION_SYNC_PUSH);
        EXPECT_EQ(info.expiry, s.expiry);
        EXPECT_STREQ(info.hashName, "SHA256");  // the second tag
        // The source string ends in the passphrase itself, so its length grows with the key. The
        // overflow test for a long key below depends on this.
        EXPECT_EQ(std::string(info.chunkKeySource), "1700000000123456" + std::string(kKey));
        // The length has only a lower bound and three bytes are compared, so further bytes after
        // the text in the decoded extra area do not fail the test. ASSERT stops the comparison
        // from running on a shorter field.
        ASSERT_GE(info.extraLength, 3u);
        EXPECT_EQ(std::memcmp(info.extra, "xyz", 3), 0);

        // The same token with another key is refused as a whole: the kind falls back to none,
        // although the header alone would have identified it.
        info = identify(token, AUTHTOKEN_INFO_LONG, "another key", &rc);
        EXPECT_EQ(rc, TV_EINVAL);
        EXPECT_EQ(info.kind, AUTHTOKEN_KIND_NONE);
        EXPECT_STREQ(info.message, "Unable to decode token.  Encryption key mismatch?");
    }
    tv_err_t rc = 0;
    // The short form accepts a subchunk, but it holds no head to decode, so the long form refuses
    // it even with the right key.
    authtoken_info info = identify(subchunks(issuer.master(s, {{"a"}}))[0], AUTHTOKEN_INFO_LONG, kKey, &rc);
    EXPECT_EQ(rc, TV_EINVAL);
    EXPECT_STREQ(info.message, "Bad token type.  Chunked master or head required.");
}

TEST(AuthTokenIdentify, HeadFieldsThatOverflowTheRecordAreRefused) {
    TokenIssuer issuer(kKey);
    struct Case {
        std::string user, root, extra;
        const char* text;
    } cases[] = {
        {std::string(1024, 'u'), "/r", "", "User name overflow"},
        {"bob", std::string(520, 'r'), "", "File root overflow"},
        {"bob", "/r", std::string(1100, 'x'), "Extra data overflow"},
    };
    // Each case makes one field too long and keeps the other two short, so the message must name
    // exactly that field. The key is correct, so decryption succeeds and the copy into the record
    // is what fails.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TokenSpec s = baseSpec();
        s.user = c.user;
        s.sourceRoot = c.root;
        s.extra = c.extra;
        tv_err_t rc = 0;
        authtoken_info info = identify(issuer.head(s), AUTHTOKEN_INFO_LONG, kKey, &rc);
        EXPECT_EQ(rc, TV_EINVAL);
        EXPECT_STREQ(info.message, c.text);
    }
    // The chunk-key source names the key text: a key too long for it is refused.
    std::string longKey(300, 'k');
    // The issuer has to use the long key as well. With kKey on either side the head would not
    // decrypt, and the result would be the key mismatch text instead of the overflow.
    TokenIssuer longIssuer(longKey);
    tv_err_t rc = 0;
    authtoken_info info = identify(longIssuer.head(baseSpec()), AUTHTOKEN_INFO_LONG, longKey.c_str(), &rc);
    EXPECT_EQ(rc, TV_EINVAL);
    EXPECT_STREQ(info.message, "Chunk encryption key overflow");
}

// Splitting and extraction

TEST(AuthTokenSplit, WritesTheHeadTokenAndCountsChunks) {
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string master = issuer.master(s, {{"a"}, {"b"}, {"c"}});
    std::string head = headOf(master);
    EXPECT_EQ(head, issuer.head(s));  // version-3 master, flags 0: a version-1 head

    TokenSpec v4 = s;
    // Nonzero flags call for a version-4 head, and the split must carry them over: the head cut
    // from the master equals the one the issuer writes directly.
    v4.flags = AUTHTOKEN_FLAG_SHA256 | AUTHTOKEN_FLAG_EXACT;
    EXPECT_EQ(headOf(issuer.master(v4, {{"a"}})), issuer.head(v4));

    // Too small a buffer for the head and its terminator.
    std::vector<char> buf(head.size());
    authtoken_chunks* t = nullptr;
    // The buffer holds all characters of the head but not its terminator, so it is one byte short.
    // The split must fail without leaving a chunk table, as the next line checks.
    EXPECT_EQ(authtoken_start_token_split(master.c_str(), buf.data(), buf.size(), &t), TV_EBUFFER);
    EXPECT_EQ(t, nullptr);

    buf.resize(head.size() + 1);
    ASSERT_EQ(authtoken_start_token_split(master.c_str(), buf.data(), buf.size(), &t), TV_OK);
    EXPECT_EQ(authtoken_chunk_count(t), 3u);
    unsigned files = 0;
    // Chunk indexes run from 0 to 2 here, so 3 is the first one out of range.
    EXPECT_EQ(authtoken_extract_chunk(t, 3, &files, nullptr, 0), AUTHTOKEN_ERANGE);
    char small[20];
    // A digest subchunk needs 34 characters and a terminator, so 20 bytes cannot hold it.
    EXPECT_EQ(authtoken_extract_chunk(t, 0, &files, small, sizeof small), TV_EBUFFER);
    char sub[64];
    EXPECT_EQ(authtoken_extract_chunk(t, 2, &files, sub, sizeof sub), TV_OK);
    EXPECT_EQ(std::strlen(sub), 34u);
    EXPECT_EQ(files, 1u);
    authtoken_free_chunks(&t);
}

TEST(AuthTokenSplit, RefusesTruncatedAndOversizedFields) {
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string master = issuer.master(s, {{"a"}, {"b"}});
    // The head size is three base64 characters, directly after the five of TMP3_. That holds for a
    // version-3 master; a version-4 master has its flags section in between.
    const size_t headSizeAt = 5;
    std::string bigHead = master;
    bigHead.replace(headSizeAt, 3, "___");  // 65535 head characters: past the token
    std::string partial = master;
    partial.erase(partial.size() - 5 - 4, 4);  // the table loses 3 bytes: a partial chunk
    std::string badSize = master;
    // An exclamation mark is not in the base64 alphabet, so the size field cannot be decoded at
    // all.
    badSize.replace(headSizeAt, 3, "!!!");
    TokenSpec lists = s;
    lists.flags = AUTHTOKEN_FLAG_PATHLIST;
    std::string listMaster = issuer.master(lists, {{"/a"}});
    // The chunk's length word claims more data than the table holds.
    std::string longWord = listMaster;
    // Adds up what comes before the chunk table in a version-4 master: 5 characters of header, 6
    // of flags, 3 of head size, then the head text itself.
    size_t tableAt = 5 + 6 + 3 + issuer.headText(lists).size();
    longWord.replace(tableAt, 4, "AAB_");  // count 0, then a length word starting 0x3F...
    // The list mixes damaged masters with an intact head token, which has to be refused as well
    // because there is nothing in it to split.
    std::vector<std::string> bad = {"TMP3_", "TMP3_AB_3PMT", breakFooter(master), bigHead,
                                    partial, badSize,        issuer.head(s),      longWord};
    for (const auto& token : bad) {
        SCOPED_TRACE(token.substr(0, 12));
        std::vector<char> head(token.size() + 1);
        authtoken_chunks* t = nullptr;
        EXPECT_EQ(authtoken_start_token_split(token.c_str(), head.data(), head.size(), &t), TV_EINVAL);
        // The pointer must still be null after a refusal, so the loop has nothing to free.
        EXPECT_EQ(t, nullptr);
    }
}

// Heads against the session

TEST(AuthTokenOpen, ActionsServedByEachTokenAction) {
    // Expiry is checked on open, and these tokens expire at kNow + 3600. Without the fixed clock
    // the accepted cases would begin to fail once real time passed that second.
    FixedClock clock;
    TokenIssuer issuer(kKey);
    struct Case {
        int token, requested;
        bool ok;
    } cases[] = {
        {AUTHTOKEN_ACTION_DOWNLOAD, AUTHTOKEN_ACTION_DOWNLOAD, true},
        {AUTHTOKEN_ACTION_DOWNLOAD, AUTHTOKEN_ACTION_UPLOAD, false},
        {AUTHTOKEN_ACTION_UPLOAD, AUTHTOKEN_ACTION_DOWNLOAD, false},
        {AUTHTOKEN_ACTION_SYNC_PULL, AUTHTOKEN_ACTION_DOWNLOAD, true},
        {AUTHTOKEN_ACTION_SYNC_PULL, AUTHTOKEN_ACTION_UPLOAD, false},
        {AUTHTOKEN_ACTION_SYNC_PUSH, AUTHTOKEN_ACTION_UPLOAD, true},
        {AUTHTOKEN_ACTION_SYNC_PUSH, AUTHTOKEN_ACTION_DOWNLOAD, false},
        {AUTHTOKEN_ACTION_SYNC_BIDI, AUTHTOKEN_ACTION_UPLOAD, true},
        {AUTHTOKEN_ACTION_SYNC_BIDI, AUTHTOKEN_ACTION_SYNC_PULL, true},
        {AUTHTOKEN_ACTION_SYNC_PULL, AUTHTOKEN_ACTION_SYNC_BIDI, false},
    };
    // Token and session differ in the action alone. The table shows that serving is one-way: a
    // sync-bidi token covers a sync-pull session, but a sync-pull token does not cover a sync-bidi
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(authtoken_action_name(c.token)) + " for " + authtoken_action_name(c.requested));
        TokenSpec s = baseSpec();
        s.action = c.token;
        TokenSpec session = s;
        session.action = c.requested;
        Handle h;
        std::string msg;
        tv_err_t rc = open(issuer.head(s), session, h, msg);
        if (c.ok) {
            EXPECT_EQ(rc, TV_OK) << msg;
            ASSERT_TRUE(h);
            EXPECT_STREQ(h->verdict, "No chunks processed");
            // No root was passed to open(), so the handle takes the one from the token.
            EXPECT_STREQ(h->root, "/data/share");
        } else {
            EXPECT_EQ(rc, TV_EINVAL);
            EXPECT_EQ(msg, std::string("A ") + authtoken_action_name(c.token) + " token can not used in a " +
                               authtoken_action_name(c.requested) + " attempt");
            EXPECT_FALSE(h);
        }
    }
}

TEST(AuthTokenOpen, SessionChecksWithTheirTexts) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    TokenSpec expired = s;
    // Expiry is inclusive. A token that expires at kNow still opens, while one that expired at
    // kNow - 1 is refused and reported as 1 second old.
    expired.expiry = static_cast<uint32_t>(kNow - 1);
    TokenSpec expiringNow = s;
    expiringNow.expiry = static_cast<uint32_t>(kNow);
    TokenSpec prefixed = s;
    prefixed.user = "node7:alice";
    TokenSpec otherValue = s;
    otherValue.userValue = 0x654321;
    TokenSpec high = s;
    high.userValue = 0x123456;  // the session's top byte is ignored
    TokenSpec sessionHigh = s;
    // Only the low 24 bits are compared: 0xFF123456 is reduced to 0x123456 and matches, whereas
    // 0x654321 differs within those bits and is refused.
    sessionHigh.userValue = 0xFF123456;
    std::string msg;
    Handle h;

    EXPECT_EQ(open(issuer.head(expired), s, h, msg), TV_EINVAL);
    EXPECT_EQ(msg, "Token expired 1 seconds ago");
    EXPECT_EQ(open(issuer.head(expiringNow), s, h, msg), TV_OK) << msg;

    EXPECT_EQ(open(issuer.head(otherValue), s, h, msg), TV_EINVAL);
    EXPECT_EQ(msg, "User value mismatch in token");
    EXPECT_EQ(open(issuer.head(high), sessionHigh, h, msg), TV_OK) << msg;

    // The prefix is joined to the user with a colon, so node7 and alice are compared as
    // node7:alice. The match must hold in both directions: a prefixed token fails without the
    // prefix, and a plain token fails with it.
    EXPECT_EQ(open(issuer.head(prefixed), s, h, msg, "node7"), TV_OK) << msg;
    EXPECT_EQ(open(issuer.head(prefixed), s, h, msg), TV_EINVAL);
    EXPECT_EQ(msg, "Token user name (node7:alice) does not match passed user name (alice)");
    EXPECT_EQ(open(issuer.head(s), s, h, msg, "node7"), TV_EINVAL);
    EXPECT_EQ(msg, "Token user name (alice) does not match passed user name (node7:alice)");

    // A root passed by the caller must match; the handle's root then stays empty.
    ASSERT_EQ(open(issuer.head(s), s, h, msg, nullptr, "/data/share"), TV_OK) << msg;
    EXPECT_STREQ(h->root, "");
    EXPECT_EQ(open(issuer.head(s), s, h, msg, nullptr, "/data/other"), TV_EINVAL);
    EXPECT_EQ(msg, "Token source root (/data/share) does not match passed root (/data/other)");
    // An empty root is not the same as a null one. Null means that nothing is compared and the
    // token's root is used; an empty string is a root like any other, does not match, and is shown
    // as (empty).
    EXPECT_EQ(open(issuer.head(s), s, h, msg, nullptr, ""), TV_EINVAL);
    EXPECT_EQ(msg, "Token source root (/data/share) does not match passed root (empty)");

    EXPECT_EQ(open(issuer.head(s), s, h, msg, nullptr, nullptr, "wrong key"), TV_EINVAL);
    EXPECT_EQ(msg, "Unable to decode token.  Encryption key mismatch?");
}

TEST(AuthTokenOpen, RefusesBadArgumentsAndTokens) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string head = issuer.head(s);
    char message[AUTHTOKEN_MESSAGE_SIZE];
    authtoken_handle* h = nullptr;
    // Calls the library directly, since open() always takes the user from a spec and cannot pass a
    // null one. The message is cleared before each call so that text from the previous case cannot
    // satisfy the next, and no refusal may leave a handle.
    auto run = [&](const char* user, const char* key, int action, const char* token) {
        message[0] = '\0';
        tv_err_t rc = authtoken_start_dechunking_token(user, key, nullptr, nullptr, 0x123456, action, nullptr, token,
                                                       &h, message);
        EXPECT_EQ(h, nullptr);
        return rc;
    };
    // Each case gets one thing wrong and keeps the rest valid. Action 5 is the first value past
    // sync-bidi, and the asterisk in the last token lies outside the base64 alphabet.
    struct Case {
        const char* user;
        const char* key;
        int action;
        std::string token;
        std::string text;
    } cases[] = {
        {nullptr, kKey, 0, head, "No user name provided"},
        {"alice", nullptr, 0, head, "No encryption key provided"},
        {"alice", kKey, 5, head, "Invalid action value: 5"},
        {"alice", kKey, 0, "THP1_x_1PH", "Token is too short.  Could not possibly be valid."},
        {"alice", kKey, 0, breakFooter(head), "Token header does not match token footer"},
        {"alice", kKey, 0, issuer.master(s, {{"a"}}),
         "Not a chunked head token.  Expected a header of THP1_, THP4_, THA1_ or THA4_"},
        {"alice", kKey, 0, "THP4_!!!!!!AAAAAAAAAAAAAAAAAAAAAAA_4PHT", "Corrupt flags section"},
        {"alice", kKey, 0, "THP1_AAAAAAAAAAAAAAAAAAAAAA*A_1PHT",
         "Unable to decrypt token - Unable to convert token from base64.  Token corrupt?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(run(c.user, c.key, c.action, c.token.c_str()), TV_EINVAL);
        EXPECT_EQ(std::string(message), c.text);
    }
    // Tested apart from the table because its token field is a std::string, which cannot hold a
    // null pointer.
    EXPECT_EQ(run("alice", kKey, 0, nullptr), TV_EINVAL);
    EXPECT_STREQ(message, "No token provided");
}

// Chunks and paths

TEST(AuthTokenChunks, DigestChunksCoverTheirPathsAndFoldersBelow) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    // The chunks hold one, three and one paths. The one-path chunks can also stand for a folder,
    // while the three-path chunk needs its exact count and order.
    std::string master = issuer.master(s, {{"docs"}, {"a.txt", "b.txt", "c.txt"}, {"one/file.bin"}});
    std::vector<std::string> subs = subchunks(master);
    Handle h;
    std::string msg;
    ASSERT_EQ(open(headOf(master), s, h, msg), TV_OK) << msg;
    // The count is passed separately from the list so that cases can give -1, which makes the
    // library count up to a null entry. Lists used with -1 therefore have to end in nullptr.
    auto verify = [&](size_t chunk, std::vector<const char*> paths, int count) {
        unsigned files = 0;
        return authtoken_verify_chunk(h.get(), subs[chunk].c_str(), &files, paths.data(), count);
    };
    EXPECT_EQ(verify(1, {"a.txt", "b.txt", "c.txt"}, 3), TV_OK) << h->verdict;
    EXPECT_STREQ(h->verdict, "Approved");
    // The same three names in another order give a different digest, so callers must present paths
    // in the order in which the token was issued.
    EXPECT_EQ(verify(1, {"a.txt", "c.txt", "b.txt"}, 3), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Hash mismatch");
    // Below the folder a one-file chunk names, through the parent retry.
    EXPECT_EQ(verify(0, {"docs/deep/x.txt"}, 1), TV_OK) << h->verdict;
    EXPECT_EQ(verify(0, {"docs"}, 1), TV_OK) << h->verdict;
    // The retry goes up by whole folder names. The parent of this path is documents, which is not
    // docs.
    EXPECT_EQ(verify(0, {"documents/x.txt"}, 1), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Hash mismatch");
    // Three paths against a one-file chunk: their shared folder is checked.
    EXPECT_EQ(verify(0, {"docs/1", "docs/2", "docs/sub/3"}, 3), TV_OK) << h->verdict;
    EXPECT_EQ(verify(2, {"one/file.bin"}, 1), TV_OK) << h->verdict;
    // Two paths against a one-file chunk trigger the search for a shared folder, but a and b have
    // none, so the check ends before any digest is compared.
    EXPECT_EQ(verify(0, {"a", "b"}, 2), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Unable to figure shared root");
    // Counting with -1: five paths for a three-file chunk are counted as three.
    EXPECT_EQ(verify(1, {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", nullptr}, -1), TV_OK) << h->verdict;
    // Counting stops at the null after one path. A chunk of three files needs three, and the
    // shared-folder fallback does not apply to it.
    EXPECT_EQ(verify(1, {"a.txt", nullptr}, -1), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Wrong file count.  Expecting 3, got 1");
    EXPECT_EQ(verify(1, {"a.txt", "b.txt"}, 2), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Wrong file count.  Expecting 3, got 2");
}

TEST(AuthTokenChunks, ExactMatchingRefusesFoldersAndCountMismatches) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    s.flags = AUTHTOKEN_FLAG_EXACT | 32;  // SHA-384
    std::string master = issuer.master(s, {{"docs"}});
    std::string sub = subchunks(master)[0];
    Handle h;
    std::string msg;
    ASSERT_EQ(open(headOf(master), s, h, msg), TV_OK) << msg;
    std::vector<const char*> three = {"docs/1", "docs/2", "docs/3"};
    // The digest test above accepts three paths below docs for the same one-file chunk. Exact
    // matching turns off the shared-folder step, so the count mismatch is final.
    EXPECT_EQ(authtoken_verify_chunk(h.get(), sub.c_str(), nullptr, three.data(), 3), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Wrong file count.  Expecting 1, got 3");
    const char* below[] = {"docs/1"};
    // Exact matching also turns off the parent retry: docs/1 is hashed as it stands and docs is
    // not tried afterwards.
    EXPECT_EQ(authtoken_verify_chunk(h.get(), sub.c_str(), nullptr, below, 1), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Hash mismatch");
    const char* exact[] = {"docs"};
    EXPECT_EQ(authtoken_verify_chunk(h.get(), sub.c_str(), nullptr, exact, 1), TV_OK) << h->verdict;
}

TEST(AuthTokenChunks, PathListMasterOpensWholeAndAcceptsPathsOfEveryChunk) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    s.flags = AUTHTOKEN_FLAG_PATHLIST;
    std::vector<std::string> many;
    // The folder number is the file number modulo 7. So file3 is in dir3 and file299 in dir5 (299
    // = 42 * 7 + 5), while file4 is in dir4, which makes /bulk/dir3/file4 a path that is not
    // listed.
    for (int i = 0; i < 300; ++i) many.push_back("/bulk/dir" + std::to_string(i % 7) + "/file" + std::to_string(i));
    std::string master = issuer.master(s, {{"/alpha/one.txt", "/alpha/two.txt"}, {"/beta"}, many});
    Handle h;
    std::string msg;
    // The whole master is opened here, not its head. The paths of all three chunks are then
    // available, and the checks below pass a null subchunk.
    ASSERT_EQ(open(master, s, h, msg), TV_OK) << msg;
    for (const char* ok :
         {"/alpha/one.txt", "/alpha/two.txt", "/beta", "/beta/below/x", "/bulk/dir3/file3", "/bulk/dir5/file299"}) {
        const char* paths[] = {ok};
        EXPECT_EQ(authtoken_verify_chunk(h.get(), nullptr, nullptr, paths, 1), TV_OK) << ok << ": " << h->verdict;
    }
    // /alpha is the parent of listed files but is not listed itself, so approval reaches downwards
    // only. /beta/../alpha/x begins with the listed folder /beta, and a plain prefix comparison
    // would let it through; it must be refused.
    for (const char* bad : {"/alpha/three.txt", "/alpha", "/gamma", "/bulk/dir3/file4", "/beta/../alpha/x"}) {
        const char* paths[] = {bad};
        EXPECT_EQ(authtoken_verify_chunk(h.get(), nullptr, nullptr, paths, 1), TV_EINVAL) << bad;
    }

    // Uncompressed lists and exact matching through a single subchunk.
    TokenSpec exact = s;
    exact.flags |= AUTHTOKEN_FLAG_EXACT;
    std::string plain = issuer.master(exact, {{"/x/y", "/x/z"}}, false);
    ASSERT_EQ(open(headOf(plain), exact, h, msg), TV_OK) << msg;
    std::string sub = subchunks(plain)[0];
    const char* both[] = {"/x/y", "/x/z"};
    unsigned files = 0;
    EXPECT_EQ(authtoken_verify_chunk(h.get(), sub.c_str(), &files, both, 2), TV_OK) << h->verdict;
    EXPECT_EQ(files, 2u);
    const char* below[] = {"/x/y/more"};
    // Without exact matching /beta/below/x was accepted under /beta. Here /x/y is listed, and a
    // path below it is still refused.
    EXPECT_EQ(authtoken_verify_chunk(h.get(), nullptr, nullptr, below, 1), TV_EINVAL);
}

TEST(AuthTokenChunks, CorruptChunksAreRefusedWithoutReadingPastThem) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string master = issuer.master(s, {{"a"}});
    std::string sub = subchunks(master)[0];
    Handle h;
    std::string msg;
    ASSERT_EQ(open(headOf(master), s, h, msg), TV_OK) << msg;
    const char* paths[] = {"a"};
    struct Case {
        std::string token;
        const char* text;
    } cases[] = {
        {"TSC1_1CST", "Too short"},
        {"THP1_AAAAAAAAAAAAAAAAAAAAAAAA_1PHT", "Not a subchunk token.  Expected a header of TSC1_"},
        {sub.substr(0, 20), "Footer does not match header.  Token cut off early?"},
        {"TSC1_AAAAA_1CST", "Error 22 decoding file count"},
        {"TSC1_AAAAAAAA_1CST", "Corrupt chunk length"},                       // data cut short
        {"TSC1_" + std::string(200, 'A') + "_1CST", "Corrupt chunk length"},  // data too long
    };
    // Only a failure is required of the return code; the verdict text tells the cases apart. In
    // the last two, 8 and 200 characters stand where a digest subchunk has 24, so both directions
    // of a wrong length are covered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_NE(authtoken_verify_chunk(h.get(), c.token.c_str(), nullptr, paths, 1), TV_OK);
        EXPECT_STREQ(h->verdict, c.text);
    }

    // Path-list chunks: a length word that disagrees with the data, and data
    // that inflates to garbage.
    TokenSpec lists = s;
    lists.flags = AUTHTOKEN_FLAG_PATHLIST;
    std::string listMaster = issuer.master(lists, {{"/p"}});
    std::string listSub = subchunks(listMaster)[0];
    // Opening into h replaces the digest handle. The new head carries the path-list flag, which is
    // needed for the chunks below to be read as path lists.
    ASSERT_EQ(open(headOf(listMaster), lists, h, msg), TV_OK) << msg;
    // Removes the last four characters of data and puts the five-character footer back. Header and
    // footer still match, so the failure comes from the length word and not from the footer check.
    std::string cut = listSub.substr(0, listSub.size() - 5 - 4) + listSub.substr(listSub.size() - 5);
    const char* p[] = {"/p"};
    EXPECT_EQ(authtoken_verify_chunk(h.get(), cut.c_str(), nullptr, p, 1), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Corrupt chunk length");
    // The same chunk opened under another key decrypts to garbage, which does
    // not inflate.
    TokenIssuer other("other key");
    std::string foreign = subchunks(other.master(lists, {{"/p"}}))[0];
    EXPECT_EQ(authtoken_verify_chunk(h.get(), foreign.c_str(), nullptr, p, 1), TV_EINVAL);
    EXPECT_STREQ(h->verdict, "Corrupt compressed path list");
    // The intact chunk comes last to show that two refused chunks have not spoiled the handle for
    // further use.
    EXPECT_EQ(authtoken_verify_chunk(h.get(), listSub.c_str(), nullptr, p, 1), TV_OK) << h->verdict;
}

TEST(AuthTokenChunks, PublicKeyHeadsAndChunks) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    // The key pair has to exist before the master is written, because the token's flags ask for
    // the public-key form.
    std::string pem = issuer.makeRsaKey();
    TokenSpec s = baseSpec();
    s.flags = AUTHTOKEN_FLAG_PUBKEY | 16;
    s.extra = std::string(150, 'e');  // a head of more than one key block
    std::string master = issuer.master(s, {{"docs"}, {"a", "b"}});
    Handle h;
    std::string msg;
    // The key file argument holds PEM text; the key text opens the later blocks.
    ASSERT_EQ(open(headOf(master), s, h, msg, nullptr, nullptr, kKey, pem.c_str()), TV_OK) << msg;
    // The handle keeps the public key after opening, as the chunks checked next were written under
    // the same flag.
    EXPECT_NE(h->publicKey, nullptr);
    std::vector<std::string> subs = subchunks(master);
    const char* below[] = {"docs/x/y"};
    // The parent retry works here as it does for digest chunks: from docs/x/y it climbs two levels
    // to reach docs.
    EXPECT_EQ(authtoken_verify_chunk(h.get(), subs[0].c_str(), nullptr, below, 1), TV_OK) << h->verdict;
    const char* two[] = {"a", "b"};
    EXPECT_EQ(authtoken_verify_chunk(h.get(), subs[1].c_str(), nullptr, two, 2), TV_OK) << h->verdict;
    const char* wrong[] = {"b", "a"};
    EXPECT_EQ(authtoken_verify_chunk(h.get(), subs[1].c_str(), nullptr, wrong, 2), TV_EINVAL);

    // Another issuer's public key cannot open the head.
    TokenIssuer stranger(kKey);
    std::string otherPem = stranger.makeRsaKey();
    EXPECT_EQ(open(headOf(master), s, h, msg, nullptr, nullptr, kKey, otherPem.c_str()), TV_EINVAL);
    EXPECT_EQ(msg, "Unable to decrypt token - Unable to decrypt public key");
    // An argument that is not PEM text is taken as a file path. This file does not exist, and the
    // message says that loading failed, not decryption.
    EXPECT_EQ(open(headOf(master), s, h, msg, nullptr, nullptr, kKey, "/nonexistent/key.pem"), TV_EINVAL);
    EXPECT_EQ(msg, "Unable to decrypt token - Unable to load key data");
}

// Every prefix and every one-character change of real tokens, through every
// operation: each is refused or accepted cleanly, never read past (run under
// AddressSanitizer to see the difference).
TEST(AuthTokenChunks, CutAndAlteredTokensNeverReadPastTheirBuffers) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    TokenSpec lists = s;
    lists.flags = AUTHTOKEN_FLAG_PATHLIST;
    std::string digestMaster = issuer.master(s, {{"a"}, {"b", "c"}});
    std::string listMaster = issuer.master(lists, {{"/p/q", "/p/r"}, {"/s"}});
    Handle digestHandle, listHandle;
    std::string msg;
    // One handle of each chunk form stays open for the whole test, so every variant is tried as a
    // digest chunk and as a path-list chunk.
    ASSERT_EQ(open(headOf(digestMaster), s, digestHandle, msg), TV_OK) << msg;
    ASSERT_EQ(open(headOf(listMaster), lists, listHandle, msg), TV_OK) << msg;
    // Ends in null because the first verification below counts with -1; the second passes 2 and
    // does not depend on it.
    const char* paths[] = {"a", "b", nullptr};
    std::vector<std::string> variants;
    for (const std::string& token : {digestMaster, listMaster, subchunks(digestMaster)[1], subchunks(listMaster)[0]}) {
        std::string footer = token.substr(token.size() - 5);
        // Starts at 0, so the empty string is included. The bare prefixes mostly stop at the
        // length or footer check; the copies with the footer put back get past it and reach the
        // decoding of the fields.
        for (size_t cut = 0; cut < token.size(); ++cut) {
            variants.push_back(token.substr(0, cut));
            variants.push_back(token.substr(0, cut) + footer);  // cut inside, footer kept
        }
        // Header and footer are left alone so that the change lands in the body. A step of 3 over
        // base64 groups of 4 visits each position in a group in turn: offsets 0, 3, 2, 1.
        for (size_t at = 5; at + 5 < token.size(); at += 3) {
            std::string changed = token;
            // The underscore stands for the highest base64 value, so it drives size and length
            // fields up. Where one is already there, A takes its place, so each variant really
            // differs from its token.
            changed[at] = changed[at] == '_' ? 'A' : '_';
            variants.push_back(changed);
        }
    }
    for (const auto& v : variants) {
        authtoken_info info{};
        info.size_class = AUTHTOKEN_INFO_LONG;
        info.passphrase = kKey;
        authtoken_identify(v.c_str(), &info);
        // The buffer is sized exactly and allocated on the heap, so a write even one byte past it
        // is visible to AddressSanitizer.
        std::vector<char> head(v.size() + 1);
        authtoken_chunks* t = nullptr;
        if (authtoken_start_token_split(v.c_str(), head.data(), head.size(), &t) == TV_OK) {
            char sub[512];
            // Runs one index past the last chunk on purpose, so that the range check is exercised
            // for each table that can be built.
            for (unsigned i = 0; i < authtoken_chunk_count(t) + 1; ++i)
                authtoken_extract_chunk(t, i, nullptr, sub, sizeof sub);
            authtoken_free_chunks(&t);
        }
        Handle h;
        // Results are ignored from here on, since a variant may rightly be accepted or refused.
        // What counts is that no call reads or writes out of bounds.
        open(v, lists, h, msg);
        authtoken_verify_chunk(digestHandle.get(), v.c_str(), nullptr, paths, -1);
        authtoken_verify_chunk(listHandle.get(), v.c_str(), nullptr, paths, 2);
    }
    SUCCEED() << variants.size() << " variants";
}

TEST(AuthTokenKeys, DerivingTheSameTextTwiceHitsTheCache) {
    unsigned char a[AUTHTOKEN_CHUNK_KEY_SIZE], b[AUTHTOKEN_CHUNK_KEY_SIZE];
    // The cache outlives a single test, so the text must be one that no earlier test has derived.
    // The address of a local makes it vary between runs.
    std::string text = "cache probe " + std::to_string(reinterpret_cast<uintptr_t>(&a));
    unsigned long before = authtoken_key_cache_hits();
    ASSERT_EQ(at_derive_key(text.c_str(), a), TV_OK);
    // The first derivation must be a miss. If the counter moved here, the hit counted after the
    // second call would prove nothing.
    EXPECT_EQ(authtoken_key_cache_hits(), before);
    ASSERT_EQ(at_derive_key(text.c_str(), b), TV_OK);
    EXPECT_EQ(authtoken_key_cache_hits(), before + 1);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
    // The issuer has its own derivation, so this compares two implementations; the comparison of a
    // with b only shows that the cache returns what was stored.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), sizeof a), TokenIssuer::deriveKey(text));
    // The upper half of the key area stays zero.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a) + 16, 16), std::string(16, '\0'));

    // A text of 256 characters or more is derived but never cached.
    std::string longText(256, 'L');
    before = authtoken_key_cache_hits();
    ASSERT_EQ(at_derive_key(longText.c_str(), a), TV_OK);
    ASSERT_EQ(at_derive_key(longText.c_str(), b), TV_OK);
    // Two derivations of one text without a single hit show that it was not stored, and the equal
    // results show that it was still derived correctly both times.
    EXPECT_EQ(authtoken_key_cache_hits(), before);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(AuthTokenLog, DebugLinesNeverCarryKeysOrWholeTokens) {
    FixedClock clock;
    TokenIssuer issuer(kKey);
    TokenSpec s = baseSpec();
    std::string master = issuer.master(s, {{"a"}});
    std::string head = headOf(master);
    std::string sub = subchunks(master)[0];
    // Capturing starts after the tokens have been prepared, so the text holds only the lines of
    // the operations that follow.
    LogCapture log(2, 1);
    std::vector<char> buf(master.size() + 1);
    authtoken_chunks* t = nullptr;
    ASSERT_EQ(authtoken_start_token_split(master.c_str(), buf.data(), buf.size(), &t), TV_OK);
    authtoken_free_chunks(&t);
    Handle h;
    std::string msg;
    ASSERT_EQ(open(head, s, h, msg), TV_OK) << msg;
    const char* paths[] = {"a"};
    EXPECT_EQ(authtoken_verify_chunk(h.get(), sub.c_str(), nullptr, paths, 1), TV_OK);
    authtoken_info info{};
    info.size_class = AUTHTOKEN_INFO_LONG;
    // A failing decode is included because the rejected key must stay out of the log just as the
    // right one must.
    info.passphrase = "wrong key";
    authtoken_identify(master.c_str(), &info);
    const std::string& text = log.Text();
    // These lines must be present before the absence checks mean anything: with debug output off
    // the log would be empty and every search for a key would find nothing.
    EXPECT_NE(text.find("Token decryption: key is"), std::string::npos) << text;
    EXPECT_NE(text.find("Chunk key source string is"), std::string::npos);
    EXPECT_NE(text.find("Token splitting:  Starting token"), std::string::npos);
    // Besides the whole tokens, pieces are searched for as well: the 24 characters between header
    // and footer of the subchunk, and 30 from inside the master. A line that printed a shortened
    // token would still be caught.
    for (const std::string& secret :
         {std::string(kKey), std::string("wrong key"), master, head, sub.substr(5, 24), master.substr(20, 30)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(AuthTokenNames, ActionsAndDigests) {
    const char* actions[] = {"download", "upload", "sync-pull", "sync-push", "sync-bidi", "unknown", "unknown"};
    // Covers both ends of the range: index 5 is the first value past sync-bidi, and the last round
    // passes -1 instead of 6. Both must give unknown.
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(authtoken_action_name(i == 6 ? -1 : i), actions[i]);
    EXPECT_STREQ(authtoken_hash_name(0), "SHA1");
    // The digest is chosen by the bits 16 and 32 alone: neither gives SHA1, 16 SHA256, 32 SHA384,
    // and both together (48) SHA512. The added 4 and 64 are other flags and must not change the
    // name.
    EXPECT_STREQ(authtoken_hash_name(16 | 4), "SHA256");
    EXPECT_STREQ(authtoken_hash_name(32), "SHA384");
    EXPECT_STREQ(authtoken_hash_name(48 | 64), "SHA512");
}

}  // namespace
