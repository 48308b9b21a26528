/* Path separators and the copy-hook marker.
 *
 * Local paths use "/"; parsing names inside the namespace keep "\" between
 * their parts, as the shell writes them. The copy-hook marker is the empty
 * folder "<per-user temporary folder>/tvcopy/CopyHook" that a copy of remote
 * items offers as its one file. */
#ifndef TV_SHELL_PATHS_H
#define TV_SHELL_PATHS_H

#include <string>

#include "com_base.h"

namespace tvshell {

constexpr char kPathSeparator = '/';
constexpr char kParsingSeparator = '\\';
constexpr char kCopyHookFolder[] = "CopyHook";

// The marker's path (nothing is made): 0 or a POSIX errno value.
TVCOM_EXPORT int copyHookMarkerPath(std::string* out);
// Makes "tvcopy" and the marker folder in the temporary folder.
TVCOM_EXPORT int makeCopyHookMarker(std::string* out);
// Whether path names the marker or something inside it: the components
// "tvcopy" and "CopyHook", whole and in that order, anywhere in the path.
TVCOM_EXPORT bool isCopyHookMarker(const std::string& path);

}  // namespace tvshell

#endif
