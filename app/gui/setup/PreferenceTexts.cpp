#include "PreferenceTexts.h"

#include <QLineEdit>
#include <QObject>
#include <QVariant>

#include <algorithm>

#include "LocalText.h"

namespace Coregui {

namespace {

constexpr int kPortHigh = 65535;
constexpr int kListLimitLow = 1;
constexpr int kListLimitHigh = 99999;
constexpr int kMaxConcurrentHigh = 9999;
constexpr int kRateLow = 1;
constexpr int kRateHigh = 99999;
constexpr char kEditedProperty[] = "tvSecretEdited";
constexpr char kWatchedProperty[] = "tvSecretWatched";

// A port text the pane can store: an unsigned decimal number up to 65535.
bool isPort(const QString& text) {
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    return ok && value <= static_cast<uint>(kPortHigh);
}

bool hasWebScheme(const QString& address) {
    const QString lower = address.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

}  // namespace

QStringList networkErrors(const NetworkInput& input) {
    QStringList problems;
    if (input.manual && input.useHttp) {
        if (input.httpPort.isEmpty())
            problems << localText("Network: HTTP Port is empty. Valid range is 0 to 65535.");
        else if (!isPort(input.httpPort))
            problems << localText("Network: HTTP Port is invalid. Valid range is 0 to 65535.");
    }
    if (input.useDrex) {
        if (input.drexAddress.isEmpty())
            problems << localText("Network: DREX Address is empty.");
        else if (!hasWebScheme(input.drexAddress))
            problems << localText(
                "Network: The DREX address is incomplete. Please specify either 'http://' or 'https://'.");
    }
    // The port is stored whether or not the proxy is used, so it is checked
    // in every case.
    if (input.drexPort.isEmpty() && input.useDrex)
        problems << localText("Network: DREX Port is empty. Valid range is 0 to 65535.");
    else if (!isPort(input.drexPort))
        problems << localText("Network: DREX Port is invalid. Valid range is 0 to 65535.");
    return problems;
}

QString preferencesQuestion(QString message) {
    message = message.trimmed();
    if (message.isEmpty()) return QString();
    const QString indented = QStringLiteral("\n   ") + message.replace(QLatin1Char('\n'), QStringLiteral("\n   "));
    return localText("Preferences contains errors:\n") + indented + localText("\n\nDo you want to revert changes?");
}

int clampListLimit(QString text) {
    const int value = text.trimmed().toInt();  // 0 when it is no number
    return std::clamp(value, kListLimitLow, kListLimitHigh);
}

int clampMaxConcurrent(QString text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value <= 0) return -1;
    return static_cast<int>(std::min<qlonglong>(value, kMaxConcurrentHigh));
}

int rateFieldValue(QString text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, 10);
    if (!ok) return -1;
    return static_cast<int>(std::clamp<qlonglong>(value, kRateLow, kRateHigh));
}

QString secretMask() { return QStringLiteral("\u2022\u2022\u2022\u2022"); }

void showSecretPlaceholder(QLineEdit* field, bool secretSet) {
    if (!field) return;
    field->clear();
    field->setPlaceholderText(secretSet ? secretMask() : QString());
    field->setProperty(kEditedProperty, false);
    if (!field->property(kWatchedProperty).toBool()) {
        field->setProperty(kWatchedProperty, true);
        QObject::connect(field, &QLineEdit::textEdited, field, [field] { field->setProperty(kEditedProperty, true); });
    }
}

bool secretEdited(const QLineEdit* field) { return field && field->property(kEditedProperty).toBool(); }

QString secretValue(const QLineEdit* field, const QString& stored) {
    return secretEdited(field) ? field->text() : stored;
}

}  // namespace Coregui
