// A small option class for the framework's tests: one option per type
// family, a secret, an internal option, two options ending at one element
// and one whose path moves up. It is named "user" so that user node sets
// read it and its fragments go under "default".
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "uac_conf_fixture.h"

struct FixtureObject {
    tv_uac_object base;
    int32_t policy;         // lookup
    int32_t enabled;        // boolean with its own labels
    int64_t cache;          // int64_t, scale 1024
    uint32_t mode;          // octal_32
    tv_uac_time interval;   // time
    uint64_t rate;          // bps
    double ratio;           // double
    int32_t node;           // int32_t
    uint32_t buffers;       // u_int32_t
    uint64_t events;        // u_int64_t
    char* suffix;           // trimmed_char_ptr
    char* suffix_extra;     // trimmed_char_ptr at the same element
    char* note;             // char_ptr
    char* url;              // blankable_char_ptr
    char* filters;          // string_list
    tv_uac_cron* capacity;  // cron
    tv_uac_range ports;     // range
    char* password;         // secret by its name
    char* key;              // flagged secret
    char* hidden;           // *_INTERNAL
    char* parent_value;     // path moving up
};

inline int& FixtureChanges() {
    static int n = 0;
    return n;
}

inline tv_err_t FixtureChanged(tv_uac_object*) {
    ++FixtureChanges();
    return TV_OK;
}

inline int Tag(const char* name) { return tv_uac_tag_index(name); }

inline tv_uac_class* FixtureClass() {
    static std::vector<std::vector<int>> paths;
    static std::vector<tv_uac_option_def> defs;
    static tv_uac_class cls;
    static bool built = false;
    if (built) return &cls;
    built = true;
    auto path = [](std::initializer_list<const char*> names) {
        std::vector<int> p;
        for (const char* n : names) p.push_back(n ? Tag(n) : TV_UAC_TAG_UP);
        p.push_back(TV_UAC_PATH_END);
        paths.push_back(p);
        return paths.size() - 1;
    };
    struct Row {
        const char* name;
        int type;
        size_t path;
        const char* def;
        const char* values;
        size_t offset;
        int secret;
    };
    paths.reserve(32);
    const Row rows[] = {
        {"policy", TV_UAC_LOOKUP, path({"transfer", "policy"}), "fair", "fixed:0;high:1;fair:2;low:0x10",
         offsetof(FixtureObject, policy), 0},
        {"enabled", TV_UAC_BOOLEAN, path({"file_system", "pre_calculate_job_size"}), "off", "off:on",
         offsetof(FixtureObject, enabled), 0},
        {"cache", TV_UAC_INT64, path({"file_system", "max_file_cache_buffer"}), "4", "1024;none:0",
         offsetof(FixtureObject, cache), 0},
        {"mode", TV_UAC_OCTAL32, path({"file_system", "file_create_mode"}), "644", "private:0600",
         offsetof(FixtureObject, mode), 0},
        {"interval", TV_UAC_TIME, path({"file_system", "file_progress_interval"}), "1s", nullptr,
         offsetof(FixtureObject, interval), 0},
        {"rate", TV_UAC_BPS, path({"transfer", "target_rate"}), "10M", ";unlimited:infinite",
         offsetof(FixtureObject, rate), 0},
        {"ratio", TV_UAC_DOUBLE, path({"transfer", "compression"}), "0.5", nullptr, offsetof(FixtureObject, ratio), 0},
        {"node", TV_UAC_INT32, path({"node_id"}), "-1", nullptr, offsetof(FixtureObject, node), 0},
        {"buffers", TV_UAC_UINT32, path({"buffer_capacity"}), "8", nullptr, offsetof(FixtureObject, buffers), 0},
        {"events", TV_UAC_UINT64, path({"event_buffer_capacity"}), "100", nullptr, offsetof(FixtureObject, events), 0},
        {"suffix", TV_UAC_TRIMMED_CHAR_PTR, path({"file_system", "partial_file_suffix"}), ".partial", nullptr,
         offsetof(FixtureObject, suffix), 0},
        {"suffix_extra", TV_UAC_TRIMMED_CHAR_PTR, path({"file_system", "partial_file_suffix"}), nullptr, nullptr,
         offsetof(FixtureObject, suffix_extra), 0},
        {"note", TV_UAC_CHAR_PTR, path({"description"}), nullptr, nullptr, offsetof(FixtureObject, note), 0},
        {"url", TV_UAC_BLANKABLE_CHAR_PTR, path({"url"}), "http://localhost", nullptr, offsetof(FixtureObject, url), 0},
        {"filters", TV_UAC_STRING_LIST, path({"file_system", "filters"}), "<item>*.tmp</item>", nullptr,
         offsetof(FixtureObject, filters), 0},
        {"capacity", TV_UAC_CRON, path({"capacity"}), "<value>100</value>", nullptr, offsetof(FixtureObject, capacity),
         0},
        {"ports", TV_UAC_RANGE, path({"listen"}), "33001:33010", nullptr, offsetof(FixtureObject, ports), 0},
        {"password", TV_UAC_CHAR_PTR, path({"password"}), nullptr, nullptr, offsetof(FixtureObject, password), 0},
        {"token_encryption_key", TV_UAC_CHAR_PTR, path({"encryption_key"}), nullptr, nullptr,
         offsetof(FixtureObject, key), 1},
        {"trunk_id_string_INTERNAL", TV_UAC_CHAR_PTR, path({"file_system", "resume_suffix"}), nullptr, nullptr,
         offsetof(FixtureObject, hidden), 0},
        {"parent_value", TV_UAC_CHAR_PTR, path({nullptr, "value"}), nullptr, nullptr,
         offsetof(FixtureObject, parent_value), 0},
    };
    int number = 9001;
    for (const Row& r : rows) {
        tv_uac_option_def d{};
        d.name = r.name;
        d.type = r.type;
        d.default_text = r.def;
        d.values = r.values;
        d.number = number++;
        d.secret = r.secret;
        d.offset = r.offset;
        d.description = r.type == TV_UAC_BOOLEAN ? "Whether the job size is counted first" : nullptr;
        defs.push_back(d);
        defs.back().path = nullptr;
    }
    for (size_t i = 0; i < defs.size(); ++i) defs[i].path = paths[rows[i].path].data();
    cls.flags[0] = TV_UAC_CLASS_USER;
    cls.parent = &tv_uac_base_class;
    cls.ops.on_member_changed = FixtureChanged;
    cls.options = defs.data();
    cls.option_count = defs.size();
    cls.class_name = "user";
    cls.object_size = sizeof(FixtureObject);
    return &cls;
}

inline size_t FixtureIndex(const char* name) {
    tv_uac_class* cls = FixtureClass();
    for (size_t i = 0; i < cls->option_count; ++i)
        if (std::string(cls->options[i].name) == name) return i;
    return SIZE_MAX;
}

// The texts of a warning list, newest first.
inline std::vector<std::string> Texts(const tv_uac_warning* w) {
    std::vector<std::string> out;
    for (; w; w = w->next) out.push_back(w->text);
    return out;
}

// A string list from its items.
inline std::string ListOf(std::initializer_list<const char*> items) {
    std::string s;
    for (const char* i : items) {
        s += i;
        s += '\0';
    }
    s += '\x1a';
    s += '\0';
    return s;
}

inline std::vector<std::string> Items(const char* list) {
    std::vector<std::string> out;
    for (const char* p = list; p; p = tv_uac_string_list_next(p)) out.push_back(p);
    return out;
}

// A configuration for user "alice" with values for most options.
inline const char* kObjectsConf() {
    return R"(<CONF version="2">
  <aaa><realms><realm><users>
    <user><name>alice</name>
      <transfer><target_rate>20M</target_rate><policy>high</policy></transfer>
      <file_system><file_create_mode>600</file_create_mode></file_system>
    </user>
  </users></realm></realms></aaa>
  <default>
    <transfer><target_rate>5M</target_rate><compression>2.5</compression></transfer>
    <file_system>
      <pre_calculate_job_size>on</pre_calculate_job_size>
      <max_file_cache_buffer>8</max_file_cache_buffer>
      <file_progress_interval>01:00:00</file_progress_interval>
      <partial_file_suffix>  .part  </partial_file_suffix>
      <filters><item>a</item><item> b </item></filters>
    </file_system>
    <description>$(hostname) &amp; more</description>
    <url/>
    <listen>100:</listen>
    <capacity><schedule format="ranges">start=8 end=18 days=mon-fri capacity=100</schedule></capacity>
    <password>not-this-one</password>
    <node_id>12x</node_id>
  </default>
</CONF>)";
}

// A fixture object made from one user's node set of an XML text.
class UacObjectTest : public UacTest {
protected:
    void TearDown() override {
        for (tv_uac_object* o : objects) tv_uac_object_free(o, 1);
        if (nodes) free(nodes);
        if (set) tv_uac_release_conf_file_set(set);
        UacTest::TearDown();
    }
    FixtureObject* Make(const char* xml, int alternates = 0, const char* user = "alice") {
        if (nodes) free(nodes);
        nodes = nullptr;
        if (set) tv_uac_release_conf_file_set(set);
        set = tv_uac_load_conf_file_set(xml, 0);
        if (set) nodes = tv_uac_get_user(set, user, nullptr, 0);
        tv_uac_object* o = tv_uac_object_create(FixtureClass(), nullptr, set, nodes, 0, alternates, nullptr);
        objects.push_back(o);
        return reinterpret_cast<FixtureObject*>(o);
    }
    FixtureObject* Defaults() { return Make("<CONF version=\"2\"></CONF>"); }
    tv_uac_conf_set* set = nullptr;
    tv_uac_node_set nodes = nullptr;
    std::vector<tv_uac_object*> objects;
};

inline tv_uac_object* Obj(FixtureObject* f) { return &f->base; }
