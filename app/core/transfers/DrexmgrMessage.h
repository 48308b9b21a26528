// Tav::Drex::Mgr::DrexmgrMessage: one DREXMGR message of the program's own
// management channel, a header version and a map of keys to values, with its
// writer. The message type is the ordinary key "Type"; the writer puts the
// keys in the map's own order, so a reader must not expect "Type" first.
// Also the masking of secret values in the channel's debug lines.
//
// Thread rule: a message belongs to the thread that made it (the main
// thread for everything on the channel).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

class QIODevice;

namespace Tav {
namespace Drex {
namespace Mgr {

class DrexmgrMessage : public QObject {
    Q_OBJECT
public:
    // The version every message of this side carries.
    static constexpr quint16 kVersion = 2;

    explicit DrexmgrMessage(QObject* parent = nullptr);

    quint16 version() const { return m_version; }
    void setVersion(quint16 version) { m_version = version; }
    // The value of "Type".
    QString type() const;
    void setType(const QString& type);
    // Empty when the key is absent.
    QString value(const QString& key) const;
    // Replaces the value of a key that is present.
    void setValue(const QString& key, const QString& value);
    const QHash<QString, QString>& fields() const { return m_fields; }

    // "DREXMGR <version>", one "<key>: <value>" line per key in the map's
    // order, and the empty line; lines end in "\n". Nothing is checked.
    QByteArray toBytes() const;
    // Writes toBytes() to the device, after its debug line (secret values
    // masked).
    void write(QIODevice* device) const;

private:
    quint16 m_version = kVersion;
    QHash<QString, QString> m_fields;
};

// The debug-line form of channel bytes: the value of every line whose key
// names a secret ("Password", "Token", "Cookie" and the like) reads "***".
// lineStart holds the bytes of the line that chunk continues (the part of a
// line that arrived earlier), so a key split across reads is still known;
// only chunk's own bytes are returned.
QString maskChannelText(const QByteArray& lineStart, const QByteArray& chunk);

}  // namespace Mgr
}  // namespace Drex
}  // namespace Tav
