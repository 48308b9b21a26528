// Speed of the configuration library (built, not run by ctest):
//   build/frameworks/uac/bench/conf_bench [seconds-per-figure]
// 1. Loading a generated configuration of about 2 MB (1,000 users, 100
//    groups, 10 defaults, legacy elements to move) with decoration, beside a
//    bare libxml2 text-reader loop over the same file in the same run, and
//    beside "xmllint --stream --noout" timed as a child process.
// 2. Heap allocations per second beside malloc and free.
// 3. Building one user's node set (the user is in 10 groups): time per build
//    and the elements the searches visit.
#include <libxml/xmlreader.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "TempDir.h"
#include "XmlLintRun.h"
#include "tv_uac.h"

namespace {

std::string Generate() {
    std::string x = "<CONF version=\"2\">\n<aaa><realms><realm><name>corp</name>\n<users>\n";
    for (int u = 0; u < 1000; ++u) {
        x += "<user><name>user" + std::to_string(u) + "</name>";
        for (int g = 0; g < 10; ++g) x += "<name>group" + std::to_string((u + g * 7) % 100) + "</name>";
        x += "<authorization><transfer><in><value>allow</value></in><out><value>allow</value></out></transfer>"
             "</authorization><file_system><access><paths><path><absolute>/data/u" +
             std::to_string(u) +
             "</absolute><read_allowed>true</read_allowed><write_allowed>true</write_allowed>"
             "</path></paths></access><read_block_size>262144</read_block_size><write_block_size>262144"
             "</write_block_size><overwrite>diff</overwrite><resume_suffix>.partial</resume_suffix>"
             "<file_create_mode>0644</file_create_mode><directory_create_mode>0755</directory_create_mode>"
             "</file_system><transfer><in><bandwidth><flow><target_rate><cap>1000000</cap></target_rate>"
             "<min_rate><cap>0</cap></min_rate></flow></bandwidth></in></transfer><description>generated user "
             "with a few settings that a real configuration would carry for each account of the site"
             "</description>";
        for (int p = 0; p < 5; ++p)
            x += "<docroot><absolute>/data/u" + std::to_string(u) + "/share" + std::to_string(p) +
                 "</absolute><show_as>/share" + std::to_string(p) +
                 "</show_as><read_allowed>true</read_allowed><write_allowed>false</write_allowed>"
                 "<dir_allowed>true</dir_allowed></docroot>";
        x += "</user>\n";
    }
    x += "</users>\n<groups>\n";
    for (int g = 0; g < 100; ++g)
        x += "<group><name>group" + std::to_string(g) +
             "</name><file_system><read_block_size>131072</read_block_size></file_system>"
             "<authorization><transfer><in><value>allow</value></in></transfer></authorization></group>\n";
    x += "</groups></realm></realms></aaa>\n";
    for (int d = 0; d < 10; ++d)
        x += "<default><file_system><overwrite>always</overwrite><partial_file_suffix>.p" + std::to_string(d) +
             "</partial_file_suffix></file_system><watchfolderd><raw_options>-v</raw_options></watchfolderd>"
             "</default>\n";
    x += "<server><watchd><log_level>2</log_level><scan_period>30</scan_period></watchd></server>\n</CONF>\n";
    return x;
}

bool BareReader(const std::string& path) {
    xmlTextReaderPtr r = xmlReaderForFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
    if (!r) return false;
    int rc;
    while ((rc = xmlTextReaderRead(r)) == 1) {
    }
    xmlFreeTextReader(r);
    return rc == 0;
}

bool OurLoad(const std::string& path) {
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(path.c_str(), 0);
    if (!set) return false;
    tv_uac_release_conf_file_set(set);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    tv_uac_initialize();
    TempDir dir("uac_bench");
    std::string path = dir.file("tavela.conf");
    std::string xml = Generate();
    std::ofstream(path) << xml;
    double mb = xml.size() / 1e6;

    auto load = benchsupport::compare([&] { return BareReader(path); }, [&] { return OurLoad(path); }, 1);
    double lint = benchsupport::XmllintSeconds(path, 5);
    std::printf("load of %.2f MB (1,000 users, 100 groups, 10 defaults):\n", mb);
    std::printf("  ours (read + legacy moves + decoration) %8.1f MB/s\n", load.ours * mb);
    std::printf("  bare xmlTextReaderRead loop             %8.1f MB/s   ratio %.2f (cpu %.2f)\n", load.reference * mb,
                load.ratio, load.cpuRatio);
    if (lint > 0) std::printf("  xmllint --stream --noout (with start)   %8.1f MB/s\n", mb / lint);

    tv_uac_heap* heap = nullptr;
    std::vector<void*> ptrs(1000);
    auto heapFig = benchsupport::compare(
        [&] {
            for (void*& p : ptrs) p = std::malloc(48);
            for (void* p : ptrs) std::free(p);
            return true;
        },
        [&] {
            tv_uac_heap_create(&heap, nullptr, nullptr);
            for (void*& p : ptrs) p = tv_uac_heap_alloc(heap, 48, 8);
            tv_uac_heap_destroy(&heap);
            return true;
        },
        100);
    std::printf("heap allocations of 48 bytes (freed at once):\n");
    std::printf("  ours %10.2f M/s   malloc+free %10.2f M/s   ratio %.2f (cpu %.2f)\n", heapFig.ours * 1000 / 1e6,
                heapFig.reference * 1000 / 1e6, heapFig.ratio, heapFig.cpuRatio);

    tv_uac_conf_set* set = tv_uac_load_conf_file_set(path.c_str(), 0);
    if (!set) return 1;
    unsigned long long visits0 = parse_xml_search_visits();
    tv_uac_node_set nodes = tv_uac_get_user(set, "user500", nullptr, 0);
    unsigned long long visits = parse_xml_search_visits() - visits0;
    size_t count = 0;
    while (nodes && nodes[count]) ++count;
    std::free(nodes);
    int builds = 0;
    auto t0 = std::chrono::steady_clock::now();
    double took = 0;
    while (took < benchsupport::g_seconds) {
        std::free(tv_uac_get_user(set, "user500", nullptr, 0));
        ++builds;
        took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    std::printf("one user's node set (%zu elements: user, 10 groups, 10 defaults):\n", count);
    std::printf("  %.1f us per build, %llu element visits each\n", took / builds * 1e6, visits);
    tv_uac_release_conf_file_set(set);
    tv_uac_deinitialize();
    return 0;
}
