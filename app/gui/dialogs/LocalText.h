// Coregui::localText: the text a localised message key stands for now, for
// every window of the program (one definition, shared by the pages).
#pragma once

#include <QString>

namespace Coregui {

// The key's translation, or the key itself; the key is no format, so a "%"
// in it stays as it is.
QString localText(const char* key);
// The key's translation with its one "%s" filled with the argument.
QString localText(const char* key, const QString& argument);

}  // namespace Coregui
