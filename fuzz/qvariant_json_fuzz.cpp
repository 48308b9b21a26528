// The Qt-variant JSON reader fed arbitrary text. What it reads must write
// back to text that reads and writes as the same text again (for texts
// holding U+0000 and for doubles only from the second round on: see
// changesOnce).
#include <QString>
#include <QVariant>

#include <cstdio>

#include "QVariantJson.h"
#include "fuzz_support.h"

namespace {

// A text the writer does not keep whole: it ends at U+0000 and writes a lone
// surrogate as "?" (both as it documents).
bool holdsLost(const QString& text) {
    for (QChar c : text)
        if (c.unicode() == 0 || c.isSurrogate()) return true;
    return false;
}

// Whether the value holds what cannot come back whole from one round: a
// text or key the writer does not keep whole (a changed key also moves in
// the map's order), or a double (written without a "." when it has no fraction, which the
// reader then keeps as text, as it documents).
bool changesOnce(const QVariant& v, int depth) {
    if (depth > 1100) return false;
    switch (static_cast<int>(v.type())) {
    case QMetaType::Double: return true;
    case QMetaType::QString: return holdsLost(v.toString());
    case QMetaType::QVariantList:
        for (const QVariant& e : v.toList())
            if (changesOnce(e, depth + 1)) return true;
        return false;
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (holdsLost(it.key()) || changesOnce(it.value(), depth + 1)) return true;
        return false;
    }
    default: return false;
    }
}

QByteArray rewrite(const QByteArray& text) {
    bool ok = false;
    const QVariant value = qvariant_json_parse(QString::fromUtf8(text.constData(), text.size()), ok);
    FUZZ_CHECK(ok);
    bool written = false;
    const QByteArray out = qvariant_json_serialize(value, written);
    FUZZ_CHECK(written);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size > 32768) return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    bool ok = false;
    const QVariant value = qvariant_json_parse(text, ok);
    if (!ok || !value.isValid()) return 0;
    bool written = false;
    const QByteArray once = qvariant_json_serialize(value, written);
    if (!written) return 0;
    const QByteArray twice = rewrite(once);
    if (!changesOnce(value, 0)) {
        if (twice != once)
            std::fprintf(stderr, "written: %s\nwritten again: %s\n", once.toHex().constData(),
                         twice.toHex().constData());
        FUZZ_CHECK(twice == once);
    } else {
        // After one round the text stays as it is.
        FUZZ_CHECK(rewrite(twice) == twice);
    }
    return 0;
}
