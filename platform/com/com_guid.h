/* GUID text in the braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}". */
#ifndef TV_COM_GUID_H
#define TV_COM_GUID_H

#include <string>

#include "com_base.h"

namespace tvcom {

// The braced text's length without a terminator.
constexpr size_t kGuidTextLength = 38;

// Reads braced GUID text (either case of hex digits). Anything else (no
// braces, another length, a non-hex digit, a dash out of place) is false
// and out is left as it was.
TVCOM_EXPORT bool parseGuid(const std::string& text, GUID* out);
// The braced text with upper-case digits.
TVCOM_EXPORT std::string formatGuid(const GUID& guid);

}  // namespace tvcom

#endif
