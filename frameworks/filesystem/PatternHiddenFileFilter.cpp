// The patterns of hidden names.
#include "PatternHiddenFileFilter.h"

#include "StringUtils.h"

namespace Tavela {
namespace FileSystem {

namespace {

const char* const kWholeNames[] = {".", ".."};
const char* const kPrefixes[] = {"._", "~$", ".DS_Store", ".fuse_hidden"};
const char* const kInfixes[] = {".sb-"};
const char* const kSuffixes[] = {".partial", ".tavx", ".tavela-ckpt"};

bool patternHiddenFileFilterStartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool PatternHiddenFileFilter::isHidden(const std::string& name) const {
    for (const char* whole : kWholeNames)
        if (name == whole) return true;
    for (const char* prefix : kPrefixes)
        if (patternHiddenFileFilterStartsWith(name, prefix)) return true;
    for (const char* infix : kInfixes)
        if (name.find(infix) != std::string::npos) return true;
    for (const char* suffix : kSuffixes)
        if (Foundation::endsWith(name, suffix)) return true;
    return false;
}

}  // namespace FileSystem
}  // namespace Tavela
