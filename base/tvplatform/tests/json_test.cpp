// JSON values over yajl: members, look-ups, deep copies and the generator.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tvplatform/tv_json.h"

namespace {

// Owns a parsed tree for the length of a test.
struct Tree {
    tv_json_value* v = nullptr;
    explicit Tree(const char* text) {
        char err[128];
        EXPECT_EQ(0, tv_json_parse(text, err, sizeof err, &v)) << err;
    }
    explicit Tree(tv_json_value* owned) : v(owned) {}
    ~Tree() { tv_json_free(v); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
};

// Writes a value with a fresh generator; the code of the first failing step
// comes back in rc.
std::string Gen(const tv_json_value* v, tv_err_t* rc) {
    tv_json_gen* g = nullptr;
    EXPECT_EQ(0, tv_json_gen_new(&g));
    *rc = tv_json_gen_value(g, v);
    std::string out;
    if (*rc == 0) {
        const char* text = nullptr;
        size_t len = 0;
        EXPECT_EQ(0, tv_json_gen_buffer(g, &text, &len));
        out.assign(text, len);
    }
    tv_json_gen_free(g);
    return out;
}

std::string Gen(const tv_json_value* v) {
    tv_err_t rc = 0;
    std::string out = Gen(v, &rc);
    EXPECT_EQ(0, rc);
    return out;
}

}  // namespace

TEST(JsonParse, ErrorsGiveEinvalAndYajlsMessage) {
    char err[256] = "untouched";
    tv_json_value* v = reinterpret_cast<tv_json_value*>(1);
    EXPECT_EQ(TV_EINVAL, tv_json_parse("{\"a\":", err, sizeof err, &v));
    EXPECT_EQ(nullptr, v);
    EXPECT_NE(std::string("untouched"), err);
    EXPECT_NE('\0', err[0]);
    EXPECT_EQ(TV_EINVAL, tv_json_parse(nullptr, err, sizeof err, &v));
    EXPECT_EQ(TV_EINVAL, tv_json_parse("{}", err, sizeof err, nullptr));
}

TEST(JsonParse, NestingBeyondTheLimitIsRefusedBeforeItCanExhaustTheStack) {
    auto nested = [](size_t depth, const char* inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    struct {
        const char* what;
        std::string text;
        tv_err_t rc;
    } cases[] = {
        {"at the limit", nested(TV_JSON_MAX_DEPTH, ""), 0},
        {"one beyond", nested(TV_JSON_MAX_DEPTH + 1, ""), TV_EINVAL},
        // Deep enough that yajl's recursive free would overflow the stack.
        {"far beyond", nested(2000000, ""), TV_EINVAL},
        {"objects count too", std::string(TV_JSON_MAX_DEPTH, '[') + "{\"k\":[]}" + std::string(TV_JSON_MAX_DEPTH, ']'),
         TV_EINVAL},
        // Brackets inside strings, escaped quotes included, are text.
        {"brackets in strings", "[\"" + std::string(5000, '[') + "\\\"" + std::string(5000, '{') + "\"]", 0},
        {"wide, not deep",
         [] {
             std::string s = "[";
             for (int i = 0; i < 3 * TV_JSON_MAX_DEPTH; ++i) s += "[],";
             return s + "[]]";
         }(),
         0},
    };
    for (auto& c : cases) {
        char err[64] = "";
        tv_json_value* v = nullptr;
        EXPECT_EQ(c.rc, tv_json_parse(c.text.c_str(), err, sizeof err, &v)) << c.what;
        EXPECT_EQ(c.rc == 0, v != nullptr) << c.what;
        if (c.rc) {
            EXPECT_NE('\0', err[0]) << c.what;
        }
        tv_json_free(v);
    }
}

TEST(JsonObject, SettingAnExistingKeyReplacesInPlace) {
    Tree t("{\"a\":1,\"b\":{\"deep\":[1,2,3]},\"c\":3}");
    tv_json_value* s = nullptr;
    ASSERT_EQ(0, tv_json_new_string("new", &s));
    // The old subtree under "b" is freed by the store (leak checkers see it).
    ASSERT_EQ(0, tv_json_object_set(t.v, "b", s));
    EXPECT_EQ(3u, t.v->u.object.len);
    EXPECT_EQ(1u, tv_json_object_index(t.v, "b"));
    EXPECT_EQ(s, tv_json_object_get(t.v, "b"));
    EXPECT_EQ("{\"a\":1,\"b\":\"new\",\"c\":3}", Gen(t.v));

    // Storing the very node already there must not free it.
    ASSERT_EQ(0, tv_json_object_set(t.v, "b", s));
    EXPECT_EQ("{\"a\":1,\"b\":\"new\",\"c\":3}", Gen(t.v));

    tv_json_value* n = nullptr;
    ASSERT_EQ(0, tv_json_new_integer(-7, &n));
    ASSERT_EQ(0, tv_json_object_set(t.v, "d", n));
    EXPECT_EQ("{\"a\":1,\"b\":\"new\",\"c\":3,\"d\":-7}", Gen(t.v));
}

TEST(JsonObject, SetRefusesBadArguments) {
    Tree arr("[1]");
    Tree obj("{}");
    tv_json_value* s = nullptr;
    ASSERT_EQ(0, tv_json_new_string("x", &s));
    Tree owned(s);
    EXPECT_EQ(TV_EINVAL, tv_json_object_set(arr.v, "k", s));
    EXPECT_EQ(TV_EINVAL, tv_json_object_set(obj.v, nullptr, s));
    EXPECT_EQ(TV_EINVAL, tv_json_object_set(obj.v, "k", nullptr));
    EXPECT_EQ(TV_EINVAL, tv_json_object_set(nullptr, "k", s));
    EXPECT_EQ(0u, obj.v->u.object.len);
}

TEST(JsonObject, SetCopyLeavesTheSourceWithTheCaller) {
    Tree obj("{}");
    Tree src("{\"x\":[true,null]}");
    ASSERT_EQ(0, tv_json_object_set_copy(obj.v, "k", src.v));
    EXPECT_NE(src.v, tv_json_object_get(obj.v, "k"));
    EXPECT_EQ("{\"k\":{\"x\":[true,null]}}", Gen(obj.v));
    EXPECT_EQ("{\"x\":[true,null]}", Gen(src.v));
}

TEST(JsonObject, LookupsAreCaseSensitiveAndFirstMatchWins) {
    Tree t("{\"Key\":1,\"key\":2,\"key\":3}");
    struct {
        const char* key;
        size_t index;
        bool found;
    } cases[] = {{"Key", 0, true}, {"key", 1, true}, {"KEY", 3, false}, {"", 3, false}};
    for (auto& c : cases) {
        EXPECT_EQ(c.index, tv_json_object_index(t.v, c.key)) << c.key;
        EXPECT_EQ(c.found, tv_json_object_get(t.v, c.key) != nullptr) << c.key;
    }
    EXPECT_EQ(2, tv_json_object_get(t.v, "key")->u.number.i);
    EXPECT_EQ(nullptr, tv_json_object_get(t.v, nullptr));

    Tree empty("{}");
    EXPECT_EQ(0u, tv_json_object_index(empty.v, "a"));
    Tree arr("[1,2]");
    EXPECT_EQ(nullptr, tv_json_object_get(arr.v, "a"));
}

TEST(JsonLookup, PathLookupsCheckKindAndExactText) {
    Tree t("{\"a\":{\"b\":{\"c\":\"Value\"},\"s\":\"x\"}}");
    const char* to_b[] = {"a", "b", nullptr};
    const char* to_c[] = {"a", "b", "c", nullptr};
    const char* to_s[] = {"a", "s", nullptr};
    const char* missing[] = {"a", "z", nullptr};

    tv_json_path p{to_b, TV_JSON_OBJECT, nullptr};
    EXPECT_EQ(0, tv_json_lookup_object(t.v, &p));
    ASSERT_NE(nullptr, p.result);
    EXPECT_EQ(TV_JSON_OBJECT, (int)p.result->type);

    tv_json_path any{to_s, TV_JSON_ANY, nullptr};
    EXPECT_EQ(TV_EINVAL, tv_json_lookup_object(t.v, &any)) << "a string is not an object";

    struct {
        const char** keys;
        const char* expected;
        tv_err_t rc;
    } cases[] = {
        {to_c, nullptr, 0},         {to_c, "Value", 0},         {to_c, "value", TV_EINVAL},
        {to_c, "VALUE", TV_EINVAL}, {to_b, nullptr, TV_EINVAL}, {missing, nullptr, TV_EINVAL},
    };
    for (auto& c : cases) {
        tv_json_path sp{c.keys, TV_JSON_STRING, nullptr};
        EXPECT_EQ(c.rc, tv_json_lookup_string(t.v, &sp, c.expected)) << (c.expected ? c.expected : "(null)");
    }
}

TEST(JsonNumbers, KindsAsParsedAndAsCopied) {
    Tree t("[5,-9223372036854775807,1.5,5.0,1e400,99999999999999999999]");
    struct {
        unsigned parsed_flags;
        unsigned copied_flags;
        const char* written;
    } cases[] = {
        {TV_JSON_INT_VALID | TV_JSON_DOUBLE_VALID, TV_JSON_INT_VALID, "5"},
        {TV_JSON_INT_VALID | TV_JSON_DOUBLE_VALID, TV_JSON_INT_VALID, "-9223372036854775807"},
        {TV_JSON_DOUBLE_VALID, TV_JSON_DOUBLE_VALID, "1.5"},
        {TV_JSON_DOUBLE_VALID, TV_JSON_DOUBLE_VALID, "5.0"},  // still a double after the copy
        {0, 0, "1e400"},                                      // neither representation fits: only the text survives
        {TV_JSON_DOUBLE_VALID, TV_JSON_DOUBLE_VALID, "1e+20"},
    };
    ASSERT_EQ(sizeof cases / sizeof cases[0], t.v->u.array.len);
    for (size_t i = 0; i < t.v->u.array.len; ++i) {
        const tv_json_value* n = t.v->u.array.values[i];
        ASSERT_EQ(TV_JSON_NUMBER, (int)n->type);
        EXPECT_EQ(cases[i].parsed_flags, n->u.number.flags & 3u) << i;
        tv_json_value* c = nullptr;
        ASSERT_EQ(0, tv_json_copy(n, &c));
        Tree owned(c);
        EXPECT_EQ(cases[i].copied_flags, c->u.number.flags) << i;
        // Only one representation is kept: the text is dropped unless it is all there is.
        EXPECT_EQ(cases[i].copied_flags == 0, c->u.number.r != nullptr) << i;
        EXPECT_EQ(cases[i].written, Gen(c)) << i;
    }
}

TEST(JsonCopy, DeepCopyIsIndependent) {
    Tree t("{\"s\":\"text\",\"o\":{\"a\":[1,\"two\",false,null,{}]},\"t\":true}");
    tv_json_value* c = nullptr;
    ASSERT_EQ(0, tv_json_copy(t.v, &c));
    Tree copy(c);
    std::string before = Gen(t.v);
    EXPECT_EQ(before, Gen(copy.v));
    EXPECT_NE(tv_json_object_get(t.v, "s")->u.string, tv_json_object_get(copy.v, "s")->u.string);

    tv_json_value* repl = nullptr;
    ASSERT_EQ(0, tv_json_new(TV_JSON_NULL, &repl));
    ASSERT_EQ(0, tv_json_object_set(copy.v, "o", repl));
    EXPECT_EQ(before, Gen(t.v));

    tv_json_value* unset = nullptr;
    ASSERT_EQ(0, tv_json_copy(nullptr, &unset));
    Tree u(unset);
    EXPECT_EQ(TV_JSON_UNSET, (int)unset->type);
}

TEST(JsonGen, WritesMembersInInsertionOrder) {
    tv_json_value* obj = nullptr;
    ASSERT_EQ(0, tv_json_new(TV_JSON_OBJECT, &obj));
    Tree t(obj);
    tv_json_value* z = nullptr;
    tv_json_value* a = nullptr;
    ASSERT_EQ(0, tv_json_new_string("first", &z));
    ASSERT_EQ(0, tv_json_object_set(obj, "z", z));
    ASSERT_EQ(0, tv_json_new(TV_JSON_FALSE, &a));
    ASSERT_EQ(0, tv_json_object_set(obj, "a", a));
    EXPECT_EQ("{\"z\":\"first\",\"a\":false}", Gen(obj));
}

TEST(JsonGen, RefusedValuesGiveTheirCodes) {
    tv_json_value* unset = nullptr;
    ASSERT_EQ(0, tv_json_new(TV_JSON_UNSET, &unset));
    Tree u(unset);
    tv_err_t rc = 0;
    Gen(unset, &rc);
    EXPECT_EQ(TV_EINVAL, rc);
    Gen(nullptr, &rc);
    EXPECT_EQ(TV_EINVAL, rc);

    // An unset member stops the walk part-way with the same code.
    Tree obj("{\"a\":1}");
    tv_json_value* unset2 = nullptr;
    ASSERT_EQ(0, tv_json_new(TV_JSON_UNSET, &unset2));
    ASSERT_EQ(0, tv_json_object_set(obj.v, "b", unset2));
    Gen(obj.v, &rc);
    EXPECT_EQ(TV_EINVAL, rc);
}

TEST(JsonGen, GeneratorStatusesMapToCodes) {
    struct {
        int status;
        tv_err_t code;
    } map[] = {{0, 0},         {1, TV_EINVAL},  {2, TV_EEND},   {3, TV_EINVAL},     {4, TV_EINVAL},
               {5, TV_EINVAL}, {6, TV_EBUFFER}, {7, TV_EINVAL}, {8, TV_EINTERNAL1}, {42, TV_EINTERNAL1}};
    for (auto& m : map) EXPECT_EQ(m.code, tv_json_gen_error(m.status)) << m.status;
}

TEST(JsonGen, TokenStepsReportYajlRefusals) {
    tv_json_gen* g = nullptr;
    ASSERT_EQ(0, tv_json_gen_new(&g));
    // A number where a key is expected.
    ASSERT_EQ(0, tv_json_gen_map_open(g));
    EXPECT_EQ(TV_EINVAL, tv_json_gen_integer(g, 1));
    tv_json_gen_free(g);

    // A second top-level value after a complete one.
    ASSERT_EQ(0, tv_json_gen_new(&g));
    ASSERT_EQ(0, tv_json_gen_null(g));
    EXPECT_EQ(TV_EINVAL, tv_json_gen_bool(g, 1));
    tv_json_gen_free(g);

    // Numbers that JSON cannot carry.
    ASSERT_EQ(0, tv_json_gen_new(&g));
    EXPECT_EQ(TV_EINVAL, tv_json_gen_double(g, std::nan("")));
    tv_json_gen_free(g);

    // Nesting beyond yajl's depth limit.
    ASSERT_EQ(0, tv_json_gen_new(&g));
    tv_err_t rc = 0;
    for (int i = 0; i < 1000 && rc == 0; ++i) rc = tv_json_gen_array_open(g);
    EXPECT_EQ(TV_EEND, rc);
    tv_json_gen_free(g);

    // A full token sequence and the buffer it leaves.
    ASSERT_EQ(0, tv_json_gen_new(&g));
    EXPECT_EQ(0, tv_json_gen_map_open(g));
    EXPECT_EQ(0, tv_json_gen_key(g, "k"));
    EXPECT_EQ(0, tv_json_gen_array_open(g));
    EXPECT_EQ(0, tv_json_gen_string(g, "ab", 1));
    EXPECT_EQ(0, tv_json_gen_double(g, 0.25));
    EXPECT_EQ(0, tv_json_gen_bool(g, 0));
    EXPECT_EQ(0, tv_json_gen_array_close(g));
    EXPECT_EQ(0, tv_json_gen_map_close(g));
    const char* text = nullptr;
    size_t len = 0;
    ASSERT_EQ(0, tv_json_gen_buffer(g, &text, &len));
    EXPECT_EQ("{\"k\":[\"a\",0.25,false]}", std::string(text, len));
    tv_json_gen_free(g);
}
