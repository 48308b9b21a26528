// Registration of the namespace root by the built library, copied with the
// loader into a temporary install folder: the keys and values each scope
// writes in the registry stand-in, what unregistration removes and keeps,
// the preview host and copy hook of a 32-bit process, the file manager's
// two notifications (also when a script fails), and the shell host loading
// the registered loader, which forwards to the library.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ExtensionFixture.h"
#include "ScopedEnv.h"
#include "ShellHost.h"
#include "TempDir.h"
#include "com_guid.h"
#include "com_ids.h"
#include "os_facts.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "shell_idlist.h"
#include "shell_scripted.h"

namespace {

using HresultFn = HRESULT (*)();

// As a plain character array this serves directly as a value name, but a key path has to start
// from a std::string before it can be appended with +.
constexpr char kRoot[] = PLAT_SHELL_ROOT_ID;
// The classes the library serves, registered under their own ids.
const std::string kMenuClass = tvcom::formatGuid(CLSID_ContextMenu);
// Lives for the whole run, so the tables below can keep its c_str() as a value name.
const std::string kPreviewClass = tvcom::formatGuid(CLSID_Preview);
// Compared as text with what formatGuid returns, so braces, hyphens and letter case have to match
// that form exactly.
constexpr char kComputerFolder[] = "{0AC0837C-BBF8-452A-850D-79D08E667CA7}";
// Relative to the registry root, which is passed separately. The closing backslash lets a subkey
// be appended as it is.
constexpr char kExplorer[] = "Software\\Microsoft\\Windows\\CurrentVersion\\";
constexpr char kUserClasses[] = "Software\\Classes\\";
// What text() gives for a value that is absent or is not a string, so one comparison checks both
// presence and kind.
constexpr char kNone[] = "<none>";
// The counterpart of kNone for number(). No row of the number table may expect this value, or a
// missing entry would pass as a match.
constexpr uint32_t kNoNumber = 0xFFFFFFFFu;

// One way to register: the command line handed to install, the registry root that must then hold
// the entries, and the root that must stay without them.
struct Scope {
    const WCHAR* commandLine;
    plat_reg_root root;
    plat_reg_root other;
};
const Scope kScopes[] = {{u"", PLAT_REG_CURRENT_USER, PLAT_REG_LOCAL_MACHINE},
                         {u"machine", PLAT_REG_LOCAL_MACHINE, PLAT_REG_CURRENT_USER}};

// Reads a string through the 64-bit view. A failed query and a value of another kind both give
// kNone, so a DWORD stored under the expected name does not pass as text.
std::string text(plat_reg_root root, const std::string& key, const char* name) {
    char buf[4096];
    size_t len = sizeof buf;
    plat_reg_kind kind = PLAT_REG_NONE;
    if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, &kind, buf, &len) != 0 || kind != PLAT_REG_SZ)
        return kNone;
    return std::string(buf);
}

// Like text(), for a DWORD: a string under the same name gives kNoNumber.
uint32_t number(plat_reg_root root, const std::string& key, const char* name) {
    uint32_t v = 0;
    size_t len = sizeof v;
    plat_reg_kind kind = PLAT_REG_NONE;
    if (plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, &kind, &v, &len) != 0 || kind != PLAT_REG_DWORD)
        return kNoNumber;
    return v;
}

// The registry call reports success as 0, hence the comparison.
bool exists(plat_reg_root root, const std::string& key) {
    return plat_reg_key_exists(root, PLAT_REG_VIEW_64, key.c_str()) == 0;
}

// Asks for presence alone, with no buffer and no kind, so a value of any kind counts. Checks that
// something is gone need this: text() would answer kNone for a DWORD that was left behind.
bool hasValue(plat_reg_root root, const std::string& key, const char* name) {
    size_t len = 0;
    return plat_reg_query(root, PLAT_REG_VIEW_64, key.c_str(), name, nullptr, nullptr, &len) == 0;
}

// The library and the loader in one install folder, the library loaded
// from there and attached, the per-user folders in the same temp folder.
class Registration : public ExtensionFixture {
protected:
    // The folder has to exist before the copies, and both copies before the load, because the
    // library is loaded from its installed path. The tests expect that same folder in the values
    // registration writes.
    void SetUp() override {
        std::filesystem::create_directories(installDir());
        std::filesystem::copy_file(TVDRIVE64_PATH, library());
        std::filesystem::copy_file(LOADER_PATH, loader());
        tvshell::ScriptedShell::reset();
        load(library());
        attach();
    }
    // Runs also when a test stops early at an ASSERT, so the value 1 set by the 32-bit test does
    // not carry over into the next one.
    void TearDown() override {
        tvos::setWow64Process(-1);
        ExtensionFixture::TearDown();
    }

    std::string installDir() const { return dir_.file("install"); }
    std::string library() const { return installDir() + "/libtvdrive64.so"; }
    std::string loader() const { return installDir() + "/libtavela_loader64.so"; }

    // The two notifications every registration sends, in order.
    static void expectNotifications() {
        // Reads all that was recorded since the last clearRecords(), so callers clear right before
        // the install they check; two installs in a row would give four entries and fail the
        // count. A failed ASSERT here leaves only this helper, and the calling test goes on.
        const std::vector<tvshell::ShellNotify> sent = tvshell::ScriptedShell::notifications();
        ASSERT_EQ(2u, sent.size());
        EXPECT_EQ(SHCNE_UPDATEDIR, sent[0].event);
        EXPECT_EQ(SHCNF_IDLIST, sent[0].flags);
        // The record holds the item as bytes. The list rebuilt from them belongs to this helper,
        // which frees it below.
        PIDLIST_ABSOLUTE list = tvshell::ilFromBytes(sent[0].item1.data(), sent[0].item1.size());
        ASSERT_NE(nullptr, list);
        GUID folder{};
        // Exactly one item, so the notice names the folder itself and not something inside it.
        EXPECT_EQ(1u, tvshell::ilCount(list));
        EXPECT_TRUE(tvshell::readClassItemId(list, &folder));
        EXPECT_EQ(kComputerFolder, tvcom::formatGuid(folder));
        ILFree(list);
        EXPECT_EQ(SHCNE_ASSOCCHANGED, sent[1].event);
        EXPECT_TRUE(sent[1].item1.empty());
        EXPECT_TRUE(sent[1].item2.empty());
    }

    // Has to stay the first member: the three below build their paths from it, and members are
    // initialised in order of declaration. They are also destroyed in reverse, so the variables
    // are restored before the folder goes.
    TempDir dir_;
    // Set while the fixture is constructed, thus before SetUp() loads the library.
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv config_{"XDG_CONFIG_HOME", dir_.file("config")};
};

// Each row is looked up twice: it must be in the scope's own root and missing from the other. For
// "machine", for example, a text must read back from PLAT_REG_LOCAL_MACHINE and give kNone from
// PLAT_REG_CURRENT_USER.
TEST_F(Registration, EachScopeWritesItsExplorerKeysAndClassesWithTheLoaderAsServer) {
    const std::string explorer = std::string(kExplorer) + "Explorer\\";
    const std::string classes = kUserClasses;
    const std::string rootClass = classes + "CLSID\\" + kRoot;
    const std::string menuClass = classes + "CLSID\\" + kMenuClass;
    const std::string previewClass = classes + "CLSID\\" + kPreviewClass;
    // Rows of key, value name and expected string. Servers are expected to be the loader's path,
    // while the icon and the localized names point at the library.
    const struct {
        std::string key;
        const char* name;
        std::string value;
    } texts[] = {
        {explorer + "Desktop\\NameSpace\\" + kRoot, "", "Tavela Didez"},
        {std::string(kExplorer) + "Shell Extensions\\Approved", kRoot, "Tavela Shell Extension"},
        {std::string(kExplorer) + "PreviewHandlers", kPreviewClass.c_str(), "TavelaDrive Preview Handler"},
        {rootClass, "", "Tavela Shell Extension"},
        {rootClass, "LocalizedString", "@" + library() + ",-201"},
        {rootClass + "\\DefaultIcon", "", library()},
        {rootClass + "\\ProgID", "", "TavelaDrive"},
        {rootClass + "\\InprocServer32", "", loader()},
        {rootClass + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {rootClass + "\\Implemented Categories\\" + tvcom::formatGuid(CATID_BrowsableShellExtension), "",
         "Browsable Shell Extension"},
        {rootClass + "\\ShellFolder", "PinToNameSpaceTree", ""},
        {rootClass + "\\ShellEx\\" + tvcom::formatGuid(SHELLEX_PreviewHandler), "", kPreviewClass},
        {menuClass, "", "TavelaDrive ContextMenu Handler"},
        {menuClass + "\\InprocServer32", "", loader()},
        {menuClass + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {previewClass, "", "TavelaDrive Preview Handler"},
        {previewClass, "DisplayName", "Tavela Didez"},
        {previewClass, "AppID", "{6D2B5079-2F0B-48DD-AB7F-97CEC514D30B}"},
        {previewClass, "Icon", "%SystemRoot%\\System32\\shell32.dll,8"},
        {previewClass + "\\InprocServer32", "", loader()},
        {classes + "TavelaDrive", "", "Tavela Shell Extension"},
        {classes + "TavelaDrive", "FriendlyTypeName", "@" + library() + ",-201"},
        {classes + "TavelaDrive\\CLSID", "", kRoot},
        {classes + "TavelaDrive\\ShellEx\\ContextMenuHandlers\\" + kMenuClass, "", "TavelaDrive ContextMenu Handler"},
        {classes + "Directory\\ShellEx\\CopyHookHandlers\\TavelaHook", "", kRoot},
        {classes + "Directory\\ShellEx\\ContextMenuHandlers\\" + kMenuClass, "", "TavelaDrive.CContextMenu Handler"},
        {classes + "*\\shellex\\ContextMenuHandlers\\" + kMenuClass, "", "TavelaDrive.CContextMenu Class"},
    };
    // DWORD values, kept apart because number() also checks the kind. rootClass appears in both
    // tables, as one key holds strings and numbers side by side.
    const struct {
        std::string key;
        const char* name;
        uint32_t value;
    } numbers[] = {
        {explorer + "HideDesktopIcons\\NewStartPanel", kRoot, 1},
        {rootClass, "SortOrderIndex", 42},
        {rootClass, "System.IsPinnedToNameSpaceTree", 1},
        {rootClass + "\\ShellFolder", "Attributes", 0xB8800000u},
    };
    for (const Scope& scope : kScopes) {
        SCOPED_TRACE(scope.root == PLAT_REG_CURRENT_USER ? "per user" : "per machine");
        tvshell::ScriptedShell::clearRecords();
        EXPECT_EQ(S_OK, install(TRUE, scope.commandLine));
        for (const auto& t : texts) {
            EXPECT_EQ(t.value, text(scope.root, t.key, t.name)) << t.key << " " << t.name;
            EXPECT_EQ(kNone, text(scope.other, t.key, t.name)) << t.key << " " << t.name;
        }
        for (const auto& n : numbers) {
            EXPECT_EQ(n.value, number(scope.root, n.key, n.name)) << n.key << " " << n.name;
            EXPECT_EQ(kNoNumber, number(scope.other, n.key, n.name)) << n.key << " " << n.name;
        }
        // Low-integrity isolation stays on for the preview handler.
        EXPECT_FALSE(hasValue(scope.root, previewClass, "DisableLowILProcessIsolation"));
        // Has to come before the uninstall below, which sends notifications of its own.
        expectNotifications();
        // Clears the way for the next scope: entries left by the per-user pass would be found in
        // the "other" root of the per-machine pass.
        EXPECT_EQ(S_OK, install(FALSE, scope.commandLine));
    }
}

// Installs first in each scope, so that the keys checked as gone had something to be removed from.
TEST_F(Registration, UnregistrationRemovesTheEntriesAndKeepsTheSharedKeys) {
    for (const Scope& scope : kScopes) {
        SCOPED_TRACE(scope.root == PLAT_REG_CURRENT_USER ? "per user" : "per machine");
        ASSERT_EQ(S_OK, install(TRUE, scope.commandLine));
        // Drops the two notifications of the install, so that the count at the end covers the
        // unregistration alone.
        tvshell::ScriptedShell::clearRecords();
        EXPECT_EQ(S_OK, install(FALSE, scope.commandLine));
        const std::string classes = kUserClasses;
        for (const std::string& gone :
             {std::string(kExplorer) + "Explorer\\Desktop\\NameSpace\\" + kRoot, classes + "CLSID\\" + kRoot,
              classes + "CLSID\\" + kMenuClass, classes + "CLSID\\" + kPreviewClass, classes + "TavelaDrive",
              classes + "Directory\\ShellEx\\CopyHookHandlers\\TavelaHook",
              classes + "Directory\\ShellEx\\ContextMenuHandlers\\" + kMenuClass,
              classes + "*\\shellex\\ContextMenuHandlers\\" + kMenuClass})
            EXPECT_FALSE(exists(scope.root, gone)) << gone;
        // Parent keys that other programs' entries can live under; deleting one whole would take
        // those along.
        for (const std::string& kept : {std::string(kExplorer) + "Explorer\\HideDesktopIcons\\NewStartPanel",
                                        std::string(kExplorer) + "Explorer\\Desktop\\NameSpace",
                                        std::string(kExplorer) + "Shell Extensions\\Approved", classes + "CLSID",
                                        classes + "Directory\\ShellEx", classes + "*\\shellex"})
            EXPECT_TRUE(exists(scope.root, kept)) << kept;
        // In these shared keys the entry is a value named by a class id, so the value must go
        // while the key may stay.
        EXPECT_FALSE(hasValue(scope.root, std::string(kExplorer) + "Explorer\\HideDesktopIcons\\NewStartPanel", kRoot));
        EXPECT_FALSE(hasValue(scope.root, std::string(kExplorer) + "Shell Extensions\\Approved", kRoot));
        EXPECT_FALSE(hasValue(scope.root, std::string(kExplorer) + "PreviewHandlers", kPreviewClass.c_str()));
        expectNotifications();
    }
}

// A 32-bit process names the other preview host and leaves no copy hook.
TEST_F(Registration, AThirtyTwoBitProcessNamesItsPreviewHostAndLeavesNoCopyHook) {
    // Has to precede the install, whose choice of preview host and copy hook is what the test
    // looks at.
    tvos::setWow64Process(1);
    EXPECT_EQ(S_OK, install(TRUE, u""));
    const std::string previewClass = std::string(kUserClasses) + "CLSID\\" + kPreviewClass;
    // Differs from the AppID the scope test expects for the same key without the override.
    EXPECT_EQ("{534A1E02-D58F-44F0-B58B-36CBED287C7C}", text(PLAT_REG_CURRENT_USER, previewClass, "AppID"));
    EXPECT_FALSE(
        exists(PLAT_REG_CURRENT_USER, std::string(kUserClasses) + "Directory\\ShellEx\\CopyHookHandlers\\TavelaHook"));
    // The server entry does not change with the process kind: it is still the loader.
    EXPECT_EQ(loader(), text(PLAT_REG_CURRENT_USER, previewClass + "\\InprocServer32", ""));
}

// A registry that cannot be written fails the install, and the file manager
// still hears of it both times.
TEST_F(Registration, AFailingScriptStillSendsBothNotifications) {
    // A regular file, so no registry folder can be created beneath it.
    std::ofstream(dir_.file("plain")) << "x";
    // Overrides the fixture's own setting of the same variable until the test ends.
    ScopedEnv broken("TV_REGISTRY_DIR", dir_.file("plain") + "/registry");
    for (const Scope& scope : kScopes) {
        for (BOOL on : {TRUE, FALSE}) {
            tvshell::ScriptedShell::clearRecords();
            const HRESULT hr = install(on, scope.commandLine);
            // Only registration is required to report the failure; the result of unregistration is
            // left open.
            if (on) {
                EXPECT_TRUE(FAILED(hr));
            }
            expectNotifications();
        }
    }
}

// The shell host finds the loader as the root's server; the loader loads
// the library beside it, whose class table hands out the root's factory.
TEST_F(Registration, TheShellHostLoadsTheRegisteredLoaderWhichForwards) {
    // The host is asked once before anything is registered and must refuse, which shows that the
    // later success comes from the entries install() wrote.
    GUID root{};
    ASSERT_TRUE(tvcom::parseGuid(kRoot, &root));
    tvhost::ExtensionLibrary host;
    std::string detail;
    EXPECT_EQ(tvhost::LoadResult::NotRegistered, host.loadClass(root, &detail));
    ASSERT_EQ(S_OK, install(TRUE, nullptr));
    ASSERT_EQ(tvhost::LoadResult::Loaded, host.loadClass(root, &detail)) << detail;
    // The host holds the loader itself and not the library: the path is the loader's, and looking
    // up this symbol in it finds nothing.
    EXPECT_EQ(loader(), host.path());
    EXPECT_EQ(nullptr, host.symbol("tvdrive_attach"));
    void* factory = nullptr;
    ASSERT_EQ(S_OK, host.getClassObject(root, IID_IClassFactory, &factory));
    ASSERT_NE(nullptr, factory);
    // Gives back the reference before the module is unloaded, since the object's code must still
    // be mapped when Release runs.
    static_cast<IUnknown*>(factory)->Release();
    // S_FALSE tells the host that the module may not be unloaded yet, even though the factory has
    // just been released.
    EXPECT_EQ(S_FALSE, reinterpret_cast<HresultFn>(host.symbol("DllCanUnloadNow"))());
    host.unload();
}

}  // namespace
