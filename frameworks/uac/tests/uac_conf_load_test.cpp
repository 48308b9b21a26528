// Finding, reading and loading configuration files: the search folders of an
// install tree, root and version acceptance, refused documents, legacy
// moves, aliases, "conf.d" fragments, the set accessors and installing sets.
#include <sys/stat.h>

#include "tvplatform/tv_progdir.h"
#include "uac_conf_fixture.h"

namespace {

// Drives the library's finder and loader over small install trees written below the temporary
// folder, or over XML passed as text. A test lays out files with Write, calls tv_uac_find_conf or
// a load function, and compares the set's count, version and nodes with what it wrote; log lines
// are checked through a LogCapture created before the call. A loaded set is released inside its
// test while the library is still started, unless it was handed to tv_uac_install_conf_set, after
// which the process owns it. Table rows become separate parameterized tests, so no row sees
// another's files.
const char* const kIdx = "tv_uac";  // anything: the executable path's name part

// One row of the folder search table. A name in files that ends in '/' becomes an empty folder,
// any other name a minimal document. The found path is compared only when rc is 0, so rows
// expecting 2 leave expect empty.
struct DiscoveryCase {
    const char* name;
    std::vector<std::string> files;  // relative to the install tree
    std::string expect;              // found path, relative; empty for none
    int rc;
};

class Discovery : public UacTest, public ::testing::WithParamInterface<DiscoveryCase> {};

TEST_P(Discovery, FindsTheFirstFolderInOrder) {
    const DiscoveryCase& c = GetParam();
    for (const std::string& f : c.files) {
        // back() needs a non-empty string, so a row must not list an empty name. The trailing
        // slash is all that tells "a/b/bin/conf.d/" (a folder) from a file.
        if (f.back() == '/')
            std::filesystem::create_directories(tmp.file(f));
        else
            Write(f, "<CONF version=\"2\"/>");
    }
    // The program sits three folders deep, so its own folder, the parent "a/b" and the grandparent
    // "a" all lie inside the temporary tree. Only the path is built; no program file is created,
    // and the lookup must work from the text alone.
    std::string exe = tmp.file(std::string("a/b/bin/") + kIdx);
    std::filesystem::create_directories(tmp.file("a/b/bin"));
    char out[520];
    EXPECT_EQ(tv_uac_find_conf(exe.c_str(), out, sizeof out), c.rc);
    // out starts uninitialised, so it is read only after a reported success.
    if (c.rc == 0) {
        EXPECT_EQ(std::string(out), tmp.file(c.expect));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, Discovery,
    ::testing::Values(
        DiscoveryCase{"bin", {"a/b/bin/tavela.conf", "a/b/bin/etc/tavela.conf"}, "a/b/bin/tavela.conf", 0},
        DiscoveryCase{"bin_etc", {"a/b/bin/etc/tavela.conf", "a/b/tavela.conf"}, "a/b/bin/etc/tavela.conf", 0},
        DiscoveryCase{"parent", {"a/b/tavela.conf", "a/b/etc/tavela.conf"}, "a/b/tavela.conf", 0},
        DiscoveryCase{"parent_etc", {"a/b/etc/tavela.conf", "a/tavela.conf"}, "a/b/etc/tavela.conf", 0},
        DiscoveryCase{"grandparent", {"a/tavela.conf", "a/etc/tavela.conf"}, "a/tavela.conf", 0},
        DiscoveryCase{"grandparent_etc", {"a/etc/tavela.conf"}, "a/etc/tavela.conf", 0},
        DiscoveryCase{"too_far", {"tavela.conf"}, "", 2},
        DiscoveryCase{"only_confd", {"a/b/etc/conf.d/"}, "a/b/etc/tavela.conf", 0},
        DiscoveryCase{"file_beats_confd", {"a/b/bin/conf.d/", "a/etc/tavela.conf"}, "a/etc/tavela.conf", 0},
        DiscoveryCase{"nothing", {}, "", 2}),
    [](const ::testing::TestParamInfo<DiscoveryCase>& i) { return std::string(i.param.name); });

// The finder may succeed with the name of a missing file. The loader then has to log that and
// still read the conf.d folder beside that name, instead of giving no set.
TEST_F(UacTest, OnlyConfdLoadsFragmentsAfterTheMissingFileLine) {
    Write("etc/conf.d/one.conf", "<CONF version=\"2\"><default><name>one</name></default></CONF>");
    Write("etc/conf.d/deeper/two.anything", "<CONF version=\"2\"><default><name>two</name></default></CONF>");
    char path[520];
    ASSERT_EQ(tv_uac_find_conf(tmp.file("etc/prog").c_str(), path, sizeof path), 0);
    LogCapture log;
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(path, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_TRUE(log.Has("conf file " + tmp.file("etc/tavela.conf") + " not found.  Using default settings."));
    EXPECT_EQ(tv_uac_conf_set_count(set), 2);  // a subfolder and any extension count
    // With no main file, the version can only have come from the fragments.
    EXPECT_EQ(tv_uac_conf_version(set), 2);
    tv_uac_release_conf_file_set(set);
}

// A backslash is a character of a folder's name here: the program in
// "in\st/bin" finds the configuration of "in\st" and reads its "conf.d",
// never those of a look-alike "in/st".
TEST_F(UacTest, AnInstallFolderWhoseNameHoldsABackslashIsOneFolder) {
    // The two trees differ in their fragment count so that the set's count shows which one was
    // read: "in\st" gives 1 + 1 = 2 files, the look-alike "in/st" would give 1 + 2 = 3.
    const std::string conf = Write("in\\st/etc/tavela.conf", "<CONF version=\"2\"/>");
    Write("in\\st/etc/conf.d/one.conf", "<CONF version=\"2\"/>");
    Write("in/st/etc/tavela.conf", "<CONF version=\"2\"/>");
    Write("in/st/etc/conf.d/a.conf", "<CONF version=\"2\"/>");
    Write("in/st/etc/conf.d/b.conf", "<CONF version=\"2\"/>");
    std::filesystem::create_directories(tmp.file("in\\st/bin"));
    char found[520];
    ASSERT_EQ(tv_uac_find_conf(tmp.file(std::string("in\\st/bin/") + kIdx).c_str(), found, sizeof found), 0);
    EXPECT_EQ(conf, found);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(tv_uac_conf_set_count(set), 2);  // the file and its one fragment
    tv_uac_release_conf_file_set(set);
}

// A fragment whose path is longer than a path buffer of the library is read
// like any other, not passed over.
TEST_F(UacTest, AFragmentDeepInConfdIsRead) {
    const std::string conf = Write("etc/tavela.conf", "<CONF version=\"2\"/>");
    // Starts with 10 characters and gains 101 per round: six rounds give 616, the seventh 717,
    // which ends the loop. The length comes from nesting because common file systems refuse a
    // single name of more than 255 bytes.
    std::string deep = "etc/conf.d";
    while (deep.size() < 700) deep += "/" + std::string(100, 'd');
    Write(deep + "/deep.conf", "<CONF version=\"2\"/>");
    // Guards the premise: with a shorter path the test would pass without trying the long case.
    ASSERT_GT(tmp.file(deep + "/deep.conf").size(), 700u);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(tv_uac_conf_set_count(set), 2);
    tv_uac_release_conf_file_set(set);
}

TEST_F(UacTest, NoFileAndNoFolderIsAnErrorOfDiscoveryOnly) {
    char out[520];
    // The search climbs two levels above the program's folder, so from "bin" it reaches the folder
    // that holds the temporary tree. A configuration lying there would change this result.
    EXPECT_EQ(tv_uac_find_conf(tmp.file("bin/prog").c_str(), out, sizeof out), 2);
    // Loading by a path that does not exist gives no set: the defaults apply.
    LogCapture log;
    // Unlike a missing file with a conf.d beside it, a missing file in a folder that does not
    // exist leaves nothing to read, so the result is null and not an empty set.
    EXPECT_EQ(tv_uac_load_conf_file_set(tmp.file("missing/tavela.conf").c_str(), 0), nullptr);
    EXPECT_TRUE(log.Has("Error allocating LibXML reader for"));
    EXPECT_TRUE(log.Has("not found.  Using default settings."));
}

TEST_F(UacTest, NothingBesideTheProgramMeansDefaults) {
    // This test program's folder and the ones above it hold no configuration.
    char exe[520], out[520];
    ASSERT_GT(tv_get_module_path_cached(exe, sizeof exe), 0);
    // The result depends on where the test program was built, so the test first asks the finder
    // and skips itself when a configuration is in reach.
    if (tv_uac_find_conf(exe, out, sizeof out) != 2) GTEST_SKIP() << "a configuration lies near the build: " << out;
    LogCapture log;
    // A null path makes the loader look for the file itself; the logged line shows that the search
    // ran and failed.
    EXPECT_EQ(tv_uac_load_conf_file_set(nullptr, 0), nullptr);
    EXPECT_TRUE(log.Has("Unable to find either tavela.conf or a conf.d folder"));
}

TEST(UacPaths, NormalizeMakesAbsolute) {
    struct Case {
        const char* in;
        int rc;
        const char* out;
    };
    // Backslashes become slashes, "." and doubled or trailing slashes go, and "x/.." cancels out.
    // A path without a drive gets a leading "/" and is not joined to the working directory. A
    // drive must be followed by a slash: "C:/x/../y" gives "C:/y", but "C:x" is refused.
    const Case cases[] = {
        {"a\\b/./c", 0, "/a/b/c"},
        {"C:/x/../y", 0, "C:/y"},
        {"/srv//data/", 0, "/srv/data"},
        {"C:x", -1, ""},
    };
    for (const Case& c : cases) {
        char out[520] = "";
        EXPECT_EQ(tv_uac_normalize_path(c.in, out, sizeof out), c.rc) << c.in;
        if (c.rc == 0) {
            EXPECT_STREQ(out, c.out) << c.in;
        }
    }
    // 600 characters cannot fit into the 520 bytes of out; the call must fail and not return a
    // shortened path, which would name another file.
    std::string tooLong(600, 'a');
    char out[520];
    EXPECT_EQ(tv_uac_normalize_path(tooLong.c_str(), out, sizeof out), -1);
}

TEST_F(UacTest, TheHundredAndFirstFileIsRefused) {
    std::string main = Write("etc/tavela.conf", "<CONF version=\"2\"/>");
    // Together with the main file this makes 101 candidates for a set that holds 100. The main
    // file is loaded first, so it is a fragment that gets left out.
    for (int i = 0; i < 100; ++i) Write("etc/conf.d/f" + std::to_string(i) + ".conf", "<CONF version=\"2\"/>");
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(main.c_str(), 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(tv_uac_conf_set_count(set), 100);
    std::string extra = Write("extra.conf", "<CONF version=\"2\"/>");
    EXPECT_EQ(tv_uac_load_additional_conf_file(extra.c_str(), set, 0), 0);
    // Index 99 is the last one with a document. Index 100 stays null even after the extra file was
    // offered, so a full set does not grow.
    EXPECT_EQ(tv_uac_conf_document(set, 99) != nullptr, true);
    EXPECT_EQ(tv_uac_conf_document(set, 100), nullptr);
    tv_uac_release_conf_file_set(set);
}

// One main file and one fragment with the expected outcome. A count of 0 means that the loader
// must return null, and version is then not looked at.
struct AcceptCase {
    const char* name;
    std::string main;
    std::string fragment;
    int count;  // files in the set
    int version;
};

class Acceptance : public UacTest, public ::testing::WithParamInterface<AcceptCase> {};

TEST_P(Acceptance, RootAndVersionRules) {
    const AcceptCase& c = GetParam();
    std::string main = Write("etc/tavela.conf", c.main);
    if (!c.fragment.empty()) Write("etc/conf.d/frag.conf", c.fragment);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(main.c_str(), 0);
    if (c.count == 0) {
        EXPECT_EQ(set, nullptr);
        return;
    }
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(tv_uac_conf_set_count(set), c.count);
    EXPECT_EQ(tv_uac_conf_version(set), c.version);
    tv_uac_release_conf_file_set(set);
}

// The first accepted file that has a version fixes the set's version, and later files must carry
// the same one: main 3 with fragment 2 leaves one file of version 3. A main file without a version
// is accepted and leaves the choice open, so the fragment's 5 becomes the set's. A wrong root
// drops only that file, and the fragment's root may be in lower case. A malformed main file is
// different: it ends the load, so its good fragment is never used.
INSTANTIATE_TEST_SUITE_P(
    Roots, Acceptance,
    ::testing::Values(AcceptCase{"same_version", "<CONF version=\"2\"/>", "<CONF version=\"2\"/>", 2, 2},
                      AcceptCase{"fragment_other_version", "<CONF version=\"3\"/>", "<CONF version=\"2\"/>", 1, 3},
                      AcceptCase{"fragment_lower_case_root", "<CONF version=\"2\"/>", "<conf version=\"2\"/>", 2, 2},
                      AcceptCase{"fragment_without_version", "<CONF version=\"2\"/>", "<CONF/>", 1, 2},
                      AcceptCase{"fragment_other_attribute", "<CONF version=\"2\"/>", "<CONF kind=\"x\"/>", 1, 2},
                      AcceptCase{"fragment_wrong_root", "<CONF version=\"2\"/>", "<settings version=\"2\"/>", 1, 2},
                      AcceptCase{"main_without_version", "<CONF/>", "<CONF version=\"5\"/>", 2, 5},
                      AcceptCase{"main_wrong_root_fragment_first", "<other/>", "<CONF version=\"4\"/>", 1, 4},
                      AcceptCase{"main_malformed_skips_confd", "<CONF version=\"2\"><a></CONF>",
                                 "<CONF version=\"2\"/>", 0, 0}),
    [](const ::testing::TestParamInfo<AcceptCase>& i) { return std::string(i.param.name); });

TEST_F(UacTest, MalformedAndHostileDocumentsAreRefused) {
    // The two DOCTYPE rows are well-formed XML and are refused all the same, with the same log
    // line as the broken ones.
    const char* const bad[] = {
        "<CONF version=\"2\"><default>",                                             // truncated
        "<CONF version=\"2\"><a></b></CONF>",                                        // crossed tags
        "<!DOCTYPE CONF [<!ENTITY x \"boom\">]><CONF version=\"2\">&x;</CONF>",      // internal DTD
        "<!DOCTYPE CONF SYSTEM \"http://127.0.0.1:1/x.dtd\"><CONF version=\"2\"/>",  // outside DTD
        "<CONF version=\"2\">&undeclared;</CONF>",                                   // unknown entity
        "",                                                                          // empty file
    };
    for (const char* text : bad) {
        std::string path = Write("bad.conf", text);
        tv_uac_conf_set set{};
        set.version = -1;
        // A non-null dummy, never dereferenced, so that the null check below proves that the call
        // itself cleared the pointer on failure.
        xmlDocPtr doc = reinterpret_cast<xmlDocPtr>(1);
        // Created anew in each round, as the path and thus the expected line are the same for
        // every row.
        LogCapture log;
        EXPECT_EQ(tv_uac_read_conf_file(path.c_str(), &set, &doc), TV_EXMLPARSER) << text;
        EXPECT_EQ(doc, nullptr) << text;
        EXPECT_TRUE(log.Has("Error reading configuration file " + path + ".  Malformed XML?")) << text;
    }
}

TEST_F(UacTest, ValueTextIsReadWithoutASet) {
    char text[64];
    // The path argument may hold the document itself instead of a file name. The two leading
    // spaces must survive, as the reader does not trim text.
    snprintf(text, sizeof text, "<CONF>%s</CONF>", "  17 kbps");
    xmlDocPtr doc = nullptr;
    ASSERT_EQ(tv_uac_read_conf_file(text, nullptr, &doc), 0);
    EXPECT_EQ(Text(tv_uac_root_element(doc)), "  17 kbps");
    tv_uac_free_tree(doc);
    // Without a set any root is accepted; with one only CONF.
    ASSERT_EQ(tv_uac_read_conf_file("<other>x</other>", nullptr, &doc), 0);
    EXPECT_NE(tv_uac_root_element(doc), nullptr);
    tv_uac_free_tree(doc);
    tv_uac_conf_set set{};
    set.version = -1;
    ASSERT_EQ(tv_uac_read_conf_file("<other>x</other>", &set, &doc), 0);
    // A wrong root is not reported as an error: the call returns 0 but the document has no root
    // element. Code that passes a set has to check the root for null before using it.
    EXPECT_EQ(tv_uac_root_element(doc), nullptr);
    tv_uac_free_tree(doc);
}

TEST_F(UacTest, LegacyElementsMoveAndReplaceTheNewOnes) {
    std::string main = Write("etc/tavela.conf", R"(<CONF version="2">
  <server>
    <watchd>
      <log_level>legacy</log_level>
      <max_snapshots>9</max_snapshots>
    </watchd>
    <watch><log_level>new</log_level></watch>
  </server>
  <default>
    <watchfolderd><raw_options>-x</raw_options></watchfolderd>
  </default>
</CONF>)");
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(main.c_str(), 0);
    ASSERT_NE(set, nullptr);
    const int server = tv_uac_tag_index("server"), watch = tv_uac_tag_index("watch");
    const int watchd = tv_uac_tag_index("watchd"), watchfolderd = tv_uac_tag_index("watchfolderd");
    xmlNodePtr* roots = set->roots;
    // Tag numbers form a path downwards and -1 ends the list; leaving it out would make the
    // variadic call read past its arguments. "legacy" wins here because the moved log_level
    // replaces the existing "new".
    EXPECT_STREQ(tv_uac_find_text(roots, server, watch, tv_uac_tag_index("log_level"), -1), "legacy");
    // Only some children of the old watchd land directly in watch; max_snapshots goes one level
    // deeper, into a watchd below it. The old default/watchfolderd likewise ends up under
    // server/watch.
    EXPECT_STREQ(tv_uac_find_text(roots, server, watch, watchd, tv_uac_tag_index("max_snapshots"), -1), "9");
    EXPECT_STREQ(tv_uac_find_text(roots, server, watch, watchfolderd, tv_uac_tag_index("raw_options"), -1), "-x");
    EXPECT_EQ(parse_xml_get_first_matching_node(roots, nullptr, server, watchd, -1), nullptr);
    EXPECT_EQ(parse_xml_get_first_matching_node(roots, nullptr, tv_uac_tag_index("default"), watchfolderd, -1),
              nullptr);
    tv_uac_release_conf_file_set(set);
}

TEST_F(UacTest, VocabularyAliasesAndUnknownNames) {
    EXPECT_EQ(tv_uac_tag_index("Move_Up_to_Parent"), 0);
    EXPECT_EQ(tv_uac_tag_index("absolute"), 1);
    EXPECT_EQ(tv_uac_tag_index("sync_perc"), TV_UAC_TAG_COUNT - 1);
    EXPECT_EQ(tv_uac_tag_index("exclude"), tv_uac_tag_index("filter"));
    EXPECT_EQ(tv_uac_tag_index("excludes"), tv_uac_tag_index("filters"));
    EXPECT_EQ(tv_uac_tag_index("spandb"), tv_uac_tag_index("spankv"));
    EXPECT_EQ(tv_uac_tag_index("Server"), TV_UAC_TAG_NONE);  // names are case-sensitive
    EXPECT_EQ(tv_uac_tag_index("nonsense"), TV_UAC_TAG_NONE);
    // Going from index to name and back must give the same index, so no two indexes share a name.
    // Aliases such as "exclude" work only from name to index.
    for (int i = 0; i < TV_UAC_TAG_COUNT; ++i) ASSERT_EQ(tv_uac_tag_index(tv_uac_tag_name(i)), i) << i;
    LogCapture log;
    EXPECT_EQ(tv_uac_tag_name(-1), nullptr);
    EXPECT_EQ(tv_uac_tag_name(TV_UAC_TAG_COUNT), nullptr);
    // A far larger index is reported as an attribute index, not a tag index. The text with 376
    // belongs to the call with TV_UAC_TAG_COUNT, so it has to change whenever the vocabulary
    // grows.
    EXPECT_EQ(tv_uac_tag_name(70000), nullptr);
    EXPECT_TRUE(log.Has("UAC XML Tag indexer: Invalid index: -1"));
    EXPECT_TRUE(log.Has("UAC XML Tag indexer: Invalid index: 376"));
    EXPECT_TRUE(log.Has("UAC XML Attribute indexer: Invalid attribute index: 70000"));
}

TEST_F(UacTest, AliasedElementsAreFoundAndUnknownOnesNever) {
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(
        "<CONF version=\"2\"><default><exclude>*.tmp</exclude><mystery>x</mystery></default></CONF>", 0);
    ASSERT_NE(set, nullptr);
    EXPECT_STREQ(tv_uac_find_text(set->roots, tv_uac_tag_index("default"), tv_uac_tag_index("filter"), -1), "*.tmp");
    // The document does hold an unknown element, "mystery", yet asking for TV_UAC_TAG_NONE must
    // not match it; otherwise any misspelt element would answer.
    EXPECT_EQ(tv_uac_find_text(set->roots, 177, TV_UAC_TAG_NONE, -1), nullptr);
    // The unknown element stays in the document.
    xmlNodePtr def = parse_xml_get_first_matching_node(set->roots, nullptr, 177, -1);
    ASSERT_NE(def, nullptr);
    int elements = 0;
    // Adds 1 for an element and 0 for other nodes such as text, giving 2 for exclude and mystery.
    for (xmlNodePtr c = def->children; c; c = c->next) elements += c->type == XML_ELEMENT_NODE;
    EXPECT_EQ(elements, 2);
    tv_uac_release_conf_file_set(set);
}

TEST_F(UacTest, AccessorsCountAndDocumentsInLoadOrder) {
    std::string main = Write("etc/tavela.conf", "<CONF version=\"2\"><default><name>main</name></default></CONF>");
    Write("etc/conf.d/a.conf",
          "<CONF version=\"2\"><debug><mirra><file_event_log>1</file_event_log></mirra></debug></CONF>");
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(main.c_str(), 0);
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(tv_uac_conf_set_count(set), 2);
    xmlDocPtr first = tv_uac_conf_document(set, 0);
    ASSERT_NE(first, nullptr);
    // The set's roots array runs parallel to its documents: entry 0 is the root of the main file,
    // which is loaded before the fragments.
    EXPECT_EQ(xmlDocGetRootElement(first), set->roots[0]);
    EXPECT_NE(tv_uac_conf_document(set, 1), nullptr);
    EXPECT_EQ(tv_uac_conf_document(set, 2), nullptr);
    EXPECT_EQ(tv_uac_conf_document(set, -1), nullptr);
    EXPECT_EQ(tv_uac_conf_set_count(nullptr), 0);
    EXPECT_EQ(tv_uac_conf_document(nullptr, 0), nullptr);
    EXPECT_EQ(tv_uac_conf_version(nullptr), 0);
    tv_uac_release_conf_file_set(set);
}

// The hook takes no arguments, so its counter has to live outside the test, which resets it before
// installing the hook.
int g_hook_calls;
void CountHook() { ++g_hook_calls; }

TEST_F(UacTest, InstallingASecondSetReleasesTheFirst) {
    size_t chunks_before = tv_uac_heap_free_chunk_count();
    tv_uac_conf_set* first = tv_uac_load_conf_file_set("<CONF version=\"2\"><default/></CONF>", 0);
    tv_uac_conf_set* second = tv_uac_load_conf_file_set("<CONF version=\"3\"><default/></CONF>", 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    g_hook_calls = 0;
    tv_uac_set_change_hook(CountHook);
    // From here on the process owns the set. The test must not release it, or it would be freed
    // twice when the next set is installed.
    tv_uac_install_conf_set(first);
    EXPECT_EQ(tv_uac_process_conf_set(), first);
    EXPECT_EQ(tv_uac_current_conf_set(), first);
    // Taken between the two installs, so that the difference of one below comes from releasing the
    // first set alone.
    size_t free_after_first = tv_uac_heap_free_chunk_count();
    tv_uac_install_conf_set(second);
    EXPECT_EQ(tv_uac_process_conf_set(), second);
    EXPECT_EQ(tv_uac_current_conf_set(), second);
    EXPECT_EQ(tv_uac_heap_free_chunk_count(), free_after_first + 1);  // the first set's heap came back
    EXPECT_EQ(g_hook_calls, 2);
    // tv_uac_mgr releases the process set and stops one start.
    ASSERT_EQ(tv_uac_initialize(), TV_OK);
    // The additional start just made balances the one that tv_uac_mgr ends. The fixture's own
    // start stays open for the checks below and for TearDown.
    int count = tv_uac_init_count();
    tv_uac_mgr();
    EXPECT_EQ(tv_uac_init_count(), count - 1);
    EXPECT_EQ(tv_uac_process_conf_set(), nullptr);
    EXPECT_EQ(tv_uac_current_conf_set(), nullptr);
    EXPECT_GE(tv_uac_heap_free_chunk_count(), chunks_before);
    // The hook is process-wide and would otherwise go on being called in later tests.
    tv_uac_set_change_hook(nullptr);
}

}  // namespace
