// The command bar's lock commands of remote folders that take file locks
// and of "My Checkouts": Didez::TvExplorerCommandProvider lists the three
// Didez::FileLockExplorerCommand objects Check out, Check in and Revert.
// Each is enabled from the same lock summary as the context menu, so the
// bar and the menu agree, and hands its work to a detached thread.
//
// Thread rule: apartment model; every call comes on the thread that made
// the provider. The worker owns copies of the items and locks it works on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "LockSummary.h"
#include "NseTypes.h"
#include "com_object.h"

class CShellFolder;
class CNseItem;

namespace Tavela {
namespace FileSystem {
class FSItem;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

class TvExplorerCommandProvider final : public tvcom::ComObject<IExplorerCommandProvider> {
public:
    // Keeps the folder (held), the owner window of its boxes and whether
    // the provider lists its commands at all.
    HRESULT Init(CShellFolder* folder, HWND owner, bool enabled);

    // The three commands in bar order, or none when disabled.
    HRESULT GetCommands(IUnknown* site, REFIID riid, void** ppv) override;
    // E_NOTIMPL for an id other than the three commands'.
    HRESULT GetCommand(REFGUID command, REFIID riid, void** ppv) override;

    CShellFolder* folder() const { return m_folder.get(); }
    HWND owner() const { return m_owner; }

private:
    tvcom::ComPtr<CShellFolder> m_folder;
    HWND m_owner = nullptr;
    bool m_enabled = false;
};

// Made for the folder and asked for riid; the creation's HRESULT when it
// cannot be made.
HRESULT createLockCommandProvider(CShellFolder* folder, HWND owner, bool enabled, REFIID riid, void** ppv);

class FileLockExplorerCommand final : public tvcom::ComObject<IObjectWithSite, IExplorerCommand> {
public:
    HRESULT Init(TvExplorerCommandProvider* provider, REFGUID command);

    HRESULT GetTitle(IShellItemArray* items, LPWSTR* title) override;
    HRESULT GetIcon(IShellItemArray*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT GetToolTip(IShellItemArray* items, LPWSTR* tip) override;
    HRESULT GetCanonicalName(GUID* name) override;
    // Enabled as the selection's lock summary allows; always S_OK.
    HRESULT GetState(IShellItemArray* items, BOOL slowAllowed, EXPCMDSTATE* state) override;
    // Starts the work on its own thread (Revert asks first); always S_OK,
    // errors reach the user.
    HRESULT Invoke(IShellItemArray* items, IBindCtx* bind) override;
    HRESULT GetFlags(EXPCMDFLAGS* flags) override;
    HRESULT EnumSubCommands(IEnumExplorerCommand**) override { return E_NOTIMPL; }
    HRESULT SetSite(IUnknown* site) override { return m_site.set(site); }
    HRESULT GetSite(REFIID riid, void** ppv) override { return m_site.get(riid, ppv); }

    // The selection as the command decides from it.
    struct Selection {
        std::vector<std::shared_ptr<Tavela::FileSystem::FSItem>> fsItems;
        std::string accountId;  // the first remote item's; "" without one
        std::vector<std::shared_ptr<Tavela::Node::V3::FileLock>> locks;
        LockSummary summary;
    };
    Selection selectionOf(IShellItemArray* items);

private:
    bool allows(const LockSummary& summary) const;

    tvcom::SiteHolder m_site;
    tvcom::ComPtr<TvExplorerCommandProvider> m_provider;
    GUID m_command{};
};

}  // namespace Didez
