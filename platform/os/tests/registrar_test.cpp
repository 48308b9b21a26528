// The registrar on the registry stand-in's files: machine and per-user
// classes, replacements and "%%", numbers, unregistration that keeps
// NoRemove keys, and malformed scripts that write nothing.
#include <gtest/gtest.h>

#include "ScopedEnv.h"
#include "TempDir.h"
#include "os_registrar.h"
#include "plat_registry.h"

namespace {

constexpr char kClassScript[] =
    "HKCR\n"
    "{\n"
    "\tNoRemove CLSID\n"
    "\t{\n"
    "\t\tForceRemove '%CLSID%' = s '%DESCRIPTION%'\n"
    "\t\t{\n"
    "\t\t\tval Attributes = d '&HB8800000'\n"
    "\t\t\tInprocServer32 = s '%MODULE%'\n"
    "\t\t\t{\n"
    "\t\t\t\tval ThreadingModel = s 'Apartment'\n"
    "\t\t\t}\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";
constexpr char kClass[] = "{11111111-2222-3333-4444-555555555555}";

class RegistrarTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedEnv registry{"TV_REGISTRY_DIR", dir.path()};

    tvos::Registrar make(bool perUser) {
        tvos::Registrar r(perUser);
        r.addReplacement("CLSID", kClass);
        r.addReplacement("DESCRIPTION", "Tavela Didez");
        r.addReplacement("MODULE", "/opt/tavela/libtvdrive64.so");
        return r;
    }
    static std::string text(plat_reg_root root, const std::string& key, const char* name) {
        char buf[512];
        size_t len = sizeof buf;
        if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, nullptr, buf, &len) != 0) return "<none>";
        return std::string(buf, len && buf[len - 1] == 0 ? len - 1 : len);
    }
    static uint32_t number(plat_reg_root root, const std::string& key, const char* name) {
        uint32_t v = 0;
        size_t len = sizeof v;
        plat_reg_kind kind = PLAT_REG_NONE;
        if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, &kind, &v, &len) != 0 || kind != PLAT_REG_DWORD)
            return 0;
        return v;
    }
    static bool exists(plat_reg_root root, const std::string& key) {
        return plat_reg_key_exists(root, PLAT_REG_VIEW_64, key.c_str()) == 0;
    }
};

TEST_F(RegistrarTest, ClassesGoToTheMachineOrTheUserAndUnregisterKeepsClsid) {
    const struct {
        bool perUser;
        plat_reg_root written;
        plat_reg_root untouched;
    } modes[] = {{false, PLAT_REG_LOCAL_MACHINE, PLAT_REG_CURRENT_USER},
                 {true, PLAT_REG_CURRENT_USER, PLAT_REG_LOCAL_MACHINE}};
    const std::string key = std::string("Software\\Classes\\CLSID\\") + kClass;
    for (const auto& m : modes) {
        tvos::Registrar r = make(m.perUser);
        ASSERT_EQ(S_OK, r.registerScript(kClassScript)) << r.error();
        EXPECT_EQ("Tavela Didez", text(m.written, key, ""));
        EXPECT_EQ(0xB8800000u, number(m.written, key, "Attributes"));
        EXPECT_EQ("/opt/tavela/libtvdrive64.so", text(m.written, key + "\\InprocServer32", ""));
        EXPECT_EQ("Apartment", text(m.written, key + "\\InprocServer32", "ThreadingModel"));
        EXPECT_FALSE(exists(m.untouched, key));
        ASSERT_EQ(S_OK, r.unregisterScript(kClassScript)) << r.error();
        EXPECT_FALSE(exists(m.written, key));
        EXPECT_TRUE(exists(m.written, "Software\\Classes\\CLSID"));
    }
}

TEST_F(RegistrarTest, ForceRemoveClearsWhatWasThereBefore) {
    const std::string key = std::string("Software\\Classes\\CLSID\\") + kClass;
    ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, (key + "\\Stale").c_str(), "",
                                     PLAT_REG_SZ, "old"));
    tvos::Registrar r = make(true);
    ASSERT_EQ(S_OK, r.registerScript(kClassScript));
    EXPECT_FALSE(exists(PLAT_REG_CURRENT_USER, key + "\\Stale"));
}

// A flag before "val" leaves it a value of the enclosing key, written on
// registration and deleted on unregistration with the key kept.
TEST_F(RegistrarTest, AFlaggedValueIsAValueNotAKey) {
    const std::string script =
        "HKCU { NoRemove Software { NoRemove Approved { ForceRemove val '%CLSID%' = s 'x' "
        "NoRemove val Kept = d '1' } } }";
    tvos::Registrar r = make(true);
    ASSERT_EQ(S_OK, r.registerScript(script)) << r.error();
    EXPECT_EQ("x", text(PLAT_REG_CURRENT_USER, "Software\\Approved", kClass));
    EXPECT_EQ(1u, number(PLAT_REG_CURRENT_USER, "Software\\Approved", "Kept"));
    EXPECT_FALSE(exists(PLAT_REG_CURRENT_USER, "Software\\Approved\\val"));
    EXPECT_FALSE(exists(PLAT_REG_CURRENT_USER, std::string("Software\\Approved\\") + kClass));
    ASSERT_EQ(S_OK, r.unregisterScript(script)) << r.error();
    EXPECT_TRUE(exists(PLAT_REG_CURRENT_USER, "Software\\Approved"));
    EXPECT_EQ("<none>", text(PLAT_REG_CURRENT_USER, "Software\\Approved", kClass));
}

TEST_F(RegistrarTest, PercentPairsNumbersAndQuotes) {
    tvos::Registrar r(true);
    ASSERT_EQ(S_OK, r.registerScript("HKCU { Software { Test { val Path = s '%%SystemRoot%%' "
                                     "val Dec = d '42' val Hex = d '&h1F' val Q = s 'it''s' } } }"))
        << r.error();
    EXPECT_EQ("%SystemRoot%", text(PLAT_REG_CURRENT_USER, "Software\\Test", "Path"));
    EXPECT_EQ(42u, number(PLAT_REG_CURRENT_USER, "Software\\Test", "Dec"));
    EXPECT_EQ(0x1Fu, number(PLAT_REG_CURRENT_USER, "Software\\Test", "Hex"));
    EXPECT_EQ("it's", text(PLAT_REG_CURRENT_USER, "Software\\Test", "Q"));
}

TEST_F(RegistrarTest, MalformedScriptsFailWithTheirLineAndWriteNothing) {
    const struct {
        const char* script;
        int line;  // within the case's own text
    } cases[] = {
        {"HKCU\n{\n  Software\n  {\n    A = x 'y'\n  }\n}\n", 5},        // unknown value kind
        {"HKCU\n{\n  Software\n  {\n    val N = d 'ten'\n  }\n}\n", 5},  // not a number
        {"HKCU\n{\n  Software\n  {\n    B = s '%NOPE%'\n  }\n}\n", 5},   // no replacement
        {"HKCU\n{\n  Software\n  {\n    C = s 'open\n}\n", 5},           // unterminated quote
        {"HKCU\n{\n  Software\n  {\n", 4},                               // no closing braces
        {"HKXX\n{\n}\n", 1},                                             // unknown root
        {"HKCU\n{\n  '%SUB%'\n}\n", 3},                                  // a "\" in a name
    };
    for (const auto& c : cases) {
        tvos::Registrar r(true);
        r.addReplacement("SUB", "A\\B");
        // A first key that would be written if anything ran.
        const std::string script = std::string("HKCU { Software { First = s 'x' } }\n") + c.script;
        EXPECT_EQ(E_INVALIDARG, r.registerScript(script)) << c.script;
        // The first line of the script is the key before the case.
        EXPECT_EQ(0u, r.error().find("line " + std::to_string(c.line + 1) + ":")) << r.error();
        EXPECT_FALSE(exists(PLAT_REG_CURRENT_USER, "Software\\First")) << c.script;
    }
}

TEST_F(RegistrarTest, AMachineRootWithoutRightsIsRefused) {
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 0);
    tvos::Registrar r = make(false);
    EXPECT_EQ(E_ACCESSDENIED, r.registerScript(kClassScript));
    plat_reg_set_writable(PLAT_REG_LOCAL_MACHINE, 1);
}

}  // namespace
