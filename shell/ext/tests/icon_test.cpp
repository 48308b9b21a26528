// Item icons: the extractor's answers to the file manager (where the icon
// comes from, which system list serves which size) and the pictures it
// draws, the extension's badge merged over the system's icon, on the
// icon model's real images.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <memory>
#include <string>

#include "ExtServices.h"
#include "ExtTestSupport.h"
#include "IconOverlay.h"
#include "TaskMemFixture.h"

namespace {

using Didez::createExtractIconOverlay;

// The services the extractor resolves, as the library registers them.
class IconTest : public shelltest::TaskMemFixture {
protected:
    void SetUp() override {
        Tavela::Foundation::ServiceLocator::registerInstance<Tavela::FileSystem::AccountProvider>(
            std::make_shared<exttest::MapAccounts>());
        Didez::registerExtensionUi();
        icons_ = liveIcons();
        lists_ = liveImageLists();
    }
    void TearDown() override {
        EXPECT_EQ(icons_, liveIcons());
        EXPECT_EQ(lists_, liveImageLists());
        TaskMemFixture::TearDown();
    }
    static tvcom::ComPtr<IExtractIconW> extractor(const std::string& name, const std::string& type, UINT overlay) {
        const DWORD attributes = type == "file" ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_DIRECTORY;
        return tvcom::ComPtr<IExtractIconW>::adopt(createExtractIconOverlay(name, attributes, type, overlay));
    }
    // The picture the system shows for the name at that list size.
    static QImage systemPicture(const std::u16string& name, DWORD attributes, int kind) {
        SHFILEINFOW info{};
        EXPECT_NE(0u, SHGetFileInfoW(name.c_str(), attributes, &info, sizeof(info),
                                     SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES));
        tvcom::ComPtr<IImageList> list;
        EXPECT_EQ(S_OK, SHGetImageList(kind, IID_IImageList, list.putVoid()));
        HICON icon = nullptr;
        EXPECT_EQ(S_OK, list->GetIcon(info.iIcon, ILD_TRANSPARENT, &icon));
        const QImage picture = tvui::iconImage(icon);
        DestroyIcon(icon);
        return picture;
    }
    struct Pictures {
        QImage large;
        QImage small;
    };
    static Pictures extract(IExtractIconW* from, UINT largeSize, UINT smallSize) {
        HICON large = nullptr;
        HICON small = nullptr;
        EXPECT_EQ(S_OK, from->Extract(u"ignored", 7, &large, &small, (smallSize << 16) | largeSize));
        Pictures got{tvui::iconImage(large), tvui::iconImage(small)};
        DestroyIcon(large);
        DestroyIcon(small);
        return got;
    }

    long icons_ = 0;
    long lists_ = 0;
};

TEST_F(IconTest, TheRequestedSizePicksTheSystemList) {
    struct Case {
        UINT requested;
        int listSize;
    };
    const Case cases[] = {{16, 32}, {32, 32}, {33, 48}, {48, 48}, {96, 48}, {127, 48}, {128, 256}, {256, 256}};
    auto icon = extractor("notes.txt", "file", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        const Pictures got = extract(icon.get(), c.requested, 16);
        EXPECT_EQ(QSize(c.listSize, c.listSize), got.large.size());
        EXPECT_EQ(QSize(16, 16), got.small.size());
    }
}

TEST_F(IconTest, FilesShowTheirKindsIconAndEveryOtherTypeAFolder) {
    struct Case {
        const char* name;
        const char* type;
        std::u16string systemName;
        DWORD systemAttributes;
    };
    const Case cases[] = {
        {"notes.txt", "file", u"x.txt", FILE_ATTRIBUTE_NORMAL},
        {"REPORT.PDF", "file", u"x.pdf", FILE_ATTRIBUTE_NORMAL},
        {"data.unknownkind", "file", u"no-extension", FILE_ATTRIBUTE_NORMAL},
        {"Projects", "folder", u"Folder", FILE_ATTRIBUTE_DIRECTORY},
        {"box.txt", "package", u"Folder", FILE_ATTRIBUTE_DIRECTORY},
        {"Account", "", u"Folder", FILE_ATTRIBUTE_DIRECTORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Pictures got = extract(extractor(c.name, c.type, 0).get(), 48, 16);
        EXPECT_EQ(systemPicture(c.systemName, c.systemAttributes, SHIL_EXTRALARGE), got.large);
        EXPECT_EQ(systemPicture(c.systemName, c.systemAttributes, SHIL_SMALL), got.small);
    }
    EXPECT_NE(systemPicture(u"x.txt", FILE_ATTRIBUTE_NORMAL, SHIL_LARGE),
              systemPicture(u"x", FILE_ATTRIBUTE_NORMAL, SHIL_LARGE));
}

TEST_F(IconTest, WithAnOverlayTheIconIsDrawnAndNeverCached) {
    WCHAR file[MAX_PATH] = {};
    int index = -1;
    UINT flags = 0;
    EXPECT_EQ(S_OK, extractor("a.txt", "file", Didez::kBadgeIcon)->GetIconLocation(0, file, MAX_PATH, &index, &flags));
    EXPECT_EQ(0, index);
    EXPECT_EQ(0x18u, flags);
    EXPECT_EQ(S_OK, extractor("a.txt", "file", Didez::kBadgeIcon)->GetIconLocation(0, nullptr, 0, nullptr, nullptr));

    // Without one the system answers, and the file manager may cache it.
    index = -1;
    flags = 0xFF;
    EXPECT_EQ(S_OK, extractor("a.txt", "file", 0)->GetIconLocation(GIL_DONTCACHE, file, MAX_PATH, &index, &flags));
    SHFILEINFOW info{};
    SHGetFileInfoW(u"a.txt", FILE_ATTRIBUTE_NORMAL, &info, sizeof(info), SHGFI_SYSICONINDEX | SHGFI_USEFILEATTRIBUTES);
    EXPECT_EQ(info.iIcon, index);
    EXPECT_EQ(0u, flags);
    EXPECT_EQ(std::u16string(u"*"), std::u16string(file));
}

TEST_F(IconTest, TheMergedPicturesCarryTheBadgeOverTheSystemIcon) {
    for (const UINT size : {32u, 48u, 256u}) {
        SCOPED_TRACE(size);
        const Pictures plain = extract(extractor("Projects", "folder", 0).get(), size, 16);
        const Pictures badged = extract(extractor("Projects", "folder", Didez::kBadgeIcon).get(), size, 16);
        ASSERT_EQ(QSize(size, size), badged.large.size());
        ASSERT_EQ(plain.large.size(), badged.large.size());
        const int side = badged.large.width();
        // The badge's middle shows the badge, the side away from it the
        // folder as it was.
        const QPoint badgeMiddle(side * 3 / 4, side * 3 / 4);
        EXPECT_EQ(QColor(0x1F, 0x6F, 0xC5), badged.large.pixelColor(badgeMiddle));
        EXPECT_NE(plain.large.pixel(badgeMiddle), badged.large.pixel(badgeMiddle));
        EXPECT_EQ(plain.large.pixel(side / 8, side / 2), badged.large.pixel(side / 8, side / 2));
        EXPECT_EQ(QColor(0x1F, 0x6F, 0xC5), badged.small.pixelColor(12, 12));
    }
    // A size the large list is bigger than: the merge is drawn at the size
    // asked for.
    const Pictures small = extract(extractor("Projects", "folder", Didez::kBadgeIcon).get(), 16, 16);
    EXPECT_EQ(QSize(16, 16), small.large.size());
    EXPECT_EQ(QColor(0x1F, 0x6F, 0xC5), small.large.pixelColor(12, 12));
    // Another resource, another picture; an unknown one leaves the icon.
    const Pictures workspace = extract(extractor("Team", "workspace", Didez::kWorkspaceIcon).get(), 48, 16);
    EXPECT_EQ(QColor(0x2E, 0x9E, 0x5B), workspace.large.pixelColor(36, 36));
    const Pictures unknown = extract(extractor("Team", "workspace", 4242).get(), 48, 16);
    EXPECT_EQ(systemPicture(u"Folder", FILE_ATTRIBUTE_DIRECTORY, SHIL_EXTRALARGE), unknown.large);
}

TEST_F(IconTest, OnlyTheAskedIconsAreMadeAndPersistenceIsNotImplemented) {
    auto icon = extractor("a.txt", "file", Didez::kBadgeIcon);
    HICON large = nullptr;
    EXPECT_EQ(S_OK, icon->Extract(nullptr, 0, &large, nullptr, 32));
    EXPECT_EQ(QSize(32, 32), tvui::iconImage(large).size());
    DestroyIcon(large);
    EXPECT_EQ(S_OK, icon->Extract(nullptr, 0, nullptr, nullptr, 0));

    tvcom::ComPtr<IPersistFile> file;
    ASSERT_EQ(S_OK, icon->QueryInterface(IID_IPersistFile, file.putVoid()));
    EXPECT_EQ(S_OK, file->Load(u"x", 0));
    EXPECT_EQ(E_NOTIMPL, file->IsDirty());
    EXPECT_EQ(E_NOTIMPL, file->Save(u"x", TRUE));
    EXPECT_EQ(E_NOTIMPL, file->SaveCompleted(u"x"));
    EXPECT_EQ(E_NOTIMPL, file->GetCurFile(nullptr));
    CLSID clsid{};
    EXPECT_EQ(E_NOTIMPL, file->GetClassID(&clsid));
}

}  // namespace
