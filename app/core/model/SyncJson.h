// tavelamirra::toJson: a property map as JSON text, for log lines and the
// local API's answers.
//
// Thread rule: keeps no state; any thread.
#pragma once

#include <QString>
#include <QVariantMap>

namespace tavelamirra {

// The map as JSON text; Core::JsonException 2 when it cannot be written.
QString toJson(const QVariantMap& map);

}  // namespace tavelamirra
