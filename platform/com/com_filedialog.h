/* The shell item and the common file dialog with its event interface,
 * declared once for every side: the namespace's scripted dialog
 * (shell_filedialog.h) and the shell's items (shell_nsapi.h) implement them,
 * and the program's file chooser guard implements the events and is called
 * with a dialog (asked for its window through IOleWindow) and a shell item
 * (asked for its name). The ids are those com_ids.h holds. */
#ifndef TV_COM_FILEDIALOG_H
#define TV_COM_FILEDIALOG_H

#include "com_object.h"

struct IBindCtx;

// One item of the shell's namespace: a file, a folder or a virtual folder.
struct IShellItem : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IShellItem; }
    virtual HRESULT BindToHandler(IBindCtx* bind, REFGUID handler, REFIID riid, void** ppv) = 0;
    virtual HRESULT GetParent(IShellItem** parent) = 0;
    // The name in the form asked for, in memory of the task allocator: the
    // caller frees it with CoTaskMemFree.
    virtual HRESULT GetDisplayName(SIGDN kind, LPWSTR* name) = 0;
    virtual HRESULT GetAttributes(SFGAOF mask, SFGAOF* attributes) = 0;
    virtual HRESULT Compare(IShellItem* other, DWORD hint, int* order) = 0;
};

struct IFileDialogEvents;

struct IFileDialog : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileDialog; }
    // E_INVALIDARG for a null sink or cookie pointer.
    virtual HRESULT Advise(IFileDialogEvents* sink, DWORD* cookie) = 0;
    // E_INVALIDARG for a cookie not (or no longer) advised.
    virtual HRESULT Unadvise(DWORD cookie) = 0;
    // The file the user chose; E_UNEXPECTED before one is chosen.
    virtual HRESULT GetResult(IShellItem** item) = 0;
};

// What a file dialog tells its advised sinks, in slot order.
enum FDE_SHAREVIOLATION_RESPONSE { FDESVR_DEFAULT = 0, FDESVR_ACCEPT = 1, FDESVR_REFUSE = 2 };
enum FDE_OVERWRITE_RESPONSE { FDEOR_DEFAULT = 0, FDEOR_ACCEPT = 1, FDEOR_REFUSE = 2 };

struct IFileDialogEvents : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileDialogEvents; }
    // Anything but S_OK keeps the dialog open.
    virtual HRESULT OnFileOk(IFileDialog* dialog) = 0;
    // Anything but S_OK keeps the dialog in its folder.
    virtual HRESULT OnFolderChanging(IFileDialog* dialog, IShellItem* folder) = 0;
    virtual HRESULT OnFolderChange(IFileDialog* dialog) = 0;
    virtual HRESULT OnSelectionChange(IFileDialog* dialog) = 0;
    virtual HRESULT OnShareViolation(IFileDialog* dialog, IShellItem* item, FDE_SHAREVIOLATION_RESPONSE* response) = 0;
    virtual HRESULT OnTypeChange(IFileDialog* dialog) = 0;
    // E_NOTIMPL: the dialog asks its own overwrite question.
    virtual HRESULT OnOverwrite(IFileDialog* dialog, IShellItem* item, FDE_OVERWRITE_RESPONSE* response) = 0;
};

#endif
