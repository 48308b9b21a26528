// The transfer spec, its client settings, wrappers and collections: member
// order, omitted defaults, the catch-all, duplicated members, the fixed
// members of the client settings, and reading a set-up answer.
#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include "HttpJsonResponse.h"
#include "node/TransferSpec.h"
#include "node_json_test_support.h"

using namespace Tavela::Node::V2;
namespace F = Tavela::Foundation;
using nodejson::Case;
using nodejson::read;
using nodejson::roundTrip;

namespace {

std::vector<std::string> memberNames(const std::string& json) {
    rapidjson::Document doc;
    doc.Parse(json.c_str());
    std::vector<std::string> names;
    for (const auto& m : doc.GetObject()) names.emplace_back(m.name.GetString());
    return names;
}

}  // namespace

TEST(TransferSpec, ReadingRules) {
    const Case cases[] = {
        {R"({"direction":"send","create_dir":"TRUE","ssh_port":-1,"target_rate_kbps":1.5,"Direction":"x",)"
         R"("foo":{"a":1},"__type__":"Other"})",
         R"({"create_dir":true,"direction":"send","Direction":"x","foo":{"a":1}})"},
        {R"({"create_dir":"yes"})", R"({})"},
        {R"({"create_dir":true,"create_dir":1})", R"({"create_dir":true})"},
        {R"({"paths":[{"source":"a"},5]})", R"({"paths":[{"source":"a"},{}]})"},
        {R"({"paths":[{"path":"/a"}],"paths":[{"path":"/b"}]})", R"({"paths":[{"path":"/a"},{"path":"/b"}]})"},
        {R"({"paths":[],"token":"","error":null})", R"({})"},
        {R"({"paths":{}})", R"({})"},
        {R"({"token":"t1","token":"t2"})", R"({"token":"t2"})"},
        {R"({"tags":{"tavela":{"xfer_id":"7","custom":1},"other":true}})",
         R"({"tags":{"tavela":{"xfer_id":"7","custom":1},"other":true}})"},
        {R"({"tags":null})", R"({})"},
        {R"({"tags":"x","cipher":"aes-128"})", R"({"cipher":"aes-128"})"},
        {R"({"error":{"code":12,"zz":1},"vlink_id":3,"keepalive":false})", R"({"error":{"code":12},"vlink_id":3})"},
        {R"("not an object")", "<empty>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<TransferSpec>(c.in));
    }
}

TEST(TransferSpec, WritesEveryMemberInSchemaOrder) {
    std::string in = R"({"vlink_id":1,"token":"t","target_rate_percentage":1,"target_rate_kbps":1,
        "target_rate_cap_kbps":1,"tags":{},"ssh_port":1,"sshfp":"s","source_root_id":"s","source_root":"s",
        "server_token_user_id":"s","server_cluster_id":"s","server_access_key":"s","resume_policy":"s",
        "resume":"s","remote_user":"s","remote_host":"s","remote_access_key":"s","rate_policy_allowed":"s",
        "rate_policy":"s","proxy":"s","preserve_times":true,"paths":[{}],"overwrite_policy":"s",
        "min_rate_kbps":1,"min_rate_cap_kbps":1,"lock_target_rate":true,"lock_rate_policy":true,
        "lock_min_rate":true,"keepalive":true,"http_fallback_port":1,"http_fallback":true,
        "host_password":"s","drex_port":1,"error":{},"endpoint":"s","direction":"s",
        "destination_root_id":"s","destination_root":"s","dgram_size":1,"delete_source":true,
        "create_dir":true,"cookie":"s","content_protection_passphrase":"s","content_protection":"s",
        "client_token_user_id":"s","client_cluster_id":"s","client_access_key":"s","cipher":"s",
        "authentication":"s","zz_undeclared":1})";
    std::vector<std::string> expected = {"authentication",
                                         "cipher",
                                         "client_access_key",
                                         "client_cluster_id",
                                         "client_token_user_id",
                                         "content_protection",
                                         "content_protection_passphrase",
                                         "cookie",
                                         "create_dir",
                                         "delete_source",
                                         "dgram_size",
                                         "destination_root",
                                         "destination_root_id",
                                         "direction",
                                         "endpoint",
                                         "error",
                                         "drex_port",
                                         "host_password",
                                         "http_fallback",
                                         "http_fallback_port",
                                         "keepalive",
                                         "lock_min_rate",
                                         "lock_rate_policy",
                                         "lock_target_rate",
                                         "min_rate_cap_kbps",
                                         "min_rate_kbps",
                                         "overwrite_policy",
                                         "paths",
                                         "preserve_times",
                                         "proxy",
                                         "rate_policy",
                                         "rate_policy_allowed",
                                         "remote_access_key",
                                         "remote_host",
                                         "remote_user",
                                         "resume",
                                         "resume_policy",
                                         "server_access_key",
                                         "server_cluster_id",
                                         "server_token_user_id",
                                         "source_root",
                                         "source_root_id",
                                         "sshfp",
                                         "ssh_port",
                                         "tags",
                                         "target_rate_cap_kbps",
                                         "target_rate_kbps",
                                         "target_rate_percentage",
                                         "token",
                                         "vlink_id",
                                         "zz_undeclared"};
    EXPECT_EQ(expected, memberNames(roundTrip<TransferSpec>(in)));
}

TEST(TransferSpec, TextForm) {
    EXPECT_EQ("", F::toJsonString(std::shared_ptr<TransferSpec>(), false));
    EXPECT_EQ("{}", F::toJsonString(std::make_shared<TransferSpec>(), false));
    auto spec = std::make_shared<TransferSpec>();
    spec->direction = "receive";
    spec->paths.push_back(std::make_shared<NodePath>());
    spec->paths.back()->source = "/a";
    spec->paths.push_back(nullptr);
    spec->sshPort = 33001;
    EXPECT_EQ(
        "{\n"
        "    \"direction\": \"receive\",\n"
        "    \"paths\": [\n"
        "        {\n"
        "            \"source\": \"/a\"\n"
        "        },\n"
        "        {}\n"
        "    ],\n"
        "    \"ssh_port\": 33001\n"
        "}",
        F::toJsonString(spec, false));
    // "__type__" only when asked for, and first.
    std::string typed = F::toJsonString(spec, true);
    EXPECT_EQ(0u, typed.find("{\n    \"__type__\": \"class Tavela::Node::V2::TransferSpec\",\n")) << typed;
}

TEST(TavelaConnectSettings, DialogFlagsAreAlwaysWritten) {
    const Case cases[] = {
        {R"({})", R"({"allow_dialogs":false,"open_when_done":false})"},
        {R"({"transfer_mode":"client","open_when_done":"True","mark_read_only":true,"x":1})",
         R"({"allow_dialogs":false,"mark_read_only":true,"open_when_done":true,"transfer_mode":"client"})"},
        {R"({"use_absolute_destination_path":true,"request_id":"r","open_path":"/o","node_id":"n",)"
         R"("delete_upload_files_on_complete":true,"app_id":"a","allow_dialogs":true,"account_id":"c"})",
         R"({"account_id":"c","allow_dialogs":true,"app_id":"a","delete_upload_files_on_complete":true,)"
         R"("node_id":"n","open_path":"/o","open_when_done":false,"request_id":"r",)"
         R"("use_absolute_destination_path":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<TavelaConnectSettings>(c.in));
    }
}

TEST(TransferSpecCollection, WrappersAndLists) {
    const Case cases[] = {
        {R"({"transfer_specs":[{"transfer_spec":{"direction":"send"},"tavela_connect_settings":{}},"x"]})",
         R"({"transfer_specs":[{"tavela_connect_settings":{"allow_dialogs":false,"open_when_done":false},)"
         R"("transfer_spec":{"direction":"send"}},{}]})"},
        {R"({"transfer_specs":[],"authorization_key":"k","error":{"reason":"r"}})",
         R"({"authorization_key":"k","error":{"reason":"r"}})"},
        {R"({"transfer_specs":[{"error":{"code":404,"user_message":"gone"},"more":1}]})",
         R"({"transfer_specs":[{"error":{"code":404,"user_message":"gone"}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<TransferSpecCollection>(c.in));
    }
    auto list = read<TransferSpecCollection>(cases[0].in);
    ASSERT_EQ(2u, list->transferSpecs.size());
    EXPECT_FALSE(list->transferSpecs[1]);
    EXPECT_EQ("send", list->transferSpecs[0]->transferSpec->direction);
}

TEST(TransferSpecCollection, ReadFromASetUpAnswer) {
    Tavela::Http::HttpResponseBase plain(Tavela::Http::HttpRequest("https://node/files/upload_setup"));
    plain.status = 200;
    plain.body = R"({"transfer_specs":[{"transfer_spec":{"remote_host":"h","ssh_port":33001,"token":"tk",
        "paths":[{"destination":"/d"}],"tags":{"tavela":{"node":{"file_id":"9"}}}}}]})";
    Tavela::Http::HttpJsonResponse<TransferSpecCollection> typed(plain);
    typed.parse();
    ASSERT_TRUE(typed.item);
    ASSERT_EQ(1u, typed.item->transferSpecs.size());
    auto spec = typed.item->transferSpecs[0]->transferSpec;
    ASSERT_TRUE(spec);
    EXPECT_EQ("h", spec->remoteHost);
    EXPECT_EQ(33001u, spec->sshPort);
    EXPECT_EQ("/d", spec->paths.at(0)->destination);
    EXPECT_EQ("9", spec->tags->tavela->node->fileId);
}
