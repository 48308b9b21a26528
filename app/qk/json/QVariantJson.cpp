// The reader (recursive descent over the text's UTF-16 units, each token
// looked at once) and the writer (one growing UTF-8 buffer).
#include "QVariantJson.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace {

// Deepest nesting of objects and arrays read. The reader recurses once per
// level, so a request body nested far deeper than any real message would
// otherwise exhaust the stack; such a text fails like any other bad text.
constexpr int kMaxDepth = 1024;

// The longest run of decimal digits that always fits an unsigned 64-bit
// number (19 nines); longer numbers take Qt's own conversion.
constexpr int kSafeDigits = 19;

// The four hex digits of a \u escape.
constexpr int kEscapeDigits = 4;

bool isBlank(ushort c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isDigit(ushort c) { return c >= '0' && c <= '9'; }

bool isNumberChar(ushort c) { return isDigit(c) || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

int hexValue(ushort c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one value. The grammar is lenient: separators between members and
// elements may be missing or repeated, and a member name is read from the
// character after whatever starts it. A failure clears `success` and makes
// every enclosing container return empty.
class Reader {
public:
    explicit Reader(const QString& json)
        : m_json(json), m_begin(json.constData()), m_at(m_begin), m_end(m_begin + json.size()) {}

    QVariant value(int depth) {
        skipBlanks();
        if (m_at == m_end) return fail();
        switch (m_at->unicode()) {
        case '{':
            if (depth >= kMaxDepth) return fail();
            ++m_at;
            return object(depth + 1);
        case '[':
            if (depth >= kMaxDepth) return fail();
            ++m_at;
            return array(depth + 1);
        case '"': ++m_at; return string();
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return number();
        case 't':
            if (keyword("true")) return QVariant(true);
            return fail();
        case 'f':
            if (keyword("false")) return QVariant(false);
            return fail();
        case 'n':
            if (keyword("null")) return QVariant();
            return fail();
        default: return fail();
        }
    }

    bool success = true;
    // The character offset where the text first went wrong, -1 while none.
    int errorAt = -1;

private:
    QVariant fail() {
        markFailed();
        return QVariant();
    }
    void markFailed() {
        if (success) errorAt = static_cast<int>(m_at - m_begin);
        success = false;
    }

    void skipBlanks() {
        while (m_at != m_end && isBlank(m_at->unicode())) ++m_at;
    }

    // Consumes the word when the text continues with it.
    bool keyword(const char* word) {
        if (!startsWith(word)) return false;
        m_at += qstrlen(word);
        return true;
    }

    // True when the character at the cursor starts a token a member name
    // may follow: a name is read from the next character whatever this one
    // is, as long as it is a token at all.
    bool startsToken() {
        switch (m_at->unicode()) {
        case '{':
        case '}':
        case '[':
        case ']':
        case ':':
        case '"':
        case ',':
        case '-':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9': return true;
        case 't': return startsWith("true");
        case 'f': return startsWith("false");
        case 'n': return startsWith("null");
        default: return false;
        }
    }

    bool startsWith(const char* word) {
        const QChar* p = m_at;
        for (; *word; ++word, ++p)
            if (p == m_end || p->unicode() != static_cast<uchar>(*word)) return false;
        return true;
    }

    QVariant object(int depth) {
        QVariantMap map;
        for (;;) {
            skipBlanks();
            if (m_at == m_end || !startsToken()) {
                markFailed();
                return QVariantMap();
            }
            const ushort c = m_at->unicode();
            if (c == ',') {
                ++m_at;
                continue;
            }
            if (c == '}') {
                ++m_at;
                return map;
            }
            ++m_at;  // the name's opening quote, whatever the character is
            const QVariant name = string();
            if (!success) return QVariantMap();
            skipBlanks();
            if (m_at == m_end || m_at->unicode() != ':') {
                markFailed();
                return QVariantMap();
            }
            ++m_at;
            QVariant member = value(depth);
            if (!success) return QVariantMap();
            map.insert(name.toString(), member);
        }
    }

    QVariant array(int depth) {
        QVariantList list;
        for (;;) {
            skipBlanks();
            if (m_at == m_end) {
                markFailed();
                return QVariantList();
            }
            const ushort c = m_at->unicode();
            if (c == ',') {
                ++m_at;
                continue;
            }
            if (c == ']') {
                ++m_at;
                return list;
            }
            QVariant element = value(depth);
            if (!success) return QVariantList();
            list.append(element);
        }
    }

    // After the opening quote. Text between escapes is appended in runs; an
    // unknown escape is dropped with its backslash, and a \u escape whose
    // four characters are not a number gives the character 0.
    QVariant string() {
        QString s;
        for (;;) {
            const QChar* run = m_at;
            while (m_at != m_end && m_at->unicode() != '"' && m_at->unicode() != '\\') ++m_at;
            if (m_at != run) s.append(run, static_cast<int>(m_at - run));
            if (m_at == m_end) return fail();
            if ((m_at++)->unicode() == '"') return QVariant(s);
            if (m_at == m_end) return fail();
            const QChar c = *m_at++;
            switch (c.unicode()) {
            case '"':
            case '\\':
            case '/': s.append(c); break;
            case 'b': s.append(QChar(8)); break;
            case 'f': s.append(QChar(12)); break;
            case 'n': s.append(QChar(10)); break;
            case 'r': s.append(QChar(13)); break;
            case 't': s.append(QChar(9)); break;
            case 'u':
                if (m_end - m_at < kEscapeDigits) return fail();
                s.append(QChar(escapeCode()));
                m_at += kEscapeDigits;
                break;
            default: break;
            }
        }
    }

    ushort escapeCode() const {
        int code = 0;
        for (int i = 0; i < kEscapeDigits; ++i) {
            const int digit = hexValue(m_at[i].unicode());
            if (digit < 0) {
                // Not four plain hex digits: Qt's own reading decides, as it
                // accepts forms such as a sign or blanks.
                bool ok = false;
                const ushort value = QString(m_at, kEscapeDigits).toUShort(&ok, 16);
                return ok ? value : 0;
            }
            code = code * 16 + digit;
        }
        return static_cast<ushort>(code);
    }

    // Numbers are double when written with a ".", qulonglong when they are
    // plain unsigned integers, and their text otherwise.
    QVariant number() {
        const QChar* start = m_at;
        bool digitsOnly = true;
        while (m_at != m_end && isNumberChar(m_at->unicode())) {
            digitsOnly = digitsOnly && isDigit(m_at->unicode());
            ++m_at;
        }
        const int length = static_cast<int>(m_at - start);
        if (digitsOnly && length <= kSafeDigits) {
            qulonglong n = 0;
            for (const QChar* p = start; p != m_at; ++p) n = n * 10 + (p->unicode() - '0');
            return QVariant(n);
        }
        const QStringRef text(&m_json, static_cast<int>(start - m_begin), length);
        bool ok = false;
        if (text.contains(QLatin1Char('.'))) {
            const double d = text.toDouble(&ok);
            return ok ? QVariant(d) : QVariant(text.toString());
        }
        const qulonglong n = text.toULongLong(&ok, 10);
        return ok ? QVariant(n) : QVariant(text.toString());
    }

    const QString& m_json;
    const QChar* const m_begin;
    const QChar* m_at;
    const QChar* const m_end;
};

// Appends text in UTF-8, with the JSON escapes for the quote, the backslash
// and the five named control characters, up to its first NUL. Other control
// characters are written as they are; a lone surrogate becomes "?".
void writeText(QByteArray& out, const QString& text) {
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    out.reserve(out.size() + text.size() + 2);
    out.append('"');
    while (p != end) {
        const ushort c = p->unicode();
        ++p;
        if (c < 0x80) {
            switch (c) {
            case 0: p = end; break;
            case '"': out.append("\\\"", 2); break;
            case '\\': out.append("\\\\", 2); break;
            case 8: out.append("\\b", 2); break;
            case 12: out.append("\\f", 2); break;
            case 10: out.append("\\n", 2); break;
            case 13: out.append("\\r", 2); break;
            case 9: out.append("\\t", 2); break;
            default: out.append(static_cast<char>(c)); break;
            }
            continue;
        }
        char bytes[4];
        int n = 0;
        if (c < 0x800) {
            bytes[n++] = static_cast<char>(0xc0 | (c >> 6));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3f));
        } else if (QChar::isHighSurrogate(c) && p != end && p->isLowSurrogate()) {
            const uint u = QChar::surrogateToUcs4(c, p->unicode());
            ++p;
            bytes[n++] = static_cast<char>(0xf0 | (u >> 18));
            bytes[n++] = static_cast<char>(0x80 | ((u >> 12) & 0x3f));
            bytes[n++] = static_cast<char>(0x80 | ((u >> 6) & 0x3f));
            bytes[n++] = static_cast<char>(0x80 | (u & 0x3f));
        } else if (QChar::isSurrogate(c)) {
            bytes[n++] = '?';
        } else {
            bytes[n++] = static_cast<char>(0xe0 | (c >> 12));
            bytes[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            bytes[n++] = static_cast<char>(0x80 | (c & 0x3f));
        }
        out.append(bytes, n);
    }
    out.append('"');
}

template <class Integer>
void writeInteger(QByteArray& out, Integer value) {
    char digits[24];
    char* p = digits + sizeof digits;
    const bool negative = value < 0;
    // Digits of the magnitude, taken without negating the smallest value.
    do {
        const int digit = static_cast<int>(value % 10);
        *--p = static_cast<char>('0' + (digit < 0 ? -digit : digit));
        value /= 10;
    } while (value != 0);
    if (negative) *--p = '-';
    out.append(p, static_cast<int>(digits + sizeof digits - p));
}

// Six significant digits; a whole number keeps a ".0" so it reads back as
// a double.
void writeDouble(QByteArray& out, double value) {
    const QByteArray number = QByteArray::number(value, 'g', 6);
    out.append(number);
    if (!number.contains('.') && !number.contains('e')) out.append(".0", 2);
}

bool writeValue(QByteArray& out, const QVariant& data) {
    if (!data.isValid()) {
        out.append("null", 4);
        return true;
    }
    switch (data.type()) {
    case QVariant::List: {
        out.append("[ ", 2);
        bool first = true;
        for (const QVariant& v : data.toList()) {
            if (!first) out.append(", ", 2);
            first = false;
            if (!writeValue(out, v)) return false;
        }
        out.append(" ]", 2);
        return true;
    }
    case QVariant::StringList: {
        out.append("[ ", 2);
        bool first = true;
        for (const QString& s : data.toStringList()) {
            if (!first) out.append(", ", 2);
            first = false;
            writeText(out, s);
        }
        out.append(" ]", 2);
        return true;
    }
    case QVariant::Map: {
        const QVariantMap map = data.toMap();
        out.append("{ ", 2);
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (it != map.constBegin()) out.append(", ", 2);
            writeText(out, it.key());
            out.append(" : ", 3);
            if (!writeValue(out, it.value())) return false;
        }
        out.append(" }", 2);
        return true;
    }
    case QVariant::String:
    case QVariant::ByteArray: writeText(out, data.toString()); return true;
    case QVariant::Double: writeDouble(out, data.toDouble()); return true;
    case QVariant::Bool:
        if (data.toBool())
            out.append("true", 4);
        else
            out.append("false", 5);
        return true;
    case QVariant::ULongLong: writeInteger(out, data.value<qulonglong>()); return true;
    default: break;
    }
    if (data.canConvert<qlonglong>()) {
        writeInteger(out, data.value<qlonglong>());
        return true;
    }
    if (data.canConvert<QString>()) {
        writeText(out, data.toString());
        return true;
    }
    return false;
}

}  // namespace

QVariant qvariant_json_parse(const QString& json) {
    bool success = true;
    return qvariant_json_parse(json, success);
}

QVariant qvariant_json_parse(const QString& json, bool& success) {
    int errorAt = -1;
    return qvariant_json_parse(json, success, errorAt);
}

QVariant qvariant_json_parse(const QString& json, bool& success, int& errorAt) {
    success = true;
    errorAt = -1;
    if (json.isNull()) return QVariant();
    Reader reader(json);
    QVariant value = reader.value(0);
    success = reader.success;
    errorAt = reader.errorAt;
    return value;
}

QByteArray qvariant_json_serialize(const QVariant& data) {
    bool success = true;
    return qvariant_json_serialize(data, success);
}

QByteArray qvariant_json_serialize(const QVariant& data, bool& success) {
    QByteArray out;
    success = writeValue(out, data);
    return success ? out : QByteArray();
}

void QVariantJsonWriter::separate() {
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_empty.empty()) return;
    if (!m_empty.back()) m_out.append(", ", 2);
    m_empty.back() = false;
}

void QVariantJsonWriter::beginObject() {
    separate();
    m_out.append("{ ", 2);
    m_empty.push_back(true);
}

void QVariantJsonWriter::endObject() {
    m_empty.pop_back();
    m_out.append(" }", 2);
}

void QVariantJsonWriter::beginArray() {
    separate();
    m_out.append("[ ", 2);
    m_empty.push_back(true);
}

void QVariantJsonWriter::endArray() {
    m_empty.pop_back();
    m_out.append(" ]", 2);
}

void QVariantJsonWriter::key(const QString& name) {
    separate();
    writeText(m_out, name);
    m_out.append(" : ", 3);
    m_afterKey = true;
}

QByteArray QVariantJsonWriter::encodeKey(const QString& name) {
    QByteArray encoded;
    writeText(encoded, name);
    encoded.append(" : ", 3);
    return encoded;
}

void QVariantJsonWriter::encodedKey(const QByteArray& encoded) {
    separate();
    m_out.append(encoded);
    m_afterKey = true;
}

void QVariantJsonWriter::text(const QString& value) {
    separate();
    writeText(m_out, value);
}

void QVariantJsonWriter::integer(qlonglong value) {
    separate();
    writeInteger(m_out, value);
}

void QVariantJsonWriter::unsignedInteger(qulonglong value) {
    separate();
    writeInteger(m_out, value);
}

void QVariantJsonWriter::boolean(bool value) {
    separate();
    if (value)
        m_out.append("true", 4);
    else
        m_out.append("false", 5);
}

void QVariantJsonWriter::number(double value) {
    separate();
    writeDouble(m_out, value);
}

bool QVariantJsonWriter::value(const QVariant& value) {
    bool ok = true;
    const QByteArray json = qvariant_json_serialize(value, ok);
    if (!ok) return false;
    written(json);
    return true;
}

void QVariantJsonWriter::written(const QByteArray& json) {
    separate();
    m_out.append(json);
}
