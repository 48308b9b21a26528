// Transfer authorization helpers: tags, classification, names, the record
// and its audit line, token user names and the counted start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LogCapture.h"
#include "TokenIssuer.h"
#include "authtoken.h"
#include "drex_auth.h"
#include "tv_uac.h"

using Tavela::Testing::TokenIssuer;
using Tavela::Testing::TokenSpec;

namespace {

// Builds the fields that every token in these tests is issued from. The user "carol" is the name
// the token-user test expects to read back, and accessKey switches to the kind of token that
// classification reports as DREX_AUTH_ACCESS_KEY_TOKEN_OPS.
TokenSpec spec(bool accessKey = false) {
    TokenSpec s;
    s.user = "carol";
    s.userValue = 7;
    s.expiry = 4000000000u;
    s.sourceRoot = "/r";
    s.accessKey = accessKey;
    return s;
}

// Frees what the out-arguments received.
struct Outs {
    // Null until filled, so the destructor's free does nothing for an output that was not set.
    char* key = nullptr;
    char* fid = nullptr;
    ~Outs() {
        free(key);
        free(fid);
    }
};

TEST(DrexAuthTags, NodeDataOrOutputsLeftUntouched) {
    // Each output is judged on its own. With a node object present the result is TV_OK even if one
    // member is missing or has the wrong type: access_key 5 is a number, so the key stays
    // "old-key" while file_id "9" is still taken. A node that is not an object counts as absent,
    // and only text that does not parse gives TV_EINVAL.
    struct Case {
        const char* tags;
        tv_err_t rc;
        const char* key;
        const char* fid;
    } cases[] = {
        {R"({"tavela":{"node":{"access_key":"AK1","file_id":"42"}}})", TV_OK, "AK1", "42"},
        {R"({"tavela":{"node":{"access_key":"AK1"}}})", TV_OK, "AK1", "old-fid"},
        {R"({"tavela":{"node":{"access_key":5,"file_id":"9"}}})", TV_OK, "old-key", "9"},
        {R"({"tavela":{"node":"flat"}})", TV_ENOTPRESENT, "old-key", "old-fid"},
        {R"({"other":{}})", TV_ENOTPRESENT, "old-key", "old-fid"},
        {"", TV_ENOTPRESENT, "old-key", "old-fid"},
        {nullptr, TV_ENOTPRESENT, "old-key", "old-fid"},
        {"{not json", TV_EINVAL, "old-key", "old-fid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tags ? c.tags : "(null)");
        Outs o;
        // The starting values must come from the heap, because Outs frees whatever the pointers
        // end on. They also serve as markers: an output that still reads "old-key" was not
        // written.
        o.key = strdup("old-key");
        o.fid = strdup("old-fid");
        EXPECT_EQ(drex_auth_get_node_info_from_tags(c.tags, &o.key, &o.fid), c.rc);
        EXPECT_STREQ(o.key, c.key);
        EXPECT_STREQ(o.fid, c.fid);
    }
}

TEST(DrexAuthClassify, BySchemeAndTokenKind) {
    TokenIssuer issuer("k");
    // These strings must outlive the table below, which keeps only their c_str() pointers.
    std::string plainHead = issuer.head(spec());
    std::string master = issuer.master(spec(), {{"a"}});
    std::string akHead = issuer.head(spec(true));
    std::string akMaster = issuer.master(spec(true), {{"a"}});
    // A storage root given as a string turns a plain token into DREX_AUTH_EXTERNAL_STORAGE. The
    // same member as a number does not, and an access-key token keeps its own method whatever the
    // storage root says.
    const char* storage = R"({"tavela":{"storage_root":"s3://bucket"}})";
    // Scheme names match in any letter case and need nothing after them, so "Basic" and "BEARER"
    // are enough. A shortened name such as "Bear" is no scheme and, like a null value or text that
    // is not a token, gives DREX_AUTH_NONE.
    struct Case {
        const char* value;
        const char* tags;
        uint32_t method;
    } cases[] = {
        {nullptr, "", DREX_AUTH_NONE},
        {"Basic", "", DREX_AUTH_TOKEN_BASIC},
        {"basic dXNlcjpwYXNz", "", DREX_AUTH_TOKEN_BASIC},
        {"bearer abc", "", DREX_AUTH_BEARER_TOKEN},
        {"BEARER", "", DREX_AUTH_BEARER_TOKEN},
        {"Bear", "", DREX_AUTH_NONE},
        {"not a token at all, but long enough", "", DREX_AUTH_NONE},
        {plainHead.c_str(), "", DREX_AUTH_TOKEN_OPS},
        {plainHead.c_str(), storage, DREX_AUTH_EXTERNAL_STORAGE},
        {plainHead.c_str(), R"({"tavela":{"storage_root":1}})", DREX_AUTH_TOKEN_OPS},
        {master.c_str(), storage, DREX_AUTH_EXTERNAL_STORAGE},
        {akHead.c_str(), storage, DREX_AUTH_ACCESS_KEY_TOKEN_OPS},
        {akMaster.c_str(), "", DREX_AUTH_ACCESS_KEY_TOKEN_OPS},
    };
    for (const auto& c : cases) {
        // Twelve characters identify the row without putting a whole token into a failure message.
        SCOPED_TRACE(c.value ? std::string(c.value).substr(0, 12) : "(null)");
        EXPECT_EQ(drex_auth_classify(c.value, c.tags), c.method);
    }
}

TEST(DrexAuthNames, MethodsAndOperations) {
    // The position in the array is the method number. Both 0 and 9, the value just past
    // server_ssh, read as auth_unknown, so an unexpected number still has printable text.
    const char* methods[] = {"auth_unknown",     "token_basic",      "bearer_token", "client_full_access",
                             "client_node_user", "external_storage", "token_ops",    "access_key_token_ops",
                             "server_ssh",       "auth_unknown"};
    for (uint32_t m = 0; m < 10; ++m) EXPECT_STREQ(drex_auth_method_name(m), methods[m]);
    const char* ops[] = {"none", "send", "receive", "ctrl", "test", "bidi", "unknown"};
    for (unsigned o = 0; o < 7; ++o) EXPECT_STREQ(drex_auth_operation_name(o), ops[o]);
    // 0x102 & 0xff is 2, the number of "receive"; the higher bits may be set without changing the
    // name.
    EXPECT_STREQ(drex_auth_operation_name(0x102), "receive");  // only the low 8 bits count
}

TEST(DrexAuthRecord, ValidMethodsAndOperationsPerSide) {
    // Validity depends on the side as well as on the number: external storage is accepted for the
    // server and refused for the client, and client_node_user the other way round. The rows with a
    // log text also pin the number that the message reports.
    struct Case {
        uint32_t method;
        bool server;
        unsigned op;
        tv_err_t rc;
        const char* log;
    } cases[] = {
        {DREX_AUTH_EXTERNAL_STORAGE, false, DREX_OP_SEND, TV_EINVAL, "Internal error: invalid auth type 5"},
        {DREX_AUTH_EXTERNAL_STORAGE, true, DREX_OP_SEND, TV_OK, nullptr},
        {DREX_AUTH_CLIENT_NODE_USER, true, DREX_OP_SEND, TV_EINVAL, "Internal error: invalid auth type 4"},
        {DREX_AUTH_CLIENT_NODE_USER, false, DREX_OP_BIDI, TV_OK, nullptr},
        {DREX_AUTH_SERVER_SSH, true, DREX_OP_CTRL, TV_OK, nullptr},
        {0, true, DREX_OP_SEND, TV_EINVAL, "Internal error: invalid auth type 0"},
        {DREX_AUTH_TOKEN_BASIC, false, DREX_OP_TEST, TV_EINVAL, "Internal error: invalid transfer operation type 4"},
        {DREX_AUTH_TOKEN_BASIC, true, DREX_OP_NONE, TV_EINVAL, "Internal error: invalid transfer operation type 0"},
        {DREX_AUTH_TOKEN_BASIC, true, 9, TV_EINVAL, "Internal error: invalid transfer operation type 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log ? c.log : "valid");
        drex_auth_record rec;
        LogCapture log;
        EXPECT_EQ(drex_auth_record_init(&rec, c.method, c.server, c.op, "Basic abc"), c.rc);
        if (c.log) {
            EXPECT_NE(log.Text().find(c.log), std::string::npos) << log.Text();
            EXPECT_EQ(rec.authorization, nullptr);  // nothing partial kept
        } else {
            EXPECT_STREQ(rec.authorization, "Basic abc");
            EXPECT_EQ(rec.operation, c.op);
        }
        // Reached after failed starts too, so a refused init must still leave a record that the
        // release can take.
        tv_xfer_auth_release(&rec);
    }
}

TEST(DrexAuthRecord, FormatsTheAuditLineAndReleasesItsTexts) {
    drex_auth_record rec;
    ASSERT_EQ(drex_auth_record_init(&rec, DREX_AUTH_TOKEN_OPS, true, DREX_OP_RECEIVE, nullptr), TV_OK);
    char line[512];
    // No setter has run yet: missing texts print as NONE, and the session counts as failed with
    // its root unset until it is marked otherwise.
    EXPECT_STREQ(drex_auth_record_format(&rec, line, sizeof line),
                 "[SERVER] op=receive auth_method=token_ops sess_auth=fail sess_root=unset access_key=NONE "
                 "remote_user=NONE remote_host=NONE system_user=NONE");
    ASSERT_EQ(drex_auth_record_set_remote_user(&rec, "ru"), TV_OK);
    ASSERT_EQ(drex_auth_record_set_remote_host(&rec, "10.0.0.1"), TV_OK);
    ASSERT_EQ(drex_auth_record_set_access_key(&rec, "AK"), TV_OK);
    ASSERT_EQ(drex_auth_record_set_system_user(&rec, "svc"), TV_OK);
    ASSERT_EQ(drex_auth_record_set_access_key(&rec, "AK2"), TV_OK);  // replaces
    ASSERT_EQ(drex_auth_record_set_system_user(&rec, ""), TV_OK);    // empties
    // Each of the two setters works on the record it is given, and the inner one returns it, so
    // the calls can be nested. Together they turn sess_auth to pass and sess_root to set.
    drex_auth_record_set_root(drex_auth_record_set_authorized(&rec));
    // The emptied system user prints as NONE, just like one that was not set.
    EXPECT_STREQ(drex_auth_record_format(&rec, line, sizeof line),
                 "[SERVER] op=receive auth_method=token_ops sess_auth=pass sess_root=set access_key=AK2 "
                 "remote_user=ru remote_host=10.0.0.1 system_user=NONE");
    char small[16];
    // Sixteen bytes hold fifteen characters and the terminator, so the line is cut after "op=rec"
    // and still ends properly.
    EXPECT_STREQ(drex_auth_record_format(&rec, small, sizeof small), "[SERVER] op=rec");
    rec.isServer = false;
    EXPECT_EQ(std::string(drex_auth_record_format(&rec, line, sizeof line)).substr(0, 8), "[CLIENT]");

    EXPECT_EQ(tv_xfer_auth_release(&rec), TV_OK);
    EXPECT_EQ(rec.remoteUser, nullptr);
    EXPECT_EQ(rec.remoteHost, nullptr);
    EXPECT_EQ(rec.accessKey, nullptr);
    EXPECT_EQ(rec.systemUser, nullptr);
    EXPECT_EQ(rec.authorization, nullptr);
    // The release clears the texts but leaves the plain values, so the method can still be read
    // afterwards.
    EXPECT_EQ(rec.method, static_cast<uint32_t>(DREX_AUTH_TOKEN_OPS));
    EXPECT_EQ(tv_xfer_auth_release(&rec), TV_OK);  // all null: unchanged
    EXPECT_EQ(tv_xfer_auth_release(nullptr), TV_OK);
}

TEST(DrexAuthTokenUser, ReadsTheUserOrReportsTheTokenLibrarysCode) {
    TokenIssuer issuer("the key");
    drex_auth_key_ctx ctx{"the key"};
    // Must be a heap string, since the test frees whatever the pointer ends on.
    char* user = strdup("old");
    EXPECT_EQ(drex_auth_token_user(&ctx, issuer.master(spec(), {{"a"}}).c_str(), &user), TV_OK);
    EXPECT_STREQ(user, "carol");

    drex_auth_key_ctx wrong{"another key"};
    LogCapture log;
    // The three failures return the same code, so the log texts checked below are what tells a
    // wrong key, a missing context and a missing token apart.
    EXPECT_EQ(drex_auth_token_user(&wrong, issuer.head(spec()).c_str(), &user), TV_EINVAL);
    EXPECT_EQ(drex_auth_token_user(nullptr, issuer.head(spec()).c_str(), &user), TV_EINVAL);
    EXPECT_EQ(drex_auth_token_user(&ctx, nullptr, &user), TV_EINVAL);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("Failed[22] to identify token: Unable to decode token.  Encryption key mismatch?"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("No user loaded to decrypt token with"), std::string::npos);
    EXPECT_NE(text.find("No token to extract user from"), std::string::npos);
    // None of the three failures touched the output: it still holds the name from the first call.
    EXPECT_STREQ(user, "carol");
    free(user);
}

TEST(DrexAuthInit, CountedStartAndRelease) {
    // Counts are compared with this starting value rather than with zero, so starts made earlier
    // in the process do not matter.
    int base = tv_uac_init_count();
    LogCapture log(1, 1);
    ASSERT_EQ(drex_auth_initialize(), TV_OK);
    ASSERT_EQ(drex_auth_initialize(), TV_OK);
    EXPECT_EQ(tv_uac_init_count(), base + 1);  // the configuration library starts once
    drex_auth_release();
    // Two starts need two releases; the first one only lowers the count of this layer and leaves
    // the configuration library running.
    EXPECT_EQ(tv_uac_init_count(), base + 1);
    drex_auth_release();
    EXPECT_EQ(tv_uac_init_count(), base);
    drex_auth_release();  // one release too many changes nothing
    EXPECT_EQ(tv_uac_init_count(), base);
    const std::string& text = log.Text();
    size_t first = text.find("tv_uac_mgr: tv_uac_initialize");
    EXPECT_NE(first, std::string::npos) << text;
    // Searching from just past the first match shows that the second start logged nothing of its
    // own.
    EXPECT_EQ(text.find("tv_uac_mgr: tv_uac_initialize", first + 1), std::string::npos);
}

}  // namespace
