// The option parser: short clusters and their arguments, long options with
// prefix matching and their error messages, "-W name", in-order non-options,
// the ":" mode and the printers.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "StderrCapture.h"
#include "tvplatform/tv_getopt.h"
#include "tvplatform/tv_log.h"

namespace {

int g_flag = 0;

// help and hello differ in val, so "--hel" is ambiguous between them.
const tv_getopt_option kLong[] = {
    {"help", TV_NO_ARGUMENT, nullptr, 'h'},         {"hello", TV_NO_ARGUMENT, nullptr, 'H'},
    {"version", TV_NO_ARGUMENT, nullptr, 'A'},      {"file", TV_REQUIRED_ARGUMENT, nullptr, 'f'},
    {"level", TV_OPTIONAL_ARGUMENT, nullptr, 'l'},  {"verbose", TV_NO_ARGUMENT, &g_flag, 7},
    {"protocol", TV_REQUIRED_ARGUMENT, &g_flag, 9}, {"color", TV_NO_ARGUMENT, nullptr, 'c'},
    {"colour", TV_NO_ARGUMENT, nullptr, 'c'},       {"listing", TV_NO_ARGUMENT, nullptr, 'G'},
    {"list", TV_NO_ARGUMENT, nullptr, 'L'},         {nullptr, 0, nullptr, 0},
};

const int kAny = -1000;              // optopt / longindex not checked
const char* const kNull = "<null>";  // optarg expected to be null

struct GetoptStep {
    int ret;
    const char* optarg;  // nullptr: not checked; kNull: must be null
    int optind;
    int optopt;
    int longindex;
};

struct GetoptCase {
    const char* name;
    const char* optstring;
    bool use_long;
    std::vector<std::string> args;  // without the program name
    std::vector<GetoptStep> steps;
    std::vector<std::string> messages;
    int opterr;
    bool posixly_correct;
};

void PrintTo(const GetoptCase& c, std::ostream* os) { *os << c.name; }

void Collect(void* context, const char* text) { static_cast<std::vector<std::string>*>(context)->push_back(text); }

class GetoptCases : public ::testing::TestWithParam<GetoptCase> {};

TEST_P(GetoptCases, ReturnsAndPrints) {
    const GetoptCase& c = GetParam();
    if (c.posixly_correct)
        setenv("POSIXLY_CORRECT", "1", 1);
    else
        unsetenv("POSIXLY_CORRECT");
    g_flag = 0;

    std::vector<std::string> storage{"prog"};
    storage.insert(storage.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    int argc = static_cast<int>(storage.size());

    std::vector<std::string> printed;
    tv_getopt_state st;
    tv_getopt_init(&st);
    st.ctx_printer = Collect;
    st.context = &printed;
    st.opterr = c.opterr;

    for (size_t i = 0; i < c.steps.size(); i++) {
        const GetoptStep& s = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        int longindex = -1;
        int r = tv_getopt_long(&st, argc, argv.data(), c.optstring, c.use_long ? kLong : nullptr, &longindex);
        EXPECT_EQ(s.ret, r);
        if (s.optarg == kNull) {
            EXPECT_EQ(nullptr, st.optarg);
        } else if (s.optarg) {
            ASSERT_NE(nullptr, st.optarg);
            EXPECT_STREQ(s.optarg, st.optarg);
        }
        EXPECT_EQ(s.optind, st.optind);
        if (s.optopt != kAny) {
            EXPECT_EQ(s.optopt, st.optopt);
        }
        if (s.longindex != kAny) {
            EXPECT_EQ(s.longindex, longindex);
        }
    }
    EXPECT_EQ(c.messages, printed);
    unsetenv("POSIXLY_CORRECT");
}

const std::vector<GetoptCase> kGetoptCases = {
    // Short options.
    {"NoReorderingStopsAtFirstNonOption", "h", false, {"x", "-h"}, {{-1, kNull, 1, kAny, kAny}}, {}, 1, false},
    {"ClusteredFlags",
     "hq",
     false,
     {"-hq", "x"},
     {{'h', kNull, 1, kAny, kAny}, {'q', kNull, 2, kAny, kAny}, {-1, kNull, 2, kAny, kAny}},
     {},
     1,
     false},
    {"RequiredArgumentAttached",
     "f:",
     false,
     {"-fvalue"},
     {{'f', "value", 2, kAny, kAny}, {-1, kNull, 2, kAny, kAny}},
     {},
     1,
     false},
    {"RequiredArgumentSeparate",
     "f:",
     false,
     {"-f", "value", "rest"},
     {{'f', "value", 3, kAny, kAny}, {-1, kNull, 3, kAny, kAny}},
     {},
     1,
     false},
    {"RequiredArgumentAfterCluster",
     "qf:",
     false,
     {"-qfvalue"},
     {{'q', kNull, 1, kAny, kAny}, {'f', "value", 2, kAny, kAny}},
     {},
     1,
     false},
    {"OptionalArgument",
     "s::",
     false,
     {"-s", "-sX", "X"},
     {{'s', kNull, 2, kAny, kAny}, {'s', "X", 3, kAny, kAny}, {-1, kNull, 3, kAny, kAny}},
     {},
     1,
     false},
    {"DoubleDashEndsOptions", "h", false, {"--", "-h"}, {{-1, kNull, 2, kAny, kAny}}, {}, 1, false},
    {"LoneDashIsNonOption", "h", false, {"-", "-h"}, {{-1, kNull, 1, kAny, kAny}}, {}, 1, false},
    {"UnknownSilencedByOpterr", "h", false, {"-z"}, {{'?', kNull, 2, 'z', kAny}}, {}, 0, false},
    {"UnknownPrinted", "h", false, {"-z"}, {{'?', kNull, 2, 'z', kAny}}, {"invalid option -- z"}, 1, false},
    {"UnknownPosixlyCorrect", "h", false, {"-z"}, {{'?', kNull, 2, 'z', kAny}}, {"illegal option -- z"}, 1, true},
    {"UnknownInsideClusterKeepsArgument",
     "hq",
     false,
     {"-hzq"},
     {{'h', kNull, 1, kAny, kAny}, {'?', kNull, 1, 'z', kAny}, {'q', kNull, 2, kAny, kAny}},
     {"invalid option -- z"},
     1,
     false},
    {"ColonIsNeverAnOption", "a:", false, {"-:"}, {{'?', kNull, 2, ':', kAny}}, {"invalid option -- :"}, 1, false},
    {"MissingArgument",
     "f:",
     false,
     {"-f"},
     {{'?', kNull, 2, 'f', kAny}},
     {"option requires an argument -- f"},
     1,
     false},
    {"MissingArgumentColonMode", ":f:", false, {"-f"}, {{':', kNull, 2, 'f', kAny}}, {}, 1, false},
    {"ColonModeSilencesUnknown", ":h", false, {"-z"}, {{'?', kNull, 2, 'z', kAny}}, {}, 1, false},
    {"InOrderNonOptions",
     "-h",
     false,
     {"a", "-h", "b"},
     {{1, "a", 2, kAny, kAny}, {'h', kNull, 3, kAny, kAny}, {1, "b", 4, kAny, kAny}, {-1, kNull, 4, kAny, kAny}},
     {},
     1,
     false},
    {"InOrderColonMode",
     "-:f:",
     false,
     {"x", "-f"},
     {{1, "x", 2, kAny, kAny}, {':', kNull, 3, 'f', kAny}},
     {},
     1,
     false},

    // Long options.
    {"AmbiguousPrefix", "h", true, {"--hel"}, {{'?', kNull, 2, 0, kAny}}, {"option `--hel' is ambiguous"}, 1, false},
    {"AmbiguousPrefixSilenced", "h", true, {"--hel"}, {{'?', kNull, 2, 0, kAny}}, {}, 0, false},
    {"SameMeaningIsNotAmbiguous", "", true, {"--col"}, {{'c', kNull, 2, kAny, 7}}, {}, 1, false},
    {"ExactMatchBeatsEarlierCandidate", "", true, {"--list"}, {{'L', kNull, 2, kAny, 10}}, {}, 1, false},
    {"UniquePrefix", "", true, {"--vers"}, {{'A', kNull, 2, kAny, 2}}, {}, 1, false},
    {"Unrecognized",
     "",
     true,
     {"--bogus=1"},
     {{'?', kNull, 2, 0, kAny}},
     {"unrecognized option `--bogus=1'"},
     1,
     false},
    {"NoArgumentAllowed",
     "",
     true,
     {"--help=x"},
     {{'?', kNull, 2, 'h', kAny}},
     {"option `--help' doesn't allow an argument"},
     1,
     false},
    {"NoArgumentAllowedFlagOption",
     "",
     true,
     {"--verbose=1"},
     {{'?', kNull, 2, 0, kAny}},
     {"option `--verbose' doesn't allow an argument"},
     1,
     false},
    {"RequiredAttached", "", true, {"--file=a.txt"}, {{'f', "a.txt", 2, kAny, 3}}, {}, 1, false},
    {"RequiredSeparate", "", true, {"--file", "a.txt", "x"}, {{'f', "a.txt", 3, kAny, 3}}, {}, 1, false},
    {"RequiredMissing",
     "",
     true,
     {"--file"},
     {{'?', kNull, 2, 'f', kAny}},
     {"option `--file' requires an argument"},
     1,
     false},
    {"RequiredMissingColonMode", ":", true, {"--file"}, {{':', kNull, 2, 'f', kAny}}, {}, 1, false},
    {"RequiredMissingFlagOption",
     "",
     true,
     {"--protocol"},
     {{'?', kNull, 2, 0, kAny}},
     {"option `--protocol' requires an argument"},
     1,
     false},
    {"OptionalTakesOnlyAttached",
     "",
     true,
     {"--level", "3"},
     {{'l', kNull, 2, kAny, 4}, {-1, kNull, 2, kAny, kAny}},
     {},
     1,
     false},
    {"OptionalAttached", "", true, {"--level=3"}, {{'l', "3", 2, kAny, 4}}, {}, 1, false},
    {"FlagStoresValue", "", true, {"--verbose"}, {{0, kNull, 2, kAny, 5}}, {}, 1, false},
    {"DashInsideClusterStartsLongOption",
     "a",
     true,
     {"-a-help"},
     {{'a', kNull, 1, kAny, kAny}, {'h', kNull, 2, kAny, 0}},
     {},
     1,
     false},
    {"WSemicolonAttached", "W;", true, {"-Whelp"}, {{'h', kNull, 2, kAny, 0}}, {}, 1, false},
    {"WSemicolonSeparate", "W;", true, {"-W", "file=x", "y"}, {{'f', "x", 3, kAny, 3}}, {}, 1, false},
    {"WSemicolonMissingName",
     "W;",
     true,
     {"-W"},
     {{'?', kNull, 2, 'W', kAny}},
     {"option requires an argument -- W"},
     1,
     false},
    {"WSemicolonPrefixInMessages",
     "W;",
     true,
     {"-W", "bogus"},
     {{'?', kNull, 3, 0, kAny}},
     {"unrecognized option `-W bogus'"},
     1,
     false},
};

INSTANTIATE_TEST_SUITE_P(Table, GetoptCases, ::testing::ValuesIn(kGetoptCases),
                         [](const ::testing::TestParamInfo<GetoptCase>& info) { return std::string(info.param.name); });

TEST(Getopt, InitTemplateAndNullOptionString) {
    tv_getopt_state st;
    tv_getopt_init(&st);
    EXPECT_EQ(1, st.optind);
    EXPECT_EQ(1, st.opterr);
    EXPECT_EQ('?', st.optopt);
    EXPECT_EQ(-1, st.prefix_kind);
    EXPECT_EQ(nullptr, st.optarg);
    EXPECT_EQ(&tv_getopt_print_stderr, st.printer);

    char a0[] = "prog", a1[] = "-h";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(-1, tv_getopt_long(&st, 2, argv, nullptr, nullptr, nullptr));

    st.optind = 0;  // counts as 1
    EXPECT_EQ('h', tv_getopt_long(&st, 2, argv, "h", nullptr, nullptr));
    EXPECT_EQ(2, st.optind);
}

TEST(Getopt, LongOptionRecordsPrefixKind) {
    char a0[] = "prog", a1[] = "--help", a2[] = "-W", a3[] = "help";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    tv_getopt_state st;
    tv_getopt_init(&st);
    EXPECT_EQ('h', tv_getopt_long(&st, 4, argv, "W;", kLong, nullptr));
    EXPECT_EQ(TV_GETOPT_PREFIX_DASHDASH, st.prefix_kind);
    EXPECT_EQ('h', tv_getopt_long(&st, 4, argv, "W;", kLong, nullptr));
    EXPECT_EQ(TV_GETOPT_PREFIX_W, st.prefix_kind);
    EXPECT_EQ(-1, tv_getopt_long(&st, 4, argv, "W;", kLong, nullptr));
}

TEST(Getopt, FlagOptionStoresItsValue) {
    char a0[] = "prog", a1[] = "--verb";
    char* argv[] = {a0, a1, nullptr};
    tv_getopt_state st;
    tv_getopt_init(&st);
    g_flag = 0;
    EXPECT_EQ(0, tv_getopt_long(&st, 2, argv, "", kLong, nullptr));
    EXPECT_EQ(7, g_flag);
}

std::vector<std::string> g_plain;
void PlainPrinter(const char* text) { g_plain.push_back(text); }

// Messages go to the context printer when set, else to the printer, else to
// the normal log line; the default printer writes the text and "\n".
TEST(Getopt, PrinterSelection) {
    char a0[] = "prog", a1[] = "-z";
    char* argv[] = {a0, a1, nullptr};
    unsetenv("POSIXLY_CORRECT");

    tv_getopt_state st;
    tv_getopt_init(&st);
    {
        StderrCapture cap;
        EXPECT_EQ('?', tv_getopt_long(&st, 2, argv, "h", nullptr, nullptr));
        EXPECT_EQ("invalid option -- z\n", cap.Take());
    }

    g_plain.clear();
    tv_getopt_init(&st);
    EXPECT_EQ(&tv_getopt_print_stderr, tv_getopt_set_printer(&st.printer, PlainPrinter));
    EXPECT_EQ('?', tv_getopt_long(&st, 2, argv, "h", nullptr, nullptr));
    EXPECT_EQ(std::vector<std::string>{"invalid option -- z"}, g_plain);

    tv_getopt_init(&st);
    EXPECT_EQ(&tv_getopt_print_stderr, tv_getopt_set_printer(&st.printer, nullptr));
    ASSERT_EQ(TV_OK, tv_log_init(TV_LOG_KIND_FILE, "-"));
    {
        StderrCapture cap;
        EXPECT_EQ('?', tv_getopt_long(&st, 2, argv, "h", nullptr, nullptr));
        EXPECT_EQ("LOG invalid option -- z\r\n", cap.Take());
    }
    tv_log_close();
}

// Separate states do not disturb each other.
TEST(Getopt, StatesAreIndependent) {
    char a0[] = "prog", a1[] = "-ab", a2[] = "-c";
    char* argv[] = {a0, a1, a2, nullptr};
    tv_getopt_state s1, s2;
    tv_getopt_init(&s1);
    tv_getopt_init(&s2);
    EXPECT_EQ('a', tv_getopt_long(&s1, 3, argv, "abc", nullptr, nullptr));
    EXPECT_EQ('a', tv_getopt_long(&s2, 3, argv, "abc", nullptr, nullptr));
    EXPECT_EQ('b', tv_getopt_long(&s1, 3, argv, "abc", nullptr, nullptr));
    EXPECT_EQ('c', tv_getopt_long(&s1, 3, argv, "abc", nullptr, nullptr));
    EXPECT_EQ('b', tv_getopt_long(&s2, 3, argv, "abc", nullptr, nullptr));
    EXPECT_EQ(3, s1.optind);
    EXPECT_EQ(2, s2.optind);
}

}  // namespace
