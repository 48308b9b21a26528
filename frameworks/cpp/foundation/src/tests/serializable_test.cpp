// The schema-less JSON document: new documents, getters and number kinds,
// member order after removal, failed parses, structural operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "AppError.h"
#include "Serializable.h"

using Tavela::Foundation::Serializable;

TEST(Serializable, NewDocumentIsEmptyObject) {
    Serializable doc;
    EXPECT_TRUE(doc.isObject());
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_FALSE(doc.isArray());
    EXPECT_EQ("{}", doc.toString());
    EXPECT_EQ((std::vector<uint8_t>{'{', '}'}), doc.toBytes());
    EXPECT_EQ("d", doc.getString("a", "d"));
}

TEST(Serializable, GettersAndNumberKinds) {
    Serializable doc;
    doc.parse(R"({"a":1,"b":"x","n":1.5,"t":3,"z":null,"f":false,"big":9223372036854775807,)"
              R"("huge":9223372036854775808,"neg":-9223372036854775808,"e":1e3,"s":"a\u0000b"})");
    ASSERT_FALSE(doc.isEmpty());
    struct Case {
        const char* name;
        int64_t i64;      // getInt64 with default 7
        double dbl;       // getDouble with default 2.0
        const char* str;  // getString with default "d"
        bool flag;        // getBool with default true
    } cases[] = {
        {"a", 1, 1.0, "d", true},
        {"b", 7, 2.0, "x", true},
        {"n", 7, 2.0, "d", true},  // a fraction gives the default, not 1.5
        {"t", 3, 3.0, "d", true},
        {"z", 7, 2.0, "d", true},  // null counts as absent
        {"f", 7, 2.0, "d", false},
        {"big", INT64_MAX, 9223372036854775807.0, "d", true},
        {"huge", 7, 2.0, "d", true},  // above the signed range
        {"neg", INT64_MIN, -9223372036854775808.0, "d", true},
        {"e", 7, 2.0, "d", true},  // exponent form is not an integer
        {"s", 7, 2.0, "a", true},  // text up to its first zero character
        {"c", 7, 2.0, "d", true},  // missing
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.i64, doc.getInt64(c.name, 7)) << c.name;
        EXPECT_EQ(c.dbl, doc.getDouble(c.name, 2.0)) << c.name;
        EXPECT_EQ(c.str, doc.getString(c.name, "d")) << c.name;
        EXPECT_EQ(c.flag, doc.getBool(c.name, true)) << c.name;
    }
    EXPECT_FALSE(doc.hasField("z"));
    EXPECT_TRUE(doc.hasField("f"));

    // Getters on documents that are not objects give the defaults.
    for (const char* text : {"[1,2]", "null", "\"a\"", "5"}) {
        Serializable other;
        other.parse(text);
        EXPECT_EQ(7, other.getInt64("a", 7)) << text;
        EXPECT_FALSE(other.hasField("a")) << text;
    }
}

TEST(Serializable, RemoveFieldMovesLastMember) {
    Serializable doc;
    doc.parse(R"({"first":1,"second":2,"third":3})");
    EXPECT_TRUE(doc.removeField("first"));
    EXPECT_EQ(R"({"third":3,"second":2})", doc.toString());
    EXPECT_FALSE(doc.removeField("first"));
    EXPECT_TRUE(doc.removeField("second"));
    EXPECT_EQ(R"({"third":3})", doc.toString());

    Serializable list;
    list.makeArray();
    EXPECT_FALSE(list.removeField("third"));
}

namespace {

std::string Nested(size_t depth, bool closed) {
    std::string text(depth, '[');
    if (closed) text.append(depth, ']');
    return text;
}

}  // namespace

TEST(Serializable, FailedParseKeepsEarlierDocument) {
    const std::string bad[] = {
        "{\"a\":",
        "not json",
        "",
        "{\"a\":1}}",
        "[1,2",
        Nested(1025, true),                    // deeper than any real record
        "{\"k\":" + Nested(1024, true) + "}",  // objects count as levels too
        Nested(200000, false),                 // must not exhaust the stack
    };
    for (const std::string& text : bad) {
        const std::string shown = text.substr(0, 20);
        Serializable doc;
        doc.parse(R"({"a":1,"b":[true]})");
        doc.parse(text);
        EXPECT_EQ(R"({"a":1,"b":[true]})", doc.toString()) << shown;
        doc.parseBytes(std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(R"({"a":1,"b":[true]})", doc.toString()) << shown;
    }
    Serializable deep;
    deep.parse(Nested(1024, true));  // the deepest nesting taken
    EXPECT_EQ(Nested(1024, true), deep.toString());
    Serializable doc;
    doc.parseBytes({});
    EXPECT_EQ("{}", doc.toString());
    const std::string bytes = R"([1,"x"])";
    doc.parseBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(R"([1,"x"])", doc.toString());
}

TEST(Serializable, KindChanges) {
    struct Case {
        const char* text;
        const char* afterClear;
        bool emptyBefore;
    } cases[] = {
        {"\"s\"", "[]", false},     {"null", "{}", true}, {"[1]", "[]", false},
        {"{\"a\":1}", "{}", false}, {"[]", "[]", true},   {"0", "[]", false},
    };
    for (const auto& c : cases) {
        Serializable doc;
        doc.parse(c.text);
        EXPECT_EQ(c.emptyBefore, doc.isEmpty()) << c.text;
        doc.clear();
        EXPECT_EQ(c.afterClear, doc.toString()) << c.text;
        EXPECT_TRUE(doc.isEmpty());
    }
    Serializable doc;
    doc.parse("null");
    EXPECT_EQ("", doc.toString());
    EXPECT_TRUE(doc.toBytes().empty());
    doc.makeArray();
    EXPECT_EQ("[]", doc.toString());
    doc.makeObject();
    EXPECT_EQ("{}", doc.toString());
}

TEST(Serializable, StringLists) {
    Serializable doc;
    doc.parse("null");
    doc.setStringList("names", {"a", "b"});
    EXPECT_EQ(R"({"names":["a","b"]})", doc.toString());
    doc.setStringList("other", {});
    doc.setStringList("names", {"c"});  // replaced in place, order kept
    EXPECT_EQ(R"({"names":["c"],"other":[]})", doc.toString());

    Serializable list;
    list.makeArray();
    list.setStringList("names", {"a"});  // not an object: unchanged
    EXPECT_EQ("[]", list.toString());

    Serializable mixed;
    mixed.parse(R"({"v":["a",1,null,"b",["c"],"d"]})");
    EXPECT_EQ((std::vector<std::string>{"a", "b", "d"}), mixed.toStringList(mixed.field("v")));
    EXPECT_TRUE(mixed.toStringList(mixed.value()).empty());
    EXPECT_THROW(mixed.field("missing"), Tavela::Foundation::AppError);
}

TEST(Serializable, CopiesAppendAndEquality) {
    Serializable source;
    source.parse(R"({"k":[1,{"x":"y"}],"s":"t"})");

    Serializable copy;
    copy.setValue(source.value());
    EXPECT_TRUE(copy.equals(source));
    source.field("s").SetString("changed");  // the copy is deep
    EXPECT_EQ("t", copy.getString("s", ""));
    EXPECT_TRUE(copy.notEquals(source));

    Serializable reordered;
    reordered.parse(R"({"s":"t","k":[1,{"x":"y"}]})");
    EXPECT_TRUE(reordered.equals(copy));  // member order does not matter
    Serializable swapped;
    swapped.parse(R"({"s":"t","k":[{"x":"y"},1]})");
    EXPECT_FALSE(swapped.equals(copy));  // element order does

    Serializable list;
    list.makeArray();
    list.append(copy);
    list.append(static_cast<const Tavela::Foundation::ISerializable&>(reordered));
    EXPECT_EQ(R"([{"k":[1,{"x":"y"}],"s":"t"},{"s":"t","k":[1,{"x":"y"}]}])", list.toString());
    copy.append(list);  // an object does not take elements
    EXPECT_EQ(R"({"k":[1,{"x":"y"}],"s":"t"})", copy.toString());

    Serializable assigned;
    assigned.assign(list.value()[0]);
    EXPECT_TRUE(assigned.equals(copy));
}

// A document parsed in place refers to its source text; every way a value
// comes in must copy those texts, since the source goes first. The source
// is scribbled over before it is freed, so a kept reference shows without
// the address sanitizer too.
TEST(Serializable, ValuesParsedInPlaceOutliveTheirText) {
    const std::string json = R"({"name":"report.pdf","tags":["a","b"]})";
    using Set = void (*)(Serializable & target, const rapidjson::Value& value);
    const std::pair<const char*, Set> ways[] = {
        {"setValue", [](Serializable& t, const rapidjson::Value& v) { t.setValue(v); }},
        {"assign", [](Serializable& t, const rapidjson::Value& v) { t.assign(v); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        Serializable target;
        {
            std::vector<char> text(json.begin(), json.end());
            text.push_back('\0');
            rapidjson::Document inPlace;
            inPlace.ParseInsitu(text.data());
            ASSERT_FALSE(inPlace.HasParseError());
            way.second(target, inPlace);
            std::fill(text.begin(), text.end(), 'X');
        }
        EXPECT_EQ("report.pdf", target.getString("name", ""));
        EXPECT_EQ(R"({"name":"report.pdf","tags":["a","b"]})", target.toString());
    }
}
