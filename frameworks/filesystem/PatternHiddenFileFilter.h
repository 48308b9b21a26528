// The hidden-name filter the remote file system uses: partial downloads and
// checkpoint files of the transfer program, editor lock files and the
// metadata files other systems leave in folders never show in the tree and
// never go to a server.
//
// Thread rule: no state; one instance serves every thread.
#pragma once

#include <string>

#include "IHiddenFileFilter.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {

class PatternHiddenFileFilter : public IHiddenFileFilter {
public:
    // True when the text is "." or "..", starts with "._", "~$", ".DS_Store"
    // or ".fuse_hidden", contains ".sb-", or ends with ".partial", ".tavx" or
    // ".tavela-ckpt". Byte-exact and case-sensitive; the text may be a single
    // name or a whole path (then only "contains" and "ends with" reach past
    // its first component).
    bool isHidden(const std::string& name) const override;
};

}  // namespace FileSystem
}  // namespace Tavela

TAVELA_CLASS_NAME(Tavela::FileSystem::PatternHiddenFileFilter)
