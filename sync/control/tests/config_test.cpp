// The engine configuration: the install tree found from the running program
// (a probe program copied into fake trees), loading "tavela.conf", the
// process-wide settings it writes, the docroot and the mapping of wire paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "raza.h"
#include "raza_storage_layer.h"
#include "sqlite3_ssdb.h"
#include "sync_config.h"
#include "sync_params.h"
#include "sync_symlink.h"
#include "tv_uac.h"

namespace fs = std::filesystem;

namespace {

// Creates the parent folders first, because ofstream makes none. The temporary stream closes at
// the end of its statement, so the text is on disk before a probe or a load reads it. An existing
// file is replaced, which lets a test rewrite its configuration between two runs.
void Write_file(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller's expectation and not as an exception.
std::string Read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What the probe printed (key=value lines) and logged.
struct Probe_result {
    // Looked up with operator[], which yields an empty string for a key the probe did not print,
    // so a missing line fails the comparison. A key printed twice keeps its last value.
    std::map<std::string, std::string> values;
    // The child's standard error, read back from the redirect file after the child has ended.
    std::string log;
};

// Copies the probe to program (inside a fake tree) and runs it with args and
// an optional TAVELA_AUTH_TOKEN for the child only ("unset" leaves it out).
Probe_result Run_probe(const std::string& program, const std::string& args, const std::string& token = "unset") {
    fs::create_directories(fs::path(program).parent_path());
    // The copy is what makes the probe see the fake tree as its own place. overwrite_existing is
    // needed because several tests run the probe more than once in one tree, and copy_file would
    // throw on the second run.
    fs::copy_file(SYNC_CONFIG_PROBE, program, fs::copy_options::overwrite_existing);
    const std::string err = program + ".stderr";
    // env -u drops a token inherited from the environment of the test run, so "unset" really means
    // absent. An assignment after it puts the variable back for this child, also with an empty
    // value, which is a different case from absent.
    std::string command = "env -u TAVELA_AUTH_TOKEN ";
    if (token != "unset") command += "TAVELA_AUTH_TOKEN='" + token + "' ";
    // Program and log path are quoted for the shell and so may hold spaces, but no single quote.
    // args stays unquoted on purpose: the shell has to split "--load --user kim" into three words.
    // The redirect truncates, so the log holds this run's lines only.
    command += "'" + program + "' " + args + " 2>'" + err + "'";
    Probe_result result;
    // Only standard output comes through the pipe. If the pipe cannot be opened the result stays
    // empty, and the caller's check of "rc" fails.
    FILE* out = popen(command.c_str(), "r");
    if (!out) return result;
    char line[4096];
    while (fgets(line, sizeof line, out)) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        // Splits at the first "=", so a value may itself contain one. The key may hold spaces, as
        // in "override authorization_transfer_in_value". Lines without "=" are dropped.
        const size_t eq = text.find('=');
        if (eq != std::string::npos) result.values[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Waits for the child to end, so its standard error is complete before it is read. The exit
    // status is not used; tests judge by the "rc" line the probe prints.
    pclose(out);
    result.log = Read_file(err);
    return result;
}

const char* CONF_HEAD = "<CONF version=\"2\">";
const char* CONF_TAIL = "</CONF>";

// The path goes in unescaped, so it must not hold characters that are special in XML, such as an
// ampersand or a less-than sign. The result belongs among the user elements of Kim_conf.
std::string Docroot_xml(const std::string& absolute) {
    return "<file_system><access><paths><path><absolute>" + absolute +
           "</absolute></path></paths></access></file_system>";
}

// A configuration whose user "kim" has the given elements.
std::string Kim_conf(const std::string& user_elements, const std::string& rest = "") {
    // user_elements lands inside the user, rest beside the aaa section at the top level, where
    // server, client and debug settings go. The first operand must be a std::string, since two
    // char pointers cannot be added.
    return std::string(CONF_HEAD) + "<aaa><realms><realm><users><user><name>kim</name>" + user_elements +
           "</user></users></realm></realms></aaa>" + rest + CONF_TAIL;
}

// The real provider layer, counting what the configuration made and gave back.
class Counting_layer : public Sync_storage_layer {
public:
    // Counts successes only: a failed creation leaves nothing to give back, and the release test
    // ends by comparing made with freed.
    int32_t Create_direct(raza_ctx** provider) const override {
        const int32_t rc = real_.Create_direct(provider);
        if (rc == 0) ++made;
        return rc;
    }
    // managers is a balance and not a total: it rises here and falls in Free_manager, so 0 at the
    // end means that each manager was given back.
    int32_t Init_manager(const std::string& bin_dir, raza_mgr** manager) const override {
        const int32_t rc = real_.Init_manager(bin_dir, manager);
        if (rc == 0) ++managers;
        return rc;
    }
    void Free_manager(raza_mgr* manager) const override {
        --managers;
        real_.Free_manager(manager);
    }
    // Passed on uncounted, because it fills in a name and hands out nothing that must be released.
    int32_t Provider_name(const std::string& docroot, std::string& name) const override {
        return real_.Provider_name(docroot, name);
    }
    // Adds to the same total as Create_direct, since providers of both origins are given back
    // through Free_provider.
    int32_t Lookup(raza_mgr* manager, const std::string& docroot, tv_uac_user_options* options,
                   tv_uac_conf_set* conf_set, raza_ctx** provider) const override {
        const int32_t rc = real_.Lookup(manager, docroot, options, conf_set, provider);
        if (rc == 0) ++made;
        return rc;
    }
    void Free_provider(raza_ctx* provider) const override {
        ++freed;
        real_.Free_provider(provider);
    }

    // Mutable because the interface's methods are const. They are plain integers without a lock,
    // so the layer serves tests that load and release on one thread.
    mutable int made = 0;
    mutable int freed = 0;
    mutable int managers = 0;

private:
    const Sync_storage_layer& real_ = Raza_storage_layer();
};

// Fixture for tests that load a configuration in this process. Loading writes process-wide
// settings, so they are reset both before and after each test. GoogleTest builds a new fixture
// object per test, which gives each one its own temporary directory and no record until Load makes
// it.
class ConfigTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, and so ahead of any Sync_config the tests
    // build.
    static void SetUpTestSuite() { tv_uac_initialize(); }
    void SetUp() override {
        Sync_settings::Get().Reset();
        // A fatal failure in SetUp keeps the test body from running, so nothing is written to
        // paths that would start at the file system's root.
        ASSERT_FALSE(dir.path().empty());
    }
    void TearDown() override {
        Sync_settings::Get().Reset();
        // The storage mode and VFS name are static state of Sqlite3_SSDB that a load changes.
        // Without this the last specification tried would carry over into later tests.
        Sqlite3_SSDB::Set_storage(0, "");
    }

    // Writes the configuration and loads it for user (client mode).
    int32_t Load(const std::string& xml, const char* user = "kim", bool server = false) {
        const std::string path = dir.file("etc/tavela.conf");
        Write_file(path, xml);
        // The new record is constructed before reset destroys the old one, so for a moment both
        // exist. Raw pointers taken from an earlier config should not be used after another Load.
        config.reset(new Sync_config("prog", path.c_str(), user, server, Raza_storage_layer()));
        // Cleared so that a test loading several times in a loop cannot mistake the text of an
        // earlier failure for that of the current load.
        error_text.clear();
        return config->Load_settings(error_text);
    }

    // Declared before config and therefore destroyed after it: the directory still exists while
    // the record is torn down.
    TempDir dir{"sync_config"};
    std::unique_ptr<Sync_config> config;
    std::string error_text;
};

}  // namespace

// Runs the probe without --load, so only the search for paths is tested. The program's own folder
// is the starting point: for P/x/bin/probe the marker lies in P, two levels above bin, and P
// becomes the root; for Q/bin/probe there is no marker, and the root is Q, the parent of bin.
TEST_F(ConfigTest, InstallTreePaths) {
    struct Case {
        const char* name;
        const char* program;       // below the temp dir
        const char* product_info;  // where "product-info.mf" lies, or null
        const char* conf;          // where "tavela.conf" lies, or null
        // Whether the var folder exists beforehand. The first two cases differ in this alone and
        // expect the same path, so var is reported whether or not it is there.
        bool make_var;
        const char* root;
        const char* etc;
        const char* conf_file;
        const char* var;
    };
    const Case cases[] = {
        {"example tree", "P/bin/probe", "P", "P/etc", true, "P", "P/etc", "P/etc/tavela.conf", "P/var"},
        {"var defaulted", "P/bin/probe", "P", "P/etc", false, "P", "P/etc", "P/etc/tavela.conf", "P/var"},
        {"marker at the grandparent", "P/x/bin/probe", "P", "P/etc", true, "P", "P/etc", "P/etc/tavela.conf", "P/var"},
        {"no marker: the parent", "Q/bin/probe", nullptr, nullptr, false, "Q", "Q/etc", "", "Q/var"},
        {"conf beside the program", "R/bin/probe", "R", "R/bin", false, "R", "R/bin", "R/bin/tavela.conf", "R/var"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree for each case: a marker, configuration or var folder left by the case before
        // would otherwise be found by the next one.
        TempDir tree("sync_tree");
        const std::string base = tree.path() + "/";
        if (c.product_info) Write_file(base + c.product_info + "/product-info.mf", "product\n");
        if (c.conf) Write_file(base + c.conf + "/tavela.conf", "<CONF version=\"2\"/>");
        if (c.make_var) fs::create_directories(base + c.var);
        Probe_result r = Run_probe(base + c.program, "");
        EXPECT_EQ(r.values["rc"], "0") << r.log;
        EXPECT_EQ(r.values["root"], base + c.root);
        EXPECT_EQ(r.values["etc"], base + c.etc);
        // When no configuration lies in the tree the probe must report an empty path, not the bare
        // base directory, hence the separate branch.
        EXPECT_EQ(r.values["conf"], c.conf_file[0] ? base + c.conf_file : std::string());
        EXPECT_EQ(r.values["var"], base + c.var);
        EXPECT_EQ(r.values["port"], base + c.var + "/run/tavela");
        EXPECT_EQ(r.values["sync_port"], base + c.var + "/run/tavela");
        EXPECT_EQ(r.values["log"], base + c.var + "/log");
        EXPECT_NE(r.log.find("Path sync port dir: " + base + c.var + "/run/tavela"), std::string::npos) << r.log;
    }
}

// The same tree, with a marker and no configuration, is probed as plain client, as client with a
// user and as server. Only the first may go on without the file.
TEST_F(ConfigTest, MissingConfigurationFile) {
    TempDir tree("sync_tree");
    const std::string program = tree.path() + "/P/bin/probe";
    Write_file(tree.path() + "/P/product-info.mf", "product\n");

    // the desktop without a user needs no configuration
    Probe_result client = Run_probe(program, "--load");
    EXPECT_EQ(client.values["rc"], "0") << client.log;
    EXPECT_NE(client.log.find("No configuration file"), std::string::npos) << client.log;
    // The two messages differ on purpose: a tolerated absence is noted as "No configuration file",
    // and the error wording must not appear in the log of a load that succeeded.
    EXPECT_EQ(client.log.find("tavela.conf not found"), std::string::npos);

    // a user, or the server side, requires one
    Probe_result user = Run_probe(program, "--load --user kim");
    EXPECT_EQ(user.values["rc"], "45093");
    EXPECT_EQ(user.values["error"], "tavela.conf not found");
    EXPECT_NE(user.log.find("Sync_config::Load_settings: tavela.conf not found"), std::string::npos) << user.log;
    Probe_result server = Run_probe(program, "--load --server");
    EXPECT_EQ(server.values["rc"], "45093");
}

// The override is expected from the server side only, for the word "token" in either case. Another
// value is ignored with a log line, while an absent variable is passed over without one.
TEST_F(ConfigTest, TokenOverrideFromEnvironment) {
    struct Case {
        const char* name;
        const char* token;  // "unset": not in the environment
        bool server;
        bool overrides;
        const char* ignored_line;  // expected in the log, or null for none
    };
    const Case cases[] = {
        {"token", "token", true, true, nullptr},
        {"TOKEN in upper case", "TOKEN", true, true, nullptr},
        {"yes", "yes", true, false, "Ignoring unknown token override: yes"},
        {"empty", "", true, false, "Ignoring unknown token override: "},
        {"unset", "unset", true, false, nullptr},
        {"client mode ignores it", "token", false, false, nullptr},
    };
    // One tree serves all cases, since only the environment and the mode change and each run
    // starts its log afresh.
    TempDir tree("sync_tree");
    const std::string program = tree.path() + "/P/bin/probe";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Run without --load, so the override has to be in place without a configuration load
        // being asked for.
        Probe_result r = Run_probe(program, c.server ? "--server" : "", c.token);
        if (c.overrides) {
            EXPECT_NE(r.log.find("Token override"), std::string::npos) << r.log;
            EXPECT_EQ(r.values["override authorization_transfer_in_value"], "?allow:token");
            EXPECT_EQ(r.values["override authorization_transfer_out_value"], "?allow:token");
        } else {
            // Uses count, because operator[] would insert the key and could not tell an absent
            // line from an empty value.
            EXPECT_EQ(r.values.count("override authorization_transfer_in_value"), 0u);
        }
        if (c.ignored_line)
            EXPECT_NE(r.log.find(c.ignored_line), std::string::npos) << r.log;
        else
            EXPECT_EQ(r.log.find("Ignoring unknown token override"), std::string::npos) << r.log;
    }
}

TEST_F(ConfigTest, LogDirectoryDivertsTheEngineLog) {
    TempDir tree("sync_tree");
    const std::string logs = tree.path() + "/logs";
    fs::create_directories(logs);
    // No marker is written here, so P is found as the parent of bin, as in the unmarked case of
    // InstallTreePaths.
    const std::string conf = tree.path() + "/P/etc/tavela.conf";
    Write_file(conf,
               std::string(CONF_HEAD) + "<default><mirra_log_dir>" + logs + "</mirra_log_dir></default>" + CONF_TAIL);
    Probe_result r = Run_probe(tree.path() + "/P/bin/probe", "--load --server");
    EXPECT_EQ(r.values["rc"], "0") << r.log;
    EXPECT_EQ(r.values["log"], logs);
    EXPECT_NE(r.log.find("mirra: subsequent log output diverted to " + logs), std::string::npos) << r.log;
    // The notice of the diversion is still in the child's standard error, while the version line
    // must already be in the new file. Together the two checks show on which side of the switch
    // each line falls.
    EXPECT_NE(Read_file(logs + "/mirra.log").find("Mirra version: 3.8.0.163156"), std::string::npos);

    // a directory that does not exist fails the load
    Write_file(conf, std::string(CONF_HEAD) + "<default><mirra_log_dir>" + logs + "/none</mirra_log_dir></default>" +
                         CONF_TAIL);
    // Only the last part of the path is missing, so this also shows that the load does not create
    // the directory. No diversion takes place, and the message is therefore found on standard
    // error.
    Probe_result missing = Run_probe(tree.path() + "/P/bin/probe", "--load --server");
    EXPECT_EQ(missing.values["rc"], "45093");
    EXPECT_EQ(missing.values["error"], "Log directory does not exist");
    EXPECT_NE(missing.log.find("mirra: log directory " + logs + "/none does not exist"), std::string::npos);
}

TEST_F(ConfigTest, ServerLogLevelYieldsToAQuietStart) {
    TempDir tree("sync_tree");
    const std::string conf = tree.path() + "/P/etc/tavela.conf";
    Write_file(conf, std::string(CONF_HEAD) + "<default><mirra_log_level>3</mirra_log_level></default>" + CONF_TAIL);
    Probe_result loud = Run_probe(tree.path() + "/P/bin/probe", "--load --server");
    EXPECT_EQ(loud.values["rc"], "0") << loud.log;
    // The level in the file and the engine's own level are not the same number: 3 in the
    // configuration comes out as 2 here. With --quiet the engine stays at -1 whatever the file
    // says.
    EXPECT_EQ(loud.values["debug_level"], "2");
    // quiet wins over the file's level; the load itself is unchanged
    Probe_result quiet = Run_probe(tree.path() + "/P/bin/probe", "--load --server --quiet");
    EXPECT_EQ(quiet.values["rc"], "0") << quiet.log;
    EXPECT_EQ(quiet.values["debug_level"], "-1");
}

// The specification is read as fields split at ":". In "x:dbstore:Memory" the second field is the
// location and the third the kind, 2. An absent kind counts as 0, and an unknown one fails the
// load after the location has been stored.
TEST_F(ConfigTest, DatabaseSpecification) {
    struct Case {
        const char* spec;
        int32_t rc;
        const char* location;
        int32_t kind;
    };
    const Case cases[] = {
        {"x:dbstore:Memory", 0, "dbstore", 2},
        {"x:dbstore:memory", 0, "dbstore", 2},
        {"x:dbstore:LMS", 0, "dbstore", 1},
        {"x:dbstore:Disk", 0, "dbstore", 0},
        {"x:dbstore:", 0, "dbstore", 0},
        {"x:dbstore", 0, "dbstore", 0},
        {"nocolon", 0, "", 0},
        {"x:dbstore:Tape", SYNC_ERR_CONFIG, "dbstore", 0},
        {"x:D:/db:Disk", SYNC_ERR_CONFIG, "D", 0},  // a location cannot hold a ":"
    };
    // Settings are not reset between cases, so the order matters: "nocolon" comes after cases that
    // stored "dbstore" and shows that a load overwrites the old location instead of leaving it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EXPECT_EQ(Load(Kim_conf(std::string("<mirra_db_spec>") + c.spec + "</mirra_db_spec>")), c.rc) << error_text;
        EXPECT_EQ(Sync_settings::Get().db_location, c.location);
        EXPECT_EQ(Sync_settings::Get().db_kind, c.kind);
        // The values are checked a second time at the database class, because a load has to bring
        // its static storage mode and name in line with the settings record.
        EXPECT_EQ(Sqlite3_SSDB::Storage_mode(), c.kind);
        EXPECT_EQ(Sqlite3_SSDB::Vfs_name(), c.location);
        EXPECT_EQ(error_text, c.rc ? "Unable to parse mirra_db_spec option" : "");
    }
}

TEST_F(ConfigTest, SettingsReadFromTheConfiguration) {
    const std::string xml = Kim_conf(
        "<mirra_connection_timeout_sec>7</mirra_connection_timeout_sec>"
        "<mirra_session_timeout_sec>9</mirra_session_timeout_sec>",
        "<server><db_port>6400</db_port><activity_files_max>12</activity_files_max>"
        "<node_id>n1</node_id><cluster_id>c1</cluster_id></server>"
        "<client><mirra_kvstore_activity_logging>true</mirra_kvstore_activity_logging></client>"
        "<debug><mirra><file_event_log>/tmp/events.log</file_event_log></mirra></debug>");
    ASSERT_EQ(Load(xml), 0) << error_text;
    // A reference to the process-wide record and not a copy, so the checks after the second load
    // read the new values through the same name.
    const Sync_settings& s = Sync_settings::Get();
    // The configuration gives seconds and the settings hold milliseconds: 7 becomes 7000. One
    // connection time-out feeds three settings.
    EXPECT_EQ(s.peer_request_timeout_ms, 7000);
    EXPECT_EQ(s.transfer_connection_timeout_ms, 7000);
    // Follows the connection time-out of 7 seconds despite its name; the session time-out of 9
    // seconds goes to peer_session_timeout_ms alone.
    EXPECT_EQ(s.session_event_timeout_ms, 7000);
    EXPECT_EQ(s.peer_session_timeout_ms, 9000);
    EXPECT_EQ(s.kv_port, 6400);
    EXPECT_EQ(s.activity_files_max, 12u);
    EXPECT_EQ(s.local_node_id, "n1");
    EXPECT_EQ(s.local_cluster_id, "c1");
    EXPECT_EQ(s.file_event_log_path, "/tmp/events.log");
    // client mode: the client's switch decides, the server's does not count
    EXPECT_TRUE(s.activity_logging);

    // nothing configured: the time-outs keep the process's values
    Sync_settings::Get().Reset();
    // Depends on the reset before it: a load without time-outs does not touch them, so the 7000
    // and 9000 of the first load would otherwise still stand.
    ASSERT_EQ(Load(Kim_conf("")), 0) << error_text;
    EXPECT_EQ(s.peer_request_timeout_ms, 30000);
    EXPECT_EQ(s.peer_session_timeout_ms, 10000);
    EXPECT_EQ(s.kv_port, 31415);
    EXPECT_EQ(s.activity_files_max, 100000u);
    EXPECT_FALSE(s.activity_logging);
}

TEST_F(ConfigTest, RefusedOptionSettings) {
    EXPECT_EQ(Load(Kim_conf("<file_system><preserve_xattrs>native</preserve_xattrs></file_system>")), SYNC_ERR_CONFIG);
    EXPECT_EQ(error_text, "preserve-xattrs=native not supported on this platform");

    // The counterpart to the refusal above: "native" is refused for extended attributes but
    // accepted for ACLs, so the two options have to be judged separately.
    EXPECT_EQ(Load(Kim_conf("<file_system><preserve_xattrs>metafile</preserve_xattrs>"
                            "<preserve_acls>native</preserve_acls></file_system>")),
              0)
        << error_text;
    EXPECT_EQ(config->Xattr_mode(), SYNC_XATTR_METAFILE);
    EXPECT_EQ(config->Acl_mode(), SYNC_XATTR_NATIVE);

    EXPECT_EQ(Load(Kim_conf("<transfer><encryption><content_protection_required>true</content_protection_required>"
                            "</encryption></transfer>")),
              SYNC_ERR_CONFIG);
    EXPECT_EQ(error_text, "mirra does not allow content protection");
}

TEST_F(ConfigTest, RefusedOverrideFailsTheLoad) {
    // Without a file the options are a fresh set; an override it refuses
    // fails the load all the same, as it does with a file.
    EXPECT_EQ(Load(Kim_conf("")), 0) << error_text;
    // Never created. Together with a null user this is the client start that may go on without a
    // configuration, so the failure expected below can come only from the override.
    const std::string missing = dir.file("etc/absent.conf");
    // The cast gives both list elements the type const char*; with a bare nullptr the element type
    // could not be deduced.
    for (const char* user : {"kim", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(user ? "with a file" : "without a file");
        Sync_config c("prog", user ? dir.file("etc/tavela.conf").c_str() : missing.c_str(), user, false,
                      Raza_storage_layer());
        ASSERT_EQ(c.Set_override("no_such_option", "1"), 0);  // stored: no option set yet
        std::string text;
        EXPECT_EQ(c.Load_settings(text), SYNC_ERR_CONFIG);
    }
}

TEST_F(ConfigTest, DocrootMapping) {
    // The folder is never created: loading a plain docroot and mapping paths below it work without
    // it being on disk.
    const std::string root = dir.file("data");
    ASSERT_EQ(Load(Kim_conf(Docroot_xml(root))), 0) << error_text;
    ASSERT_TRUE(config->Plain_docroot());
    EXPECT_EQ(config->Plain_docroot_path(), root);
    auto filter = config->Make_symlink_filter();
    EXPECT_TRUE(filter->Docroot_is_constraint());
    EXPECT_EQ(filter->Docroot(), root);

    struct Local_case {
        std::string local;
        int32_t rc;
        std::string wire;
    };
    const Local_case to_wire[] = {
        {root + "/a/b", 0, "/a/b"},
        {root, 0, "/"},
        {root + "/", 0, "/"},
        {dir.file("database/x"), SYNC_ERR_DOCROOT, ""},  // shares the text, not the folder
        {dir.file("other/x"), SYNC_ERR_DOCROOT, ""},
    };
    for (const Local_case& c : to_wire) {
        SCOPED_TRACE(c.local);
        std::string wire;
        EXPECT_EQ(config->Local_path_to_wire(c.local, wire), c.rc);
        // The output is compared on success only; what a refused mapping leaves in it is not fixed
        // by this test.
        if (c.rc == 0) {
            EXPECT_EQ(wire, c.wire);
        }
    }

    struct Wire_case {
        std::string wire;
        int32_t rc;
        std::string local;
    };
    // A "." part is dropped, while ".." is refused even where it would stay inside: "/a/.." would
    // come out at the docroot itself. Backslashes count as separators for this check, and drive
    // letters are refused with or without a leading slash. The entry with a zero byte needs its
    // explicit length of 4, or the string would end at "/a".
    const Wire_case to_local[] = {
        {"/a/b", 0, root + "/a/b"},
        {"a/b", 0, root + "/a/b"},
        {"/", 0, root},
        {"/a/./b", 0, root + "/a/b"},
        {"/../etc", SYNC_ERR_DOCROOT, ""},
        {"/a/../../x", SYNC_ERR_DOCROOT, ""},
        {"/a/..", SYNC_ERR_DOCROOT, ""},
        {"C:/x", SYNC_ERR_DOCROOT, ""},
        {"/C:/x", SYNC_ERR_DOCROOT, ""},
        {"a\\..\\..\\x", SYNC_ERR_DOCROOT, ""},
        {std::string("/a\0b", 4), SYNC_ERR_DOCROOT, ""},
    };
    for (const Wire_case& c : to_local) {
        SCOPED_TRACE(c.wire);
        std::string local;
        EXPECT_EQ(config->Wire_path_to_local(c.wire, local), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(local, c.local);
        }
    }
}

TEST_F(ConfigTest, UriDocrootLeavesPathsAlone) {
    Sync_config uri("prog", nullptr, nullptr, false, Raza_storage_layer());
    // no provider of that scheme is built in: the docroot is parsed, then
    // refused at the look-up
    ASSERT_EQ(uri.Load_docroot("s3://ak:secret@bucket/base/my%20dir"), SYNC_ERR_CONFIG);
    // The failed look-up leaves no provider, but what was parsed before it stays readable: the
    // path with "%20" decoded to a space, and the URI with the secret taken out.
    EXPECT_EQ(uri.Provider(), nullptr);
    EXPECT_FALSE(uri.Plain_docroot());
    EXPECT_EQ(uri.Uri_path(), "/base/my dir");
    EXPECT_EQ(uri.Docroot_uri().find("secret"), std::string::npos) << uri.Docroot_uri();
    std::string out;
    EXPECT_EQ(uri.Local_path_to_wire("/elsewhere/x", out), 0);
    EXPECT_EQ(out, "/elsewhere/x");
    // Mapping applies to a plain docroot only. With a URI both directions return 0 and the text as
    // given, even for "/../x", which DocrootMapping expects to be refused.
    EXPECT_EQ(uri.Wire_path_to_local("/../x", out), 0);
    EXPECT_EQ(out, "/../x");
    EXPECT_FALSE(uri.Make_symlink_filter()->Docroot_is_constraint());
}

TEST_F(ConfigTest, DocrootSecretsNeverLogged) {
    // Raises the engine's level so that its more detailed lines are written too and come under the
    // search for the secret.
    ScopedSyncDebugLevel level(2);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    Sync_config uri("prog", nullptr, nullptr, false, Raza_storage_layer());
    ASSERT_EQ(uri.Load_docroot("s3://ak:secret@bucket/base"), SYNC_ERR_CONFIG);
    std::string out;
    EXPECT_EQ(log.Text().find("secret"), std::string::npos) << log.Text();
    // Proves that the capture was working; on an empty log the search for the secret would succeed
    // without testing anything.
    EXPECT_NE(log.Text().find("Load settings for docroot"), std::string::npos) << log.Text();
}

TEST_F(ConfigTest, EffectiveModeAndDirectories) {
    struct Case {
        const char* elements;
        uint32_t given;
        uint32_t expected;
    };
    // The grant mask is or-ed into the given mode: 0700 with 755 gives 0755, and with 777 gives
    // 0777. A configured create mode replaces the given one and is not widened by the default
    // mask, so 0755 becomes 0700.
    const Case cases[] = {
        {"", 0700, 0755},  // the default grant mask adds 755
        {"<file_system><directory_create_grant_mask>777</directory_create_grant_mask></file_system>", 0700, 0777},
        {"<file_system><directory_create_mode>700</directory_create_mode></file_system>", 0755, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elements);
        ASSERT_EQ(Load(Kim_conf(c.elements)), 0) << error_text;
        EXPECT_EQ(config->Effective_mode(c.given), c.expected);
    }
    // the directory gets the configured mode whatever the process's mask
    // is, and the mask itself stays as it was
    ASSERT_EQ(Load(Kim_conf(cases[1].elements)), 0);
    // umask can be read only by setting it, so a value is set and the old one put back at once.
    const mode_t before = umask(022);
    umask(before);
    const std::string made = dir.file("made");
    // With the grant mask 777 the mode asked for is 0777. Under a common process mask of 022 a
    // plain mkdir would end at 0755, which the check below would catch.
    ASSERT_EQ(config->Create_directory(made, 0700), 0);
    struct stat st;
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    // Masks off the file type bits, which st_mode carries along with the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0777u);
    // Reads the current mask and puts the original back in one call, so the process is left as it
    // was even when the comparison fails.
    const mode_t after = umask(before);
    EXPECT_EQ(after, before);
}

TEST_F(ConfigTest, DocrootProvider) {
    const std::string root = dir.file("data");
    fs::create_directories(root + "/my dir");
    // Five bytes, which is the size both stat calls further down expect.
    Write_file(root + "/my dir/f", "12345");
    struct Case {
        const char* name;
        std::string docroot;
        int32_t rc;
        const char* provider;  // its name, or null for none
        bool plain;
        std::string uri_path;
        const char* logged;  // a line the load writes, or null
    };
    const Case cases[] = {
        {"plain path", root, 0, "file", true, "", nullptr},
        {"file URI", "file://" + root + "/my%20dir", 0, "file", false, root + "/my dir", nullptr},
        {"built-in faux", "faux:///x", 0, "faux", false, "/x", nullptr},
        {"unknown scheme", "nosuch://host/base", SYNC_ERR_CONFIG, nullptr, false, "/base", "Failed to lookup raza"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedSyncDebugLevel level(1);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(Load(Kim_conf(Docroot_xml(c.docroot))), c.rc ? SYNC_ERR_CONFIG : 0) << error_text;
        EXPECT_EQ(config->Plain_docroot(), c.plain);
        EXPECT_EQ(config->Uri_path(), c.uri_path);
        // The manager is needed for URI docroots only. It is ready for the unknown scheme as well,
        // because the failure there comes later, at the look-up.
        EXPECT_EQ(config->Raza_manager_ready(), !c.plain);
        const std::shared_ptr<raza_ctx> provider = config->Provider();
        if (c.logged) {
            EXPECT_TRUE(log.Has(c.logged)) << log.Text();
        }
        if (!c.provider) {
            EXPECT_EQ(provider, nullptr);
            EXPECT_EQ(error_text, "Unable to load docroot");
            // No provider to question; the scoped level and the log capture are still undone on
            // this way out.
            continue;
        }
        ASSERT_NE(provider, nullptr);
        EXPECT_STREQ(provider->name, c.provider);
        if (c.plain) {
            // a direct provider: no docroot of its own, paths used as given
            EXPECT_STREQ(provider->docroot, "");
            tv_stat st{};
            // A direct provider is given the full path on disk. The file URI provider at the end
            // of the test finds the same file as "/f", because it adds the path of its URI itself.
            ASSERT_EQ(raza_file_stat(provider.get(), (root + "/my dir/f").c_str(), &st, RAZA_STAT_FOLLOW, 0), 0);
            EXPECT_EQ(st.size, 5u);
        }
    }
    // the file provider works below the URI's path
    ASSERT_EQ(Load(Kim_conf(Docroot_xml("file://" + root + "/my%20dir"))), 0) << error_text;
    tv_stat st{};
    ASSERT_EQ(raza_file_stat(config->Provider().get(), "/f", &st, RAZA_STAT_FOLLOW, 0), 0);
    EXPECT_EQ(st.size, 5u);
}

TEST_F(ConfigTest, ProviderOptionSetAndOverrides) {
    // Two option sets (the file and a fragment of its conf.d): the one keyed
    // to the file provider applies to a file URI docroot only, and an
    // override still wins over either.
    const std::string root = dir.file("data");
    fs::create_directories(root);
    // A second configuration beside the main file. It is written once and stays the same for all
    // cases, while the main file is rewritten for each docroot.
    Write_file(dir.file("etc/conf.d/provider.conf"),
               Kim_conf("<file_system><directory_create_mode raza_provider=\"file\">700</directory_create_mode>"
                        "</file_system>"));
    const std::string mode = "<file_system><directory_create_mode>750</directory_create_mode></file_system>";
    struct Case {
        const char* name;
        std::string docroot;
        const char* override_mode;  // or null
        uint32_t expected;
    };
    const Case cases[] = {
        {"file URI takes the keyed set", "file://" + root, nullptr, 0700},
        {"plain docroot: no provider filter", root, nullptr, 0750},
        {"the override wins", "file://" + root, "711", 0711},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("etc/tavela.conf");
        Write_file(path, Kim_conf(mode + Docroot_xml(c.docroot)));
        // Built by hand instead of through Load, because the override has to be set between
        // construction and loading.
        config.reset(new Sync_config("prog", path.c_str(), "kim", false, Raza_storage_layer()));
        if (c.override_mode) {
            ASSERT_EQ(config->Set_override("directory_create_mode", c.override_mode), 0);
        }
        ASSERT_EQ(config->Load_settings(error_text), 0) << error_text;
        // One set from the main file and one from the fragment in conf.d.
        EXPECT_EQ(tv_uac_conf_set_count(Sync_settings::Get().conf_set), 2);
        EXPECT_EQ(config->Effective_mode(0755), c.expected);
    }
}

TEST_F(ConfigTest, ReloadKeepsTheOptionSetsSessionsRead) {
    // Access keys of other providers narrow the option set again while
    // earlier sessions still read theirs: no set goes before the record.
    const std::string root = dir.file("data");
    fs::create_directories(root);
    Write_file(dir.file("etc/conf.d/provider.conf"),
               Kim_conf("<file_system><directory_create_mode raza_provider=\"file\">700</directory_create_mode>"
                        "</file_system>"));
    ASSERT_EQ(Load(Kim_conf("<file_system><directory_create_mode>750</directory_create_mode></file_system>" +
                            Docroot_xml(root)),
                   "kim", true),
              0)
        << error_text;
    // This overload takes the docroot from the access key. Its file URI selects the set keyed to
    // the file provider, so the mode goes from 750 to 700.
    ASSERT_EQ(config->Load_settings(Sync_access_key_info{"AK1", "file://" + root}), 0);
    // A borrowed pointer, kept to check after the next key that the set is still alive and later
    // that the same set is used again.
    tv_uac_user_options* file_set = config->User_options();
    EXPECT_EQ(config->Effective_mode(0755), 0700u);
    // The keyed set does not apply to faux, so the mode falls back to the 750 of the main file,
    // read from a different set.
    ASSERT_EQ(config->Load_settings(Sync_access_key_info{"AK2", "faux:///x"}), 0);
    EXPECT_NE(config->User_options(), file_set);
    EXPECT_EQ(config->Effective_mode(0755), 0750u);
    // the set a session of the first key reads is still there
    uint32_t mode = 0;
    EXPECT_EQ(tv_uac_object_get_uint32(reinterpret_cast<tv_uac_object*>(file_set), "directory_create_mode", &mode), 0);
    EXPECT_EQ(mode, 0700u);
    // and serves the next key of its provider
    ASSERT_EQ(config->Load_settings(Sync_access_key_info{"AK3", "file://" + root + "/"}), 0);
    // Equal pointers show that a set is kept per provider and found again, not rebuilt for each
    // key.
    EXPECT_EQ(config->User_options(), file_set);
}

TEST_F(ConfigTest, ProviderReleasedOnReloadAndDestruction) {
    const std::string root = dir.file("data");
    fs::create_directories(root);
    // Declared outside the block so that it outlives the record, which still gives back its
    // provider and manager through the layer while being destroyed.
    Counting_layer layer;
    {
        Sync_config c("prog", nullptr, nullptr, true, layer);
        ASSERT_EQ(c.Load_docroot(root), 0);
        // A weak pointer watches the provider without keeping it alive; a shared one here would
        // hold back the release that is tested next.
        std::weak_ptr<raza_ctx> first = c.Provider();
        ASSERT_FALSE(first.expired());
        // a reload gives the first provider back
        ASSERT_EQ(c.Load_settings(Sync_access_key_info{"AK1", "file://" + root}), 0);
        EXPECT_TRUE(first.expired());
        EXPECT_EQ(layer.freed, 1);
        EXPECT_EQ(layer.managers, 1);
        // a session that holds the provider keeps it past the next reload
        std::shared_ptr<raza_ctx> held = c.Provider();
        ASSERT_EQ(c.Load_docroot(root), 0);
        // The third provider has been made, but the second is still held here, so freed stays at 1
        // until held lets go and it becomes 2.
        EXPECT_EQ(layer.freed, 1);
        tv_stat st{};
        EXPECT_EQ(raza_file_stat(held.get(), "/", &st, RAZA_STAT_FOLLOW, 0), 0);
        held.reset();
        EXPECT_EQ(layer.freed, 2);
        // a failed load leaves no provider behind
        EXPECT_EQ(c.Load_docroot("nosuch://x/y"), SYNC_ERR_CONFIG);
        EXPECT_EQ(c.Provider(), nullptr);
        // The failed look-up made nothing, yet the provider loaded before it was released: three
        // made, three freed.
        EXPECT_EQ(layer.freed, 3);
        ASSERT_EQ(c.Load_docroot(root), 0);
    }
    // the record gave back what it still held
    EXPECT_EQ(layer.made, 4);
    // The fourth provider, loaded last in the block, went back when the record was destroyed.
    EXPECT_EQ(layer.freed, layer.made);
    EXPECT_EQ(layer.managers, 0);
}

// The flag and not the identifier's text decides who is recorded: with true the source is 1 and
// the identity is the key's "AK1", with false the source is 2 and the identity is the text passed
// in.
TEST_F(ConfigTest, AccessKeyIdentity) {
    Sync_config c("prog", nullptr, nullptr, true, Raza_storage_layer());
    const std::string root = dir.file("keyroot");
    Sync_access_key_info key{"AK1", root};
    // an administrator (by the token's claims) keeps the key's identity
    ASSERT_EQ(c.Load_access_key_settings(key, "TAVELA_NODE_ADMIN", true), 0);
    EXPECT_EQ(Sync_settings::Get().identity_source, 1);
    EXPECT_EQ(Sync_settings::Get().identity, "AK1");
    // The key's root has also become the docroot, so a single call settles both identity and
    // folder.
    EXPECT_EQ(c.Plain_docroot_path(), root);
    // the identifier text alone makes nobody an administrator
    ASSERT_EQ(c.Load_access_key_settings(key, "TAVELA_NODE_ADMIN", false), 0);
    EXPECT_EQ(Sync_settings::Get().identity_source, 2);
    EXPECT_EQ(Sync_settings::Get().identity, "TAVELA_NODE_ADMIN");

    Sync_access_key_info empty{"AK2", ""};
    EXPECT_EQ(c.Load_settings(empty), SYNC_ERR_CONFIG);
}

TEST(XpathGetText, Results) {
    static const char kXml[] = "<CONF><a>one</a><a>two</a><b>longer text</b></CONF>";
    xmlDocPtr doc = xmlReadMemory(kXml, static_cast<int>(std::strlen(kXml)), "x.xml", nullptr, 0);
    ASSERT_NE(doc, nullptr);
    // Eight bytes including the closing zero: "two" fits, while "longer text" would need 12 and
    // gives the code for a buffer that is too small.
    char out[8];
    EXPECT_EQ(Xpath_get_text(doc, "//CONF/a", out, sizeof out), 0);
    EXPECT_STREQ(out, "two");  // the last match
    EXPECT_EQ(Xpath_get_text(doc, "//CONF/b", out, sizeof out), 28677);
    // The remaining failures each have their own result: no match gives 2, a malformed expression
    // 28682, and a zero size or a null document 22.
    EXPECT_EQ(Xpath_get_text(doc, "//CONF/c", out, sizeof out), 2);
    EXPECT_EQ(Xpath_get_text(doc, "//CONF/[", out, sizeof out), 28682);
    EXPECT_EQ(Xpath_get_text(doc, "//CONF/a", out, 0), 22);
    EXPECT_EQ(Xpath_get_text(nullptr, "//CONF/a", out, sizeof out), 22);
    xmlFreeDoc(doc);
}

TEST(SyncDebugLine, FlushHonoursTheEngineLevel) {
    ScopedSyncDebugLevel level(1);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    Sync_debug_line line;
    line.Stream() << "first " << 1;
    // A line is written when its level is not above the engine's, so level 1 passes at engine
    // level 1.
    line.Flush(1);
    line.Stream() << "second";
    line.Flush(2);  // above the engine's level: dropped
    line.Stream() << "third";
    // Discards the gathered text, so the Flush(0) that follows, whose level would pass, has no
    // "third" left to write.
    line.Reset();
    line.Flush(0);
    EXPECT_TRUE(log.Has("first 1"));
    EXPECT_FALSE(log.Has("second"));
    EXPECT_FALSE(log.Has("third"));
    std::ostringstream key;
    Print_access_key(key, Sync_access_key_info{"AK9", "/root"});
    // Only the key's identifier is printed; its root stays out of the output.
    EXPECT_EQ(key.str(), "AK9");
}
