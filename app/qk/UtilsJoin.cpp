// Path joining, server-address completion and map-key helpers of
// Tav::Core::Utils.
#include <atomic>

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

}  // namespace Core
}  // namespace Tav
