// The remote items' base (Didez::BaseItem): the framework's item over one
// file-system item, with the file-system facade and the file-dialog state
// it works with. Every remote item class derives from it. It answers what
// is the same for every remote item (names, properties, the item's menu)
// and carries the commands that change the remote tree (delete, rename,
// new folder). Copy, paste and drop live in BaseItemTransfer.cpp; opening
// a remote file from a dialog lives in BaseItemOpen.cpp.
//
// Thread rule: as the framework's items: one call of the folder at a time;
// the listing runs on the enumerator's thread and reads only the item's
// own file-system item and the facade, which guard themselves.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BackgroundJob.h"
#include "NseItem.h"

namespace Tavela {
namespace FileSystem {
struct Account;
class FSItem;
class FileSystem;
struct ListOptions;
}  // namespace FileSystem
namespace Foundation {
template <class T>
class Future;
}  // namespace Foundation
namespace Node {
namespace V2 {
struct TransferSpecCollection;
}  // namespace V2
}  // namespace Node
}  // namespace Tavela

namespace Didez {

class FileDialogHelper;
class TransferController;
struct DialogItem;

class BaseItem : public CNseBaseItem {
public:
    using FSItemPtr = std::shared_ptr<Tavela::FileSystem::FSItem>;
    using FSItemList = std::vector<FSItemPtr>;
    using ItemList = std::vector<std::unique_ptr<BaseItem>>;

    // Resolves the file-system facade (the container's AppError when it is
    // missing) and the file-dialog state when the extension keeps one.
    BaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item);
    ~BaseItem() override;

    // ---- framework operations ----
    HRESULT GetDisplayNameOf(SHGDNF flags, LPWSTR* name) override;
    HRESULT GetObjectOf(int kind, HWND owner, UINT count, PCUITEMID_CHILD_ARRAY ids, REFIID riid, void** ppv) override;
    HRESULT GetProperty(REFPROPERTYKEY key, PROPVARIANT* value) override;
    SFGAOF GetSFGAOF(SFGAOF mask) override;
    void GetFindData(WIN32_FIND_DATAW* findData) override;
    HRESULT GetExtractIcon(REFIID riid, void** ppv) override;
    HRESULT ExecuteCommand(NseCommand* command) override;
    HRESULT Rename(LPCWSTR newName, LPWSTR nameBuffer) override;
    HRESULT Delete() override;
    HRESULT SetSite(IUnknown* site) override;

    // Copies the selected children's download request onto the data object
    // as "TransferRequest" (and into the copy-hook data file).
    HRESULT FillDataObject(IDataObject* outer, CDataObject* inner, UINT count, PCUITEMID_CHILD_ARRAY ids) override;
    // What a drop of the data object onto this item would do: none, copy or
    // move. Always S_OK.
    HRESULT GetDropEffect(IDataObject* data, DWORD* effect) override;
    // The paste command of the framework (NSE_S_COMMAND_DONE when handled).
    virtual HRESULT PasteData(NseCommand* command);

    // Starts a paste's task (BackgroundJob::start: a thread of its own).
    using TaskStarter = std::function<void(BackgroundJob job)>;
    // Replaces how paste tasks start (an empty starter: the default).
    static void setTaskStarter(TaskStarter starter);

    // ---- the remote items' own operations ----
    // The item's account; empty when the account provider knows none.
    virtual std::shared_ptr<Tavela::FileSystem::Account> getAccount();
    // Asks the user to confirm deleting that many items.
    virtual bool confirmDelete(HWND owner, size_t count);
    // The path the single-item delete and rename name this item by.
    virtual std::string getItemPath();
    // Deletes the chosen children of this folder, each known by its id: a
    // name may stand for more than one child.
    virtual void doDelete(const FSItemList& chosen);
    // Confirmed delete of a selection of children. S_OK also when the user
    // declines.
    virtual HRESULT deleteItems(IUnknown* site, const FSItemList& chosen);
    // Pastes or drops into this folder; errors are reported, not raised.
    virtual void doPaste(NseCommand* command);
    virtual bool childExists(const std::string& name);
    virtual bool siblingExists(const std::string& name);
    // The file-system item's "type".
    virtual std::string itemType();
    virtual std::string getPreviewHtml();
    virtual bool canRead();
    virtual bool canDelete();
    // Whether the folder is shown outside the navigation pane.
    virtual bool isOutsideNavigationTree();
    virtual bool canRename();
    virtual bool canWrite();
    // Makes a child folder; AppError when the item cannot hold one.
    virtual void makeFolder(const std::string& name);
    // The file-system item's "name".
    virtual std::string getName();
    // The New Folder command: makes the folder under a free name.
    virtual HRESULT onNewFolder(IUnknown* site);
    // A free name for a new folder: "New Folder", else "New Folder (n)".
    virtual std::string createNewFolder();
    // The download request for items of this folder; none when no transfer
    // builder serves them.
    virtual std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> makeTransferRequest(const FSItemList& items);
    // Fetches the file for a dialog that opens it. True lets the caller go
    // on (also after a failure already shown); false: declined, not fetched.
    virtual bool checkOut();
    // The attribute query's part in a file dialog: asked for
    // SFGAO_FILESYSTEM while a dialog is watched, a file item fetches its
    // file (checkOut); the next such query ends the fetch's mark.
    void fetchForFileDialog(SFGAOF mask);
    // What a file dialog's shell item is to the namespace (the file-dialog
    // state's resolver): items under the namespace root, with the remote
    // item of their path when the file system knows it.
    static DialogItem resolveDialogItem(IShellItem* item);
    // Refreshes the folder that shows the item.
    virtual void refreshContainer();
    // Renames the item; AppError when the item cannot be renamed.
    virtual void renameItem(const std::string& newName);
    // The rename of an item whose service renames by moving it into its
    // own parent under the new name.
    void renameInParent(const std::string& newName);
    FSItemPtr getFSItem() const { return m_item; }

    // The file-system item's type; "" without one.
    std::string getType() const;

    // Tells the user (once per listing) when the listing stopped at its limit.
    static void notifyListLimit(BaseItem* item, const Tavela::FileSystem::ListOptions* options);
    // The items whose "id" is the id of one of the chosen items, in their order.
    static FSItemList selectByIds(const FSItemList& items, const FSItemList& chosen);
    // The children of these ids that are remote items, in the ids' order.
    ItemList childItemsFromIds(UINT count, PCUITEMID_CHILD_ARRAY ids);
    static FSItemList fsItemsOf(const ItemList& items);

private:
    // The drop effect of the data object over this item (DROPEFFECT_*).
    DWORD dropEffect(IDataObject* data);
    // The requests a paste of the command's data object sends, in order;
    // none when nothing is to be sent. AppError for what the user is told.
    std::vector<std::shared_ptr<Tavela::Node::V2::TransferSpecCollection>> pasteRequests(TransferController& controller,
                                                                                         const NseCommand& command);
    HRESULT itemProperty(REFPROPERTYKEY key, PROPVARIANT* value);
    HRESULT folderName(SIGDN kind, std::u16string* text);
    static HRESULT answerText(const std::u16string& text, LPWSTR* name);

protected:
    // Waits for the future while the thread's queue is served; the future's
    // text, or "" when the wait was abandoned (a quit message, the time
    // limit). transferId names the transfer to ask about on a time-out.
    std::string waitForFuture(Tavela::Foundation::Future<std::string>& future, const std::string& transferId);
    // The folder's window: the owner of every message box of the item.
    HWND ownerWindow() const;
    // Runs a COM method's body: nothing escapes. An AppError is shown to the
    // user (then the folder is refreshed when refreshAfter), any other
    // exception logged; both answer onError.
    HRESULT reported(const char* where, HRESULT onError, const std::function<HRESULT()>& body,
                     bool refreshAfter = false) noexcept;
    // A folder copied in: made under this child's name below the folder
    // the child was made for (that folder's makeFolder). A failure is shown
    // to the user, as by reported; E_FAIL without such a folder.
    HRESULT createFolderInParent(const char* where);
    // Runs a look-up that makes a child item: a failure is logged (never
    // shown) and makes no item.
    static CNseItem* lookUpItem(const char* where, const std::function<CNseItem*()>& make) noexcept;
    // A text property value; on a failed copy the value is cleared.
    static HRESULT textValue(const std::string& text, PROPVARIANT* value);
    // Whether the file-system cache holds an item at the path (one trailing
    // "/" ignored); false on any error.
    bool existsInCache(const std::string& path);

    FSItemPtr m_item;
    std::shared_ptr<Tavela::FileSystem::FileSystem> m_fileSystem;
    std::shared_ptr<FileDialogHelper> m_fileDialogHelper;
};

}  // namespace Didez
