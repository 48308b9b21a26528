// Docroot lists and logging settings: the order and the checks of a user's
// docroots with their expanded paths, filters and restrictions, and the
// logging settings chosen for one application class.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tvplatform/tv_path.h"
#include "uac_user_options_fixture.h"

namespace {

// A user entry of "kim" holding the given path elements.
std::string PathsConf(const std::string& paths) {
    // The path elements go straight into the one user entry, so a docroot seen in these tests
    // comes from the argument and not from a default entry.
    return "<CONF version=\"2\"><aaa><realms><realm><users><user><name>kim</name>"
           "<file_system><access><paths>" +
           paths + "</paths></access></file_system></user></users></realm></realms></aaa></CONF>";
}

// A null show_as leaves the element out, while an empty string writes an empty element; the tests
// expect both to be shown as "/". extra is inserted as markup and not escaped, so it can carry
// further child elements such as a filter.
std::string Path(const char* absolute, const char* show_as = nullptr, const std::string& extra = "") {
    std::string p = "<path><absolute>" + std::string(absolute) + "</absolute>";
    if (show_as) p += "<show_as>" + std::string(show_as) + "</show_as>";
    return p + extra + "</path>";
}

// Follows the list in its stored order, since that order is part of what is tested, and takes the
// expanded paths, not the configured ones.
std::vector<std::string> ShownPaths(const tv_uac_docroot* d) {
    std::vector<std::string> out;
    for (; d; d = d->next) out.push_back(d->expanded_show_as);
    return out;
}

class UacDocrootTest : public UacUserTest {
protected:
    // Loads a new configuration on every call, so a test can compare several path lists for the
    // same user.
    tv_uac_user_options* Kim(const std::string& paths) { return User(Load(PathsConf(paths)), "kim"); }
};

TEST_F(UacDocrootTest, OneDriveDocrootTakesEveryDefault) {
    tv_uac_user_options* u = Kim(Path("C:/data"));
    ASSERT_NE(u, nullptr);
    tv_uac_docroot* d = u->docroots;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->next, nullptr);
    EXPECT_STREQ(d->show_as, "");
    EXPECT_STREQ(d->expanded_show_as, "/");  // an empty show_as is the root
    EXPECT_STREQ(d->expanded_absolute, "C:/data");
    EXPECT_STREQ(d->root_separator, "/");
    EXPECT_STREQ(d->filter, "*");
    EXPECT_STREQ(d->filter_copy, "*");
    EXPECT_EQ(d->filter_parts, 1);
    // 0 is "String" in the value list checked at the end of this test, so without a filter_scope
    // the filter is one string and is not split at slashes.
    EXPECT_EQ(d->filter_scope, 0);
    // With flags of 0 or 1, the sum is 4 only when all four permissions are on.
    EXPECT_EQ(d->read_allowed + d->write_allowed + d->dir_allowed + d->reporting_allowed, 4);
    EXPECT_EQ(d->description, nullptr);
    EXPECT_EQ(d->file_restriction, nullptr);
    EXPECT_EQ(tv_uac_object_warnings(&d->base), nullptr);
    EXPECT_EQ(tv_uac_object_warnings(&u->base), nullptr);
    // the docroot class's own table: ten options numbered after the trunk's
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&d->base, &count);
    // Stops the test when the size differs, as the indexes 4 and 9 below would otherwise point at
    // other options or past the table.
    ASSERT_EQ(count, 10u);
    EXPECT_STREQ(form[9].name, "file_restriction");
    EXPECT_STREQ(form[9].quoted_values, "hcn_restriction");
    EXPECT_STREQ(form[4].quoted_values, "\"String:0;Directory:1\"");
}

// Longer shown paths come first, so a walk from the front meets "/a/b" before "/a" and reaches the
// root "/" last. Duplicates are judged on the expanded path without its trailing slash: "/DATA/"
// is the longest text in the third case, yet it is dropped as equal to "/Data", which came first.
TEST_F(UacDocrootTest, OrderedByShownPathWithCaseInsensitiveDuplicatesDropped) {
    struct Case {
        std::string paths;
        std::vector<std::string> shown;
        std::vector<std::string> absolute;
    } cases[] = {
        {Path("C:/b", "/a") + Path("C:/a", "/a/b"), {"/a/b", "/a"}, {"C:/a", "C:/b"}},
        {Path("C:/b", "/a") + Path("C:/a", "/a/b") + Path("C:/r"), {"/a/b", "/a", "/"}, {"C:/a", "C:/b", "C:/r"}},
        // equal lengths keep their order; the later of two equal paths goes
        {Path("C:/1", "/Data") + Path("C:/2", "/xy") + Path("C:/3", "/data") + Path("C:/4", "/DATA/"),
         {"/Data", "/xy"},
         {"C:/1", "C:/2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paths);
        tv_uac_user_options* u = Kim(c.paths);
        ASSERT_NE(u, nullptr);
        EXPECT_EQ(ShownPaths(u->docroots), c.shown);
        // The absolute paths are compared as well, to show that each one moved together with its
        // shown path and that the survivor of a duplicate is the earlier entry.
        std::vector<std::string> abs;
        for (tv_uac_docroot* d = u->docroots; d; d = d->next) abs.push_back(d->expanded_absolute);
        EXPECT_EQ(abs, c.absolute);
    }
}

TEST_F(UacDocrootTest, ListWithoutRootWarnsOnTheDocrootAndTheUser) {
    tv_uac_user_options* u = Kim(Path("C:/b", "/a") + Path("C:/a", "/a/b"));
    ASSERT_NE(u->docroots, nullptr);
    // The warning about the whole list is attached to its first docroot only; the second one has
    // none.
    const tv_uac_warning* first = tv_uac_object_warnings(&u->docroots->base);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->text, "Docroot list has no root (\"/\") show_as member.");
    EXPECT_EQ(first->code, TV_ESRCH);
    EXPECT_EQ(first->severity, 1);
    EXPECT_EQ(tv_uac_object_warnings(&u->docroots->next->base), nullptr);
    // The user gets a warning of its own and then a copy of each docroot's warning, prefixed with
    // the docroot's position counted from 1. The codes differ: the docroot's carries TV_ESRCH,
    // while the user's first carries TV_EDOCROOT.
    EXPECT_EQ(Texts(tv_uac_object_warnings(&u->base)),
              (std::vector<std::string>{"Docroot for kim has no root (\"/\") show_as member",
                                        "(Docroot 1) Docroot list has no root (\"/\") show_as member."}));
    EXPECT_EQ(tv_uac_object_warnings(&u->base)->code, TV_EDOCROOT);
    // a third docroot shown as the root ends both warnings
    tv_uac_user_options* rooted = Kim(Path("C:/b", "/a") + Path("C:/a", "/a/b") + Path("C:/r", ""));
    // The root was given last and stays last, being the shortest path.
    EXPECT_EQ(ShownPaths(rooted->docroots), (std::vector<std::string>{"/a/b", "/a", "/"}));
    EXPECT_EQ(tv_uac_object_warnings(&rooted->docroots->base), nullptr);
    EXPECT_EQ(tv_uac_object_warnings(&rooted->base), nullptr);
}

TEST_F(UacDocrootTest, SingleSlashDocrootWarnsAndIsStillUsed) {
    // The rule of the family's other platform: on this system every local
    // docroot starts with one "/" and so carries the warning.
    tv_uac_user_options* u = Kim(Path("//server/share", "/share") + Path("/data"));
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(ShownPaths(u->docroots), (std::vector<std::string>{"/share", "/"}));
    tv_uac_docroot* local = u->docroots->next;
    EXPECT_STREQ(local->expanded_absolute, "/data");
    EXPECT_STREQ(local->root_separator, "/");
    EXPECT_EQ(Texts(tv_uac_object_warnings(&local->base)),
              (std::vector<std::string>{"Windows does not allow docroots that start with a '/'."}));
    EXPECT_EQ(tv_uac_object_warnings(&local->base)->code, TV_EDOCROOT);
    EXPECT_EQ(tv_uac_object_warnings(&u->docroots->base), nullptr);
    // The 2 is the position in the ordered list, so reordering the docroots changes this text.
    EXPECT_EQ(Texts(tv_uac_object_warnings(&u->base)),
              (std::vector<std::string>{"(Docroot 2) Windows does not allow docroots that start with a '/'."}));
}

TEST_F(UacDocrootTest, ExpansionOfPathsAndItsFailures) {
    // Has to exist before the user is read, because the failed expansions are logged while the
    // docroots are being made.
    LogCapture log;
    tv_uac_user_options* u = Kim(Path("C:/home/$(user)/x/../files", "/$(user)") + Path("C:/$(nosuch)", "/$(nosuch)") +
                                 Path("file:///C:/x//y/./z", "/uri") + Path("relative/dir", "/rel"));
    ASSERT_NE(u, nullptr);
    std::string text = log.Text();
    // An unknown variable is logged and does not remove the docroot; both of its paths simply end
    // up empty.
    EXPECT_NE(text.find("Unable to parse docroot absolute path C:/$(nosuch)."), std::string::npos) << text;
    EXPECT_NE(text.find("Unable to parse docroot show as path /$(nosuch)."), std::string::npos) << text;
    // Keyed by shown path so that the checks do not depend on the order of the list, which goes by
    // path length.
    std::map<std::string, std::pair<std::string, std::string>> by_show_as;
    for (tv_uac_docroot* d = u->docroots; d; d = d->next)
        by_show_as[d->expanded_show_as] = {d->expanded_absolute, d->root_separator};
    // Variables are replaced and the path is then normalised: "C:/home/$(user)/x/../files" becomes
    // "C:/home/kim/x/../files" and then "C:/home/kim/files".
    EXPECT_EQ(by_show_as["/kim"], std::make_pair(std::string("C:/home/kim/files"), std::string("/")));
    // a failed show_as expansion leaves it empty, which makes it the root
    EXPECT_EQ(by_show_as["/"], std::make_pair(std::string(""), std::string("")));
    // a URI keeps its scheme, "://" and the next "/"; the rest is normalised
    EXPECT_EQ(by_show_as["/uri"], std::make_pair(std::string("file:///C:/x/y/z"), std::string("/")));
    // A relative path is neither refused nor made absolute. Its separator stays empty, as nothing
    // in front of the path marks a root.
    EXPECT_EQ(by_show_as["/rel"], std::make_pair(std::string("relative/dir"), std::string("")));
}

TEST_F(UacDocrootTest, HomeComesFromTheAccountThenFromHome) {
    const char* home_env = getenv("HOME");
    struct passwd* pw = getpwuid(geteuid());
    if (!pw || !pw->pw_dir || !home_env) GTEST_SKIP() << "this account has no passwd entry or no HOME";
    // getpwuid returns a pointer to static storage that a later account lookup may overwrite, so
    // the name and the home folder are copied before the library is called.
    std::string own = pw->pw_name;
    // The docroot stands in the default entry, so that it applies to the current account as well
    // as to a name that has no account.
    std::string conf = "<CONF version=\"2\"><default><file_system><access><paths>" + Path("$(home)/data") +
                       "</paths></access></file_system></default></CONF>";
    tv_uac_conf_set* set = Load(conf);
    std::string account_home = pw->pw_dir;
    tv_uac_user_options* mine = User(set, own.c_str());
    // For a name without an account there is no home folder to look up, so $(home) falls back to
    // the HOME variable of the process.
    tv_uac_user_options* nobody = User(set, "no-such-account-zz");
    ASSERT_NE(mine->docroots, nullptr);
    ASSERT_NE(nobody->docroots, nullptr);
    char expected[TV_PATH_MAX];
    // The library normalises the expanded path, so the expected one gets the same treatment; a
    // home folder with a trailing slash, for example, would not match otherwise.
    ASSERT_EQ(tv_path_normalize((account_home + "/data").c_str(), expected, sizeof expected), 0);
    EXPECT_STREQ(mine->docroots->expanded_absolute, expected);
    ASSERT_EQ(tv_path_normalize((std::string(home_env) + "/data").c_str(), expected, sizeof expected), 0);
    EXPECT_STREQ(nobody->docroots->expanded_absolute, expected);
    // a home the tree gives comes first
    Vars vars;
    vars.Set("home", "C:/elsewhere");
    // The account exists and has a home, yet the tree's value is used, which puts the order at
    // tree, account, then environment.
    EXPECT_STREQ(User(set, own.c_str(), vars.tree)->docroots->expanded_absolute, "C:/elsewhere/data");
}

TEST_F(UacDocrootTest, FilterPartsAndRestrictions) {
    // The filter is split at "/" only with the Directory scope, and a leading slash adds no empty
    // part: "a/b/c" has 3 parts and "/a/b" has 2. With the String scope, given or by default, it
    // stays one part whatever slashes it holds.
    struct Case {
        const char* extra;
        int parts;
        const char* filter;
    } cases[] = {
        {"<filter>a/b/c</filter><filter_scope>Directory</filter_scope>", 3, "a/b/c"},
        {"<filter>/a/b</filter><filter_scope>Directory</filter_scope>", 2, "/a/b"},
        {"<filter>a/b/c</filter><filter_scope>String</filter_scope>", 1, "a/b/c"},
        {"<filter>/a/b</filter>", 1, "/a/b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        tv_uac_user_options* u = Kim(Path("C:/d", nullptr, c.extra));
        ASSERT_NE(u->docroots, nullptr);
        EXPECT_EQ(u->docroots->filter_parts, c.parts);
        EXPECT_STREQ(u->docroots->filter_copy, c.filter);
        // Equal text at a different address: the copy can be changed without touching the
        // configured filter.
        EXPECT_NE(u->docroots->filter_copy, u->docroots->filter);  // a copy of its own
    }
    std::string longfilter(700, 'f');
    tv_uac_user_options* l = Kim(Path("C:/d", nullptr, "<filter>" + longfilter + "</filter>"));
    // The copy has limited room, so a filter of 700 characters is cut to its first 519 and not
    // refused.
    EXPECT_EQ(std::string(l->docroots->filter_copy), longfilter.substr(0, 519));

    tv_uac_user_options* r = Kim(Path("C:/d", nullptr,
                                      "<restrictions><restriction>ABC*</restriction>"
                                      "<restriction>Temp*</restriction></restrictions>"
                                      "<read_allowed>false</read_allowed><description> $(user) notes </description>"));
    tv_uac_docroot* d = r->docroots;
    ASSERT_NE(d, nullptr);
    // Restrictions are stored in lower case: "ABC*" becomes "abc*". Code comparing names with them
    // has to use lower case too.
    EXPECT_EQ(Items(d->file_restriction), (std::vector<std::string>{"abc*", "temp*"}));
    EXPECT_EQ(d->read_allowed, 0);
    EXPECT_STREQ(d->description, " kim notes ");  // not trimmed, variables expanded
}

// A docroot made through the class's generic create expands its paths
// against the variables the create was given, and a duplicate keeps the
// original's expanded paths: neither is left with the empty path that would
// stand for the whole file system.
TEST_F(UacDocrootTest, GenericCreateAndDuplicateKeepTheExpandedPaths) {
    tv_uac_user_options* u = Kim(Path("/data/$(user)/files", "/$(user)"));
    ASSERT_NE(u, nullptr);
    ASSERT_NE(u->docroots, nullptr);
    tv_uac_docroot* listed = u->docroots;
    // Sets the reference for the rest of the test: if the listed docroot were already wrong,
    // comparing the others with it would say nothing.
    ASSERT_STREQ("/data/kim/files", listed->expanded_absolute);

    // A node set ends with a null pointer, so one node needs an array of two. The node itself
    // still belongs to the loaded document.
    xmlNodePtr one[2] = {listed->base.first_node, nullptr};
    // Passing the user's variables is what makes $(user) resolve to "kim"; this create call has no
    // user entry from which it could take the name.
    tv_uac_object* made = tv_uac_object_create(&tv_uac_docroot_class, nullptr, nullptr, one, 0, 0, u->base.vars);
    ASSERT_NE(made, nullptr);
    tv_uac_docroot* d = (tv_uac_docroot*)made;
    EXPECT_STREQ("/data/kim/files", d->expanded_absolute);
    EXPECT_STREQ("/kim", d->expanded_show_as);
    EXPECT_STREQ("/", d->root_separator);

    // The duplicate is given no variables, so its expanded paths can only match if they are
    // carried over from the original.
    tv_uac_object* copy = tv_uac_duplicate(&listed->base);
    ASSERT_NE(copy, nullptr);
    tv_uac_docroot* c = (tv_uac_docroot*)copy;
    EXPECT_STREQ("/data/kim/files", c->expanded_absolute);
    EXPECT_STREQ("/kim", c->expanded_show_as);
    EXPECT_STREQ(listed->filter_copy, c->filter_copy);
    EXPECT_EQ(listed->filter_parts, c->filter_parts);
    // The test owns the duplicate and the created object and frees both. The listed docroot
    // belongs to the user options and must not be freed here.
    tv_uac_object_free(copy, 1);
    tv_uac_object_free(made, 1);
}

TEST_F(UacDocrootTest, NoPathElementsGiveNoList) {
    tv_uac_user_options* u = Kim("");
    EXPECT_EQ(u->docroots, nullptr);
    // The warning about a missing root applies only to a list with members; having no docroots at
    // all is accepted silently.
    EXPECT_EQ(tv_uac_object_warnings(&u->base), nullptr);
    EXPECT_EQ(tv_uac_get_docroot_list(nullptr, nullptr, nullptr, nullptr), nullptr);
}

// ---- logging settings ----------------------------------------------------------

class UacLoggingTest : public UacUserTest {
protected:
    // Logging options obtained through Get are freed here, before the base TearDown runs, so tests
    // can drop the pointers they receive.
    void TearDown() override {
        for (tv_uac_logging_options* l : logs) tv_uac_object_free(&l->base, 1);
        UacUserTest::TearDown();
    }
    // Collects every result for TearDown, so a test must not free it as well. Options reached
    // through a user's logging_options do not pass through here and stay with that user. A null
    // result is handed back but not stored.
    tv_uac_logging_options* Get(tv_uac_conf_set* set, const char* cls, const tv_tree* vars = nullptr,
                                xmlNodePtr* nodes = nullptr) {
        tv_uac_logging_options* l = tv_uac_get_logging_options(set, cls, vars, nodes);
        if (l) logs.push_back(l);
        return l;
    }
    std::vector<tv_uac_logging_options*> logs;
};

// Each option is taken from the first matching element that sets it, so one result can mix several
// elements. For "syncd" the first gives level 2 (dbg1) and the directory, and the last gives size
// 20. For "other" the second element's 99 comes before the last one's 20. "websync" matches
// neither "sync*" nor "web", as a pattern covers the whole name, and so keeps the default level 1.
TEST_F(UacLoggingTest, ClassPatternsChooseTheSettings) {
    tv_uac_conf_set* set = Load(R"(<CONF version="2"><logging>
        <log_setting><classes>sync*;web</classes><level>dbg1</level><directory>/var/log/a</directory></log_setting>
        <log_setting><classes>other</classes><level>dbg2</level><log_size>99</log_size></log_setting>
        <log_setting><stats_interval>05:00</stats_interval><log_size>20</log_size></log_setting>
      </logging></CONF>)");
    struct Case {
        const char* cls;
        int level;
        const char* directory;
        uint32_t size;
    } cases[] = {
        {"sync", 2, "/var/log/a", 20},  // the setting without classes applies to every class
        {"syncd", 2, "/var/log/a", 20}, {"web", 2, "/var/log/a", 20}, {"websync", 1, nullptr, 20},
        {"other", 3, nullptr, 99},      {nullptr, 1, nullptr, 20},  // no class name and no variable: the empty text
        {"", 1, nullptr, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls ? c.cls : "(null)");
        tv_uac_logging_options* l = Get(set, c.cls);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->level, c.level);
        EXPECT_STREQ(l->directory, c.directory);
        EXPECT_EQ(l->log_size, c.size);
        // "05:00" is read as minutes and seconds: 5 * 60 = 300. Every row gets it, since it stands
        // in the element without classes.
        EXPECT_EQ(l->stats_interval.sec, 300);
    }
    // a null class name takes the variable "logging_class"
    Vars vars;
    vars.Set("logging_class", "syncd");
    // Level 2 can only come from the element with "sync*", so the variable's "syncd" was used as
    // the class name.
    EXPECT_EQ(Get(set, nullptr, vars.tree)->level, 2);
}

TEST_F(UacLoggingTest, UserSettingsComeBeforeGlobalOnes) {
    // The three sources overlap on purpose: all of them set a level, the default entry and the
    // global settings set a size, and only the global settings have a directory. The merge is done
    // option by option, so one result draws on all three.
    tv_uac_conf_set* set = Load(R"(<CONF version="2">
      <aaa><realms><realm><users><user><name>lee</name>
        <logging><classes>sync</classes><level>dbg2</level></logging>
        <logging_class>sync</logging_class>
      </user></users></realm></realms></aaa>
      <default><logging><level>disable</level><log_size>5</log_size></logging></default>
      <logging><log_setting><level>dbg1</level><directory>/global</directory><log_size>7</log_size></log_setting>
      </logging></CONF>)");
    tv_uac_user_options* u = User(set, "lee");
    ASSERT_NE(u->logging_options, nullptr);
    // 3 is dbg2. The user's pattern "sync" applies because the same entry sets logging_class to
    // "sync".
    EXPECT_EQ(u->logging_options->level, 3);                 // the user's
    EXPECT_EQ(u->logging_options->log_size, 5u);             // the default entry's before the global
    EXPECT_STREQ(u->logging_options->directory, "/global");  // only the global one has it
    EXPECT_STREQ(u->logging_options->classes, "sync");
}

TEST_F(UacLoggingTest, AtMostSixtyThreeElementsCount) {
    std::string xml = "<CONF version=\"2\"><logging>";
    // These elements match the class but set no level, so they use up all 63 places without
    // deciding anything.
    for (int i = 0; i < 63; ++i) xml += "<log_setting><classes>app</classes></log_setting>";
    // the 64th to 70th match too, but are never read
    for (int i = 63; i < 70; ++i) xml += "<log_setting><classes>app</classes><level>dbg2</level></log_setting>";
    xml += "</logging></CONF>";
    tv_uac_conf_set* set = Load(xml);
    tv_uac_logging_options* l = Get(set, "app");
    ASSERT_NE(l, nullptr);
    // 1 is the default level; reading even one element more would give 3.
    EXPECT_EQ(l->level, 1);
    // one fewer in front and the 63rd element is the first with a level
    std::string fewer = "<CONF version=\"2\"><logging>";
    // 62 empty elements put the one with a level in the 63rd place, the last that is read. The
    // pair of cases fixes the limit from both sides.
    for (int i = 0; i < 62; ++i) fewer += "<log_setting><classes>app</classes></log_setting>";
    fewer += "<log_setting><classes>app</classes><level>dbg2</level></log_setting></logging></CONF>";
    EXPECT_EQ(Get(Load(fewer), "app")->level, 3);
}

TEST_F(UacLoggingTest, DefaultsAndBadValues) {
    // A null set is allowed and gives an object holding the defaults, so callers get usable
    // settings without any configuration.
    tv_uac_logging_options* d = Get(nullptr, "anything");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->classes, "*");
    EXPECT_EQ(d->level, 1);
    EXPECT_EQ(d->directory, nullptr);
    EXPECT_EQ(d->stats_interval.sec, 120);
    EXPECT_EQ(d->log_size, 10u);
    tv_uac_conf_set* set =
        Load("<CONF version=\"2\"><logging><log_setting><level>loud</level></log_setting></logging></CONF>");
    tv_uac_logging_options* bad = Get(set, "x");
    // An unknown word does not fail the read: the option keeps its default and the object carries
    // one warning.
    EXPECT_EQ(bad->level, 1);
    EXPECT_EQ(tv_uac_warning_count(tv_uac_object_warnings(&bad->base)), 1u);
    size_t count = 0;
    tv_uac_option_desc* form = tv_uac_get_generic_form(&bad->base, &count);
    ASSERT_EQ(count, 5u);
    // The five options are numbered without a gap, from 393 to 397, so adding an option or
    // changing their order shows up here.
    EXPECT_EQ(form[0].number, 393);
    EXPECT_EQ(form[4].number, 397);
    // This list maps the words of the configuration to the numbers in level, so "dbg1" is 2 and
    // "dbg2" is 3 throughout these tests.
    EXPECT_STREQ(form[1].values, "disable:0;log:1;dbg1:2;dbg2:3");
    EXPECT_STREQ(form[1].quoted_values, "\"disable:0;log:1;dbg1:2;dbg2:3\"");
    // The quoted form here is the bare word TV_NULL, without the quotation marks that surround a
    // real value list.
    EXPECT_STREQ(form[0].quoted_values, "TV_NULL");
}

}  // namespace
