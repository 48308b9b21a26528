// Localised message texts (see LocalText.h).
#include "LocalText.h"

#include "qk/Localisation.h"

namespace Coregui {

QString localText(const char* key) {
    return QString::fromStdString(TVLOCAL::localisation_table_instance().lookup(key));
}

QString localText(const char* key, const QString& argument) {
    // The strings table keeps only translations whose conversions match
    // their key's, so the one "%s" of the key is all that is filled.
    return QString::fromStdString(TVLOCAL::format(key, argument.toUtf8().constData()));
}

}  // namespace Coregui
