// Speed of the user and transfer option class (built, not run by ctest):
//   build/frameworks/uac/bench/user_options_bench [seconds-per-figure]
// 1. Creating one user object (its node set, 167 options, variables, trunks,
//    docroots, logging settings) from a generated configuration of about
//    2 MB (1,000 users in 10 groups each, 100 groups, 10 defaults): time per
//    object, beside one "xmllint --stream --noout" parse of the same file
//    timed as a child process in the same run.
// 2. The elements the searches visit per option lookup over one user's node
//    set: with decoration a lookup by name takes one step per path level.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "PairedBench.h"
#include "TempDir.h"
#include "XmlLintRun.h"
#include "tv_uac.h"

namespace {

// The same text results on every run, as all names and numbers come from the loop counters.
// Figures of different runs therefore concern the same input.
std::string Generate() {
    std::string x =
        "<CONF version=\"2\">\n<trunks><trunk><id>5</id><on>true</on></trunk></trunks>\n"
        "<aaa><realms><realm><name>corp</name>\n<users>\n";
    for (int u = 0; u < 1000; ++u) {
        std::string n = std::to_string(u);
        x += "<user><name>user" + n + "</name>";
        // Further name elements of a user are its groups. For a given user the ten numbers differ,
        // since g * 7 stays below 100: user5 is in groups 5, 12, 19 up to 68, and user95 wraps
        // round from 95 to 2.
        for (int g = 0; g < 10; ++g) x += "<name>group" + std::to_string((u + g * 7) % 100) + "</name>";
        x += "<authorization><transfer><in><value>allow</value></in><out><value>allow</value></out></transfer>"
             "<token><life_seconds>3600</life_seconds></token></authorization>"
             "<file_system><access><paths>";
        for (int p = 0; p < 5; ++p)
            x += "<path><absolute>/data/u" + n + "/share" + std::to_string(p) + "</absolute><show_as>/share" +
                 std::to_string(p) + "</show_as><write_allowed>false</write_allowed></path>";
        // One more path without the optional settings, then the rest of the user. The variable
        // defined here is the one that mirra_log_dir refers to as $(site), so creating an object
        // has a substitution to deal with.
        x += "<path><absolute>/data/u" + n +
             "</absolute></path></paths></access><read_block_size>262144</read_block_size>"
             "<overwrite>diff</overwrite><directory_create_mode>0755</directory_create_mode></file_system>"
             "<transfer><in><bandwidth><aggregate><trunk_id>5</trunk_id></aggregate><flow><target_rate>"
             "<cap>1000000</cap></target_rate><policy><default>regular</default></policy></flow></bandwidth></in>"
             "</transfer><variable>site=u" +
             n +
             "</variable><mirra_log_dir>/var/log/$(site)</mirra_log_dir><description>a generated account with the "
             "settings a real site keeps for each of its users: transfer limits, docroots, a trunk and the "
             "logging of the synchronisation program, written out at some length as people do</description>"
             "</user>\n";
    }
    x += "</users>\n<groups>\n";
    // Names run from group0 to group99, the full range of the modulo above, so every membership of
    // a user finds its group.
    for (int g = 0; g < 100; ++g)
        x += "<group><name>group" + std::to_string(g) +
             "</name><file_system><write_block_size>131072</write_block_size></file_system>"
             "<session_timeout_sec>90</session_timeout_sec></group>\n";
    x += "</groups></realm></realms></aaa>\n";
    // The defaults differ only in the suffix, .p0 to .p9; all ten are part of each user's node
    // set.
    for (int d = 0; d < 10; ++d)
        x += "<default><file_system><partial_file_suffix>.p" + std::to_string(d) +
             "</partial_file_suffix></file_system><raza><max_mem>1048576</max_mem></raza>"
             "<logging><classes>sync</classes><level>dbg1</level></logging></default>\n";
    x += "<logging><log_setting><classes>*</classes><log_size>20</log_size></log_setting></logging>\n</CONF>\n";
    return x;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    tv_uac_initialize();
    TempDir dir("uac_user_bench");
    std::string path = dir.file("tavela.conf");
    std::string xml = Generate();
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before it is loaded and before xmllint reads it.
    std::ofstream(path) << xml;
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(path.c_str(), TV_UAC_LOAD_NO_CONFD);
    if (!set) {
        std::fprintf(stderr, "the generated configuration did not load\n");
        return 1;
    }

    // 1. objects per second, in slices beside the reference's slices
    int next = 0;
    char name[32];
    auto create = [&] {
        // Goes through user0 to user999 and starts over, so successive objects come from different
        // places in the file and not from one entry again and again.
        std::snprintf(name, sizeof name, "user%d", next++ % 1000);
        tv_uac_user_options* u = tv_uac_get_user_options(nullptr, set, name, nullptr);
        // Every generated user has paths, so an object without docroots is a failed creation and
        // ends the program.
        if (!u || !u->docroots) return false;
        tv_uac_object_free(&u->base, 1);
        return true;
    };
    // Zero or less means that no time could be had from xmllint; the report then says that it is
    // not available.
    double lint = benchsupport::XmllintSeconds(path, 3);
    double ours_time = 0;
    long ours_count = 0;
    // The time is checked only between batches of 50 objects, so the loop runs over its limit by
    // up to one batch. Only the inside of a batch goes into ours_time.
    for (auto t0 = std::chrono::steady_clock::now();
         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < 2 * benchsupport::g_seconds;) {
        auto s = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i)
            if (!create()) return 1;
        ours_time += std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
        ours_count += 50;
    }
    double lint_after = benchsupport::XmllintSeconds(path, 3);
    // xmllint runs before and after our loop, and the mean evens out a machine that changed speed
    // meanwhile: 20 ms and 24 ms give 22 ms. If one of the runs gave no time, the first value
    // stays as it is.
    if (lint > 0 && lint_after > 0) lint = (lint + lint_after) / 2;
    double per_object = ours_time / ours_count;
    std::printf("User option objects from a %.1f MB configuration (1,000 users, 100 groups, 10 defaults):\n",
                xml.size() / 1e6);
    std::printf("  ours: one user object                    %8.1f us\n", per_object * 1e6);
    // Objects per parse is the quotient of the two times: a parse of 20 ms beside 100 us per
    // object gives 200.
    if (lint > 0)
        std::printf("  xmllint --stream --noout of the file     %8.1f us   (%.0f objects per parse)\n", lint * 1e6,
                    lint / per_object);
    else
        std::printf("  xmllint --stream --noout: not available\n");

    // 2. visits per option lookup over one user's node set (1 user entry,
    // 10 groups, 10 defaults)
    tv_uac_node_set nodes = tv_uac_get_user(set, "user500", nullptr, 0);
    int entries = 0;
    // The node set is an array that ends with a null pointer, and a null array stands for no
    // match; the loop allows for both.
    for (xmlNodePtr* n = nodes; n && *n; ++n) ++entries;
    // The counter runs on through the whole process, so each figure is the difference of two
    // readings with nothing else searched in between.
    unsigned long long before = parse_xml_search_visits();
    int levels = 0, lookups = 0;
    for (size_t i = 0; i < TV_UAC_USER_OPTION_COUNT; ++i) {
        const tv_uac_option_def* def = &tv_uac_user_defs[i];
        // Options without a path are not searched for in the tree and would lower the average, so
        // they count neither as lookups nor as levels.
        if (!def->path) continue;
        for (const int* p = def->path; *p != TV_UAC_PATH_END; ++p) ++levels;
        xmlNodePtr found = nullptr;
        tv_uac_find_option_node(def->path, nodes, &found, nullptr, nullptr);
        ++lookups;
    }
    unsigned long long visits = parse_xml_search_visits() - before;
    std::printf("Option lookups over one node set of %d entries: %d lookups, %d path levels\n", entries, lookups,
                levels);
    // With 150 visits, 60 lookups and 120 levels this prints 2.50 per lookup and 1.25 per level.
    std::printf("  element visits per lookup                %8.2f   (%.2f per path level)\n", double(visits) / lookups,
                double(visits) / levels);
    // Frees the array alone; the elements belong to the set, which is used again just below.
    free(nodes);

    before = parse_xml_search_visits();
    // Unlike the count above, this one includes finding the user, its groups and the defaults as
    // well as the options.
    tv_uac_user_options* u = tv_uac_get_user_options(nullptr, set, "user500", nullptr);
    std::printf("  element visits of one whole object       %8llu\n", parse_xml_search_visits() - before);
    // The object goes before the set it was read from, and the library is shut down last.
    tv_uac_object_free(&u->base, 1);
    tv_uac_release_conf_file_set(set);
    tv_uac_deinitialize();
    return 0;
}
