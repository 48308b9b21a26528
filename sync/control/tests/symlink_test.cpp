// Symbolic links: the session's effective action and the filter that keeps
// paths with linked components inside the docroot, on real links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "LogCapture.h"
#include "SyncDebugLevel.h"
#include "TempDir.h"
#include "sync_params.h"
#include "sync_symlink.h"
#include "tvplatform/tv_path.h"

namespace fs = std::filesystem;
using Tavela::Sync::Symlink_filter_direct;
using Tavela::Sync::Symlink_filter_trap;

namespace {

// Builds a docroot of real folders and links in a temp folder, asks a filter about paths through
// them, and reads the log to learn which rule gave the answer. SetUp lays out root/dir/file and a
// folder outside the root; a test then typically adds links, creates the filter, starts the log
// capture and calls Path_allowed, so the captured lines belong to the question asked. The cases
// vary chain length, link targets and positions, the docroot, and overlong names. The last test
// stands apart and checks the choice of the session's symlink action.
class SymlinkFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        // the canonical form of the temp folder, so the docroot compares as
        // the filter's canonical paths do
        base = fs::canonical(tmp.path()).string();
        root = base + "/root";
        fs::create_directories(root + "/dir");
        std::ofstream(root + "/dir/file") << "x";
        fs::create_directories(base + "/outside");
    }
    // The target text is stored as given, and a relative one is resolved from the folder the link
    // lies in. A failed ASSERT leaves this helper, not the calling test.
    void Link(const std::string& target, const std::string& link) {
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    }
    // A chain root/l1 -> root/l2 -> ... -> root/l<n> -> root/dir.
    void Chain(int n) {
        // Chain(2) makes l1 -> root/l2 and then l2 -> root/dir. A link may be made before its
        // target exists, since symlink() does not look at the target.
        for (int i = 1; i <= n; ++i) {
            const std::string target = i == n ? root + "/dir" : root + "/l" + std::to_string(i + 1);
            Link(target, root + "/l" + std::to_string(i));
        }
    }

    TempDir tmp{"sync_symlink"};
    std::string base;
    std::string root;
    ScopedSyncDebugLevel level{0};
};

}  // namespace

TEST_F(SymlinkFilterTest, ChainOfNineteenLinksIsAllowed) {
    Chain(19);
    Symlink_filter_direct filter(root);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    // Nineteen is the longest chain that passes, as the next test refuses twenty.
    EXPECT_TRUE(filter.Path_allowed(root + "/l1/file"));
    EXPECT_EQ(log.Text().find("Stop at intermediate"), std::string::npos) << log.Text();
}

TEST_F(SymlinkFilterTest, ChainOfTwentyLinksStops) {
    Chain(20);
    Symlink_filter_direct filter(root);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    EXPECT_FALSE(filter.Path_allowed(root + "/l1/file"));
    // The level in the message is one more than the number of links: l1 to l20 are twenty levels,
    // and root/dir, where the last one leads, is number 21.
    EXPECT_TRUE(log.Has("Stop at intermediate '" + root + "/dir' of path with deep levels[21] of chained symlinks"))
        << log.Text();
}

TEST_F(SymlinkFilterTest, LinkTargets) {
    Link("dir", root + "/rel");                   // relative, inside
    Link("../outside", root + "/relout");         // relative, outside
    Link(base + "/outside", root + "/absout");    // absolute, outside
    Link(root + "/dir/../dir", root + "/absin");  // absolute, inside
    Link(root + "/nothing", root + "/dangling");  // a target that does not exist
    fs::create_directories(base + "/rootdata");   // shares the docroot's text
    // A bare text comparison would let this through, since base/rootdata starts with base/root;
    // the refusal expected below shows that the match has to end at a slash.
    Link(base + "/rootdata", root + "/prefix");
    struct Case {
        const char* path;
        bool allowed;
        const char* line;
    };
    // A dangling link is judged by where it points, so one that stays inside the docroot is
    // allowed though nothing is there. The last field is a piece of the log that shows which rule
    // answered.
    const Case cases[] = {
        {"/rel/file", true, "Relative symlink target 'dir' normalized to '"},
        {"/relout/x", false, "' outside docroot '"},
        {"/absout/x", false, "' outside docroot '"},
        {"/absin/file", true, "Checking intermediate '"},
        {"/dangling/x", true, "Checking intermediate '"},
        {"/prefix/x", false, "' outside docroot '"},
        {"/dir/file", true, "for any (post-docroot) intermediate symlink"},
        {"/dir/not-there/deeper", true, "for any (post-docroot) intermediate symlink"},
    };
    Symlink_filter_direct filter(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(filter.Path_allowed(root + c.path), c.allowed);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
}

// A path without links is answered in one look; any link (also as the
// last component, also above the docroot) or a missing component takes the
// component walk, with the same verdict as before.
TEST_F(SymlinkFilterTest, LastComponentsAndLinksAboveTheDocroot) {
    fs::create_directories(root + "/dir/deeper/still");
    std::ofstream(root + "/dir/deeper/still/file") << "x";
    Link(root + "/dir/file", root + "/dir/lastin");         // the last component, inside
    Link(base + "/outside", root + "/dir/lastout");         // the last component, outside
    // Resolved from root/dir/deeper, the three steps up pass root/dir and root and end at base, so
    // the target is base/outside.
    Link("../../../outside", root + "/dir/deeper/relout");  // relative, the last component, outside
    Link(root, base + "/viaroot");                          // a link above what is asked
    struct Case {
        std::string path;
        bool allowed;
    };
    // A trailing slash, a missing folder in the middle and a name below a plain file are all
    // allowed: the filter judges where a path leads, not whether it can be opened.
    const Case cases[] = {
        {root + "/dir/deeper/still/file", true},
        {root + "/dir/deeper/still/", true},
        {root + "/dir/lastin", true},
        {root + "/dir/lastout", false},
        {root + "/dir/deeper/relout", false},
        {root + "/dir/deeper/missing/file", true},
        {root + "/dir/file/below-a-file", true},
    };
    Symlink_filter_direct filter(root);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(filter.Path_allowed(c.path), c.allowed);
        EXPECT_TRUE(log.Has("for any (post-docroot) intermediate symlink")) << log.Text();
    }
    // A docroot reached through a link: its paths still go by the walk.
    Symlink_filter_direct linked(base + "/viaroot");
    // The docroot is given by its link name, and so are the paths. The link leading to the docroot
    // must not count as a way out, while lastout below it must.
    EXPECT_TRUE(linked.Path_allowed(base + "/viaroot/dir/deeper/still/file"));
    EXPECT_FALSE(linked.Path_allowed(base + "/viaroot/dir/lastout"));
}

TEST_F(SymlinkFilterTest, DocrootRules) {
    struct Case {
        std::string docroot;
        std::string path;
        bool allowed;
        std::string line;
    };
    // The docroot is compared with a slash at its end, as the fourth case shows. That is why
    // base/rootless/x is refused: it begins with base/root but not with base/root/. An empty
    // docroot or '/' sets no limit.
    const Case cases[] = {
        {"", "/anything", true, "Empty docroot not a constraint"},
        {"/", "/anything", true, "Docroot being '/' not a constraint"},
        {root, base, false, "shorter than docroot"},
        {root, root, true, "Docroot '" + root + "/' not to be skipped"},
        {root, base + "/rootless/x", false, "not beginning with docroot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.docroot + " " + c.path);
        Symlink_filter_direct filter(c.docroot);
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        EXPECT_EQ(filter.Path_allowed(c.path), c.allowed);
        EXPECT_TRUE(log.Has(c.line)) << log.Text();
    }
    Symlink_filter_direct filter(root);
    EXPECT_TRUE(filter.Is_docroot(root));
    EXPECT_TRUE(filter.Is_docroot(root + "/"));
    EXPECT_FALSE(filter.Is_docroot(root + "/dir"));
}

TEST_F(SymlinkFilterTest, ProviderDocrootIsNoConstraint) {
    Link(base + "/outside", root + "/absout");
    Symlink_filter_trap trap(root);
    LogCapture log(2, 1);
    tv_log_set_enabled(1);
    EXPECT_TRUE(trap.Path_allowed(root + "/absout/x"));
    EXPECT_TRUE(log.Has("Docroot currently not a constraint on a cloud system"));
    EXPECT_TRUE(trap.Allows_target(base + "/outside", 0));
    // Even where the docroot sets no limit, the target has to exist: base/outside was made by
    // SetUp, base/none was not.
    EXPECT_FALSE(trap.Allows_target(base + "/none", 0));
}

TEST_F(SymlinkFilterTest, OverlongPiecesThrow) {
    Symlink_filter_direct long_root("/" + std::string(TV_PATH_MAX + 10, 'd'));
    // Constructing the filter with an overlong docroot does not throw; the exception comes when a
    // path is asked about.
    EXPECT_THROW(long_root.Path_allowed("/" + std::string(TV_PATH_MAX + 10, 'd') + "/x"), std::runtime_error);
    Symlink_filter_direct filter(root);
    try {
        filter.Path_allowed(root + "/" + std::string(TV_PATH_MAX - 1, 'c'));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Ultra long path segment");
    }
}

TEST(SymlinkAction, FollowIsLoggedButSkipIsEffective) {
    ScopedSyncDebugLevel level(0);
    struct Case {
        const char* requested;
        const char* lowered;
        bool responder;
        const char* suffix;
    };
    const Case cases[] = {
        {"Follow", "follow", false, "Symlink action: 'skip'"},
        {"skip", "skip", true, "Symlink action: 'skip'"},
        {"CREATE", "create", false, "Symlink action: 'skip'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        Sync_session_params params;
        params.symlinks = c.requested;
        params.direction = "PUSH";
        LogCapture log(2, 1);
        tv_log_set_enabled(1);
        Sync_symlink_action action(params, nullptr, c.responder);
        // The request is logged as asked, yet the action in force is skip in all three cases, so
        // params.symlinks does not tell what the session will do.
        EXPECT_EQ(action.action, SYMLINK_SKIP);
        EXPECT_EQ(params.symlinks, c.lowered);
        EXPECT_EQ(action.side.second, "push");
        EXPECT_EQ(action.is_responder, c.responder ? 1 : 0);
        EXPECT_EQ(action.flags, nullptr);
        EXPECT_TRUE(log.Has(std::string("Requested symlink action: '") + c.lowered + "'")) << log.Text();
        EXPECT_TRUE(log.Has(c.suffix));
    }
    std::ostringstream names;
    // The range runs one past each end of the named actions, 1 to 4, to show that an unknown value
    // prints an empty name.
    for (int32_t a = 0; a <= 5; ++a) Print_symlink_action(names, a) << "|";
    EXPECT_EQ(names.str(),
              "Symlink action: ''|Symlink action: 'skip'|Symlink action: 'create'|Symlink action: 'follow'|"
              "Symlink action: 'follow_wide'|Symlink action: ''|");
    EXPECT_EQ(Sync_static_symlink_action, SYMLINK_FOLLOW_WIDE);
}
