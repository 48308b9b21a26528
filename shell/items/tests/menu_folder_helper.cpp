// The folder objects of the menu tests, made apart from the prompt
// service's header (the two declare the same answer numbers).
#include "ShellFolder.h"

namespace menutest {

CShellFolder* openShellFolder(PCIDLIST_ABSOLUTE root) {
    auto* folder = new CShellFolder();
    if (FAILED(folder->Initialize(root))) {
        folder->Release();
        return nullptr;
    }
    return folder;
}

CNseItem* folderItemOf(CShellFolder* folder) { return folder ? folder->GetFolderItem() : nullptr; }

IUnknown* unknownOf(CShellFolder* folder) { return static_cast<IShellFolder2*>(folder); }

}  // namespace menutest
