// The "Load more..." placeholder's fixed answers.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ExtTestSupport.h"
#include "FileSystem.h"
#include "LoadingItem.h"
#include "ScopedEnv.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "ShellUtils.h"
#include "TempDir.h"
#include "com_text.h"
#include "os_process.h"

namespace {

using Tavela::Foundation::ServiceLocator;

// A module configured as in an application: the services an item takes.
// Its own program: a module is configured once per process, and the root
// tests count what the first configuration does.
class PlaceholderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(std::make_shared<exttest::MapAccounts>());
        std::filesystem::create_directories(dir_.file("root/bin"));
        std::filesystem::create_directories(std::filesystem::path(Didez::dataFilePath()).parent_path());
        module_.setLibraryFile(dir_.file("root/bin/libtvdrive64.so"));
        tvos::setCurrentProcessName("app.exe");
        module_.initialize();
        tzset();
    }
    void TearDown() override {
        tvos::setCurrentProcessName("");
        tzset();
    }
    std::unique_ptr<Didez::LoadingItem> makeItem() {
        id_ = {16, 0, Didez::LoadingItem::kItemType};
        return std::make_unique<Didez::LoadingItem>(nullptr, nullptr, reinterpret_cast<PCITEMID_CHILD>(id_.data()),
                                                    FALSE);
    }
    static std::string text(const PROPVARIANT& value) {
        return value.vt == VT_LPWSTR ? tvcom::utf16ToUtf8(value.pwszVal) : "?";
    }

    TempDir dir_{"tvdrive_items_placeholder"};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    ScopedEnv zone_{"TZ", "Europe/Berlin"};
    Didez::ShellModule module_;
    std::vector<BYTE> id_;
};

TEST_F(PlaceholderTest, AnswersWithFixedValues) {
    auto item = makeItem();
    EXPECT_EQ(0xCF, item->GetItemType());
    EXPECT_EQ("Load more...", item->getDisplayName());
    EXPECT_EQ("", item->getPreviewHtml());
    EXPECT_EQ(static_cast<SFGAOF>(0x40000), item->GetSFGAOF(0xFFFFFFFF));
    EXPECT_EQ(static_cast<SFGAOF>(0x40000), item->GetSFGAOF(0));
    DWORD effect = 7;
    EXPECT_EQ(S_OK, item->GetDropEffect(nullptr, &effect));
    EXPECT_EQ(0u, effect);

    WIN32_FIND_DATAW find;
    std::memset(&find, 0xAB, sizeof find);
    item->GetFindData(&find);
    EXPECT_EQ("Load more...", tvcom::utf16ToUtf8(find.cFileName));
    EXPECT_EQ(0x21u, find.dwFileAttributes);
    EXPECT_EQ(116444736000000000ull, tvshell::fileTimeValue(find.ftLastWriteTime));
    EXPECT_EQ(0u, find.nFileSizeHigh);
    EXPECT_EQ(0u, find.nFileSizeLow);
    EXPECT_EQ(0u, find.dwReserved1);

    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_FAIL, item->GetExtractIcon(IID_IExtractIconA, &object));
    EXPECT_EQ(nullptr, object);
    EXPECT_EQ(S_OK, item->Delete());
    EXPECT_EQ(S_OK, item->CreateFolder());
}

TEST_F(PlaceholderTest, PropertiesNameThePlaceholderAndDateItAtTheCentury) {
    auto item = makeItem();
    const PROPERTYKEY names[] = {PKEY_ItemName, PKEY_ParsingName, PKEY_ItemNameDisplay, PKEY_FileName,
                                 PKEY_ItemPathDisplay};
    for (const PROPERTYKEY& key : names) {
        SCOPED_TRACE(key.pid);
        tvshell::ScopedPropVariant value;
        ASSERT_EQ(S_OK, item->GetProperty(key, &value.v));
        EXPECT_EQ("Load more...", text(value.v));
    }
    tvshell::ScopedPropVariant type;
    ASSERT_EQ(S_OK, item->GetProperty(PKEY_ItemType, &type.v));
    EXPECT_EQ("Placeholder", text(type.v));

    // Midnight of 1 January 2000 in Berlin, written as the local clock
    // reads it: the file time of 2000-01-01 00:00:00 taken as universal.
    const PROPERTYKEY sent = {{0xE3E0584C, 0xB788, 0x4A5A, {0xBB, 0x20, 0x7F, 0x5A, 0x44, 0xC9, 0xAC, 0xDD}}, 19};
    for (const PROPERTYKEY& key : {PKEY_DateCreated, sent}) {
        tvshell::ScopedPropVariant date;
        ASSERT_EQ(S_OK, item->GetProperty(key, &date.v));
        ASSERT_EQ(VT_FILETIME, date.v.vt);
        EXPECT_EQ((946684800ull + 11644473600ull) * 10000000ull, tvshell::fileTimeValue(date.v.filetime));
    }
}

}  // namespace
