// Map to JSON text.
#include "SyncJson.h"

#include "Serializeable.h"

namespace tavelamirra {

QString toJson(const QVariantMap& map) { return QString::fromUtf8(Core::writeJsonMap(map)); }

}  // namespace tavelamirra
