// The recursive-descent reader with one token of look-ahead, and the writer.
#include "QVariantJson.h"

#include <QList>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace {

// token_none stands both for the end of the text and for a character that starts no token, so the
// parsers treat either as a failure.
enum {
    token_none = 0,
    token_object_start = 1,
    token_object_end = 2,
    token_array_start = 3,
    token_array_end = 4,
    token_colon = 5,
    token_comma = 6,
    token_string = 7,
    token_number = 8,
    token_true = 9,
    token_false = 10,
    token_null = 11
};

// Deepest nesting of objects and arrays read. The reader recurses once per
// level, so a request body nested far deeper than any real message would
// otherwise exhaust the stack; such a text fails like any other bad text.
constexpr int kMaxDepth = 1024;

// Declared ahead because the recursion is mutual: a value may be an object or array, whose parsers
// call back here for their members.
QVariant qvariant_json_parse_value(const QString& json, int& index, bool& success, int depth);

void qvariant_json_skip_whitespace(const QString& json, int& index) {
    while (index < json.size() && QString(" \t\n\r").indexOf(json[index]) != -1) ++index;
}

// Moves index past the token for punctuation and the three words, but only past the first
// character of a string or number. The parsers therefore look ahead first and then let the string
// or number parser read from its true start.
int qvariant_json_next_token(const QString& json, int& index) {
    qvariant_json_skip_whitespace(json, index);
    if (index == json.size()) return token_none;

    const QChar c = json[index++];
    switch (c.unicode()) {
    case '{': return token_object_start;
    case '}': return token_object_end;
    case '[': return token_array_start;
    case ']': return token_array_end;
    case ',': return token_comma;
    case '"': return token_string;
    case ':': return token_colon;
    case '-': case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
        return token_number;
    default: break;
    }

    // Steps back so that the words are compared from their first letter. With "true" at index 7,
    // index goes to 8, returns to 7 and ends at 11. If nothing matches, it stays on the unknown
    // character.
    --index;
    const int remaining = json.size() - index;
    if (remaining >= 4 && json.midRef(index, 4) == QLatin1String("true")) {
        index += 4;
        return token_true;
    }
    if (remaining >= 5 && json.midRef(index, 5) == QLatin1String("false")) {
        index += 5;
        return token_false;
    }
    if (remaining >= 4 && json.midRef(index, 4) == QLatin1String("null")) {
        index += 4;
        return token_null;
    }
    return token_none;
}

// Works on a copy of index, so the caller's position doesn't move, not even past whitespace.
int qvariant_json_look_ahead(const QString& json, int index) {
    int saved = index;
    return qvariant_json_next_token(json, saved);
}

// Gives the index of the last character that can belong to a number, inclusive: for "12," starting
// at 0 the loop stops at 2 and the result is 1. It checks the characters only, not their
// arrangement.
int qvariant_json_last_index_of_number(const QString& json, int index) {
    int last = index;
    for (; last < json.size(); ++last)
        if (QString("0123456789+-.eE").indexOf(json[last]) == -1) break;
    return last - 1;
}

// Leaves index just past the closing quote. It sets success to false when the text ends too early
// but never to true, so the caller must have set it beforehand.
QVariant qvariant_json_parse_string(const QString& json, int& index, bool& success) {
    QString s;
    qvariant_json_skip_whitespace(json, index);
    ++index;  // the opening quote, whatever the character is

    for (;;) {
        if (index == json.size()) {
            success = false;
            return QVariant();
        }
        QChar c = json[index++];
        if (c == '"') return QVariant(s);
        if (c != '\\') {
            s.append(c);
            continue;
        }
        if (index == json.size()) {
            success = false;
            return QVariant();
        }
        c = json[index++];
        switch (c.unicode()) {
        case '"': case '\\': case '/': s.append(c); break;
        case 'b': s.append(QChar(8)); break;
        case 'f': s.append(QChar(12)); break;
        case 'n': s.append(QChar(10)); break;
        case 'r': s.append(QChar(13)); break;
        case 't': s.append(QChar(9)); break;
        case 'u':
            if (json.size() - index > 3) {
                bool ok = false;
                ushort code = json.mid(index, 4).toUShort(&ok, 16);
                s.append(QChar(ok ? code : 0));
                index += 4;
            } else {
                success = false;
                return QVariant();
            }
            break;
        default: break;  // an unknown escape is dropped with its backslash
        }
    }
}

QVariant qvariant_json_parse_number(const QString& json, int& index) {
    qvariant_json_skip_whitespace(json, index);
    const int last = qvariant_json_last_index_of_number(json, index);
    const QString text = json.mid(index, last - index + 1);
    index = last + 1;

    bool ok = false;
    if (text.contains('.')) {
        double d = text.toDouble(&ok);
        return ok ? QVariant(d) : QVariant(text);
    }
    qulonglong n = text.toULongLong(&ok, 10);
    return ok ? QVariant(n) : QVariant(text);
}

// Expects index at or before the opening brace. The depth received already counts this object, so
// it is passed on unchanged. On failure the members read so far are dropped and an empty map is
// returned.
QVariant qvariant_json_parse_object(const QString& json, int& index, bool& success, int depth) {
    QVariantMap map;
    qvariant_json_next_token(json, index);  // "{"
    for (;;) {
        const int token = qvariant_json_look_ahead(json, index);
        if (token == token_none) {
            success = false;
            return QVariantMap();
        }
        // Commas are simply skipped, so {"a":1,} reads as one member.
        if (token == token_comma) {
            qvariant_json_next_token(json, index);
            continue;
        }
        if (token == token_object_end) {
            qvariant_json_next_token(json, index);
            return map;
        }
        const QString name = qvariant_json_parse_string(json, index, success).toString();
        if (!success) return QVariantMap();
        if (qvariant_json_next_token(json, index) != token_colon) {
            success = false;
            return QVariantMap();
        }
        const QVariant value = qvariant_json_parse_value(json, index, success, depth);
        if (!success) return QVariantMap();
        // A repeated name overwrites the earlier value, so the last one wins.
        map[name] = value;
    }
}

// Follows the same loop as the object parser, without names. A null or a nested array is appended
// as one element, so [[1],null] gives a list of two.
QVariant qvariant_json_parse_array(const QString& json, int& index, bool& success, int depth) {
    QVariantList list;
    qvariant_json_next_token(json, index);  // "["
    for (;;) {
        const int token = qvariant_json_look_ahead(json, index);
        if (token == token_none) {
            success = false;
            return QVariantList();
        }
        if (token == token_comma) {
            qvariant_json_next_token(json, index);
            continue;
        }
        if (token == token_array_end) {
            qvariant_json_next_token(json, index);
            return list;
        }
        const QVariant value = qvariant_json_parse_value(json, index, success, depth);
        if (!success) return QVariantList();
        list.append(value);
    }
}

// depth: the number of objects and arrays that enclose the value.
QVariant qvariant_json_parse_value(const QString& json, int& index, bool& success, int depth) {
    const int token = qvariant_json_look_ahead(json, index);
    // Checked before recursing. The outermost container is seen at depth 0, so 1024 nested levels
    // are read and the next one fails. Plain values are still accepted inside the deepest level.
    if ((token == token_object_start || token == token_array_start) && depth >= kMaxDepth) {
        success = false;
        return QVariant();
    }
    switch (token) {
    case token_object_start: return qvariant_json_parse_object(json, index, success, depth + 1);
    case token_array_start: return qvariant_json_parse_array(json, index, success, depth + 1);
    case token_string: return qvariant_json_parse_string(json, index, success);
    case token_number: return qvariant_json_parse_number(json, index);
    case token_true:
        qvariant_json_next_token(json, index);
        return QVariant(true);
    case token_false:
        qvariant_json_next_token(json, index);
        return QVariant(false);
    // JSON null becomes an invalid QVariant, which is also what a failed value returns; only
    // success tells them apart.
    case token_null:
        qvariant_json_next_token(json, index);
        return QVariant();
    // Reached for a closing bracket, colon or comma where a value must start, and for token_none.
    default:
        success = false;
        return QVariant();
    }
}

// Backslashes must be doubled first, or those added by the later replacements would be doubled
// too: a line feed would end up as two backslashes and an n. The result includes the surrounding
// quotes and stops before the first NUL character.
QString qvariant_json_sanitize_string(QString str) {
    str.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    str.replace(QLatin1String("\""), QLatin1String("\\\""));
    str.replace(QChar(8), QLatin1String("\\b"));
    str.replace(QChar(12), QLatin1String("\\f"));
    str.replace(QChar(10), QLatin1String("\\n"));
    str.replace(QChar(13), QLatin1String("\\r"));
    str.replace(QChar(9), QLatin1String("\\t"));
    const int zero = str.indexOf(QChar(0));
    if (zero != -1) str.truncate(zero);
    return QString(QLatin1String("\"%1\"")).arg(str);
}

// Puts the separator only between items, so an empty list gives an empty result and an empty array
// is written as brackets around two spaces.
QByteArray qvariant_json_join(const QList<QByteArray>& list, const QByteArray& sep) {
    QByteArray result;
    for (int i = 0; i < list.size(); ++i) {
        if (i) result += sep;
        result += list[i];
    }
    return result;
}

}  // namespace

QVariant qvariant_json_parse(const QString& json) {
    bool success = true;
    return qvariant_json_parse(json, success);
}

// A null QString counts as success and gives an invalid QVariant. An empty but non-null string
// goes on to the parser, finds no token and fails.
QVariant qvariant_json_parse(const QString& json, bool& success) {
    success = true;
    if (json.isNull()) return QVariant();
    int index = 0;
    return qvariant_json_parse_value(json, index, success, 0);
}

QByteArray qvariant_json_serialize(const QVariant& data) {
    bool success = true;
    return qvariant_json_serialize(data, success);
}

// The recursive calls share the caller's success flag, and each call resets it to true on entry.
// The loops must therefore test it after every element and stop at once, or the next element would
// hide the failure.
QByteArray qvariant_json_serialize(const QVariant& data, bool& success) {
    success = true;
    QByteArray str;

    if (!data.isValid()) {
        str = "null";
    } else if (data.type() == QVariant::List || data.type() == QVariant::StringList) {
        QList<QByteArray> values;
        if (data.type() == QVariant::List) {
            for (const QVariant& v : data.toList()) {
                QByteArray serialized = qvariant_json_serialize(v, success);
                if (!success) break;
                values << serialized;
            }
        } else {
            for (const QString& s : data.toStringList()) values << qvariant_json_sanitize_string(s).toUtf8();
        }
        str = "[ " + qvariant_json_join(values, ", ") + " ]";
    } else if (data.type() == QVariant::Map) {
        const QVariantMap map = data.toMap();
        QList<QByteArray> pairs;
        // QMap iterates in key order, so members are written sorted by name and not in the order
        // they were inserted or read.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            QByteArray serialized = qvariant_json_serialize(it.value(), success);
            if (!success) break;
            pairs << qvariant_json_sanitize_string(it.key()).toUtf8() + " : " + serialized;
        }
        str = "{ " + qvariant_json_join(pairs, ", ") + " }";
    } else if (data.type() == QVariant::String || data.type() == QVariant::ByteArray) {
        str = qvariant_json_sanitize_string(data.toString()).toUtf8();
    } else if (data.type() == QVariant::Double) {
        // Keeps six significant digits. A whole number such as 3 gets ".0" appended, so that the
        // reader sees a decimal point and makes it a double again; 1e+06 is left as it is.
        str = QByteArray::number(data.toDouble(), 'g', 6);
        if (!str.contains('.') && !str.contains('e')) str += ".0";
    } else if (data.type() == QVariant::Bool) {
        str = data.toBool() ? "true" : "false";
    } else if (data.type() == QVariant::ULongLong) {
        // Has its own branch ahead of the signed one because values above 9223372036854775807
        // don't fit in a qlonglong.
        str = QByteArray::number(data.value<qulonglong>());
    } else if (data.canConvert<qlonglong>()) {
        // Takes the remaining integer types. Strings, doubles and booleans can also convert to
        // qlonglong, so their branches must stay above this one.
        str = QByteArray::number(data.value<qlonglong>());
    } else if (data.canConvert<QString>()) {
        // Catches types that have a text form but no integer one, such as QUrl.
        str = qvariant_json_sanitize_string(data.toString()).toUtf8();
    } else {
        success = false;
    }
    // A list or map cut short by a failed element has still been assembled in str; it is discarded
    // here, so a failure never returns partial JSON.
    return success ? str : QByteArray();
}
