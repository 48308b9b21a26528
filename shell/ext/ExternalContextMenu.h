// The menu the extension adds to the file manager's context menu of every
// file and folder, outside its own namespace too: one sub-menu named after
// the product with "Send files..." (one entry per account that can take
// files), "Activity", "Refresh" and "Preferences". Building the menu reads
// the account provider's cached list only: no database refresh and no box
// while the file manager waits for its menu. Each picked entry runs on a
// thread of its own and hands the work to the desktop program.
//
// Thread rule: the menu calls come on the file manager's thread; the
// actions run on their own threads and hold what they need (the core
// client, the account, a copy of the selection), so they outlive the menu.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ContextMenu.h"

namespace Didez {

class ExternalContextMenu : public CNseContextMenu {
public:
    using Action = std::function<void()>;
    // Makes sure the module's services and its event pipe run before the
    // menu is built.
    using Prepare = std::function<void()>;

    // Prepares with the module object itself.
    ExternalContextMenu();
    explicit ExternalContextMenu(Prepare prepare);
    ~ExternalContextMenu() override;
    ExternalContextMenu(const ExternalContextMenu&) = delete;
    ExternalContextMenu& operator=(const ExternalContextMenu&) = delete;

    // Adds a separator, the product's sub-menu and another separator at
    // index (an earlier sub-menu of the product's name goes first); the
    // answer's code is the offset of the last id used plus one. A failure is
    // logged (no box while the file manager waits) and answered E_FAIL.
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT firstId, UINT lastId, UINT flags) override;
    // E_FAIL for a verb given as text; S_OK for an offset, whose action (if
    // any) starts on its own thread.
    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override;
    HRESULT SetFolder(PCIDLIST_ABSOLUTE list) override;
    HRESULT SetFiles(const std::vector<std::u16string>& paths) override;

    const std::vector<std::string>& selection() const { return m_selection; }

private:
    HRESULT build(HMENU menu, UINT index, UINT firstId);

    Prepare m_prepare;
    PIDLIST_ABSOLUTE m_idList = nullptr;
    std::vector<std::string> m_selection;
    std::map<int32_t, Action> m_commands;
};

}  // namespace Didez
