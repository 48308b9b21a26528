// The two small objects of the "Load more..." placeholder of a package box:
// Didez::OpenContextMenu, a menu with the one command Open, which asks the
// folder view to add an item (a named package id with an empty id text, so
// the box lists its next entries), and Didez::ExtractIconIco, which hands the
// file manager one of the extension's own icon resources instead of a file
// icon.
//
// Each menu keeps the owner window it was made with: a menu made without one
// uses its folder view's own window, never the window of an earlier menu.
//
// Thread rule: apartment model; both are called on the file manager's
// thread only.
#pragma once

#include <map>

#include "IconOverlay.h"
#include "com_object.h"
#include "shell_nsapi.h"
#include "ui_icons.h"

namespace Didez {

class OpenContextMenu final : public tvcom::ComObject<IObjectWithSite, IContextMenu> {
public:
    explicit OpenContextMenu(HWND owner) : m_owner(owner) {}

    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override { return m_site.get(riid, ppv); }

    // Inserts "Open" at index with the first id, makes it the default item
    // and answers one id used.
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    // E_FAIL for a verb given as text. An offset runs Open (one not handed
    // out too: Open is the menu's only command); S_OK whether or not the view
    // took the request. An error is shown and answered E_FAIL.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    // Writes no text: S_OK for an offset handed out, else S_FALSE.
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* name, UINT size) override;

    // Sends the folder view of the site the request for one more item.
    // E_NOINTERFACE without a service provider; the view's error without a
    // folder view.
    HRESULT requestMoreItems();

private:
    // The only command, by its index.
    static constexpr int kOpen = 0;

    tvcom::SiteHolder m_site;
    std::map<UINT, int> m_commands;  // offset -> command index
    const HWND m_owner;
};

// A new placeholder menu (one reference) with that owner and site.
// AppError (the HRESULT, "failed to create instance") when it cannot be made.
IContextMenu* createOpenContextMenu(HWND owner, IUnknown* site);

class ExtractIconIco final : public IconExtractor {
public:
    void setIcon(UINT iconId) { m_iconId = iconId; }

    // The module's own file (cut to the buffer, always ended), index 0, and
    // the flags that send the file manager to Extract every time.
    HRESULT GetIconLocation(UINT flags, LPWSTR iconFile, UINT size, int* index, UINT* outFlags) override;
    // Each handle asked for is the icon resource at the low word's size.
    HRESULT Extract(LPCWSTR iconFile, UINT index, HICON* large, HICON* small, UINT sizes) override;

private:
    UINT m_iconId = 0;
};

// A new extractor (one reference) of that icon resource. AppError (the
// HRESULT, "failed to create instance") when it cannot be made.
IExtractIconW* createExtractIconIco(UINT iconId);

}  // namespace Didez
