// The background refresher of cached folders, in its least form: one
// instance in the service container that the facade keeps alive. It runs no
// thread and nothing calls it yet.
#pragma once

#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class FSCacheWorker {
public:
    FSCacheWorker() = default;
    virtual ~FSCacheWorker() = default;
    FSCacheWorker(const FSCacheWorker&) = delete;
    FSCacheWorker& operator=(const FSCacheWorker&) = delete;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::FSCacheWorker)
