// The user and transfer option class's rules and reads: the consistency
// checks at their levels, the trunks and docroots a user object carries,
// secrets kept out of warnings and logs, the copy of an object, and every
// option the sync engine and the storage providers read.
#include <cstring>
#include <string>

#include "uac_user_options_fixture.h"

namespace {

// A default entry holding text, as a configuration.
std::string WithDefaults(const std::string& text) {
    // The text is inserted as it is, so it must be well-formed XML or empty. Its settings reach
    // any user name, since the default entry applies to users without an entry of their own.
    return "<CONF version=\"2\"><default>" + text + "</default></CONF>";
}

// A rule is described by the settings that break it, the exact warning text, and the severity that
// decides at which levels it speaks.
struct RuleCase {
    const char* settings;  // inside the default entry
    const char* message;
    // Severity 3 warns at levels 3 and 0, severity 0 only at level 0, and -1 only at level -1.
    int severity;  // 3, 0, or -1 for the rule evaluated at level -1 only
};

// Each row must break exactly one rule, since the test compares the whole warning list. That is
// why the rows with a cap below the minimum also set the target default to 50: the built-in 10000
// would exceed the cap of 100 and add a second message. The row with the cap "nan" covers a value
// that compares false with everything, so a plain "cap < default" would miss it, yet the warning
// is expected.
const RuleCase kRules[] = {
    {"<authorization><token><key_file>/etc/key.pem</key_file></token></authorization>",
     "Private key token encryption is currently disabled", 3},
    {"<authorization><token><filename_hash>md5</filename_hash></token></authorization>",
     "md5 token filename hash is no longer supported.  Please switch to sha1", 3},
    {"<transfer><out><bandwidth><flow><target_rate><cap>100</cap><default>200</default></target_rate>"
     "</flow></bandwidth></out></transfer>",
     "Output bandwidth cap is less than the default", 3},
    {"<transfer><in><bandwidth><flow><target_rate><cap>10000</cap><default>20000</default></target_rate>"
     "</flow></bandwidth></in></transfer>",
     "Input bandwidth cap is less than the default", 3},
    {"<transfer><out><bandwidth><flow><min_rate><cap>100</cap><default>200</default></min_rate>"
     "</flow></bandwidth></out></transfer>",
     "Output minimum rate cap is less than the default", 3},
    {"<transfer><in><bandwidth><flow><min_rate><cap>100</cap><default>200</default></min_rate>"
     "</flow></bandwidth></in></transfer>",
     "Input minimum rate cap is less than the default", 3},
    {"<transfer><in><bandwidth><flow><policy><allowed>trickle</allowed><default>fixed</default></policy>"
     "</flow></bandwidth></in></transfer>",
     "Input bandwidth policy default is more permissive than allowed", 3},
    {"<file_system><compression_method>0</compression_method></file_system>",
     "Input compression algorithm is not allowed", 3},
    {"<transfer><out><bandwidth><flow><policy><allowed>low</allowed><default>fixed</default></policy>"
     "</flow></bandwidth></out></transfer>",
     "Output bandwidth policy default is more permissive than allowed", 3},
    {"<transfer><in><bandwidth><flow><aggressiveness><cap>0.5</cap><default>0.8</default></aggressiveness>"
     "</flow></bandwidth></in></transfer>",
     "Aggressiveness cap is less than the default", 3},
    {"<transfer><in><bandwidth><flow><aggressiveness><cap>nan</cap></aggressiveness>"
     "</flow></bandwidth></in></transfer>",
     "Aggressiveness cap is less than the default", 3},
    {"<transfer><protocol_options><max_sock_buffer>100</max_sock_buffer><min_sock_buffer>200</min_sock_buffer>"
     "</protocol_options></transfer>",
     "Minimum socket buffer is greater than the maximum", 3},
    {"<file_system><max_file_cache_buffer>1048576</max_file_cache_buffer><use_file_cache>false</use_file_cache>"
     "</file_system>",
     "Max file cache buffer is set even though the file cache is off", 0},
    {"<transfer><out><bandwidth><flow><target_rate><cap>100</cap><default>50</default></target_rate>"
     "<min_rate><cap>200</cap></min_rate></flow></bandwidth></out></transfer>",
     "Output bandwidth cap is less than the minimum", 3},
    {"<transfer><in><bandwidth><flow><target_rate><cap>100</cap><default>50</default></target_rate>"
     "<min_rate><cap>200</cap></min_rate></flow></bandwidth></in></transfer>",
     "Input bandwidth cap is less than the minimum", 3},
    {"<file_system><partial_file_suffix>.tavx</partial_file_suffix></file_system>",
     "Partial file suffix can not be the same as the resume suffix", 3},
    {"<file_system><preserve_mac_xattr_storage>yes</preserve_mac_xattr_storage></file_system>",
     "preserve_mac_xattr_storage is no longer supported and can not be specified.", 3},
    {"<file_system><preserve_mac_xattr>yes</preserve_mac_xattr></file_system>",
     "preserve_mac_xattr is no longer supported and can not be specified.", 3},
    {"<transfer><encryption><content_protection_required>true</content_protection_required></encryption>"
     "</transfer>",
     "Content protection can not be required", -1},
};

// Each broken setting is checked at three levels, and both the return code and the full list of
// messages are compared, so a rule that speaks at the wrong level fails as clearly as one that
// stays silent.
TEST_F(UacUserTest, EachConsistencyRuleAtEachLevel) {
    for (const RuleCase& r : kRules) {
        SCOPED_TRACE(r.settings);
        tv_uac_conf_set* set = Load(WithDefaults(r.settings));
        ASSERT_NE(set, nullptr);
        tv_uac_user_options* u = User(set, "frank");
        ASSERT_NE(u, nullptr);
        // Making the object does not run these rules. The settings are valid one by one and only
        // clash with each other or with what is supported, so the warnings appear only when a
        // check is asked for.
        ASSERT_EQ(tv_uac_object_warnings(&u->base), nullptr);
        for (int level : {3, 0, -1}) {
            SCOPED_TRACE(level);
            // a warning where severity minus level is 0 or more; the
            // content-protection rule only at -1, the others only at 0 or more
            bool warned = r.severity == -1 ? level == -1 : (level >= 0 && r.severity - level >= 0);
            // A fresh list for each level keeps the messages of one level out of the comparison
            // for the next.
            tv_uac_warning* w = nullptr;
            tv_err_t rc = tv_uac_check_consistency(&u->base, &w, level);
            // The return code reports a warning of any severity as an error, so at level 0 even
            // the severity 0 rule gives TV_EINVAL.
            EXPECT_EQ(rc, warned ? TV_EINVAL : TV_OK);
            // Comparing the whole vector demands exactly one message, or none, and not just that
            // the expected one is among them.
            EXPECT_EQ(Texts(w), warned ? std::vector<std::string>{r.message} : std::vector<std::string>{});
            if (w) {
                EXPECT_EQ(w->code, TV_EINVAL);
            }
            // The list belongs to the caller and has to be freed in each round.
            tv_uac_free_warnings(&w);
        }
        // validate runs the checks at level 3
        tv_uac_warning* v = nullptr;
        // Level 3 lets only severity 3 through. The file cache rule gives 0 - 3 = -3 and the
        // content protection rule speaks only at -1, so an object breaking either of them still
        // validates.
        EXPECT_EQ(tv_uac_validate(&u->base, &v), r.severity == 3 ? TV_EINVAL : TV_OK);
        tv_uac_free_warnings(&v);
    }
}

// These are near misses: settings close to those that break a rule but allowed. They guard against
// a rule that compares too eagerly, for example one that treats "no maximum" (0) as a maximum
// smaller than the minimum.
TEST_F(UacUserTest, ConsistencyRulesStaySilentWhereTheyShould) {
    // The empty first entry leaves every option at its default, so the defaults themselves must
    // pass all rules.
    const char* quiet[] = {
        "",  // every default
        // "Unlimited" minimum caps are never compared with the target caps
        ("<transfer><in><bandwidth><flow><target_rate><cap>10000</cap><default>5000</default></target_rate>"
         "<min_rate><cap>Unlimited</cap></min_rate></flow></bandwidth></in></transfer>"),
        // the empty default partial suffix against the default resume suffix
        "<file_system><resume_suffix>.tavx</resume_suffix></file_system>",
        // a cache size with the cache on
        "<file_system><max_file_cache_buffer>1048576</max_file_cache_buffer></file_system>",
        // a minimum socket buffer with no maximum
        "<transfer><protocol_options><min_sock_buffer>200</min_sock_buffer></protocol_options></transfer>",
        // a private key given as a text is not a key file
        "<authorization><token><encryption_key>k1</encryption_key></token></authorization>",
    };
    for (const char* q : quiet) {
        SCOPED_TRACE(q);
        tv_uac_user_options* u = User(Load(WithDefaults(q)), "frank");
        ASSERT_NE(u, nullptr);
        // Level -1 is included although no entry requires content protection, so that the rule
        // belonging to that level is shown to be silent as well.
        for (int level : {3, 0, -1}) {
            tv_uac_warning* w = nullptr;
            // The level is added to the message because the trace above names only the settings.
            EXPECT_EQ(tv_uac_check_consistency(&u->base, &w, level), TV_OK) << level;
            EXPECT_EQ(Texts(w), std::vector<std::string>{}) << level;
            tv_uac_free_warnings(&w);
        }
    }
}

// A user object holds its own trunk objects, found by the ids in its options. Warnings met while
// reading a trunk are also put on the user object, with a prefix that tells the direction.
TEST_F(UacUserTest, TrunksOfTheUserWithTheirWarnings) {
    // The incoming trunk has its id in hexadecimal, 0x10, while the option asks for 16, so the
    // match has to be by number and not by text. The values "lots" and "maybe" are there to cause
    // one bad option in each trunk.
    tv_uac_conf_set* set = Load(R"(<CONF version="2">
      <trunks>
        <trunk><name>in</name><id>0x10</id><mcast_port>lots</mcast_port></trunk>
        <trunk><name>out</name><id>7</id><on>true</on><tightness_out>maybe</tightness_out>
          <capacity><schedule format="ranges">start=8 end=18 days=mon-fri capacity=100</schedule></capacity></trunk>
      </trunks>
      <default><transfer>
        <in><bandwidth><aggregate><trunk_id>16</trunk_id></aggregate></bandwidth></in>
        <out><bandwidth><aggregate><trunk_id>7</trunk_id></aggregate></bandwidth></out>
      </transfer></default></CONF>)");
    tv_uac_user_options* u = User(set, "gina");
    ASSERT_NE(u, nullptr);
    // Names and counts are read through both pointers below, so a missing trunk has to end the
    // test.
    ASSERT_NE(u->in_trunk, nullptr);
    ASSERT_NE(u->out_trunk, nullptr);
    // The names prove that the lookup by id found the configured trunks, since a default trunk has
    // none.
    EXPECT_STREQ(u->in_trunk->trunk_name, "in");
    EXPECT_STREQ(u->out_trunk->trunk_name, "out");
    EXPECT_EQ(u->out_trunk->trunk_on, 1);
    ASSERT_NE(u->out_trunk->trunk_capacity, nullptr);
    // The capacity comes from a schedule here, so its value is read from the first entry.
    EXPECT_STREQ(u->out_trunk->trunk_capacity->entries[0].value, "100");
    std::vector<std::string> w = Texts(tv_uac_object_warnings(&u->base));
    int in = 0, out = 0;
    for (const std::string& t : w) {
        in += t.rfind("(In Trunk) ", 0) == 0 && t.find("mcast_port") != std::string::npos;
        // Calling rfind with position 0 can match only at the start of the text, which makes it a
        // "starts with" test. The result is added as 0 or 1.
        out += t.rfind("(Out Trunk) ", 0) == 0;
    }
    EXPECT_EQ(in, 1) << ::testing::PrintToString(w);
    // Each warning of the outgoing trunk must arrive with its prefix, so the count is compared
    // with the trunk's own list and not with a fixed number.
    EXPECT_EQ(out, static_cast<int>(tv_uac_warning_count(u->out_trunk->base.warnings)));
    // The total equals the two trunk lists together, so nothing was lost and the user object added
    // no warning of its own.
    EXPECT_EQ(w.size(),
              tv_uac_warning_count(u->in_trunk->base.warnings) + tv_uac_warning_count(u->out_trunk->base.warnings));
}

// Both secrets contain a variable that does not exist and the encryption type is invalid, which
// gives the reader several occasions to complain. None of the resulting texts may quote a secret.
TEST_F(UacUserTest, SecretsNeverReachWarningsOrLogs) {
    // The capture is set up before the configuration is loaded, so that the log lines of all later
    // steps can be searched.
    LogCapture log;
    tv_uac_conf_set* set =
        Load(WithDefaults("<authorization><token><encryption_type>aes-999</encryption_type>"
                          "<encryption_key>sekrit-$(nosuch)</encryption_key></token></authorization>"
                          "<transfer><encryption><content_protection_secret>hush-$(nosuch)</content_protection_secret>"
                          "</encryption></transfer>"));
    tv_uac_user_options* u = User(set, "hal");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->token_encryption_key, "sekrit-$(nosuch)");  // kept as written
    EXPECT_EQ(u->token_encryption_type, 16);                    // the bad type kept the default
    // The warnings are searched for a distinctive part of each secret, so a partly quoted one is
    // found too.
    for (const std::string& t : Texts(tv_uac_object_warnings(&u->base))) {
        EXPECT_EQ(t.find("sekrit"), std::string::npos) << t;
        EXPECT_EQ(t.find("hush"), std::string::npos) << t;
    }
    // a key with a type no cipher has: the log line names the user only
    ASSERT_EQ(tv_uac_set_member(&u->base, "token_encryption_type", "7", nullptr), TV_OK);
    // Setting the option by number accepts a value outside its list of labels. That is what brings
    // the object into the state the next call has to report.
    ASSERT_EQ(u->token_encryption_type, 7);
    tv_uac_user_identity hal = {"hal", nullptr};
    // The step that follows creation is called directly here, because the type became invalid only
    // after the object was made.
    tv_uac_user_post_create(u, set, nullptr, &hal);
    std::string text = log.Text();
    // Finding the expected line first shows that the capture works; otherwise the two checks for
    // absent text below would also pass on an empty log.
    EXPECT_NE(text.find("Invalid token encryption type for user hal!"), std::string::npos) << text;
    EXPECT_EQ(text.find("sekrit"), std::string::npos) << text;
    EXPECT_EQ(text.find("hush"), std::string::npos) << text;
}

// The copy takes over the options that are set, whether they came from the configuration or from a
// later call. Things that are not options, such as the docroots, stay behind, and what is not set
// falls back to the defaults.
TEST_F(UacUserTest, CopyCarriesTheSetOptionsAndNothingElse) {
    tv_uac_conf_set* set = Load(R"(<CONF version="2"><aaa><realms><realm><name>lab</name><users><user>
        <name>ivan</name>
        <authorization><token><life_seconds>600</life_seconds><encryption_key>k-123</encryption_key></token>
        </authorization>
        <file_system><access><paths><path><absolute>C:/data</absolute></path></paths></access></file_system>
      </user></users></realm></realms></aaa></CONF>)");
    tv_uac_user_options* u = User(set, "ivan");
    ASSERT_NE(u, nullptr);
    // These two values never stood in the configuration, so a copy made only by reading the
    // source's elements again would lose them.
    ASSERT_EQ(tv_uac_set_member(&u->base, "overwrite", "never", nullptr), TV_OK);
    ASSERT_EQ(tv_uac_set_member(&u->base, "raza_params", "<opt>IO_DIRECT=yes</opt><opt>region=eu</opt>", nullptr),
              TV_OK);
    auto* copy = reinterpret_cast<tv_uac_user_options*>(tv_uac_duplicate(&u->base));
    ASSERT_NE(copy, nullptr);
    // The copy is an object of its own and must be released like any other. Keep is called after
    // the null check, so a failed copy leaves nothing behind.
    Keep(copy);
    // An untouched object serves as the reference for options that the source does not set.
    tv_uac_user_options* defaults = User(nullptr, nullptr);
    for (size_t i = 0; i < TV_UAC_USER_OPTION_COUNT; ++i) {
        const char* n = tv_uac_user_defs[i].name;
        SCOPED_TRACE(n);
        // The flags are compared as true or false, since only zero or not zero matters.
        EXPECT_EQ(copy->base.state[i].is_set != 0, u->base.state[i].is_set != 0);
        // A set option is compared with the source, an unset one with the defaults:
        // token_life_seconds must be the source's 600, connection_timeout_sec the default 20.
        EXPECT_EQ(TypedText(&copy->base, n), TypedText(&(u->base.state[i].is_set ? u : defaults)->base, n));
    }
    EXPECT_EQ(copy->token_life_seconds, 600u);
    EXPECT_STREQ(copy->name, "ivan");
    EXPECT_STREQ(copy->token_encryption_key, "k-123");  // a secret is copied, never written out
    EXPECT_STREQ(copy->overwrite, "never");
    // The source is checked before the copy, so a list that was already wrong when it was set is
    // not blamed on copying. Both items must arrive, in order.
    EXPECT_EQ(TypedText(&u->base, "raza_params"), "[IO_DIRECT=yes,region=eu]");
    EXPECT_EQ(TypedText(&copy->base, "raza_params"), "[IO_DIRECT=yes,region=eu]");
    EXPECT_STREQ(copy->realm, "lab");
    // The user name is a plain field and not an option, so the loop above does not cover it.
    EXPECT_STREQ(copy->user_name, "ivan");
    EXPECT_EQ(copy->docroots, nullptr);  // the copy's own configuration has none
    ASSERT_NE(copy->in_trunk, nullptr);
    // An id of 0 shows that the copy has the default trunk, present but disabled.
    EXPECT_EQ(copy->in_trunk->trunk_id, 0u);
    // the copy outlives the configuration it came from
    ASSERT_NE(copy->base.first_node, nullptr);
    // The copy has a document of its own with a CONF root, so its elements do not point into the
    // source's configuration.
    EXPECT_STREQ(tv_uac_node_name(copy->base.first_node), "CONF");
}

// Collects the expanded paths in list order, so a comparison checks order and content together. A
// null list gives an empty vector.
std::vector<std::string> ShownAbsolutes(const tv_uac_docroot* d) {
    std::vector<std::string> out;
    for (; d; d = d->next) out.push_back(d->expanded_absolute);
    return out;
}

// One configuration with every option the sync engine and the storage
// providers read, for the user "sync".
const char* kEngineConf = R"(<CONF version="2">
  <aaa><realms><realm><users><user><name>sync</name>
    <transfer><encryption><content_protection_required>true</content_protection_required></encryption></transfer>
    <file_system>
      <preserve_acls>native</preserve_acls>
      <preserve_xattrs>metafile</preserve_xattrs>
      <directory_create_mode>750</directory_create_mode>
      <directory_create_grant_mask>022</directory_create_grant_mask>
      <filters><filter>- *.tmp</filter><filter>+ *</filter></filters>
      <preserve_attributes_raza_read>enable</preserve_attributes_raza_read>
      <access><paths>
        <path><absolute>/srv/sync/$(user)</absolute></path>
        <path raza_provider="bucket"><absolute>s3://bucket/data</absolute><show_as>/cloud</show_as></path>
      </paths></access>
    </file_system>
    <mirra_activity_logging>true</mirra_activity_logging>
    <mirra_connection_timeout_sec>15</mirra_connection_timeout_sec>
    <mirra_session_timeout_sec>45</mirra_session_timeout_sec>
    <mirra_db_spec>redis:localhost:31415</mirra_db_spec>
    <mirra_log_dir>/var/log/mirra</mirra_log_dir>
    <mirra_log_level>dbg2</mirra_log_level>
    <use_raza>yes</use_raza>
    <raza>
      <opt>region=eu</opt><opt>retries=3</opt>
      <chunk_size>8388608</chunk_size>
      <io_direct>true</io_direct><io_sync>yes</io_sync>
      <max_wfd>64</max_wfd><max_mem>1048576</max_mem><max_thr_wbps>100M</max_thr_wbps>
      <blacklist><opt>slow</opt></blacklist>
      <whitelist><opt>fast</opt><opt>faster</opt></whitelist>
      <cmd_timeout>30s</cmd_timeout>
    </raza>
  </user></users></realm></realms></aaa>
</CONF>)";

// One entry sets each option at once, so a value read from a neighbouring element would show up.
// preserve_attributes_raza_write is left out of the configuration on purpose and must stay 0 next
// to its enabled read counterpart.
TEST_F(UacUserTest, EveryOptionTheEngineAndProvidersRead) {
    tv_uac_conf_set* set = Load(kEngineConf);
    ASSERT_NE(set, nullptr);
    tv_uac_user_options* u = User(set, "sync");
    ASSERT_NE(u, nullptr);
    // The typed texts show the conversions: "100M" has steps of 1000 and gives 100000000, "30s" is
    // seconds and microseconds, "yes" and "true" are both 1, and octal 750 is 7*64 + 5*8 = 488.
    struct {
        const char* name;
        const char* value;
    } rows[] = {
        {"transfer_encryption_content_protection_required", "1"},
        {"preserve_acls", "native"},
        {"preserve_xattrs", "metafile"},
        {"directory_create_mode", "488"},       // octal 750
        {"directory_create_grant_mask", "18"},  // octal 022: group and other write bits
        {"file_filters", "[- *.tmp,+ *]"},
        {"mirra_activity_logging", "1"},
        {"mirra_connection_timeout_sec", "15"},
        {"mirra_session_timeout_sec", "45"},
        {"mirra_db_spec", "redis:localhost:31415"},
        {"mirra_log_dir", "/var/log/mirra"},
        {"mirra_log_level", "3"},
        {"use_raza", "1"},
        {"raza_params", "[region=eu,retries=3]"},
        {"raza_chunk_size", "8388608"},
        {"raza_io_direct", "1"},
        {"raza_io_sync", "1"},
        {"raza_max_wfd", "64"},
        {"raza_max_mem", "1048576"},
        {"raza_max_thr_wbps", "100000000"},
        {"raza_blacklist", "[slow]"},
        {"raza_whitelist", "[fast,faster]"},
        {"raza_cmd_timeout", "30.0"},
        {"preserve_attributes_raza_read", "1"},
        {"preserve_attributes_raza_write", "0"},
    };
    for (const auto& r : rows) EXPECT_EQ(TypedText(&u->base, r.name), r.value) << r.name;
    // without the caller's variables every docroot is listed (longest shown
    // path first); a caller naming another provider does not get the
    // provider's docroot, one naming it does
    EXPECT_EQ(ShownAbsolutes(u->docroots), (std::vector<std::string>{"s3://bucket/data", "/srv/sync/sync"}));
    // This caller names a provider that no docroot asks for. The path with the condition drops
    // out, and the path without one stays, with $(user) expanded to "sync".
    Vars disk;
    disk.Set("raza_provider", "disk");
    EXPECT_EQ(ShownAbsolutes(User(set, "sync", disk.tree)->docroots), (std::vector<std::string>{"/srv/sync/sync"}));
    Vars bucket;
    bucket.Set("raza_provider", "bucket");
    // The matching caller gets both docroots, because a path without a condition fits every
    // caller.
    EXPECT_EQ(ShownAbsolutes(User(set, "sync", bucket.tree)->docroots),
              (std::vector<std::string>{"s3://bucket/data", "/srv/sync/sync"}));
    // the engine's overrides go through set_member; the derived value follows
    ASSERT_EQ(tv_uac_set_member(&u->base, "mirra_log_level", "log", nullptr), TV_OK);
    // The level goes from 3, the number of "dbg2", to 1, the number of "log".
    EXPECT_EQ(u->mirra_log_level, 1);
    // Setting a member runs the derivation again, but this chunk size was given in the
    // configuration and therefore survives, although the transfer chunk size is still 0.
    EXPECT_EQ(u->raza_chunk_size, 8388608u);
}

}  // namespace
