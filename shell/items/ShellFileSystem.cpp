// Root creation and item-id recognition (see ShellFileSystem.h).
#include "ShellFileSystem.h"

#include <mutex>

#include "FSItem.h"
#include "FSPrefetch.h"
#include "FileSystem.h"
#include "RootItem.h"
#include "ServiceContainer.h"
#include "ShellModule.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

// Where an item id keeps its type byte: after its 16-bit size.
constexpr size_t kTypeByteOffset = 2;
constexpr BYTE kDesktopEntryType = 0x1F;
constexpr BYTE kFirstItemType = 0xC0;
constexpr BYTE kLastItemType = 0xD1;

// Fetches the first level of the tree once per process; a second caller
// during the fetch waits for it. A failed fetch is logged and not repeated:
// the listing then fetches as it goes.
void prefetchOnce(Tavela::FileSystem::FileSystem& fileSystem) {
    static std::once_flag fetched;
    std::call_once(fetched, [&fileSystem] {
        try {
            Tavela::FileSystem::ListOptions options;
            fileSystem.list(fileSystem.getRoot(kShellFileSystem), options);
        } catch (const std::exception& e) {
            tv_log_err("ShellFileSystem::CreateRoot: prefetch failed: %s", e.what());
        }
    });
}

}  // namespace

bool isNamespaceItemId(PCUITEMID_CHILD id) {
    if (!id) return false;
    const auto* bytes = reinterpret_cast<const BYTE*>(id);
    // An id shorter than its type byte (the list's terminator included) has none.
    const unsigned size = static_cast<unsigned>(bytes[0] | (bytes[1] << 8));
    if (size <= kTypeByteOffset) return false;
    const BYTE type = bytes[kTypeByteOffset];
    return type == kDesktopEntryType || (type >= kFirstItemType && type <= kLastItemType);
}

ShellFileSystem::ShellFileSystem(ULONG initialRefs)
    : m_refs(initialRefs),
      m_prefetch(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FSPrefetch>()),
      m_fileSystem(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()) {}

ShellFileSystem::~ShellFileSystem() = default;

ULONG ShellFileSystem::AddRef() { return ++m_refs; }

ULONG ShellFileSystem::Release() {
    const ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

CNseItem* ShellFileSystem::CreateRoot(CShellFolder* folder) {
    // An application's file dialog lists as it goes; only the file manager,
    // which shows the namespace at once, gets the tree in advance.
    if (isExplorerHost()) prefetchOnce(*m_fileSystem);
    try {
        return new RootItem(folder, kShellFileSystem);
    } catch (const std::exception& e) {
        tv_log_err("ShellFileSystem::CreateRoot: %s", e.what());
        return nullptr;
    }
}

}  // namespace Didez
