// Path joining, server-address completion and map-key helpers of
// Tav::Core::Utils.
#include <QDir>
#include <QRegularExpression>

#include <atomic>

#include "Logger.h"
#include "Utils.h"

namespace Tav {
namespace Core {

namespace {

const QChar kSlash = QLatin1Char('/');
const QChar kBackslash = QLatin1Char('\\');
const QString kHttp = QStringLiteral("http://");
const QString kHttps = QStringLiteral("https://");

std::atomic<int> g_profile{static_cast<int>(Utils::SeparatorProfile::Posix)};

bool windowsProfile() { return g_profile.load() == static_cast<int>(Utils::SeparatorProfile::Windows); }

}  // namespace

void Utils::setSeparatorProfile(SeparatorProfile profile) { g_profile.store(static_cast<int>(profile)); }

Utils::SeparatorProfile Utils::separatorProfile() { return static_cast<SeparatorProfile>(g_profile.load()); }

QChar Utils::nativeSeparator() { return windowsProfile() ? kBackslash : kSlash; }

QString Utils::toNativeSeparators(const QString& path) {
    if (!windowsProfile()) return path;
    QString out = path;
    return out.replace(kSlash, kBackslash);
}

QString Utils::fromNativeSeparators(const QString& path) {
    if (!windowsProfile()) return path;
    QString out = path;
    return out.replace(kBackslash, kSlash);
}

QString Utils::joinPath(const QString& aIn, const QString& bIn, bool native) {
    QString a = native ? toNativeSeparators(aIn) : fromNativeSeparators(aIn);
    QString b = native ? toNativeSeparators(bIn) : fromNativeSeparators(bIn);
    if (a.isEmpty()) return b;
    if (b.isEmpty()) return a;
    const QChar sep = native ? nativeSeparator() : kSlash;
    int start = 0;
    while (start < b.size() && b.at(start) == sep) ++start;
    int end = b.size();
    while (end > start && b.at(end - 1) == sep) --end;
    b = b.mid(start, end - start);
    if (!a.endsWith(sep) && !b.isEmpty()) a.append(sep);
    return a + b;
}

QString Utils::normalizeHostUrl(const QString& text) {
    QString out = text.toLower().trimmed();
    if (!out.isEmpty() && !out.startsWith(kHttp) && !out.startsWith(kHttps)) out.prepend(kHttps);
    return out;
}

void Utils::ensureKeys(QVariantMap& map, const QString* keys, int count) {
    for (int i = 0; i < count; ++i) {
        const QVariant v = map.value(keys[i]);
        if (!v.isValid() || v.isNull()) map.insert(keys[i], QString(QLatin1String("")));
    }
}

void Utils::removeKeys(QVariantMap& map, const QString* keys, int count) {
    for (int i = 0; i < count; ++i) map.remove(keys[i]);
}

QString Utils::lastSegment(const QString& path, QChar separator) {
    QString text = path;
    if (text.endsWith(separator)) text.chop(1);
    return text.mid(text.lastIndexOf(separator) + 1);
}

QStringList Utils::splitPath(const QString& path) {
    static const QRegularExpression kSeparators(QStringLiteral("[\\\\/]"));
    return path.split(kSeparators, Qt::SkipEmptyParts);
}

int Utils::comparePathLists(const QStringList& a, const QStringList& b) {
    enum { kBContainsA = 1, kAContainsB = 2, kSame = 3, kDiverge = 4 };
    const bool aShorter = a.size() < b.size();
    const QStringList& shorter = aShorter ? a : b;
    const QStringList& longer = aShorter ? b : a;
    for (int i = 0; i < shorter.size(); ++i)
        if (shorter.at(i) != longer.at(i)) return kDiverge;
    if (a.size() == b.size()) return kSame;
    return aShorter ? kAContainsB : kBContainsA;
}

bool Utils::makeDirectory(const QString& path) {
    if (QDir(path).exists() || QDir().mkpath(path)) return true;
    Qk::Core::logError(QStringLiteral("Failed to create directory: ") + path);
    return false;
}

}  // namespace Core
}  // namespace Tav
