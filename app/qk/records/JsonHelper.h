// JsonHelper::formatJson: pretty-prints JSON text through yajl (the
// configuration file is written this way).
//
// Thread rule: keeps no state; any thread.
#pragma once

#include <QByteArray>
#include <QString>

class JsonHelper {
public:
    // The UTF-8 JSON text indented; text that does not parse comes back
    // unchanged (decoded), with an error line.
    static QString formatJson(const QByteArray& json);
};
