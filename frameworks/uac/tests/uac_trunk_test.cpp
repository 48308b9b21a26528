// The trunk option class: lookup by number over CONF/trunks, the defaults,
// the capacity schedule and the generated member table.
#include <cstring>
#include <string>

#include "uac_options_fixture.h"

namespace {

// Fixture that owns the loaded set and the objects handed out by Get, so a test that stops at a
// failed ASSERT still has them released in TearDown. An object obtained another way must be added
// to trunks or freed by the test itself, but not both.
class UacTrunkTest : public UacTest {
protected:
    void TearDown() override {
        // The option objects are freed before the set they were read from, and the base fixture is
        // torn down last.
        for (tv_uac_trunk_options* t : trunks) tv_uac_object_free(&t->base, 1);
        if (set) tv_uac_release_conf_file_set(set);
        UacTest::TearDown();
    }
    // Call it once per test, because TearDown releases only the set stored last. A failed
    // ASSERT_NE returns from this helper alone, not from the calling test.
    void Load(const char* xml) {
        set = tv_uac_load_conf_file_set(xml, 0);
        ASSERT_NE(set, nullptr);
    }
    // Looks in whatever set holds at the time, so Load has to come first for a lookup in the
    // document. A null result is returned but not recorded for freeing.
    tv_uac_trunk_options* Get(int32_t id) {
        tv_uac_trunk_options* t = tv_uac_get_trunk_options(nullptr, set, id);
        if (t) trunks.push_back(t);
        return t;
    }
    tv_uac_conf_set* set = nullptr;
    std::vector<tv_uac_trunk_options*> trunks;
};

const char* kTrunks = R"(<CONF version="2"><trunks>
  <trunk><name>hex</name><id>0x10</id><on>true</on><mcast_port>5000</mcast_port></trunk>
  <trunk><name>no id</name><on>true</on></trunk>
  <trunk><name>first seven</name><id>7</id><tightness_in>0.25</tightness_in></trunk>
  <trunk><id> 7 </id><on>yes</on><tightness_in>0.75</tightness_in><min_queue>3</min_queue></trunk>
  <trunk><name>zero</name><id>0</id>
    <capacity><schedule format="ranges">start=8 end=18 days=mon-fri capacity=100</schedule></capacity></trunk>
  <trunk><name>bad</name><id>9</id><mcast_port>lots</mcast_port></trunk>
</trunks></CONF>)";

TEST_F(UacTrunkTest, WithoutSetOrMatchEveryOptionKeepsItsDefault) {
    tv_uac_trunk_options* none = tv_uac_get_trunk_options(nullptr, nullptr, 1);
    ASSERT_NE(none, nullptr);
    // This object did not come through Get, so it is registered by hand for TearDown.
    trunks.push_back(none);
    Load(kTrunks);
    tv_uac_trunk_options* missing = Get(12345);
    ASSERT_NE(missing, nullptr);
    for (tv_uac_trunk_options* t : {none, missing}) {
        EXPECT_EQ(t->trunk_name, nullptr);
        EXPECT_EQ(t->trunk_id_string_INTERNAL, nullptr);
        EXPECT_EQ(t->trunk_id, 0u);
        EXPECT_EQ(t->trunk_on, 0);
        EXPECT_EQ(t->trunk_mcast_port, 0u);
        EXPECT_DOUBLE_EQ(t->trunk_qb_over_qmax, 0.0);
        ASSERT_NE(t->trunk_capacity, nullptr);
        char text[TV_UAC_TEXT_MAX];
        ASSERT_EQ(tv_uac_option_to_text(TV_UAC_CRON, &t->trunk_capacity, 0, text, nullptr), TV_OK);
        EXPECT_STREQ(text, "<schedule format=\"ranges\">50000</schedule>");
        EXPECT_STREQ(t->trunk_capacity->text, "50000");  // a constant capacity
        // the shared default schedule, not a copy per object
        EXPECT_EQ(t->trunk_capacity, tv_uac_trunk_cached_defaults()->trunk_capacity);
        EXPECT_EQ(t->base.first_node, nullptr);
        // A number that matches no trunk is not reported as a warning.
        EXPECT_EQ(tv_uac_object_warnings(&t->base), nullptr);
    }
}

TEST_F(UacTrunkTest, FindsTrunksByNumberNotByText) {
    Load(kTrunks);
    struct Case {
        int32_t id;
        const char* name;  // null: none found
        const char* id_text;
        uint32_t on;
    } cases[] = {
        {16, "hex", "0x10", 1},  // the id is compared as a number
        {0, "zero", "0", 0},     // 0 is looked up like any other number; the trunk without id is not found
        {7, "first seven", "7", 1},
        {8, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        tv_uac_trunk_options* t = Get(c.id);
        ASSERT_NE(t, nullptr);
        // EXPECT_STREQ accepts null only against null, so the row for 8 checks that no name was
        // set. The name also tells trunk 0 from a failed lookup, since trunk_id is 0 in both
        // cases.
        EXPECT_STREQ(t->trunk_name, c.name);
        EXPECT_STREQ(t->trunk_id_string_INTERNAL, c.id_text);
        EXPECT_EQ(t->trunk_id, c.name ? static_cast<uint32_t>(c.id) : 0u);
        EXPECT_EQ(static_cast<uint32_t>(t->trunk_on), c.on);
    }
}

TEST_F(UacTrunkTest, TwoTrunksWithOneNumberEachGiveWhatTheEarlierLacks) {
    Load(kTrunks);
    // The second trunk's id is written with blanks around the 7 and must still match, or trunk_on
    // and trunk_min_queue would stay 0. Merging goes option by option: its 0.75 for tightness_in
    // is dropped because the first trunk already gave 0.25.
    tv_uac_trunk_options* t = Get(7);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->trunk_name, "first seven");
    EXPECT_DOUBLE_EQ(t->trunk_tightness_in, 0.25);  // the first in document order wins
    EXPECT_EQ(t->trunk_on, 1);                      // only the second has it
    EXPECT_EQ(t->trunk_min_queue, 3u);
    EXPECT_STREQ(t->trunk_id_string_INTERNAL, "7");
}

TEST_F(UacTrunkTest, CapacityScheduleAndBadValues) {
    Load(kTrunks);
    tv_uac_trunk_options* zero = Get(0);
    ASSERT_NE(zero->trunk_capacity, nullptr);
    // The end hour is exclusive, so start=8 end=18 becomes hours 8-17, and mon-fri becomes 1-5.
    // The capacity moves into the entry's value.
    EXPECT_STREQ(zero->trunk_capacity->entries[0].expression, "* 8-17 * * 1-5");
    EXPECT_STREQ(zero->trunk_capacity->entries[0].value, "100");

    tv_uac_trunk_options* bad = Get(9);
    // The text "lots" is no number, so the port keeps its default of 0 and the object carries a
    // single warning that names the element.
    EXPECT_EQ(bad->trunk_mcast_port, 0u);
    std::vector<std::string> w = Texts(tv_uac_object_warnings(&bad->base));
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w[0].find("mcast_port"), std::string::npos) << w[0];
}

TEST_F(UacTrunkTest, GeneratedTableNumbersAndSerialisation) {
    Load(kTrunks);
    tv_uac_trunk_options* t = Get(16);
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&t->base, &count);
    ASSERT_NE(form, nullptr);
    // An ASSERT, because the fixed indexes below depend on this count.
    ASSERT_EQ(count, 15u);
    for (size_t i = 0; i < count; ++i) {
        // Numbers run without gaps in table order, from 168 for index 0 to 182 for index 14.
        EXPECT_EQ(form[i].number, static_cast<int>(168 + i));
        EXPECT_STREQ(form[i].quoted_values, "TV_NULL");
        EXPECT_STREQ(form[i].description, "0");
    }
    EXPECT_STREQ(form[0].name, "trunk_name");
    EXPECT_STREQ(form[14].name, "trunk_qb_over_qmax");
    // The end marker sits one past the reported count, so the array has count + 1 entries.
    EXPECT_EQ(form[15].type, TV_UAC_TYPE_END);
    // Index 5 in the table, as 168 + 5 = 173.
    EXPECT_EQ(tv_uac_member_number(&t->base, "trunk_capacity"), 173);

    char* xml = tv_uac_serialize_to_xml(&t->base, "", "", 0, nullptr);
    ASSERT_NE(xml, nullptr);
    std::string s(xml);
    // The caller owns the returned text and releases it with free, here once it has been copied
    // into s.
    free(xml);
    EXPECT_NE(s.find("<id>16</id>"), std::string::npos) << s;  // the number, not its text
    EXPECT_EQ(s.find("0x10"), std::string::npos) << s;         // the *_INTERNAL twin stays out
    EXPECT_NE(s.find("<mcast_port>5000</mcast_port>"), std::string::npos) << s;

    tv_uac_object* copy = tv_uac_duplicate(&t->base);
    ASSERT_NE(copy, nullptr);
    // The cast relies on base being at the very start of tv_uac_trunk_options.
    auto* c = reinterpret_cast<tv_uac_trunk_options*>(copy);
    EXPECT_STREQ(c->trunk_name, "hex");
    EXPECT_EQ(c->trunk_mcast_port, 5000u);
    // The copy was never added to trunks, so it is freed here and TearDown does not touch it.
    tv_uac_object_free(copy, 1);
}

}  // namespace
