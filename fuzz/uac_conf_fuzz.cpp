// The configuration reader fed arbitrary documents: reading into a set with
// root and version checks, legacy moves, decoration, searches with every
// operator, a user's node set, and the fitness of every element with the
// formula language; a second input form evaluates the text as one formula.
// Every search gives its handle back and a set releases cleanly.
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "tv_uac.h"

namespace {

void VisitFitness(xmlNodePtr n, const tv_tree* vars, int depth) {
    for (; n && depth < 40; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        char msg[TV_UAC_FITNESS_MSG];
        int f = tv_uac_element_fitness(n, tv_uac_tree_lookup, vars, tv_uac_get_fitness_functions(), msg, nullptr);
        FUZZ_CHECK(f >= -1 || n->properties);
        VisitFitness(n->children, vars, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    static const bool started = [] { return tv_uac_initialize() == TV_OK; }();
    (void)started;
    if (size > 16384) return 0;
    std::string text = tvfuzz::asText(data, size);
    tv_tree* vars = nullptr;
    TV_IGNORE_RESULT(tv_strtree_create(&vars), "the fuzzer only drives the code; every result is allowed");
    TV_IGNORE_RESULT(tv_strtree_set(vars, "peer_ip", "10.1.2.3:22"),
                     "a variable that cannot be stored is simply not expanded");
    TV_IGNORE_RESULT(tv_strtree_set(vars, "cookie", "goldfish"),
                     "a variable that cannot be stored is simply not expanded");
    TV_IGNORE_RESULT(tv_strtree_set(vars, "classes", "a"), "a variable that cannot be stored is simply not expanded");

    if (!text.empty() && text[0] == '=') {
        int v = 0;
        char msg[TV_UAC_FITNESS_MSG];
        tv_uac_eval_formula(text.c_str() + 1, &v, tv_uac_tree_lookup, vars, tv_uac_get_fitness_functions(), msg);
        TV_IGNORE_RESULT(tv_tree_free(vars, nullptr), "releasing memory or a library: nothing to recover");
        return 0;
    }
    std::string doc = "<" + text;  // always the in-memory form, never a path
    tv_uac_conf_set* set = tv_uac_load_conf_file_set(doc.c_str(), 0);
    if (set) {
        FUZZ_CHECK(tv_uac_conf_set_count(set) == 1);
        const int server = tv_uac_tag_index("server"), name = tv_uac_tag_index("name");
        tv_uac_node_set user = tv_uac_get_user(set, "Alice*", "c?rp", 0);
        free(user);
        user = tv_uac_get_user(set, "CORP\\bob", nullptr, 0);
        free(user);
        tv_uac_node_set all = tv_uac_alloc_root_node(set, server, -1);
        free(all);
        tv_uac_find_text(set->roots, TV_UAC_FLAG_TRIM_USER, TV_UAC_OP_PATTERN_ELEMENT, "x", name, -1);
        const int path[] = {server, tv_uac_tag_index("trunk"), tv_uac_tag_index("id"), -1};
        parse_xml_get_best_matching_node(set->roots, path, vars, tv_uac_get_fitness_functions());
        VisitFitness(set->roots[0], vars, 0);
        FUZZ_CHECK(parse_xml_search_handles_in_use() == 0);
        FUZZ_CHECK(tv_uac_release_conf_file_set(set) == TV_OK);
    }
    TV_IGNORE_RESULT(tv_tree_free(vars, nullptr), "releasing memory or a library: nothing to recover");
    return 0;
}
