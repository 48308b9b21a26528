// The text codec of the tool's file names: UTF-8, except that a byte that
// is no part of valid UTF-8 becomes a lone low surrogate (U+DC80 to U+DCFF)
// and goes back to the same byte. Installed as the locale's codec, it makes
// every name Qt decodes (the command line, a folder's listing) and encodes
// again (every open, stat, rename and removal) the file system's own bytes,
// whatever the locale says, so a name that is not UTF-8 names its file.
#pragma once

#include <QByteArray>
#include <QString>

namespace Crypt {

QString decodeFileName(const char* bytes, int length);
QByteArray encodeFileName(const QChar* text, int length);

// Makes the codec the locale's (QTextCodec::setCodecForLocale), before the
// first name is read. The codec lives as long as the process.
void installFileNameCodec();

}  // namespace Crypt
