// tidyPath under both separator profiles: trailing separators, the leading
// run kept to a network prefix, inner doubles collapsed only from the fourth
// character of paths of five or more, and the conversion between forms.
#include <gtest/gtest.h>

#include "ScopedSeparatorProfile.h"
#include "qk/Utils.h"

using Tav::Core::Utils;

namespace {

struct TidyCase {
    const char* path;
    bool native;
    const char* windows;
    const char* posix;
};

TEST(TidyPath, EdgeCasesUnderBothProfiles) {
    const TidyCase cases[] = {
        {"", false, "", ""},
        {"", true, "", ""},
        {"x///", false, "x", "x"},
        {"/", false, "/", "/"},
        {"////a", false, "//a", "//a"},
        {"//server//share//", false, "//server/share", "//server/share"},
        {"a//b", false, "a//b", "a//b"},
        // Doubles before the fourth character stay; later ones go.
        {"ab//c", false, "ab//c", "ab//c"},
        {"abc//d//e", false, "abc/d/e", "abc/d/e"},
        {"a///b", false, "a///b", "a///b"},
        {"///", false, "/", "/"},
        // The non-native form turns backslashes into "/" only where they are
        // the native separator.
        {"\\\\server\\\\share\\", false, "//server/share", "\\\\server\\\\share\\"},
        {"C:\\dir\\\\sub\\", false, "C:/dir/sub", "C:\\dir\\\\sub\\"},
        // The native form.
        {"//server//share//", true, "\\\\server\\share", "//server/share"},
        {"C:/dir//sub/", true, "C:\\dir\\sub", "C:/dir/sub"},
        {"\\", true, "\\", "\\"},
        {"\\\\\\\\x", true, "\\\\x", "\\\\\\\\x"},
    };
    for (const TidyCase& c : cases) {
        {
            ScopedSeparatorProfile windows(Utils::SeparatorProfile::Windows);
            EXPECT_EQ(Utils::tidyPath(c.path, c.native), QString(c.windows)) << c.path << " native " << c.native;
        }
        ScopedSeparatorProfile posix(Utils::SeparatorProfile::Posix);
        EXPECT_EQ(Utils::tidyPath(c.path, c.native), QString(c.posix)) << c.path << " native " << c.native;
    }
}

// Tidying is a fixed point: a tidied path comes back unchanged.
TEST(TidyPath, TidiedPathIsStable) {
    for (const char* p : {"//server//share//", "x///", "abc//d//e", "////a", "C:\\dir\\\\sub\\"}) {
        for (bool native : {false, true}) {
            ScopedSeparatorProfile windows(Utils::SeparatorProfile::Windows);
            const QString once = Utils::tidyPath(p, native);
            EXPECT_EQ(Utils::tidyPath(once, native), once) << p;
        }
    }
}

}  // namespace
