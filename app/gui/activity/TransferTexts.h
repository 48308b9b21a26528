// The short texts of transfer speeds, amounts and durations that the
// transfer rows and the rate graph show, and the localised text helpers of
// the activity views.
//
// Thread rule: pure functions; any thread.
#pragma once

#include "LocalText.h"

#include <QString>
#include <QtGlobal>

namespace Tav {
namespace Gui {

// "999 bps", "1.5 Kbps", "1.50 Mbps", "1.00 Gbps", "1.00 Tbps"; negative and
// not-a-number rates read as 0.
QString rateText(double bps);
// Bytes written of bytes expected in KB, MB or GB with one decimal; bytes
// above a known total show the total.
QString sizeText(quint64 written, quint64 expected);
// "m:ss" or "h:mm:ss" followed by the suffix.
QString timeText(quint64 seconds, const QString& suffix);

}  // namespace Gui
}  // namespace Tav

namespace Coregui {

// The application's name, as the windows put it in their titles.
QString applicationName();

}  // namespace Coregui
