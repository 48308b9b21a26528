// Shared pieces of the server-family option tests: objects made from a
// configuration text, released before the set they were read from.
#pragma once

#include <string>
#include <vector>

#include "uac_conf_fixture.h"

class UacServerTest : public UacTest {
protected:
    void TearDown() override {
        for (tv_uac_object* o : objects) tv_uac_object_free(o, 1);
        objects.clear();
        for (tv_uac_conf_set* s : sets) tv_uac_release_conf_file_set(s);
        sets.clear();
        UacTest::TearDown();
    }
    tv_uac_conf_set* Load(const std::string& xml) {
        tv_uac_conf_set* s = tv_uac_load_conf_file_set(xml.c_str(), 0);
        EXPECT_NE(s, nullptr) << xml;
        if (s) sets.push_back(s);
        return s;
    }
    // A configuration whose "server" element holds inner.
    static std::string ServerConf(const std::string& inner) {
        return "<CONF version=\"2\"><server>" + inner + "</server></CONF>";
    }
    template <class T>
    T* Keep(T* o) {
        if (o) objects.push_back(&o->base);
        return o;
    }
    tv_uac_object* Keep(tv_uac_object* o) {
        if (o) objects.push_back(o);
        return o;
    }
    tv_uac_server_options* Server(const std::string& inner) {
        return Keep(tv_uac_get_server_options(nullptr, Load(ServerConf(inner))));
    }
    tv_uac_client_options* Client(const std::string& inner) {
        return Keep(
            tv_uac_get_client_options(nullptr, Load("<CONF version=\"2\"><client>" + inner + "</client></CONF>")));
    }
    std::vector<tv_uac_object*> objects;
    std::vector<tv_uac_conf_set*> sets;
};

// The texts of a warning list, oldest first.
inline std::vector<std::string> OldestFirst(const tv_uac_warning* w) {
    std::vector<std::string> out;
    for (; w; w = w->next) out.insert(out.begin(), w->text);
    return out;
}

// An option's value as text, read through the class's table (so it works
// for a defaults object too).
inline std::string OptionText(tv_uac_object* obj, const char* name) {
    for (size_t i = 0; i < obj->cls->option_count; ++i) {
        const tv_uac_option_def& def = obj->cls->options[i];
        if (std::string(def.name) != name) continue;
        std::string out(TV_UAC_TEXT_MAX, '\0');
        tv_uac_option_to_text(def.type, reinterpret_cast<char*>(obj) + def.offset, 0, &out[0], def.values);
        out.resize(out.find('\0'));
        return out;
    }
    return "<no such option>";
}

inline bool IsSet(tv_uac_object* obj, const char* name) {
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(obj, &count);
    for (size_t i = 0; form && i < count; ++i)
        if (std::string(form[i].name) == name) return form[i].is_set != 0;
    return false;
}

// The items of a string list value.
inline std::vector<std::string> ListItems(const char* list) {
    std::vector<std::string> out;
    for (const char* p = list; p; p = tv_uac_string_list_next(p)) out.push_back(p);
    return out;
}
