// Schedule values: ranges texts turned into cron entries, the "cron" format
// with change points, plain values, the written forms, the checker and the
// cap of 256 entries.
#include <cstring>

#include "uac_options_fixture.h"

namespace {

// Compares schedule values by copying their entries into plain strings, so that one check covers
// the expressions, the values and their order. Values come from range texts, from XML read through
// UacCronElements, or are filled in by hand, and some are written out again with
// tv_uac_cron_to_text. A cron value and its warning list are separate allocations and are released
// separately. The checker is tested on its own, since it judges a text without making entries and
// is stricter than the conversion.
struct Entry {
    std::string expression, value;
    bool operator==(const Entry& o) const { return expression == o.expression && value == o.value; }
};
using Entries = std::vector<Entry>;

// googletest prints values with this operator when a comparison fails. It has to stay in the
// namespace of Entry to be found.
std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.expression << "|" << e.value << "}";
}

// A null value gives an empty list, the same as one without entries; tests that need the
// difference check the pointer first. The strings are copies and outlive the cron value.
Entries EntriesOf(const tv_uac_cron* c) {
    Entries out;
    for (int i = 0; c && i < c->count; ++i) out.push_back({c->entries[i].expression, c->entries[i].value});
    return out;
}

TEST(UacCron, RangesToEntries) {
    // The end hour is exclusive: 8 to 18 becomes "8-17", 0 to 24 "0-23", 9 to 10 just "9", and 22
    // to 2 wraps past midnight as "22-1". Days count from sun as 0 and keep their written order,
    // so "sat,sun" is "6,0". Fields may come in any order and words without "=" are ignored.
    // "capacity=300" alone gets an expression for all times, while a bare number gets an empty
    // one.
    struct Case {
        const char* part;
        int made;
        Entry entry;
        const char* warning;
    } cases[] = {
        {"start=8 end=18 days=mon-fri capacity=100", 1, {"* 8-17 * * 1-5", "100"}, nullptr},
        {"start=0 end=24 days=sun capacity=5", 1, {"* 0-23 * * 0", "5"}, nullptr},
        {"start=9 end=10 days=sat,sun capacity=1", 1, {"* 9 * * 6,0", "1"}, nullptr},
        {"days=MON start=22 end=2 capacity=7 extra", 1, {"* 22-1 * * 1", "7"}, nullptr},
        {"capacity=300", 1, {"* * * * *", "300"}, nullptr},
        {"50000", 1, {"", "50000"}, nullptr},
        {"start=8 capacity=3", 0, {}, "Either all of start, end and days must be present or none"},
        {"0", 0, {}, "Missing capacity.  Value provided is 0"},
        {"soon", 0, {}, "Missing capacity.  Value provided is soon"},
    };
    for (const Case& c : cases) {
        tv_uac_cron_entry e{};
        tv_uac_warning* w = nullptr;
        EXPECT_EQ(tv_uac_schedule_range_to_cron(&e, c.part, &w), c.made) << c.part;
        if (c.made) {
            EXPECT_EQ((Entry{e.expression, e.value}), c.entry) << c.part;
            EXPECT_EQ(w, nullptr);
        } else {
            ASSERT_NE(w, nullptr) << c.part;
            EXPECT_STREQ(w->text, c.warning);
            EXPECT_EQ(w->code, TV_EUACPARSE);
        }
        tv_uac_free_warnings(&w);
    }
    char days[64];
    // Letter case does not matter, and reading stops at the first space, so "rest" has no effect.
    tv_uac_days_to_cron("Mon-WED,sat rest", days, sizeof days);
    EXPECT_STREQ(days, "1-3,6");
}

TEST(UacCron, TextWithSeveralPartsAndItsWrittenForm) {
    tv_uac_cron* c = tv_uac_cron_alloc();
    ASSERT_NE(c, nullptr);
    tv_uac_warning* w = nullptr;
    tv_uac_set_cron_from_string(c, "start=8 end=18 days=mon-fri capacity=100;bad;2000", 0, &w);
    // A bad part costs only itself: "bad" adds a warning, and the parts on both sides of it still
    // become entries.
    EXPECT_EQ(EntriesOf(c), (Entries{{"* 8-17 * * 1-5", "100"}, {"", "2000"}}));
    EXPECT_EQ(Texts(w), (std::vector<std::string>{"Missing capacity.  Value provided is bad"}));
    EXPECT_EQ(c->owns_text, 1);  // the value keeps its own copy
    char out[TV_UAC_TEXT_MAX];
    ASSERT_EQ(tv_uac_cron_to_text(c, out, nullptr), TV_OK);
    // A value made from text is written back as that text, not rebuilt from its entries, so the
    // rejected part "bad" appears again.
    EXPECT_STREQ(out, "<schedule format=\"ranges\">start=8 end=18 days=mon-fri capacity=100;bad;2000</schedule>");
    tv_uac_free_warnings(&w);
    tv_uac_cron_release(&c, nullptr);
    EXPECT_EQ(c, nullptr);
    // nothing at all
    ASSERT_EQ(tv_uac_cron_to_text(nullptr, out, nullptr), TV_OK);
    EXPECT_STREQ(out, "<undefined />");
}

TEST(UacCron, MoreThan256EntriesKeepTheFirst) {
    std::string text;
    // Builds "1;2;...;300". Number i lands in entry i - 1, so the last entry kept, at index 255,
    // holds "256". The 44 parts beyond it share a single warning.
    for (int i = 1; i <= 300; ++i) text += (i > 1 ? ";" : "") + std::to_string(i);
    tv_uac_cron* c = tv_uac_cron_alloc();
    tv_uac_warning* w = nullptr;
    tv_uac_set_cron_from_string(c, text.c_str(), 1, &w);
    EXPECT_EQ(c->count, TV_UAC_CRON_ENTRIES);
    EXPECT_STREQ(c->entries[255].value, "256");
    EXPECT_EQ(
        Texts(w),
        (std::vector<std::string>{"Schedule holds more than 256 entries.  Entries after the first 256 are left out."}));
    tv_uac_free_warnings(&w);
    tv_uac_cron_release(&c, nullptr);
}

class UacCronElements : public UacTest {
protected:
    // Puts inner into the capacity element of the default entry and reads it as a schedule. The
    // caller owns the returned value and must release it; null means that no entry came out. Each
    // call releases the set of the call before, so nodes of an earlier set must not be kept.
    tv_uac_cron* Read(const std::string& inner, std::vector<std::string>* warnings = nullptr) {
        std::string xml = "<CONF version=\"2\"><default><capacity>" + inner + "</capacity></default></CONF>";
        if (set) tv_uac_release_conf_file_set(set);
        set = tv_uac_load_conf_file_set(xml.c_str(), 0);
        EXPECT_NE(set, nullptr);
        tv_uac_node_set n = tv_uac_alloc_root_node(set, Tag("default"), Tag("capacity"), -1);
        EXPECT_NE(n, nullptr);
        tv_uac_warning* w = nullptr;
        // EXPECT_NE does not stop the test, so a null node list must not be indexed here.
        tv_uac_cron* c = tv_uac_cron_from_element(n ? n[0] : nullptr, nullptr, &w, nullptr);
        // Frees only the array of pointers; the nodes belong to the set, which stays loaded.
        free(n);
        // Copies the texts before the warnings are freed on the next line.
        if (warnings) *warnings = Texts(w);
        tv_uac_free_warnings(&w);
        return c;
    }
    // The set has to go before the base TearDown stops the library that it came from.
    void TearDown() override {
        if (set) tv_uac_release_conf_file_set(set);
        UacTest::TearDown();
    }
    tv_uac_conf_set* set = nullptr;
};

TEST_F(UacCronElements, FormatsAndPlainValues) {
    // The third change point has no value and is dropped both from the entries and from the
    // written form. The second has an empty epoch and is kept.
    const char* cron_points =
        "<schedule format=\"cron\"><change_points>"
        "<change_point><epoch>* 8-17 * * 1-5</epoch><value>100</value></change_point>"
        "<change_point><epoch></epoch><value>5</value></change_point>"
        "<change_point><epoch>* 1 * * *</epoch></change_point>"
        "</change_points></schedule>";
    tv_uac_cron* c = Read(cron_points);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(EntriesOf(c), (Entries{{"* 8-17 * * 1-5", "100"}, {"", "5"}}));
    // The cron format keeps no source text, so the written form below is built from the entries.
    EXPECT_EQ(c->text, nullptr);
    char out[TV_UAC_TEXT_MAX];
    tv_uac_cron_to_text(c, out, nullptr);
    EXPECT_STREQ(out,
                 "<schedule format=\"cron\"><change_points>"
                 "<change_point><epoch>* 8-17 * * 1-5</epoch><value>100</value></change_point>"
                 "<change_point><epoch></epoch><value>5</value></change_point>"
                 "</change_points></schedule>");
    tv_uac_cron_release(&c, nullptr);

    // a "ranges" schedule first: a later "cron" one is read as ranges text
    c = Read("<schedule format=\"ranges\">7</schedule><schedule format=\"cron\">8</schedule>" +
             std::string(cron_points));
    ASSERT_NE(c, nullptr);
    // Both plain schedules count as range parts, and the change points appended after them add
    // nothing.
    EXPECT_EQ(EntriesOf(c), (Entries{{"", "7"}, {"", "8"}}));
    tv_uac_cron_release(&c, nullptr);

    // unknown formats and attribute-less schedules are passed over; the
    // element's value then gives one entry for all times
    c = Read("<schedule format=\"weekly\">9</schedule><schedule>3</schedule><value>42</value>");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(EntriesOf(c), (Entries{{"", "42"}}));
    tv_uac_cron_release(&c, nullptr);

    std::vector<std::string> warnings;
    EXPECT_EQ(Read("<schedule format=\"ranges\">start=1 capacity=2</schedule>", &warnings), nullptr);
    EXPECT_EQ(warnings, (std::vector<std::string>{"Either all of start, end and days must be present or none"}));
}

TEST_F(UacCronElements, WrittenTextsAreEscapedAndReadBack) {
    tv_uac_cron* c = tv_uac_cron_alloc();
    strcpy(c->entries[0].expression, "* 1 * * *");
    strcpy(c->entries[0].value, "a<b&\"c\"");
    // The entries were filled in directly, so the count has to be set by hand; anything that goes
    // by it would see an empty value otherwise.
    c->count = 1;
    char out[TV_UAC_TEXT_MAX];
    ASSERT_EQ(tv_uac_cron_to_text(c, out, nullptr), TV_OK);
    EXPECT_NE(strstr(out, "<value>a&lt;b&amp;&quot;c&quot;</value>"), nullptr);
    // The written form is a complete schedule element and can be read back as it stands.
    tv_uac_cron* back = Read(out);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(EntriesOf(back), EntriesOf(c));
    tv_uac_cron_release(&back, nullptr);
    tv_uac_cron_release(&c, nullptr);
}

TEST(UacCron, Checker) {
    struct Case {
        const char* text;
        // A null reason has two meanings, told apart by refused: the text was accepted, or it was
        // refused without an explanation, as for "start", which has no equal sign.
        const char* reason;  // null: accepted
        bool refused;
    } cases[] = {
        {"0050", nullptr, false},
        {"start=8 end=18 days=mon-fri capacity=100; 20", nullptr, false},
        {"<schedule format=\"ranges\">capacity=5</schedule>", nullptr, false},
        {"start=8 end=18 days=sat,sun,mon capacity=0x10", nullptr, false},
        {"start = 8", "Field with no equal sign (whitespace before and after equal signs is forbidden)", true},
        {"start", nullptr, true},
        {"5;", "Empty field", true},
        {"start=25 end=1 days=sun capacity=1", "Invalid numeric in start field (must from 0 to 24)", true},
        {"start=1 end=-1 days=sun capacity=1", "Invalid numeric in end field (must from 0 to 24)", true},
        {"start=x end=1 days=sun capacity=1",
         "Malformed numeric.  1234, 0x12FF (hex), 0X12FF (hex), 0777 (octal) or %101010 (binary) are OK", true},
        {"start=1 end=2 days=Sun capacity=1", "Invalid weekday.  Must be sun, mon, tue, wed, thu, fri or sat", true},
        {"start=1 end=2 days=mon--fri capacity=1", "Two consecutive \"-\" separators", true},
        {"start=1 end=2 days=sun capacity=", "Invalid numeric in capacity field", true},
        {"start=1 end=2 days=sun capacity=12q", "Malformed numeric.  Invalid characters after the number", true},
        {"color=red capacity=1", "Unrecognized cron tag", true},
        {"start=1 end=2 days=sun", "No capacity field", true},
        {"start=1 capacity=1", "Must have all of start, end and days or none", true},
    };
    for (const Case& c : cases) {
        // Starts as a text and not as null, so that the null expected for "start" must have been
        // written by the checker.
        const char* reason = "unset";
        EXPECT_EQ(tv_uac_cron_check(c.text, nullptr, &reason), c.refused ? TV_EINVAL : TV_OK) << c.text;
        if (c.refused) {
            if (c.reason)
                EXPECT_STREQ(reason, c.reason) << c.text;
            else
                EXPECT_EQ(reason, nullptr) << c.text;
        }
    }
}

}  // namespace
