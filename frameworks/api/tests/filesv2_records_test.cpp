// The Files V2 records against their JSON: every declared key of every
// record survives a read and a write in list order, wrong kinds leave
// defaults, catch-all fields keep undeclared members (and nested records
// without one drop them), and request bodies leave out what is default.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "Attribute.h"
#include "FilesV2PackageRecords.h"
#include "FilesV2Records.h"
#include "FilesV2WorkspaceRecords.h"
#include "ServiceContainer.h"
#include "filesv2_test_support.h"

using namespace Tavela::Files::V2;
using filesv2test::compact;
using Tavela::Foundation::fromJsonString;
using Tavela::Foundation::JsonDocument;
using Tavela::Foundation::toJsonString;

namespace {

// The keys of a written object, in order.
std::vector<std::string> keysOf(const std::string& text) {
    JsonDocument doc;
    doc.Parse(text.c_str());
    std::vector<std::string> keys;
    if (!doc.IsObject()) return keys;
    for (const auto& m : doc.GetObject()) keys.emplace_back(m.name.GetString());
    return keys;
}

template <class T>
std::string v2RoundTrip(const std::string& json) {
    return toJsonString(fromJsonString<T>(json), false);
}

// One record type's whole table: each key with a non-default value of its
// kind, in list order.
struct SchemaCase {
    const char* record;
    std::function<std::string(const std::string&)> v2RoundTrip;
    std::vector<std::pair<const char*, const char*>> fields;
};

const std::vector<std::pair<const char*, const char*>> kUserFields = {
    {"created_at", R"("t1")"},
    {"deactivated", "true"},
    {"default_workspace_choice", R"("last")"},
    {"default_workspace_id", R"("w1")"},
    {"email", R"("a@b")"},
    {"first_name", R"("Ann")"},
    {"home_file_id", R"("f1")"},
    {"home_node_id", R"("n1")"},
    {"id", R"("u1")"},
    {"last_login_at", R"("t2")"},
    {"last_name", R"("Lee")"},
    {"member_of_any_workspace", "true"},
    {"name", R"("Ann Lee")"},
    {"organization_admin", "true"},
    {"password_updated_at", R"("t3")"},
    {"provisioned", "true"},
    {"read_only_home_file_id", R"("f2")"},
    {"read_only_home_node_id", R"("n2")"},
    {"running_operation_count", "3"},
    {"stopped_operation_count", "18446744073709551615"},
    {"support_user", "true"},
    {"updated_at", R"("t4")"},
    {"saml_configuration_id", R"("s1")"},
};

std::vector<std::pair<const char*, const char*>> selfFields() {
    auto fields = kUserFields;
    fields.push_back({"default_workspace", R"({"id":"w1","name":"Home"})"});
    return fields;
}

const std::vector<SchemaCase>& schemaCases() {
    static const std::vector<SchemaCase> cases = {
        {"User", v2RoundTrip<User>, kUserFields},
        {"Self", v2RoundTrip<Self>, selfFields()},
        {"Contact",
         v2RoundTrip<Contact>,
         {{"direct_member", "true"},
          {"email", R"("c@d")"},
          {"id", R"("c1")"},
          {"member", "true"},
          {"name", R"("Cy")"},
          {"source_id", R"("s1")"},
          {"source_type", R"("user")"},
          {"source", R"({"id":"u1"})"},
          {"type", R"("user")"},
          {"current_workspace_id", R"("w1")"}}},
        {"Token",
         v2RoundTrip<Token>,
         {{"access_token", R"("abc")"}, {"token_type", R"("bearer")"}, {"expires_in", "3600"}, {"scope", R"("x")"}}},
        {"TokenQuery",
         v2RoundTrip<TokenQuery>,
         {{"client_id", R"("cid")"}, {"grant_type", R"("access_token")"}, {"scope", R"("node.k:user:all")"}}},
        {"Workspace",
         v2RoundTrip<Workspace>,
         {{"allow_package_level_expirations", "true"},
          {"can_invite_by_email", "true"},
          {"collaboration_with_emails_allowed", "true"},
          {"content_retention_duration", "7"},
          {"created_at", R"("t")"},
          {"delete_package_content_after_download_duration", "8"},
          {"effective_storage_allowed", "true"},
          {"external_package_authentication_required", "true"},
          {"external_package_sending_allowed", "true"},
          {"external_sharing_allowed", "true"},
          {"group_id", R"("g")"},
          {"home_file_id", R"("f")"},
          {"home_node_id", R"("n")"},
          {"id", R"("w1")"},
          {"image_data", R"("AAAA")"},
          {"image_type", R"("png")"},
          {"invitations_allowed", "true"},
          {"invited_by_id", R"("u2")"},
          {"manager", "true"},
          {"member", "true"},
          {"name", R"("Home")"},
          {"personalized_urls_enabled", "true"},
          {"public_invites_allowed", "true"},
          {"public_links_allowed", "true"},
          {"running_operation_count", "1"},
          {"stopped_operation_count", "2"},
          {"storage_allowed", "true"},
          {"updated_at", R"("t2")"},
          {"url_shortening_enabled", "true"},
          {"user_id", R"("u1")"}}},
        {"Node",
         v2RoundTrip<Node>,
         {{"access_key", R"("ak")"},
          {"code", R"("c")"},
          {"host", R"("h.example")"},
          {"id", R"("n1")"},
          {"message", R"("m")"},
          {"name", R"("node")"},
          {"path", R"("/p")"},
          {"port", "33001"},
          {"status", R"("ok")"},
          {"url", R"("https://h")"},
          {"use_ssl", "true"},
          {"verify_ssl_certificate", "true"}}},
        {"Dropbox",
         v2RoundTrip<Dropbox>,
         {{"description", R"("d")"},
          {"effective_content_retention_duration", "5"},
          {"effective_delete_package_content_after_download_duration", "6"},
          {"id", R"("d1")"},
          {"inherit_workspace_expiration_settings", "true"},
          {"instructions", R"("i")"},
          {"metadata_schema", R"([{"name":"a","required":true,"input_type":"text","choices":["x","y"]}])"},
          {"name", R"("Box")"},
          {"recipients_group_id", R"("g1")"},
          {"senders_group_id", R"("g2")"},
          {"workspace_id", R"("w1")"}}},
        {"DropboxMembership",
         v2RoundTrip<DropboxMembership>,
         {{"can_receive_packages", "true"},
          {"can_submit_packages", "true"},
          {"creator_id", R"("u")"},
          {"dropbox_id", R"("d1")"},
          {"id", R"("m1")"},
          {"manager", "true"},
          {"member_id", R"("u1")"},
          {"member_type", R"("user")"},
          {"submit_expired", "true"},
          {"submit_expires_at", R"("t")"},
          {"workspace_id", R"("w1")"},
          {"dropbox", R"({"id":"d1"})"}}},
        {"Package",
         v2RoundTrip<Package>,
         {{"active_download_count", "1"},
          {"archived", "true"},
          {"average_rate", "12.5"},
          {"bytes_transferred", "1000"},
          {"complete", "true"},
          {"completed_at", R"("t1")"},
          {"content_expires_at", R"("t2")"},
          {"content_retention_duration", "3"},
          {"contents_file_id", R"("cf")"},
          {"created_at", R"("t3")"},
          {"delete_after_download", "true"},
          {"delete_package_content_after_download_duration", "4"},
          {"deleted", "true"},
          {"deleted_after_download", "true"},
          {"deleted_at", R"("t4")"},
          {"deleted_by_admin", "true"},
          {"deleted_by_user_id", R"("u9")"},
          {"expired", "true"},
          {"expired_at", R"("t5")"},
          {"failed", "true"},
          {"failed_download_count", "2"},
          {"file_count", "9"},
          {"file_count_from_disk", "true"},
          {"file_id", R"("f1")"},
          {"files_completed", "5"},
          {"files_expected", "6"},
          {"folders_completed", "7"},
          {"folders_expected", "8"},
          {"full_download_count", "10"},
          {"has_content", "true"},
          {"id", R"("p1")"},
          {"name", R"("Pkg")"},
          {"node_id", R"("n1")"},
          {"note", R"("hi")"},
          {"partial_download_count", "11"},
          {"read", "true"},
          {"received", "true"},
          {"sender", R"({"id":"c1"})"},
          {"sent", "true"},
          {"sent_at", R"("t6")"},
          {"size", "12"},
          {"time_remaining", "1.5"},
          {"transfers_expected", "13"},
          {"upload_started", "true"},
          {"upload_started_at", R"("t7")"},
          {"workspace_id", R"("w1")"},
          {"recipients", R"([{"id":"c2"},{"id":"c3"}])"}}},
        {"NewPackage",
         v2RoundTrip<NewPackage>,
         {{"file_names", R"(["a.txt","b.bin"])"},
          {"name", R"("Pkg")"},
          {"note", R"("n")"},
          {"recipients", R"([{"id":"c1","type":"dropbox"}])"},
          {"workspace_id", R"("w1")"},
          {"metadata", R"([{"name":"k","input_type":"text","values":["v"]}])"}}},
        {"PackageAttributes",
         v2RoundTrip<PackageAttributes>,
         {{"id", R"("p1")"}, {"sent", "true"}, {"transfers_expected", "2"}, {"archived", "true"}}},
        {"MetadataSchema",
         v2RoundTrip<MetadataSchema>,
         {{"name", R"("a")"}, {"required", "true"}, {"input_type", R"("choice")"}, {"choices", R"(["x"])"}}},
        {"MetadataValue",
         v2RoundTrip<MetadataValue>,
         {{"name", R"("a")"}, {"input_type", R"("text")"}, {"values", R"(["v1","v2"])"}}},
    };
    return cases;
}

}  // namespace

// Each record read from an object whose members come in reverse order is
// written back with every member, the values unchanged, in list order.
TEST(FilesV2Records, EveryDeclaredKeyRoundTripsInListOrder) {
    for (const auto& c : schemaCases()) {
        SCOPED_TRACE(c.record);
        std::string reversed = "{", expected = "{";
        for (size_t i = 0; i < c.fields.size(); ++i) {
            const auto& f = c.fields[c.fields.size() - 1 - i];
            reversed += std::string(i ? "," : "") + "\"" + f.first + "\":" + f.second;
            const auto& g = c.fields[i];
            expected += std::string(i ? "," : "") + "\"" + g.first + "\":" + g.second;
        }
        reversed += "}";
        expected += "}";
        EXPECT_EQ(compact(expected), compact(c.v2RoundTrip(reversed)));
    }
}

TEST(FilesV2Records, EmptyObjectGivesDefaultsAndWritesNothing) {
    for (const auto& c : schemaCases()) {
        SCOPED_TRACE(c.record);
        std::string written = c.v2RoundTrip("{}");
        if (std::string(c.record) == "PackageAttributes")
            EXPECT_EQ(R"({"archived":false})", compact(written));
        else
            EXPECT_EQ("{}", written);
    }
    auto user = fromJsonString<User>("{}");
    ASSERT_TRUE(user);
    EXPECT_TRUE(user->id.empty());
    EXPECT_FALSE(user->deactivated);
    EXPECT_EQ(0u, user->runningOperationCount);
}

TEST(FilesV2Records, NonObjectValuesReadAsEmptyPointers) {
    for (const char* text : {"null", "5", "\"text\"", "[]", "[{}]", "true"}) {
        SCOPED_TRACE(text);
        JsonDocument doc;
        doc.Parse(text);
        ASSERT_FALSE(doc.HasParseError());
        EXPECT_EQ(nullptr, Tavela::Foundation::readPolymorphic<User>(doc));
        EXPECT_EQ(nullptr, Tavela::Foundation::readPolymorphic<Package>(doc));
    }
}

// Values of a kind the member does not accept leave it at its default;
// accepted conversions (integer to real, "true" text to boolean) apply.
TEST(FilesV2Records, WrongKindsLeaveDefaults) {
    struct Case {
        const char* json;
        std::function<void(const std::string&)> check;
    };
    const std::vector<Case> cases = {
        {R"({"id":5,"name":"Ann"})",
         [](const std::string& j) {
             auto u = fromJsonString<User>(j);
             EXPECT_EQ("", u->id);
             EXPECT_EQ("Ann", u->name);
         }},
        {R"({"expires_in":-1})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Token>(j)->expiresIn); }},
        {R"({"expires_in":3.5})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Token>(j)->expiresIn); }},
        {R"({"expires_in":"60"})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Token>(j)->expiresIn); }},
        {R"({"expires_in":1e3})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Token>(j)->expiresIn); }},
        {R"({"port":33001,"use_ssl":true})",
         [](const std::string& j) {
             auto n = fromJsonString<Node>(j);
             EXPECT_EQ(33001u, n->port);
             EXPECT_TRUE(n->useSsl);
         }},
        {R"({"port":"33001"})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Node>(j)->port); }},
        {R"({"port":-22})", [](const std::string& j) { EXPECT_EQ(0u, fromJsonString<Node>(j)->port); }},
        {R"({"use_ssl":"TRUE","verify_ssl_certificate":"yes"})",
         [](const std::string& j) {
             auto n = fromJsonString<Node>(j);
             EXPECT_TRUE(n->useSsl);
             EXPECT_FALSE(n->verifySslCertificate);
         }},
        {R"({"use_ssl":1})", [](const std::string& j) { EXPECT_FALSE(fromJsonString<Node>(j)->useSsl); }},
        {R"({"average_rate":12,"time_remaining":1.5,"bytes_transferred":1.5})",
         [](const std::string& j) {
             auto p = fromJsonString<Package>(j);
             EXPECT_DOUBLE_EQ(12.0, p->averageRate);
             EXPECT_DOUBLE_EQ(1.5, p->timeRemaining);
             EXPECT_EQ(0u, p->bytesTransferred);
         }},
        {R"({"average_rate":"fast"})",
         [](const std::string& j) { EXPECT_DOUBLE_EQ(0.0, fromJsonString<Package>(j)->averageRate); }},
        {R"({"sender":null,"recipients":[]})",
         [](const std::string& j) {
             auto p = fromJsonString<Package>(j);
             EXPECT_EQ(nullptr, p->sender);
             EXPECT_TRUE(p->recipients.empty());
         }},
        {R"({"recipients":{"id":"c1"}})",
         [](const std::string& j) { EXPECT_TRUE(fromJsonString<Package>(j)->recipients.empty()); }},
        {R"({"recipients":[{"id":"c1"},7,{"id":"c2"}]})",
         [](const std::string& j) {
             auto p = fromJsonString<Package>(j);
             ASSERT_EQ(3u, p->recipients.size());
             EXPECT_EQ("c1", p->recipients[0]->id);
             EXPECT_EQ(nullptr, p->recipients[1]);
             EXPECT_EQ("c2", p->recipients[2]->id);
         }},
        {R"({"name":"m","choices":["a",1,"c"]})",
         [](const std::string& j) {
             auto m = fromJsonString<MetadataSchema>(j);
             EXPECT_EQ((std::vector<std::string>{"a", "", "c"}), m->choices);
         }},
        {R"({"dropbox_id":"d1"})",
         [](const std::string& j) { EXPECT_EQ(nullptr, fromJsonString<DropboxMembership>(j)->dropbox); }},
        {R"({"dropbox":null})",
         [](const std::string& j) { EXPECT_EQ(nullptr, fromJsonString<DropboxMembership>(j)->dropbox); }},
        {R"({"dropbox":{}})",
         [](const std::string& j) {
             auto m = fromJsonString<DropboxMembership>(j);
             ASSERT_NE(nullptr, m->dropbox);
             EXPECT_TRUE(m->dropbox->metadataSchema.empty());
         }},
        {R"({"dropbox":{"metadata_schema":[]}})",
         [](const std::string& j) {
             EXPECT_TRUE(fromJsonString<DropboxMembership>(j)->dropbox->metadataSchema.empty());
         }},
        {R"({"metadata_schema":[{"name":"a"},"b",{"name":"c"}]})",
         [](const std::string& j) {
             auto d = fromJsonString<Dropbox>(j);
             ASSERT_EQ(3u, d->metadataSchema.size());
             EXPECT_EQ("a", d->metadataSchema[0]->name);
             EXPECT_EQ(nullptr, d->metadataSchema[1]);
             EXPECT_EQ("c", d->metadataSchema[2]->name);
         }},
        {R"({"default_workspace":{"id":"w1","color":"red"}})",
         [](const std::string& j) {
             auto s = fromJsonString<Self>(j);
             ASSERT_NE(nullptr, s->defaultWorkspace);
             EXPECT_EQ("w1", s->defaultWorkspace->id);
             EXPECT_TRUE(s->defaultWorkspace->undefined.HasMember("color"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        c.check(c.json);
    }
}

// Records with a catch-all keep undeclared members and write them after the
// declared ones, in the order read; records without one drop them, also
// when nested inside a record that has one.
TEST(FilesV2Records, UndeclaredMembersKeptOrDropped) {
    struct Case {
        const char* record;
        std::function<std::string(const std::string&)> v2RoundTrip;
        const char* in;
        const char* out;
    };
    const std::vector<Case> cases = {
        {"User", v2RoundTrip<User>, R"({"zeta":[1,{"a":null}],"name":"Ann","alpha":"x"})",
         R"({"name":"Ann","zeta":[1,{"a":null}],"alpha":"x"})"},
        {"Workspace", v2RoundTrip<Workspace>, R"({"color":"red","id":"w1"})", R"({"id":"w1","color":"red"})"},
        {"Node", v2RoundTrip<Node>, R"({"extra":{"deep":true},"port":1})", R"({"port":1,"extra":{"deep":true}})"},
        {"Token", v2RoundTrip<Token>, R"({"refresh_token":"r","access_token":"a"})",
         R"({"access_token":"a","refresh_token":"r"})"},
        {"Package", v2RoundTrip<Package>, R"({"custom":1,"sender":{"id":"c1","nick":"cy"}})",
         R"({"sender":{"id":"c1","nick":"cy"},"custom":1})"},
        {"Contact", v2RoundTrip<Contact>, R"({"source":{"id":"u1","x":2},"y":3})",
         R"({"source":{"id":"u1","x":2},"y":3})"},
        {"Dropbox", v2RoundTrip<Dropbox>, R"({"color":"red","id":"d1"})", R"({"id":"d1"})"},
        {"DropboxMembership", v2RoundTrip<DropboxMembership>,
         R"({"extra":1,"dropbox":{"id":"d1","color":"red","metadata_schema":[{"name":"a","hint":"h"}]}})",
         R"({"dropbox":{"id":"d1","metadata_schema":[{"name":"a"}]}})"},
        {"TokenQuery", v2RoundTrip<TokenQuery>, R"({"client_secret":"s","client_id":"c"})", R"({"client_id":"c"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.record);
        EXPECT_EQ(compact(c.out), compact(c.v2RoundTrip(c.in)));
    }
}

// A "__type__" the registry does not know reads the declared record, and the
// name is not kept as an undeclared member.
TEST(FilesV2Records, UnknownTypeNameReadsThePlainRecord) {
    using Tavela::Foundation::SerializationRegistry;
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<SerializationRegistry>())
        ServiceLocator::registerInstance<SerializationRegistry>(std::make_shared<SerializationRegistry>());
    auto contact = fromJsonString<Contact>(R"({"__type__":"class Other::Thing","id":"c1","nick":"n"})");
    ASSERT_NE(nullptr, contact);
    EXPECT_EQ("c1", contact->id);
    EXPECT_FALSE(contact->undefined.HasMember("__type__"));
    EXPECT_EQ(R"({"id":"c1","nick":"n"})", compact(toJsonString(contact, false)));
}

TEST(FilesV2Records, RequestBodiesLeaveDefaultsOut) {
    EXPECT_EQ("", toJsonString(std::shared_ptr<Contact>(), false));
    EXPECT_EQ("{}", toJsonString(std::make_shared<Contact>(), false));

    auto contact = std::make_shared<Contact>();
    contact->source = std::make_shared<User>();
    contact->source->id = "u1";
    EXPECT_EQ("{\n    \"source\": {\n        \"id\": \"u1\"\n    }\n}", toJsonString(contact, false));

    auto attrs = std::make_shared<PackageAttributes>();
    EXPECT_EQ("{\n    \"archived\": false\n}", toJsonString(attrs, false));
    attrs->sent = true;
    attrs->archived = true;
    EXPECT_EQ((std::vector<std::string>{"sent", "archived"}), keysOf(toJsonString(attrs, false)));

    auto pkg = std::make_shared<NewPackage>();
    pkg->name = "Pkg";
    pkg->workspaceId = "w1";
    pkg->recipients.push_back(contact);
    pkg->recipients.push_back(nullptr);
    EXPECT_EQ(R"({"name":"Pkg","recipients":[{"source":{"id":"u1"}},{}],"workspace_id":"w1"})",
              compact(toJsonString(pkg, false)));
}

TEST(FilesV2Records, SchemaIsBuiltOnceAndEndsWithTheCatchAll) {
    EXPECT_EQ(&User::schema(), &User::schema());
    EXPECT_EQ(24u, User::schema().size());
    EXPECT_EQ(25u, Self::schema().size());
    EXPECT_EQ(48u, Package::schema().size());
    EXPECT_EQ(3u, TokenQuery::schema().size());
    for (const auto* list : {&User::schema(), &Self::schema(), &Contact::schema(), &Token::schema(),
                             &Workspace::schema(), &Node::schema(), &Package::schema()}) {
        const auto& last = *(list->end() - 1);
        EXPECT_EQ("__undefined__",
                  static_cast<const Tavela::Foundation::JsonAttribBase&>(last.pack->infos()[0]->attribute()).name);
    }
}
