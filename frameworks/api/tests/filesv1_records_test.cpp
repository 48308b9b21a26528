// The Files API version 1 records: member writes (order of first writing,
// rewrites in place, a null document, deep copies), headers from raw lines
// and the total count, getters that read only values of their own kind,
// list getters on objects and arrays, and the JSON form of a response.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "V1Records.h"

using namespace Tavela::Files;

namespace {

// The member names of a JSON object text, in order.
std::vector<std::string> v1KeysOf(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    std::vector<std::string> keys;
    if (doc.IsObject())
        for (const auto& m : doc.GetObject()) keys.push_back(m.name.GetString());
    return keys;
}

}  // namespace

TEST(V1MemberWrites, OrderOfFirstWritingAndRewritesInPlace) {
    V1Document doc;
    doc.setString("b", "1");
    doc.setInt64("a", -5);
    doc.setString("c", "x");
    doc.setString("b", "2");  // keeps its place
    doc.setInt64("a", 7);
    EXPECT_EQ(R"({"b":"2","a":7,"c":"x"})", doc.toString());

    // A null document becomes an object; an array is left alone.
    V1Document null;
    null.assign(rapidjson::Value());
    EXPECT_EQ("", null.toString());
    null.setInt64("n", 1);
    EXPECT_EQ(R"({"n":1})", null.toString());
    V1Document array;
    array.makeArray();
    array.setString("x", "y");
    EXPECT_EQ("[]", array.toString());
}

TEST(V1MemberWrites, ValuesAreDeepCopies) {
    V1Document target;
    {
        rapidjson::Document source;
        source.Parse(R"({"list":[1,{"k":"v"}],"text":"t"})");
        target.setValue("copy", source);
        std::string temporary = "short-lived";
        target.setString("text", temporary);
        source["text"].SetString("changed", source.GetAllocator());
        temporary.assign("overwritten");
    }
    EXPECT_EQ(R"({"copy":{"list":[1,{"k":"v"}],"text":"t"},"text":"short-lived"})", target.toString());
}

TEST(V1Headers, FromRawLines) {
    V1Response response;
    response.setResponseHeaders(std::vector<std::string>{"HTTP/1.1 200 OK\r\n", "X-Total-Count: 42\r\n",
                                                         "Date: Sun, 13 Dec 2026 10:00:00 GMT\r\n", "\r\n", ""});
    auto headers = response.getResponseHeaders();
    ASSERT_TRUE(headers);
    EXPECT_EQ(std::vector<std::string>{"x-total-count"}, v1KeysOf(headers->toString()));
    EXPECT_EQ("42", headers->getString("x-total-count", ""));
    EXPECT_EQ(42, headers->getTotalCount());

    V1Response twice;
    twice.setResponseHeaders(
        std::vector<std::string>{"X-Total-Count: 7", "x-total-count: 9", "  Content-Type :  text/x "});
    EXPECT_EQ("9", twice.getResponseHeaders()->getString("x-total-count", ""));
    EXPECT_EQ("text/x", twice.getResponseHeaders()->getString("content-type", ""));

    // No headers at all: a null document with a count of 0.
    V1Response bare;
    EXPECT_EQ("", bare.getResponseHeaders()->toString());
    EXPECT_EQ(0, bare.getResponseHeaders()->getTotalCount());
    bare.setResponseHeaders(std::shared_ptr<ResponseHeaders>());
    EXPECT_EQ(std::vector<std::string>{"body"}, v1KeysOf(bare.toString()));
}

TEST(V1Headers, TotalCountTexts) {
    struct Case {
        const char* text;
        int64_t count;
    } cases[] = {
        {"42", 42},
        {"-3", -3},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {" 5", 0},
        {"9223372036854775807", 9223372036854775807LL},
        {"99999999999999999999", 0},
    };
    for (const auto& c : cases) {
        ResponseHeaders headers;
        headers.setString("x-total-count", c.text);
        EXPECT_EQ(c.count, headers.getTotalCount()) << c.text;
    }
}

TEST(V1Records, GettersReadOnlyTheirOwnKind) {
    V1WorkspacesEntry entry;
    entry.parse(R"({"id":"w1","name":7,"member":"true","home_node_id":"n1","user_id":"u1"})");
    EXPECT_EQ("w1", entry.getId());
    EXPECT_EQ("", entry.getName());
    EXPECT_FALSE(entry.isMember());  // the text "true" is no flag
    EXPECT_EQ("n1", entry.getHomeNodeId());
    EXPECT_EQ("u1", entry.getUserId());

    V1PackageInfo package;
    package.parse(
        R"({"id":"p1","complete":true,"archived":1,"has_content":true,"sender":{"email":"a@b","type":"user"},)"
        R"("node_id":"n","file_id":"f","sent_at":"s","completed_at":"c","note":"nt","name":"nm"})");
    EXPECT_TRUE(package.isComplete());
    EXPECT_FALSE(package.isArchived());
    EXPECT_TRUE(package.hasContent());
    EXPECT_FALSE(package.isDeleted());
    EXPECT_EQ("a@b", package.getSender()->getEmail());
    EXPECT_EQ("user", package.getSender()->getType());
    EXPECT_TRUE(package.getRecipients()->getEntities().empty());  // no "recipients"
    EXPECT_EQ("n", package.getNodeId());
    EXPECT_EQ("f", package.getFileId());

    package.parse(R"({"recipients":[{"id":"r1"},"odd",{"id":"r2","name":"Bo"}]})");
    auto recipients = package.getRecipients()->getEntities();
    ASSERT_EQ(3u, recipients.size());
    EXPECT_EQ("r1", recipients[0]->getId());
    EXPECT_EQ("", recipients[1]->getId());
    EXPECT_EQ("Bo", recipients[2]->getName());
}

TEST(V1Records, ListGettersOnObjectsAndArrays) {
    V1WorkspacesResponse object;
    object.getBody()->parse(R"({"id":"w1"})");
    EXPECT_TRUE(object.getWorkspaces().empty());

    V1WorkspacesResponse array;
    array.getBody()->parse(R"([{"id":"w1","member":true},{"id":"w2"}])");
    auto list = array.getWorkspaces();
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("w1", list[0]->getId());
    EXPECT_TRUE(list[0]->isMember());
    EXPECT_FALSE(list[1]->isMember());
    // The entries are copies: changing one leaves the body alone.
    list[0]->setString("id", "changed");
    EXPECT_EQ("w1", array.getWorkspaces()[0]->getId());

    V1PackagesResponse packages;
    packages.getBody()->parse(R"([{"id":"p1"},{"id":"p2","has_content":true}])");
    ASSERT_EQ(2u, packages.getPackages().size());
    EXPECT_TRUE(packages.getPackages()[1]->hasContent());

    V1SelfResponse self;
    self.getBody()->parse(R"({"id":"u1","name":"Ann","default_workspace":{"id":"w9","home_node_id":"n9"}})");
    EXPECT_EQ("u1", self.getId());
    EXPECT_EQ("n9", self.getDefaultWorkspace()->getHomeNodeId());
    self.getBody()->parse(R"({"id":"u1"})");
    EXPECT_EQ("", self.getDefaultWorkspace()->getId());
    EXPECT_EQ("", self.getDefaultWorkspace()->toString());  // a null document
}

TEST(V1Responses, JsonFormAndStatus) {
    V1NodesResponse response;
    response.setHttpStatus(-1);
    response.setHttpStatusMessage("");
    response.setResponseHeaders(std::vector<std::string>{"X-Total-Count: 3"});
    response.getBody()->parse(R"({"access_key":"ak","url":"https://n"})");
    EXPECT_EQ(-1, response.getHttpStatus());
    EXPECT_EQ("ak", response.getAccessKey());
    EXPECT_EQ("https://n", response.getUrl());
    const std::string text = response.toString();
    EXPECT_EQ((std::vector<std::string>{"http_status", "http_status_message", "response_headers", "body"}),
              v1KeysOf(text));
    EXPECT_EQ(R"({"http_status":-1,"http_status_message":"","response_headers":{"x-total-count":"3"},)"
              R"("body":{"access_key":"ak","url":"https://n"}})",
              text);
    std::vector<uint8_t> bytes = response.toBytes();
    EXPECT_EQ(text, std::string(bytes.begin(), bytes.end()));
    // Writing changed nothing.
    EXPECT_EQ((std::vector<std::string>{"http_status", "http_status_message", "response_headers"}),
              v1KeysOf(response.V1Document::toString()));

    // A body that failed to parse stays an empty object.
    V1TokenResponse failed;
    failed.getBody()->parse("<html>");
    failed.setHttpStatus(502);
    EXPECT_EQ(R"({"http_status":502,"body":{}})", failed.toString());
    EXPECT_EQ("", failed.getAccessToken());

    // The body is shared, and a null body is never kept.
    auto shared = failed.getBody();
    shared->parse(R"({"access_token":"t"})");
    EXPECT_EQ("t", failed.getAccessToken());
    failed.setBody(nullptr);
    EXPECT_EQ("", failed.getAccessToken());
}

// A value parsed in place refers to its source text; the member must hold
// its own copy, since the source goes first (scribbled over before it is
// freed, so a kept reference shows without the address sanitizer too).
TEST(V1MemberWrites, ValuesParsedInPlaceOutliveTheirText) {
    V1Document target;
    target.setString("kept", "before");
    {
        std::string json = R"({"name":"report.pdf","tags":["a","b"]})";
        std::vector<char> text(json.begin(), json.end());
        text.push_back('\0');
        rapidjson::Document inPlace;
        inPlace.ParseInsitu(text.data());
        ASSERT_FALSE(inPlace.HasParseError());
        target.setValue("entry", inPlace);
        std::fill(text.begin(), text.end(), 'X');
    }
    EXPECT_EQ(R"({"kept":"before","entry":{"name":"report.pdf","tags":["a","b"]}})", target.toString());
}
