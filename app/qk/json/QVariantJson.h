// JSON text to and from Qt variants: objects become QVariantMap, arrays
// QVariantList, null an invalid QVariant. The reader is lenient about
// separators; the writer uses one fixed spacing style ("{ "a" : 1, "b" : [ 2 ] }").
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <vector>

// Numbers come back as double when written with a ".", as qulonglong when
// they are plain unsigned integers, and as their text otherwise (-5, 1e3).
// Text after the first complete value is ignored; a null text gives an
// invalid variant with success true. Errors only clear the success flag.
QVariant qvariant_json_parse(const QString& json);
QVariant qvariant_json_parse(const QString& json, bool& success);
// As above; errorAt is the character offset where the text went wrong, -1
// on success.
QVariant qvariant_json_parse(const QString& json, bool& success, int& errorAt);

// UTF-8 JSON text, map keys in the map's order. On failure (a variant that
// is neither a container, text, number nor boolean, nor convertible to an
// integer or text) success is false and the result a null QByteArray.
QByteArray qvariant_json_serialize(const QVariant& data);
QByteArray qvariant_json_serialize(const QVariant& data, bool& success);

// Writes the same text as qvariant_json_serialize straight into a buffer,
// member by member, for answers too large to build as a variant tree
// first. The caller gives members in the order a QVariantMap would keep
// them (its keys' order) when the text must equal the tree's.
//
// Thread rule: one writer per thread; it only appends to its buffer.
class QVariantJsonWriter {
public:
    explicit QVariantJsonWriter(QByteArray& out) : m_out(out) {}

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // The member name; its value follows.
    void key(const QString& name);
    // A member name as encodeKey wrote it, for names written many times.
    void encodedKey(const QByteArray& encoded);
    // The text key writes for a name, with its separator.
    static QByteArray encodeKey(const QString& name);

    void text(const QString& value);
    void integer(qlonglong value);
    void unsignedInteger(qulonglong value);
    void boolean(bool value);
    void number(double value);
    // False, with nothing written, where qvariant_json_serialize fails.
    bool value(const QVariant& value);
    // A value already written by qvariant_json_serialize.
    void written(const QByteArray& json);

private:
    void separate();

    QByteArray& m_out;
    std::vector<bool> m_empty;  // per open container: nothing in it yet
    bool m_afterKey = false;
};
