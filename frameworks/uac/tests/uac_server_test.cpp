// The "server" option class: its defaults, the database port rule, the
// consistency findings, the companion lists with their XML text, a server
// option through conf.d and back, and the cached object of the current set.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "read_file.h"
#include "uac_server_fixture.h"

namespace {

using uactest::ReadFile;

// Copies the serialised text into a string and frees the original, so tests need not manage it. A
// null result becomes "<null>", which makes a comparison fail with a readable text; a test that
// expects null has to call the serialiser itself. With all at 0 only set options are written.
std::string Xml(tv_uac_object* obj, const char* prefix = "", const char* indent = "  ", int all = 0) {
    char* text = tv_uac_serialize_to_xml(obj, prefix, indent, all, nullptr);
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

}  // namespace

using UacServer = UacServerTest;

// Three ways of giving no values have to produce the same object: an empty server element, a
// configuration without one, and no configuration set at all.
TEST_F(UacServer, DefaultsWithoutServerElement) {
    tv_uac_server_options* s = Server("");
    tv_uac_conf_set* bare = Load("<CONF version=\"2\"><client/></CONF>");
    tv_uac_server_options* none = Keep(tv_uac_get_server_options(nullptr, bare));
    tv_uac_server_options* null_set = Keep(tv_uac_get_server_options(nullptr, nullptr));
    ASSERT_TRUE(s && none && null_set);
    // The cast relies on base being the first member of the options struct. The defaults object is
    // not handed to Keep, so the fixture does not free it.
    auto* defaults = reinterpret_cast<tv_uac_server_options*>(tv_uac_server_class.ops.get_defaults());
    ASSERT_NE(defaults, nullptr);

    size_t count = 0;
    // The rows of one object serve for all three, since their names and order come from the class
    // and not from the values.
    tv_uac_option_desc* form = tv_uac_get_generic_form(&null_set->base, &count);
    // Adding or removing a server option changes this number. The check also keeps the loop below
    // from passing on an empty table.
    ASSERT_EQ(count, 118u);
    // every option at the table's default; only db_port set, by the port rule
    for (tv_uac_server_options* o : {s, none, null_set}) {
        EXPECT_EQ(o->base.warnings, nullptr);
        EXPECT_EQ(o->providers, nullptr);
        EXPECT_EQ(o->processes, nullptr);
        EXPECT_EQ(o->rproxy_rules, nullptr);
        for (size_t i = 0; i < count; ++i) {
            const char* name = form[i].name;
            // Comparing the values as text lets one loop cover options of every type.
            EXPECT_EQ(OptionText(&o->base, name), OptionText(&defaults->base, name)) << name;
            EXPECT_EQ(IsSet(&o->base, name), std::string(name) == "db_port") << name;
        }
    }
    // the table's defaults as the engine and the node database read them
    tv_uac_server_options* d = null_set;
    EXPECT_EQ(d->db_port, 31415u);
    EXPECT_EQ(d->db_type, 0);
    EXPECT_STREQ(d->db_host, "localhost");
    // An empty text and null are different defaults: db_log_dir is "", while db_dir has no value
    // at all.
    EXPECT_STREQ(d->db_log_dir, "");
    EXPECT_EQ(d->db_dir, nullptr);
    EXPECT_STREQ(d->db_bind_ip_address, "127.0.0.1");
    EXPECT_STREQ(d->db_config_save, "900 1");
    EXPECT_EQ(d->db_connection_timeout.sec, 20);
    EXPECT_EQ(d->db_load_timeout.sec, 600);
    EXPECT_EQ(d->workers, 20u);
    EXPECT_EQ(d->transfers_retry_duration.sec, 1200);
    EXPECT_EQ(d->http_port, 9091u);
    EXPECT_EQ(d->https_port, 9092u);
    EXPECT_EQ(d->enable_http, 0);
    EXPECT_EQ(d->enable_https, 1);
    EXPECT_EQ(d->node_id, nullptr);
    EXPECT_EQ(d->activity_retention.sec, 36 * 3600);
    EXPECT_EQ(d->activity_files_max, 100000u);
    EXPECT_EQ(d->files_filelock_restriction, 0);
    EXPECT_EQ(d->spankv_baseport, 43001u);
    EXPECT_EQ(d->spankv_autorebalance_sync_perc, 0.0);
    EXPECT_STREQ(d->spankv_instance_conf_redis_appendfsync, "everysec");
    EXPECT_EQ(d->initd_db_port, 31416u);
    EXPECT_EQ(d->initd_log_level, 1);
    EXPECT_STREQ(d->watch_db_spec, "redis:127.0.0.1:31415");
    EXPECT_EQ(d->watchd_scan_period.sec, 1800);
    EXPECT_EQ(d->watchd_snapshot_min_interval.sec, 3);
    EXPECT_EQ(d->rproxy_rules_rule_proxy_port, 33001u);
    EXPECT_EQ(d->rproxy_rules_rule_udp_port_reuse, 1);
    EXPECT_EQ(d->allow_reload, 1);
    EXPECT_EQ(d->ssl_protocol, 5);  // TLS 1.2, not 1.0
    EXPECT_EQ(OptionText(&d->base, "ssl_protocol"), "tlsv1.2");
    // rfind with position 0 matches only at the start, so this tests the first entry of the cipher
    // list.
    EXPECT_EQ(std::string(d->ssl_ciphers).rfind("ECDH+AESGCM:", 0), 0u);
    // the edge values of the table
    EXPECT_EQ(d->watchfolderd_purge_drops_max_files, 9223372036854775807ull);
    EXPECT_EQ(d->retain_storage_root_expiration.sec, 120 * 60);
    EXPECT_EQ(d->retain_storage_root_expiration.usec, 0);
    EXPECT_EQ(d->next, nullptr);
}

TEST_F(UacServer, EmptySaveElementGivesTheEmptyText) {
    // An element that is present but empty counts as a value: the option becomes "" and is marked
    // as set, unlike an absent element.
    tv_uac_server_options* s = Server("<spankv><instance_conf><redis><save/></redis></instance_conf></spankv>");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->spankv_instance_conf_redis_save, nullptr);
    EXPECT_STREQ(s->spankv_instance_conf_redis_save, "");
    EXPECT_TRUE(IsSet(&s->base, "spankv_instance_conf_redis_save"));
    // the alias "spandb" reads the same options
    tv_uac_server_options* alias =
        Server("<spandb><baseport>44000</baseport><sstore><type>consul</type></sstore></spandb>");
    ASSERT_NE(alias, nullptr);
    // The text says spandb, but the value arrives in the spankv field; both element names lead to
    // the same options.
    EXPECT_EQ(alias->spankv_baseport, 44000u);
    EXPECT_EQ(alias->spankv_sstore_type, 1);
}

// db_port follows db_type as long as the configuration gives no port: 31415 for redis and 36001
// for spankv. A given port wins, whether it is a number or one of the "default" labels, and a
// label resolves to its own port whatever the type is.
TEST_F(UacServer, DatabasePortRule) {
    // The line is expected only when the rule itself moves the port to the spankv value, not when
    // the configuration names that port.
    const std::string debug = "Automatically setting db_port to \"spankv default\" since FIELD(db_type)==1";
    struct Case {
        const char* inner;
        uint32_t port;
        int32_t type;
        bool debug_line;
    };
    // Example of a label against the type: "redis default" with db_type spankv stays at 31415,
    // because the label counts as a given port. The spandb spellings have to give the same numbers
    // as the spankv ones.
    const Case cases[] = {
        {"", 31415, 0, false},
        {"<db_type>spankv</db_type>", 36001, 1, true},
        {"<db_type>spandb</db_type>", 36001, 1, true},
        {"<db_type>spankv</db_type><db_port>6000</db_port>", 6000, 1, false},
        {"<db_port>spankv default</db_port>", 36001, 0, false},
        {"<db_port>spandb default</db_port><db_type>redis</db_type>", 36001, 0, false},
        {"<db_port>redis default</db_port><db_type>spankv</db_type>", 31415, 1, false},
        {"<db_port>6379</db_port>", 6379, 0, false},
    };
    for (const Case& c : cases) {
        // A new capture for each case, made before the object is, so that a line from one case
        // cannot satisfy the next.
        LogCapture log(2, 1);
        tv_uac_server_options* s = Server(c.inner);
        ASSERT_NE(s, nullptr) << c.inner;
        EXPECT_EQ(s->db_port, c.port) << c.inner;
        EXPECT_EQ(s->db_type, c.type) << c.inner;
        // The port counts as set even when the rule chose it, which is why it also shows up in
        // serialised text.
        EXPECT_TRUE(IsSet(&s->base, "db_port")) << c.inner;
        EXPECT_EQ(log.Has(debug), c.debug_line) << c.inner;
    }
    {
        // the debug line only from log level 2
        LogCapture log(1, 1);
        tv_uac_server_options* s = Server("<db_type>spankv</db_type>");
        // The rule applies at any log level; only the message depends on it.
        EXPECT_EQ(s->db_port, 36001u);
        EXPECT_FALSE(log.Has(debug));
    }

    // later changes on an object whose configuration had no db_port
    tv_uac_server_options* s = Server("");
    // The rule runs again after each change of a member, so changing the type moves the port in
    // the same call.
    ASSERT_EQ(tv_uac_set_member(&s->base, "db_type", "spankv", nullptr), TV_OK);
    EXPECT_EQ(s->db_port, 36001u);
    // The call reports TV_OK although the rule overwrites the new port, so the result does not
    // tell a caller that the value stayed.
    EXPECT_EQ(tv_uac_set_member(&s->base, "db_port", "7000", nullptr), TV_OK);
    EXPECT_EQ(s->db_port, 36001u);  // put back at once
    ASSERT_EQ(tv_uac_set_member(&s->base, "db_type", "redis", nullptr), TV_OK);
    EXPECT_EQ(s->db_port, 31415u);
    EXPECT_EQ(tv_uac_set_member(&s->base, "db_port", "7000", nullptr), TV_OK);
    EXPECT_EQ(s->db_port, 31415u);

    // a port the configuration gave stays through both
    tv_uac_server_options* given = Server("<db_port>6000</db_port>");
    // Whether the configuration gave a port is remembered on the object. With 6000 given, the
    // change to spankv leaves the port alone, and a later explicit change to 7000 holds.
    ASSERT_EQ(tv_uac_set_member(&given->base, "db_type", "spankv", nullptr), TV_OK);
    EXPECT_EQ(given->db_port, 6000u);
    ASSERT_EQ(tv_uac_set_member(&given->base, "db_port", "7000", nullptr), TV_OK);
    EXPECT_EQ(given->db_port, 7000u);

    // a copy keeps the port it was made with
    tv_uac_object* copy = Keep(tv_uac_duplicate(&given->base));
    ASSERT_NE(copy, nullptr);
    auto* c = reinterpret_cast<tv_uac_server_options*>(copy);
    EXPECT_EQ(c->db_port, 7000u);
    EXPECT_EQ(c->db_type, 1);
    tv_uac_server_options* spankv = Server("<db_type>spankv</db_type>");
    auto* c2 = reinterpret_cast<tv_uac_server_options*>(Keep(tv_uac_duplicate(&spankv->base)));
    ASSERT_NE(c2, nullptr);
    // This port came from the rule, not from the configuration, yet in the copy it counts as
    // given. The change to redis therefore leaves 36001, where the object s above went back to
    // 31415.
    ASSERT_EQ(tv_uac_set_member(&c2->base, "db_type", "redis", nullptr), TV_OK);
    EXPECT_EQ(c2->db_port, 36001u);
}

TEST_F(UacServer, BadValuesKeepTheirDefaults) {
    // One refused value for each kind of parser (number, lookup and time), with a good value after
    // them to show that reading goes on.
    tv_uac_server_options* s = Server(
        "<workers>many</workers><db_type>mongo</db_type><ssl_protocol>sslv3</ssl_protocol>"
        "<db_connection_timeout>soon</db_connection_timeout><http_port>9500</http_port>");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->workers, 20u);
    EXPECT_EQ(s->db_type, 0);
    // The refused db_type stays at 0, so the port rule picks the redis port.
    EXPECT_EQ(s->db_port, 31415u);
    EXPECT_EQ(s->ssl_protocol, 5);
    EXPECT_EQ(s->db_connection_timeout.sec, 20);
    EXPECT_EQ(s->http_port, 9500u);  // the good values around them are read
    std::vector<std::string> w = OldestFirst(s->base.warnings);
    ASSERT_EQ(w.size(), 4u);
    // The warnings do not follow the order of the text: ssl_protocol stands before the timeout in
    // the configuration but is reported after it.
    const char* named[] = {"workers", "db_type", "db_connection_timeout", "ssl_protocol"};
    for (size_t i = 0; i < w.size(); ++i) EXPECT_NE(w[i].find(named[i]), std::string::npos) << w[i];
    // the checker names the labels of a lookup
    const char* reason = nullptr;
    char msg[TV_UAC_MESSAGE_MAX] = "";
    // Checking a value reports the problem through the message buffer and does not need a warning
    // list. Only the start of the message is compared, so text after the labels may change.
    EXPECT_NE(tv_uac_check_member(&s->base, "db_type", "mongo", &reason, msg), TV_OK);
    EXPECT_EQ(std::string(msg).rfind("Lookup value not in list.  Acceptable values are:  redis, spankv, spandb", 0), 0u)
        << msg;
    for (tv_uac_warning* x = s->base.warnings; x; x = x->next) EXPECT_EQ(x->code, TV_EUACPARSE) << x->text;
    // the TLS labels read as before
    const std::pair<const char*, int> labels[] = {{"tlsv1", 3}, {"tlsv1.1", 4}, {"tlsv1.2", 5}};
    for (const auto& l : labels) {
        // Each label gets its own server, so a warning can be traced to that label.
        tv_uac_server_options* t = Server(std::string("<ssl_protocol>") + l.first + "</ssl_protocol>");
        EXPECT_EQ(t->ssl_protocol, l.second) << l.first;
        EXPECT_EQ(t->base.warnings, nullptr) << l.first;
    }
}

TEST_F(UacServer, ConsistencyFindingsByLevel) {
    // These four values break three rules. enable_http is left at its default of 0, so the port
    // clash is reported even though HTTP is switched off.
    tv_uac_server_options* s = Server(
        "<http_port>9091</http_port><https_port>9091</https_port>"
        "<files_prefetch_count>0</files_prefetch_count><files_max_count>0</files_max_count>");
    ASSERT_NE(s, nullptr);
    const std::vector<std::string> findings = {"HTTP and HTTPS port are the same (9091)",
                                               "files_prefetch_count must be greater than 0",
                                               "files_max_count must be greater than 0"};
    // What one check level does with the findings: levels 0 and 3 return an error and fill the
    // warning list, 4 and 5 write to the log and return TV_OK, and -1 does neither.
    struct Case {
        int level;
        tv_err_t result;
        size_t warnings;
        bool normal_line;
        bool debug_line;
    };
    const Case cases[] = {
        {3, TV_EINVAL, 3, false, false}, {0, TV_EINVAL, 3, false, false}, {4, TV_OK, 0, true, false},
        {5, TV_OK, 0, false, true},      {-1, TV_OK, 0, false, false},
    };
    for (const Case& c : cases) {
        // Starts at null for each level, so the count below belongs to this call alone.
        tv_uac_warning* w = nullptr;
        LogCapture log(0, 1);
        EXPECT_EQ(tv_uac_check_consistency(&s->base, &w, c.level), c.result) << c.level;
        // The list is newest first; turning it round allows a direct comparison with the order in
        // which the rules are checked.
        std::vector<std::string> got = OldestFirst(w);
        ASSERT_EQ(got.size(), c.warnings) << c.level;
        if (c.warnings) {
            EXPECT_EQ(got, findings);
        }
        for (tv_uac_warning* x = w; x; x = x->next) EXPECT_EQ(x->code, TV_EINVAL);
        tv_uac_free_warnings(&w);
        const std::string& text = log.Text();
        for (const std::string& f : findings) {
            bool has = text.find("Configuration: " + f) != std::string::npos;
            // Levels 4 and 5 write the same text, so one search serves both flags. For the other
            // levels the finding must not reach the log at all.
            EXPECT_EQ(has, c.normal_line || c.debug_line) << c.level << " " << f;
        }
        if (c.normal_line || c.debug_line) {
            // the findings in their order
            EXPECT_LT(text.find(findings[0]), text.find(findings[1]));
            EXPECT_LT(text.find(findings[1]), text.find(findings[2]));
        }
    }
    // validate checks at level 3; a default object has no finding
    tv_uac_warning* w = nullptr;
    // No level is passed here; the three warnings and the error show that the findings are
    // returned and not just logged.
    EXPECT_EQ(tv_uac_validate(&s->base, &w), TV_EINVAL);
    EXPECT_EQ(tv_uac_warning_count(w), 3u);
    tv_uac_free_warnings(&w);
    // w is reused without being reset, which works because tv_uac_free_warnings sets it to null.
    // The temporary object is held by the fixture until TearDown, so taking its base is fine.
    EXPECT_EQ(tv_uac_validate(&Server("")->base, &w), TV_OK);
    EXPECT_EQ(w, nullptr);
    // one finding alone
    EXPECT_EQ(tv_uac_validate(&Server("<files_max_count>0</files_max_count>")->base, &w), TV_EINVAL);
    // A single broken rule gives a single warning; the others stay silent.
    EXPECT_EQ(OldestFirst(w), std::vector<std::string>{findings[2]});
    tv_uac_free_warnings(&w);
}

// ---- companion lists ------------------------------------------------------------

namespace {

// Each element has its part in the tests below. The types ldap and ldaps tell an exact name from a
// pattern. The first rule has a host, the second a host list with balancing, and the third a host
// list without balancing plus a port that is not a number.
const char* kListsConf = R"(<CONF version="2">
  <server>
    <server_name>node-a</server_name>
    <authentication>
      <provider><type>ldap</type><spec>ldap://dir.example</spec></provider>
      <provider><type>local</type><squash_user>svc</squash_user></provider>
      <provider><type>ldaps</type></provider>
    </authentication>
    <initd><processes>
      <process><start>/bin/a start</start><stop>/bin/a stop</stop></process>
    </processes></initd>
    <rproxy><enabled>true</enabled><rules>
      <rule><host>10.0.0.1</host><proxy_port>33002</proxy_port></rule>
      <rule><hosts><host>10.0.0.2</host><host>10.0.0.3</host></hosts><balancing>round_robin</balancing></rule>
      <rule><hosts><host>10.0.0.4</host></hosts><proxy_port>many</proxy_port></rule>
    </rules></rproxy>
  </server>
</CONF>)";

}  // namespace

TEST_F(UacServer, CompanionListsInDocumentOrder) {
    tv_uac_server_options* s = Keep(tv_uac_get_server_options(nullptr, Load(kListsConf)));
    ASSERT_NE(s, nullptr);
    std::vector<std::string> types;
    // The null test is needed because a std::string must not be built from a null pointer.
    for (tv_uac_provider_options* p = s->providers; p; p = p->next) types.push_back(p->type ? p->type : "(null)");
    EXPECT_EQ(types, (std::vector<std::string>{"ldap", "local", "ldaps"}));
    EXPECT_STREQ(s->providers->spec, "ldap://dir.example");
    // squash_user belongs to the second provider; null here shows that values do not leak from one
    // element to its neighbours.
    EXPECT_EQ(s->providers->squash_user, nullptr);
    EXPECT_STREQ(s->providers->next->squash_user, "svc");

    ASSERT_NE(s->processes, nullptr);
    EXPECT_STREQ(s->processes->start, "/bin/a start");
    EXPECT_STREQ(s->processes->stop, "/bin/a stop");
    EXPECT_EQ(s->processes->status, nullptr);
    EXPECT_EQ(s->processes->next, nullptr);

    tv_uac_rproxy_options* r = s->rproxy_rules;
    ASSERT_NE(r, nullptr);
    // The chain is asserted link by link, because the checks below go through these pointers
    // without testing them again.
    ASSERT_NE(r->next, nullptr);
    ASSERT_NE(r->next->next, nullptr);
    EXPECT_EQ(r->next->next->next, nullptr);
    EXPECT_STREQ(r->host, "10.0.0.1");
    EXPECT_EQ(r->proxy_port, 33002u);
    // This rule has no proxy_port and takes the same default as the server's own rule option,
    // 33001.
    EXPECT_EQ(r->next->proxy_port, 33001u);  // without proxy_port
    EXPECT_EQ(ListItems(r->next->hosts), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_STREQ(r->next->balancing, "round_robin");
    // a bad port keeps the default, with the warning on that rule alone
    EXPECT_EQ(r->next->next->proxy_port, 33001u);
    EXPECT_EQ(tv_uac_warning_count(r->next->next->base.warnings), 1u);
    EXPECT_EQ(r->base.warnings, nullptr);
    EXPECT_EQ(s->base.warnings, nullptr);
    // the server's own rule options read the first rule
    EXPECT_STREQ(s->rproxy_rules_rule_host, "10.0.0.1");
    EXPECT_EQ(s->rproxy_enabled, 1);

    // the rule check of each rule
    struct Case {
        tv_uac_rproxy_options* rule;
        tv_err_t result;
    };
    // The second rule passes without a host because round_robin balancing makes its host list
    // count. The third has a list but no balancing and no host, so it fails.
    const Case cases[] = {{r, TV_OK}, {r->next, TV_OK}, {r->next->next, TV_EINVAL}};
    for (const Case& c : cases) {
        tv_uac_warning* w = nullptr;
        EXPECT_EQ(tv_uac_validate(&c.rule->base, &w), c.result);
        if (c.result != TV_OK) {
            EXPECT_EQ(OldestFirst(w), std::vector<std::string>{"if load balancing is off then host has to be valid"});
        } else {
            EXPECT_EQ(w, nullptr);
        }
        tv_uac_free_warnings(&w);
    }
    tv_uac_warning* w = nullptr;
    // The levels work for rules as they do for the server: 4 only logs and -1 does nothing, so the
    // result is TV_OK and w stays null.
    EXPECT_EQ(tv_uac_check_consistency(&r->next->next->base, &w, 4), TV_OK);
    EXPECT_EQ(tv_uac_check_consistency(&r->next->next->base, &w, -1), TV_OK);
    EXPECT_EQ(w, nullptr);

    // a server without the three sections has no lists
    tv_uac_server_options* plain = Server("<server_name>x</server_name>");
    EXPECT_EQ(plain->providers, nullptr);
    EXPECT_EQ(plain->processes, nullptr);
    EXPECT_EQ(plain->rproxy_rules, nullptr);
}

TEST_F(UacServer, ListBuildersOnTheirOwn) {
    tv_uac_conf_set* set = Load(kListsConf);
    // with variables only the best rule: without fitness rules, the first
    tv_tree* vars = nullptr;
    // The tree stays empty. Passing a tree at all is what switches the builder from the whole list
    // to the single best rule.
    ASSERT_EQ(tv_strtree_create(&vars), TV_OK);
    tv_uac_rproxy_options* best = Keep(tv_uac_get_rproxy_options(set, vars));
    ASSERT_NE(best, nullptr);
    EXPECT_STREQ(best->host, "10.0.0.1");
    // The configuration has three rules, so a null next shows that the rest were left out and not
    // merely placed after the best one.
    EXPECT_EQ(best->next, nullptr);
    EXPECT_EQ(0, tv_tree_free(vars, nullptr));
    // Without a set there are no rules and the result is null. The provider builder behaves
    // differently when it is given a type, as shown further down.
    EXPECT_EQ(tv_uac_get_rproxy_options(nullptr, nullptr), nullptr);
    EXPECT_EQ(tv_uac_get_process_options(Load(ServerConf("")), nullptr), nullptr);

    // provider type patterns
    struct Case {
        const char* pattern;
        std::vector<std::string> types;
    };
    // The star also matches nothing, so "ldap*" finds ldap as well as ldaps. Matches keep the
    // order of the document. A pattern that matches nothing still gives one provider, with the
    // pattern as its type.
    const Case cases[] = {
        {"ldap*", {"ldap", "ldaps"}},
        {"local", {"local"}},
        {"*", {"ldap", "local", "ldaps"}},
        {"kerberos", {"kerberos"}},  // none matches: one provider of that type
    };
    for (const Case& c : cases) {
        tv_uac_provider_options* p = Keep(tv_uac_get_provider_options(set, nullptr, c.pattern));
        std::vector<std::string> got;
        for (tv_uac_provider_options* q = p; q; q = q->next) got.push_back(q->type ? q->type : "(null)");
        EXPECT_EQ(got, c.types) << c.pattern;
    }
    // The same fallback without any set: the provider holds the requested type, and its other
    // options are null.
    tv_uac_provider_options* made = Keep(tv_uac_get_provider_options(nullptr, nullptr, "saml"));
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->type, "saml");
    EXPECT_EQ(made->spec, nullptr);
    EXPECT_EQ(made->squash_user, nullptr);
    EXPECT_EQ(made->next, nullptr);

    // a copy of one element is that element alone
    tv_uac_rproxy_options* all = Keep(tv_uac_get_rproxy_options(set, nullptr));
    ASSERT_NE(all, nullptr);
    // The middle rule is copied on purpose, since it has a successor: a null next in the copy
    // shows that the link is not carried over.
    auto* copy = reinterpret_cast<tv_uac_rproxy_options*>(Keep(tv_uac_duplicate(&all->next->base)));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->next, nullptr);
    EXPECT_EQ(ListItems(copy->hosts), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_STREQ(copy->balancing, "round_robin");
    // The list has to be the copy's own, as both objects are freed separately.
    EXPECT_NE(copy->hosts, all->next->hosts);
    tv_uac_provider_options* providers = Keep(tv_uac_get_provider_options(set, nullptr, nullptr));
    auto* pcopy = reinterpret_cast<tv_uac_provider_options*>(Keep(tv_uac_duplicate(&providers->base)));
    ASSERT_NE(pcopy, nullptr);
    EXPECT_EQ(pcopy->next, nullptr);
    EXPECT_STREQ(pcopy->spec, "ldap://dir.example");
}

TEST_F(UacServer, LongListsAreReleasedWithoutDeepening) {
    // releasing the server releases every element once (the sanitizer and
    // leak builds check the count); a long list is walked, not recursed
    std::string inner = "<authentication>";
    // The list is long enough that releasing it with one nested call per element would use a great
    // deal of stack.
    for (int i = 0; i < 5000; ++i) inner += "<provider><type>t" + std::to_string(i) + "</type></provider>";
    inner += "</authentication>";
    tv_uac_conf_set* set = Load(ServerConf(inner));
    // Not handed to Keep, because the release below is the step under test; the fixture would
    // otherwise free the object a second time.
    tv_uac_server_options* s = tv_uac_get_server_options(nullptr, set);
    ASSERT_NE(s, nullptr);
    int n = 0;
    for (tv_uac_provider_options* p = s->providers; p; p = p->next) ++n;
    EXPECT_EQ(n, 5000);
    // The set is still alive here and is released in TearDown, which keeps the order of objects
    // before sets.
    tv_uac_object_free(&s->base, 1);
}

TEST_F(UacServer, XmlTextWithCompanionSections) {
    tv_uac_conf_set* set =
        Load(ServerConf("<server_name>node-a</server_name>"
                        "<authentication><provider><type>ldap</type><spec>ldap://dir</spec></provider></authentication>"
                        "<rproxy><rules><rule><host>h1</host></rule><rule><host>h2</host><proxy_port>2</proxy_port>"
                        "<hosts><host>x</host><host>y</host></hosts></rule></rules>"
                        "</rproxy>"));
    // The second rule has its host before its port in the text, while the expected output has the
    // port first: options are written in the order of the class, not of the document.
    tv_uac_server_options* s = Keep(tv_uac_get_server_options(nullptr, set));
    ASSERT_NE(s, nullptr);
    // the server's own options (the rule section stands for its view of the
    // first rule), then the two sections in order
    const std::string expect =
        "<server_name>node-a</server_name>\n"
        "<db_port>redis default</db_port>\n"
        "<authentication>\n"
        "  <provider>\n"
        "    <type>ldap</type>\n"
        "    <spec>ldap://dir</spec>\n"
        "  </provider>\n"
        "</authentication>\n"
        "<rproxy>\n"
        "  <rules>\n"
        "    <rule>\n"
        "    <host>h1</host>\n"
        "    </rule>\n"
        "    <rule>\n"
        "    <proxy_port>2</proxy_port>\n"
        "    <host>h2</host>\n"
        "    <hosts><host>x</host><host>y</host></hosts>\n"
        "    </rule>\n"
        "  </rules>\n"
        "</rproxy>\n";
    // db_port appears although the configuration lacks it, because the port rule marks it as set,
    // and 31415 is written as its label. The first rule has no proxy_port line, since a default
    // that was not set is left out. The options of a rule start in the same column as the <rule>
    // tag.
    EXPECT_EQ(Xml(&s->base), expect);
    // A companion list without elements leaves no empty section behind.
    EXPECT_EQ(Xml(&s->base).find("<initd>"), std::string::npos);

    // the text reads back as the same server
    std::string conf = "<CONF version=\"2\"><server>" + Xml(&s->base) + "</server></CONF>";
    tv_uac_server_options* again = Keep(tv_uac_get_server_options(nullptr, Load(conf)));
    ASSERT_NE(again, nullptr);
    // Writing the reread server gives the same text again. This holds although db_port is now
    // given by the configuration, because the label resolves to the same port.
    EXPECT_EQ(Xml(&again->base), expect);
    ASSERT_NE(again->rproxy_rules, nullptr);
    ASSERT_NE(again->rproxy_rules->next, nullptr);
    // The nested host list of the second rule has to survive the trip, not just the plain options.
    EXPECT_EQ(ListItems(again->rproxy_rules->next->hosts), (std::vector<std::string>{"x", "y"}));

    // a server without lists writes only its own options
    tv_uac_server_options* plain = Server("<server_name>x</server_name>");
    EXPECT_EQ(Xml(&plain->base), "<server_name>x</server_name>\n<db_port>redis default</db_port>\n");
}

TEST_F(UacServer, XmlTextBeyondTheLimitIsNull) {
    // providers with long specs: a text over 65,535 characters is null, not cut
    auto conf_with = [](int providers) {
        std::string inner = "<authentication>";
        for (int i = 0; i < providers; ++i)
            inner += "<provider><type>p</type><spec>" + std::string(2000, 'a' + i % 26) + "</spec></provider>";
        return inner + "</authentication>";
    };
    // Each provider takes 2064 characters, 2000 of them its spec. Thirty of them with the section
    // tags and the db_port line come to 61988, just below the limit.
    tv_uac_server_options* fits = Server(conf_with(30));
    std::string text = Xml(&fits->base);
    EXPECT_GT(text.size(), 60000u);
    EXPECT_LE(text.size(), 65535u);
    // The closing tag and its line break are 18 characters; finding them at the end shows that the
    // text is complete.
    EXPECT_EQ(text.substr(text.size() - 18), "</authentication>\n");
    // The specs alone are 33 * 2000 = 66000 characters, which is over the limit before any tag is
    // counted.
    tv_uac_server_options* over = Server(conf_with(33));
    // Called directly, since the Xml helper would turn the expected null into a text.
    char* none = tv_uac_serialize_to_xml(&over->base, "", "  ", 0, nullptr);
    EXPECT_EQ(none, nullptr);
    free(none);
}

// ---- a server option through conf.d --------------------------------------------------

TEST_F(UacServer, HttpPortThroughConfD) {
    // The main file leaves http_port out at first, so that the fragment can supply it.
    const std::string conf = Write("etc/tavela.conf", ServerConf("<server_name>n</server_name>"));
    const std::string folder = tmp.file("etc/conf.d");
    const std::string fragment = folder + "/server_http_port.conf";
    // Set and object are released by hand in this test because the configuration is loaded several
    // times. Load and Keep would hold on to them until TearDown and free them again.
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), 0);
    ASSERT_NE(set, nullptr);
    tv_uac_server_options* s = tv_uac_get_server_options(nullptr, set);
    ASSERT_NE(s, nullptr);
    tv_uac_warning* w = nullptr;
    // Without a set slot only the file and the object s change; the loaded set is not updated.
    ASSERT_EQ(tv_uac_write_to_conf_d(&s->base, nullptr, &w, "http_port", "9191", conf.c_str()), TV_OK);
    EXPECT_EQ(ReadFile(fragment),
              "<CONF version=\"2\">\n   <server>\n      <http_port>9191</http_port>\n   </server>\n</CONF>\n");
    EXPECT_EQ(s->http_port, 9191u);
    // a second write replaces it, and no temporary file stays behind
    ASSERT_EQ(tv_uac_write_to_conf_d(&s->base, nullptr, &w, "http_port", "9292", conf.c_str()), TV_OK);
    EXPECT_EQ(ReadFile(fragment),
              "<CONF version=\"2\">\n   <server>\n      <http_port>9292</http_port>\n   </server>\n</CONF>\n");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) files.push_back(e.path().filename().string());
    // Comparing the whole folder catches a leftover temporary file as well as a second fragment
    // under another name.
    EXPECT_EQ(files, std::vector<std::string>{"server_http_port.conf"});
    EXPECT_EQ(w, nullptr);
    // The object goes before the set it was read from.
    tv_uac_object_free(&s->base, 1);
    tv_uac_release_conf_file_set(set);

    // reloaded: the fragment's value where the main file is silent
    set = tv_uac_load_conf_file_set(conf.c_str(), 0);
    s = tv_uac_get_server_options(nullptr, set);
    // Only the fragment has this value, so it must have been found through the path of the main
    // file.
    EXPECT_EQ(s->http_port, 9292u);
    tv_uac_object_free(&s->base, 1);
    tv_uac_release_conf_file_set(set);

    // the main file's value where it has one; a given set reports the shadow
    Write("etc/tavela.conf", ServerConf("<http_port>9000</http_port>"));
    set = tv_uac_load_conf_file_set(conf.c_str(), 0);
    s = tv_uac_get_server_options(nullptr, set);
    EXPECT_EQ(s->http_port, 9000u);
    // The main file now has 9000 and comes first, so the fragment is written without taking
    // effect, which TV_EEXIST reports.
    EXPECT_EQ(tv_uac_write_to_conf_d(&s->base, &set, &w, "http_port", "9393", conf.c_str()), TV_EEXIST);
    tv_uac_server_options* reread = tv_uac_get_server_options(nullptr, set);
    // A server read from the updated set still has the main file's port, so adding the fragment
    // did not change which value wins.
    EXPECT_EQ(reread->http_port, 9000u);
    tv_uac_object_free(&reread->base, 1);
    tv_uac_object_free(&s->base, 1);
    tv_uac_release_conf_file_set(set);
    // The shadowed value is reported by the result alone and leaves no warning.
    EXPECT_EQ(w, nullptr);
}

// ---- the cached server object ---------------------------------------------------------

TEST_F(UacServer, CachedObjectFollowsTheInstalledSet) {
    // Installed sets and cached objects do not go through Load and Keep, so the lists of this
    // fixture do not release them.
    tv_uac_install_conf_set(tv_uac_load_conf_file_set(ServerConf("<http_port>1001</http_port>").c_str(), 0));
    tv_uac_server_options* first = tv_uac_get_server_options_cached();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->http_port, 1001u);
    // A second call returns the same pointer, so callers share one object and must not free it.
    EXPECT_EQ(tv_uac_get_server_options_cached(), first);

    tv_uac_install_conf_set(
        tv_uac_load_conf_file_set(ServerConf("<http_port>1002</http_port><db_type>spankv</db_type>").c_str(), 0));
    // Installing a set makes the next call build a new object. The pointer first is not read again
    // after that.
    tv_uac_server_options* second = tv_uac_get_server_options_cached();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->http_port, 1002u);
    EXPECT_EQ(second->db_port, 36001u);
    // Ties the object to the set: its server element must hang under the root of the set that is
    // current now, not of the one before.
    EXPECT_EQ(second->base.first_node->parent, tv_uac_current_conf_set()->roots[0]);

    // several threads at once get the one object of the set
    tv_uac_install_conf_set(tv_uac_load_conf_file_set(ServerConf("<http_port>1003</http_port>").c_str(), 0));
    // The vector has its full size before the threads start, so each thread writes to its own slot
    // without a lock and no slot moves.
    std::vector<tv_uac_server_options*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = tv_uac_get_server_options_cached(); });
    // All threads have to finish before the slots are read.
    for (std::thread& t : threads) t.join();
    for (tv_uac_server_options* p : seen) {
        ASSERT_NE(p, nullptr);
        // Threads that arrive together must not each build an object; all have to see the one of
        // this set.
        EXPECT_EQ(p, seen[0]);
        EXPECT_EQ(p->http_port, 1003u);
    }

    // without a set: every default
    tv_uac_install_conf_set(nullptr);
    // With no set installed the call still returns an object, so callers get the defaults instead
    // of null. The port rule applies here too and gives the redis port.
    tv_uac_server_options* defaults = tv_uac_get_server_options_cached();
    ASSERT_NE(defaults, nullptr);
    EXPECT_EQ(defaults->http_port, 9091u);
    EXPECT_EQ(defaults->db_port, 31415u);
}

// ---- the options the engine and the node database read -----------------------------------

TEST_F(UacServer, EngineReadsFromOneConfigurationFile) {
    // The file is written so that each value differs from the default the class has for it, where
    // the tests above show one. A getter that returned the default would therefore be noticed.
    const std::string conf = Write("etc/tavela.conf", R"(<CONF version="2">
  <server>
    <node_id>node-7</node_id>
    <cluster_id>cluster-2</cluster_id>
    <db_port>6380</db_port>
    <db_type>spankv</db_type>
    <db_host>kv.local</db_host>
    <db_dir>/var/kv</db_dir>
    <db_log_dir>/var/log/kv</db_log_dir>
    <db_bind_ip_address>0.0.0.0</db_bind_ip_address>
    <db_config_save>60 100</db_config_save>
    <db_connection_timeout>45</db_connection_timeout>
    <db_load_timeout>2M</db_load_timeout>
    <activity_files_max>250000</activity_files_max>
    <files_filelock_enabled>true</files_filelock_enabled>
    <files_filelock_restriction>write</files_filelock_restriction>
    <key_value_parameters>type:redis:url:10.1.1.1:6400:3</key_value_parameters>
    <watch><watchd><scan_period>5M</scan_period></watchd></watch>
    <watchd><log_level>dbg2</log_level></watchd>
  </server>
  <client>
    <mirra_kvstore_activity_logging>true</mirra_kvstore_activity_logging>
    <mirra_management_activity_logging>false</mirra_management_activity_logging>
  </client>
</CONF>)");
    tv_uac_conf_set* set = Load(conf);
    tv_uac_object* s = &Keep(tv_uac_get_server_options(nullptr, set))->base;
    // Server and client options come from the same loaded set, each from its own section.
    tv_uac_object* c = &Keep(tv_uac_get_client_options(nullptr, set))->base;

    const std::pair<const char*, const char*> strings[] = {
        {"node_id", "node-7"},         {"cluster_id", "cluster-2"},
        {"db_host", "kv.local"},       {"db_dir", "/var/kv"},
        {"db_log_dir", "/var/log/kv"}, {"db_bind_ip_address", "0.0.0.0"},
        {"db_config_save", "60 100"},  {"key_value_parameters", "type:redis:url:10.1.1.1:6400:3"},
    };
    // The getters find an option by name and check its type, which is how code without access to
    // the struct fields reads it.
    for (const auto& e : strings) {
        const char* v = nullptr;
        ASSERT_EQ(tv_uac_object_get_string(s, e.first, &v), TV_OK) << e.first;
        EXPECT_STREQ(v, e.second) << e.first;
    }
    // One getter reads numbers, booleans and lookups alike; a lookup gives its number, so spankv
    // is 1 and dbg2 is 3. The port stays 6380 in spite of the spankv type because the file gives
    // it. watch_log_level is read from <watchd><log_level>, so an option name need not follow the
    // element path.
    const std::pair<const char*, uint32_t> words[] = {
        {"db_port", 6380},      {"db_type", 1}, {"files_filelock_enabled", 1}, {"files_filelock_restriction", 1},
        {"watch_log_level", 3},
    };
    for (const auto& e : words) {
        uint32_t v = 0;
        ASSERT_EQ(tv_uac_object_get_uint32(s, e.first, &v), TV_OK) << e.first;
        EXPECT_EQ(v, e.second) << e.first;
    }
    uint64_t files_max = 0;
    ASSERT_EQ(tv_uac_object_get_uint64(s, "activity_files_max", &files_max), TV_OK);
    EXPECT_EQ(files_max, 250000u);
    // A bare number means seconds and M means minutes: "2M" is 120 and "5M" is 300. In a rate such
    // as "7M" the same letter stands for a million.
    const std::pair<const char*, int32_t> times[] = {
        {"db_connection_timeout", 45}, {"db_load_timeout", 120}, {"watchd_scan_period", 300}};
    for (const auto& e : times) {
        tv_uac_time t{};
        ASSERT_EQ(tv_uac_object_get_time(s, e.first, &t), TV_OK) << e.first;
        EXPECT_EQ(t.sec, e.second) << e.first;
    }
    const std::pair<const char*, int32_t> switches[] = {{"mirra_kvstore_activity_logging", 1},
                                                        {"mirra_management_activity_logging", 0}};
    for (const auto& e : switches) {
        // Starts at -1 so that a getter which leaves the output alone is not mistaken for the
        // expected 0.
        int32_t v = -1;
        ASSERT_EQ(tv_uac_object_get_boolean(c, e.first, &v), TV_OK) << e.first;
        EXPECT_EQ(v, e.second) << e.first;
    }
    // names outside the class and reads of the wrong kind
    uint32_t v = 0;
    // The two errors differ: a name that belongs to the client class is not found in the server
    // class, while db_host exists but holds text and is not converted to a number.
    EXPECT_EQ(tv_uac_object_get_uint32(s, "mirra_kvstore_activity_logging", &v), TV_ENOENT);
    EXPECT_EQ(tv_uac_object_get_uint32(s, "db_host", &v), TV_EINVAL);
}
