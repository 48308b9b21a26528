// Root creation and id recognition: which item ids are the namespace's,
// the roots the framework gets from the extension's file-system object on
// a configured module (the tree fetched once inside the file manager,
// never in an application's file dialog), and the references they hold.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ExtTestSupport.h"
#include "FSItem.h"
#include "FSPrefetch.h"
#include "FileLocksManager.h"
#include "FileSystem.h"
#include "FreshProcess.h"
#include "IFileSystemHandler.h"
#include "RootItem.h"
#include "ScopedEnv.h"
#include "ShellFileSystem.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TaskMemFixture.h"
#include "TempDir.h"
#include "os_process.h"

namespace {

using Tavela::Foundation::ServiceLocator;

TEST(NamespaceIdTest, TheTypeByteDecidesWhetherAnIdIsOurs) {
    struct Case {
        BYTE type;
        bool ours;
    };
    const Case cases[] = {{0x1F, true},  {0xC0, true},  {0xC2, true},  {0xD0, true},  {0xD1, true},
                          {0xD2, false}, {0xBF, false}, {0x00, false}, {0x2F, false}, {0xFF, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        BYTE id[12 + 2] = {12, 0, c.type};
        EXPECT_EQ(c.ours, Didez::isNamespaceItemId(reinterpret_cast<PCUITEMID_CHILD>(id)));
    }
    EXPECT_FALSE(Didez::isNamespaceItemId(nullptr));
    // The list's terminator has no type byte.
    BYTE terminator[4] = {0, 0, 0xC0, 0};
    EXPECT_FALSE(Didez::isNamespaceItemId(reinterpret_cast<PCUITEMID_CHILD>(terminator)));
}

// Counts the listings of the namespace's tree and answers them empty.
class CountingHandler : public Tavela::FileSystem::IFileSystemHandler {
public:
    ItemList list(const ItemPtr& parent, Tavela::FileSystem::ListOptions&) override {
        if (parent && parent->name() == Didez::kShellFileSystem) ++lists;
        return {};
    }
    std::atomic<int> lists{0};
};

// A module configured as in the given host program, its file system
// counting the listings of the tree.
class RootTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        accounts_ = std::make_shared<exttest::MapAccounts>();
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(accounts_);
        std::filesystem::create_directories(dir_.file("root/bin"));
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        module_.setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
    }
    void TearDown() override {
        tvos::setCurrentProcessName("");
        TaskMemFixture::TearDown();
    }

    void configureIn(const std::string& program) {
        tvos::setCurrentProcessName(program);
        module_.initialize();
        counter_ = std::make_shared<CountingHandler>();
        ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()->addHandler(counter_);
    }
    // Makes and deletes roots as the framework's folders do.
    void bindRoots(int count) {
        Didez::ShellFileSystem fileSystem;
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<CNseItem> root(fileSystem.CreateRoot(nullptr));
            ASSERT_NE(nullptr, root);
            EXPECT_EQ(Didez::kRootItemType, root->GetItemType());
        }
    }

    TempDir dir_{"tvdrive_ext_root"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    std::shared_ptr<exttest::MapAccounts> accounts_;
    std::shared_ptr<CountingHandler> counter_;
    Didez::ShellModule module_;
};

// The fetch is once per process: each case starts from a process that has
// made none.
TEST_F(RootTest, AnApplicationsFileDialogFetchesNothingInAdvance) {
    IN_FRESH_PROCESS({
        configureIn("app.exe");
        bindRoots(3);
        EXPECT_EQ(0, counter_->lists.load());
    });
}

TEST_F(RootTest, TheFileManagerFetchesTheTreeOnceWhateverTheNumberOfRoots) {
    IN_FRESH_PROCESS({
        configureIn("explorer.exe");
        std::vector<std::thread> binders;
        for (int i = 0; i < 4; ++i) binders.emplace_back([this] { bindRoots(2); });
        for (std::thread& t : binders) t.join();
        bindRoots(1);
        EXPECT_EQ(1, counter_->lists.load());
    });
}

TEST_F(RootTest, ARootIsOnTheShellTreeWithoutIdAndFreesWhatItHolds) {
    configureIn("app.exe");
    auto locks = ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>();
    const long before = locks.use_count();
    Didez::ShellFileSystem fileSystem;
    {
        std::unique_ptr<CNseItem> made(fileSystem.CreateRoot(nullptr));
        auto* root = dynamic_cast<Didez::RootItem*>(made.get());
        ASSERT_NE(nullptr, root);
        EXPECT_EQ("shell", root->fileSystemName());
        EXPECT_EQ(nullptr, root->GetItemId());
        ASSERT_NE(nullptr, root->getFSItem());
        EXPECT_EQ("shell", root->getFSItem()->id());
        EXPECT_EQ("shell", root->getFSItem()->idPath());
        EXPECT_EQ(before + 1, locks.use_count());
    }
    EXPECT_EQ(before, locks.use_count());
}

TEST_F(RootTest, TheLastReleaseFreesTheFileSystemObject) {
    configureIn("app.exe");
    auto prefetch = ServiceLocator::resolveNamed<Tavela::FileSystem::FSPrefetch>();
    const long before = prefetch.use_count();
    auto* fileSystem = new Didez::ShellFileSystem();
    EXPECT_EQ(1u, fileSystem->refCount());
    EXPECT_EQ(2u, fileSystem->AddRef());
    EXPECT_EQ(1u, fileSystem->Release());
    EXPECT_EQ(before + 1, prefetch.use_count());
    EXPECT_EQ(0u, fileSystem->Release());
    EXPECT_EQ(before, prefetch.use_count());
}

}  // namespace
