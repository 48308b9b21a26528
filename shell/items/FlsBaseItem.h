// The base of the Files accounts' items (accounts, workspaces, containers,
// boxes, packages, folders and files): the Files node providers, the pane
// states, the refresh of listings the user asks for, the preview page of
// a Files node with the server's picture, and the test whether a data
// object holds remote items.
//
// Thread rule: as the remote item base.
#pragma once

#include <memory>
#include <string>

#include "BaseItem.h"

namespace Tavela {
namespace FileSystem {
class FilesNodeProvider;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

// The icon extractor of a Files item: the system's icon for the name and
// attributes with the overlay (0 for none). Only IExtractIconW is served,
// E_FAIL for any other interface.
HRESULT filesOverlayIcon(REFIID riid, void** ppv, const std::string& name, DWORD attributes, const std::string& type,
                         UINT overlay);

class FlsBaseItem : public BaseItem {
public:
    // The Files node provider is resolved when a picture is first fetched:
    // most items never need it.
    FlsBaseItem(CShellFolder* folder, PCUIDLIST_RELATIVE parentPath, PCITEMID_CHILD id, BOOL owns, FSItemPtr item);
    ~FlsBaseItem() override;

    // The preview handler for IID_IPreviewHandler; E_FAIL otherwise.
    HRESULT GetUIObject(REFIID riid, void** ppv) override;
    // Inside the file manager the preview pane is forced open; elsewhere it
    // and the commands pane are forced closed; the details pane always
    // closed. Other panes keep their state. Always S_OK.
    HRESULT GetPaneState(REFGUID pane, EXPLORERPANESTATE* state) override;
    // The preview record ({"context", "html"}) of this item.
    HRESULT GetStream(const NseStreamRequest& request, CNseFileStream** stream) override;
    // A refresh the user asked for (reason 1) drops the cached listing of
    // an item whose children are workspaces, Files folders or packages.
    HRESULT Refresh(int reason, WPARAM first, LPARAM second) override;

    std::string getPreviewHtml() override;
    // A folder copied in: made on the node under this child's name, below
    // the folder the child was made for.
    HRESULT CreateFolder() override;
    // A child folder of this item's node, made on its node.
    void makeFolder(const std::string& name) override;
    // Moves the node into its parent under the new name.
    void renameItem(const std::string& newName) override;

    // Whether the data object holds an item of a remote folder or file
    // (Node folders and files, Files packages, folders and files).
    virtual bool holdsRemoteItems(IDataObject* data);
    // The server's preview picture of the node as a "data:" URL of that
    // media type; "" when the node has none or the server gave no picture
    // of that type.
    virtual std::string fetchPreviewImage(const std::string& mediaType);

protected:
    // The child a find record names, looked up by its name as for parsing;
    // none when the name names no child.
    CNseItem* childByFindDataName(const WIN32_FIND_DATAW& findData);

    std::shared_ptr<Tavela::FileSystem::FilesNodeProvider> m_nodeProvider;
};

}  // namespace Didez
