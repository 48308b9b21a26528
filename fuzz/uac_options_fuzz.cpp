// Option texts fed arbitrary input: every type's text parser and checker,
// the to-text functions read back, schedules (ranges texts, the checker, the
// writer), and setting a small class's options by name followed by
// serialisation, which must load again as a configuration and give the
// same string value back.
//
// Input: the first byte picks the type and the value list, the rest is the
// option text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "tv_uac.h"

namespace {

// base has to stay the first member: Object casts tv_uac_object pointers to TinyObject to reach
// note, and the option table locates the other members by offsetof.
struct TinyObject {
    tv_uac_object base;
    char* note;
    char* filters;
    tv_uac_cron* capacity;
    int64_t size;
};

// Builds the class on the first call and returns the same one afterwards. Everything is static
// because cls points to defs and defs points to the path arrays, so all of them must outlive every
// object created from the class.
tv_uac_class* TinyClass() {
    static int note_path[2], list_path[2], cron_path[2], size_path[2];
    static tv_uac_option_def defs[4];
    static tv_uac_class cls;
    static bool built = false;
    if (built) return &cls;
    built = true;
    int* paths[] = {note_path, list_path, cron_path, size_path};
    const char* tags[] = {"description", "filters", "capacity", "max_file_cache_buffer"};
    // Each path is a single tag and the end mark, so every option sits directly under the object's
    // element. The option called "note" gets the path of the "description" tag, for example.
    for (int i = 0; i < 4; ++i) {
        paths[i][0] = tv_uac_tag_index(tags[i]);
        paths[i][1] = TV_UAC_PATH_END;
    }
    defs[0] = {"note", TV_UAC_CHAR_PTR, note_path, nullptr, nullptr, 0, 1, 0, offsetof(TinyObject, note), nullptr};
    defs[1] = {"filters", TV_UAC_STRING_LIST, list_path, nullptr, nullptr, 0, 2, 0, offsetof(TinyObject, filters),
               nullptr};
    defs[2] = {"capacity", TV_UAC_CRON, cron_path, nullptr, nullptr, 0, 3, 0, offsetof(TinyObject, capacity), nullptr};
    defs[3] = {"size", TV_UAC_INT64, size_path, "1", "1024;none:0", 0, 4, 0, offsetof(TinyObject, size), nullptr};
    cls.parent = &tv_uac_base_class;
    cls.options = defs;
    cls.option_count = 4;
    cls.class_name = "fuzz";
    cls.object_size = sizeof(TinyObject);
    return &cls;
}

// A null entry means no value list. The "power2" entry also changes how Numbers reads and writes
// bit rates.
const char* const kValues[] = {nullptr, "off:0;on:1", "1024;none:0;max:0x7fffffff", "power2", "off:on"};

// Texts whose string value survives writing and reading as XML unchanged:
// printable, no variables, no CDATA end, no surrounding blanks.
bool PlainText(const std::string& t) {
    // The empty test must come first, since front() and back() are undefined on an empty string.
    if (t.empty() || t == "TV_NULL" || t.front() == ' ' || t.back() == ' ') return false;
    for (unsigned char c : t)
        if (c < 0x20 || c >= 0x7f || c == '$' || c == ']' || c == '?') return false;
    // "a<b" and "a&b" pass, so the round trip in Object also needs the writer to protect markup
    // characters, while "a$b" and " a" are turned away.
    return true;
}

// Warnings from all the setters collect in w. Each case leaves by break, not return, so that the
// single release at the end is reached.
void Numbers(int type, const std::string& text, const char* values) {
    const char* reason = nullptr;
    char msg[TV_UAC_MESSAGE_MAX];
    tv_err_t checked = tv_uac_check_text(type, text.c_str(), values, &reason, msg);
    (void)checked;
    char out[TV_UAC_TEXT_MAX];
    tv_uac_warning* w = nullptr;
    switch (type) {
    case TV_UAC_TIME: {
        tv_uac_time t{}, back{};
        if (tv_uac_time_from_string(text.c_str(), &t, &reason) == TV_OK) {
            tv_uac_time_to_text(t.sec, t.usec, 4, out);
            FUZZ_CHECK(tv_uac_time_from_string(out, &back, &reason) == TV_OK);
            FUZZ_CHECK(back.sec == t.sec && back.usec == t.usec);
        }
        break;
    }
    case TV_UAC_BPS: {
        uint64_t v = 0, back = 0;
        // The same flag must go to both readings and to the writing, or the two values need not
        // match. values is tested first because strstr cannot take null.
        int power2 = values && strstr(values, "power2");
        if (tv_uac_bps_from_string(text.c_str(), &v, &reason, power2) == TV_OK) {
            tv_uac_bps_to_text(v, out, power2);
            FUZZ_CHECK(tv_uac_bps_from_string(out, &back, &reason, power2) == TV_OK);
            FUZZ_CHECK(back == v);
        }
        break;
    }
    case TV_UAC_RANGE: {
        // The differing start values make an untouched result visible. If the text is refused and
        // r stays 1 to 2, that range is written out and back must change from 3 to 4 into 1 to 2.
        tv_uac_range r{1, 2}, back{3, 4};
        tv_uac_set_range_from_string(text.c_str(), "r", nullptr, &r, &w);
        tv_uac_option_to_text(TV_UAC_RANGE, &r, 0, out, nullptr);
        tv_uac_set_range_from_string(out, "r", nullptr, &back, nullptr);
        // A range with both ends at INT64_MIN is exempt from the comparison.
        if (!(r.low == INT64_MIN && r.high == INT64_MIN)) FUZZ_CHECK(back.low == r.low && back.high == r.high);
        break;
    }
    case TV_UAC_STRING_LIST: tv_uac_render_text(type, text.c_str(), out, nullptr); break;
    case TV_UAC_CRON: {
        tv_uac_cron* c = tv_uac_cron_alloc();
        if (!c) break;
        tv_uac_set_cron_from_string(c, text.c_str(), 1, &w);
        // The count must stay within the fixed table however many entries the text lists.
        FUZZ_CHECK(c->count <= TV_UAC_CRON_ENTRIES);
        tv_uac_cron_to_text(c, out, nullptr);
        tv_uac_cron_check(text.c_str(), nullptr, &reason);
        tv_uac_cron_release(&c, nullptr);
        break;
    }
    // Types without a case of their own run through every scalar setter, whichever type was
    // picked. The results are not compared, as a text may suit one setter and not another.
    default: {
        int64_t v = 0;
        int32_t v32 = 0;
        uint32_t u32 = 0;
        double d = 0;
        tv_uac_set_int_from_string(text.c_str(), "o", values, &v32, &w);
        tv_uac_set_boolean_from_string(text.c_str(), "o", values, &v32, &w);
        tv_uac_set_int64_from_string(text.c_str(), "o", values, &v, &w);
        tv_uac_set_int32_from_string(text.c_str(), "o", values, &v32, &w);
        tv_uac_set_uint_from_string(text.c_str(), "o", values, &u32, &w);
        tv_uac_set_octal_from_string(text.c_str(), "o", values, &u32, &w);
        tv_uac_set_double_from_string(text.c_str(), "o", values, &d, &w);
        for (int t = TV_UAC_LOOKUP; t <= TV_UAC_OCTAL32; ++t) {
            // The pointer must match the width the type reads: the two 64-bit types get v, the
            // others v32. A wider type added to this span has to join the test.
            const void* p = t == TV_UAC_INT64 || t == TV_UAC_UINT64 ? (const void*)&v : (const void*)&v32;
            tv_uac_option_to_text(t, p, 0, out, values);
        }
    }
    }
    tv_uac_free_warnings(&w);
}

// Sets all four options from one text, then follows the object through XML and a loaded
// configuration to a second object.
void Object(const std::string& text) {
    tv_uac_object* o = tv_uac_object_create(TinyClass(), nullptr, nullptr, nullptr, 0, 0, nullptr);
    if (!o) return;
    tv_uac_warning* w = nullptr;
    const char* names[] = {"note", "filters", "capacity", "size"};
    // Results are ignored because a text need not fit every type; the object must serialise
    // whatever was refused.
    for (const char* n : names) tv_uac_set_member(o, n, text.c_str(), &w);
    char* xml = tv_uac_serialize_to_xml(o, "", " ", 0, nullptr);
    // This must precede the concatenation below, where a null pointer would be undefined
    // behaviour.
    FUZZ_CHECK(xml != nullptr);
    std::string conf = std::string("<CONF version=\"2\"><default>") + xml + "</default></CONF>";
    free(xml);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), TV_UAC_LOAD_NO_CONFD);
    // Other texts may fail to load or come back changed, so for them the load only has to run.
    if (PlainText(text)) {
        FUZZ_CHECK(set != nullptr && tv_uac_conf_set_count(set) == 1);
        tv_uac_node_set nodes = tv_uac_alloc_root_node(set, tv_uac_tag_index("default"), -1);
        tv_uac_object* back = tv_uac_object_create(TinyClass(), nullptr, set, nodes, 0, 0, nullptr);
        FUZZ_CHECK(back != nullptr);
        // Only note is compared, since a plain string keeps any text as it stands.
        const char* a = reinterpret_cast<TinyObject*>(o)->note;
        const char* b = reinterpret_cast<TinyObject*>(back)->note;
        FUZZ_CHECK(a && b && strcmp(a, b) == 0);
        tv_uac_object_free(back, 1);
        free(nodes);
    }
    tv_uac_release_conf_file_set(set);
    tv_uac_object* copy = tv_uac_duplicate(o);
    FUZZ_CHECK(copy != nullptr);
    // The copy is freed before the original, so a string or schedule shared between the two would
    // be released twice.
    tv_uac_object_free(copy, 1);
    tv_uac_free_warnings(&w);
    tv_uac_object_free(o, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    static const bool started = [] { return tv_uac_initialize() == TV_OK; }();
    (void)started;
    // An empty input has no first byte to choose with.
    if (size < 1 || size > 4096) return 0;
    int type = data[0] % TV_UAC_TYPE_COUNT;
    // The remainder picks the type and the quotient the list. With 20 types, byte 47 would give
    // type 7 and quotient 2, the third list.
    const char* values = kValues[(data[0] / TV_UAC_TYPE_COUNT) % (sizeof kValues / sizeof kValues[0])];
    std::string text = tvfuzz::asText(data + 1, size - 1);
    Numbers(type, text, values);
    // Bytes from 128 up also run the object round trip.
    if (data[0] & 0x80) Object(text);
    return 0;
}
