/* The common file dialog as a namespace sees it: the dialog (sinks advised
 * and unadvised), its browser side (ICommDlgBrowser2: whether it saves), its
 * event interfaces, and a scripted dialog that tests and the host drive: it
 * goes into folders, names files to overwrite and presses OK, asking every
 * advised sink as the system's dialog does. Its window is the caller's, with
 * the OK button as control 1; its folder view (SID_SFolderView) shows the
 * folder it is in.
 *
 * The dialog, its events and the shell item are declared in
 * com_filedialog.h, for this dialog and the desktop program's guard alike.
 *
 * Thread rule: a scripted dialog belongs to the thread that drives it, as a
 * real dialog belongs to its window's thread. */
#ifndef TV_SHELL_FILEDIALOG_H
#define TV_SHELL_FILEDIALOG_H

#include <map>

#include "com_filedialog.h"
#include "shell_nsapi.h"

struct IFileDialogCustomize;

// The dialog's browser side, through QueryInterface of the dialog.
constexpr DWORD CDB2GVF_ISFILESAVE = 0x1;
struct ICommDlgBrowser2 : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_ICommDlgBrowser2; }
    virtual HRESULT GetViewFlags(DWORD* flags) = 0;
};

struct IFileDialogControlEvents : IUnknown {
    using ComBase = IUnknown;
    static constexpr const IID& iid() { return IID_IFileDialogControlEvents; }
    virtual HRESULT OnItemSelected(IFileDialogCustomize* customize, DWORD control, DWORD item) = 0;
    virtual HRESULT OnButtonClicked(IFileDialogCustomize* customize, DWORD control) = 0;
    virtual HRESULT OnCheckButtonToggled(IFileDialogCustomize* customize, DWORD control, BOOL checked) = 0;
    virtual HRESULT OnControlActivating(IFileDialogCustomize* customize, DWORD control) = 0;
};

namespace tvshell {

// The dialog's OK button in its window.
constexpr int kFileDialogOkButton = 1;

class TVCOM_EXPORT ScriptedFileDialog final
    : public tvcom::ComObject<IFileDialog, ICommDlgBrowser2, IOleWindow, IServiceProvider> {
public:
    // window: the dialog's window (may be null). withBrowser: whether the
    // dialog answers for ICommDlgBrowser2.
    ScriptedFileDialog(bool save, HWND window, bool withBrowser = true);
    ~ScriptedFileDialog() override;
    using Base = tvcom::ComObject<IFileDialog, ICommDlgBrowser2, IOleWindow, IServiceProvider>;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    HRESULT Advise(IFileDialogEvents* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT GetResult(IShellItem** item) override;
    HRESULT GetViewFlags(DWORD* flags) override;
    HRESULT GetWindow(HWND* hwnd) override;
    // SID_SFolderView for IFolderView2: a view of the current folder, once
    // the dialog is in one.
    HRESULT QueryService(REFGUID service, REFIID riid, void** ppv) override;

    // Asks every sink's OnFolderChanging; the first answer other than S_OK
    // keeps the dialog where it is and is returned. On S_OK the dialog is in
    // the folder and every sink hears OnFolderChange.
    HRESULT goTo(IShellItem* folder);
    // The user names an existing file: every sink's OnOverwrite, the first
    // answer other than E_NOTIMPL returned (E_NOTIMPL when all leave it).
    HRESULT overwrite(IShellItem* item);
    // OK pressed with the file chosen (null: none): nothing when the OK
    // button is disabled (false); otherwise every sink's OnFileOk. True when
    // all answered S_OK: the dialog closes.
    bool pressOk(IShellItem* chosen);

    size_t sinkCount() const { return sinks_.size(); }
    // The folder the dialog is in (null before the first goTo).
    PCIDLIST_ABSOLUTE folder() const { return folder_; }

private:
    // The sinks as they stand, referenced: a sink may unadvise itself while
    // it is called.
    std::vector<tvcom::ComPtr<IFileDialogEvents>> currentSinks() const;

    const bool save_;
    const HWND window_;
    const bool withBrowser_;
    DWORD nextCookie_ = 1;
    std::map<DWORD, IFileDialogEvents*> sinks_;
    PIDLIST_ABSOLUTE folder_ = nullptr;
    tvcom::ComPtr<IShellItem> result_;
};

}  // namespace tvshell

#endif
