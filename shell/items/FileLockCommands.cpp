// The command bar's lock commands (see FileLockCommands.h).
#include "FileLockCommands.h"

#include "AppError.h"
#include "BaseItem.h"
#include "CheckoutItem.h"
#include "ContextMenu.h"
#include "DriveContextMenu.h"
#include "ErrorReport.h"
#include "FSItem.h"
#include "FileLocksManager.h"
#include "LockPrompts.h"
#include "ServiceContainer.h"
#include "ShellFolder.h"
#include "com_runtime.h"
#include "com_text.h"
#include "node/FileLock.h"
#include "qk/Localisation.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

using Tavela::Foundation::AppError;
using Tavela::Foundation::ServiceLocator;
using tvcom::ComPtr;

// Ties a command's id to its title key. The id is held by address, so it must refer to a GUID that
// lives as long as the table.
struct CommandEntry {
    const GUID* id;
    const char* title;
};
// The bar's order.
constexpr CommandEntry kCommands[] = {
    {&CheckOutCommandId, "Check out"},
    {&CheckInCommandId, "Check in"},
    {&RevertCommandId, "Revert"},
};

// The result points into the fixed table and needs no freeing; null means that the id is none of
// the bar's commands.
const CommandEntry* findCommand(REFGUID id) {
    for (const CommandEntry& entry : kCommands)
        if (*entry.id == id) return &entry;
    return nullptr;
}

// The titles, localised once per process.
const std::u16string& titleOf(const CommandEntry& entry) {
    // Filled on first use, in table order; later calls reuse the same strings, so a change of
    // language during the process does not show.
    static const std::vector<std::u16string> titles = [] {
        std::vector<std::u16string> all;
        for (const CommandEntry& e : kCommands) all.push_back(tvcom::utf8ToUtf16(TVLOCAL::text(e.title)));
        return all;
    }();
    // The index is the entry's distance from the start of the table, so the argument must be an
    // element of kCommands and not a copy. The entry for "Check in" gives 1.
    return titles[static_cast<size_t>(&entry - kCommands)];
}

// The lock of a "My Checkouts" entry: the lock whose local copy the entry
// names (its parsing name).
std::shared_ptr<Tavela::Node::V3::FileLock> lockOfCheckout(CheckoutItem& entry) {
    LPWSTR name = nullptr;
    if (FAILED(entry.GetDisplayNameOf(SHGDN_FORPARSING, &name)) || !name) return nullptr;
    const std::string localPath = tvcom::utf16ToUtf8(name);
    // The name was allocated for the caller. It is freed right after the conversion, before the
    // returns below could skip it.
    CoTaskMemFree(name);
    if (localPath.empty() || !ServiceLocator::isRegistered<Tavela::FileSystem::FileLocksManager>()) return nullptr;
    // Paths are compared as exact strings, and the first match wins. Locks without tags are passed
    // over.
    for (const auto& lock : ServiceLocator::resolveNamed<Tavela::FileSystem::FileLocksManager>()->getLocks())
        if (lock && lock->tags && lock->tags->localPath == localPath) return lock;
    return nullptr;
}

}  // namespace

// ---- the provider ----

HRESULT TvExplorerCommandProvider::Init(CShellFolder* folder, HWND owner, bool enabled) {
    m_folder = ComPtr<CShellFolder>(folder);
    m_owner = owner;
    m_enabled = enabled;
    return S_OK;
}

HRESULT TvExplorerCommandProvider::GetCommands(IUnknown*, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    std::vector<ComPtr<IExplorerCommand>> commands;
    // A disabled provider still succeeds, handing out an enumerator with no commands.
    if (m_enabled) {
        for (const CommandEntry& entry : kCommands) {
            ComPtr<IExplorerCommand> command;
            const HRESULT hr = GetCommand(*entry.id, IID_IExplorerCommand, command.putVoid());
            // The commands made so far are released with the vector, so the caller gets all of
            // them or none.
            if (FAILED(hr)) return hr;
            commands.push_back(std::move(command));
        }
    }
    return NseCreateCommandEnumerator(std::move(commands), riid, ppv);
}

HRESULT TvExplorerCommandProvider::GetCommand(REFGUID id, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!findCommand(id)) return E_NOTIMPL;
    ComPtr<FileLockExplorerCommand> command = tvcom::makeCom<FileLockExplorerCommand>();
    if (!command) return E_OUTOFMEMORY;
    // The command takes a reference to this provider, which supplies its folder and owner window.
    // The provider does not store the command, so the two do not keep each other alive.
    const HRESULT hr = command->Init(this, id);
    if (FAILED(hr)) return hr;
    // QueryInterface adds the caller's reference and the local one goes on return; if the
    // interface is not supported, the command is destroyed here.
    return command->QueryInterface(riid, ppv);
}

HRESULT createLockCommandProvider(CShellFolder* folder, HWND owner, bool enabled, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    ComPtr<TvExplorerCommandProvider> provider = tvcom::makeCom<TvExplorerCommandProvider>();
    if (!provider) return E_OUTOFMEMORY;
    const HRESULT hr = provider->Init(folder, owner, enabled);
    if (FAILED(hr)) return hr;
    return provider->QueryInterface(riid, ppv);
}

// ---- one command ----

HRESULT FileLockExplorerCommand::Init(TvExplorerCommandProvider* provider, REFGUID command) {
    m_provider = ComPtr<TvExplorerCommandProvider>(provider);
    m_command = command;
    return S_OK;
}

HRESULT FileLockExplorerCommand::GetTitle(IShellItemArray*, LPWSTR* title) {
    if (!title) return E_POINTER;
    *title = nullptr;
    const CommandEntry* entry = findCommand(m_command);
    if (!entry) return E_NOTIMPL;
    // The caller gets its own copy of the title, to be freed with CoTaskMemFree; the cached string
    // stays untouched.
    return SHStrDupW(titleOf(*entry).c_str(), title);
}

HRESULT FileLockExplorerCommand::GetToolTip(IShellItemArray*, LPWSTR* tip) {
    if (!tip) return E_POINTER;
    return SHStrDupW(u"", tip);
}

HRESULT FileLockExplorerCommand::GetCanonicalName(GUID* name) {
    if (!name) return E_POINTER;
    *name = m_command;
    return S_OK;
}

HRESULT FileLockExplorerCommand::GetFlags(EXPCMDFLAGS* flags) {
    if (!flags) return E_POINTER;
    *flags = ECF_DEFAULT;
    return S_OK;
}

// Picks the part of the lock summary that belongs to this command. An unknown id is not allowed,
// which leaves the button disabled.
bool FileLockExplorerCommand::allows(const LockSummary& summary) const {
    if (m_command == CheckOutCommandId) return summary.canCheckOut;
    if (m_command == CheckInCommandId) return summary.canCheckIn;
    if (m_command == RevertCommandId) return summary.canRevert();
    return false;
}

FileLockExplorerCommand::Selection FileLockExplorerCommand::selectionOf(IShellItemArray* items) {
    Selection s;
    // Without a provider, a folder or an item array the loop is skipped, and the summary is made
    // from an empty list of locks.
    CShellFolder* folder = m_provider ? m_provider->folder() : nullptr;
    DWORD count = 0;
    if (folder && items && SUCCEEDED(items->GetCount(&count))) {
        for (DWORD i = 0; i < count; ++i) {
            ComPtr<IShellItem> shellItem;
            if (FAILED(items->GetItemAt(i, shellItem.put()))) continue;
            // The item lives for one turn of the loop. What is kept from it are shared pointers,
            // which stay valid after it is destroyed.
            std::unique_ptr<CNseItem> item = folder->ChildForShellItem(shellItem.get());
            if (auto* entry = dynamic_cast<CheckoutItem*>(item.get())) {
                // A checkout entry adds a lock but no file-system item; a remote item adds itself
                // and, if it has one, its lock.
                if (auto lock = lockOfCheckout(*entry)) s.locks.push_back(lock);
            } else if (auto* remote = dynamic_cast<BaseItem*>(item.get())) {
                const auto fs = remote->getFSItem();
                if (!fs) continue;
                s.fsItems.push_back(fs);
                if (fs->fileLock()) s.locks.push_back(fs->fileLock());
            }
        }
    }
    // Taken from the first remote item. A selection of checkout entries alone leaves it empty, so
    // the lock work adopts no account.
    if (!s.fsItems.empty()) s.accountId = s.fsItems.front()->accountId();
    // Remote items decide the summary when there are any: with one remote item and two checkout
    // entries, the entries add their locks to the work but do not affect which commands are
    // enabled.
    s.summary = s.fsItems.empty() ? summarizeLocks(s.locks) : summarizeSelection(s.fsItems, s.accountId);
    return s;
}

HRESULT FileLockExplorerCommand::GetState(IShellItemArray* items, BOOL, EXPCMDSTATE* state) {
    if (!state) return E_POINTER;
    *state = ECS_DISABLED;
    try {
        // The state is already set to disabled above, so an exception while reading the selection
        // leaves the button disabled and the call still succeeds.
        if (allows(selectionOf(items).summary)) *state = ECS_ENABLED;
    } catch (const std::exception& e) {
        tv_log_err("FileLockExplorerCommand::GetState: %s", e.what());
    }
    return S_OK;
}

HRESULT FileLockExplorerCommand::Invoke(IShellItemArray* items, IBindCtx*) {
    const HWND owner = m_provider ? m_provider->owner() : nullptr;
    TV_IGNORE_RESULT(runReported("FileLockExplorerCommand::Invoke", owner,
                                 [&] {
                                     const bool revert = m_command == RevertCommandId;
                                     // Asked before the selection is read, so declining costs
                                     // nothing and starts no thread.
                                     if (revert && !confirmDiscard(owner)) return S_OK;
                                     // Read on the calling thread; the worker receives the
                                     // finished lists and does not use the shell items.
                                     Selection selection = selectionOf(items);
                                     LockWork work;
                                     // Any id other than check-out and revert becomes a check-in.
                                     work.kind = m_command == CheckOutCommandId
                                                     ? LockWork::Kind::CheckOut
                                                     : (revert ? LockWork::Kind::Revert : LockWork::Kind::CheckIn);
                                     work.accountId = selection.accountId;
                                     work.owner = owner;
                                     // Both lists are handed over whatever the kind; the lock work
                                     // reads the items for a check-out and the locks for the other
                                     // two.
                                     work.items = std::move(selection.fsItems);
                                     work.locks = std::move(selection.locks);
                                     startLockWork(std::move(work));
                                     return S_OK;
                                 }),
                     "the failure was shown; the command bar expects S_OK");
    return S_OK;
}

}  // namespace Didez
