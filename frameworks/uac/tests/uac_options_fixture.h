// The tests' helpers around the fixture option class.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "uac_conf_fixture.h"
#include "uac_options_class.h"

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
