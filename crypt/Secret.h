// Passphrase copies that can be wiped: a copy that owns its own storage, and
// the overwrite of such a copy before it is let go.
//
// Qt's strings share their storage; overwriting a shared string would only
// detach and wipe a fresh copy. Every copy the tool keeps is therefore made
// with ownCopy, and wipe overwrites a string only while it is the sole owner
// (any other owner wipes its own).
#pragma once

#include <QByteArray>
#include <QString>

#include <algorithm>

namespace Crypt {

inline QString ownCopy(const QString& text) {
    return text.isEmpty() ? QString() : QString(text.constData(), text.size());
}

inline void wipe(QString& text) {
    if (!text.isEmpty() && text.isDetached()) std::fill(text.data(), text.data() + text.size(), QChar(0));
    text.clear();
}

inline void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty() && bytes.isDetached()) std::fill(bytes.data(), bytes.data() + bytes.size(), '\0');
    bytes.clear();
}

}  // namespace Crypt
