// The one common file dialog that shows the namespace and is watched
// (Didez::FileDialogHelper): the dialog with its registered event sink,
// the file the user named last, every file named in the dialog (new ones
// and ones to overwrite) with the local cache folder made for each, and the
// files the user has been asked about. The sink
// (Didez::FileDialogEventHelper) keeps the dialog out of folders that
// cannot hold checked-out files and, in a save dialog, refuses files locked
// somewhere else and checks the chosen file out before the application
// writes it.
//
// A named path is a namespace path ("/account/folder/file.txt"). One whose
// segments could leave the cache folder ("", ".", "..", or a segment with
// "\") is refused: nothing is recorded and no folder is made, and the
// folder made always lies inside the cache root.
//
// A save acts only on a file of the namespace: when the dialog's result is
// not the pending namespace path (a local folder after a visit to the
// namespace), OK passes without touching any lock.
//
// Thread rule: any thread; one mutex guards every member. The dialog's
// callbacks run on the dialog's thread; the mutex is never held while the
// dialog or a box is called.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TypeName.h"
#include "shell_filedialog.h"

namespace Tavela {
namespace FileSystem {
class FSItem;
class FileSystem;
class FileLocksManager;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

// What a shell item of the dialog is to the namespace: inNamespace false for
// any other item; a namespace item may have no remote item.
struct DialogItem {
    bool inNamespace = false;
    std::shared_ptr<Tavela::FileSystem::FSItem> item;
};
// Resolves the dialog's shell items; the item classes install it (they
// alone know the namespace's folder objects).
using DialogItemResolver = std::function<DialogItem(IShellItem*)>;

class FileDialogHelper {
public:
    // cacheRoot: the local cache folder the named files' folders are made in.
    explicit FileDialogHelper(std::string cacheRoot);
    ~FileDialogHelper();
    FileDialogHelper(const FileDialogHelper&) = delete;
    FileDialogHelper& operator=(const FileDialogHelper&) = delete;

    void setItemResolver(DialogItemResolver resolver);
    DialogItem resolve(IShellItem* item) const;

    // Watches the dialog (unless it is the one watched): the previous one is
    // let go, whether it saves is read from its browser side (kept from the
    // previous dialog when it has none), and a new event sink is advised.
    // When the sink cannot be made or advised the dialog stays held and no
    // events arrive.
    void attach(IFileDialog* dialog);
    // Unadvises the sink and lets the dialog go.
    void detach();
    bool hasActiveDialog() const;
    bool isSaveDialog() const;
    // The dialog's OK button (control 1 of its window).
    void enableOkButton(bool enable);
    // Tells the watched dialog's view that its folder changed (lock
    // overlays are redrawn).
    void refreshFolderView();

    // Makes the path the pending one and, the first time it is named, makes
    // the cache folder of its parent (mode 0755, missing parents too).
    // False for a path that is refused (see above) or whose folder cannot be
    // made inside the cache root.
    bool addPendingPath(const std::string& path);
    std::string pendingPath() const;
    bool isPendingPath(const std::string& path) const;
    bool isPromptedPath(const std::string& path) const;
    // Files an open dialog is fetching: marked while the fetch runs, cleared
    // by the file item when the dialog asks again.
    void setFetching(const std::string& path, bool fetching);
    bool isFetching(const std::string& path) const;
    void setPromptedPath(const std::string& path, bool prompted);

    // The namespace path of an item's absolute parsing name: every "\"
    // read as "/", the namespace root's own part (before the first "/")
    // dropped; "" when the name has no "/".
    static std::string namespacePathOf(const std::string& parsingName);
    // Whether the namespace path names a file the cache may hold.
    static bool isSafeNamespacePath(const std::string& path);

private:
    // The watched dialog's window; null when none.
    HWND dialogWindow() const;

    const std::string m_cacheRoot;
    mutable std::mutex m_mutex;
    DialogItemResolver m_resolver;
    bool m_isSaveDialog = false;
    tvcom::ComPtr<IFileDialog> m_dialog;
    tvcom::ComPtr<IFileDialogEvents> m_sink;
    DWORD m_cookie = 0;
    std::string m_pendingPath;
    std::vector<std::string> m_pendingPaths;
    std::vector<std::string> m_promptedPaths;
    std::vector<std::string> m_fetching;
};

// The event sink advised to a watched dialog. Its services (the file-system
// facade and the file-lock store) are resolved when it is made; the
// container's AppError when one is missing.
class FileDialogEventHelper final : public tvcom::ComObject<IFileDialogEvents, IFileDialogControlEvents> {
public:
    explicit FileDialogEventHelper(FileDialogHelper& helper);

    HRESULT OnFileOk(IFileDialog* dialog) override;
    HRESULT OnFolderChanging(IFileDialog* dialog, IShellItem* folder) override;
    HRESULT OnOverwrite(IFileDialog* dialog, IShellItem* item, FDE_OVERWRITE_RESPONSE* response) override;
    HRESULT OnFolderChange(IFileDialog*) override { return E_NOTIMPL; }
    HRESULT OnSelectionChange(IFileDialog*) override { return E_NOTIMPL; }
    HRESULT OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return E_NOTIMPL; }
    HRESULT OnTypeChange(IFileDialog*) override { return E_NOTIMPL; }
    HRESULT OnItemSelected(IFileDialogCustomize*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT OnButtonClicked(IFileDialogCustomize*, DWORD) override { return E_NOTIMPL; }
    HRESULT OnCheckButtonToggled(IFileDialogCustomize*, DWORD, BOOL) override { return E_NOTIMPL; }
    HRESULT OnControlActivating(IFileDialogCustomize*, DWORD) override { return E_NOTIMPL; }

private:
    HRESULT folderChanging(IFileDialog* dialog, IShellItem* folder);
    // Whether the dialog's chosen file is the pending namespace path.
    bool resultIsPending(IFileDialog* dialog, const std::string& pending);
    HRESULT checkSave(IFileDialog* dialog);

    FileDialogHelper& m_helper;
    std::shared_ptr<Tavela::FileSystem::FileSystem> m_fileSystem;
    std::shared_ptr<Tavela::FileSystem::FileLocksManager> m_fileLocks;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::FileDialogHelper)
