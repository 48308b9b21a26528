// Option objects written back: serialisation as XML, single options as
// "conf.d" fragments (names, bytes, modes, replacement, read-back, the set
// slot's results, secrets) and the direct copy of an object.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "read_file.h"
#include "uac_options_fixture.h"

namespace {

namespace fs = std::filesystem;

using uactest::ReadFile;

// The names are sorted because directory_iterator returns entries in no fixed order, and callers
// compare the result with literal lists. The iterator throws when the folder does not exist, so a
// caller that is not sure of it has to test fs::exists first.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Owns a text returned by the serialiser and releases it with free at the end of the scope, also
// when an ASSERT leaves the test early. A null text is fine, since free accepts it. Do not copy
// one: both copies would free the same pointer.
struct XmlText {
    char* text;
    ~XmlText() { free(text); }
};

TEST_F(UacObjectTest, SerialisesOnlySetOptionsUnlessAll) {
    FixtureObject* f = Defaults();
    // With no option set the result is an empty string, not null, so callers can tell "nothing to
    // write" from a failure.
    XmlText empty{tv_uac_serialize_to_xml(Obj(f), "", "  ", 0, nullptr)};
    ASSERT_NE(empty.text, nullptr);
    EXPECT_STREQ(empty.text, "");

    tv_uac_set_member(Obj(f), "rate", "20M", nullptr);
    tv_uac_set_member(Obj(f), "buffers", "9", nullptr);
    tv_uac_set_member(Obj(f), "suffix", ".a", nullptr);
    tv_uac_set_member(Obj(f), "suffix_extra", ".b", nullptr);
    tv_uac_set_member(Obj(f), "note", "x<y & \"z\"", nullptr);
    // Four options that must stay out of the text get the same marker value, so one search for
    // "never" covers them all.
    tv_uac_set_member(Obj(f), "trunk_id_string_INTERNAL", "never", nullptr);
    tv_uac_set_member(Obj(f), "parent_value", "never", nullptr);
    tv_uac_set_member(Obj(f), "password", "never", nullptr);
    tv_uac_set_member(Obj(f), "token_encryption_key", "never", nullptr);
    // the prefix starts the outer lines; each level further in puts one
    // indent step before the enclosing level's indent
    XmlText xml{tv_uac_serialize_to_xml(Obj(f), ">", "  ", 0, nullptr)};
    ASSERT_NE(xml.text, nullptr);
    // suffix and suffix_extra share the element partial_file_suffix, so ".a" and ".b" come out
    // joined as ".a.b". Quotes are escaped in element text as well as the angle brackets and the
    // ampersand.
    EXPECT_STREQ(xml.text,
                 "><transfer>\n"
                 "  ><target_rate>20M</target_rate>\n"
                 "></transfer>\n"
                 "><buffer_capacity>9</buffer_capacity>\n"
                 "><file_system>\n"
                 "  ><partial_file_suffix>.a.b</partial_file_suffix>\n"
                 "></file_system>\n"
                 "><description>x&lt;y &amp; &quot;z&quot;</description>\n");
    EXPECT_EQ(std::string(xml.text).find("never"), std::string::npos);

    // With all at 1 the options left at their defaults are written too, next to the ones set
    // above.
    XmlText all{tv_uac_serialize_to_xml(Obj(f), "", " ", 1, nullptr)};
    ASSERT_NE(all.text, nullptr);
    std::string a = all.text;
    EXPECT_NE(a.find("<policy>fair</policy>"), std::string::npos);
    // Modes are written as octal digits without a leading zero.
    EXPECT_NE(a.find("<file_create_mode>644</file_create_mode>"), std::string::npos);
    // The default capacity is written in the cron form with an empty epoch. The searched text has
    // no line break in it, so the nested schedule has to come out in one run even when the
    // surrounding elements are laid out on lines.
    EXPECT_NE(a.find("<capacity><schedule format=\"cron\"><change_points><change_point><epoch></epoch>"
                     "<value>100</value></change_point></change_points></schedule></capacity>"),
              std::string::npos);
    EXPECT_NE(a.find("<filters><item>*.tmp</item></filters>"), std::string::npos);
    EXPECT_NE(a.find("<listen>33001:33010</listen>"), std::string::npos);
    EXPECT_EQ(a.find("never"), std::string::npos);
    // Not even an empty password element may appear: the name itself is searched for, not just the
    // value.
    EXPECT_EQ(a.find("password"), std::string::npos);
}

// Serialiser callback. A negative result drops the option, 0 writes whatever value holds
// afterwards, and a text put in comment follows the element as an XML comment. path_length counts
// the elements down to the option: rate lies at transfer/target_rate, which gives "depth 2".
int Filter(const tv_uac_option_desc* d, char* value, char* comment, const char*, const char*, int path_length) {
    if (std::string(d->name) == "buffers") return -1;
    snprintf(value, TV_UAC_TEXT_MAX, "[%s]", d->name);
    if (std::string(d->name) == "rate") snprintf(comment, TV_UAC_TEXT_MAX, "depth %d", path_length);
    return 0;
}

TEST_F(UacObjectTest, SerialisationFilterAndComments) {
    FixtureObject* f = Defaults();
    tv_uac_set_member(Obj(f), "rate", "1M", nullptr);
    tv_uac_set_member(Obj(f), "buffers", "9", nullptr);
    tv_uac_set_member(Obj(f), "node", "3", nullptr);
    // buffers is set but missing from the expected text, because Filter returns -1 for it. node
    // gets no comment, as Filter leaves that buffer alone for it.
    XmlText xml{tv_uac_serialize_to_xml(Obj(f), "", "\t", 0, Filter)};
    ASSERT_NE(xml.text, nullptr);
    EXPECT_STREQ(xml.text,
                 "<transfer>\n"
                 "\t<target_rate>[rate]</target_rate> <!-- depth 2 -->\n"
                 "</transfer>\n"
                 "<node_id>[node]</node_id>\n");
}

TEST_F(UacObjectTest, SerialisedTextLoadsBackToTheSameValues) {
    FixtureObject* f = Defaults();
    // The values are chosen for what may get lost on the way: units that add up, an open range,
    // characters that need escaping, an empty list item and a schedule in a format other than the
    // one written back.
    const char* sets[][2] = {{"policy", "low"},
                             {"rate", "1T 5B"},
                             {"mode", "751"},
                             {"interval", "3d 500ms"},
                             {"ports", ":7"},
                             {"ratio", "0.25"},
                             {"note", "<&\"> x]]>y"},
                             {"filters", "<item>a&amp;b</item><item/>"},
                             {"capacity", "<schedule format=\"ranges\">start=1 end=5 days=sun capacity=3</schedule>"}};
    // Stops at the first refused value, since each comparison below relies on its option having
    // been set.
    for (auto& s : sets) ASSERT_EQ(tv_uac_set_member(Obj(f), s[0], s[1], nullptr), TV_OK) << s[0];
    XmlText xml{tv_uac_serialize_to_xml(Obj(f), "", "", 0, nullptr)};
    // The serialised text has no single root element, so it is wrapped in the elements a
    // configuration needs before it can be loaded.
    std::string conf = std::string("<CONF version=\"2\"><default>") + xml.text + "</default></CONF>";
    FixtureObject* g = Make(conf.c_str(), 0, "anyone");
    // No warnings means that each written value was accepted again by the parser.
    EXPECT_EQ(tv_uac_object_warnings(Obj(g)), nullptr);
    EXPECT_EQ(g->policy, 16);
    // T is a decimal factor and the parts are added: 1,000,000,000,000 + 5.
    EXPECT_EQ(g->rate, 1000000000005ULL);
    EXPECT_EQ(g->mode, 0751u);
    // "3d 500ms" is split over two fields: 3 * 86400 = 259200 seconds, and 500 ms as 500000
    // microseconds.
    EXPECT_EQ(g->interval.sec, 3 * 86400);
    EXPECT_EQ(g->interval.usec, 500000);
    // A missing lower bound becomes the smallest 64-bit value, and it has to survive being written
    // as text.
    EXPECT_EQ(g->ports.low, INT64_MIN);
    EXPECT_EQ(g->ports.high, 7);
    EXPECT_DOUBLE_EQ(g->ratio, 0.25);
    EXPECT_STREQ(g->note, "<&\"> x]]>y");  // "]]>" would not be well-formed text
    // The empty <item/> stays in the list as an empty string instead of being dropped.
    EXPECT_EQ(Items(g->filters), (std::vector<std::string>{"a&b", ""}));
    ASSERT_NE(g->capacity, nullptr);
    // The end hour is exclusive, so start=1 end=5 becomes the hours 1-4, and sun becomes day 0.
    EXPECT_STREQ(g->capacity->entries[0].expression, "* 1-4 * * 0");
}

class UacFragments : public UacObjectTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the files below are written through the base
        // fixture. The main file defines node_id, which later tests use as a value from an earlier
        // file; folder is just a path at this point.
        UacObjectTest::SetUp();
        conf = Write("etc/tavela.conf", "<CONF version=\"2\"><default><node_id>5</node_id></default></CONF>");
        folder = tmp.file("etc/conf.d");
    }
    std::string conf, folder;
};

TEST_F(UacFragments, WritesNameBytesAndModeAndReadsBack) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    ASSERT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "note", "a<b & \"c\"", conf.c_str()), TV_OK);
    // Writing the fragment also sets the option on the object itself.
    EXPECT_STREQ(f->note, "a<b & \"c\"");
    // The file name is built from the section and the option name, not from the element: the
    // option note is written as <description> but stored in user_note.conf.
    std::string path = folder + "/user_note.conf";
    EXPECT_EQ(ReadFile(path),
              "<CONF version=\"2\">\n"
              "   <default>\n"
              "      <description>a&lt;b &amp; &quot;c&quot;</description>\n"
              "   </default>\n"
              "</CONF>\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The file is readable and writable by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0700, 0700u);
    EXPECT_EQ(st.st_mode & 0022, 0u);  // never writable by others

    // rewriting leaves one file with the new value and no temporary file
    ASSERT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "rate", "30M", conf.c_str()), TV_OK);
    ASSERT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "rate", "40M", conf.c_str()), TV_OK);
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"user_note.conf", "user_rate.conf"}));
    // Nested elements of one option are written on a single line inside the default section.
    EXPECT_NE(ReadFile(folder + "/user_rate.conf").find("<transfer><target_rate>40M</target_rate></transfer>"),
              std::string::npos);
    EXPECT_EQ(w, nullptr);

    // the configuration read back gives the same values to a user
    FixtureObject* g = Make(conf.c_str(), 0, "bob");
    // Loading the main path picks up the conf.d folder beside it: note and rate come from the
    // fragments, node from the main file.
    EXPECT_STREQ(g->note, "a<b & \"c\"");
    EXPECT_EQ(g->rate, 40000000u);
    EXPECT_EQ(g->node, 5);
}

TEST_F(UacFragments, TooLongSecretAndUnknownWriteNothing) {
    FixtureObject* f = Defaults();
    tv_uac_warning* w = nullptr;
    // The limit on a fragment lies between the two lengths used here: 4050 characters are refused
    // and 3900 fit.
    std::string big(4050, 'v');
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "note", big.c_str(), conf.c_str()), TV_EBUFFER);
    // The folder may or may not exist after a refused write, and Listing would throw on a missing
    // one, so existence has to be tested first.
    EXPECT_TRUE(!fs::exists(folder) || Listing(folder).empty());
    std::string fits(3900, 'v');
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "note", fits.c_str(), conf.c_str()), TV_OK);

    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "password", "hunter2", conf.c_str()), TV_EINVAL);
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "token_encryption_key", "k", conf.c_str()), TV_EINVAL);
    // A refused write leaves the object untouched as well.
    EXPECT_EQ(f->password, nullptr);
    // The list has the newest warning first: password was refused before token_encryption_key but
    // stands second.
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"token_encryption_key holds a secret and is not written to conf.d",
                                                  "password holds a secret and is not written to conf.d"}));
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "missing", "1", conf.c_str()), TV_EINVAL);
    // a bad value is refused before anything is written
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), nullptr, &w, "interval", "1:00:00", conf.c_str()), TV_EUACPARSE);
    // The one file left is from the 3900 character note; the refused calls added nothing to it.
    EXPECT_EQ(Listing(folder), (std::vector<std::string>{"user_note.conf"}));
    tv_uac_free_warnings(&w);
}

TEST_F(UacFragments, SetSlotResults) {
    FixtureObject* f = Defaults();
    // an empty slot is filled with the set loaded from the path
    tv_uac_conf_set* loaded = nullptr;
    ASSERT_EQ(tv_uac_write_to_conf_d(Obj(f), &loaded, nullptr, "buffers", "12", conf.c_str()), TV_OK);
    ASSERT_NE(loaded, nullptr);
    // Two files: the main one and the fragment just written, which was on disk by the time the set
    // was loaded.
    EXPECT_EQ(tv_uac_conf_set_count(loaded), 2);

    // a new element is added to the set and wins
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), &loaded, nullptr, "rate", "7M", conf.c_str()), TV_OK);
    EXPECT_EQ(tv_uac_conf_set_count(loaded), 3);
    tv_uac_node_set n = tv_uac_get_user(loaded, "carol", nullptr, 0);
    tv_uac_object* o = tv_uac_object_create(FixtureClass(), nullptr, loaded, n, 0, 0, nullptr);
    // The object is read anew from the set, so these values show what the set holds and not what f
    // was given.
    EXPECT_EQ(reinterpret_cast<FixtureObject*>(o)->rate, 7000000u);
    EXPECT_EQ(reinterpret_cast<FixtureObject*>(o)->buffers, 12u);
    tv_uac_object_free(o, 1);
    free(n);

    // an element an earlier file defines: written, added, but it loses
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), &loaded, nullptr, "node", "6", conf.c_str()), TV_EEXIST);
    EXPECT_NE(ReadFile(folder + "/user_node.conf").find("<node_id>6</node_id>"), std::string::npos);
    tv_uac_release_conf_file_set(loaded);

    // a full set takes no more files
    for (int i = 0; i < TV_UAC_MAX_FILES - 1; ++i)
        Write("etc/conf.d/extra_" + std::to_string(i) + ".conf", "<CONF version=\"2\"><default/></CONF>");
    // The earlier fragments have to go so that the main file and the TV_UAC_MAX_FILES - 1 extra
    // ones fill the set exactly.
    fs::remove(folder + "/user_node.conf");
    fs::remove(folder + "/user_rate.conf");
    fs::remove(folder + "/user_buffers.conf");
    tv_uac_conf_set* full = tv_uac_load_conf_file_set(conf.c_str(), 0);
    ASSERT_NE(full, nullptr);
    ASSERT_EQ(tv_uac_conf_set_count(full), TV_UAC_MAX_FILES);
    // A full set is reported only after the fragment was written, so the file exists in spite of
    // the error.
    EXPECT_EQ(tv_uac_write_to_conf_d(Obj(f), &full, nullptr, "ratio", "3", conf.c_str()), TV_ENOSPC);
    EXPECT_TRUE(fs::exists(folder + "/user_ratio.conf"));
    tv_uac_release_conf_file_set(full);
}

TEST_F(UacObjectTest, DuplicateCopiesSetValuesDirectly) {
    FixtureObject* f = Make(kObjectsConf());
    // A long value with markup characters at its end shows whether the copy shortens or escapes
    // anything.
    std::string long_note(30000, 'n');
    long_note += "<&>";
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "<item>item-" + std::to_string(i) + "</item>";
    ASSERT_EQ(tv_uac_set_member(Obj(f), "note", long_note.c_str(), nullptr), TV_OK);
    ASSERT_EQ(tv_uac_set_member(Obj(f), "filters", many.c_str(), nullptr), TV_OK);
    ASSERT_EQ(tv_uac_set_member(Obj(f), "capacity",
                                "<schedule format=\"ranges\">start=8 end=9 days=mon capacity=<1>"
                                "</schedule>",
                                nullptr),
              TV_EINVAL);  // not XML: the schedule stays the default
    ASSERT_EQ(tv_uac_set_member(Obj(f), "capacity",
                                "<schedule format=\"cron\"><change_points><change_point><epoch>* 1 * * *</epoch>"
                                "<value>a&amp;b</value></change_point></change_points></schedule>",
                                nullptr),
              TV_OK);
    ASSERT_EQ(tv_uac_set_member(Obj(f), "password", "p", nullptr), TV_OK);
    ASSERT_EQ(tv_uac_set_member(Obj(f), "ports", "4:9", nullptr), TV_OK);

    // Cleared here so that the changes made by the calls above do not count.
    FixtureChanges() = 0;
    tv_uac_object* c = tv_uac_duplicate(Obj(f));
    ASSERT_NE(c, nullptr);
    FixtureObject* g = reinterpret_cast<FixtureObject*>(c);
    EXPECT_EQ(FixtureChanges(), 2);  // created, then the copied values
    // Compares the characters, as one side is a std::string. The next line compares two char
    // pointers and so checks that the copy has its own buffer.
    EXPECT_EQ(g->note, long_note);
    EXPECT_NE(g->note, f->note);
    EXPECT_EQ(Items(g->filters).size(), 3000u);
    EXPECT_NE(g->filters, f->filters);
    ASSERT_NE(g->capacity, nullptr);
    EXPECT_NE(g->capacity, f->capacity);
    EXPECT_STREQ(g->capacity->entries[0].value, "a&b");
    EXPECT_STREQ(g->password, "p");
    EXPECT_EQ(g->ports.low, 4);
    EXPECT_EQ(g->ports.high, 9);
    // values read from the configuration count as set
    EXPECT_EQ(g->rate, 20000000u);
    EXPECT_EQ(g->policy, 1);
    // options that were not set keep the defaults; nothing refers to the set
    EXPECT_EQ(g->buffers, 8u);
    size_t rows = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(c, &rows);
    // found refers to a place in the configuration set. It has to be null in each row, or the copy
    // would depend on a set that is released below.
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(form[i].found, nullptr);
    EXPECT_EQ(form[FixtureIndex("rate")].is_set, 1);
    EXPECT_EQ(form[FixtureIndex("buffers")].is_set, 0);
    EXPECT_EQ(tv_uac_object_warnings(c), nullptr);
    // the copy outlives the original and its set
    tv_uac_object_free(Obj(f), 1);
    objects.erase(objects.begin());
    tv_uac_release_conf_file_set(set);
    set = nullptr;
    // Read after the original and its set are gone, which works only if the copy owns its values.
    EXPECT_EQ(g->note, long_note);
    tv_uac_object_free(c, 1);
}

}  // namespace
