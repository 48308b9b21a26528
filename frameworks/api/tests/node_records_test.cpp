// The Node tag, error and path records: reading rules, catch-alls, member
// order and omitted defaults, as whole JSON round trips.
#include <gtest/gtest.h>

#include "node/NodeRecords.h"
#include "node/NodeTags.h"
#include "node_json_test_support.h"

using namespace Tavela::Node::V2;
namespace F = Tavela::Foundation;
using nodejson::Case;
using nodejson::roundTrip;

TEST(NodeTags, RoundTrips) {
    const Case cases[] = {
        {R"({})", R"({})"},
        {R"(null)", "<empty>"},
        {R"("text")", "<empty>"},
        {R"({"tavela":{"xfer_retry":0,"drive":{}}})", R"({"tavela":{"drive":{}}})"},
        {R"({"tavela":{"xfer_retry":-1}})", R"({"tavela":{}})"},
        {R"({"tavela":{"xfer_retry":2.5}})", R"({"tavela":{}})"},
        {R"({"tavela":{"xfer_retry":"3"}})", R"({"tavela":{}})"},
        {R"({"tavela":{"xfer_retry":5.0}})", R"({"tavela":{}})"},
        {R"({"tavela":{"xfer_retry":1e3}})", R"({"tavela":{}})"},
        {R"({"tavela":{"xfer_retry":18446744073709551615}})", R"({"tavela":{"xfer_retry":18446744073709551615}})"},
        {R"({"foo":[1,2],"location":"x","bar":{"a":1}})", R"({"location":"x","foo":[1,2],"bar":{"a":1}})"},
        {R"({"tavela":{"shares":{"zz":1,"user_id":4,"dest_node":"d"}}})",
         R"({"tavela":{"shares":{"dest_node":"d","user_id":4,"zz":1}}})"},
        {R"({"tavela":{"drive":{"affected_paths":["a",5,"b"]}}})",
         R"({"tavela":{"drive":{"affected_paths":["a","","b"]}}})"},
        {R"({"tavela":{"drive":{"affected_paths":[]}}})", R"({"tavela":{"drive":{}}})"},
        {R"({"tavela":{"drive":{"affected_paths":["a"],"affected_paths":["b"]}}})",
         R"({"tavela":{"drive":{"affected_paths":["a","b"]}}})"},
        {R"({"__type__":"x","spuser":"u"})", R"({"spuser":"u"})"},
        {R"({"spuser":"a","spuser":"b","k":1,"k":2})", R"({"spuser":"b","k":1,"k":2})"},
        {R"({"tavela":{"xfer_id":"7","custom":1},"other":true})",
         R"({"tavela":{"xfer_id":"7","custom":1},"other":true})"},
        {R"({"tavela":{"drive":{"hwnd":1},"drive":"no"}})", R"({"tavela":{}})"},
        {R"({"Location":"case counts"})", R"({"Location":"case counts"})"},
        {R"({"tavela":{"crateo":{"requestor":{"email":"e","name":"n","x":[]},"y":null},
             "files":{"user_name":"u","package_operation":"upload","file_id":"f"},
             "node":{"file_id":"1","access_key":"ak"}}})",
         R"({"tavela":{"crateo":{"requestor":{"name":"n","email":"e","x":[]},"y":null},)"
         R"("files":{"file_id":"f","package_operation":"upload","user_name":"u"},)"
         R"("node":{"access_key":"ak","file_id":"1"}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<Tags>(c.in));
    }
}

TEST(NodeTags, ReadsIntoTheDeclaredMembers) {
    std::shared_ptr<Tags> tags;
    roundTrip<Tags>(R"({"tavela":{"storage_root":"/r","xfer_id":"x1","xfer_retry":2,
        "drive":{"account_id":"acc","fs":"node","parent_id_path":"1>2","hwnd":77}},
        "nodeurl":"n","insertToDocumentLibrary":"i","linktitle":"l"})",
                    &tags);
    ASSERT_TRUE(tags && tags->tavela && tags->tavela->drive);
    EXPECT_EQ("/r", tags->tavela->storageRoot);
    EXPECT_EQ("x1", tags->tavela->xferId);
    EXPECT_EQ(2u, tags->tavela->xferRetry);
    EXPECT_EQ("acc", tags->tavela->drive->accountId);
    EXPECT_EQ("node", tags->tavela->drive->fs);
    EXPECT_EQ("1>2", tags->tavela->drive->parentIdPath);
    EXPECT_EQ(77u, tags->tavela->drive->hwnd);
    EXPECT_EQ("n", tags->nodeurl);
    EXPECT_EQ("i", tags->insertToDocumentLibrary);
    EXPECT_EQ("l", tags->linktitle);
    EXPECT_FALSE(tags->tavela->crateo);
    EXPECT_FALSE(tags->undefined.IsObject());  // nothing undeclared
}

TEST(NodeError, RoundTrips) {
    const Case cases[] = {
        {R"({"code":403,"reason":"forbidden","x":1})", R"({"code":403,"reason":"forbidden"})"},
        {R"({"code":-1})", R"({})"},
        {R"({"code":"403"})", R"({})"},
        {R"({"__type__":"class Other","user_message":"u","internal_message":"i","internal_info":"f"})",
         R"({"user_message":"u","internal_message":"i","internal_info":"f"})"},
        {R"([])", "<empty>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<NodeError>(c.in));
    }
}

TEST(NodePath, RoundTrips) {
    const Case cases[] = {
        {R"({"storage_root":"/r","type":"file","path":"/a"})", R"({"path":"/a","type":"file","storage_root":"/r"})"},
        {R"({"path":"/a","error":{}})", R"({"path":"/a","error":{}})"},
        {R"({"path":"/a","error":"bad"})", R"({"path":"/a"})"},
        {R"({"destination":"d","source":"s","extra":1,"error":{"code":5,"more":2}})",
         R"({"destination":"d","source":"s","error":{"code":5}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.out, roundTrip<NodePath>(c.in));
    }
}

TEST(NodeError, PrettyTextLayout) {
    auto error = std::make_shared<NodeError>();
    error->code = 5;
    error->reason = "x";
    EXPECT_EQ("{\n    \"code\": 5,\n    \"reason\": \"x\"\n}", F::SerializationRegistry::toJsonString(error, false));
    EXPECT_EQ("{}", F::SerializationRegistry::toJsonString(std::make_shared<NodeError>(), false));
    EXPECT_EQ("", F::SerializationRegistry::toJsonString(std::shared_ptr<NodeError>(), false));
    EXPECT_TRUE(F::SerializationRegistry::hasJsonAttributes<NodeError>());
    EXPECT_TRUE(F::SerializationRegistry::hasJsonAttributes<Tags>());
}
