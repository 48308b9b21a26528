// JSON values of the plain runtime fed arbitrary text: parsing (with its
// nesting limit), the generator, deep copies and member look-ups. A tree the
// generator writes must parse again into a tree that writes the same text,
// and a deep copy must write the same text as its original.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tvplatform/tv_json.h"

namespace {

// The generator's text for a value; false when the generator refuses it
// (deeper than its own limit, a number it cannot write).
bool generate(const tv_json_value* value, std::string& out) {
    tv_json_gen* gen = nullptr;
    FUZZ_CHECK(tv_json_gen_new(&gen) == TV_OK);
    bool ok = tv_json_gen_value(gen, value) == TV_OK;
    if (ok) {
        const char* text = nullptr;
        size_t len = 0;
        FUZZ_CHECK(tv_json_gen_buffer(gen, &text, &len) == TV_OK);
        out.assign(text, len);
    }
    tv_json_gen_free(gen);
    return ok;
}

void walk(tv_json_value* value, int depth) {
    if (!value || depth > 64) return;
    if (value->type == yajl_t_object) {
        for (size_t i = 0; i < value->u.object.len; i++) {
            const char* key = value->u.object.keys[i];
            FUZZ_CHECK(tv_json_object_index(value, key) <= i);
            FUZZ_CHECK(tv_json_object_get(value, key) != nullptr);
            walk(value->u.object.values[i], depth + 1);
        }
    } else if (value->type == yajl_t_array) {
        for (size_t i = 0; i < value->u.array.len; i++) walk(value->u.array.values[i], depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 65536) return 0;
    const std::string text = tvfuzz::asText(data, size);
    char err[256];
    tv_json_value* tree = nullptr;
    if (tv_json_parse(text.c_str(), err, sizeof err, &tree) != TV_OK) {
        FUZZ_CHECK(tree == nullptr);
        return 0;
    }
    walk(tree, 0);

    const char* keys[] = {"a", "b", nullptr};
    tv_json_path path = {keys, TV_JSON_ANY, nullptr};
    TV_IGNORE_RESULT(tv_json_lookup_object(tree, &path), "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_json_lookup_string(tree, &path, "x"),
                     "the fuzzer only drives the code; every result is allowed");

    tv_json_value* copy = nullptr;
    FUZZ_CHECK(tv_json_copy(tree, &copy) == TV_OK);
    std::string once, copied;
    if (generate(tree, once)) {
        FUZZ_CHECK(generate(copy, copied));
        FUZZ_CHECK(copied == once);
        tv_json_value* again = nullptr;
        FUZZ_CHECK(tv_json_parse(once.c_str(), err, sizeof err, &again) == TV_OK);
        std::string twice;
        FUZZ_CHECK(generate(again, twice));
        FUZZ_CHECK(twice == once);
        tv_json_free(again);
    }
    // Setting members into an object of the copy keeps it whole.
    if (copy->type == yajl_t_object) {
        FUZZ_CHECK(tv_json_object_set_copy(copy, "a", tree) == TV_OK);
        std::string ignored;
        generate(copy, ignored);
    }
    tv_json_free(copy);
    tv_json_free(tree);
    return 0;
}
