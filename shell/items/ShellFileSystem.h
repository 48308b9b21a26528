// The file-system object the namespace framework asks for the root item of
// every folder it binds (Didez::ShellFileSystem): inside the file manager
// the remote tree is fetched once per process before the first root is
// made. And the rule by which an item id is recognised as one of ours.
//
// Thread rule: the reference count is atomic; roots are made on the thread
// that binds the folder, and the one prefetch of the process is serialised.
#pragma once

#include <atomic>
#include <memory>

#include "NseModule.h"

namespace Tavela {
namespace FileSystem {
class FSPrefetch;
class FileSystem;
}  // namespace FileSystem
}  // namespace Tavela

namespace Didez {

// The file-system tree the namespace shows.
constexpr char kShellFileSystem[] = "shell";

// Whether the id (the last of an id list) belongs to the namespace: its
// type byte (the third) is the root's entry under the desktop, 0x1F, or an
// item class's, 0xC0 to 0xD1. A null id is not ours.
bool isNamespaceItemId(PCUITEMID_CHILD id);

class ShellFileSystem : public CNseFileSystem {
public:
    // Resolves the prefetch and the file-system facade; the container's
    // AppError when one is missing. The count starts at initialRefs.
    explicit ShellFileSystem(ULONG initialRefs = 1);
    ~ShellFileSystem() override;
    ShellFileSystem(const ShellFileSystem&) = delete;
    ShellFileSystem& operator=(const ShellFileSystem&) = delete;

    ULONG AddRef() override;
    ULONG Release() override;
    // A new root item on the "shell" tree; inside the file manager the
    // tree's first level is fetched first, once per process.
    CNseItem* CreateRoot(CShellFolder* folder) override;

    ULONG refCount() const { return m_refs.load(); }

private:
    std::atomic<ULONG> m_refs;
    std::shared_ptr<Tavela::FileSystem::FSPrefetch> m_prefetch;
    std::shared_ptr<Tavela::FileSystem::FileSystem> m_fileSystem;
};

}  // namespace Didez
