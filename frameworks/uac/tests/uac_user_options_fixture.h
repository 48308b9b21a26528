// The tests' helpers around the user and transfer option class: a
// configuration loaded from text, the user objects made from it, and an
// option's value read back by name with the typed read of its type.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "uac_options_fixture.h"

// The option's value through the typed read of its type, as text:
// numbers in decimal, texts as they are ("(null)" for none), time as
// "sec.usec", ranges as "low:high".
inline std::string TypedText(tv_uac_object* obj, const char* name) {
    const tv_uac_option_def* def = nullptr;
    for (size_t i = 0; i < obj->cls->option_count; ++i)
        if (std::string(obj->cls->options[i].name) == name) def = &obj->cls->options[i];
    if (!def) return "(no option)";
    char buf[128];
    switch (def->type) {
    case TV_UAC_LOOKUP:
    case TV_UAC_BOOLEAN:
    case TV_UAC_INT32: {
        int32_t v = 0;
        if (tv_uac_object_get_int32(obj, name, &v) != TV_OK) return "(read failed)";
        return std::to_string(v);
    }
    case TV_UAC_UINT32:
    case TV_UAC_OCTAL32: {
        uint32_t v = 0;
        if (tv_uac_object_get_uint32(obj, name, &v) != TV_OK) return "(read failed)";
        return std::to_string(v);
    }
    case TV_UAC_INT64: {
        int64_t v = 0;
        if (tv_uac_object_get_int64(obj, name, &v) != TV_OK) return "(read failed)";
        return std::to_string(v);
    }
    case TV_UAC_UINT64:
    case TV_UAC_BPS: {
        uint64_t v = 0;
        if (tv_uac_object_get_uint64(obj, name, &v) != TV_OK) return "(read failed)";
        return std::to_string(v);
    }
    case TV_UAC_DOUBLE: {
        double v = 0;
        if (tv_uac_object_get_double(obj, name, &v) != TV_OK) return "(read failed)";
        snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    case TV_UAC_TIME: {
        tv_uac_time v{};
        if (tv_uac_object_get_time(obj, name, &v) != TV_OK) return "(read failed)";
        snprintf(buf, sizeof buf, "%d.%d", v.sec, v.usec);
        return buf;
    }
    case TV_UAC_RANGE: {
        const auto* r = reinterpret_cast<const tv_uac_range*>(reinterpret_cast<const char*>(obj) + def->offset);
        snprintf(buf, sizeof buf, "%" PRId64 ":%" PRId64, r->low, r->high);
        return buf;
    }
    case TV_UAC_STRING_LIST: {
        const char* l = nullptr;
        if (tv_uac_object_get_string_list(obj, name, &l) != TV_OK) return "(read failed)";
        if (!l) return "(null)";
        std::string s;
        for (const std::string& item : Items(l)) s += (s.empty() ? "" : ",") + item;
        return "[" + s + "]";
    }
    default: {
        const char* s = nullptr;
        if (tv_uac_object_get_string(obj, name, &s) != TV_OK) return "(read failed)";
        return s ? s : "(null)";
    }
    }
}

// The option's written-back text (its label where it has one), forced even
// when it is not set.
inline std::string WrittenText(tv_uac_object* obj, const char* name) {
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(obj, &count);
    for (size_t i = 0; form && i < count; ++i)
        if (std::string(form[i].name) == name) {
            std::vector<char> text(TV_UAC_TEXT_MAX);
            tv_uac_option_text(&form[i], text.data(), 1);
            return text.data();
        }
    return "(no option)";
}

// User objects made from a configuration text; released at the end.
class UacUserTest : public UacTest {
protected:
    void TearDown() override {
        for (tv_uac_object* o : objects) tv_uac_object_free(o, 1);
        for (tv_uac_conf_set* s : sets) tv_uac_release_conf_file_set(s);
        UacTest::TearDown();
    }
    tv_uac_conf_set* Load(const std::string& xml) {
        tv_uac_conf_set* s = tv_uac_load_conf_file_set(xml.c_str(), TV_UAC_LOAD_NO_CONFD);
        if (s) sets.push_back(s);
        return s;
    }
    tv_uac_user_options* Keep(tv_uac_user_options* u) {
        if (u) objects.push_back(&u->base);
        return u;
    }
    tv_uac_user_options* User(tv_uac_conf_set* set, const char* user, const tv_tree* caller_vars = nullptr) {
        return Keep(caller_vars ? tv_uac_get_user_options_ex(nullptr, set, user, nullptr, 0, caller_vars)
                                : tv_uac_get_user_options(nullptr, set, user, nullptr));
    }
    std::vector<tv_uac_object*> objects;
    std::vector<tv_uac_conf_set*> sets;
};

// A variable tree that frees itself.
struct Vars {
    Vars() { EXPECT_EQ(0, tv_strtree_create(&tree)); }
    ~Vars() { TV_IGNORE_RESULT(tv_tree_free(tree, nullptr), "releasing memory or a library: nothing to recover"); }
    Vars& Set(const char* name, const char* value) {
        TV_IGNORE_RESULT(tv_strtree_set(tree, name, value), "a variable that cannot be stored is simply not expanded");
        return *this;
    }
    std::string Get(const char* name) const {
        const char* v = nullptr;
        return tv_strtree_get(tree, name, &v) == TV_OK && v ? v : "(none)";
    }
    tv_tree* tree = nullptr;
};

inline std::string VarOf(const tv_uac_object* obj, const char* name) {
    const char* v = nullptr;
    return obj->vars && tv_strtree_get(obj->vars, name, &v) == TV_OK && v ? v : "(none)";
}
