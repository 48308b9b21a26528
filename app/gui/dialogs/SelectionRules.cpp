// The choosers' rules.
#include "SelectionRules.h"

#include <QDir>
#include <QFileInfo>
#include <QVariant>

#include "QVariantJson.h"
#include "model/CoreServices.h"

namespace Coregui {
namespace SelectionRules {

namespace {

const QString kAllFiles = QStringLiteral("All files");
const QString kAll = QStringLiteral("*");
// A suffix longer than this is no file type a save chooser offers.
constexpr int kMaxTypeSuffix = 4;

}  // namespace

QList<SelectFilter> parseFilters(const QString& json) {
    QList<SelectFilter> filters;
    if (json.trimmed().isEmpty()) return filters;
    const QVariant parsed = qvariant_json_parse(json);
    // Outside input (a web page's request may carry it): anything but a
    // list of filters is ignored.
    if (parsed.type() != QVariant::List) {
        Core::logWarning(QStringLiteral("Select dialog: the filters are no JSON list; none used"));
        return filters;
    }
    for (const QVariant& item : parsed.toList()) {
        SelectFilter filter;
        if (item.type() == QVariant::Map) {
            const QVariantMap map = item.toMap();
            filter.name = map.value(QStringLiteral("filter_name")).toString().trimmed();
            for (const QVariant& extension : map.value(QStringLiteral("extensions")).toList())
                filter.extensions << extension.toString().trimmed();
        }
        filters << filter;
    }
    return filters;
}

QString filterPattern(const SelectFilter& filter) {
    QStringList patterns;
    for (const QString& extension : filter.extensions) patterns << QStringLiteral("*.") + extension;
    return patterns.join(QLatin1Char(';'));
}

QList<SelectFilter> saveFileTypes(const QList<SelectFilter>& filters, const QString& suggestedName, int* typeIndex) {
    const QString suffix = suggestedName.isEmpty() ? QString() : QFileInfo(suggestedName).completeSuffix();
    int index = 1;
    QList<SelectFilter> types;
    if (filters.isEmpty()) {
        if (!suffix.isEmpty() && suffix.size() <= kMaxTypeSuffix)
            types << SelectFilter{(suffix + QStringLiteral(" files")).trimmed(), {suffix}};
        types << SelectFilter{kAllFiles, {kAll}};
    } else {
        types = filters;
        if (!suffix.isEmpty()) {
            for (int i = 0; i < filters.size(); ++i) {
                if (filters[i].extensions.contains(suffix, Qt::CaseSensitive)) {
                    index = i + 1;
                    break;
                }
            }
        }
    }
    if (typeIndex) *typeIndex = index;
    return types;
}

QString preVistaFilterText(const QList<SelectFilter>& filters) {
    const QChar nul(0);
    QString text;
    for (const SelectFilter& filter : filters) {
        text += filter.name + nul;
        text += filter.extensions.contains(kAll, Qt::CaseSensitive) ? kAll : filterPattern(filter);
        text += nul;
    }
    text += nul;
    return text;
}

QStringList parseFileNameBuffer(const QString& buffer, bool allowMultiple) {
    QStringList texts;
    int start = 0;
    while (start < buffer.size()) {
        int end = buffer.indexOf(QChar(0), start);
        if (end < 0) end = buffer.size();
        const QString text = buffer.mid(start, end - start);
        if (text.isEmpty()) break;
        texts << text;
        if (!allowMultiple) break;
        start = end + 1;
    }
    if (texts.isEmpty()) return QStringList();
    if (texts.size() == 1) return {QFileInfo(texts.first()).absoluteFilePath()};
    const QDir folder(texts.first());
    QStringList paths;
    for (int i = 1; i < texts.size(); ++i) paths << folder.filePath(texts[i]);
    return paths;
}

bool isBrowserClassName(const QString& className) {
    for (const char* mark : {"IE", "Chrome", "Mozilla"})
        if (className.contains(QLatin1String(mark), Qt::CaseSensitive)) return true;
    return false;
}

QRect centredRect(const QRect& window, const QRect& parent, const QRect& screen) {
    const QRect over = parent.isNull() ? screen : parent;
    int x = over.left() + (over.width() - window.width()) / 2;
    int y = over.top() + (over.height() - window.height()) / 2;
    x = qMax(x, 0);
    y = qMax(y, 0);
    if (x + window.width() > screen.right() + 1) x = screen.right() + 1 - window.width();
    if (y + window.height() > screen.bottom() + 1) y = screen.bottom() + 1 - window.height();
    return QRect(x, y, window.width(), window.height());
}

}  // namespace SelectionRules
}  // namespace Coregui
