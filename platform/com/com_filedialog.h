/* The file dialog's event interface and the two interfaces it is called
 * with: the dialog itself (asked for its window through IOleWindow) and a
 * shell item (asked for its display name). Only what the program's file
 * chooser guard implements or calls. The ids are this system's own; the
 * shell item's is the one com_ids.h holds for every shell item. */
#ifndef TV_COM_FILEDIALOG_H
#define TV_COM_FILEDIALOG_H

#include <string>

#include "com_object.h"

#ifdef TV_SHELL_FILEDIALOG_H
#error "the namespace's file dialog (shell_filedialog.h) is already declared here"
#endif

// One item of the shell's namespace: a file, a folder or a virtual folder.
struct IShellItem : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellItem; }
    // The name in the form asked for (a SIGDN value), copied into *name: the
    // caller owns it, and no task allocator is needed to hand it over.
    virtual HRESULT GetDisplayName(DWORD sigdnName, std::u16string* name) = 0;
};

// The file dialog as its event sink sees it: its window comes through
// QueryInterface for IOleWindow.
struct IFileDialog : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileDialog; }
};

// What a file dialog tells its advised sinks, in slot order.
enum FDE_SHAREVIOLATION_RESPONSE { FDESVR_DEFAULT = 0, FDESVR_ACCEPT = 1, FDESVR_REFUSE = 2 };
enum FDE_OVERWRITE_RESPONSE { FDEOR_DEFAULT = 0, FDEOR_ACCEPT = 1, FDEOR_REFUSE = 2 };

struct IFileDialogEvents : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileDialogEvents; }
    virtual HRESULT OnFileOk(IFileDialog* dialog) = 0;
    // E_FAIL keeps the dialog where it is.
    virtual HRESULT OnFolderChanging(IFileDialog* dialog, IShellItem* folder) = 0;
    virtual HRESULT OnFolderChange(IFileDialog* dialog) = 0;
    virtual HRESULT OnSelectionChange(IFileDialog* dialog) = 0;
    virtual HRESULT OnShareViolation(IFileDialog* dialog, IShellItem* item, FDE_SHAREVIOLATION_RESPONSE* response) = 0;
    virtual HRESULT OnTypeChange(IFileDialog* dialog) = 0;
    virtual HRESULT OnOverwrite(IFileDialog* dialog, IShellItem* item, FDE_OVERWRITE_RESPONSE* response) = 0;
};

#endif
