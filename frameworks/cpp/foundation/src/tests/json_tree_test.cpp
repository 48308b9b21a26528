// The JSON tree over the runtime's C values: kind checks and their exact
// texts, member access, replacing members, moving roots and conversions.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "Exception.h"
#include "Json/Json.h"

using namespace Tavela::Json;

namespace {

// Runs fn and returns the JSON exception it throws.
Tavela::Json::Exception CatchJson(const std::function<void()>& fn) {
    // Only the JSON exception is caught. A plain Tavela::Exception passes through and fails the
    // calling test, so the helper also checks the type.
    try {
        fn();
    } catch (const Tavela::Json::Exception& e) {
        return e;
    }
    ADD_FAILURE() << "no Tavela::Json::Exception thrown";
    // Lets the caller go on after the recorded failure; its own comparisons then fail against code
    // -1 and an empty reason.
    return Tavela::Json::Exception(-1, "", "", 0, "");
}

enum class Colour { Red, Blue };

}  // namespace

namespace Tavela {
namespace Json {
// The specialisation has to stand in the template's own namespace and before the first use of
// Enum<Colour>, which would otherwise instantiate the general template.
template <>
struct EnumText<Colour> {
    // Every text other than "red" becomes Blue, so an unknown name raises no error for this
    // enumeration.
    static Colour FromText(const std::string& t) { return t == "red" ? Colour::Red : Colour::Blue; }
};
}  // namespace Json
}  // namespace Tavela

TEST(JsonTree, KindAndRangeErrorsCarryTheValueText) {
    // One object serves most rows; the lambdas hold it by reference and only read from it, so the
    // order of the rows does not matter.
    Object msg(R"({"big":2147483648,"neg":-1,"half":1.5,"s":"t","n":null})");
    struct {
        const char* what;
        // The rows for a wrong kind, such as "fraction as int", stop at the member access, so the
        // kind check must fail there without a Get() on the result.
        std::function<void()> fn;
        int code;
        // The reason starts with the JSON text of the offending node, if it has one. In range
        // errors the number in brackets is the value after narrowing: 2147483648 is one above the
        // largest 32-bit int and wraps to -2147483648, and -1 as unsigned int becomes 4294967295.
        const char* reason;
    } cases[] = {
        {"array as object", [] { Object("[1]"); }, 22, "[1]: Not an object"},
        {"missing key", [] { Object("{}").Get<Value>("b"); }, 28700, "{}: No key 'b'"},
        {"int out of range", [&] { msg.Get<Number<int>>("big").Get(); }, 22,
         "2147483648: Invalid number: 2147483648 where number (-2147483648) is expected"},
        {"unsigned below zero", [&] { msg.Get<Number<unsigned int>>("neg").Get(); }, 22,
         "-1: Invalid number: -1 where number (4294967295) is expected"},
        {"fraction as int", [&] { msg.Get<Number<int>>("half"); }, 22, "1.5: Not an integer"},
        {"fraction as int64", [&] { msg.Get<Number<int64_t>>("half"); }, 22, "1.5: Not an integer"},
        {"fraction type", [&] { msg.Get("half").GetType(); }, 22, "1.5: Unknown type"},
        {"string as bool", [&] { msg.Get<Bool>("s"); }, 22, "\"t\": Not a bool"},
        {"null as string", [&] { msg.GetString("n"); }, 22, "null: Not a string"},
        {"number as enum", [&] { msg.Get<Enum<Colour>>("neg"); }, 22, "-1: Not an enum"},
        // a file type is one of 0..65535, never a value its enumeration cannot hold
        {"file type below zero", [&] { msg.GetFileType("neg"); }, 22,
         "-1: Invalid number: -1 where number (-1) is expected"},
        {"file type too large", [] { Object(R"({"t":65536})").GetFileType("t"); }, 22,
         "65536: Invalid number: 65536 where number (65536) is expected"},
        {"file type beyond 32 bits", [&] { msg.GetFileType("big"); }, 22,
         "2147483648: Invalid number: 2147483648 where number (-2147483648) is expected"},
        {"unset node text", [] { Value().ToString(); }, 22, "Unable to generate json"},
    };
    for (auto& c : cases) {
        auto e = CatchJson(c.fn);
        EXPECT_EQ(c.code, e.Code()) << c.what;
        EXPECT_EQ(c.reason, e.Reason()) << c.what;
    }
    // The same members that fail as 32-bit numbers can be read through the 64-bit getters.
    EXPECT_EQ(2147483648LL, msg.GetInt64("big"));
    // No sign check here, unlike Number<unsigned int>: -1 is converted to the largest 64-bit
    // value, 2^64 - 1.
    EXPECT_EQ(18446744073709551615ULL, msg.GetUInt64("neg"));
    EXPECT_EQ(Colour::Red, Object(R"({"c":"red"})").Get<Enum<Colour>>("c").Get());
    EXPECT_EQ(TV_FILE_TYPE_REG, Object(R"({"t":2})").GetFileType("t"));
    // 65535 is the upper end of the accepted range; 65536 is refused in the table above.
    EXPECT_EQ(TV_FILE_TYPE_OTHER, Object(R"({"t":65535})").GetFileType("t"));
}

TEST(JsonTree, RootFailuresAreThePlainException) {
    try {
        // The object is never closed, so parsing fails in the constructor, before there is a node
        // whose text could lead the reason. The reason quotes the input instead.
        Value("{\"a\":");
        FAIL() << "no exception";
    } catch (const Tavela::Json::Exception&) {
        FAIL() << "a parse failure is the base exception";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(22, e.Code());
        EXPECT_EQ("Invalid json {\"a\":", e.Reason());
    }
}

// Both booleans share code 1. Numbers get code 2 only when they are integers, since GetType()
// throws for 1.5 in the first test.
TEST(JsonTree, TypeCodes) {
    struct {
        const char* json;
        int type;
    } cases[] = {{"[]", 0}, {"true", 1}, {"false", 1}, {"-3", 2}, {"\"x\"", 3}, {"{}", 4}, {"null", 5}};
    for (auto& c : cases) EXPECT_EQ(c.type, Value(c.json).GetType()) << c.json;
}

TEST(JsonTree, SettingMembers) {
    Object o;
    o.SetString("k", "x");
    EXPECT_EQ(R"({"k":"x"})", o.ToString());
    // Setting an existing key replaces its value; the text must not end up with two "k" members.
    o.SetString("k", "y");
    EXPECT_EQ(R"({"k":"y"})", o.ToString());

    o.SetBool("t", true);
    o.SetInt("i", -5);
    o.SetLong("l", 7);
    o.SetInt64("big", 1LL << 40);
    EXPECT_EQ(R"({"k":"y","t":true,"i":-5,"l":7,"big":1099511627776})", o.ToString());
    // GetKeys() returns a sorted set, so its order differs from ToString(), which keeps the order
    // of insertion.
    EXPECT_EQ((std::set<std::string>{"big", "i", "k", "l", "t"}), o.GetKeys());
    EXPECT_TRUE(o.Has("t"));
    EXPECT_FALSE(o.Has("T"));
    EXPECT_TRUE(o.GetBool("t"));

    // Set copies: later changes to the source do not reach the object.
    Object child;
    child.SetInt("n", 1);
    o.Set("c", child);
    child.SetInt("n", 2);
    EXPECT_EQ(1, o.GetObject("c").Get<Number<int>>("n").Get());

    std::ostringstream os;
    os << child;
    EXPECT_EQ(R"({"n":2})", os.str());
}

TEST(JsonTree, SetNoCopyMovesOnlyRoots) {
    Object a(R"({"inner":{"x":1}})");
    Object b;
    // A handle on a member, not on the top of a tree. Moving it would leave its node owned by two
    // trees, so it is refused.
    Value member = a.Get("inner");
    auto e = CatchJson([&] { b.SetNoCopy("m", member); });
    EXPECT_EQ(22, e.Code());
    EXPECT_EQ(R"({"x":1}: Not root)", e.Reason());

    Value raw(a, tv_json_object_get(a.Node(), "inner"));  // a handle into a's own tree
    EXPECT_EQ(R"({"x":1}: Not root)", CatchJson([&] { b.SetNoCopy("m", raw); }).Reason());

    // The object's own top node, directly or through a handle sharing its
    // root, would make the tree contain itself.
    Object self(R"({"s":1})");
    // Copying the handle does not copy the tree: alias and self refer to the same root, which is
    // why comparing the handles alone would not catch this case.
    Value alias = self;
    struct {
        const char* what;
        std::function<void()> fn;
    } own[] = {
        {"itself", [&] { self.SetNoCopy("m", self); }},
        {"a handle on its root", [&] { self.SetNoCopy("m", alias); }},
    };
    for (auto& c : own) {
        auto err = CatchJson(c.fn);
        EXPECT_EQ(22, err.Code()) << c.what;
        EXPECT_EQ(R"({"s":1}: Not root)", err.Reason()) << c.what;
        // A refused move must leave the object as it was, with no half-added "m".
        EXPECT_EQ(R"({"s":1})", self.ToString()) << c.what;
    }

    Object moved(R"({"y":2})");
    b.SetNoCopy("m", moved);
    EXPECT_EQ(R"({"m":{"y":2}})", b.ToString());
    // The move takes the tree out of the source handle, so moved has no node left and must not be
    // used as an object afterwards.
    EXPECT_EQ(nullptr, moved.Node());
}

TEST(JsonTree, HandedOutMembersSurviveChangesToTheirTree) {
    Object o(R"({"a":{"deep":[1,2,3]},"s":"old"})");
    Object a = o.GetObject("a");
    String s = o.Get<String>("s");
    // Replaces the node that the handle a refers to. The handle must keep the old subtree alive,
    // or the reads below would touch freed memory.
    o.SetString("a", "replaced");
    o.SetString("s", "new");
    EXPECT_EQ(R"({"deep":[1,2,3]})", a.ToString());
    EXPECT_EQ("old", s.Get());
    // Replaced members keep their place, so "a" still comes before "s".
    EXPECT_EQ(R"({"a":"replaced","s":"new"})", o.ToString());
}

TEST(JsonTree, Conversions) {
    tv_timeval t{1700000000, 250000};
    Object o = ToJson(t);
    EXPECT_EQ(R"({"sec":1700000000,"usec":250000})", o.ToString());
    tv_timeval back{0, 0};
    FromJson(o, back);
    EXPECT_EQ(t.tv_sec, back.tv_sec);
    EXPECT_EQ(t.tv_usec, back.tv_usec);
    // The member "usec" is missing, which gives the same code 28700 as the missing key in the
    // first test.
    EXPECT_EQ(28700, CatchJson([&] { FromJson(Object(R"({"sec":1})"), back); }).Code());

    tv_stat st{};
    // A marker value: FromJson is not expected to touch the size, so 99 must survive.
    st.size = 99;
    // Missing members are not an error here, unlike for tv_timeval. They get defaults: 0 for the
    // id and the time, 65535 for the type.
    FromJson(Value("{}"), st);
    EXPECT_EQ(0u, st.file_id);
    EXPECT_EQ(65535, st.type);
    EXPECT_EQ(0, st.mod_time);
    EXPECT_EQ(99u, st.size);
    // The JSON names differ from the fields: "ino" fills file_id and "mtime" fills mod_time. An id
    // of -1 is read as unsigned and gives 2^64 - 1, while the time keeps its sign.
    FromJson(Value(R"({"ino":-1,"type":2,"mtime":-5})"), st);
    EXPECT_EQ(18446744073709551615ULL, st.file_id);
    EXPECT_EQ(TV_FILE_TYPE_REG, st.type);
    EXPECT_EQ(-5, st.mod_time);
}
