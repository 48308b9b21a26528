// "My Checkouts" over the real lock store: the folder's and a child's
// attributes in and outside the file manager, unique names for locks that
// share a name, the local copy as parsing name, size and date, the listing
// with the path column shown in the window that lists, and ids that no
// longer name a lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CheckoutFixture.h"
#include "EnumIDList.h"
#include "ItemIds.h"
#include "shell_prop.h"

namespace {

using itemstest::IdList;

class CheckoutItemTest : public itemstest::CheckoutFixture {
protected:
    void SetUp() override {
        CheckoutFixture::SetUp();
        configure("explorer.exe");
    }
    // The child of that name, found by name as the file manager does.
    std::unique_ptr<Didez::CheckoutItem> child(const std::u16string& name) {
        CNseItem* found = nullptr;
        if (checkoutsItem()->GetChild(name.c_str(), SHGDN_FORPARSING, &found) != S_OK) return nullptr;
        return std::unique_ptr<Didez::CheckoutItem>(dynamic_cast<Didez::CheckoutItem*>(found));
    }
    static std::string displayName(CNseItem& item, SHGDNF flags) {
        LPWSTR name = nullptr;
        EXPECT_EQ(S_OK, item.GetDisplayNameOf(flags, &name));
        const std::string text = name ? tvcom::utf16ToUtf8(name) : std::string();
        CoTaskMemFree(name);
        return text;
    }
    // The uuids of the ids a listing of the folder hands out.
    std::vector<std::string> listedUuids(HWND owner, SHCONTF flags, HRESULT* result) {
        CEnumIDList* context = CEnumIDList::Create();
        *result = checkoutsItem()->EnumChildren(owner, flags, context, &collect);
        std::vector<std::string> uuids;
        for (PITEMID_CHILD id : collected()) {
            BYTE kind = 0;
            std::string text;
            EXPECT_TRUE(Didez::readTextItemId(id, &kind, &text));
            EXPECT_EQ(Didez::kKindCheckedOutFile, kind);
            uuids.push_back(text);
            ILFree(id);
        }
        collected().clear();
        context->Release();
        return uuids;
    }
    static std::vector<PITEMID_CHILD>& collected() {
        static std::vector<PITEMID_CHILD> ids;
        return ids;
    }
    static BOOL collect(CEnumIDList*, PITEMID_CHILD id) {
        collected().push_back(id);
        return TRUE;
    }
};

TEST_F(CheckoutItemTest, LocksThatShareANameGetUniqueNamesInTheStoresOrder) {
    addLock("u1", "/acc/w1/a.txt");
    addLock("u2", "/acc/w2/a.txt");
    addLock("u3", "/acc/w3/a.txt");
    addLock("u4", "/acc/w1/b.txt");
    const struct {
        const char16_t* name;
        const char* uuid;
    } cases[] = {{u"a.txt", "u1"}, {u"a.txt (2)", "u2"}, {u"a.txt (3)", "u3"}, {u"b.txt", "u4"}, {u"a.txt (4)", ""}};
    for (const auto& c : cases) {
        auto found = child(c.name);
        if (*c.uuid == '\0') {
            EXPECT_FALSE(found) << tvcom::utf16ToUtf8(c.name);
            continue;
        }
        ASSERT_TRUE(found) << tvcom::utf16ToUtf8(c.name);
        EXPECT_EQ(c.uuid, found->getLock()->tags->uuid);
        // Each shows the lock's own name; only the look-up is suffixed.
        EXPECT_EQ(found->getLock()->tags->name, displayName(*found, SHGDN_NORMAL));
    }
    HRESULT hr = E_FAIL;
    EXPECT_EQ((std::vector<std::string>{"u1", "u2", "u3", "u4"}), listedUuids(nullptr, SHCONTF_FOLDERS, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST_F(CheckoutItemTest, AChildShowsItsLocalCopyAndItsRemotePath) {
    addLock("u1", "/acc/ws/report.txt", true, "twelve bytes");
    auto file = child(u"report.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(localCopy("/acc/ws/report.txt"), displayName(*file, SHGDN_FORPARSING));
    EXPECT_EQ("My Checkouts", displayName(*checkoutsItem(), SHGDN_FORPARSING));

    tvshell::ScopedPropVariant value;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_ParsingName, &value.v));
    EXPECT_EQ(u"report.txt", std::u16string(value.v.pwszVal));
    tvshell::ScopedPropVariant path;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_ItemPathDisplay, &path.v));
    EXPECT_EQ(u"/acc/ws/report.txt", std::u16string(path.v.pwszVal));
    tvshell::ScopedPropVariant size;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_Size, &size.v));
    EXPECT_EQ(VT_I8, size.v.vt);
    EXPECT_EQ(12, size.v.hVal);
    tvshell::ScopedPropVariant date;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_DateModified, &date.v));
    EXPECT_EQ(VT_FILETIME, date.v.vt);
    struct stat st {};
    ASSERT_EQ(0, ::stat(localCopy("/acc/ws/report.txt").c_str(), &st));
    const auto expected = static_cast<uint64_t>(Didez::unixTimeToFileTime(st.st_mtime));
    const uint64_t got = (static_cast<uint64_t>(date.v.filetime.dwHighDateTime) << 32) | date.v.filetime.dwLowDateTime;
    EXPECT_EQ(expected, got);

    // The copy deleted: size 0, and the date is the framework's.
    std::filesystem::remove(localCopy("/acc/ws/report.txt"));
    tvshell::ScopedPropVariant gone;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_Size, &gone.v));
    EXPECT_EQ(0, gone.v.hVal);
    tvshell::ScopedPropVariant noDate;
    file->GetProperty(PKEY_DateModified, &noDate.v);
    EXPECT_NE(VT_FILETIME, noDate.v.vt);
}

TEST_F(CheckoutItemTest, TheParsingNameIsTheCopyInsideTheCacheNotTheStoredPath) {
    auto lock = addLock("u1", "/acc/ws/doc.txt");
    // A stored path from the server naming another file is not shown.
    lock->tags->localPath = "/etc/passwd";
    std::unique_ptr<Didez::CheckoutItem> file(Didez::CheckoutItem::createChild(checkoutsFolder(), nullptr, lock));
    ASSERT_TRUE(file);
    EXPECT_EQ(localCopy("/acc/ws/doc.txt"), displayName(*file, SHGDN_FORPARSING));
    // A remote path that climbs out of the cache names no copy at all.
    lock->tags->remotePath = "/acc/../../outside.txt";
    EXPECT_EQ("", displayName(*file, SHGDN_FORPARSING));
    tvshell::ScopedPropVariant size;
    ASSERT_EQ(S_OK, file->GetProperty(PKEY_Size, &size.v));
    EXPECT_EQ(0, size.v.hVal);
}

TEST_F(CheckoutItemTest, TheListingShowsThePathColumnInItsOwnWindowOnly) {
    addLock("u1", "/acc/ws/a.txt");
    const int other = tvshell::ScriptedShell::addWindow("/home/u");
    const int mine = tvshell::ScriptedShell::addWindow(Didez::OS::rootParsingName());
    ASSERT_NE(0, other);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(1u, listedUuids(reinterpret_cast<HWND>(static_cast<intptr_t>(mine)), SHCONTF_FOLDERS, &hr).size());
    EXPECT_EQ(S_OK, hr);
    const auto columns = tvshell::ScriptedShell::columnInfos();
    ASSERT_EQ(1u, columns.size());
    EXPECT_EQ(mine, columns[0].window);
    EXPECT_TRUE(columns[0].key == PKEY_ItemPathDisplay);
    EXPECT_EQ(CM_MASK_STATE, columns[0].info.dwMask);
    EXPECT_EQ(0x9u, columns[0].info.dwState);

    // Files alone list nothing; a child lists nothing either.
    EXPECT_TRUE(listedUuids(nullptr, SHCONTF_NONFOLDERS, &hr).empty());
    EXPECT_EQ(S_OK, hr);
    auto file = child(u"a.txt");
    ASSERT_TRUE(file);
    EXPECT_EQ(E_FAIL, file->EnumChildren(nullptr, SHCONTF_FOLDERS, nullptr, &collect));
}

TEST_F(CheckoutItemTest, AnIdIsTurnedBackIntoItsLockUntilTheLockIsGone) {
    auto lock = addLock("u1", "/acc/ws/a.txt");
    IdList id(Didez::CheckoutItem::makeChildId(lock));
    std::unique_ptr<CNseItem> made(checkoutsItem()->GenerateChild(checkoutsFolder(), nullptr, id.id, FALSE));
    auto* item = dynamic_cast<Didez::CheckoutItem*>(made.get());
    ASSERT_TRUE(item);
    EXPECT_EQ("u1", item->getLock()->tags->uuid);
    locks_->removeLockFromDb(lock);
    EXPECT_EQ(nullptr, checkoutsItem()->GenerateChild(checkoutsFolder(), nullptr, id.id, FALSE));
    // The item made before keeps showing its lock.
    EXPECT_EQ("a.txt", item->getName());
    // An id of another kind, or too short, makes nothing.
    IdList folderId(Didez::CheckoutItem::makeFolderId());
    EXPECT_EQ(nullptr, checkoutsItem()->GenerateChild(checkoutsFolder(), nullptr, folderId.id, FALSE));
}

// The host decides the file-system bit: dialogs of other programs want
// plain files.
struct HostCase {
    const char* program;
    SFGAOF folder;
    SFGAOF file;
};

class CheckoutHostTest : public itemstest::CheckoutFixture, public ::testing::WithParamInterface<HostCase> {};

TEST_P(CheckoutHostTest, AttributesOfTheFolderAndAChild) {
    configure(GetParam().program);
    addLock("u1", "/acc/ws/a.txt");
    CNseItem* found = nullptr;
    ASSERT_EQ(S_OK, checkoutsItem()->GetChild(u"a.txt", 0, &found));
    std::unique_ptr<CNseItem> file(found);
    EXPECT_EQ(GetParam().folder, checkoutsItem()->GetSFGAOF(0));
    EXPECT_EQ(GetParam().file, file->GetSFGAOF(SFGAO_FOLDER));
    EXPECT_EQ(Didez::kKindMyCheckouts, checkoutsItem()->GetItemType());
    EXPECT_EQ(Didez::kKindCheckedOutFile, file->GetItemType());
    WIN32_FIND_DATAW data{};
    file->GetFindData(&data);
    EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, data.dwFileAttributes);
    EXPECT_EQ(u"a.txt", std::u16string(data.cFileName));
    NseColumnInfo column{};
    EXPECT_EQ(S_OK, checkoutsItem()->GetColumnInfo(3, &column));
    EXPECT_TRUE(column.key == PKEY_Size);
    EXPECT_EQ(E_FAIL, checkoutsItem()->GetColumnInfo(4, &column));
}

INSTANTIATE_TEST_SUITE_P(Hosts, CheckoutHostTest,
                         ::testing::Values(HostCase{"explorer.exe", 0x38C40008, 0x10C40008},
                                           HostCase{"gedit", 0x78C40008, 0x50C40008}));

}  // namespace
