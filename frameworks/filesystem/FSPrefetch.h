// Tavela::FileSystem::FSPrefetch: the remote file system's prefetch helper,
// one per process (the host registers a single-instance factory). A new one
// holds only its lock.
//
// Thread rule: any thread; its work is serialised by its lock.
#pragma once

#include <mutex>

#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSPrefetch {
public:
    FSPrefetch() = default;
    FSPrefetch(const FSPrefetch&) = delete;
    FSPrefetch& operator=(const FSPrefetch&) = delete;

protected:
    std::mutex m_lock;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FSPrefetch)
