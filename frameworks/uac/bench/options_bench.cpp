// Speed of option values and objects (built, not run by ctest):
//   build/frameworks/uac/bench/options_bench [seconds-per-figure]
// 1. "time" and "bps" texts parsed per second, beside strtoull over the same
//    digits in the same run.
// 2. Copying an object with every option set (a string list of 200 items
//    among them): the direct copy beside the copy through the object's XML
//    text loaded again as a configuration, in microseconds per copy.
// 3. Serialising that object, in MB/s.
#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PairedBench.h"
#include "uac_options_class.h"

namespace {

// A call of the benchmark parses the whole array once, so one figure mixes all these spellings and
// no single form decides it.
const char* const kTimes[] = {"01:23:45", "2d 01:00:00", "1h 30m", "90", "500ms", "3w 2d 1s"};
const char* const kBps[] = {"100K", "1T 2G 3M 4K 5B", "750", "45m", "10G", "64k"};

// The digits of each text, for the reference.
std::vector<std::string> DigitsOf(const char* const* texts, size_t n) {
    // The order of the texts is kept and everything but digits is dropped: "1h 30m" becomes "130"
    // and "2d 01:00:00" becomes "2010000". The reference therefore reads the same digits without
    // any of the unit handling.
    std::vector<std::string> out;
    for (size_t i = 0; i < n; ++i) {
        std::string d;
        for (const char* p = texts[i]; *p; ++p)
            if (*p >= '0' && *p <= '9') d += *p;
        out.push_back(d);
    }
    return out;
}

// Results are added to a volatile variable so that the compiler cannot drop the parsing as having
// no effect.
volatile unsigned long long g_sink;

// The caller owns the object and gives it back with tv_uac_object_free. It is built once and then
// serves both the copying and the serialising figures.
tv_uac_object* FullObject() {
    tv_uac_object* o = tv_uac_object_create(FixtureClass(), nullptr, nullptr, nullptr, 0, 0, nullptr);
    // The table below keeps a bare pointer into this string, so it must be complete before the
    // table is set up and must live until the loop over the table ends.
    std::string items;
    for (int i = 0; i < 200; ++i) items += "<item>/data/share/item-" + std::to_string(i) + "</item>";
    const char* sets[][2] = {{"policy", "low"},
                             {"enabled", "on"},
                             {"cache", "64"},
                             {"mode", "640"},
                             {"interval", "2d 01:00:00"},
                             {"rate", "45M"},
                             {"ratio", "0.75"},
                             {"node", "12"},
                             {"buffers", "16"},
                             {"events", "100000"},
                             {"suffix", ".partial-download"},
                             {"suffix_extra", ".x"},
                             {"note", "a longer note about this account & its settings"},
                             {"url", "https://example.invalid/path"},
                             {"filters", items.c_str()},
                             {"capacity",
                              "<schedule format=\"ranges\">start=8 end=18 days=mon-fri capacity=100;"
                              "start=18 end=8 days=mon-fri capacity=500;start=0 end=24 days=sat,sun "
                              "capacity=1000</schedule>"},
                             {"ports", "33001:33100"}};
    // A refused option is reported by name and the loop carries on, so the object may hold fewer
    // options than the table lists; stderr then tells which are absent from the figures.
    for (auto& s : sets)
        if (tv_uac_set_member(o, s[0], s[1], nullptr) != TV_OK) std::fprintf(stderr, "set %s failed\n", s[0]);
    return o;
}

// The copy through XML: serialise, wrap, load as a set, create from it.
bool CopyThroughXml(tv_uac_object* o) {
    char* xml = tv_uac_serialize_to_xml(o, "", "", 0, nullptr);
    if (!xml) return false;
    // The loader tells text from a path by the leading "<", so the wrapper must start with it. The
    // options go inside a default element because that is the element looked up below.
    std::string conf = std::string("<CONF version=\"2\"><default>") + xml + "</default></CONF>";
    free(xml);
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(conf.c_str(), TV_UAC_LOAD_NO_CONFD);
    if (!set) return false;
    // The path has a single level and -1 closes the argument list. The result is an allocated
    // array whose elements still belong to the set.
    tv_uac_node_set nodes = tv_uac_alloc_root_node(set, tv_uac_tag_index("default"), -1);
    tv_uac_object* copy = tv_uac_object_create(FixtureClass(), nullptr, set, nodes, 0, 0, nullptr);
    bool ok = copy != nullptr;
    // The set goes last, since the node array points into its documents. Freeing the array
    // releases only the pointers.
    tv_uac_object_free(copy, 1);
    free(nodes);
    tv_uac_release_conf_file_set(set);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) benchsupport::g_seconds = std::atof(argv[1]);
    tv_uac_initialize();

    // Both counts are 6. They are needed again when printing, because compare counts calls and a
    // call handles all texts of its array.
    const size_t nt = sizeof kTimes / sizeof kTimes[0], nb = sizeof kBps / sizeof kBps[0];
    std::vector<std::string> td = DigitsOf(kTimes, nt), bd = DigitsOf(kBps, nb);
    // The first function is the reference and the second is ours; exchanging them would turn the
    // ratio upside down.
    auto times = benchsupport::compare(
        [&] {
            for (const std::string& d : td) g_sink = g_sink + std::strtoull(d.c_str(), nullptr, 10);
            return true;
        },
        [&] {
            for (size_t i = 0; i < nt; ++i) {
                tv_uac_time t;
                // One text that does not parse fails the whole call, so a rate is not reported for
                // work that was only partly done.
                if (tv_uac_time_from_string(kTimes[i], &t, nullptr) != TV_OK) return false;
                g_sink = g_sink + (unsigned)t.sec;
            }
            return true;
        },
        1000);
    auto bps = benchsupport::compare(
        [&] {
            for (const std::string& d : bd) g_sink = g_sink + std::strtoull(d.c_str(), nullptr, 10);
            return true;
        },
        [&] {
            for (size_t i = 0; i < nb; ++i) {
                uint64_t v;
                if (tv_uac_bps_from_string(kBps[i], &v, nullptr, 0) != TV_OK) return false;
                g_sink = g_sink + v;
            }
            return true;
        },
        1000);
    std::printf("texts parsed (6 kinds each, per second):\n");
    // Calls per second times the texts per call: 2,000,000 calls/s with 6 texts each are shown as
    // 12.00 M/s.
    std::printf("  time  ours %8.2f M/s   strtoull on its digits %8.2f M/s   ratio %.2f (cpu %.2f)\n",
                times.ours * nt / 1e6, times.reference * nt / 1e6, times.ratio, times.cpuRatio);
    std::printf("  bps   ours %8.2f M/s   strtoull on its digits %8.2f M/s   ratio %.2f (cpu %.2f)\n",
                bps.ours * nb / 1e6, bps.reference * nb / 1e6, bps.ratio, bps.cpuRatio);

    tv_uac_object* o = FullObject();
    // Here the slow way through XML is the reference, so the ratio tells how many times faster the
    // direct copy is.
    auto dup = benchsupport::compare([&] { return CopyThroughXml(o); },
                                     [&] {
                                         tv_uac_object* c = tv_uac_duplicate(o);
                                         tv_uac_object_free(c, 1);
                                         return c != nullptr;
                                     },
                                     20);
    std::printf("copy of an object with every option set:\n");
    // A rate becomes a duration by division: 50,000 copies per second are 20 us each.
    std::printf("  direct %8.2f us   through its XML text %8.2f us   ratio %.2f (cpu %.2f)\n", 1e6 / dup.ours,
                1e6 / dup.reference, dup.ratio, dup.cpuRatio);

    char* xml = tv_uac_serialize_to_xml(o, "", "  ", 0, nullptr);
    std::string text = xml ? xml : "";
    free(xml);
    // Size of one serialised text in millions of bytes. It is taken once, since the object does
    // not change between the calls below.
    double mb = text.size() / 1e6;
    // reference: libxml2 writing the same elements from a parsed tree
    std::string wrapped = "<CONF>" + text + "</CONF>";
    // An XML document needs exactly one root, which the CONF wrapper supplies whatever the
    // serialiser wrote at its top level. The length is passed, so the parser does not depend on a
    // terminator.
    xmlDocPtr doc = xmlReadMemory(wrapped.data(), (int)wrapped.size(), nullptr, nullptr, 0);
    // Each dump stores its length here. The reference's MB/s uses this length and not ours,
    // because libxml2 adds the declaration and the wrapper to what it writes.
    int dumped = 0;
    auto ser = benchsupport::compare(
        [&] {
            xmlChar* out = nullptr;
            xmlDocDumpMemory(doc, &out, &dumped);
            xmlFree(out);
            return out != nullptr;
        },
        [&] {
            char* x = tv_uac_serialize_to_xml(o, "", "  ", 0, nullptr);
            free(x);
            return x != nullptr;
        },
        20);
    // The reference function works on this tree by capture, so it can be freed only once compare
    // has returned.
    xmlFreeDoc(doc);
    std::printf("serialisation of that object (%.1f KB of XML):\n", mb * 1000);
    std::printf("  ours %8.1f MB/s   libxml2 writing the parsed text %8.1f MB/s   ratio %.2f (cpu %.2f)\n",
                ser.ours * mb, ser.reference * dumped / 1e6, ser.ratio, ser.cpuRatio);
    tv_uac_object_free(o, 1);
    tv_uac_deinitialize();
    return 0;
}
