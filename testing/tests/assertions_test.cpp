// Which checks the build makes. CI's sanitizer build (stage 2 of .ci/run,
// TV_SANITIZE or TV_FUZZ) runs the suite with assertions on, as sanitizer
// builds are: a fault that an assertion guards (RapidJSON asked for a member
// of a value that is no object, say) then ends its test there instead of
// passing unseen. In that build every kind of assertion the tree and its
// libraries use must end the process; the other builds check what their
// flags ask, and this program has nothing to say about them.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <QtGlobal>
#include <cassert>

namespace {

#ifdef TV_SANITIZER_BUILD
// Read at run time, so that no compiler sees an assertion that always fails.
volatile bool g_never = false;

TEST(SanitizerBuild, EveryKindOfAssertionEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef NDEBUG
    ADD_FAILURE() << "this build defines NDEBUG: assert and RAPIDJSON_ASSERT check nothing";
#else
    EXPECT_DEATH(assert(g_never), "g_never");
    EXPECT_DEATH(
        {
            rapidjson::Document document;
            (void)document.MemberEnd();
        },
        "IsObject");
#endif
#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
    ADD_FAILURE() << "Qt's package defines QT_NO_DEBUG and this build does not define QT_FORCE_ASSERTS: Q_ASSERT "
                     "checks nothing";
#else
    EXPECT_DEATH(Q_ASSERT(g_never), "g_never");
#endif
}
#else
TEST(SanitizerBuild, EveryKindOfAssertionEndsTheProcess) { GTEST_SKIP() << "not a sanitizer build"; }
#endif

}  // namespace
