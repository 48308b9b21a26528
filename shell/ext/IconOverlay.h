// Item icons: Didez::ExtractIconOverlay draws the icon the system shows for
// a file of the item's name (or for a folder) and, when the item asks for
// one, merges one of the extension's own icons over it (the product badge,
// or a picture of the item's kind). The system's image lists it draws from
// are held once per module by Didez::IconCache.
//
// Thread rule: an extractor serves one icon request on the caller's thread;
// the icon cache is shared and only read after it is made.
#pragma once

#include <memory>
#include <string>

#include "TypeName.h"
#include "ui_icons.h"

namespace Tavela {
namespace FileSystem {
class AccountProvider;
}
}  // namespace Tavela

namespace Didez {

// The extension's icon resources an item may ask to merge.
constexpr UINT kBadgeIcon = 119;
constexpr UINT kWorkspaceIcon = 144;
// The "Load more..." placeholder's own icon.
constexpr UINT kLoadMoreIcon = 129;

// The instance the extension's own icon resources are registered under.
HINSTANCE extensionInstance();
// Registers the extension's icon resources (once per process).
void registerExtensionIcons();

class IconCache {
public:
    // Takes the system's four image lists; a list the system refuses stays
    // empty.
    IconCache();
    tvcom::ComPtr<IImageList> small;
    tvcom::ComPtr<IImageList> large;
    tvcom::ComPtr<IImageList> extraLarge;
    tvcom::ComPtr<IImageList> jumbo;
};

// What every icon extractor of the extension shares: the file the file
// manager hands it is not needed, so Load does nothing and the rest of
// IPersistFile is not implemented.
class IconExtractor : public tvcom::ComObject<IPersistFile, IExtractIconW> {
public:
    HRESULT GetClassID(CLSID* clsid) override;
    HRESULT IsDirty() override;
    HRESULT Load(LPCWSTR fileName, DWORD mode) override;
    HRESULT Save(LPCWSTR fileName, BOOL remember) override;
    HRESULT SaveCompleted(LPCWSTR fileName) override;
    HRESULT GetCurFile(LPWSTR* fileName) override;
};

class ExtractIconOverlay final : public IconExtractor {
public:
    // The item type whose icon is a file's; every other type shows a folder.
    static constexpr char kFileType[] = "file";

    // Resolves the icon cache and the account provider (the container's
    // AppError when one is missing) and asks the system for its extractor.
    ExtractIconOverlay(std::string name, DWORD attributes, std::string type, UINT overlayId);

    // With an overlay (or without the system's extractor) the icon is
    // drawn by Extract and never cached; otherwise the system answers.
    HRESULT GetIconLocation(UINT flags, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) override;
    HRESULT Extract(LPCWSTR iconFile, UINT index, HICON* large, HICON* small, UINT sizes) override;

private:
    bool isFile() const { return m_type == kFileType; }
    // The icon with the overlay merged over it at size x size pixels (the
    // icon itself replaced); unchanged without an overlay or when a step fails.
    HICON applyOverlay(HICON icon, int size) const;

    std::shared_ptr<IconCache> m_iconCache;
    std::shared_ptr<Tavela::FileSystem::AccountProvider> m_accountProvider;
    std::string m_name;
    DWORD m_attributes;
    std::string m_type;
    UINT m_overlayId;
    tvcom::ComPtr<IExtractIconW> m_systemExtractor;
};

// A new extractor for the item, its IExtractIconW with one reference.
// AppError (the HRESULT, "failed to create instance") when it cannot be made.
IExtractIconW* createExtractIconOverlay(const std::string& name, DWORD attributes, const std::string& type,
                                        UINT overlayId);

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::IconCache)
