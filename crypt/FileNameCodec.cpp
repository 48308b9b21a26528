// UTF-8 with the bytes that are not kept as lone surrogates.
#include "FileNameCodec.h"

#include <QTextCodec>

namespace Crypt {

namespace {

// The lone low surrogates that stand for the bytes 0x80 to 0xFF.
constexpr ushort kEscapeBase = 0xDC00;
constexpr ushort kEscapeFirst = 0xDC80;
constexpr ushort kEscapeLast = 0xDCFF;

// The length of the valid UTF-8 sequence at bytes[0], 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, a code point
// above U+10FFFF, or a sequence cut short).
int sequenceAt(const unsigned char* bytes, int left, uint* codePoint) {
    const unsigned char lead = bytes[0];
    int length = 0;
    uint value = 0, least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *codePoint = value;
    return length;
}

void appendUtf8(QByteArray& out, uint c) {
    if (c < 0x80) {
        out.append(static_cast<char>(c));
    } else if (c < 0x800) {
        out.append(static_cast<char>(0xC0 | (c >> 6)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.append(static_cast<char>(0xE0 | (c >> 12)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.append(static_cast<char>(0xF0 | (c >> 18)));
        out.append(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.append(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.append(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Thread rule: stateless; Qt may call it from any thread.
class FileNameCodec : public QTextCodec {
public:
    QByteArray name() const override { return QByteArrayLiteral("UTF-8 (file names)"); }
    // No registered number: the codec is never looked up, only installed.
    int mibEnum() const override { return -1; }

protected:
    // Names come whole; a stream's piece that ends inside a sequence keeps
    // those bytes as they are too, so nothing is ever lost.
    QString convertToUnicode(const char* in, int length, ConverterState*) const override {
        return decodeFileName(in, length);
    }
    QByteArray convertFromUnicode(const QChar* in, int length, ConverterState*) const override {
        return encodeFileName(in, length);
    }
};

}  // namespace

QString decodeFileName(const char* bytes, int length) {
    QString out;
    out.reserve(length);
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    for (int i = 0; i < length;) {
        if (at[i] < 0x80) {
            out.append(QChar(static_cast<ushort>(at[i++])));
            continue;
        }
        uint c = 0;
        const int n = sequenceAt(at + i, length - i, &c);
        if (n == 0) {
            out.append(QChar(static_cast<ushort>(kEscapeBase + at[i++])));
            continue;
        }
        if (QChar::requiresSurrogates(c)) {
            out.append(QChar(QChar::highSurrogate(c)));
            out.append(QChar(QChar::lowSurrogate(c)));
        } else {
            out.append(QChar(static_cast<ushort>(c)));
        }
        i += n;
    }
    return out;
}

QByteArray encodeFileName(const QChar* text, int length) {
    QByteArray out;
    out.reserve(length);
    for (int i = 0; i < length; ++i) {
        const ushort u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < length && QChar::isLowSurrogate(text[i + 1].unicode())) {
            appendUtf8(out, QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (u >= kEscapeFirst && u <= kEscapeLast) {
            out.append(static_cast<char>(u - kEscapeBase));
        } else if (QChar::isSurrogate(u)) {
            // Any other lone surrogate names no byte at all.
            out.append('?');
        } else {
            appendUtf8(out, u);
        }
    }
    return out;
}

void installFileNameCodec() {
    // Qt keeps every codec made, and frees them at its exit.
    static FileNameCodec* codec = new FileNameCodec();
    QTextCodec::setCodecForLocale(codec);
}

}  // namespace Crypt
