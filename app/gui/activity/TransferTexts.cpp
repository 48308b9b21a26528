// Rate, size and time texts; the localised text helpers.
#include "TransferTexts.h"

#include <QCoreApplication>
#include <QLocale>

#include <cmath>

#include "qk/Localisation.h"

namespace Tav {
namespace Gui {

namespace {

constexpr double kKilo = 1000.0;
constexpr double kKiB = 1024.0;
constexpr double kMiBInKiB = 1024.0;
constexpr double kGiBInKiB = 1048576.0;

// The system's decimal point, without digit grouping: the texts are short
// and read as one figure.
QString number(double value, int decimals) {
    QLocale locale = QLocale::system();
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(value, 'f', decimals);
}

}  // namespace

QString rateText(double bps) {
    // A worker that has not measured yet reports nothing or garbage.
    if (!(bps > 0.0)) bps = 0.0;
    struct Step {
        double below;
        double divisor;
        int decimals;
        const char* pattern;
    };
    static const Step steps[] = {
        {kKilo, 1.0, 0, "%1 bps"},
        {kKilo * kKilo, kKilo, 1, "%1 Kbps"},
        {kKilo * kKilo * kKilo, kKilo * kKilo, 2, "%1 Mbps"},
        {kKilo * kKilo * kKilo * kKilo, kKilo * kKilo * kKilo, 2, "%1 Gbps"},
    };
    for (const Step& step : steps)
        if (bps < step.below) return QString::fromLatin1(step.pattern).arg(number(bps / step.divisor, step.decimals));
    return QStringLiteral("%1 Tbps").arg(number(bps / (kKilo * kKilo * kKilo * kKilo), 2));
}

QString sizeText(quint64 written, quint64 expected) {
    // The worker's byte count may run past the total it announced.
    if (expected > 0 && written > expected) written = expected;
    const double w = double(written) / kKiB;
    const double e = double(expected) / kKiB;
    if (expected == 0) return QStringLiteral("%1 KB").arg(number(w, 1));
    if (e < kMiBInKiB) return QStringLiteral("%1 / %2 KB").arg(number(w, 1), number(e, 1));
    if (e < kGiBInKiB) {
        if (w < kMiBInKiB) return QStringLiteral("%1 KB/ %2 MB").arg(number(w, 1), number(e / kMiBInKiB, 1));
        return QStringLiteral("%1 / %2 MB").arg(number(w / kMiBInKiB, 1), number(e / kMiBInKiB, 1));
    }
    if (w < kMiBInKiB) return QStringLiteral("%1 KB / %2 GB").arg(number(w, 1), number(e / kGiBInKiB, 1));
    if (w < kGiBInKiB) return QStringLiteral("%1 MB / %2 GB").arg(number(w / kMiBInKiB, 1), number(e / kGiBInKiB, 1));
    return QStringLiteral("%1 / %2 GB").arg(number(w / kGiBInKiB, 1), number(e / kGiBInKiB, 1));
}

QString timeText(quint64 seconds, const QString& suffix) {
    const quint64 hours = seconds / 3600;
    const quint64 minutes = (seconds % 3600) / 60;
    const quint64 rest = seconds % 60;
    const QLatin1Char zero('0');
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, zero).arg(rest, 2, 10, zero) + suffix;
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, zero) + suffix;
}

}  // namespace Gui
}  // namespace Tav

namespace Coregui {

QString applicationName() { return QCoreApplication::applicationName(); }

}  // namespace Coregui
