// The file chooser guard, the path shell item and the chooser handle.
#include "FileDialogGuard.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "Registry.h"
#include "SendToSupport.h"
#include "com_runtime.h"
#include "com_text.h"
#include "shell_ifaces.h"

namespace Coregui {

namespace {

// Watches the folders a chooser tries to enter, records each one and vetoes those that
// guardRefuses turns down. On OnFolderChanging the guard reads the item's name, stores it under
// its key, checks it and, on a refusal, asks the dialog for its window so that notifyRefusal can
// show the message there. PathShellItem and ChooserHandle supply just that name and that window,
// so a Qt chooser can drive the same sink as a native dialog. The live count and the notifier are
// shared by the whole process.
std::atomic<long> g_liveGuards{0};

std::mutex& notifierLock() {
    static std::mutex lock;
    return lock;
}
GuardNotifier& notifier() {
    static GuardNotifier n;
    return n;
}

void notifyRefusal(HWND window, const QString& message) {
    GuardNotifier current;
    {
        // The notifier is copied under the lock and called after its release. It may show a modal
        // box or call setGuardNotifier, which would deadlock on this non-recursive mutex if it
        // were still held.
        std::lock_guard<std::mutex> hold(notifierLock());
        current = notifier();
    }
    if (current) {
        current(window, message);
        return;
    }
    // find returns null when the handle belongs to no Qt widget, as with a native dialog; the box
    // then has no parent.
    QWidget* parent = QWidget::find(static_cast<WId>(reinterpret_cast<quintptr>(window)));
    QMessageBox::information(parent, QApplication::applicationName(), message);
}

class FileDialogGuard final : public IFileDialogEvents {
public:
    explicit FileDialogGuard(const char* key) {
        // Keys longer than the block holds are cut, as the block is fixed.
        std::strncpy(m_key, key ? key : "", kGuardKeyMax);
        // strncpy adds no terminator when the key fills the block: a key of 70 characters keeps
        // its first 63, and index 63 gets the NUL here.
        m_key[kGuardKeyMax] = '\0';
        ++g_liveGuards;
    }
    ~FileDialogGuard() { --g_liveGuards; }
    FileDialogGuard(const FileDialogGuard&) = delete;
    FileDialogGuard& operator=(const FileDialogGuard&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IFileDialogEvents) {
            *ppv = static_cast<IFileDialogEvents*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        const ULONG left = --m_refs;
        // The object must live on the heap, and its count starts at 0: the first AddRef makes it 1
        // and the matching Release deletes it. A Release before any AddRef would wrap the unsigned
        // count and free nothing.
        if (left == 0) delete this;
        return left;
    }

    // S_OK lets the dialog enter the folder and a failure code keeps it where it is. An item that
    // is null or gives no name is let through, as there is nothing to check.
    HRESULT OnFolderChanging(IFileDialog* dialog, IShellItem* folder) override {
        if (!folder) return S_OK;
        LPWSTR name = nullptr;
        if (folder->GetDisplayName(SIGDN_DESKTOPABSOLUTEPARSING, &name) != S_OK || !name) return S_OK;
        const QString text = QString::fromUtf16(name);
        // The shell allocates the name and the caller must free it with CoTaskMemFree, which is
        // possible here because text holds its own copy.
        CoTaskMemFree(name);
        // The attempted folder is remembered even when it is refused: the
        // next chooser starts next to where the user was looking.
        Core::getLastFolders()->insert(QString::fromLatin1(m_key), text);
        if (!guardRefuses(text)) return S_OK;
        // The window is needed for the message only; without a dialog or a handle the folder is
        // still refused, but silently.
        if (dialog) {
            tvcom::ComPtr<IOleWindow> window;
            HWND handle = nullptr;
            if (dialog->QueryInterface(IID_IOleWindow, window.putVoid()) == S_OK && window &&
                window->GetWindow(&handle) == S_OK && handle)
                notifyRefusal(handle, localText("Sending remote files is not supported"));
        }
        return E_FAIL;
    }
    HRESULT OnFileOk(IFileDialog*) override { return S_OK; }
    HRESULT OnFolderChange(IFileDialog*) override { return S_OK; }
    HRESULT OnSelectionChange(IFileDialog*) override { return S_OK; }
    // The response is left alone so the dialog applies its default.
    HRESULT OnShareViolation(IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override { return S_OK; }
    HRESULT OnTypeChange(IFileDialog*) override { return S_OK; }
    HRESULT OnOverwrite(IFileDialog*, IShellItem*, FDE_OVERWRITE_RESPONSE*) override { return S_OK; }

private:
    ULONG m_refs = 0;
    char m_key[kGuardKeyMax + 1];
};

class PathShellItem final : public tvcom::ComObject<IShellItem> {
public:
    explicit PathShellItem(const QString& path) : m_path(path.toStdU16String()) {}
    HRESULT GetDisplayName(SIGDN, LPWSTR* name) override {
        if (!name) return E_POINTER;
        // SHStrDupW allocates with the COM task allocator, which matches the CoTaskMemFree in the
        // guard.
        return SHStrDupW(m_path.c_str(), name);
    }
    // Only the name is asked of an item the guard is shown.
    HRESULT BindToHandler(IBindCtx*, REFGUID, REFIID, void** ppv) override {
        if (ppv) *ppv = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetParent(IShellItem** parent) override {
        if (parent) *parent = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT Compare(IShellItem*, DWORD, int*) override { return E_NOTIMPL; }

private:
    std::u16string m_path;
};

class ChooserHandle final : public tvcom::ComObject<IFileDialog, IOleWindow> {
public:
    explicit ChooserHandle(QWidget* chooser) : m_chooser(chooser) {}
    HRESULT GetWindow(HWND* hwnd) override {
        if (!hwnd) return E_POINTER;
        *hwnd = nullptr;
        // The QPointer turns null when the chooser is destroyed, so a handle that outlives its
        // widget fails here instead of using a dead pointer.
        if (!m_chooser) return E_FAIL;
        *hwnd = reinterpret_cast<HWND>(static_cast<quintptr>(m_chooser->winId()));
        return S_OK;
    }
    // The guard asks the chooser for its window only: it takes no sinks and
    // holds no result.
    HRESULT Advise(IFileDialogEvents*, DWORD*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT GetResult(IShellItem** item) override {
        if (item) *item = nullptr;
        return E_NOTIMPL;
    }

private:
    QPointer<QWidget> m_chooser;
};

}  // namespace

IFileDialogEvents* createFileDialogGuard(const char* folderKey) {
    return new (std::nothrow) FileDialogGuard(folderKey);
}

long liveFileDialogGuards() { return g_liveGuards.load(); }

void setGuardNotifier(GuardNotifier n) {
    std::lock_guard<std::mutex> hold(notifierLock());
    notifier() = std::move(n);
}

tvcom::ComPtr<IShellItem> makePathShellItem(const QString& path) {
    auto item = tvcom::makeCom<PathShellItem>(path);
    return tvcom::ComPtr<IShellItem>(static_cast<IShellItem*>(item.get()));
}

tvcom::ComPtr<IFileDialog> makeChooserHandle(QWidget* chooser) {
    auto handle = tvcom::makeCom<ChooserHandle>(chooser);
    // ChooserHandle has two interface bases. The cast picks IFileDialog, and the guard reaches
    // IOleWindow through QueryInterface.
    return tvcom::ComPtr<IFileDialog>(static_cast<IFileDialog*>(handle.get()));
}

}  // namespace Coregui
