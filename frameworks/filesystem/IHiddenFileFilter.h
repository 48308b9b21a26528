// Tells whether a file name counts as hidden (editor scratch files and the
// like). The host or the file-system assembly registers the filter in the
// service container.
#pragma once

#include <string>

#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class IHiddenFileFilter {
public:
    virtual ~IHiddenFileFilter() = default;
    virtual bool isHidden(const std::string& name) const = 0;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::IHiddenFileFilter)
