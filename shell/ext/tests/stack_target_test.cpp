// The copy target read from the shell's stack frame: the search over a
// made-up module table, return addresses and stack, and the real snapshot
// of this process, which holds no shell library and so finds nothing.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "StackCopyTarget.h"

namespace {

using Didez::StackModuleSnapshot;

constexpr uint64_t kShellBase = 0x10000;
constexpr uint32_t kShellSize = 0x1000;
constexpr uint64_t kOtherBase = 0x40000;
constexpr size_t kStackBytes = 4096;

// A stack of zeros with return addresses and texts put at offsets.
struct FakeStack {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(kStackBytes, 0);
    void slot(size_t offset, uint64_t value) { std::memcpy(&bytes[offset], &value, sizeof value); }
    void text(size_t offset, const std::u16string& t, bool terminated = true) {
        std::memcpy(&bytes[offset], t.data(), t.size() * sizeof(char16_t));
        if (!terminated) return;
        const char16_t nul = 0;
        std::memcpy(&bytes[offset + t.size() * sizeof(char16_t)], &nul, sizeof nul);
    }
    Didez::StackSpan span() const { return {bytes.data(), bytes.data() + bytes.size()}; }
};

StackModuleSnapshot snapshot() {
    StackModuleSnapshot s;
    s.modules = {{"tvdrive64.so", kOtherBase, 0x1000}, {Didez::kShellLibraryName, kShellBase, kShellSize}};
    return s;
}

TEST(StackTargetTest, ModuleHoldsAddressesStrictlyInsideItsBounds) {
    const StackModuleSnapshot s = snapshot();
    const struct {
        uint64_t address;
        const char* name;
    } cases[] = {
        {kShellBase, ""},  // the base itself is outside
        {kShellBase + 1, Didez::kShellLibraryName},
        {kShellBase + kShellSize - 1, Didez::kShellLibraryName},
        {kShellBase + kShellSize, ""},
        {kOtherBase + 0x10, "tvdrive64.so"},
        {0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.name, s.moduleNameAt(c.address)) << std::hex << c.address;
}

TEST(StackTargetTest, TargetLiesAboveTheSlotOfTheReturnAddressTwoFramesIn) {
    const uint64_t inner = kOtherBase + 0x20;
    const uint64_t outerInner = kOtherBase + 0x40;
    const std::u16string target = u"/home/u/target folder";
    struct Case {
        const char* what;
        void (*arrange)(StackModuleSnapshot& s, FakeStack& stack, uint64_t inner, uint64_t outerInner,
                        const std::u16string& target);
        std::u16string expected;
    };
    const Case cases[] = {
        {"frames[10] in the shell, a slot holds frames[8]",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t, const std::u16string& t) {
             s.frames[10] = kShellBase + 0x100;
             s.frames[8] = in;
             st.slot(1000, in);
             st.text(1000 + Didez::kTargetDistance, t);
         },
         target},
        {"the outermost shell frame decides",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t out, const std::u16string& t) {
             s.frames[10] = kShellBase + 0x100;
             s.frames[8] = in;
             s.frames[20] = kShellBase + 0x200;
             s.frames[18] = out;
             st.slot(1000, in);
             st.text(1000 + Didez::kTargetDistance, u"/inner");
             st.slot(2000, out);
             st.text(2000 + Didez::kTargetDistance, t);
         },
         target},
        {"the highest slot holding the address decides",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t, const std::u16string& t) {
             s.frames[10] = kShellBase + 0x100;
             s.frames[8] = in;
             st.slot(800, in);
             st.text(800 + Didez::kTargetDistance, u"/lower");
             st.slot(1600, in);
             st.text(1600 + Didez::kTargetDistance, t);
         },
         target},
        {"no frame inside the shell",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t, const std::u16string& t) {
             s.frames[10] = kOtherBase + 0x100;
             s.frames[8] = in;
             st.slot(1000, in);
             st.text(1000 + Didez::kTargetDistance, t);
         },
         u""},
        {"frames[k-2] is 0",
         [](StackModuleSnapshot& s, FakeStack&, uint64_t, uint64_t, const std::u16string&) {
             s.frames[10] = kShellBase + 0x100;
         },
         u""},
        {"fewer than two frames further in",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t, const std::u16string& t) {
             s.frames[1] = kShellBase + 0x100;
             s.frames[0] = in;
             st.slot(1000, in);
             st.text(1000 + Didez::kTargetDistance, t);
         },
         u""},
        {"no slot holds the address",
         [](StackModuleSnapshot& s, FakeStack&, uint64_t in, uint64_t, const std::u16string&) {
             s.frames[10] = kShellBase + 0x100;
             s.frames[8] = in;
         },
         u""},
        {"the text runs past the top of the stack",
         [](StackModuleSnapshot& s, FakeStack& st, uint64_t in, uint64_t, const std::u16string&) {
             s.frames[10] = kShellBase + 0x100;
             s.frames[8] = in;
             const size_t at = kStackBytes - Didez::kTargetDistance - 8;
             st.slot(at, in);
             st.text(at + Didez::kTargetDistance, u"/abc", false);  // fills the stack to its top
         },
         u""},
    };
    for (const Case& c : cases) {
        StackModuleSnapshot s = snapshot();
        FakeStack stack;
        c.arrange(s, stack, inner, outerInner, target);
        EXPECT_EQ(c.expected, Didez::getShellCopyTarget(s, stack.span())) << c.what;
    }
    // An empty span finds nothing.
    StackModuleSnapshot s = snapshot();
    s.frames[10] = kShellBase + 0x100;
    s.frames[8] = inner;
    EXPECT_EQ(u"", Didez::getShellCopyTarget(s, Didez::StackSpan{}));
}

TEST(StackTargetTest, RealSnapshotFindsThisProgramButNoShellLibrary) {
    const StackModuleSnapshot s = StackModuleSnapshot::capture();
    ASSERT_FALSE(s.modules.empty());
    ASSERT_NE(0u, s.frames[0]);
    EXPECT_NE("", s.moduleNameAt(s.frames[0])) << "the innermost frame lies in a loaded module";
    for (const auto& m : s.modules) {
        std::string lower = m.name;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(lower, m.name);
    }
    EXPECT_EQ(u"", Didez::getShellCopyTarget());
}

}  // namespace
