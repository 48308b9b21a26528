// The framework's view of the module: racing first file systems configure
// the extension once and each get an object of their own; a configuration
// that fails reaches the framework as E_FAIL, logged, never as an exception;
// the options come from the module's table. The module is the process's
// one and configures once per process: each case that configures it runs in
// a fresh copy of this program, whatever ran before it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "FreshProcess.h"
#include "ListedAccounts.h"
#include "LogCapture.h"
#include "NseBridge.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TempDir.h"
#include "ui_prompts.h"

namespace {

using Didez::NseModuleBridge;

class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
            std::make_shared<shelltest::ListedAccounts>(std::vector<std::string>{}));
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        std::filesystem::create_directories(dir_.file("root/etc"));
        std::ofstream(dir_.file("root/etc/curl-ca-bundle.crt")) << "certificates";
        Didez::ShellModule::instance().setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
    }

    TempDir dir_{"tvdrive_bridge"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    NseModuleBridge bridge_;
};

TEST_F(BridgeTest, RacingFileSystemsConfigureOnceAndEachGetTheirOwn) {
    IN_FRESH_PROCESS({
        LogCapture log(2, 1);
        CNseFileSystem* made[2] = {nullptr, nullptr};
        HRESULT results[2] = {E_FAIL, E_FAIL};
        std::thread first([&] { results[0] = bridge_.CreateFileSystem(nullptr, &made[0]); });
        std::thread second([&] { results[1] = bridge_.CreateFileSystem(nullptr, &made[1]); });
        first.join();
        second.join();
        EXPECT_EQ(S_OK, results[0]);
        EXPECT_EQ(S_OK, results[1]);
        ASSERT_TRUE(made[0] && made[1]);
        EXPECT_NE(made[0], made[1]);
        EXPECT_EQ(1, log.Count("> ShellModule::configure"));
        for (CNseFileSystem* fs : made) {
            EXPECT_EQ(1u, fs->AddRef());
            EXPECT_EQ(0u, fs->Release());
        }
    });
}

TEST_F(BridgeTest, AFailedConfigurationIsEFailNotAnException) {
    IN_FRESH_PROCESS({
        std::ofstream(Didez::dataFilePath()) << "this is text, not a database; it fills the first page well enough";
        LogCapture log;
        CNseFileSystem* made = reinterpret_cast<CNseFileSystem*>(1);
        EXPECT_EQ(E_FAIL, bridge_.CreateFileSystem(nullptr, &made));
        EXPECT_EQ(nullptr, made);
        EXPECT_TRUE(log.Has("ShellModule::createFileSystem: "));
        EXPECT_EQ(E_POINTER, bridge_.CreateFileSystem(nullptr, nullptr));
        // A copy is never held up by an extension that cannot start.
        EXPECT_EQ(static_cast<UINT>(IDYES), bridge_.CopyCallback(nullptr, 2, 0, u"/a", 0, u"/b", 0));
    });
}

TEST_F(BridgeTest, OptionsComeFromTheModule) {
    EXPECT_TRUE(bridge_.getBoolOption(34));
    EXPECT_EQ(260, bridge_.getIntOption(30));
    EXPECT_EQ(nullptr, bridge_.getTextOption(32));
    EXPECT_EQ(E_FAIL, bridge_.UpdateRegistryFromResource(32270, true, {}));  // not attached
}

}  // namespace
