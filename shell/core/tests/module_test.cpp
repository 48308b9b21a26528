// The module object: the framework's options as a table, the COM answers
// before attach, and the one-time configuration on a real data root (racing
// first uses, a configuration that fails and runs again, none once shutting
// down, the CA bundle looked for in the install tree and missed once), the
// transfer controller and the event pipe wired in, account events. The
// configuration runs once per process: each of its cases runs in a fresh copy
// of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ConfigProvider.h"
#include "CoreApi.h"
#include "CoreApiFixture.h"
#include "DataFile.h"
#include "FSCache.h"
#include "FileSystem.h"
#include "FreshProcess.h"
#include "HttpClient.h"
#include "ITransferManager.h"
#include "Ipc.h"
#include "ListedAccounts.h"
#include "LogCapture.h"
#include "OsUtils.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TransferController.h"
#include "com_text.h"
#include "shell_nsapi.h"
#include "shell_scripted.h"
#include "ui_prompts.h"

namespace {

using Didez::ShellModule;
using Tavela::Foundation::ServiceLocator;

TEST(ModuleOptions, AnswersFromTheTable) {
    ShellModule module;
    for (int option : {3, 11, 20, 21, 34}) EXPECT_TRUE(module.getBoolOption(option)) << option;
    for (int option : {0, 1, 12, 17, 18, 19, 22, 23, 24, 25, 26, 27, 29, 35, 36, 99})
        EXPECT_FALSE(module.getBoolOption(option)) << option;
    const struct {
        int option;
        int64_t value;
    } ints[] = {{29, 0xB8800000}, {30, 260}, {31, 32768}, {0, 0}, {3, 0}, {32, 0}, {99, 0}};
    for (const auto& c : ints)
        EXPECT_EQ(static_cast<uint32_t>(c.value), static_cast<uint32_t>(module.getIntOption(c.option))) << c.option;
    ASSERT_NE(nullptr, module.getTextOption(33));
    EXPECT_EQ(u":<>\\/|\"'*?[]", std::u16string(module.getTextOption(33)));
    EXPECT_EQ(12u, std::u16string(module.getTextOption(33)).size());
    for (int option : {32, 0, 30, 99}) EXPECT_EQ(nullptr, module.getTextOption(option)) << option;
}

TEST(ModuleOptions, TheMachineScriptOnlyForExactlyMachine) {
    ShellModule module;
    const struct {
        const WCHAR* commandLine;
        bool machine;
    } cases[] = {{u"machine", true}, {u"Machine", false}, {u"", false}, {nullptr, false}, {u"machine ", false}};
    for (const auto& c : cases) {
        module.setInstallScope(c.commandLine);
        EXPECT_EQ(c.machine, module.getBoolOption(ShellModule::kOptionMachineScript))
            << (c.commandLine ? tvcom::utf16ToUtf8(c.commandLine) : "null");
    }
}

TEST(ModuleCom, WithoutTheComModuleNothingIsServed) {
    ShellModule module;
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(S_FALSE, module.canUnloadNow());
    EXPECT_EQ(E_FAIL, module.getClassObject(CLSID{}, IID_IUnknown, &out));
}

TEST(ModuleInstallTree, TheRootHoldsBin) {
    const struct {
        const char* library;
        const char* root;
    } cases[] = {{"/opt/tv/bin/libtvdrive64.so", "/opt/tv"},
                 {"/opt/tv/bin/x/libtvdrive64.so", "/opt/tv"},
                 {"/opt/tv/lib/x/libtvdrive64.so", "/opt/tv"},
                 {"/opt/tv/Bin/libtvdrive64.so", "/opt"}};
    for (const auto& c : cases) EXPECT_EQ(c.root, Didez::installRootOf(c.library)) << c.library;
}

class ModuleConfigureTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        accounts_ = std::make_shared<shelltest::ListedAccounts>(std::vector<std::string>{"acc1"});
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        std::filesystem::create_directories(dir_.file("root/bin"));
        std::filesystem::create_directories(dir_.file("root/etc"));
        module_.setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
        tvui::Prompts::reset();
    }
    void TearDown() override {
        // A pipe the test started ends before the next test.
        if (ServiceLocator::isRegistered<Didez::Ipc>()) ServiceLocator::resolveNamed<Didez::Ipc>()->requestStop();
        tvshell::waitShellThreads();
        Didez::setUnloading(false);
        TaskMemFixture::TearDown();
    }

    void bundlePresent() { std::ofstream(bundle()) << "certificates"; }
    std::string bundle() const { return dir_.file("root/etc/curl-ca-bundle.crt"); }

    TempDir dir_{"tvdrive_module"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    std::shared_ptr<shelltest::ListedAccounts> accounts_;
    ShellModule module_;
};

TEST_F(ModuleConfigureTest, RacingFirstUsesConfigureOnce) {
    IN_FRESH_PROCESS({
        bundlePresent();
        LogCapture log(2, 1);
        std::vector<std::thread> users;
        for (int i = 0; i < 2; ++i) users.emplace_back([this] { module_.initialize(); });
        for (std::thread& t : users) t.join();
        module_.initialize();
        EXPECT_TRUE(module_.initialized());
        EXPECT_EQ(1, log.Count("> ShellModule::configure"));
        EXPECT_EQ(1, accounts_->reloads);
        EXPECT_TRUE(tvui::Prompts::records().empty());
        EXPECT_EQ(bundle(), Tavela::Http::HttpClient::caBundlePath());
        // The settings reach the file-system layer through the container.
        EXPECT_EQ(1000, ServiceLocator::resolveNamed<Tavela::Foundation::ConfigProvider>()->getInt("fs.list.limit", 5));
        EXPECT_EQ(Didez::joinPath(dir_.file("home"), ".tavela/localcache"), Didez::localCacheRoot());
    });
}

TEST_F(ModuleConfigureTest, AFailedConfigurationRunsAgainOnTheNextUse) {
    IN_FRESH_PROCESS({
        bundlePresent();
        { std::ofstream(Didez::dataFilePath()) << "this is text, not a database; it fills the first page well enough"; }
        LogCapture log(2, 1);
        EXPECT_ANY_THROW(module_.initialize());
        EXPECT_FALSE(module_.initialized());
        std::filesystem::remove(Didez::dataFilePath());
        module_.initialize();
        EXPECT_TRUE(module_.initialized());
        EXPECT_EQ(2, log.Count("> ShellModule::configure"));
    });
}

TEST_F(ModuleConfigureTest, NothingConfiguresOnceShuttingDown) {
    IN_FRESH_PROCESS({
        module_.shutdown();
        LogCapture log(2, 1);
        module_.initialize();
        EXPECT_FALSE(module_.initialized());
        EXPECT_EQ(0, log.Count("> ShellModule::configure"));
        EXPECT_FALSE(ServiceLocator::isRegistered<Didez::CoreApi>());
    });
}

TEST_F(ModuleConfigureTest, AMissingCaBundleIsShownOnceAndStillUsed) {
    IN_FRESH_PROCESS({
        module_.setSystemCaBundle(dir_.file("no-system-bundle.crt"));
        module_.initialize();
        const std::vector<tvui::PromptRecord> prompts = tvui::Prompts::records();
        ASSERT_EQ(1u, prompts.size());
        EXPECT_EQ("Error", prompts[0].caption);
        EXPECT_EQ("Certificate bundle not found. " + bundle(), prompts[0].text);
        EXPECT_EQ(bundle(), Tavela::Http::HttpClient::caBundlePath());
    });
}

// Without the install's bundle the system's is used, as the program does,
// and nothing is shown.
TEST_F(ModuleConfigureTest, WithoutTheInstallsBundleTheSystemsIsUsedSilently) {
    IN_FRESH_PROCESS({
        const std::string system = dir_.file("system-bundle.crt");
        std::ofstream(system) << "certificates";
        module_.setSystemCaBundle(system);
        module_.initialize();
        EXPECT_TRUE(tvui::Prompts::records().empty());
        EXPECT_EQ(system, Tavela::Http::HttpClient::caBundlePath());
    });
}

TEST_F(ModuleConfigureTest, ChangedSettingsRefreshTheWindowsOnlyForANewListingLimit) {
    IN_FRESH_PROCESS({
        bundlePresent();
        tvshell::ScriptedShell::registerClass();
        tvshell::ScriptedShell::reset();
        tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName() + "\\acc1");
        module_.initialize();
        const struct {
            const char* record;
            bool refreshed;
        } steps[] = {{R"({"version": 2, "fs.list.limit": 1000})", false},  // as the defaults held
                     {R"({"version": 2, "fs.list.limit": 200})", true},
                     {R"({"version": 2, "fs.list.limit": 200, "downloads.defaultDir": "/x"})", false}};
        for (const auto& step : steps) {
            std::filesystem::remove(Didez::dataFilePath());
            ASSERT_TRUE(shelltest::writeTable(Didez::dataFilePath(), "settings", {{"user", step.record}}));
            tvshell::ScriptedShell::clearRecords();
            LogCapture log;
            module_.onSettingsChanged();
            EXPECT_EQ(step.refreshed, !tvshell::ScriptedShell::notifications().empty()) << step.record;
            EXPECT_EQ(step.refreshed, log.Has("New fs list limit: 200")) << step.record;
        }
        tvshell::ScriptedShell::reset();
    });
}

}  // namespace

namespace {

TEST_F(ModuleConfigureTest, TheTransferControllerAndThePipeAreWiredAndUnloadOnlySignalsThePipe) {
    IN_FRESH_PROCESS({
        bundlePresent();
        module_.initialize();
        const auto controller = module_.transferManager();
        ASSERT_TRUE(controller);
        EXPECT_EQ(static_cast<ITransferManager*>(controller.get()),
                  ServiceLocator::resolveNamed<ITransferManager>().get());
        EXPECT_EQ(controller, ServiceLocator::resolveNamed<Didez::TransferController>());
        // A copy that is not the marker's goes on as the shell does it.
        EXPECT_EQ(Didez::TransferController::kLetShellGoOn,
                  module_.copyCallback(nullptr, Didez::TransferController::kShellCopy, 0, u"/tmp/a", 0, u"/tmp/b", 0));

        auto ipc = ServiceLocator::resolveNamed<Didez::Ipc>();
        module_.startEventPipe();
        EXPECT_TRUE(ipc->running());
        module_.shutdown();
        tvshell::waitShellThreads();
        EXPECT_FALSE(ipc->running());
    });
}

TEST_F(ModuleConfigureTest, AccountEventsReloadTheAccountsAndRefreshTheNamespace) {
    IN_FRESH_PROCESS({
        bundlePresent();
        tvshell::ScriptedShell::registerClass();
        tvshell::ScriptedShell::reset();
        tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName() + "\\acc1");
        module_.initialize();
        tvshell::ScriptedShell::clearRecords();
        auto ipc = ServiceLocator::resolveNamed<Didez::Ipc>();
        ipc->onIpcMessage(R"({"type": "account_changed", "data": "acc1"})");
        EXPECT_EQ(2, accounts_->reloads);
        auto fileSystem = ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>();
        EXPECT_TRUE(fileSystem->cache()->getState("shell")->forceDirList);
        EXPECT_FALSE(tvshell::ScriptedShell::notifications().empty());
        tvshell::ScriptedShell::reset();
    });
}

}  // namespace
