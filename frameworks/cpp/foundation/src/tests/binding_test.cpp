// The attribute binding without a serialisation registry: the reading rule of
// every value type, what writing leaves out, the catch-all field, nested
// records and the exact pretty text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Attribute.h"
#include "tvplatform/tv_json.h"

using namespace Tavela::Foundation;

namespace BindTest {

struct Kinds {
    TAVELA_JSON_RECORD(Kinds)
    int i = 77;
    int oi = 0;
    double d = 7.5;
    double od = 0;
    uint64_t u = 77;
    uint64_t ou = 0;
    bool b = true;
    bool ob = false;
    std::string s = "keep";
    std::vector<std::string> vs{"x"};
    std::vector<std::string> ovs;
    std::map<std::string, std::string> ms{{"k", "old"}};
    std::map<std::string, bool> mb;
    JsonDocument raw;
};

const FieldList& Kinds::schema() {
    static const FieldList list{
        field<Kinds>(&Kinds::i, JsonAttrib("i")),           field<Kinds>(&Kinds::oi, JsonAttrib("oi", true)),
        field<Kinds>(&Kinds::d, JsonAttrib("d")),           field<Kinds>(&Kinds::od, JsonAttrib("od", true)),
        field<Kinds>(&Kinds::u, JsonAttrib("u")),           field<Kinds>(&Kinds::ou, JsonAttrib("ou", true)),
        field<Kinds>(&Kinds::b, JsonAttrib("b")),           field<Kinds>(&Kinds::ob, JsonAttrib("ob", true)),
        field<Kinds>(&Kinds::s, JsonAttrib("s")),           field<Kinds>(&Kinds::vs, JsonAttrib("vs")),
        field<Kinds>(&Kinds::ovs, JsonAttrib("ovs", true)), field<Kinds>(&Kinds::ms, JsonAttrib("ms", true)),
        field<Kinds>(&Kinds::mb, JsonAttrib("mb", true)),   field<Kinds>(&Kinds::raw, JsonAttrib("raw")),
    };
    return list;
}

struct WithRest {
    TAVELA_JSON_RECORD(WithRest)
    int n = 0;
    JsonDocument rest;
};

const FieldList& WithRest::schema() {
    static const FieldList list{field<WithRest>(&WithRest::n, JsonAttrib("n")),
                                undefinedField<WithRest>(&WithRest::rest)};
    return list;
}

struct Child {
    TAVELA_JSON_RECORD(Child)
    std::string name;
};

const FieldList& Child::schema() {
    static const FieldList list{field<Child>(&Child::name, JsonAttrib("name"))};
    return list;
}

struct Parent {
    TAVELA_JSON_RECORD(Parent)
    std::string title;
    std::shared_ptr<Child> child;
    std::vector<std::shared_ptr<Child>> children;
};

const FieldList& Parent::schema() {
    static const FieldList list{field<Parent>(&Parent::title, JsonAttrib("title")),
                                field<Parent>(&Parent::child, JsonAttrib("child")),
                                field<Parent>(&Parent::children, JsonAttrib("children", true))};
    return list;
}

// A base without virtual functions under a derived class with them: the base
// part does not start at the object's address.
struct PlainBase {
    TAVELA_JSON_RECORD(PlainBase)
    std::string a;
    int n = 0;
};

const FieldList& PlainBase::schema() {
    static const FieldList list{field<PlainBase>(&PlainBase::a, JsonAttrib("a")),
                                field<PlainBase>(&PlainBase::n, JsonAttrib("n", true))};
    return list;
}

struct VirtualDerived : PlainBase {
    virtual ~VirtualDerived() = default;
    std::string notBound = "unchanged";
};

}  // namespace BindTest

TAVELA_STRUCT_NAME(BindTest::Child)
TAVELA_STRUCT_NAME(BindTest::Parent)

using namespace BindTest;

namespace {

std::shared_ptr<Kinds> ReadKinds(const char* json) {
    auto k = fromJsonString<Kinds>(json);
    EXPECT_NE(nullptr, k) << json;
    return k ? k : std::make_shared<Kinds>();
}

}  // namespace

TEST(BindingRead, RulesPerValueType) {
    const uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct {
        const char* json;
        std::function<bool(const Kinds&)> holds;
    } cases[] = {
        // 32-bit integers: only integer numbers within range
        {R"({"i":5})", [](const Kinds& k) { return k.i == 5; }},
        {R"({"i":-2147483648})", [](const Kinds& k) { return k.i == std::numeric_limits<int>::min(); }},
        {R"({"i":"5"})", [](const Kinds& k) { return k.i == 77; }},
        {R"({"i":5.5})", [](const Kinds& k) { return k.i == 77; }},
        {R"({"i":5.0})", [](const Kinds& k) { return k.i == 77; }},
        {R"({"i":4294967296})", [](const Kinds& k) { return k.i == 77; }},
        {R"({"i":null})", [](const Kinds& k) { return k.i == 77; }},
        // doubles: any number
        {R"({"d":3})", [](const Kinds& k) { return k.d == 3.0; }},
        {R"({"d":-2.25})", [](const Kinds& k) { return k.d == -2.25; }},
        {R"({"d":"3"})", [](const Kinds& k) { return k.d == 7.5; }},
        // unsigned 64-bit: non-negative integers
        {R"({"u":18446744073709551615})", [](const Kinds& k) { return k.u == kMax; }},
        {R"({"u":-1})", [](const Kinds& k) { return k.u == 77; }},
        {R"({"u":1.5})", [](const Kinds& k) { return k.u == 77; }},
        // bools: true/false, or a text that is "true" in any case
        {R"({"ob":"TRUE"})", [](const Kinds& k) { return k.ob; }},
        {R"({"ob":"True"})", [](const Kinds& k) { return k.ob; }},
        {R"({"ob":true})", [](const Kinds& k) { return k.ob; }},
        {R"({"b":"yes"})", [](const Kinds& k) { return !k.b; }},
        {R"({"b":"truex"})", [](const Kinds& k) { return !k.b; }},
        {R"({"b":false})", [](const Kinds& k) { return !k.b; }},
        {R"({"b":1})", [](const Kinds& k) { return k.b; }},
        {R"({"b":null})", [](const Kinds& k) { return k.b; }},
        // texts: strings only, whole (a NUL included)
        {R"({"s":"abc"})", [](const Kinds& k) { return k.s == "abc"; }},
        {R"({"s":"a\u0000b"})", [](const Kinds& k) { return k.s == std::string("a\0b", 3); }},
        {R"({"vs":["c\u0000d"],"ms":{"n":"e\u0000f"}})",
         [](const Kinds& k) {
             return k.vs.back() == std::string("c\0d", 3) && k.ms.at("n") == std::string("e\0f", 3);
         }},
        {R"({"s":5})", [](const Kinds& k) { return k.s == "keep"; }},
        // lists of texts: appended, non-strings as empty texts
        {R"({"vs":["a",1,"b"]})",
         [](const Kinds& k) {
             return k.vs == std::vector<std::string>{"x", "a", "", "b"};
         }},
        {R"({"vs":"a"})", [](const Kinds& k) { return k.vs == std::vector<std::string>{"x"}; }},
        {R"({"vs":["a"],"vs":["b"]})",
         [](const Kinds& k) {
             return k.vs == std::vector<std::string>{"x", "a", "b"};
         }},
        // maps of texts: present keys keep their value
        {R"({"ms":{"k":"new","n":1}})",
         [](const Kinds& k) {
             return k.ms == std::map<std::string, std::string>{{"k", "old"}, {"n", ""}};
         }},
        {R"({"ms":["k"]})", [](const Kinds& k) { return k.ms.size() == 1; }},
        // maps of bools: read like a bool field, other values not entered
        {R"({"mb":{"a":true,"b":"TRUE","c":1,"d":"no"}})",
         [](const Kinds& k) {
             return k.mb == std::map<std::string, bool>{{"a", true}, {"b", true}, {"d", false}};
         }},
        // raw JSON: the member appended as it is
        {R"({"raw":[1,{"z":null}]})",
         [](const Kinds& k) { return k.raw.IsObject() && k.raw.HasMember("raw") && k.raw["raw"].Size() == 2; }},
        // duplicates: the last single value wins
        {R"({"i":1,"i":2})", [](const Kinds& k) { return k.i == 2; }},
    };
    for (auto& c : cases) {
        auto k = ReadKinds(c.json);
        EXPECT_TRUE(c.holds(*k)) << c.json;
    }
}

TEST(BindingRead, ValuesThatAreNotObjects) {
    for (const char* text : {"", "{bad", "[1,2]", "\"s\"", "null", "5"})
        EXPECT_EQ(nullptr, fromJsonString<Child>(text)) << text;
    JsonDocument doc;
    doc.Parse("[{}]");
    EXPECT_EQ(nullptr, readPolymorphic<Child>(doc));
    EXPECT_NE(nullptr, readPolymorphic<Child>(doc[0]));
}

TEST(BindingWrite, WhatIsLeftOut) {
    auto k = std::make_shared<Kinds>();
    k->i = 0;
    k->d = 0;
    k->u = 0;
    k->b = false;
    k->s.clear();
    k->vs.clear();
    k->ms.clear();
    // Zeros are written unless optional; an empty text never; maps always.
    EXPECT_EQ(
        "{\n"
        "    \"i\": 0,\n"
        "    \"d\": 0.0,\n"
        "    \"u\": 0,\n"
        "    \"b\": false,\n"
        "    \"vs\": [],\n"
        "    \"ms\": {},\n"
        "    \"mb\": {}\n"
        "}",
        toJsonString(k, false));

    k->oi = -3;
    k->od = 0.5;
    k->ou = 9;
    k->ob = true;
    k->s = "t";
    k->ovs = {"p", "q"};
    k->ms = {{"b", "2"}, {"a", "1"}};
    k->raw.Parse(R"({"x":1,"y":[true]})");
    EXPECT_EQ(
        "{\n"
        "    \"i\": 0,\n"
        "    \"oi\": -3,\n"
        "    \"d\": 0.0,\n"
        "    \"od\": 0.5,\n"
        "    \"u\": 0,\n"
        "    \"ou\": 9,\n"
        "    \"b\": false,\n"
        "    \"ob\": true,\n"
        "    \"s\": \"t\",\n"
        "    \"vs\": [],\n"
        "    \"ovs\": [\n"
        "        \"p\",\n"
        "        \"q\"\n"
        "    ],\n"
        "    \"ms\": {\n"
        "        \"a\": \"1\",\n"
        "        \"b\": \"2\"\n"
        "    },\n"
        "    \"mb\": {},\n"
        "    \"x\": 1,\n"
        "    \"y\": [\n"
        "        true\n"
        "    ]\n"
        "}",
        toJsonString(k, false));
}

TEST(BindingWrite, NaNIsWrittenAndEmptyInputsGiveEmptyTexts) {
    auto k = std::make_shared<Kinds>();
    k->d = std::nan("");
    EXPECT_NE(std::string::npos, toJsonString(k, false).find("\"d\": NaN,"));
    EXPECT_EQ("", toJsonString(std::shared_ptr<Child>(), true));
    EXPECT_EQ("{}", toJsonString(std::make_shared<Child>(), false));
}

TEST(BindingCatchAll, KeepsUndeclaredMembersButNotTheType) {
    auto r = fromJsonString<WithRest>(R"({"n":3,"__type__":"class Elsewhere","arr":[1,2],"s":"v"})");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(3, r->n);
    ASSERT_TRUE(r->rest.IsObject());
    EXPECT_EQ(2u, r->rest.MemberCount());
    EXPECT_FALSE(r->rest.HasMember("__type__"));
    EXPECT_EQ(
        "{\n"
        "    \"n\": 3,\n"
        "    \"arr\": [\n"
        "        1,\n"
        "        2\n"
        "    ],\n"
        "    \"s\": \"v\"\n"
        "}",
        toJsonString(r, false));

    // Without a catch-all field undeclared members are dropped quietly.
    auto c = fromJsonString<Child>(R"({"name":"n","other":1,"__type__":"class Elsewhere"})");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("n", c->name);
    EXPECT_EQ("{\n    \"name\": \"n\"\n}", toJsonString(c, false));
}

TEST(BindingRecords, NestedRecordsAndTheTypeMember) {
    auto p = fromJsonString<Parent>(R"({"child":{"name":"c"},"children":[{"name":"a"},5]})");
    ASSERT_NE(nullptr, p);
    ASSERT_NE(nullptr, p->child);
    EXPECT_EQ("c", p->child->name);
    ASSERT_EQ(2u, p->children.size());
    EXPECT_EQ("a", p->children[0]->name);
    EXPECT_EQ(nullptr, p->children[1]);

    // "__type__" is written first and only at the top level; the empty
    // element comes back as an empty object.
    EXPECT_EQ(
        "{\n"
        "    \"__type__\": \"struct BindTest::Parent\",\n"
        "    \"child\": {\n"
        "        \"name\": \"c\"\n"
        "    },\n"
        "    \"children\": [\n"
        "        {\n"
        "            \"name\": \"a\"\n"
        "        },\n"
        "        {}\n"
        "    ]\n"
        "}",
        toJsonString(p, true));

    // A non-object member empties the pointer; an empty pointer is left out.
    auto q = fromJsonString<Parent>(R"({"child":"x","title":"t"})");
    ASSERT_NE(nullptr, q);
    EXPECT_EQ(nullptr, q->child);
    EXPECT_EQ("{\n    \"title\": \"t\"\n}", toJsonString(q, false));

    // Without a registry "__type__" is not an error and picks nothing.
    auto typed = fromJsonString<Child>(R"({"__type__":"struct BindTest::Parent","name":"z"})");
    ASSERT_NE(nullptr, typed);
    EXPECT_EQ("z", typed->name);
}

TEST(BindingRecords, BaseFieldsAreFoundInsideADerivedObject) {
    auto v = fromJsonString<VirtualDerived>(R"({"a":"text","n":4})");
    ASSERT_NE(nullptr, v);
    EXPECT_EQ("text", v->a);
    EXPECT_EQ(4, v->n);
    EXPECT_EQ("unchanged", v->notBound);
    EXPECT_EQ("{\n    \"a\": \"text\",\n    \"n\": 4\n}", toJsonString(v, false));
}

TEST(BindingModel, KindsPacksAndMaps) {
    EXPECT_EQ(1, attributeKind<JsonAttrib>().index());
    EXPECT_EQ(2, attributeKind<JsonUndefinedAttrib>().index());
    EXPECT_TRUE(attributeKind<JsonAttrib>() != attributeKind<JsonUndefinedAttrib>());

    JsonUndefinedAttrib u;
    EXPECT_EQ("__undefined__", u.name);
    EXPECT_TRUE(u.optional);
    EXPECT_EQ("json", u.kindName());

    FieldMap map(WithRest::schema());
    EXPECT_EQ(2u, map.size());
    ASSERT_NE(nullptr, map.find("__undefined__"));
    EXPECT_EQ(nullptr, map.find("N"));

    // A clone holds its own copy of the attribute.
    const FieldDescriptor& first = *Kinds::schema().begin();
    std::unique_ptr<AttributePack> clone(first.pack->clone());
    ASSERT_EQ(1u, clone->infos().size());
    EXPECT_NE(first.pack->infos()[0], clone->infos()[0]);
    EXPECT_EQ("i", static_cast<const JsonAttribBase&>(clone->infos()[0]->attribute()).name);
    EXPECT_EQ(attributeKind<JsonAttrib>(), clone->infos()[0]->kind());

    EXPECT_TRUE(SerializationRegistry::hasJsonAttributes<Child>());
}

namespace BindTest {

// A record whose catch-all sits between declared fields, holding a record
// that has its own.
struct Outer {
    TAVELA_JSON_RECORD(Outer)
    std::string a;
    JsonDocument rest;
    std::shared_ptr<WithRest> inner;
    std::vector<std::shared_ptr<WithRest>> list;
    int z = 0;
};

const FieldList& Outer::schema() {
    static const FieldList fields{field<Outer>(&Outer::a, JsonAttrib("a")), undefinedField<Outer>(&Outer::rest),
                                  field<Outer>(&Outer::inner, JsonAttrib("inner")),
                                  field<Outer>(&Outer::list, JsonAttrib("list", true)),
                                  field<Outer>(&Outer::z, JsonAttrib("z", true))};
    return fields;
}

}  // namespace BindTest

namespace {

std::string Compact(const JsonValue& v) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    v.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(BindingCatchAll, UndeclaredMembersKeepTheirOrderAroundDeclaredOnes) {
    // Undeclared members, a member that names the catch-all itself and a
    // repeated name, between and after declared ones, at two levels.
    auto r = fromJsonString<Outer>(
        R"({"u1":1,"a":"x","__undefined__":{"k":[true]},"inner":{"n":2,"i1":"s","i2":null},"u2":[1,{"d":2}],)"
        R"("u1":"again","list":[{"i3":3},{"n":4}],"z":5,"u3":{}})");
    ASSERT_NE(nullptr, r);
    EXPECT_EQ("x", r->a);
    EXPECT_EQ(5, r->z);
    EXPECT_EQ(R"({"u1":1,"__undefined__":{"k":[true]},"u2":[1,{"d":2}],"u1":"again","u3":{}})", Compact(r->rest));
    ASSERT_NE(nullptr, r->inner);
    EXPECT_EQ(2, r->inner->n);
    EXPECT_EQ(R"({"i1":"s","i2":null})", Compact(r->inner->rest));
    ASSERT_EQ(2u, r->list.size());
    EXPECT_EQ(R"({"i3":3})", Compact(r->list[0]->rest));
    EXPECT_EQ(4, r->list[1]->n);
    EXPECT_TRUE(r->list[1]->rest.IsNull()) << "a record with no undeclared members keeps an untouched document";

    // Written back: declared fields in declaration order, the catch-all's
    // members where the catch-all is declared.
    EXPECT_EQ(
        "{\n"
        "    \"a\": \"x\",\n"
        "    \"u1\": 1,\n"
        "    \"__undefined__\": {\n"
        "        \"k\": [\n"
        "            true\n"
        "        ]\n"
        "    },\n"
        "    \"u2\": [\n"
        "        1,\n"
        "        {\n"
        "            \"d\": 2\n"
        "        }\n"
        "    ],\n"
        "    \"u1\": \"again\",\n"
        "    \"u3\": {},\n"
        "    \"inner\": {\n"
        "        \"n\": 2,\n"
        "        \"i1\": \"s\",\n"
        "        \"i2\": null\n"
        "    },\n"
        "    \"list\": [\n"
        "        {\n"
        "            \"n\": 0,\n"
        "            \"i3\": 3\n"
        "        },\n"
        "        {\n"
        "            \"n\": 4\n"
        "        }\n"
        "    ],\n"
        "    \"z\": 5\n"
        "}",
        toJsonString(r, false));
}

TEST(BindingCatchAll, RecordsOutliveTheirListingAndEachOther) {
    // The records of one read share a pool for their undeclared members:
    // each must stay whole whichever of them is dropped first, and a document
    // that is changed afterwards keeps working.
    std::shared_ptr<WithRest> kept;
    std::shared_ptr<WithRest> inner;
    {
        auto r = fromJsonString<Outer>(R"({"inner":{"n":1,"x":"inner text"},"list":[{"y":"first"},{"y":"second"}]})");
        ASSERT_NE(nullptr, r);
        kept = r->list[1];
        inner = r->inner;
    }
    EXPECT_EQ(R"({"y":"second"})", Compact(kept->rest));
    inner.reset();
    kept->rest.AddMember("more", JsonValue("added", kept->rest.GetAllocator()), kept->rest.GetAllocator());
    EXPECT_EQ(R"({"y":"second","more":"added"})", Compact(kept->rest));
    EXPECT_EQ("{\n    \"n\": 0,\n    \"y\": \"second\",\n    \"more\": \"added\"\n}", toJsonString(kept, false));
}

TEST(BindingRead, EscapesAndUnicodeSurviveReadingAndWriting) {
    // Texts with escapes, a character outside the basic plane and a NUL, in
    // declared fields and in undeclared names and values.
    auto k = fromJsonString<WithRest>(
        R"({"n":1,"t\"ab\\":"q\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00","nul\u0000name":"a\u0000b","e":"caf\u00e9"})");
    ASSERT_NE(nullptr, k);
    ASSERT_EQ(3u, k->rest.MemberCount());
    auto it = k->rest.MemberBegin();
    EXPECT_EQ(std::string("t\"ab\\"), std::string(it->name.GetString(), it->name.GetStringLength()));
    EXPECT_EQ(std::string("q\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"),
              std::string(it->value.GetString(), it->value.GetStringLength()));
    ++it;
    EXPECT_EQ(std::string("nul\0name", 8), std::string(it->name.GetString(), it->name.GetStringLength()));
    EXPECT_EQ(std::string("a\0b", 3), std::string(it->value.GetString(), it->value.GetStringLength()));
    EXPECT_EQ(
        "{\n"
        "    \"n\": 1,\n"
        "    \"t\\\"ab\\\\\": \"q\\\"\\\\/\\b\\f\\n\\r\\t\xc3\xa9\xf0\x9f\x98\x80\",\n"
        "    \"nul\\u0000name\": \"a\\u0000b\",\n"
        "    \"e\": \"caf\xc3\xa9\"\n"
        "}",
        toJsonString(k, false));

    auto c = fromJsonString<Child>(R"({"name":"\u00e9\ud83d\ude00\t"})");
    ASSERT_NE(nullptr, c);
    EXPECT_EQ("\xc3\xa9\xf0\x9f\x98\x80\t", c->name);
    EXPECT_EQ("{\n    \"name\": \"\xc3\xa9\xf0\x9f\x98\x80\\t\"\n}", toJsonString(c, false));
}

TEST(BindingRead, NestingBeyondTheLimitIsRefusedNotFollowed) {
    struct Case {
        const char* name;
        std::string json;
        bool read;
    } cases[] = {
        {"at the limit", "{\"deep\":" + Nested(TV_JSON_MAX_DEPTH - 1) + "}", true},
        {"one beyond", "{\"deep\":" + Nested(TV_JSON_MAX_DEPTH) + "}", false},
        {"unclosed and huge", "{\"deep\":" + std::string(200000, '['), false},
        {"closed and huge", "{\"deep\":" + Nested(200000) + "}", false},
    };
    for (const auto& c : cases) {
        auto r = fromJsonString<WithRest>(c.json);
        EXPECT_EQ(c.read, r != nullptr) << c.name;
        if (!r) continue;
        // The deep member is kept whole and written back whole.
        int depth = 0;
        for (const JsonValue* at = &r->rest["deep"]; at->IsArray() && !at->Empty(); at = &(*at)[0]) ++depth;
        EXPECT_EQ(TV_JSON_MAX_DEPTH - 2, depth) << c.name;
        auto back = fromJsonString<WithRest>(toJsonString(r, false));
        ASSERT_NE(nullptr, back) << c.name;
        EXPECT_TRUE(back->rest == r->rest) << c.name;
    }
}

TEST(BindingWrite, IntoADocumentAsIntoText) {
    // The document form holds the same members as the text form.
    auto p = fromJsonString<Parent>(R"({"title":"t","child":{"name":"c"},"children":[{"name":"a"}]})");
    ASSERT_NE(nullptr, p);
    JsonDocument doc;
    doc.SetObject();
    writeObject(p, doc, doc.GetAllocator(), true);
    JsonDocument fromText;
    fromText.Parse(toJsonString(p, true).c_str());
    EXPECT_TRUE(doc == fromText) << Compact(doc);
    EXPECT_EQ(R"({"__type__":"struct BindTest::Parent","title":"t","child":{"name":"c"},"children":[{"name":"a"}]})",
              Compact(doc));
}

TEST(BindingRead, AListingIsReadInOneCall) {
    auto doc = std::make_unique<JsonDocument>();
    doc->Parse(R"([{"n":1,"x":"a"},5,{"n":2,"y":[true]},{"n":3}])");
    auto records = readPolymorphicList<WithRest>(*doc);
    ASSERT_EQ(4u, records.size());
    EXPECT_EQ(nullptr, records[1]);
    EXPECT_EQ(R"({"x":"a"})", Compact(records[0]->rest));
    EXPECT_EQ(R"({"y":[true]})", Compact(records[2]->rest));
    EXPECT_EQ(3, records[3]->n);
    // One pool for the undeclared members of the whole listing; separate
    // reads make one each.
    EXPECT_EQ(&records[0]->rest.GetAllocator(), &records[2]->rest.GetAllocator());
    auto alone = readPolymorphic<WithRest>((*doc)[0]);
    EXPECT_NE(&records[0]->rest.GetAllocator(), &alone->rest.GetAllocator());
    // The records do not depend on the document they were read from.
    doc.reset();
    records.erase(records.begin());
    EXPECT_EQ(R"({"y":[true]})", Compact(records[1]->rest));
    // Nor on each other: the last one kept alone is whole.
    std::shared_ptr<WithRest> last = records[1];
    records.clear();
    EXPECT_EQ(2, last->n);
    EXPECT_EQ(R"({"y":[true]})", Compact(last->rest));

    JsonDocument notAList;
    notAList.Parse(R"({"n":1})");
    EXPECT_TRUE(SerializationRegistry::readPolymorphicList<WithRest>(notAList).empty());
}
