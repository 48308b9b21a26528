// Crash back-traces: a real child that faults writes the exception line, the
// hash line and the frame lines to its log and still dies of its fault; the
// same report in-process for the codes that are handled, silence for the
// others; exception names; and back-traces without the symbol helper.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "log_file_fixture.h"
#include "tvplatform/tv_crash.h"
#include "tvplatform/tv_process.h"

// Whether this build runs under AddressSanitizer (gcc and clang spell it
// differently).
#if defined(__SANITIZE_ADDRESS__)
#define TVTEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Runs the crash reporter in a child process and in the test itself, and compares the text it
// writes with expected lines. The child tests start TV_CRASH_CHILD through RunChild, wait for its
// end and then read its log, while the in-process test looks at what each report adds to Log().
// The back-trace tests print through Collect, which gathers lines in the shared g_lines, so that
// vector has to be cleared before each print.
#define TVTEST_ASAN 1
#endif
#endif
#ifndef TVTEST_ASAN
#define TVTEST_ASAN 0
#endif

namespace tvtest {
// Exported from the test program so the back-trace can name it.
__attribute__((noinline)) int CaptureHere(void** frames, int max) {
    // Skips no frames, so this function is expected as frame 0. It must stay out of line, or its
    // own frame would be gone.
    int n = tv_backtrace_capture(0, frames, max, nullptr);
    asm volatile("");  // keeps the call above from becoming a tail call
    return n;
}
}  // namespace tvtest

namespace {

// A file that cannot be opened gives an empty string, so a missing log shows up as a failed search
// in the caller.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class Crash : public LogFileTest {
protected:
    // Returns the raw wait status, to be read with the WIF macros. extra is appended as it stands,
    // so it must bring its own leading blank, as " none" does; both paths are quoted and may
    // contain blanks.
    int RunChild(const std::string& log, const char* extra) {
        std::string cmd = std::string("\"") + TV_CRASH_CHILD + "\" \"" + log + "\"" + extra;
        tv_process p;
        EXPECT_EQ(TV_OK, tv_process_create(&p, cmd.c_str()));
        int status = 0;
        // Blocks until the child has ended, so its log is complete when the caller reads it.
        waitpid(p.pid, &status, 0);
        if (p.process_handle >= 0) close(p.process_handle);
        return status;
    }
};

TEST_F(Crash, FaultingChildLogsExceptionHashAndFramesThenDies) {
    std::string log = dir_ + "/child.log";
    int status = RunChild(log, "");
    // The signal number has a meaning just for a child killed by a signal, hence the assertion
    // first. The handler must log and still let the fault end the process.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(SIGSEGV, WTERMSIG(status));

    std::string text = ReadFile(log);
    size_t exc = text.find("Unhandled Exception ACCESS_VIOLATION(3221225477)");
    size_t hash = text.find("Backtrace hash:0x");
    size_t frame0 = text.find(" 0:0x");
    size_t named = text.find("tv_crash_child_fault_here+");
    // Presence is asserted before the order is compared. npos is the largest size_t, so a missing
    // hash line would otherwise pass the test that it comes after the exception line.
    ASSERT_NE(std::string::npos, exc) << text;
    ASSERT_NE(std::string::npos, hash) << text;
    ASSERT_NE(std::string::npos, frame0) << text;
    EXPECT_NE(std::string::npos, named) << text;
    EXPECT_LT(exc, hash);
    EXPECT_LT(hash, frame0);
    EXPECT_NE(std::string::npos, text.find(" 1:0x")) << text;
}

TEST_F(Crash, ChildThatEndsNormallyLogsNoException) {
    std::string log = dir_ + "/calm.log";
    int status = RunChild(log, " none");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    std::string text = ReadFile(log);
    // The start line proves that the log was written, which gives the absence of an exception line
    // below its meaning.
    EXPECT_NE(std::string::npos, text.find("crash child started"));
    EXPECT_EQ(std::string::npos, text.find("Unhandled Exception"));
}

TEST_F(Crash, OnlyFatalCodesAreReported) {
    // A null line means the log must not grow at all. The number in parentheses is the code in
    // decimal: 0xC0000094 is 3221225620.
    struct {
        uint32_t code;
        int reported;
        const char* line;
    } cases[] = {
        {0x80000003u, 0, nullptr},  // breakpoint
        {0x80000004u, 0, nullptr},  // single step
        {0x12345678u, 0, nullptr},
        {0xC0000409u, 0, nullptr},
        {0xC0000094u, 1, "Unhandled Exception INT_DIVIDE_BY_ZERO(3221225620)"},
        {0x80000002u, 1, "Unhandled Exception DATATYPE_MISALIGNMENT(2147483650)"},
        {0xC00000FDu, 1, "Unhandled Exception STACK_OVERFLOW(3221225725)"},
    };
    for (const auto& c : cases) {
        // The log keeps growing over the rows, so the text before the call is cut off and each row
        // sees just its own report.
        std::string before = Log();
        EXPECT_EQ(c.reported, tv_crash_report(c.code)) << std::hex << c.code;
        std::string added = Log().substr(before.size());
        if (!c.line) {
            EXPECT_EQ("", added) << std::hex << c.code;
        } else {
            EXPECT_NE(std::string::npos, added.find(c.line)) << added;
            EXPECT_NE(std::string::npos, added.find("Backtrace hash:")) << added;
            EXPECT_NE(std::string::npos, added.find(" 0:0x")) << added;
        }
    }
}

TEST(ExceptionNames, KnownCodesAndUnknown) {
    // A code can have a name and still go unreported: 0x80000003 is BREAKPOINT here, but
    // tv_crash_report returns 0 for it.
    struct {
        uint32_t code;
        const char* name;
    } cases[] = {
        {0xC0000005u, "ACCESS_VIOLATION"}, {0x80000003u, "BREAKPOINT"},     {0xC000008Cu, "ARRAY_BOUNDS_EXCEEDED"},
        {0xC0000096u, "PRIV_INSTRUCTION"}, {0xC00000FDu, "STACK_OVERFLOW"}, {0x12345678u, "UNKNOWN EXCEPTION"},
        {0u, "UNKNOWN EXCEPTION"},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.name, tv_exception_name(c.code));
    struct {
        tv_err_t code;
        int interrupted;
    } codes[] = {{4, 1}, {10004, 1}, {0, 0}, {22, 0}, {10035, 0}};
    for (const auto& c : codes) EXPECT_EQ(c.interrupted, tv_err_is_interrupted(c.code)) << c.code;
}

// Collects the lines a print writes.
std::vector<std::string> g_lines;
// Stores a copy of the finished line, then empties the buffer and resets the position, so the
// printer begins the next line at the front instead of adding to the old one.
void Collect(char* buf, unsigned* pos) {
    g_lines.push_back(buf);
    buf[0] = '\0';
    *pos = 0;
}

TEST(Backtrace, SymbolsAreUndecoratedWithTheHelper) {
#if TVTEST_ASAN
    // AddressSanitizer runs backtrace() inside an interceptor of its own, one
    // frame more than the capture skips.
    GTEST_SKIP() << "frame positions differ under AddressSanitizer";
#endif
    tv_btrace_ctx ctx;
    ASSERT_EQ(TV_OK, tv_btrace_init(&ctx));
    void* frames[8];
    int n = tvtest::CaptureHere(frames, 8);
    ASSERT_GT(n, 1);
    g_lines.clear();
    char buf[1024] = "";
    unsigned pos = 0;
    tv_backtrace_print_ctx(&ctx, frames, n, 0x1234, Collect, buf, sizeof buf, &pos);
    tv_btrace_cleanup(&ctx);
    // One hash line comes first, then one line per frame, so frame i is at index i + 1.
    ASSERT_EQ((size_t)n + 1, g_lines.size());
    // rfind with position 0 can match at the front alone, which makes it a prefix test. The hash
    // is the value passed in, not one computed from the frames.
    EXPECT_EQ(0u, g_lines[0].rfind("Backtrace hash:0x1234 0x", 0)) << g_lines[0];
    EXPECT_EQ(0u, g_lines[1].rfind(" 0:0x", 0)) << g_lines[1];
    EXPECT_NE(std::string::npos, g_lines[1].find("tvtest::CaptureHere(void**, int)+")) << g_lines[1];
}

TEST(Backtrace, WithoutTheHelperOnlyAddressesArePrinted) {
    // The first helper cannot be loaded; the second loads but lacks the needed functions. Each has
    // its own error code, and the context must still serve for printing and cleanup afterwards.
    struct {
        const char* helper;
        tv_err_t rc;
        const char* text;
    } cases[] = {
        {"libtv-no-such-helper.so.1", TV_EEXIST, "Could not load libtv-no-such-helper.so.1"},
        {"libm.so.6", TV_ENOTSUP, "Could not load symbols from libm.so.6"},
    };
    for (const auto& c : cases) {
        tv_btrace_ctx ctx;
        EXPECT_EQ(c.rc, tv_btrace_init_lib(&ctx, c.helper));
        EXPECT_EQ(c.rc, ctx.error);
        EXPECT_STREQ(c.text, ctx.error_text);
        void* frames[4];
        int n = tvtest::CaptureHere(frames, 4);
        g_lines.clear();
        char buf[1024] = "";
        unsigned pos = 0;
        tv_backtrace_print_ctx(&ctx, frames, n, 0, Collect, buf, sizeof buf, &pos);
        tv_btrace_cleanup(&ctx);
        ASSERT_EQ((size_t)n + 1, g_lines.size());
        for (int i = 1; i <= n; ++i) {
            char want[64];
            // The precision pads an address to at least 8 digits, so 0x1009 prints as 0x00001009,
            // and longer addresses keep all their digits. Without symbols the line ends in +0.
            snprintf(want, sizeof want, "%2d:0x%.*lx +0", i - 1, 8, (unsigned long)(uintptr_t)frames[i - 1]);
            EXPECT_EQ(want, g_lines[i]);
        }
    }
}

TEST(Backtrace, NoFramesAndANarrowLine) {
    g_lines.clear();
    char buf[64] = "";
    unsigned pos = 0;
    tv_backtrace_print(nullptr, 0, 0, Collect, buf, sizeof buf, &pos);
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ("Backtrace unavailable.", g_lines[0]);

    void* frames[10];
    for (int i = 0; i < 10; ++i) frames[i] = reinterpret_cast<void*>(0x1000 + i);
    g_lines.clear();
    tv_backtrace_print(frames, 10, 0xab, Collect, buf, sizeof buf, &pos);
    ASSERT_EQ(11u, g_lines.size());
    // "Backtrace hash:0xab " is 20 bytes and each address 11: three fit in 63.
    EXPECT_EQ("Backtrace hash:0xab 0x00001000 0x00001001 0x00001002 ", g_lines[0]);
    EXPECT_EQ(" 9:0x00001009 +0", g_lines[10]);

    void* got[70];
    // Starts at 1 so that the capture must overwrite it. The hash is the sum of the low 32 bits of
    // each address, wrapping on overflow, and becomes 0 when there is no room for frames.
    uint32_t hash = 1;
    int n = tv_backtrace_capture(0, got, 70, &hash);
    uint32_t sum = 0;
    for (int i = 0; i < n; ++i) sum += (uint32_t)(uintptr_t)got[i];
    EXPECT_EQ(sum, hash);
    EXPECT_EQ(0, tv_backtrace_capture(0, got, 0, &hash));
    EXPECT_EQ(0u, hash);
}

}  // namespace
