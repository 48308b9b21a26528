// Sizes and relative times of the sync rows (see DisplayFormat.h).
#include "DisplayFormat.h"

#include <QLocale>

#include "qk/Localisation.h"

namespace tavelamirra {

namespace {

const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
constexpr int kLastUnit = static_cast<int>(sizeof kUnits / sizeof kUnits[0]) - 1;
constexpr double kStep = 1024.0;

QString number(double value, int fieldWidth) { return QStringLiteral("%1").arg(value, fieldWidth, 'f', 1); }

QString localised(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString formatSize(double bytes, int fieldWidth) {
    int unit = 0;
    // The table ends at "YB": larger values are shown as that many YB.
    while (bytes > kStep && unit < kLastUnit) {
        bytes *= 1.0 / kStep;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(number(bytes, fieldWidth), QLatin1String(kUnits[unit]));
}

QString formatSizePair(double first, double second, int fieldWidth) {
    int unit = 0;
    while ((first > kStep || second > kStep) && unit < kLastUnit) {
        first *= 1.0 / kStep;
        second *= 1.0 / kStep;
        ++unit;
    }
    return QStringLiteral("%1/%2 %3")
        .arg(number(first, fieldWidth), number(second, fieldWidth), QLatin1String(kUnits[unit]));
}

QString formatRelativeTime(const QDateTime& time, bool withPreposition, bool capitalised) {
    return formatRelativeTime(time, withPreposition, capitalised, QDate::currentDate());
}

QString formatRelativeTime(const QDateTime& time, bool withPreposition, bool capitalised, const QDate& today) {
    // The C locale keeps the patterns' words English; the localisation
    // table translates the surrounding forms.
    const QLocale c = QLocale::c();
    const QDate date = time.date();
    if (date == today) {
        const QByteArray clock = c.toString(time.time(), QStringLiteral("h:mm ap")).toUtf8();
        return withPreposition ? localised(TVLOCAL::format("at %s", clock.constData())) : QString::fromUtf8(clock);
    }
    if (date == today.addDays(-1))
        return capitalised ? localised(TVLOCAL::format("Yesterday")) : localised(TVLOCAL::format("yesterday"));
    const QString pattern = date.year() == today.year() ? QStringLiteral("MMM d") : QStringLiteral("M/d/yy");
    const QByteArray text = c.toString(date, pattern).toUtf8();
    return withPreposition ? localised(TVLOCAL::format("on %s", text.constData())) : QString::fromUtf8(text);
}

}  // namespace tavelamirra
