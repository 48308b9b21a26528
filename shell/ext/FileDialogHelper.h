// The state of the one common file dialog that shows the namespace and is
// watched (Didez::FileDialogHelper): the file the user named last, every
// file named in the dialog (new ones and ones to overwrite) with the local
// cache folder made for each, and the files the user has been asked about.
//
// A named path is a namespace path ("/account/folder/file.txt"). One whose
// segments could leave the cache folder ("", ".", "..", or a segment with
// "\") is refused: nothing is recorded and no folder is made, and the
// folder made always lies inside the cache root.
//
// Thread rule: any thread; one mutex guards every member.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "TypeName.h"

namespace Didez {

class FileDialogHelper {
public:
    // cacheRoot: the local cache folder the named files' folders are made in.
    explicit FileDialogHelper(std::string cacheRoot);

    // Makes the path the pending one and, the first time it is named, makes
    // the cache folder of its parent (mode 0755, missing parents too).
    // False for a path that is refused (see above) or whose folder cannot be
    // made inside the cache root.
    bool addPendingPath(const std::string& path);
    std::string pendingPath() const;
    bool isPendingPath(const std::string& path) const;
    bool isPromptedPath(const std::string& path) const;
    void setPromptedPath(const std::string& path, bool prompted);

    // The namespace path of an item's absolute parsing name: every "\"
    // read as "/", the namespace root's own part (before the first "/")
    // dropped; "" when the name has no "/".
    static std::string namespacePathOf(const std::string& parsingName);
    // Whether the namespace path names a file the cache may hold.
    static bool isSafeNamespacePath(const std::string& path);

private:
    const std::string m_cacheRoot;
    mutable std::mutex m_mutex;
    std::string m_pendingPath;
    std::vector<std::string> m_pendingPaths;
    std::vector<std::string> m_promptedPaths;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::FileDialogHelper)
