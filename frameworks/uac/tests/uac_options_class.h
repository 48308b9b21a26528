// A small option class for the framework's tests and benchmark: one option
// per type family, a secret, an internal option, two options ending at one
// element and one whose path moves up. It is named "user" so that user node
// sets read it and its fragments go under "default".
#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "tv_uac.h"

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
    int32_t pin;            // a flagged secret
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
        {"pin", TV_UAC_INT32, path({"cluster_id"}), "0", nullptr, offsetof(FixtureObject, pin), 1},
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
