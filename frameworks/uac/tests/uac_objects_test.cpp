// The option object model over a small fixture class: reading from a user's
// node set, setting by name and index, conditional overrides, warnings,
// alternates, typed reads, the generic form, counting and release.
#include <cstring>

#include "uac_options_fixture.h"

namespace {

TEST_F(UacObjectTest, ReadsEveryTypeWithUserBeforeDefault) {
    FixtureChanges() = 0;
    FixtureObject* f = Make(kObjectsConf());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(FixtureChanges(), 1);  // on_member_changed at the end of creation
    EXPECT_EQ(f->policy, 1);
    EXPECT_EQ(f->rate, 20000000u);  // the user's value wins over the default's
    EXPECT_EQ(f->mode, 0600u);
    EXPECT_EQ(f->enabled, 1);
    EXPECT_EQ(f->cache, 8 * 1024);
    EXPECT_EQ(f->interval.sec, 3600);
    EXPECT_DOUBLE_EQ(f->ratio, 2.5);
    EXPECT_STREQ(f->suffix, ".part");
    tv_tree* globals = nullptr;
    ASSERT_EQ(tv_uac_copy_global_vars(&globals), TV_OK);
    const char* host = nullptr;
    EXPECT_EQ(0, tv_strtree_get(globals, "hostname", &host));
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(std::string(f->note), std::string(host) + " & more");  // variables expanded
    EXPECT_EQ(0, tv_tree_free(globals, nullptr));
    EXPECT_EQ(f->url, tv_uac_blank_marker);
    EXPECT_EQ(f->ports.low, 100);
    EXPECT_EQ(f->ports.high, INT64_MAX);
    EXPECT_EQ(Items(f->filters), (std::vector<std::string>{"a", "b"}));
    ASSERT_NE(f->capacity, nullptr);
    EXPECT_STREQ(f->capacity->entries[0].expression, "* 8-17 * * 1-5");
    // unset options keep their defaults
    EXPECT_EQ(f->buffers, 8u);
    EXPECT_EQ(f->events, 100u);
    // a bad value keeps the default and leaves a warning naming the element
    EXPECT_EQ(f->node, -1);
    std::vector<std::string> w = Texts(tv_uac_object_warnings(Obj(f)));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0],
              "Invalid value passed to node_id: \"12x\" (Malformed numeric.  Invalid characters after the "
              "number).  Using default of -1 instead");
    EXPECT_EQ(tv_uac_object_warnings(Obj(f))->code, TV_EUACPARSE);

    FixtureObject* d = Defaults();
    EXPECT_EQ(d->policy, 2);
    EXPECT_EQ(d->rate, 10000000u);
    EXPECT_EQ(d->mode, 0644u);
    EXPECT_EQ(d->enabled, 0);
    EXPECT_EQ(d->cache, 4096);
    EXPECT_STREQ(d->url, "http://localhost");
    EXPECT_EQ(Items(d->filters), (std::vector<std::string>{"*.tmp"}));
    ASSERT_NE(d->capacity, nullptr);
    EXPECT_STREQ(d->capacity->entries[0].value, "100");
    EXPECT_EQ(d->ports.low, 33001);
    EXPECT_EQ(d->note, nullptr);
}

TEST_F(UacObjectTest, AlternatesInPrecedenceOrderAndTheirCut) {
    FixtureObject* f = Make(kObjectsConf(), 1);
    size_t rows = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(Obj(f), &rows);
    ASSERT_NE(form, nullptr);
    const tv_uac_option_desc& rate = form[FixtureIndex("rate")];
    ASSERT_NE(rate.alternates, nullptr);
    std::vector<std::string> texts;
    for (xmlNodePtr* a = rate.alternates; *a; ++a) texts.push_back(Text(*a));
    EXPECT_EQ(texts, (std::vector<std::string>{"20M", "5M"}));
    EXPECT_EQ(rate.found, rate.alternates[0]);

    std::string xml = "<CONF version=\"2\">";
    for (int i = 0; i < 120; ++i) xml += "<default><node_id>" + std::to_string(i) + "</node_id></default>";
    xml += "</CONF>";
    LogCapture log;
    f = Make(xml.c_str(), 1);
    EXPECT_NE(log.Text().find("Too many alternate config values.  Cutting off at 100."), std::string::npos);
    form = tv_uac_get_generic_form(Obj(f), &rows);
    size_t n = 0;
    while (form[FixtureIndex("node")].alternates[n]) ++n;
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(f->node, 0);
}

TEST_F(UacObjectTest, SetMemberConditionalsNullAndHook) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    FixtureChanges() = 0;
    EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "100", &w), TV_OK);
    EXPECT_EQ(f->buffers, 100u);
    EXPECT_EQ(FixtureChanges(), 1);
    {
        LogCapture log(-1, 1);
        // "?" applies only when the current text equals
        EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "?100:200", &w), TV_OK);
        EXPECT_EQ(f->buffers, 200u);
        EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "?100:300", &w), TV_OK);
        EXPECT_EQ(f->buffers, 200u);
        // "?!" only when it differs; labels are compared as written
        EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "?!200:400", &w), TV_OK);
        EXPECT_EQ(f->buffers, 200u);
        EXPECT_EQ(tv_uac_set_member(Obj(f), "policy", "?fair:low", &w), TV_OK);
        EXPECT_EQ(f->policy, 16);
        EXPECT_NE(log.Text().find("Override rejected.  200 is the current value for buffers."), std::string::npos);
    }
    EXPECT_EQ(FixtureChanges(), 3);
    EXPECT_EQ(w, nullptr);

    // "TV_NULL" restores the default and marks the option set
    size_t rows = 0;
    EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "TV_NULL", &w), TV_OK);
    EXPECT_EQ(f->buffers, 8u);
    EXPECT_EQ(tv_uac_get_generic_form(Obj(f), &rows)[FixtureIndex("buffers")].is_set, 1);
    EXPECT_EQ(tv_uac_set_member(Obj(f), "suffix", "TV_NULL", &w), TV_OK);
    EXPECT_STREQ(f->suffix, ".partial");

    // a bad text keeps the default, warns with the reason and returns the code
    EXPECT_EQ(tv_uac_set_member(Obj(f), "interval", "1:00:00", &w), TV_EUACPARSE);
    EXPECT_EQ(f->interval.sec, 1);
    EXPECT_EQ(Texts(w)[0], "Error converting \"1:00:00\" to interval.  hours field wrong size");
    // an earlier warning in the list does not make a good text fail
    EXPECT_EQ(tv_uac_set_member(Obj(f), "interval", "2m", &w), TV_OK);
    EXPECT_EQ(f->interval.sec, 120);
    tv_uac_free_warnings(&w);
}

TEST_F(UacObjectTest, OnlyListsAndSchedulesParseTheirTextAsXml) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    // other types take markup as data
    EXPECT_EQ(tv_uac_set_member(Obj(f), "note", "<b>a & b</b>", &w), TV_OK);
    EXPECT_STREQ(f->note, "<b>a & b</b>");
    EXPECT_EQ(tv_uac_set_member(Obj(f), "suffix", "  x</CONF><y>  ", &w), TV_OK);
    EXPECT_STREQ(f->suffix, "x</CONF><y>");
    EXPECT_EQ(w, nullptr);
    // lists and schedules are XML fragments
    EXPECT_EQ(tv_uac_set_member(Obj(f), "filters", "<item>x</item><item>y &amp; z</item>", &w), TV_OK);
    EXPECT_EQ(Items(f->filters), (std::vector<std::string>{"x", "y & z"}));
    EXPECT_EQ(tv_uac_set_member(Obj(f), "capacity", "<schedule format=\"ranges\">3;4</schedule>", &w), TV_OK);
    EXPECT_EQ(f->capacity->count, 2);
    EXPECT_EQ(tv_uac_set_member(Obj(f), "filters", "<item>x", &w), TV_EINVAL);
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"Override string \"<item>x\" breaks XML"}));
    tv_uac_free_warnings(&w);
    // a long text has no fixed limit
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "<item>value-" + std::to_string(i) + "</item>";
    EXPECT_EQ(tv_uac_set_member(Obj(f), "filters", many.c_str(), &w), TV_OK);
    EXPECT_EQ(Items(f->filters).size(), 2000u);
}

TEST_F(UacObjectTest, UnknownNamesIndexesAndWarningsWithoutAList) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    EXPECT_EQ(tv_uac_set_member(Obj(f), "target_rate", "1", &w), TV_EINVAL);
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"user objects have no member named target_rate"}));
    tv_uac_free_warnings(&w);
    const char* description = nullptr;
    EXPECT_EQ(tv_uac_member_description(Obj(f), "nope", &description, &w), TV_EINVAL);
    EXPECT_EQ(tv_uac_member_description(Obj(f), "enabled", &description, &w), TV_OK);
    EXPECT_STREQ(description, "Whether the job size is counted first");
    EXPECT_EQ(tv_uac_member_description(Obj(f), "rate", &description, &w), TV_OK);
    EXPECT_STREQ(description, "0");
    tv_uac_free_warnings(&w);

    unsigned rows = (unsigned)FixtureClass()->option_count;
    int indexes[] = {(int)rows, -1, 1000};
    for (int i : indexes) {
        EXPECT_EQ(tv_uac_set_member_by_index(Obj(f), i, "1", &w), TV_EINVAL) << i;
        EXPECT_EQ(Texts(w)[0], "Option index " + std::to_string(i) +
                                   " is too high for a user.  Can't be greater than " + std::to_string(rows) + ".");
    }
    tv_uac_free_warnings(&w);
    EXPECT_EQ(tv_uac_set_member_by_index(Obj(f), (int)FixtureIndex("buffers"), "9", &w), TV_OK);
    EXPECT_EQ(f->buffers, 9u);

    // no list: nothing stored, nothing logged
    LogCapture log;
    EXPECT_EQ(tv_uac_set_member(Obj(f), "buffers", "-4", nullptr), TV_OK);
    EXPECT_EQ(tv_uac_set_member(Obj(f), "missing", "1", nullptr), TV_EINVAL);
    EXPECT_EQ(f->buffers, 8u);
    EXPECT_EQ(log.Text().find("parsing error"), std::string::npos);
}

TEST_F(UacObjectTest, PathsNumbersCheckersAndRenderers) {
    FixtureObject* f = Defaults();
    const int* p = tv_uac_member_path(Obj(f), "rate");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], Tag("transfer"));
    EXPECT_EQ(p[1], Tag("target_rate"));
    EXPECT_EQ(p[2], TV_UAC_PATH_END);
    EXPECT_EQ(tv_uac_member_path(Obj(f), "Rate"), nullptr);
    EXPECT_EQ(tv_uac_member_number(Obj(f), "policy"), 9001);
    EXPECT_EQ(tv_uac_member_number(Obj(f), "none"), 0);

    const char* reason = nullptr;
    char msg[TV_UAC_MESSAGE_MAX];
    EXPECT_EQ(tv_uac_check_member(Obj(f), "policy", "TV_NULL", &reason, msg), TV_OK);
    EXPECT_EQ(tv_uac_check_member(Obj(f), "policy", "middle", &reason, msg), TV_EINVAL);
    EXPECT_STREQ(reason, "Lookup value not in list.  Acceptable values are:  fixed, high, fair, low");
    EXPECT_EQ(tv_uac_check_member(Obj(f), "enabled", "x", &reason, msg), TV_EINVAL);
    EXPECT_STREQ(reason, "Not in custom list of allowable values (off:on)");
    EXPECT_EQ(tv_uac_check_member(Obj(f), "capacity", "start = 8", &reason, msg), TV_EINVAL);
    EXPECT_EQ(tv_uac_check_member(Obj(f), "none", "1", &reason, msg), TV_EINVAL);
    char out[TV_UAC_TEXT_MAX];
    EXPECT_EQ(tv_uac_render_member(Obj(f), "filters", ",a,b", out), TV_OK);
    EXPECT_STREQ(out, "<item>a</item><item>b</item>");
    EXPECT_EQ(tv_uac_render_member(Obj(f), "none", ",a", out), TV_OK);
}

TEST_F(UacObjectTest, TypedReadsByStorageGroup) {
    FixtureObject* f = Make(kObjectsConf());
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    double d = 0;
    tv_uac_time t{};
    const char* s = nullptr;
    EXPECT_EQ(tv_uac_object_get_int32(Obj(f), "policy", &i32), TV_OK);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(tv_uac_object_get_boolean(Obj(f), "enabled", &i32), TV_OK);
    EXPECT_EQ(i32, 1);
    EXPECT_EQ(tv_uac_object_get_uint32(Obj(f), "mode", &u32), TV_OK);
    EXPECT_EQ(u32, 0600u);
    EXPECT_EQ(tv_uac_object_get_uint64(Obj(f), "rate", &u64), TV_OK);  // bps is 64-bit storage
    EXPECT_EQ(u64, 20000000u);
    EXPECT_EQ(tv_uac_object_get_int64(Obj(f), "cache", &i64), TV_OK);
    EXPECT_EQ(i64, 8192);
    EXPECT_EQ(tv_uac_object_get_double(Obj(f), "ratio", &d), TV_OK);
    EXPECT_EQ(tv_uac_object_get_time(Obj(f), "interval", &t), TV_OK);
    EXPECT_EQ(t.sec, 3600);
    EXPECT_EQ(tv_uac_object_get_string(Obj(f), "suffix", &s), TV_OK);
    EXPECT_STREQ(s, ".part");
    // wrong groups and unknown names
    EXPECT_EQ(tv_uac_object_get_int32(Obj(f), "rate", &i32), TV_EINVAL);
    EXPECT_EQ(tv_uac_object_get_int64(Obj(f), "policy", &i64), TV_EINVAL);
    EXPECT_EQ(tv_uac_object_get_string(Obj(f), "filters", &s), TV_EINVAL);
    EXPECT_EQ(tv_uac_object_get_double(Obj(f), "interval", &d), TV_EINVAL);
    EXPECT_EQ(tv_uac_object_get_time(Obj(f), "nothing", &t), TV_ENOENT);
}

TEST_F(UacObjectTest, GenericForm) {
    FixtureObject* f = Make(kObjectsConf());
    size_t rows = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(Obj(f), &rows);
    ASSERT_EQ(rows, FixtureClass()->option_count);
    EXPECT_EQ(form[rows].type, TV_UAC_TYPE_END);
    const tv_uac_option_desc& policy = form[FixtureIndex("policy")];
    EXPECT_STREQ(policy.name, "policy");
    EXPECT_STREQ(policy.quoted_values, "\"fixed:0;high:1;fair:2;low:0x10\"");
    EXPECT_EQ(policy.is_set, 1);
    EXPECT_EQ(policy.value_ptr, &f->policy);
    EXPECT_EQ(*(const int32_t*)policy.default_ptr, 2);
    EXPECT_STREQ(form[FixtureIndex("filters")].quoted_values, "hcn_item");
    EXPECT_STREQ(form[FixtureIndex("buffers")].quoted_values, "TV_NULL");
    EXPECT_EQ(form[FixtureIndex("buffers")].is_set, 0);
    EXPECT_EQ(form[FixtureIndex("buffers")].found, nullptr);
    char out[TV_UAC_TEXT_MAX];
    tv_uac_option_text(&form[FixtureIndex("buffers")], out, 0);
    EXPECT_STREQ(out, "TV_NULL");
    tv_uac_option_text(&form[FixtureIndex("buffers")], out, 1);
    EXPECT_STREQ(out, "8");
    // the value word follows a set
    tv_uac_set_member(Obj(f), "buffers", "77", nullptr);
    form = tv_uac_get_generic_form(Obj(f), &rows);
    EXPECT_EQ((uint32_t)form[FixtureIndex("buffers")].value, 77u);
}

TEST_F(UacObjectTest, CountedObjectsAndClassBits) {
    FixtureObject* f = Make(kObjectsConf());
    EXPECT_TRUE(tv_uac_is_instance(Obj(f), TV_UAC_CLASS_USER));
    EXPECT_TRUE(tv_uac_is_instance(Obj(f), TV_UAC_CLASS_BASE));
    EXPECT_TRUE(tv_uac_is_instance(Obj(f), TV_UAC_CLASS_ROOT));
    EXPECT_FALSE(tv_uac_is_instance(Obj(f), TV_UAC_CLASS_TRUNK));
    EXPECT_EQ(FixtureClass()->flags[1], 0x80000000u);

    objects.clear();  // released here by the test
    ASSERT_EQ(tv_uac_object_make_counted(Obj(f)), TV_OK);
    ASSERT_EQ(tv_uac_object_retain(Obj(f)), TV_OK);
    tv_uac_object_free(Obj(f), 1);  // one reference remains
    EXPECT_EQ(f->base.lock_count, 1);
    EXPECT_EQ(f->buffers, 8u);
    tv_uac_object_free(Obj(f), 1);  // the last one: freed (the sanitizers check)

    // the defaults object is never released
    tv_uac_object* d = tv_uac_class_defaults(FixtureClass());
    tv_uac_object_free(d, 1);
    EXPECT_EQ(tv_uac_class_defaults(FixtureClass()), d);
    EXPECT_EQ(reinterpret_cast<FixtureObject*>(d)->buffers, 8u);

    // released into caller storage: values that are not defaults are freed
    FixtureObject storage;
    tv_uac_object* o = tv_uac_object_create(FixtureClass(), &storage, set, nodes, 0, 0, nullptr);
    ASSERT_EQ(o, &storage.base);
    tv_uac_set_member(o, "note", "own text", nullptr);
    tv_uac_object_free(o, 0);
    EXPECT_EQ(storage.note, nullptr);
    EXPECT_EQ(storage.base.cls, nullptr);
}

TEST_F(UacObjectTest, SecretsStayMasked) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    LogCapture log(-1, 1);
    EXPECT_EQ(tv_uac_set_member(Obj(f), "password", "hunter2", &w), TV_OK);
    EXPECT_EQ(tv_uac_set_member(Obj(f), "password", "?!nothing:s3cr3t", &w), TV_OK);
    EXPECT_STREQ(f->password, "s3cr3t");
    EXPECT_EQ(tv_uac_set_member(Obj(f), "password", "?hunter2:other", &w), TV_OK);
    EXPECT_STREQ(f->password, "s3cr3t");
    EXPECT_NE(log.Text().find("Override rejected.  *** is the current value for password."), std::string::npos);
    EXPECT_EQ(log.Text().find("s3cr3t"), std::string::npos);
    tv_uac_free_warnings(&w);
}

TEST_F(UacObjectTest, SecretTextsNeverReachWarningsOrTheLog) {
    LogCapture log;
    FixtureObject* f = Make("<CONF version=\"2\"><default><cluster_id>hunter2x</cluster_id></default></CONF>");
    EXPECT_EQ(f->pin, 0);
    EXPECT_EQ(Texts(tv_uac_object_warnings(Obj(f))),
              (std::vector<std::string>{"Invalid value passed to cluster_id: \"***\" (Malformed numeric.  1234, 0x12FF "
                                        "(hex), 0X12FF (hex), 0777 (octal) or %101010 (binary) are OK).  Using "
                                        "default of 0 instead"}));
    tv_uac_warning* w = nullptr;
    EXPECT_EQ(tv_uac_set_member(Obj(f), "pin", "12ab34", &w), TV_EUACPARSE);
    ASSERT_EQ(Texts(w).size(), 1u);
    EXPECT_EQ(Texts(w)[0].find("12ab34"), std::string::npos);
    EXPECT_NE(Texts(w)[0].find("\"***\""), std::string::npos);
    tv_uac_free_warnings(&w);
    const std::string& text = log.Text();
    EXPECT_NE(text.find("tavela.conf parsing error"), std::string::npos);
    EXPECT_EQ(text.find("hunter2x"), std::string::npos);
    EXPECT_EQ(text.find("12ab34"), std::string::npos);
}

TEST_F(UacObjectTest, SecretNamesPathExpansionAndConsistencyMessages) {
    tv_uac_option_def d{};
    const char* names[] = {"password", "token_encryption_key", "transfer_encryption_content_protection_secret"};
    for (const char* n : names) {
        d.name = n;
        EXPECT_TRUE(tv_uac_option_is_secret(&d)) << n;
    }
    d.name = "password_hint";
    EXPECT_FALSE(tv_uac_option_is_secret(&d));

    FixtureObject* f = Defaults();
    tv_tree* globals = nullptr;
    ASSERT_EQ(tv_uac_copy_global_vars(&globals), TV_OK);
    const char* host = nullptr;
    EXPECT_EQ(0, tv_strtree_get(globals, "hostname", &host));
    ASSERT_NE(host, nullptr);
    char out[520];
    EXPECT_EQ(tv_uac_expand_path(out, "/data/$(hostname)/in", Obj(f)), TV_OK);
    EXPECT_EQ(std::string(out), std::string("/data/") + host + "/in");
    EXPECT_EQ(0, tv_tree_free(globals, nullptr));
    EXPECT_NE(tv_uac_expand_path(out, "/data/$(nobody_sets_this)", Obj(f)), TV_OK);
    EXPECT_EQ(Texts(tv_uac_object_warnings(Obj(f))), (std::vector<std::string>{"Unable to parse path string"}));

    // severity 0 or more: a warning and 22; -1: the normal log line
    tv_uac_warning* w = nullptr;
    tv_err_t result = TV_OK;
    LogCapture log(-1, 1);
    tv_uac_config_message(0, &result, &w, "rate %d above %s", 5, "limit");
    EXPECT_EQ(result, TV_EINVAL);
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"rate 5 above limit"}));
    result = TV_OK;
    tv_uac_config_message(-1, &result, &w, "just %s", "noted");
    tv_uac_config_message(-2, &result, &w, "debug %s", "detail");
    EXPECT_EQ(result, TV_OK);
    EXPECT_EQ(tv_uac_warning_count(w), 1u);
    EXPECT_NE(log.Text().find("Configuration: just noted"), std::string::npos);
    EXPECT_NE(log.Text().find("Configuration: debug detail"), std::string::npos);
    EXPECT_EQ(tv_uac_validate(Obj(f), &w), TV_OK);  // the fixture has no checks of its own
    tv_uac_free_warnings(&w);
}

}  // namespace
