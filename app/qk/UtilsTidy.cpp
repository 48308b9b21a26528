// Tidying a path: trailing separators off, a leading run kept to two (a
// network path's prefix), doubled separators further in collapsed.
#include "Utils.h"

namespace Tav {
namespace Core {

namespace {

const QChar kTidySlash = QLatin1Char('/');

// Where doubled separators start being collapsed: the first positions are
// left alone so a drive or network prefix is never touched.
constexpr int kCollapseFrom = 3;
// Only paths longer than this have inner separators collapsed.
constexpr int kCollapseMinLength = 4;
// A leading run of separators keeps this many.
constexpr int kLeadingKept = 2;

}  // namespace

QString Utils::tidyPath(const QString& path, bool native) {
    if (path.isEmpty()) return QString();
    QString out = native ? toNativeSeparators(path) : fromNativeSeparators(path);
    const QChar sep = native ? nativeSeparator() : kTidySlash;

    while (out.size() > 1 && out.endsWith(sep)) out.chop(1);

    auto leadingRun = [&out, sep]() {
        for (int i = 0; i <= kLeadingKept; ++i)
            if (out.at(i) != sep) return false;
        return true;
    };
    while (out.size() > kLeadingKept && leadingRun()) out.remove(kLeadingKept, 1);

    if (out.size() > kCollapseMinLength) {
        int i = kCollapseFrom;
        while (i + 1 < out.size()) {
            if (out.at(i) == sep && out.at(i + 1) == sep)
                out.remove(i, 1);
            else
                ++i;
        }
    }
    return out;
}

}  // namespace Core
}  // namespace Tav
