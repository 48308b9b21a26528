// Search paths over decorated trees (operators, flags, moving up, depth,
// best match by fitness), the fitness formula language and functions, and a
// user's node set (exact, domain and pattern entries, groups, defaults).
#include <atomic>
#include <thread>

#include "tvplatform/tv_tree.h"
#include "uac_conf_fixture.h"

namespace {

int T(const char* name) { return tv_uac_tag_index(name); }

const char* kUsers = R"(<CONF version="2">
  <aaa><realms>
    <realm><name>corp</name>
      <users>
        <user><name>alice</name><name>staff</name><value>alice-own</value></user>
        <user><name>CORP\Bob</name><value>bob-domain</value></user>
        <user><name>CORP\Malice</name><value>malice</value></user>
        <user><name>a*</name><value>star-user</value></user>
        <user><name>*</name><value>any-1</value></user>
        <user><name>*</name><value>any-2</value></user>
      </users>
      <groups>
        <group><name>staff</name><name>people</name><value>staff-group</value></group>
        <group><name>people</name><name>staff</name><value>people-group</value></group>
      </groups>
    </realm>
    <realm><name>lab</name>
      <users><user><name> Carol </name><value>carol-lab</value></user></users>
    </realm>
  </realms></aaa>
  <default><value>default-1</value></default>
</CONF>)";

std::vector<std::string> Values(tv_uac_node_set nodes) {
    std::vector<std::string> out;
    for (xmlNodePtr* n = nodes; n && *n; ++n) {
        xmlNodePtr one[2] = {*n, nullptr};
        const char* v = tv_uac_find_text(one, T("value"), -1);
        out.push_back(v ? v : "?");
    }
    return out;
}

class UacSearch : public UacTest {
protected:
    void SetUp() override {
        UacTest::SetUp();
        set = tv_uac_load_conf_file_set(kUsers, 0);
        ASSERT_NE(set, nullptr);
    }
    void TearDown() override {
        EXPECT_EQ(parse_xml_search_handles_in_use(), 0u);  // every search gave its handle back
        tv_uac_release_conf_file_set(set);
        UacTest::TearDown();
    }
    std::vector<std::string> User(const char* name, const char* realm = nullptr) {
        tv_uac_node_set nodes = tv_uac_get_user(set, name, realm, 0);
        std::vector<std::string> v = Values(nodes);
        free(nodes);
        return v;
    }
    tv_uac_conf_set* set = nullptr;
};

using V = std::vector<std::string>;

TEST_F(UacSearch, UserNodeSets) {
    // exact entries first, then groups (transitive, no repeats), then defaults
    EXPECT_EQ(User("alice"), (V{"alice-own", "staff-group", "people-group", "default-1"}));
    EXPECT_EQ(User("  ALICE "), (V{"alice-own", "staff-group", "people-group", "default-1"}));
    // the domain step, case ignored
    EXPECT_EQ(User("bob"), (V{"bob-domain", "default-1"}));
    // only the first pattern entry; "CORP\Malice" does not serve "lice"
    // (the "*" entry's own name serves as a group pattern too: every group)
    EXPECT_EQ(User("lice"), (V{"any-1", "staff-group", "people-group", "default-1"}));
    // a user whose name holds pattern characters matches only itself
    EXPECT_EQ(User("a*"), (V{"star-user", "default-1"}));
    EXPECT_EQ(User("anna"), (V{"star-user", "default-1"}));
    // a named realm with a domain name does not try the domain step
    EXPECT_EQ(User("CORP\\bob", "corp"), (V{"bob-domain", "default-1"}));
    EXPECT_EQ(User("carol", "lab"), (V{"carol-lab", "default-1"}));
    EXPECT_EQ(User("carol", "corp"), (V{"any-1", "staff-group", "people-group", "default-1"}));
    EXPECT_EQ(User(nullptr), (V{"default-1"}));
}

TEST_F(UacSearch, DomainStepNeedsTheWholeNameAfterABackSlash) {
    EXPECT_EQ(User("malice"), (V{"malice", "default-1"}));
    EXPECT_EQ(User("alice"), (V{"alice-own", "staff-group", "people-group", "default-1"}));
    // "CORP\Malice" never serves "alice" even without an own entry
    tv_uac_conf_set* only = tv_uac_load_conf_file_set(R"(<CONF version="2"><aaa><realms><realm><users>
        <user><name>CORP\Malice</name><value>malice</value></user>
        <user><name>CORP\?lice</name><value>question</value></user>
      </users></realm></realms></aaa></CONF>)",
                                                      0);
    ASSERT_NE(only, nullptr);
    EXPECT_EQ(tv_uac_get_user(only, "alice", nullptr, 0), nullptr);
    tv_uac_node_set q = tv_uac_get_user(only, "?lice", nullptr, 0);
    EXPECT_EQ(Values(q), (V{"question"}));
    free(q);
    tv_uac_release_conf_file_set(only);
}

TEST_F(UacTest, NodeSetWithoutAaaAndTheGrowingTable) {
    tv_uac_conf_set* s = tv_uac_load_conf_file_set("<CONF version=\"2\"><default><value>d</value></default></CONF>", 0);
    ASSERT_NE(s, nullptr);
    tv_uac_node_set n = tv_uac_get_user(s, "anyone", nullptr, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(Values(n), (V{"d"}));
    free(n);
    tv_uac_release_conf_file_set(s);
    EXPECT_EQ(tv_uac_get_user(nullptr, "x", nullptr, 0), nullptr);
    // A user in 100 groups keeps them all.
    std::string xml =
        "<CONF version=\"2\"><aaa><realms><realm><users><user><name>u</name><name>g*</name></user>"
        "</users><groups>";
    for (int i = 0; i < 100; ++i) xml += "<group><name>g" + std::to_string(i) + "</name></group>";
    xml += "</groups></realm></realms></aaa></CONF>";
    s = tv_uac_load_conf_file_set(xml.c_str(), 0);
    ASSERT_NE(s, nullptr);
    n = tv_uac_get_user(s, "u", nullptr, 0);
    size_t count = 0;
    while (n && n[count]) ++count;
    EXPECT_EQ(count, 101u);
    free(n);
    tv_uac_release_conf_file_set(s);
}

TEST_F(UacSearch, OperatorsAndFlags) {
    struct Case {
        int flags;
        int op;
        const char* arg;
        V expect;
    };
    const Case cases[] = {
        {0, TV_UAC_OP_EXACT, "corp", {"corp"}},
        {0, TV_UAC_OP_EXACT, "CORP", {}},
        {TV_UAC_FLAG_LOWER, TV_UAC_OP_EXACT, "CORP", {"corp"}},
        {0, TV_UAC_OP_PATTERN_ARG, "*", {"corp", "lab"}},
        {0, TV_UAC_OP_PATTERN_ARG, "l?b", {"lab"}},
        {0, TV_UAC_OP_PATTERN_ELEMENT, "lab", {"lab"}},
        {TV_UAC_FLAG_TRIM, TV_UAC_OP_EXACT, "  lab\t", {"lab"}},
        {0, TV_UAC_OP_EXACT, " lab", {}},
    };
    for (const Case& c : cases) {
        std::vector<int> codes = {T("aaa"), T("realms"), T("realm")};
        V got;
        parse_xml_search* h = nullptr;
        xmlNodePtr n = c.flags ? parse_xml_get_first_matching_node(set->roots, &h, T("aaa"), T("realms"), T("realm"),
                                                                   c.flags, c.op, c.arg, T("name"), -1)
                               : parse_xml_get_first_matching_node(set->roots, &h, T("aaa"), T("realms"), T("realm"),
                                                                   c.op, c.arg, T("name"), -1);
        for (; n; n = parse_xml_get_next_matching_node(h, nullptr)) got.push_back(Text(n));
        if (h) parse_xml_free_search_handle(h);
        EXPECT_EQ(got, c.expect) << c.arg;
    }
    // numbers: the element text and the argument compared as numbers
    tv_uac_conf_set* nums = tv_uac_load_conf_file_set(
        "<CONF><default><port>0x10</port></default><default><port>16 </port></default>"
        "<default><port>020</port></default><default><port>x</port></default></CONF>",
        0);
    ASSERT_NE(nums, nullptr);
    int found = 0;
    parse_xml_search* h = nullptr;
    for (xmlNodePtr n =
             parse_xml_get_first_matching_node(nums->roots, &h, T("default"), TV_UAC_OP_NUMBER, "16", T("port"), -1);
         n; n = parse_xml_get_next_matching_node(h, nullptr))
        ++found;
    if (h) parse_xml_free_search_handle(h);
    EXPECT_EQ(found, 3);
    tv_uac_release_conf_file_set(nums);
}

TEST_F(UacSearch, UpFirstEmptyPathAndRealmFilter) {
    // users of the realm named corp only
    V names;
    parse_xml_search* h = nullptr;
    for (xmlNodePtr n = tv_uac_conf_find_first(set, &h, T("aaa"), T("realms"), T("realm"), TV_UAC_OP_EXACT, "corp",
                                               T("name"), TV_UAC_TAG_UP, T("users"), T("user"), T("name"), -1);
         n; n = tv_uac_conf_find_next(h))
        names.push_back(Text(n));
    if (h) parse_xml_free_search_handle(h);
    EXPECT_EQ(names.size(), 7u);  // alice, staff, Bob, Malice, a*, *, *
    EXPECT_EQ(names.front(), "alice");
    // the empty path gives the starting elements themselves
    xmlNodePtr three[4] = {set->roots[0], set->roots[0], set->roots[0], nullptr};
    h = nullptr;
    int n = 0;
    for (xmlNodePtr m = parse_xml_get_first_matching_node(three, &h, -1); m;
         m = parse_xml_get_next_matching_node(h, nullptr))
        ++n;
    if (h) parse_xml_free_search_handle(h);
    EXPECT_EQ(n, 3);
    // "Move_Up_to_Parent" first moves from each start to its parent
    tv_uac_node_set values =
        tv_uac_alloc_root_node(set, T("aaa"), T("realms"), T("realm"), T("users"), T("user"), T("value"), -1);
    ASSERT_NE(values, nullptr);
    xmlNodePtr users = parse_xml_get_first_matching_node(values, nullptr, TV_UAC_TAG_UP, -1);
    ASSERT_NE(users, nullptr);
    EXPECT_STREQ((const char*)users->name, "user");
    free(values);
}

TEST_F(UacSearch, SearchesFromSeveralThreadsShareThePool) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                tv_uac_node_set n = tv_uac_get_user(set, "alice", nullptr, 0);
                if (Values(n) != V{"alice-own", "staff-group", "people-group", "default-1"}) ++wrong;
                free(n);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(UacSearch, DefaultsOverThreeRootsInRootOrder) {
    tv_uac_conf_set* s = tv_uac_load_conf_file_set("<CONF version=\"2\"><default><value>1</value></default></CONF>", 0);
    ASSERT_NE(s, nullptr);
    std::string none = Write("b.conf", "<CONF version=\"2\"><server/></CONF>");
    std::string two = Write("c.conf", "<CONF version=\"2\"><default><value>3</value></default></CONF>");
    ASSERT_EQ(tv_uac_load_additional_conf_file(none.c_str(), s, 0), 1);
    ASSERT_EQ(tv_uac_load_additional_conf_file(two.c_str(), s, 0), 1);
    tv_uac_node_set d = tv_uac_alloc_root_node(s, T("default"), -1);
    EXPECT_EQ(Values(d), (V{"1", "3"}));
    free(d);
    EXPECT_EQ(tv_uac_alloc_root_node(s, T("client"), -1), nullptr);
    EXPECT_EQ(tv_uac_alloc_root_node(nullptr, T("default"), -1), nullptr);
    tv_uac_release_conf_file_set(s);
}

TEST_F(UacSearch, DepthAndBadEntries) {
    std::string xml = "<CONF>";
    for (int i = 0; i < 33; ++i) xml += "<item>";
    xml += "deep";
    for (int i = 0; i < 33; ++i) xml += "</item>";
    xml += "</CONF>";
    tv_uac_conf_set* s = tv_uac_load_conf_file_set(xml.c_str(), 0);
    ASSERT_NE(s, nullptr);
    std::vector<int> path(32, T("item"));
    path.push_back(-1);
    xmlNodePtr at32 =
        parse_xml_get_first_matching_node_array(s->roots, nullptr, path.data(), nullptr, nullptr, nullptr);
    ASSERT_NE(at32, nullptr);
    path.back() = T("item");
    path.push_back(-1);
    {
        LogCapture log;
        EXPECT_EQ(parse_xml_get_first_matching_node_array(s->roots, nullptr, path.data(), nullptr, nullptr, nullptr),
                  nullptr);
        EXPECT_TRUE(log.Has("parse_xml_get_first_matching_node_args: search path depth exceeds 32 levels!"));
    }
    for (int bad : {-10, -100, TV_UAC_TAG_COUNT, 70000}) {
        LogCapture log;
        EXPECT_EQ(parse_xml_get_first_matching_node(s->roots, nullptr, T("item"), bad, -1), nullptr);
        EXPECT_TRUE(log.Has("parse_xml_get_first_matching_node_args: Invalid option in XML search path!")) << bad;
    }
    // an unknown name (-9) is a level that nothing matches
    EXPECT_EQ(parse_xml_get_first_matching_node(s->roots, nullptr, TV_UAC_TAG_NONE, -1), nullptr);
    tv_uac_release_conf_file_set(s);
}

// Variables of a request for fitness rules.
class Vars {
public:
    Vars() { EXPECT_EQ(0, tv_strtree_create(&tree)); }
    ~Vars() { EXPECT_EQ(0, tv_tree_free(tree, nullptr)); }
    Vars& Set(const char* k, const char* v) {
        EXPECT_EQ(0, tv_strtree_set(tree, k, v));
        return *this;
    }
    tv_tree* tree = nullptr;
};

struct FitnessCase {
    const char* attrs;  // attributes of the element
    int fitness;
    const char* message;  // expected in the log, or ""
};

TEST_F(UacTest, ElementFitnessTable) {
    Vars vars;
    vars.Set("peer_ip", "10.1.2.3").Set("cookie", "goldfish").Set("foo", "1").Set("peer_domain", "a.example.com");
    const FitnessCase cases[] = {
        {"", 0, ""},
        {"fitness=\"1+1=2\"", 1, ""},
        {"fitness=\"2*3+1\"", 13, ""},
        {"fitness=\"!0\"", 1, ""},
        {"fitness=\"!!5\"", 1, ""},
        {"fitness=\"0\"", -1, ""},
        {"fitness=\"(1+2)*3=9 &amp; 7%4=3 &amp; 1|0 &amp; 1^1=0 &amp; 2&gt;1 &amp; 1#2 &amp; 0x10=16 &amp; %101=5\"", 1,
         ""},
        {"fitness=\"-3+5 = 2\"", 1, ""},
        {"fitness=\"5/0\"", -1, "Divide by zero detected"},
        {"fitness=\"5%0\"", -1, "Formula parser: Modulo by zero detected"},
        {"fitness=\"\"", -1, "Empty formula"},
        {"fitness=\"(1+2\"", -1, "Unmatched parenthesis"},
        {"fitness=\"1+\"", -1, "Formula ends with operator \"+\".  Missing value."},
        {"fitness=\"1 ~ 2\"", -1, "Unrecognized operator: \"~\" (0x7E)"},
        {"fitness=\"@\"", -1, "Unrecognized character in formula: @"},
        {"fitness=\"0x\"", -1, "Invalid numeric: 0x"},
        {"fitness=\"peer_ip\"", -1, "Function peer_ip has no parameter"},
        {"fitness=\"peer_ip;\"", -1, "Function peer_ip; has no parameter"},
        {"fitness=\"peer_ip ! \"", -1, "Unrecognized function parameter delimiter: !"},
        {"fitness=\"peer_ip 'x'\"", -1, "Inappropriate function parameter delimiter: '.  Should be (), {}, [] or <>"},
        {"fitness=\"peer_ip = '10.1.2.3'\"", 1, ""},
        {"fitness=\"peer_ip[10.0.0.0/8\"", -1, "Unterminated parameter for function peer_ip"},
        {"fitness=\"nosuch(1)\"", -1, "Function nosuch() not found"},
        {"peer_ip=\"10.0.0.0/8\"", 1, ""},
        {"peer_ip2=\"11.0.0.0/8\"", -1, ""},
        {"peer_ip=\"10.1.2.3:*\"", 1, ""},
        {"peer_ip=\"::1\"", -1, ""},
        {"peer_ip=\"10.0.0.0/40\"", -1, "Invalid ipv4 subnet mask size: 40"},
        {"peer_ip=\"10.1.2.3:70000\"", -1, "Invalid port: 70000"},
        {"peer_ip=\"ten\"", -1, "Invalid ip address in conf file: ten"},
        {"cookie=\"gold*|silver\"", 1, ""},
        {"cookie=\"bronze\"", -1, ""},
        {"peer_domain=\"*.example.com\"", 1, ""},
        {"classes=\"a;b*\"", -1, ""},
        {"foo=\"1\"", -1, "Function foo() not found"},
        {"state=\"1\" other=\"2\"", 0, ""},
        {"fitness=\"1\" peer_ip=\"10.1.2.3\"", 3, ""},
    };
    for (const FitnessCase& c : cases) {
        std::string xml = std::string("<CONF><default ") + c.attrs + "/></CONF>";
        xmlDocPtr doc = nullptr;
        ASSERT_EQ(tv_uac_read_conf_file(xml.c_str(), nullptr, &doc), 0) << xml;
        char msg[TV_UAC_FITNESS_MSG] = "";
        LogCapture log(1);
        int f = tv_uac_element_fitness(xmlDocGetRootElement(doc)->children, tv_uac_tree_lookup, vars.tree,
                                       tv_uac_get_fitness_functions(), msg, nullptr);
        EXPECT_EQ(f, c.fitness) << c.attrs;
        if (*c.message) {
            EXPECT_TRUE(log.Has(c.message)) << c.attrs << " logged: " << log.Text();
        }
        tv_uac_free_tree(doc);
    }
}

TEST_F(UacTest, FormulaCodesAndLimits) {
    struct Case {
        std::string formula;
        tv_err_t rc;
        int value;
    };
    Vars none;
    const Case cases[] = {
        {"1+2*3", TV_OK, 7},
        {"7/2", TV_OK, 3},
        {"-7%3", TV_OK, -1},
        {"5/0", TV_ERANGE, 0},
        {"cookie(x)", TV_ENOENT, 0},  // no cookie variable
        {"nosuch(1)", TV_ENOENT, 0},
        {"(((1)))", TV_OK, 1},
        {std::string(64, '(') + "1" + std::string(64, ')'), TV_OK, 1},
        {std::string(65, '(') + "1" + std::string(65, ')'), TV_EINVAL, 0},
        {std::string(100000, '(') + "1" + std::string(100000, ')'), TV_EINVAL, 0},
        {"classes(" + std::string(1023, 'a') + ")", TV_OK, 0},
        {"classes(" + std::string(1024, 'a') + ")", TV_EINVAL, 0},
    };
    for (const Case& c : cases) {
        int v = -99;
        char msg[TV_UAC_FITNESS_MSG] = "";
        LogCapture log;
        EXPECT_EQ(tv_uac_eval_formula(c.formula.c_str(), &v, tv_uac_tree_lookup, none.tree,
                                      tv_uac_get_fitness_functions(), msg),
                  c.rc)
            << c.formula.substr(0, 80);
        if (c.rc == TV_OK) {
            EXPECT_EQ(v, c.value) << c.formula.substr(0, 80);
        }
    }
    int v = 5;
    EXPECT_EQ(tv_uac_eval_formula(nullptr, &v, nullptr, nullptr, nullptr, nullptr), TV_OK);
    EXPECT_EQ(v, 0);
}

tv_err_t AlwaysOne(const char*, const char*, int* r, char*) {
    *r = 1;
    return TV_OK;
}
tv_err_t AlwaysZero(const char*, const char*, int* r, char*) {
    *r = 0;
    return TV_OK;
}

TEST_F(UacTest, RegistryTakesTheLongestPrefixAndReplaces) {
    tv_uac_fitness_function* reg = nullptr;
    EXPECT_EQ(tv_uac_register_fitness_function(&reg, AlwaysZero, "peer"), nullptr);
    EXPECT_EQ(tv_uac_register_fitness_function(&reg, AlwaysOne, "peer_ip"), nullptr);
    EXPECT_EQ(tv_uac_register_fitness_function(&reg, AlwaysZero, "p"), nullptr);
    EXPECT_STREQ(tv_uac_find_fitness_function("peer_ip2", reg)->name, "peer_ip");
    EXPECT_STREQ(tv_uac_find_fitness_function("peerless", reg)->name, "peer");
    EXPECT_STREQ(tv_uac_find_fitness_function("pa", reg)->name, "p");
    EXPECT_EQ(tv_uac_find_fitness_function("x", reg), nullptr);
    // ordered by decreasing length
    EXPECT_STREQ(reg->name, "peer_ip");
    {
        LogCapture log(2, 1);
        EXPECT_EQ(tv_uac_register_fitness_function(&reg, AlwaysZero, "peer_ip"), &AlwaysOne);
        EXPECT_TRUE(log.Has("Replacing function peer_ip"));
    }
    EXPECT_EQ(tv_uac_find_fitness_function("peer_ip", reg)->fn, &AlwaysZero);
    std::string longname(80, 'z');
    tv_uac_register_fitness_function(&reg, AlwaysOne, longname.c_str());
    EXPECT_EQ(std::string(reg->name), std::string(63, 'z'));
    tv_uac_free_fitness_functions(&reg);
    EXPECT_EQ(reg, nullptr);
    // the process registry holds the built-in five
    int n = 0;
    for (tv_uac_fitness_function* f = tv_uac_get_fitness_functions(); f; f = f->next) ++n;
    EXPECT_EQ(n, 5);
}

TEST_F(UacTest, BestMatchByTotalFitness) {
    struct Case {
        const char* first;
        const char* second;
        const char* expect;  // value of the best, or "" for none
    };
    const Case cases[] = {
        {"fitness=\"1\" peer_ip=\"11.0.0.1\"", "fitness=\"1\" peer_ip=\"10.0.0.1\"", "second"},  // 1, then 3
        {"", "fitness=\"1\"", "second"},                                                         // 0 then 1
        {"fitness=\"1\"", "fitness=\"1\"", "first"},                                             // equal: the earlier
        {"fitness=\"0\"", "fitness=\"0\"", ""},                                                  // -1 and -1: none
        {"fitness=\"1/0\"", "", "second"},                                                       // a failed rule loses
    };
    Vars vars;
    vars.Set("peer_ip", "10.0.0.1");
    for (const Case& c : cases) {
        std::string xml = std::string("<CONF><trunk ") + c.first + "><id>first</id></trunk><trunk " + c.second +
                          "><id>second</id></trunk></CONF>";
        tv_uac_conf_set* s = tv_uac_load_conf_file_set(xml.c_str(), 0);
        ASSERT_NE(s, nullptr);
        const int path[] = {T("trunk"), T("id"), -1};
        LogCapture log;
        xmlNodePtr best = parse_xml_get_best_matching_node(s->roots, path, vars.tree, tv_uac_get_fitness_functions());
        EXPECT_EQ(best ? Text(best) : "", c.expect) << c.first << " / " << c.second;
        tv_uac_release_conf_file_set(s);
    }
    // the totals the search reports, level by level
    tv_uac_conf_set* s = tv_uac_load_conf_file_set(
        "<CONF><server fitness=\"1\"><trunk fitness=\"2*2\"><id>x</id></trunk></server></CONF>", 0);
    const int path[] = {T("server"), T("trunk"), T("id"), -1};
    int total = -100;
    parse_xml_search* h = nullptr;
    ASSERT_NE(
        parse_xml_get_first_matching_node_array(s->roots, &h, path, vars.tree, tv_uac_get_fitness_functions(), &total),
        nullptr);
    EXPECT_EQ(total, 1 + 7);
    parse_xml_free_search_handle(h);
    tv_uac_release_conf_file_set(s);
}

TEST(UacCompare, TrimAndExactEquality) {
    EXPECT_EQ(parse_xml_compare_text("  corp \n", "corp", TV_UAC_OP_EXACT, TV_UAC_CMP_TRIM), 1);
    EXPECT_EQ(parse_xml_compare_text("  corp \n", "corp", TV_UAC_OP_EXACT, 0), 0);
    EXPECT_EQ(parse_xml_compare_text("corpus", "corp", TV_UAC_OP_EXACT, TV_UAC_CMP_TRIM), 0);
    EXPECT_EQ(parse_xml_compare_text("anything", "x", 0, 0), 1);  // no operator
    std::string huge(5000, 'a');
    EXPECT_EQ(parse_xml_compare_text(huge.c_str(), "a*", TV_UAC_OP_PATTERN_ARG, TV_UAC_CMP_TRIM), 0);
    EXPECT_EQ(parse_xml_compare_text(huge.c_str(), "a*", TV_UAC_OP_PATTERN_ARG, 0), 1);
}

}  // namespace
