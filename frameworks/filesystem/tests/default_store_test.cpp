// The assembly with a host that registers no record store: the default
// store is the main data file under the per-user data root, a real SQLite
// file in a private folder, and the library's records land in it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Db/SimpleDbSqlite.h"
#include "FileLocksManager.h"
#include "FileSystemServices.h"
#include "ScopedEnv.h"
#include "StringUtils.h"
#include "StubClientServices.h"
#include "TempDir.h"
#include "lock_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::ServiceLocator;

TEST(DefaultDataFile, PathFromTheDataHome) {
    TempDir dir;
    {
        ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");
        ScopedEnv home("HOME", dir.path() + "/home");
        EXPECT_EQ(dir.path() + "/data/Tavela/Tavela Didez/var/taveladrive.data", defaultDataFilePath());
    }
    {
        ScopedEnv data("XDG_DATA_HOME", "");
        ScopedEnv home("HOME", dir.path() + "/home");
        EXPECT_EQ(dir.path() + "/home/.local/share/Tavela/Tavela Didez/var/taveladrive.data", defaultDataFilePath());
    }
    {
        ScopedEnv data("XDG_DATA_HOME", nullptr);
        ScopedEnv home("HOME", nullptr);
        EXPECT_EQ("", defaultDataFilePath());
    }
}

TEST(DefaultDataFile, OpenedWhenTheHostRegistersNoStore) {
    TempDir dir;
    ScopedEnv data("XDG_DATA_HOME", dir.path() + "/data");
    ScopedEnv home("HOME", dir.path() + "/home");
    Tavela::Foundation::detail::resetUserProfileDirCache();
    ASSERT_FALSE(ServiceLocator::isRegistered<Tavela::Foundation::SimpleDb>());
    ServiceLocator::registerInstance<Tavela::Foundation::ConfigProvider>(std::make_shared<fstest::MapConfig>());
    auto accounts = std::make_shared<fstest::MapAccounts>();
    ServiceLocator::registerInstance<AccountProvider>(accounts);
    ServiceLocator::registerInstance<Tavela::Http::IHttpSecurityHandler>(
        std::make_shared<Tavela::Http::InsecureHttpSecurityHandler>());
    ServiceLocator::registerInstance<Tavela::Http::IProxyProvider>(std::make_shared<Tavela::Testing::NoProxy>());

    registerFileSystemServices();
    const std::string file = dir.path() + "/data/Tavela/Tavela Didez/var/taveladrive.data";
    // The facade's creation opened the store: a real file, in private folders.
    auto store = ServiceLocator::resolveNamed<Tavela::Foundation::SimpleDb>();
    ASSERT_TRUE(std::dynamic_pointer_cast<Tavela::Foundation::SimpleDbSqlite>(store));
    EXPECT_EQ(store, ServiceLocator::resolveNamed<Tavela::Foundation::SimpleDb>());
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    for (const std::string folder : {"/data/Tavela", "/data/Tavela/Tavela Didez", "/data/Tavela/Tavela Didez/var"}) {
        struct stat st {};
        ASSERT_EQ(0, stat((dir.path() + folder).c_str(), &st)) << folder;
        EXPECT_EQ(0700u, st.st_mode & 0777u) << folder;
    }

    // A lock record the library keeps is in that file, for the next run.
    auto lock = std::make_shared<Tavela::Node::V3::FileLock>();
    lock->fileId = "f1";
    lock->tags = std::make_shared<Tavela::Node::V3::FileLockTags>();
    lock->tags->remotePath = "/Acme/a.txt";
    ServiceLocator::resolveNamed<FileLocksManager>()->addLock(lock);
    Tavela::Foundation::SimpleDbSqlite again(file);
    EXPECT_EQ(1u, again.list(FileLocksManager::kCollection).size());
    Tavela::Foundation::detail::resetUserProfileDirCache();
}
