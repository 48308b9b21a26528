// The session number: the kernel's session id where one is kept, the uid
// where the file is missing, unset or not a number, and the test seam.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "TempDir.h"
#include "plat_session.h"

namespace {

TEST(Session, ReadsTheKernelsIdElseTheUid) {
    struct Case {
        const char* content;  // null: no file at all
        bool fromFile;
        unsigned long expected;
    } cases[] = {
        {"3\n", true, 3}, {"17", true, 17},    {"4294967295\n", false, 0},  // the kernel's "no session"
        {"", false, 0},   {"x12\n", false, 0}, {"12x\n", false, 0},        {"-1\n", false, 0}, {nullptr, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content ? c.content : "<no file>");
        TempDir proc("session");
        std::filesystem::create_directories(proc.file("self"));
        if (c.content) std::ofstream(proc.file("self/sessionid")) << c.content;
        const unsigned long expected = c.fromFile ? c.expected : static_cast<unsigned long>(getuid());
        EXPECT_EQ(expected, plat_session_id_in(proc.path().c_str()));
    }
}

unsigned long fixedSession() { return 42; }

TEST(Session, TheSourceCanBeReplacedAndRestored) {
    const unsigned long real = plat_session_id();
    EXPECT_EQ(real, plat_session_id_in("/proc"));
    plat_session_set_source(fixedSession);
    EXPECT_EQ(42ul, plat_session_id());
    plat_session_set_source(nullptr);
    EXPECT_EQ(real, plat_session_id());
}

}  // namespace
