// The account view: records read from an account's JSON, and which
// applications and services each account offers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Account.h"
#include "Attribute.h"
#include "CrateoConstants.h"

using Tavela::FileSystem::Account;
using Tavela::Foundation::fromJsonString;

namespace {

// Never returns null: a text that gives no record is reported as a failure and replaced by an
// empty account, so callers can use the result without a check and the rest of the test still
// runs.
std::shared_ptr<Account> accountFrom(const std::string& json) {
    auto account = fromJsonString<Account>(json);
    EXPECT_TRUE(account) << json;
    return account ? account : std::make_shared<Account>();
}

// Puts the application into the JSON unescaped, so it must not contain quotes or backslashes. For
// "shares" the result is {"id": "a1", "node_services": {"application": "shares"}}.
std::string node(const std::string& application) {
    return R"({"id": "a1", "node_services": {"application": ")" + application + R"("}})";
}

}  // namespace

// Checks every account against every application name, so an account that offers too much fails as
// surely as one that offers too little. hasApp and hasService must give the same answer
// throughout.
TEST(AccountView, AppsAndServicesByAccount) {
    // The package access address alone makes an account offer "crateo". The next account has
    // another service type in its place and offers nothing.
    const std::string crateo = R"({"id": "a2", "crateo_services": {")" + Tavela::Crateo::V2::kPackageAccessServiceType +
                               R"(": "https://crateo.test/feeds/inbox.atom", "other": "x"}})";
    const std::string crateoWithoutAccess =
        R"({"id": "a3", "crateo_services": {")" + Tavela::Crateo::V2::kIssueTokenServiceType + R"(": "https://t"}})";
    const std::string files = R"({"id": "a4", "files_services": {"API_URL": "https://api.test/v1", "ORG": "o"}})";
    // A files record is there, but without API_URL it does not count as the "files" application.
    const std::string filesWithoutUrl = R"({"id": "a5", "files_services": {"CLIENT_ID": "c"}})";
    const std::string none = R"({"id": "a6", "host": "h.test"})";

    // The order fixes the meaning of each want list. The last two names are offered by no account:
    // "Node" shows that names are compared with case, "x" stands for an unknown one.
    const std::vector<std::string> apps = {"node", "shares", "shares2", "sharepoint", "crateo", "files", "Node", "x"};
    struct Case {
        const char* what;
        std::string json;
        // Indexed in step with apps, so each list needs exactly eight answers; adding a name means
        // extending every row.
        std::vector<bool> want;  // one answer per entry of apps
    };
    // "sharepoint" is the one name that differs from the application text behind it: the account
    // must say "Tavela Sharepoint", and one that says "sharepoint" offers nothing at all.
    const std::vector<Case> cases = {
        {"node", node("node"), {true, false, false, false, false, false, false, false}},
        {"shares", node("shares"), {false, true, false, false, false, false, false, false}},
        {"shares2", node("shares2"), {false, false, true, false, false, false, false, false}},
        {"collaboration", node("Tavela Sharepoint"), {false, false, false, true, false, false, false, false}},
        {"collaboration, short name", node("sharepoint"), {false, false, false, false, false, false, false, false}},
        {"node, other case", node("Node"), {false, false, false, false, false, false, false, false}},
        {"crateo", crateo, {false, false, false, false, true, false, false, false}},
        {"crateo without package access",
         crateoWithoutAccess,
         {false, false, false, false, false, false, false, false}},
        {"files", files, {false, false, false, false, false, true, false, false}},
        {"files without API_URL", filesWithoutUrl, {false, false, false, false, false, false, false, false}},
        {"no services", none, {false, false, false, false, false, false, false, false}},
    };
    for (const Case& c : cases) {
        // Adds the row's label to each failure, since the message itself names only the
        // application.
        SCOPED_TRACE(c.what);
        auto account = accountFrom(c.json);
        for (size_t i = 0; i < apps.size(); ++i) {
            EXPECT_EQ(c.want[i], account->hasApp(apps[i])) << apps[i];
            EXPECT_EQ(c.want[i], account->hasService(apps[i])) << apps[i];
        }
    }
}

// Reads one record with most kinds of member at once: texts, a number, a flag, nested service
// records and an unknown key, which must not disturb the rest.
TEST(AccountView, RecordsFromTheAccountsJson) {
    auto account = accountFrom(R"({
        "authentication_type": "basic", "host": "h.test", "id": "acct-1", "name": "Work",
        "sso_host_type": 2, "storage_page_blobs": true, "user": "alice", "version": 3,
        "files_services": {"API_URL": "https://api.test/v1", "CLIENT_ID": "cid", "OAUTH_URL": "https://o",
                           "ORG": "org", "SELF_DATA": "{\"id\": \"u1\"}"},
        "crateo_services": {")" +
                               Tavela::Crateo::V2::kPackageAccessServiceType +
                               R"(": "https://crateo.test/inbox.atom"},
        "unknown": 1})");
    EXPECT_EQ("basic", account->authenticationType);
    EXPECT_EQ("h.test", account->host);
    EXPECT_EQ("acct-1", account->id);
    EXPECT_EQ("Work", account->name);
    EXPECT_EQ(2u, account->ssoHostType);
    EXPECT_TRUE(account->storagePageBlobs);
    EXPECT_EQ("alice", account->user);
    EXPECT_EQ(3u, account->version);
    // ASSERT rather than EXPECT, because the lines after it dereference the pointer.
    ASSERT_TRUE(account->filesServices);
    EXPECT_EQ("https://api.test/v1", account->filesServices->apiUrl);
    EXPECT_EQ("cid", account->filesServices->clientId);
    EXPECT_EQ("https://o", account->filesServices->oauthUrl);
    EXPECT_EQ("org", account->filesServices->org);
    // The value is JSON held as a text. It is unescaped once and kept as it is, not parsed into a
    // record.
    EXPECT_EQ("{\"id\": \"u1\"}", account->filesServices->selfData);
    ASSERT_TRUE(account->crateoServices);
    EXPECT_EQ("https://crateo.test/inbox.atom", account->crateoServices->packageAccess());
    // A type without an address gives an empty text, not an error.
    EXPECT_EQ("", account->crateoServices->address("missing"));
    // No node information: the node rows all answer false.
    EXPECT_FALSE(account->nodeServices);
    // hasApp has to cope with a missing node record, as the pointer is null here.
    for (const char* app : {"node", "shares", "shares2", "sharepoint"}) EXPECT_FALSE(account->hasApp(app));

    // A new record: empty texts, zero numbers, no service records.
    Account fresh;
    EXPECT_EQ("", fresh.id);
    EXPECT_EQ(0u, fresh.version);
    EXPECT_FALSE(fresh.storagePageBlobs);
    EXPECT_FALSE(fresh.crateoServices || fresh.filesServices || fresh.nodeServices);
    // The same for a missing crateo record.
    EXPECT_FALSE(fresh.hasApp("crateo"));
}

namespace {

// The record's JSON text, written with its bindings.
template <class T>
std::string written(const std::shared_ptr<T>& record) {
    // The searches in the tests below rely on the layout of this output, with one space after each
    // colon.
    return Tavela::Foundation::toJsonString(record, false);
}

}  // namespace

// Pairs each JSON key with the member it should fill, then looks for the same key and value in the
// written text. The sample values all differ, so two members with swapped keys would be noticed.
TEST(AccountRecords, EveryMemberReadAndWrittenUnderItsKey) {
    const std::string json = R"({"authentication_type": "OAUTH", "error_message": "e", "host": "h", "id": "i",
        "name": "n", "sso_auth_url": "https://sso", "sso_host_type": 3, "state": "active", "storage_host": "sh",
        "storage_page_blobs": true, "storage_path": "/p", "storage_type": "Amazon S3", "storage_user": "su",
        "user": "u", "version": 7})";
    auto account = accountFrom(json);
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"authentication_type", account->authenticationType},
        {"error_message", account->errorMessage},
        {"host", account->host},
        {"id", account->id},
        {"name", account->name},
        {"sso_auth_url", account->ssoAuthUrl},
        {"state", account->state},
        {"storage_host", account->storageHost},
        {"storage_path", account->storagePath},
        {"storage_type", account->storageType},
        {"storage_user", account->storageUser},
        {"user", account->user},
    };
    // In the same order as texts; the loop below compares the two lists by position.
    const std::vector<std::string> want = {"OAUTH",  "e",  "h",  "i",         "n",  "https://sso",
                                           "active", "sh", "/p", "Amazon S3", "su", "u"};
    const std::string out = written(account);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(texts[i].second, want[i]) << texts[i].first;
        // The opening quote belongs to the search, so the key "host" cannot be matched by the end
        // of "storage_host".
        EXPECT_NE(out.find("\"" + texts[i].first + "\": \"" + want[i] + "\""), std::string::npos) << texts[i].first;
    }
    // The number and flag members are checked one by one, since they are written without quotes
    // and do not fit the text pattern above.
    EXPECT_EQ(account->ssoHostType, 3u);
    EXPECT_TRUE(account->storagePageBlobs);
    EXPECT_EQ(account->version, 7u);
    EXPECT_NE(out.find("\"sso_host_type\": 3"), std::string::npos);
    EXPECT_NE(out.find("\"storage_page_blobs\": true"), std::string::npos);
    EXPECT_NE(out.find("\"version\": 7"), std::string::npos);
    // No type marker is written into the JSON.
    EXPECT_EQ(out.find("__type__"), std::string::npos);

    // Defaults are left out when written.
    EXPECT_EQ(written(std::make_shared<Account>()), "{}");
}

// A value of the wrong kind does not make the whole record fail; only that member stays at its
// default.
TEST(AccountRecords, MistypedMembersKeepTheirDefaults) {
    struct Case {
        const char* json;
        uint64_t ssoHostType;
        bool pageBlobs;
    };
    // The number is taken only from a non-negative whole number: -1, 2.5 and the text "2" all
    // leave 0. The flag is more lenient and accepts the word true as a text in any case, but
    // neither "yes" nor the number 1.
    const Case cases[] = {
        {R"({"sso_host_type": 2, "storage_page_blobs": true})", 2, true},
        {R"({"sso_host_type": -1})", 0, false},
        {R"({"sso_host_type": 2.5})", 0, false},
        {R"({"sso_host_type": "2"})", 0, false},
        {R"({"storage_page_blobs": "TRUE"})", 0, true},
        {R"({"storage_page_blobs": "tRuE"})", 0, true},
        {R"({"storage_page_blobs": "yes"})", 0, false},
        {R"({"storage_page_blobs": 1})", 0, false},
    };
    // Both members are checked in every row, so a bad value for one must also leave the other at
    // its default.
    for (const Case& c : cases) {
        auto account = accountFrom(c.json);
        EXPECT_EQ(account->ssoHostType, c.ssoHostType) << c.json;
        EXPECT_EQ(account->storagePageBlobs, c.pageBlobs) << c.json;
    }

    // Secrets and keys the record does not bind are dropped; a service
    // record given as a text is no record.
    auto account = accountFrom(R"({"id": "a", "password": "pw", "storage_password": "spw",
        "file_encryption_passphrase": "fp", "host_trust_state": "trusted", "node_services": "node",
        "name": 5, "__type__": "class Other"})");
    EXPECT_EQ(account->id, "a");
    // A number under a text key leaves the text empty.
    EXPECT_EQ(account->name, "");
    EXPECT_FALSE(account->nodeServices);
    const std::string out = written(account);
    // Looks for values as well as keys, so a dropped secret may not turn up in the output under
    // another name either. Only the id is left to write.
    for (const char* gone : {"pw", "spw", "fp", "trusted", "host_trust_state", "__type__"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone;

    // Empty text, broken JSON, and valid JSON whose top level is not an object all give a null
    // record. The reader is called directly, because accountFrom would report each of these as a
    // failure.
    for (const char* bad : {"", "not json", "[1, 2]", "\"text\""}) EXPECT_FALSE(fromJsonString<Account>(bad)) << bad;
}

// Service records bind a fixed set of keys: the five files members and the five crateo service
// types are read and written back, while other keys are lost on the way.
TEST(AccountRecords, ServiceRecordsOfTheAccount) {
    using namespace Tavela::Crateo::V2;
    // The files values are single letters that differ from each other, so that one comparison
    // further down can cover all five members.
    const std::string json = R"({"files_services": {"API_URL": "a", "CLIENT_ID": "c", "OAUTH_URL": "o",
        "ORG": "g", "SELF_DATA": "s", "OTHER": "x"}, "crateo_services": {")" +
                             kContactsServiceType + R"(": "https://c/contacts", ")" + kIssueTokenServiceType +
                             R"(": "https://c/token", ")" + kPackageAccessServiceType + R"(": "https://c/inbox", ")" +
                             kPackageSubmitServiceType + R"(": "https://c/submit", ")" + kSignOnServiceType +
                             R"(": "https://c/signon", "http://other/type": "https://c/x"}})";
    auto account = accountFrom(json);
    ASSERT_TRUE(account->filesServices && account->crateoServices);
    const auto& files = *account->filesServices;
    // Joined in member order the letters a, c, o, g, s give "acogs"; a swapped or missing member
    // changes the word.
    EXPECT_EQ(files.apiUrl + files.clientId + files.oauthUrl + files.org + files.selfData, "acogs");
    const auto& crateo = *account->crateoServices;
    EXPECT_EQ(crateo.address(kContactsServiceType), "https://c/contacts");
    EXPECT_EQ(crateo.address(kIssueTokenServiceType), "https://c/token");
    EXPECT_EQ(crateo.address(kPackageAccessServiceType), "https://c/inbox");
    // packageAccess() is a shortcut for the address under the package access type, as the line
    // before shows.
    EXPECT_EQ(crateo.packageAccess(), "https://c/inbox");
    EXPECT_EQ(crateo.address(kPackageSubmitServiceType), "https://c/submit");
    EXPECT_EQ(crateo.address(kSignOnServiceType), "https://c/signon");
    // The JSON does hold an address for this type, but it is not a bound one, so the answer is the
    // same as for a type that was never sent.
    EXPECT_EQ(crateo.address("http://other/type"), "");
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_TRUE(kPackageSubmitServiceType.rfind(kSchemaHost + "/srv/", 0) == 0);
    EXPECT_TRUE(kSignOnServiceType.rfind(kSchemaHost + "/srv/", 0) == 0);

    const std::string out = written(account);
    // The service type itself is the key in the written JSON.
    EXPECT_NE(out.find("\"" + kSignOnServiceType + "\": \"https://c/signon\""), std::string::npos);
    EXPECT_NE(out.find("\"SELF_DATA\": \"s\""), std::string::npos);
    EXPECT_EQ(out.find("OTHER"), std::string::npos);
    EXPECT_EQ(out.find("http://other/type"), std::string::npos);
}

// Mixes good values with values of the wrong kind to show what is kept, what falls back to a
// default, and what ends up among the undefined members.
TEST(AccountRecords, NodeInformationOfTheAccount) {
    auto account = accountFrom(R"({"node_services": {
        "application": "node", "version": "4.1", "current_time": "t", "license_expiration_date": "2030-01-01",
        "license_max_rate": "10g", "os": 7, "node_id": "n1", "cluster_id": "c1",
        "capabilities": [{"name": "sync", "value": true}, 7],
        "settings": [{"name": "list", "value": [1, "two", {"three": 3}]}, {"name": "flag", "value": false}],
        "apis": [{"name": "node", "version": 2, "url": "https://n"}, {"name": "files", "version": "2"}],
        "license_terms": {"text": "terms", "seats": 5},
        "extra": {"deep": {"a": [1, 2]}}, "__type__": "class Other"}})");
    ASSERT_TRUE(account->nodeServices);
    const auto& node = *account->nodeServices;
    EXPECT_EQ(node.application, "node");
    EXPECT_EQ(node.version, "4.1");
    EXPECT_EQ(node.currentTime, "t");
    EXPECT_EQ(node.licenseExpirationDate, "2030-01-01");
    EXPECT_EQ(node.licenseMaxRate, "10g");
    EXPECT_EQ(node.os, "");  // a number under a text key is not kept
    EXPECT_EQ(node.nodeId + node.clusterId, "n1c1");

    // An entry of the wrong kind keeps its place in the list as a null pointer, so positions match
    // the JSON and code that walks the list must check each entry. The size is asserted first
    // because the lines below index into it.
    ASSERT_EQ(node.capabilities.size(), 2u);
    ASSERT_TRUE(node.capabilities[0]);
    EXPECT_EQ(node.capabilities[0]->name, "sync");
    EXPECT_TRUE(node.capabilities[0]->value);
    EXPECT_FALSE(node.capabilities[1]);  // the bare number: an empty entry

    ASSERT_EQ(node.settings.size(), 2u);
    // A setting's value may be any JSON, so it is kept as a JSON value instead of being converted:
    // here an array of three mixed elements and a plain false, which is still a present value.
    ASSERT_TRUE(node.settings[0] && node.settings[0]->value.present());
    EXPECT_TRUE(node.settings[0]->value.value->IsArray());
    EXPECT_EQ(node.settings[0]->value.value->Size(), 3u);
    EXPECT_TRUE(node.settings[1]->value.value->IsFalse());

    ASSERT_EQ(node.apis.size(), 2u);
    EXPECT_EQ(node.apis[0]->version, 2u);
    // The same rule as for the account's numbers: the text "2" is not converted and leaves 0.
    EXPECT_EQ(node.apis[1]->version, 0u);  // sent as a text

    // The pointer tells only that an object was sent under the key; neither its text nor its seats
    // is kept.
    ASSERT_TRUE(node.licenseTerms);  // present, and empty
    EXPECT_EQ(node.licenseTerms->text, "");

    // Unlike the account, the node record collects keys it does not know here, with their nested
    // content. Bound keys and the type marker stay out, so nothing is held twice.
    ASSERT_TRUE(node.undefined.IsObject());
    // Asserted before the access below, because RapidJSON's operator[] requires the member to
    // exist.
    ASSERT_TRUE(node.undefined.HasMember("extra"));
    EXPECT_TRUE(node.undefined["extra"]["deep"]["a"].IsArray());
    EXPECT_FALSE(node.undefined.HasMember("__type__"));
    EXPECT_FALSE(node.undefined.HasMember("license_terms"));
    EXPECT_FALSE(node.undefined.HasMember("capabilities"));

    const std::string out = written(account->nodeServices);
    EXPECT_NE(out.find("\"license_max_rate\": \"10g\""), std::string::npos);
    // Undefined members are written back, so reading and writing a node record does not lose them.
    EXPECT_NE(out.find("\"extra\""), std::string::npos);
    // A setting's value keeps its own names and texts: the text it was read
    // from is gone by now.
    EXPECT_EQ(std::string((*node.settings[0]->value.value)[1].GetString()), "two");
    // Nested elements of a setting must survive the writing too, down to the object inside the
    // array.
    EXPECT_NE(out.find("\"two\""), std::string::npos);
    EXPECT_NE(out.find("\"three\": 3"), std::string::npos);

    // Null, a text and a missing key all leave the pointer null, whereas the empty object in the
    // last check creates the record. Presence therefore depends on the value being an object, not
    // on what it contains.
    for (const char* terms : {R"({"node_services": {"license_terms": null}})",
                              R"({"node_services": {"license_terms": "yes"}})", R"({"node_services": {}})"}) {
        auto other = accountFrom(terms);
        // Even an empty node_services object creates a node record.
        ASSERT_TRUE(other->nodeServices) << terms;
        EXPECT_FALSE(other->nodeServices->licenseTerms) << terms;
    }
    EXPECT_TRUE(accountFrom(R"({"node_services": {"license_terms": {}}})")->nodeServices->licenseTerms);
}
