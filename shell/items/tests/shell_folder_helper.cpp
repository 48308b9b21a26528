// A folder object for items that need one, made apart from the prompt
// service's header (the two declare the same answer numbers).
#include "ShellFolder.h"

namespace itemstest {

CShellFolder* makeShellFolder() { return new CShellFolder(); }

void releaseShellFolder(CShellFolder* folder) {
    if (folder) folder->Release();
}

}  // namespace itemstest
