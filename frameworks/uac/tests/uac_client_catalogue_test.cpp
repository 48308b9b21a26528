// The "client" option class with its expanded default key path, and the
// catalogue classes "http_server", "database" and "central_server".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "tvplatform/tv_path.h"
#include "tvplatform/tv_progdir.h"
#include "uac_server_fixture.h"

namespace {

// Returns the XML as a string and frees the C buffer. A failed serialization becomes "<null>", so
// a failing check shows it instead of crashing on a null pointer.
std::string CatalogueXml(tv_uac_object* obj, int all = 0) {
    char* text = tv_uac_serialize_to_xml(obj, "", "  ", all, nullptr);
    std::string out = text ? text : "<null>";
    free(text);
    return out;
}

// Gives an empty string when the profile folder cannot be found; the caller asserts on that before
// it builds expected paths from it.
std::string Home() {
    char home[TV_PATH_MAX] = "";
    return tv_user_profile_dir(home, sizeof home) < 0 ? "" : home;
}

// Owns one variable tree for the length of a test. Tests lend out the raw tree pointer and keep
// this object in place, because the destructor frees the tree.
struct CatalogueVars {
    CatalogueVars() { EXPECT_EQ(0, tv_strtree_create(&tree)); }
    ~CatalogueVars() { EXPECT_EQ(0, tv_tree_free(tree, nullptr)); }
    // Returns the object itself so that several variables can be set in one chained statement.
    CatalogueVars& Set(const char* name, const char* value) {
        EXPECT_EQ(0, tv_strtree_set(tree, name, value));
        return *this;
    }
    tv_tree* tree = nullptr;
};

}  // namespace

// ---- client ---------------------------------------------------------------------------

using UacClient = UacServerTest;

TEST_F(UacClient, Defaults) {
    // Three routes must end in the same defaults: no configuration set at all, a client with empty
    // inner text, and a configuration made by ServerConf.
    tv_uac_client_options* none = Keep(tv_uac_get_client_options(nullptr, nullptr));
    tv_uac_client_options* empty = Client("");
    tv_uac_client_options* other = Keep(tv_uac_get_client_options(nullptr, Load(ServerConf(""))));
    for (tv_uac_client_options* c : {none, empty, other}) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->mirra_management_activity_logging, 1);
        EXPECT_EQ(c->mirra_kvstore_activity_logging, 0);
        EXPECT_EQ(c->transport_cipher, 1);
        EXPECT_EQ(c->ssl_protocol, 5);  // TLS 1.2, not 1.0
        EXPECT_STREQ(
            c->ssl_ciphers,
            "ECDH+AESGCM:DH+AESGCM:ECDH+AES256:DH+AES256:ECDH+AES128:DH+AES:RSA+AESGCM:RSA+AES:!aNULL:!MD5:!DSS");
        // These texts have no default and stay null, while the expanded path below is an empty
        // string even without a key, so it can be read without a null check.
        for (char* s : {c->ssh_ciphers, c->ssh_macs, c->drex_ciphers, c->drex_macs, c->ssh_key}) EXPECT_EQ(s, nullptr);
        EXPECT_STREQ(c->expanded_ssh_key, "");
        EXPECT_EQ(c->base.warnings, nullptr);
        EXPECT_EQ(tv_uac_validate(&c->base, nullptr), TV_OK);
    }
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&none->base, &count);
    ASSERT_EQ(count, 10u);
    EXPECT_STREQ(form[7].name, "ssh_key");
    // The pairs read label:value. They explain the numeric defaults above: transport_cipher 1 is
    // aes-128, and ssl_protocol 5 is tlsv1.2 in the next list.
    EXPECT_STREQ(form[8].quoted_values, "\"none:0;aes-128:1;aes-192:2;aes-256:3\"");
    EXPECT_STREQ(form[9].quoted_values, "\"tlsv1:3;tlsv1.1:4;tlsv1.2:5;\"");
}

TEST_F(UacClient, CipherAndProtocolLabels) {
    // One row holds the XML inside the client element and the values expected from it. A row that
    // sets only one option expects the default of the other, cipher 1 or protocol 5.
    struct Case {
        const char* inner;
        int32_t cipher;
        int32_t protocol;
        size_t warnings;
    };
    // Labels match without regard to case, as AES-192 gives 2. In the last row both labels are
    // unknown: both options keep their defaults, 1 and 5, and each adds a warning, which makes 2.
    const Case cases[] = {
        {"<encryption_cipher>aes-256</encryption_cipher>", 3, 5, 0},
        {"<encryption_cipher>none</encryption_cipher>", 0, 5, 0},
        {"<encryption_cipher>AES-192</encryption_cipher>", 2, 5, 0},
        {"<ssl_protocol>tlsv1.2</ssl_protocol>", 1, 5, 0},
        {"<ssl_protocol>tlsv1</ssl_protocol>", 1, 3, 0},
        {"<ssl_protocol>tlsv1.1</ssl_protocol>", 1, 4, 0},
        {"<encryption_cipher>aes-512</encryption_cipher><ssl_protocol>ssl3</ssl_protocol>", 1, 5, 2},
    };
    for (const Case& c : cases) {
        tv_uac_client_options* o = Client(c.inner);
        ASSERT_NE(o, nullptr) << c.inner;
        EXPECT_EQ(o->transport_cipher, c.cipher) << c.inner;
        EXPECT_EQ(o->ssl_protocol, c.protocol) << c.inner;
        EXPECT_EQ(tv_uac_warning_count(o->base.warnings), c.warnings) << c.inner;
        for (tv_uac_warning* w = o->base.warnings; w; w = w->next) EXPECT_EQ(w->code, TV_EUACPARSE);
    }
    // the member checker names the labels
    char msg[TV_UAC_MESSAGE_MAX] = "";
    const char* reason = nullptr;
    EXPECT_NE(tv_uac_check_member(&Client("")->base, "transport_cipher", "aes-512", &reason, msg), TV_OK);
    EXPECT_STREQ(msg, "Lookup value not in list.  Acceptable values are:  none, aes-128, aes-192, aes-256");
    // the engine's two switches
    tv_uac_client_options* o = Client(
        "<mirra_management_activity_logging>false</mirra_management_activity_logging>"
        "<mirra_kvstore_activity_logging>1</mirra_kvstore_activity_logging>");
    EXPECT_EQ(o->mirra_management_activity_logging, 0);
    EXPECT_EQ(o->mirra_kvstore_activity_logging, 1);
}

TEST_F(UacClient, DefaultKeyPath) {
    const std::string home = Home();
    ASSERT_FALSE(home.empty());
    // "~/" is the home folder for an object without variables of its own
    tv_uac_client_options* c = Client("<default_ssh_key>~/.ssh/id_rsa</default_ssh_key>");
    ASSERT_NE(c, nullptr);
    // The element default_ssh_key fills the member ssh_key, which keeps the text as written; the
    // resolved path goes to a field of its own.
    EXPECT_STREQ(c->ssh_key, "~/.ssh/id_rsa");
    EXPECT_EQ(std::string(c->expanded_ssh_key), home + "/.ssh/id_rsa");
    EXPECT_EQ(c->base.warnings, nullptr);

    // variables of the object's tree: the global host name, and the caller's
    tv_uac_client_options* host = Client("<default_ssh_key>/keys/$(hostname).pem</default_ssh_key>");
    // The expected name is taken from the object's own tree, so the test does not depend on the
    // machine it runs on.
    const char* hostname = tv_uac_tree_lookup(host->base.vars, "hostname");
    ASSERT_NE(hostname, nullptr);
    EXPECT_EQ(std::string(host->expanded_ssh_key), std::string("/keys/") + hostname + ".pem");
    CatalogueVars vars;
    // A "home" variable in the caller's tree takes the place of the user's real home folder:
    // "~/$(key)" becomes "/srv/home/id_ed25519".
    vars.Set("home", "/srv/home").Set("key", "id_ed25519");
    tv_uac_conf_set* set =
        Load("<CONF version=\"2\"><client><default_ssh_key>~/$(key)</default_ssh_key></client></CONF>");
    tv_uac_node_set nodes = tv_uac_alloc_root_node(set, tv_uac_tag_index("client"), -1);
    // The object is created directly because the variable tree has to be handed in as the last
    // argument.
    auto* own = reinterpret_cast<tv_uac_client_options*>(
        Keep(tv_uac_create_client_object(nullptr, set, nodes, 0, 0, vars.tree)));
    // The node set belongs to the caller. It can go as soon as the object exists, since the
    // expanded path is still read from the object afterwards.
    free(nodes);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own->expanded_ssh_key, "/srv/home/id_ed25519");

    // a variable the tree lacks: the warning, and the expansion stays empty
    tv_uac_client_options* missing = Client("<default_ssh_key>/keys/$(no_such_var)/id</default_ssh_key>");
    EXPECT_STREQ(missing->expanded_ssh_key, "");
    EXPECT_EQ(OldestFirst(missing->base.warnings), std::vector<std::string>{"Unable to parse path string"});

    // set_member recomputes at once; a failing path keeps the last expansion
    ASSERT_EQ(tv_uac_set_member(&c->base, "ssh_key", "/etc/keys/node", nullptr), TV_OK);
    EXPECT_STREQ(c->expanded_ssh_key, "/etc/keys/node");
    // The call succeeds although the path cannot be resolved: the member is set, the problem
    // becomes a warning, and the earlier expansion stays in use.
    ASSERT_EQ(tv_uac_set_member(&c->base, "ssh_key", "/x/$(no_such_var)", nullptr), TV_OK);
    EXPECT_STREQ(c->expanded_ssh_key, "/etc/keys/node");
    EXPECT_EQ(OldestFirst(c->base.warnings), std::vector<std::string>{"Unable to parse path string"});
    // The text TV_NULL clears the member. Unlike a path that fails, this also empties the
    // expansion, so no stale path is left behind.
    ASSERT_EQ(tv_uac_set_member(&c->base, "ssh_key", "TV_NULL", nullptr), TV_OK);
    EXPECT_STREQ(c->expanded_ssh_key, "");
}

// ---- catalogue classes ------------------------------------------------------------------

class UacCatalogue : public UacServerTest {
protected:
    // The node set of every element of that name in the configuration.
    tv_uac_node_set Nodes(const std::string& xml, const char* element) {
        tv_uac_conf_set* set = Load(xml);
        tv_uac_node_set nodes = tv_uac_alloc_root_node(set, tv_uac_tag_index(element), -1);
        // Remembered so that TearDown can free it; a test can pass the result straight into a
        // create call without holding on to it.
        node_sets.push_back(nodes);
        return nodes;
    }
    // An override replaces the base version, so the base TearDown has to be called by hand for the
    // fixture's own clean-up to run.
    void TearDown() override {
        for (tv_uac_node_set n : node_sets) free(n);
        UacServerTest::TearDown();
    }
    std::vector<tv_uac_node_set> node_sets;
};

TEST_F(UacCatalogue, HttpServer) {
    // With no node set at all the create call still gives a complete object that holds just the
    // defaults.
    auto* d = reinterpret_cast<tv_uac_http_server_options*>(
        Keep(tv_uac_http_server_create(nullptr, nullptr, nullptr, 0, 0, nullptr)));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->cert_file, nullptr);
    EXPECT_EQ(d->key_file, nullptr);
    EXPECT_STREQ(d->bind_address, "0.0.0.0");
    EXPECT_EQ(d->mgmt_address, nullptr);
    EXPECT_EQ(d->restartable_transfers, 1);
    EXPECT_EQ(d->session_activity_timeout, 20u);
    EXPECT_EQ(d->http_port, 8080u);
    EXPECT_EQ(d->https_port, 8443u);
    // The switches hold 0 or 1, so a sum of 0 proves that all three are off in a single check.
    EXPECT_EQ(d->enable_http + d->enable_https + d->persistent_connection, 0);
    EXPECT_EQ(d->listen_backlog, 20);
    tv_uac_warning* w = nullptr;
    EXPECT_EQ(tv_uac_validate(&d->base, &w), TV_OK);
    EXPECT_EQ(w, nullptr);
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&d->base, &count);
    ASSERT_EQ(count, 12u);
    // The first and last numbers fit the count: 367 to 378 are 12 numbers, so the range has no
    // room for an extra or a missing option.
    EXPECT_EQ(form[0].number, 367);
    EXPECT_EQ(form[11].number, 378);

    // the same port twice, both protocols off: a finding all the same
    auto* h = reinterpret_cast<tv_uac_http_server_options*>(Keep(tv_uac_http_server_create(
        nullptr, nullptr,
        Nodes("<CONF version=\"2\"><http_server><http_port>443</http_port><https_port>443</https_port>"
              "<listen_backlog>-1</listen_backlog></http_server></CONF>",
              "http_server"),
        0, 0, nullptr)));
    ASSERT_NE(h, nullptr);
    // A negative backlog is taken over as it stands, and the validation below reports the ports
    // alone.
    EXPECT_EQ(h->listen_backlog, -1);
    // Direct validation returns an error and hands the finding to the caller, who has to free the
    // list. The consistency check below treats the same finding differently.
    EXPECT_EQ(tv_uac_validate(&h->base, &w), TV_EINVAL);
    EXPECT_EQ(OldestFirst(w), std::vector<std::string>{"HTTP and HTTPS port are the same (443)"});
    // Freed before the next calls, because the checks that follow expect a null pointer as proof
    // that nothing was added.
    tv_uac_free_warnings(&w);
    {
        LogCapture log(0, 1);
        // The consistency check returns TV_OK and leaves the caller's list empty; with 4 as the
        // last argument the finding goes to the log instead, behind the prefix "Configuration: ".
        EXPECT_EQ(tv_uac_check_consistency(&h->base, &w, 4), TV_OK);
        EXPECT_EQ(w, nullptr);
        EXPECT_TRUE(log.Has("Configuration: HTTP and HTTPS port are the same (443)"));
    }
    // With -1 the result is the same for the caller: TV_OK and an empty list, although the ports
    // still clash.
    EXPECT_EQ(tv_uac_check_consistency(&h->base, &w, -1), TV_OK);
    EXPECT_EQ(w, nullptr);
}

TEST_F(UacCatalogue, DatabaseWithUnlimitedBufferAndAHiddenPassword) {
    auto* d = reinterpret_cast<tv_uac_database_options*>(Keep(tv_uac_database_create(
        nullptr, nullptr, Nodes("<CONF version=\"2\"><database/></CONF>", "database"), 0, 0, nullptr)));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->adapter, "mysql");
    EXPECT_STREQ(d->server, "127.0.0.1");
    EXPECT_EQ(d->port, 4406u);
    EXPECT_EQ(d->user, nullptr);
    EXPECT_EQ(d->password, nullptr);
    EXPECT_EQ(d->threads, 1u);
    EXPECT_EQ(d->exit_on_database_error, 0);
    // Four switches of 0 or 1 add up to 4 only when each of them is on.
    EXPECT_EQ(d->session_progress + d->file_events + d->file_progress + d->file_errors, 4);
    EXPECT_EQ(d->session_progress_interval, 1u);
    EXPECT_EQ(d->file_progress_interval, 1u);
    EXPECT_EQ(d->files_per_session, 0u);
    EXPECT_EQ(d->rate_events + d->node_registration, 2);
    EXPECT_EQ(d->ignore_empty_files + d->ignore_skipped_files + d->ignore_no_transfer_files, 0);
    EXPECT_EQ(d->buffer_capacity, 150000u);
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&d->base, &count);
    ASSERT_EQ(count, 21u);
    EXPECT_EQ(form[0].number, 215);
    EXPECT_EQ(form[20].number, 235);
    // This label is what lets the configuration below write "Unlimited": 0xFFFFFFFF is 4294967295,
    // the largest value of 32 bits.
    EXPECT_STREQ(form[20].quoted_values, "\"0;Unlimited:0xFFFFFFFF\"");
    EXPECT_STREQ(form[19].quoted_values, "TV_NULL");

    const std::string conf =
        "<CONF version=\"2\"><database><buffer_capacity>Unlimited</buffer_capacity><user>etl</user>"
        "<password>s3cret-pw</password><threads>lots</threads></database></CONF>";
    tv_uac_node_set nodes = Nodes(conf, "database");
    // Capturing starts before the object is created, so the password checks at the end cover
    // reading, overriding and the refused write alike.
    LogCapture log(2, 1);
    auto* u = reinterpret_cast<tv_uac_database_options*>(
        Keep(tv_uac_database_create(nullptr, nullptr, nodes, 0, 0, nullptr)));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->buffer_capacity, 4294967295u);
    EXPECT_STREQ(u->password, "s3cret-pw");
    EXPECT_EQ(u->threads, 1u);  // "lots" keeps the default
    // Only "lots" gives a warning. "Unlimited" is a known label and is no parse failure, even
    // though the option is a number.
    EXPECT_EQ(tv_uac_warning_count(u->base.warnings), 1u);
    // written back with its label; the password never
    std::string xml = CatalogueXml(&u->base);
    EXPECT_NE(xml.find("<buffer_capacity>Unlimited</buffer_capacity>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<user>etl</user>"), std::string::npos) << xml;
    // Here not even the element name may appear. The next check asks for all options and therefore
    // looks for the secret value itself.
    EXPECT_EQ(xml.find("password"), std::string::npos) << xml;
    EXPECT_EQ(CatalogueXml(&u->base, 1).find("s3cret"), std::string::npos);
    // a conditional override names the current value only masked
    EXPECT_EQ(tv_uac_set_member(&u->base, "password", "?!s3cret-pw:other", nullptr), TV_OK);
    EXPECT_STREQ(u->password, "s3cret-pw");
    // refused by the fragment writer, with no file written
    const std::string main = Write("etc/tavela.conf", conf);
    tv_uac_warning* w = nullptr;
    // The refusal has to come before any effect: the checks below find neither a fragment file nor
    // a changed member.
    EXPECT_EQ(tv_uac_write_to_conf_d(&u->base, nullptr, &w, "password", "n3w-pw", main.c_str()), TV_EINVAL);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("etc/conf.d/database_password.conf")));
    EXPECT_STREQ(u->password, "s3cret-pw");
    tv_uac_free_warnings(&w);
    // Both the old and the new password are looked for, since the refused write had the new one in
    // hand and could have named it in its message.
    EXPECT_FALSE(log.Has("s3cret")) << log.Text();
    EXPECT_FALSE(log.Has("n3w-pw")) << log.Text();
}

TEST_F(UacCatalogue, CentralServerWithExpandedPaths) {
    // The fourth argument is the variable tree for the two paths. It is null here, and both paths
    // default to empty text.
    auto* c = reinterpret_cast<tv_uac_central_server_options*>(Keep(tv_uac_central_server_create(
        nullptr, nullptr, Nodes("<CONF version=\"2\"><central_server/></CONF>", "central_server"), nullptr, 0,
        nullptr)));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->address, "127.0.0.1");
    EXPECT_EQ(c->port, 40001u);
    EXPECT_EQ(c->backlog, 200);
    EXPECT_EQ(c->schema_validation, 1);
    EXPECT_EQ(c->raw_options, 0);
    EXPECT_EQ(c->mgmt_backlog, 200);
    EXPECT_EQ(c->mgmt_port, 0u);
    ASSERT_NE(c->persistent_store_path, nullptr);
    ASSERT_NE(c->transfer_list_path, nullptr);
    EXPECT_STREQ(c->persistent_store_path, "");  // the empty text, not a missing value
    EXPECT_STREQ(c->transfer_list_path, "");
    EXPECT_EQ(c->persistent_store, 1);
    EXPECT_EQ(c->persistent_store_max_age, 86400u);
    EXPECT_EQ(c->persistent_store_on_error, 0);
    EXPECT_EQ(c->event_buffer_capacity, 1000u);
    EXPECT_EQ(c->event_buffer_overrun, 1);
    EXPECT_EQ(c->compact_on_startup, 1);
    EXPECT_EQ(c->files_per_session, 1000000u);
    // As with the database class, the sum of 4 shows that all four switches are on. Here empty,
    // skipped and untransferred files are ignored by default, which the database class does not
    // do.
    EXPECT_EQ(c->file_errors + c->ignore_empty_files + c->ignore_skipped_files + c->ignore_no_transfer_files, 4);
    EXPECT_EQ(c->db_synchronous, 0);
    EXPECT_EQ(c->db_journal, 0);
    EXPECT_STREQ(c->persistent_store_path_expanded, "");
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&c->base, &count);
    ASSERT_EQ(count, 22u);
    EXPECT_EQ(form[0].number, 193);
    EXPECT_EQ(form[21].number, 214);

    // One configuration mixes good and bad values: a path that resolves, a path with an unknown
    // variable, two valid labels and one invalid label. Each must be handled without disturbing
    // the others.
    const std::string conf =
        "<CONF version=\"2\"><central_server><persistent_store_path>$(store_host)/store</persistent_store_path>"
        "<transfer_list_path>/lists/$(no_such_var)</transfer_list_path>"
        "<persistent_store_max_age>Unlimited</persistent_store_max_age><db_journal>truncate</db_journal>"
        "<event_buffer_overrun>sometimes</event_buffer_overrun></central_server></CONF>";
    CatalogueVars vars;
    // The first path needs this variable: "$(store_host)/store" becomes "central-1/store".
    vars.Set("store_host", "central-1");
    LogCapture log(0, 1);
    auto* e = reinterpret_cast<tv_uac_central_server_options*>(
        Keep(tv_uac_central_server_create(nullptr, nullptr, Nodes(conf, "central_server"), vars.tree, 0, nullptr)));
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->persistent_store_path_expanded, "central-1/store");
    EXPECT_STREQ(e->transfer_list_path_expanded, "");  // the second failed; the first still ran
    EXPECT_STREQ(e->transfer_list_path, "/lists/$(no_such_var)");
    EXPECT_TRUE(log.Has("Unable to parse transfer list path /lists/$(no_such_var)."));
    EXPECT_EQ(e->persistent_store_max_age, 4294967295u);
    EXPECT_EQ(e->db_journal, 2);
    // "sometimes" is not an accepted value, so the default of 1 stays.
    EXPECT_EQ(e->event_buffer_overrun, 1);
    // The one warning belongs to "sometimes". The path that failed is reported in the log and does
    // not count here, unlike the client's key path, which adds a warning to its object.
    EXPECT_EQ(tv_uac_warning_count(e->base.warnings), 1u);
    EXPECT_NE(CatalogueXml(&e->base).find("<persistent_store_max_age>Unlimited</persistent_store_max_age>"),
              std::string::npos);
    // without a tree for the paths nothing is expanded
    auto* plain = reinterpret_cast<tv_uac_central_server_options*>(
        Keep(tv_uac_central_server_create(nullptr, nullptr, Nodes(conf, "central_server"), nullptr, 0, nullptr)));
    // Even the path that resolved above stays empty, so callers cannot take an expanded path for
    // granted when a path is configured.
    EXPECT_STREQ(plain->persistent_store_path_expanded, "");
}

TEST_F(UacCatalogue, DefaultsAreBuiltOnceAcrossThreads) {
    // every class's defaults object is one object, whichever thread asks first
    tv_uac_class* classes[] = {&tv_uac_server_class,   &tv_uac_client_class,         &tv_uac_http_server_class,
                               &tv_uac_database_class, &tv_uac_central_server_class, &tv_uac_provider_class,
                               &tv_uac_process_class,  &tv_uac_rproxy_class};
    for (tv_uac_class* cls : classes) {
        // One slot for each of six threads. The vector keeps its size while they run and each
        // thread writes its own slot, so no lock is needed.
        std::vector<tv_uac_object*> seen(6, nullptr);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop goes on changing it while the threads
        // start; the class pointer can be shared by reference, as it stays the same until the
        // joins.
        for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = cls->ops.get_defaults(); });
        // All threads are joined before the slots are read, which makes their writes visible here.
        for (std::thread& t : threads) t.join();
        for (tv_uac_object* d : seen) {
            ASSERT_NE(d, nullptr) << cls->class_name;
            EXPECT_EQ(d, seen[0]) << cls->class_name;
        }
        // releasing a defaults object is ignored
        tv_uac_object_free(seen[0], 1);
        // Asking again must give the same address, and the next line reads through it, so the
        // object has to be intact after the release call.
        EXPECT_EQ(cls->ops.get_defaults(), seen[0]);
        EXPECT_EQ(seen[0]->cls, cls);
    }
}
