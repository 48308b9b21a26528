// The user and transfer option class: every default of its table, user over
// group over default, variables, the derived storage chunk size, the
// consistency rules at their levels, trunks, the copy of an object, and the
// reads of the sync engine and the storage providers.
#include <cstring>
#include <string>

#include "uac_user_options_fixture.h"

namespace {

// One row holds two renderings of the same default because they can differ: token_encryption_type
// is written back as "aes-128" but reads as 16. A text option without a value shows as "TV_NULL"
// in the written form and "(null)" in the typed one, while an empty text such as
// partial_file_suffix is "" in both, so the table keeps "no value" and "empty" apart.
struct DefaultRow {
    const char* name;
    // A rate or time keeps the spelling of its default here: bps_test stays "1T 2G 3M 4K 5B".
    const char* written;  // the written-back text (labels where the value list has one)
    // The number behind that spelling. With steps of 1000, bps_test is 1002003004005; bps2_test
    // has the same text with steps of 1024 and gives 1101662261253. File modes are octal in the
    // written column and decimal here, so 644 becomes 6*64 + 4*8 + 4 = 420.
    const char* typed;    // the typed read, see TypedText
};

// Every option of the class in member order with its default.
const DefaultRow kDefaults[] = {
    {"user_value", "0", "0"},
    {"name", "TV_NULL", "(null)"},
    {"group", "TV_NULL", "(null)"},
    {"group_ownership", "TV_NULL", "(null)"},
    {"realm", "TV_NULL", "(null)"},
    {"connection_timeout_sec", "20", "20"},
    {"session_timeout_sec", "60", "60"},
    {"authorization_transfer_in_value", "allow", "allow"},
    {"authorization_transfer_in_external_provider_url", "TV_NULL", "(null)"},
    {"authorization_transfer_in_external_provider_soap_action", "TV_NULL", "(null)"},
    {"authorization_transfer_out_value", "allow", "allow"},
    {"authorization_transfer_out_external_provider_url", "TV_NULL", "(null)"},
    {"authorization_transfer_out_external_provider_soap_action", "TV_NULL", "(null)"},
    {"token_encryption_type", "aes-128", "16"},
    {"token_encryption_key", "TV_NULL", "(null)"},
    {"token_encryption_keyfile", "TV_NULL", "(null)"},
    {"token_life_seconds", "86400", "86400"},
    {"token_filename_hash", "sha1", "1"},
    {"transfer_in_bandwidth_aggregate_trunk_id", "Disabled", "0"},
    {"transfer_in_bandwidth_flow_target_rate_cap", "Unlimited", "4503599627370495000"},
    {"transfer_in_bandwidth_flow_target_rate_default", "10000", "10000000"},
    {"transfer_in_bandwidth_flow_target_rate_lock", "false", "0"},
    {"transfer_in_bandwidth_flow_min_rate_cap", "Unlimited", "4503599627370495000"},
    {"transfer_in_bandwidth_flow_min_rate_default", "0", "0"},
    {"transfer_in_bandwidth_flow_min_rate_lock", "false", "0"},
    {"transfer_in_bandwidth_flow_policy_allowed", "any", "0"},
    {"transfer_in_bandwidth_flow_policy_default", "fair", "4"},
    {"transfer_in_bandwidth_flow_policy_lock", "false", "0"},
    {"transfer_in_bandwidth_flow_priority_cap", "high", "1"},
    {"transfer_in_bandwidth_flow_priority_default", "normal", "2"},
    {"transfer_in_bandwidth_flow_priority_lock", "false", "0"},
    {"transfer_in_bandwidth_flow_aggressiveness_cap", "0", "0"},
    {"transfer_in_bandwidth_flow_aggressiveness_default", "0", "0"},
    {"transfer_in_bandwidth_flow_network_rc_module", "delay", "1"},
    {"transfer_in_bandwidth_flow_network_rc_tcp_friendly", "false", "0"},
    {"transfer_in_bandwidth_flow_network_rc_predictor", "unset", "0"},
    {"transfer_in_bandwidth_flow_network_rc_predictor_range", "2", "2"},
    {"transfer_in_bandwidth_flow_network_rc_predictor_limit_range", "3", "3"},
    {"transfer_in_bandwidth_flow_network_rc_target_queue", "unset", "0"},
    {"transfer_out_bandwidth_aggregate_trunk_id", "Disabled", "0"},
    {"transfer_out_bandwidth_flow_target_rate_cap", "Unlimited", "4503599627370495000"},
    {"transfer_out_bandwidth_flow_target_rate_default", "10000", "10000000"},
    {"transfer_out_bandwidth_flow_target_rate_lock", "false", "0"},
    {"transfer_out_bandwidth_flow_min_rate_cap", "Unlimited", "4503599627370495000"},
    {"transfer_out_bandwidth_flow_min_rate_default", "0", "0"},
    {"transfer_out_bandwidth_flow_min_rate_lock", "false", "0"},
    {"transfer_out_bandwidth_flow_policy_allowed", "any", "0"},
    {"transfer_out_bandwidth_flow_policy_default", "fair", "4"},
    {"transfer_out_bandwidth_flow_policy_lock", "false", "0"},
    {"transfer_out_bandwidth_flow_priority_cap", "high", "1"},
    {"transfer_out_bandwidth_flow_priority_default", "normal", "2"},
    {"transfer_out_bandwidth_flow_priority_lock", "false", "0"},
    {"transfer_out_bandwidth_flow_aggressiveness_cap", "0", "0"},
    {"transfer_out_bandwidth_flow_aggressiveness_default", "0", "0"},
    {"transfer_out_bandwidth_flow_network_rc_module", "delay", "1"},
    {"transfer_out_bandwidth_flow_network_rc_tcp_friendly", "false", "0"},
    {"transfer_out_bandwidth_flow_network_rc_predictor", "unset", "0"},
    {"transfer_out_bandwidth_flow_network_rc_predictor_range", "2", "2"},
    {"transfer_out_bandwidth_flow_network_rc_predictor_limit_range", "3", "3"},
    {"transfer_out_bandwidth_flow_network_rc_target_queue", "unset", "0"},
    {"transfer_encryption_allowed_cipher", "any", "-1"},
    {"transfer_encryption_fips_mode", "false", "0"},
    {"transfer_encryption_content_protection_required", "false", "0"},
    {"transfer_encryption_content_protection_secret", "TV_NULL", "(null)"},
    {"transfer_encryption_content_protection_strong_pass_required", "false", "0"},
    {"transfer_encryption_content_protection_extension", ".tavela-env", ".tavela-env"},
    {"transfer_protocol_options_bind_ip_address", "TV_NULL", "(null)"},
    {"transfer_protocol_options_bind_udp_port", "33001", "33001"},
    {"transfer_protocol_options_udp_port_reuse", "true", "1"},
    {"transfer_protocol_options_disable_batching", "false", "0"},
    {"transfer_protocol_options_batch_size", "0", "0"},
    {"transfer_protocol_options_sessini_optimization", "false", "0"},
    {"transfer_protocol_options_max_sock_buffer", "0", "0"},
    {"transfer_protocol_options_min_sock_buffer", "0", "0"},
    {"transfer_protocol_options_datagram_size", "0", "0"},
    {"transfer_protocol_options_rate_instru_type", "0", "0"},
    {"transfer_protocol_options_rtt_autocorrect", "true", "1"},
    {"transfer_protocol_options_rtt_histlen", "0", "0"},
    {"transfer_protocol_options_rtt_variation_index", "0", "0"},
    {"transfer_protocol_options_rtt_estimate_skew", "false", "0"},
    {"transfer_protocol_options_rtt_reverse_infer", "true", "1"},
    {"transfer_protocol_options_rtt_show_dist_on_congestion", "true", "1"},
    {"transfer_log_files_activity", "true", "1"},
    {"transfer_log_stats_interval", "20", "20"},
    {"validation_file_start", "none", "0"},
    {"validation_file_stop", "none", "0"},
    {"validation_session_start", "none", "0"},
    {"validation_session_stop", "none", "0"},
    {"validation_threshold", "none", "0"},
    {"validation_uri", "TV_NULL", "(null)"},
    {"validation_threshold_kb", "0", "0"},
    {"validation_threads", "5", "5"},
    {"validation_lua_script_base64", "", ""},
    {"validation_lua_script_path", "", ""},
    {"transfer_multi_session_threshold_default", "-1", "-1"},
    {"transfer_protocol_options_rex_table_size", "0", "0"},
    {"transfer_protocol_options_rex_timer_size", "0", "0"},
    {"transfer_protocol_options_chunk_size", "0", "0"},
    {"file_create_mode", "Undefined", "4294967295"},
    {"file_create_grant_mask", "644", "420"},
    {"directory_create_mode", "Undefined", "4294967295"},
    {"directory_create_grant_mask", "755", "493"},
    {"read_block_size", "0", "0"},
    {"write_block_size", "0", "0"},
    {"read_threads", "0", "0"},
    {"write_threads", "0", "0"},
    {"scan_threads", "0", "0"},
    {"meta_threads", "0", "0"},
    {"worker_threads", "0", "0"},
    {"sparse_file", "false", "0"},
    {"fail_on_attr_error", "yes", "1"},
    {"compression_method", "lz4", "4"},
    {"use_file_cache", "true", "1"},
    {"max_file_cache_buffer", "0", "0"},
    {"ring_buf_units", "0", "0"},
    {"ring_buf_max_size", "0", "0"},
    {"resume_suffix", ".tavx", ".tavx"},
    {"symbolic_links", "follow,create", "follow,create"},
    {"mgmt_portfile_dir", "TV_NULL", "(null)"},
    {"preserve_attributes", "use client setting", "use client setting"},
    {"old_preserve_mac_xattr", "TV_NULL", "(null)"},
    {"old_preserve_mac_xattr_storage", "TV_NULL", "(null)"},
    {"preserve_acls", "TV_NULL", "(null)"},
    {"preserve_xattrs", "TV_NULL", "(null)"},
    {"preserve_attributes_raza_read", "disable", "0"},
    {"preserve_attributes_raza_write", "disable", "0"},
    {"overwrite", "allow", "allow"},
    {"file_manifest", "none", "none"},
    {"file_manifest_path", "TV_NULL", "(null)"},
    {"file_manifest_inprogress_suffix", ".tavela-inprogress", ".tavela-inprogress"},
    {"pre_calculate_job_size", "any", "0"},
    {"replace_illegal_chars", "", ""},
    {"storage_rc_adaptive", "true", "1"},
    {"storage_rc_buf_min", "0", "0"},
    {"storage_rc_buf_target", "0", "0"},
    {"storage_rc_buf_delta", "0", "0"},
    {"file_filters", "TV_NULL", "(null)"},
    {"raza_params", "TV_NULL", "(null)"},
    {"raza_chunk_size", "0", "0"},
    {"raza_io_direct", "false", "0"},
    {"raza_io_sync", "false", "0"},
    {"raza_max_wfd", "0", "0"},
    {"raza_max_mem", "33554432", "33554432"},
    {"raza_max_thr_wbps", "0B", "0"},
    {"raza_blacklist", "TV_NULL", "(null)"},
    {"raza_whitelist", "TV_NULL", "(null)"},
    {"raza_cmd_timeout", "10m", "600.0"},
    {"partial_file_suffix", "", ""},
    {"file_checksum", "any", "0"},
    {"mirra_activity_logging", "false", "0"},
    {"mirra_log_dir", "TV_NULL", "(null)"},
    {"mirra_log_level", "log", "1"},
    {"mirra_db_dir", "TV_NULL", "(null)"},
    {"mirra_db_spec", "TV_NULL", "(null)"},
    {"mirra_enabled", "true", "1"},
    {"mirra_connection_timeout_sec", "0", "0"},
    {"mirra_session_timeout_sec", "0", "0"},
    {"mirra_watchd", "TV_NULL", "(null)"},
    {"use_raza", "server only", "-1"},
    {"precedence", "1000", "1000"},
    {"additional_shell_calls", "TV_NULL", "(null)"},
    {"time_test", "1h 30m", "5400.0"},
    {"bps_test", "1T 2G 3M 4K 5B", "1002003004005"},
    {"bps2_test", "1T 2G 3M 4K 5B", "1101662261253"},
    {"logging_class", "TV_NULL", "(null)"},
    {"skip_dir_traversal_dupes", "true", "1"},
    {"range_test", "any", "-1:-1"},
};

// Three routes lead to an object that no configuration has touched: a user read without a set, a
// build from null nodes, and the class's own defaults object. All three must match the table row
// by row, so a default applied on one route but not on another shows up here.
TEST_F(UacUserTest, WithoutConfigurationEveryOptionHasItsDefault) {
    // The loop below indexes the table up to the option count, so a shorter table would be read
    // past its end. The assertion also makes a new option fail here until it has a row.
    ASSERT_EQ(sizeof kDefaults / sizeof kDefaults[0], static_cast<size_t>(TV_UAC_USER_OPTION_COUNT));
    tv_uac_user_options* none = User(nullptr, nullptr);
    // This call bypasses the User helper, so Keep is needed for TearDown to free the object. Keep
    // lets null through without storing it, which is why the null check can wait.
    tv_uac_user_options* from_nodes = Keep(tv_uac_get_user_options_from_nodes(nullptr, nullptr, nullptr, nullptr));
    // This object is not handed to Keep, so the fixture does not free it at the end. The cast
    // holds only as long as the returned pointer is the address of a whole user object.
    auto* defaults = reinterpret_cast<tv_uac_user_options*>(tv_uac_user_get_defaults());
    ASSERT_NE(none, nullptr);
    ASSERT_NE(from_nodes, nullptr);
    ASSERT_NE(defaults, nullptr);
    // The checks share their lines between the three objects, so a failure that appears once
    // instead of three times points to one route.
    for (tv_uac_user_options* u : {none, from_nodes, defaults}) {
        // The walk goes by position, not by name, because the order of the class's definition
        // table is itself under test.
        for (size_t i = 0; i < TV_UAC_USER_OPTION_COUNT; ++i) {
            const DefaultRow& r = kDefaults[i];
            // The trace puts the option's name into each failure message; without it the shared
            // lines below would not tell which row failed.
            SCOPED_TRACE(r.name);
            EXPECT_STREQ(tv_uac_user_defs[i].name, r.name);  // the member order
            // Member numbers start at 1 while table positions start at 0: "user_value" is at
            // position 0 and has number 1, "name" is at position 1 and has number 2.
            EXPECT_EQ(tv_uac_user_defs[i].number, static_cast<int>(i + 1));
            // None of these options is set, so this works only because WrittenText forces the text
            // of an unset option.
            EXPECT_EQ(WrittenText(&u->base, r.name), r.written);
            EXPECT_EQ(TypedText(&u->base, r.name), r.typed);
        }
        // Without a user name the field gets a placeholder text and is not left empty.
        EXPECT_STREQ(u->user_name, "Unknown");
        EXPECT_EQ(u->docroots, nullptr);
        // The storage chunk size is derived from the transfer chunk size. Both are 0 here; the
        // rule with real sizes is tested further down.
        EXPECT_EQ(u->raza_chunk_size, u->transfer_protocol_options_chunk_size);
        // A trunk id of 0 means disabled, yet both trunk pointers are filled. The object behind
        // them is switched off and has no name, but it does carry a capacity, so the pointer alone
        // does not tell whether a trunk is in use; trunk_on and trunk_id do.
        for (tv_uac_trunk_options* t : {u->in_trunk, u->out_trunk}) {
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->trunk_id, 0u);
            EXPECT_EQ(t->trunk_on, 0);
            EXPECT_EQ(t->trunk_name, nullptr);
            ASSERT_NE(t->trunk_capacity, nullptr);
            EXPECT_STREQ(t->trunk_capacity->text, "50000");
        }
        // The logging options are a separate object as well, filled with its own defaults even
        // though logging_class has no value.
        ASSERT_NE(u->logging_options, nullptr);
        EXPECT_STREQ(u->logging_options->classes, "*");
        EXPECT_EQ(u->logging_options->level, 1);
        EXPECT_EQ(u->logging_options->directory, nullptr);
        EXPECT_EQ(u->logging_options->stats_interval.sec, 120);
        EXPECT_EQ(u->logging_options->log_size, 10u);
        // Applying defaults must not produce warnings, or a warning list could no longer be read
        // as a sign of a problem in a configuration.
        EXPECT_EQ(tv_uac_object_warnings(&u->base), nullptr);
    }
    // the texts of the defaults are shared, not copied per object
    EXPECT_EQ(none->overwrite, defaults->overwrite);
    // The variables carry the same placeholder as user_name, so both names are defined even for an
    // object made without a user.
    EXPECT_EQ(VarOf(&none->base, "user"), "Unknown");
    EXPECT_EQ(VarOf(&none->base, "realm"), "Unknown");
}

// The generic form is an array of option descriptions built from the class's tables. The test pins
// its length, its end marker, the texts taken over from the table source, and the numbering and
// paths of the outgoing options.
TEST_F(UacUserTest, GeneratedTablesGiveTheGenericForm) {
    tv_uac_user_options* u = User(nullptr, nullptr);
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&u->base, &count);
    ASSERT_NE(form, nullptr);
    // The count is a literal on purpose: comparing with the class's own constant would not notice
    // an option added or lost. It leaves out the end marker, which sits one position further, at
    // index 167.
    ASSERT_EQ(count, 167u);
    EXPECT_EQ(form[167].type, TV_UAC_TYPE_END);
    // The description is the table's source text, quotes included. An option without a description
    // therefore has the text "0" and not a null pointer, as the next check shows.
    EXPECT_STREQ(form[0].description, "\"64 bit value for application use\"");
    EXPECT_STREQ(form[1].description, "0");
    // The value lists are source text too. A literal list keeps its quotes, a list given by a name
    // shows that name, such as hcn_filter, and an option without a list has the text "TV_NULL".
    struct {
        const char* name;
        const char* quoted;
    } rows[] = {
        {"token_encryption_type", "\"aes-128:16;aes-192:24;aes-256:32\""},
        {"file_filters", "hcn_filter"},
        {"raza_params", "hcn_opt"},
        {"raza_whitelist", "hcn_opt"},
        {"additional_shell_calls", "hcn_command"},
        {"name", "TV_NULL"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // The lookup returns the 1-based member number, so the matching form entry is at n - 1.
        int n = tv_uac_member_number(&u->base, r.name);
        // A result of 0 would turn into index -1 below, so the test has to stop here and not
        // merely record the failure.
        ASSERT_GT(n, 0);
        EXPECT_STREQ(form[n - 1].name, r.name);
        EXPECT_STREQ(form[n - 1].quoted_values, r.quoted);
    }
    // the outgoing twins follow the incoming rows with "out" in their paths
    EXPECT_EQ(tv_uac_member_number(&u->base, "transfer_out_bandwidth_aggregate_trunk_id"), 40);
    // The incoming rows take numbers 19 to 39, which is 21 options. The outgoing block repeats
    // them in the same order, so each twin is 21 higher: 19 becomes 40 and 39 becomes 60.
    // Inserting an option before or inside either block moves these numbers.
    EXPECT_EQ(tv_uac_member_number(&u->base, "transfer_out_bandwidth_flow_network_rc_target_queue"), 60);
    // The path is an array of tag numbers closed by TV_UAC_PATH_END, not a text, and has to be
    // turned into names before it can be compared.
    const int* path = tv_uac_member_path(&u->base, "transfer_out_bandwidth_flow_policy_default");
    ASSERT_NE(path, nullptr);
    std::string joined;
    // A slash goes before each tag name, so the joined text starts with one and the six tags read
    // as a path from the top.
    for (const int* p = path; *p != TV_UAC_PATH_END; ++p) joined += std::string("/") + tv_uac_tag_name(*p);
    EXPECT_EQ(joined, "/transfer/out/bandwidth/flow/policy/default");
}

// A realm with a user, a group the user's entry names, and the defaults.
const char* kPrecedenceConf = R"(<CONF version="2">
  <aaa><realms><realm><name>corp</name>
    <users>
      <user><name>alice</name><name>staff</name>
        <transfer><in><bandwidth><flow><target_rate><cap>100000</cap></target_rate></flow></bandwidth></in></transfer>
        <file_system><directory_create_grant_mask>775</directory_create_grant_mask></file_system>
      </user>
    </users>
    <groups>
      <group><name>staff</name>
        <transfer>
          <in><bandwidth><flow>
            <target_rate><cap>70000</cap></target_rate>
            <policy><default>regular</default></policy>
          </flow></bandwidth></in>
          <out><bandwidth><aggregate><trunk_id>Disabled</trunk_id></aggregate></bandwidth></out>
        </transfer>
        <session_timeout_sec>90</session_timeout_sec>
      </group>
    </groups>
  </realm></realms></aaa>
  <default>
    <transfer>
      <in><bandwidth><flow><target_rate><cap>50000</cap></target_rate></flow></bandwidth></in>
      <out><bandwidth><aggregate><trunk_id>3</trunk_id></aggregate>
        <flow><target_rate><cap>Unlimited</cap></target_rate><policy><default>fair</default></policy></flow>
      </bandwidth></out>
    </transfer>
    <session_timeout_sec>120</session_timeout_sec>
    <connection_timeout_sec>30</connection_timeout_sec>
    <file_system><preserve_mac_xattr>yes</preserve_mac_xattr><file_create_mode>600</file_create_mode></file_system>
  </default>
</CONF>)";

// Each option is looked up on its own in the user's entry, then in the group, then in the default
// entry. Alice gets her cap from her own entry, her session timeout from the group "staff" and her
// connection timeout from the default entry, all within one object.
TEST_F(UacUserTest, UserOverGroupOverDefaultOptionByOption) {
    tv_uac_conf_set* set = Load(kPrecedenceConf);
    ASSERT_NE(set, nullptr);
    tv_uac_user_options* alice = User(set, "alice");
    // A user without an entry is not an error: the object is still made, and it carries the
    // requested name and the values of the default entry.
    tv_uac_user_options* bob = User(set, "bob");  // no entry: the defaults
    ASSERT_NE(alice, nullptr);
    ASSERT_NE(bob, nullptr);
    // Each row gives one option's typed text for both users, so a value leaking from alice's entry
    // or group into bob's object shows as a difference in the same row.
    struct Row {
        const char* option;
        const char* alice;
        const char* bob;
    } rows[] = {
        {"transfer_in_bandwidth_flow_target_rate_cap", "100000000", "50000000"},  // scale 1000
        {"session_timeout_sec", "90", "120"},                                     // the group's over the default's
        {"connection_timeout_sec", "30", "30"},
        {"transfer_in_bandwidth_flow_policy_default", "4", "4"},  // "regular" shares "fair"'s value
        {"transfer_out_bandwidth_aggregate_trunk_id", "0", "3"},  // "Disabled" is 0
        {"transfer_out_bandwidth_flow_target_rate_cap", "4503599627370495000", "4503599627370495000"},
        {"directory_create_grant_mask", "509", "493"},  // octal 775; the default 755
        {"directory_create_mode", "4294967295", "4294967295"},
        {"file_create_mode", "384", "384"},  // octal 600
        {"old_preserve_mac_xattr", "yes", "yes"},
        {"realm", "corp", "(null)"},  // the name of the realm holding the entry
        {"name", "alice", "(null)"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.option);
        EXPECT_EQ(TypedText(&alice->base, r.option), r.alice);
        EXPECT_EQ(TypedText(&bob->base, r.option), r.bob);
    }
    // Writing back goes from the number to a label. The group says "regular", which is stored as
    // 4, and the label written for 4 is "fair", so the value survives a round trip but the word
    // does not.
    EXPECT_EQ(WrittenText(&alice->base, "transfer_in_bandwidth_flow_policy_default"), "fair");
    // The user_name field holds the name asked for, while the option "name" in the row above comes
    // from an entry and is therefore null for bob.
    EXPECT_STREQ(bob->user_name, "bob");
    // The realm variable follows the realm in which the entry was found, not the "Unknown" used
    // without a configuration.
    EXPECT_EQ(VarOf(&alice->base, "realm"), "corp");
    // the element each value came from, null for a default
    int cap = TV_UAC_USER_I_TRANSFER_IN_BANDWIDTH_FLOW_TARGET_RATE_CAP;
    // The element must exist before its text is read on the next line, so a missing one ends the
    // test.
    ASSERT_NE(alice->base.state[cap].found, nullptr);
    // The element still holds the text as written, before the scale is applied: 100000 here,
    // 100000000 in the option.
    EXPECT_EQ(Text(alice->base.state[cap].found), "100000");
    // No entry gives a token life, so there is no element to point to and the option keeps 86400.
    EXPECT_EQ(alice->base.state[TV_UAC_USER_I_TOKEN_LIFE_SECONDS].found, nullptr);
}

// An object can be asked to remember each element that matched an option and not just the one that
// won. The list is extra information and must not change the chosen value.
TEST_F(UacUserTest, AlternatesKeepEveryMatchingElement) {
    tv_uac_conf_set* set = Load(kPrecedenceConf);
    // The 1 asks for the alternates. The direct call is needed because the User helper passes 0,
    // and Keep takes over the release.
    tv_uac_user_options* alice = Keep(tv_uac_get_user_options_ex(nullptr, set, "alice", nullptr, 1, nullptr));
    ASSERT_NE(alice, nullptr);
    xmlNodePtr* alt = alice->base.state[TV_UAC_USER_I_TRANSFER_IN_BANDWIDTH_FLOW_TARGET_RATE_CAP].alternates;
    ASSERT_NE(alt, nullptr);
    std::vector<std::string> texts;
    // The array has no length of its own and ends with a null pointer.
    for (xmlNodePtr* a = alt; *a; ++a) texts.push_back(Text(*a));
    // The order is that of precedence: the user's element, the group's, then the default entry's.
    // The first one is the winner.
    EXPECT_EQ(texts, (std::vector<std::string>{"100000", "70000", "50000"}));
    // The winner is still the user's 100000, times the scale of 1000.
    EXPECT_EQ(alice->transfer_in_bandwidth_flow_target_rate_cap, 100000000u);
    tv_uac_user_options* plain = User(set, "alice");
    // Without the request the list is a null pointer, not an empty array, so a reader has to check
    // it before walking.
    EXPECT_EQ(plain->base.state[TV_UAC_USER_I_TRANSFER_IN_BANDWIDTH_FLOW_TARGET_RATE_CAP].alternates, nullptr);
}

// An option element with a fitness rule on the caller's variables.
const char* kFitnessConf = R"(<CONF version="2">
  <aaa><realms><realm><users><user><name>carol</name>
    <file_system>
      <read_block_size raza_provider="bucket">4194304</read_block_size>
      <read_block_size>65536</read_block_size>
    </file_system>
  </user></users></realm></realms></aaa>
</CONF>)";

// An attribute on an option element acts as a condition on a variable. An element whose condition
// does not hold is passed over and the search goes on to the next one, so one entry can give
// different values to different callers.
TEST_F(UacUserTest, FitnessRulesChooseByTheCallersVariables) {
    tv_uac_conf_set* set = Load(kFitnessConf);
    // The trees are owned by these locals and freed when they go out of scope, so they stay valid
    // through the calls that read them.
    Vars bucket;
    bucket.Set("raza_provider", "bucket");
    Vars other;
    other.Set("raza_provider", "disk");
    // The condition holds, so the first element gives 4194304. With "disk" on the next line it
    // fails, and the second element, which has no condition, gives 65536.
    EXPECT_EQ(User(set, "carol", bucket.tree)->read_block_size, 4194304u);
    EXPECT_EQ(User(set, "carol", other.tree)->read_block_size, 65536u);
    EXPECT_EQ(User(set, "carol")->read_block_size, 65536u);  // without the variable
    // the caller's variables are the object's too
    EXPECT_EQ(VarOf(&User(set, "carol", bucket.tree)->base, "raza_provider"), "bucket");
}

// A name of the form domain, backslash, user is split for the variables only. The double
// backslashes are C++ escapes for a single one.
TEST_F(UacUserTest, UserNameWithDomainSetsTheVariables) {
    struct Case {
        const char* user;
        const char* user_name;
        const char* bare;
        const char* domain;  // "(none)": no domain variables
    } cases[] = {
        {"CORP\\alice", "CORP\\alice", "alice", "CORP"},
        {"alice", "alice", "alice", ""},
        {"\\alice", "\\alice", "alice", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        tv_uac_user_options* u = User(nullptr, c.user);
        ASSERT_NE(u, nullptr);
        // The field keeps the name exactly as passed, with the domain and the backslash, unlike
        // the variables checked next.
        EXPECT_STREQ(u->user_name, c.user_name);
        // The bare name is published under four names, and each spelling is looked up separately.
        for (const char* v : {"user", "USER", "name", "NAME"}) EXPECT_EQ(VarOf(&u->base, v), c.bare) << v;
        // VarOf returns "(none)" for a missing variable, so the "" expected for a plain "alice"
        // means that the domain variable exists and is empty.
        EXPECT_EQ(VarOf(&u->base, "domain"), c.domain);
        EXPECT_EQ(VarOf(&u->base, "DOMAIN"), c.domain);
        EXPECT_EQ(tv_uac_object_warnings(&u->base), nullptr);
    }
}

// A domain over the limit is dropped as a whole, because a shortened one would name a different
// domain. The object is still made and the user part still works; the refusal shows only as a
// warning.
TEST_F(UacUserTest, TooLongDomainIsRefusedNotCut) {
    std::string name = std::string(600, 'D') + "\\erin";
    tv_uac_user_options* u = User(nullptr, name.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(VarOf(&u->base, "domain"), "(none)");
    EXPECT_EQ(VarOf(&u->base, "DOMAIN"), "(none)");
    EXPECT_EQ(VarOf(&u->base, "user"), "erin");
    // The whole input has 600 + 1 + 4 = 605 characters, so the 255 that remain are all from the
    // domain part.
    EXPECT_EQ(std::string(u->user_name), name.substr(0, 255));  // the stored name is cut to its field
    const tv_uac_warning* w = tv_uac_object_warnings(&u->base);
    // The list is read through its first entry, so the assertion has to stop the test when there
    // is none.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->text, "User name domain part too long");
    EXPECT_EQ(w->code, TV_EINVAL);
    // a domain of the longest accepted length is kept
    std::string edge = std::string(519, 'd') + "\\erin";
    // At 519 characters the domain is accepted. The full name is then 524 characters, still more
    // than the name field keeps, and the check below shows that cutting the field gives no
    // warning.
    tv_uac_user_options* ok = User(nullptr, edge.c_str());
    EXPECT_EQ(VarOf(&ok->base, "domain"), std::string(519, 'd'));
    EXPECT_EQ(tv_uac_object_warnings(&ok->base), nullptr);
}

// Variables from a configuration only add names that are not yet defined. User, global and caller
// variables stay as they are, and among the configuration's own elements the first definition
// wins, with the user's entry coming before the default one.
TEST_F(UacUserTest, VariableElementsNeverOverride) {
    // These two lengths sit on either side of the limit. The count covers the whole text with its
    // name and "=": 5 + 1018 = 1023 is dropped, 5 + 1017 = 1022 is kept.
    std::string longtext = "long=" + std::string(1018, 'x');  // 1023 characters
    std::string edgetext = "edge=" + std::string(1017, 'y');  // 1022 characters
    tv_uac_conf_set* set = Load(R"(<CONF version="2"><aaa><realms><realm><users><user><name>dave</name>
        <variable>user=bob</variable>
        <variable>x=1</variable>
        <variable>x=2</variable>
        <variable>noequals</variable>
        <variable>hostname=elsewhere</variable>
        <variable>color=blue</variable>
        <variable>path=a=b</variable>
        <variable>)" + longtext +
                                R"(</variable>
        <variable>)" + edgetext +
                                R"(</variable>
        <description>$(x)</description>
      </user></users></realm></realms></aaa>
      <default><variable>x=3</variable><variable>y=from-default</variable></default></CONF>)");
    ASSERT_NE(set, nullptr);
    Vars caller;
    // The configuration defines color as blue, so this value shows which side wins.
    caller.Set("color", "red");
    tv_uac_user_options* u = User(set, "dave", caller.tree);
    ASSERT_NE(u, nullptr);
    tv_tree* globals = nullptr;
    // The host name differs from machine to machine, so the expected value is read from the global
    // variables at run time.
    ASSERT_EQ(tv_uac_copy_global_vars(&globals), TV_OK);
    const char* host = nullptr;
    EXPECT_EQ(0, tv_strtree_get(globals, "hostname", &host));
    // The text goes into a string of its own before the tree is freed on the next line, so the
    // expected value does not depend on the tree's lifetime.
    std::string hostname = host ? host : "(none)";
    EXPECT_EQ(0, tv_tree_free(globals, nullptr));
    // The value is a std::string because two of the rows, the host name and the long text, are
    // built at run time.
    struct {
        const char* name;
        std::string value;
    } rows[] = {
        {"user", "dave"},  // the user's own variable
        {"x", "1"},        // the first definition wins
        {"y", "from-default"},
        {"noequals", "(none)"},
        {"hostname", hostname},  // a global variable
        {"color", "red"},        // the caller's
        {"path", "a=b"},         // split at the first "="
        {"long", "(none)"},      // over 1022 characters
        {"edge", std::string(1017, 'y')},
    };
    for (const auto& r : rows) EXPECT_EQ(VarOf(&u->base, r.name), r.value) << r.name;
}

// The storage chunk size copies the transfer chunk size unless the configuration gives it a value
// of its own. The rule runs when the object is made and again after a member is set.
TEST_F(UacUserTest, StorageChunkSizeFollowsTheTransferChunkSize) {
    tv_uac_conf_set* follows = Load(R"(<CONF version="2"><default>
        <transfer><protocol_options><chunk_size>65536</chunk_size></protocol_options></transfer></default></CONF>)");
    // The same transfer chunk size as above plus an explicit storage chunk size, which is the only
    // difference between the two objects.
    tv_uac_conf_set* own = Load(R"(<CONF version="2"><default>
        <transfer><protocol_options><chunk_size>65536</chunk_size></protocol_options></transfer>
        <raza><chunk_size>4096</chunk_size></raza></default></CONF>)");
    tv_uac_user_options* u = User(follows, "eve");
    EXPECT_EQ(u->raza_chunk_size, 65536u);
    ASSERT_EQ(tv_uac_set_member(&u->base, "transfer_protocol_options_chunk_size", "1024", nullptr), TV_OK);
    // Only the transfer option was set; the storage value moved from 65536 to 1024 with it.
    EXPECT_EQ(u->raza_chunk_size, 1024u);
    // setting the storage chunk size alone is undone by the rule at once
    tv_uac_set_member(&u->base, "raza_chunk_size", "8192", nullptr);
    // The value 8192 does not stay, because only a value from the configuration stops the
    // derivation. To change the storage size of such an object, the transfer chunk size has to be
    // set.
    EXPECT_EQ(u->raza_chunk_size, 1024u);

    tv_uac_user_options* o = User(own, "eve");
    EXPECT_EQ(o->raza_chunk_size, 4096u);
    tv_uac_set_member(&o->base, "transfer_protocol_options_chunk_size", "1024", nullptr);
    EXPECT_EQ(o->raza_chunk_size, 4096u);  // the configuration gave it
}

}  // namespace
