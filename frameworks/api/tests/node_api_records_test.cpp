// The Node API's records: wrong kinds and non-object entries keeping
// defaults, setting values of every JSON kind kept as they came, defaults
// left out, the V3 query renderings with encoded values, the description's
// look-ups, and the answers that fail on an error inside a good status.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "HttpJsonResponse.h"
#include "node/NodeApiRecords.h"
#include "node/NodeV3Records.h"
#include "node_json_test_support.h"

using namespace Tavela::Node;
using namespace Tavela::Node::V2;
using nodejson::Case;
using nodejson::compact;
using nodejson::read;
using nodejson::roundTrip;

TEST(NodeApiRecords, BrowseAnswersKeepDefaultsForOddValues) {
    const Case cases[] = {
        {R"({"items":[{"path":"/a"},5,null],"item_count":-1,"total_count":2.5})", R"({"items":[{"path":"/a"},{},{}]})"},
        {R"({"self":{"path":"/a","target":{"path":"/b"}}})", R"({"self":{"path":"/a","target":{"path":"/b"}}})"},
        {R"({"self":"x","parameters":[],"error":7})", R"({})"},
        {R"({"items":[{"path":"/f","permissions":[],"size":"12","mtime":3,"type":"file","basename":"f"}]})",
         R"({"items":[{"path":"/f","basename":"f","type":"file"}]})"},
        {R"({"items":[{"mtime":"m","size":4,"type":"file","permissions":[{"name":"view","x":1},"p"]}]})",
         R"({"items":[{"type":"file","size":4,"mtime":"m","permissions":[{"name":"view"},{}]}]})"},
        {R"({"parameters":{"count":100,"sort":"name","filters":{"types":["file",1]},"other":1},"zz":1})",
         R"({"parameters":{"count":100,"filters":{"types":["file",""]},"sort":"name"}})"},
        {R"({"item_count":2,"total_count":9,"error":{"code":5,"reason":"r"}})",
         R"({"item_count":2,"total_count":9,"error":{"code":5,"reason":"r"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<NodeBrowseInfo>(c.in));
    }

    std::shared_ptr<NodeBrowseInfo> info;
    roundTrip<NodeBrowseInfo>(R"({"self":{"path":"/a","target":{"path":"/b","size":3}},"items":[7]})", &info);
    ASSERT_TRUE(info && info->self && info->self->target);
    EXPECT_EQ("/b", info->self->target->path);
    EXPECT_EQ(3u, info->self->target->size);
    ASSERT_EQ(1u, info->items.size());
    EXPECT_EQ(nullptr, info->items[0]);
}

TEST(NodeApiRecords, RequestBodiesLeaveDefaultsOut) {
    EXPECT_EQ("{}", compact(std::make_shared<NodeBrowseRequest>()));
    EXPECT_EQ("{}", compact(std::make_shared<DnatProxyOpen>()));

    auto open = std::make_shared<DnatProxyOpen>();
    open->host = "h";
    open->udpPort = 33001;
    EXPECT_EQ(R"({"host":"h","udp_port":33001})", compact(open));

    auto setup = std::make_shared<NodeSetupRequestCollection>();
    auto wrapper = std::make_shared<NodeSetupRequestWrapper>();
    wrapper->transferRequest = std::make_shared<NodeSetupRequest>();
    auto entry = std::make_shared<NodePath>();
    entry->source = "a.txt";
    wrapper->transferRequest->paths.push_back(entry);
    wrapper->transferRequest->destinationRoot = "/in";
    setup->transferRequests.push_back(wrapper);
    EXPECT_EQ(R"({"transfer_requests":[{"transfer_request":{"paths":[{"source":"a.txt"}],"destination_root":"/in"}}]})",
              compact(setup));

    EXPECT_EQ(R"({"name":"x"})", roundTrip<NodeCapability>(R"({"name":"x","value":false})"));
    EXPECT_EQ(R"({"name":"x","value":true})", roundTrip<NodeCapability>(R"({"name":"x","value":"TRUE"})"));
    EXPECT_EQ(R"({"proxy_addr":"p","proxy_tcp_port":1,"proxy_id":"i"})",
              roundTrip<DnatProxyResp>(R"({"proxy_id":"i","proxy_udp_port":0,"proxy_tcp_port":1,"proxy_addr":"p"})"));
}

TEST(NodeApiRecords, SettingValuesOfAnyKindComeBackUnchanged) {
    const Case cases[] = {
        {R"({"name":"x","value":{"a":[1,2]}})", R"({"name":"x","value":{"a":[1,2]}})"},
        {R"({"name":"x","value":"text"})", R"({"name":"x","value":"text"})"},
        {R"({"name":"x","value":5})", R"({"name":"x","value":5})"},
        {R"({"name":"x","value":-2.5})", R"({"name":"x","value":-2.5})"},
        {R"({"name":"x","value":false})", R"({"name":"x","value":false})"},
        {R"({"name":"x","value":null})", R"({"name":"x","value":null})"},
        {R"({"name":"x","value":[]})", R"({"name":"x","value":[]})"},
        {R"({"name":"x"})", R"({"name":"x"})"},
        {R"({"value":1,"name":"x","other":2})", R"({"name":"x","value":1})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<NodeSettings>(c.in));
    }
    // The whole description keeps what it does not declare, after its own.
    EXPECT_EQ(R"({"version":"4","settings":[{"name":"s","value":{"k":"v"}}],"extra":[1]})",
              roundTrip<NodeInfo>(R"({"extra":[1],"settings":[{"name":"s","value":{"k":"v"}}],"version":"4"})"));
}

TEST(NodeApiRecords, DescriptionLookups) {
    auto info = read<NodeInfo>(R"({
        "capabilities":[{"name":"filelocks","value":true},{"name":"move_file","value":false},
                        {"name":"move_file","value":true},7,{"name":"odd","value":"yes"}],
        "settings":[{"name":"literal","value":true},{"name":"text","value":"true"},
                    {"name":"number","value":5},{"name":"restriction","value":"no_delete"},
                    {"name":"restriction","value":"second"},{"name":"missing"},"junk",
                    {"name":"dup","value":false},{"name":"dup","value":true}],
        "apis":[{"name":"node","version":3,"url":"/v3"},{"name":"node","version":2,"url":"/v2"},
                {"name":"node","version":-2}]})");
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->hasCapability("filelocks"));
    EXPECT_FALSE(info->hasCapability("move_file"));  // the first entry decides
    EXPECT_FALSE(info->hasCapability("odd"));
    EXPECT_FALSE(info->hasCapability("filelock"));

    EXPECT_TRUE(info->isSettingTrue("literal"));
    EXPECT_FALSE(info->isSettingTrue("text"));
    EXPECT_FALSE(info->isSettingTrue("number"));
    EXPECT_FALSE(info->isSettingTrue("missing"));
    EXPECT_FALSE(info->isSettingTrue("dup"));
    EXPECT_FALSE(info->isSettingTrue("absent"));

    EXPECT_EQ("no_delete", info->settingText("restriction"));
    EXPECT_EQ("true", info->settingText("text"));
    EXPECT_EQ("", info->settingText("number"));
    EXPECT_EQ("", info->settingText("literal"));
    EXPECT_EQ("", info->settingText("missing"));

    auto api = info->findApi("node", 2);
    ASSERT_TRUE(api);
    EXPECT_EQ("/v2", api->url);
    EXPECT_EQ(nullptr, info->findApi("node", 4));
    EXPECT_EQ(nullptr, info->findApi("Node", 3));

    auto bare = read<NodeInfo>(R"({"capabilities":"x","settings":{},"apis":null})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->hasCapability("filelocks"));
    EXPECT_FALSE(bare->isSettingTrue("content_protection_required"));
    EXPECT_EQ(nullptr, bare->findApi("node", 2));
}

TEST(NodeV3Records, CatchAllsAndDefaults) {
    const Case fileCases[] = {
        {R"({"__type__":"class Other","zz":{"a":1},"name":"n","id":"1"})", R"({"id":"1","name":"n","zz":{"a":1}})"},
        {R"({"size":0,"filelocked":false,"access_levels":[],"preview":{"content_type":"image/png","w":3}})",
         R"({"preview":{"content_type":"image/png","w":3}})"},
        {R"({"filelocked":"true","permission_count":-1,"recursive_size":7,"access_levels":["read",3]})",
         R"({"access_levels":["read",""],"filelocked":true,"recursive_size":7})"},
    };
    for (const auto& c : fileCases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<V3::File>(c.in));
    }
    EXPECT_EQ(
        R"({"id":"p","tags":{"tavela":{"xfer_id":"7"},"x":1},"inherited":true,"y":2})",
        roundTrip<V3::Permission>(R"({"y":2,"inherited":true,"tags":{"x":1,"tavela":{"xfer_id":"7"}},"id":"p"})"));
}

TEST(NodeV3Records, QueriesRenderWithEncodedValues) {
    struct Row {
        const char* what;
        std::function<std::string()> render;
        const char* expected;
    };
    const std::vector<Row> rows = {
        {"file nothing set", [] { return V3::FileQuery().toUriString(); }, "/files"},
        {"permission nothing set", [] { return V3::PermissionQuery().toUriString(); }, "/permissions"},
        {"children paged",
         [] {
             V3::FileQuery q;
             q.itemId = "12";
             q.children = true;
             q.page = 2;
             q.perPage = 100;
             return q.toUriString();
         },
         "/files/12/files?page=2&per_page=100"},
        {"item paged",
         [] {
             V3::FileQuery q;
             q.itemId = "12";
             q.page = 2;
             q.perPage = 100;
             return q.toUriString();
         },
         "/files/12?page=2&per_page=100"},
        {"children without item",
         [] {
             V3::FileQuery q;
             q.children = true;
             return q.toUriString();
         },
         "/files/files"},
        {"permission of a file",
         [] {
             V3::PermissionQuery q;
             q.fileId = "12";
             return q.toUriString();
         },
         "/permissions?file_id=12"},
        {"file id after the common parameters",
         [] {
             V3::PermissionQuery q;
             q.fileId = "12";
             q.perPage = 5;
             q.addEmbed("tags");
             return q.toUriString();
         },
         "/permissions?embed%5b%5d=tags&per_page=5&file_id=12"},
        {"identifier with path and query characters",
         [] {
             V3::FileQuery q;
             q.itemId = "../admin?x=1";
             q.children = true;
             return q.toUriString();
         },
         "/files/..%2Fadmin%3Fx%3D1/files"},
        {"dot dot identifier",
         [] {
             V3::FileQuery q;
             q.itemId = "..";
             return q.toUriString();
         },
         "/files/%2E%2E"},
        {"file id that tries to add a parameter",
         [] {
             V3::PermissionQuery q;
             q.fileId = "1&file_id=2";
             q.addSort("name,x", false);
             return q.toUriString();
         },
         "/permissions?sort=-name%2Cx&file_id=1%26file_id%3D2"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.expected, r.render());
    }
}

// A good status with a server error inside the body still counts as failed
// for the three answers that look into their record, and only for them.
TEST(NodeApiRecords, AnswersThatFailOnTheirOwnRecord) {
    struct Row {
        const char* what;
        std::function<bool()> isError;
        bool expected;
    };
    auto answer = [](auto typed, int status, const std::string& body) {
        typed.status = status;
        typed.body = body;
        typed.parse();
        return typed.isError();
    };
    using Tavela::Http::HttpJsonResponse;
    const std::vector<Row> rows = {
        {"browse with error", [&] { return answer(HttpJsonResponse<NodeBrowseInfo>(), 200, R"({"error":{}})"); }, true},
        {"browse clean", [&] { return answer(HttpJsonResponse<NodeBrowseInfo>(), 200, R"({"items":[]})"); }, false},
        {"browse no body", [&] { return answer(HttpJsonResponse<NodeBrowseInfo>(), 200, ""); }, false},
        {"paths entry code 0",
         [&] { return answer(HttpJsonResponse<NodePathCollection>(), 200, R"({"paths":[{"error":{"code":0}}]})"); },
         false},
        {"paths second entry failed",
         [&] {
             return answer(HttpJsonResponse<NodePathCollection>(), 200,
                           R"({"paths":[{"path":"/a"},{"error":{"code":403,"user_message":"no"}}]})");
         },
         true},
        {"paths own error only",
         [&] { return answer(HttpJsonResponse<NodePathCollection>(), 200, R"({"error":{"code":5}})"); }, false},
        {"files entry failed",
         [&] { return answer(HttpJsonResponse<NodeFileCollection>(), 200, R"({"paths":[5,{"error":{"code":2}}]})"); },
         true},
        {"info with error member is no record failure",
         [&] { return answer(HttpJsonResponse<NodeInfo>(), 200, R"({"error":{"code":1}})"); }, false},
        {"status alone", [&] { return answer(HttpJsonResponse<NodeBrowseInfo>(), 500, R"({})"); }, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.expected, r.isError());
    }

    NodePathCollection paths;
    paths.paths.push_back(nullptr);
    paths.paths.push_back(std::make_shared<NodePath>());
    EXPECT_EQ(nullptr, firstFailedPath(paths));
    auto failed = std::make_shared<NodePath>();
    failed->error = std::make_shared<NodeError>();
    failed->error->code = 9;
    paths.paths.push_back(failed);
    EXPECT_EQ(failed->error, firstFailedPath(paths));
}
