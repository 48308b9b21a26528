// The rate parameters of a transfer: taking new rate options, checking
// them against each other and the user's limits, clamping them before a
// start, and the upper bound the windows show a rate against. All rates are
// bits per second.
#include <QMetaObject>
#include <QThread>

#include "Settings.h"
#include "Transfer.h"
#include "model/CoreServices.h"
#include "model/Utils.h"

namespace Core {

namespace {

const QString kPolicyFixed = QStringLiteral("fixed");

// "yes"/"true" and "no"/"false", exactly; anything else does not parse.
bool parseLockWord(const QVariant& value, bool* out) {
    const QString text = value.toString();
    if (text == QLatin1String("yes") || text == QLatin1String("true")) {
        *out = true;
        return true;
    }
    if (text == QLatin1String("no") || text == QLatin1String("false")) {
        *out = false;
        return true;
    }
    return false;
}

// An unsigned 64-bit rate from an option; numbers and decimal texts only
// (a negative number or a fraction is not a rate).
bool parseRate(const QVariant& value, quint64* out) {
    bool ok = false;
    const quint64 rate = value.toString().trimmed().toULongLong(&ok);
    if (ok) *out = rate;
    return ok;
}

// Whether storing the policy text through the record's setRatePolicy would
// change the stored policy or priority.
bool policyWouldChange(const QString& text, const TransferProperties& p) {
    QString stored = text;
    int priority = p.ratePriority();
    if (text == QLatin1String("fair")) {
        priority = 2;
    } else if (text == QLatin1String("trickle") || text == QLatin1String("low")) {
        stored = QStringLiteral("trickle");
    } else if (text == QLatin1String("high")) {
        stored = QStringLiteral("fair");
        priority = 1;
    }
    return stored != p.ratePolicy() || priority != p.ratePriority();
}

}  // namespace

bool Transfer::setRateParameters(const QVariantMap& options, QString* error) {
    return setRateParameters(options, error, RateCaller::Program);
}

bool Transfer::setRateParameters(const QVariantMap& options, QString* error, RateCaller caller) {
    // Request threads reach here too: the record and the worker belong to
    // the transfer's thread, so the work is done there and waited for.
    if (QThread::currentThread() != thread()) {
        bool result = false;
        QString message;
        QMetaObject::invokeMethod(
            this, [&]() { result = applyRateParameters(options, &message, caller); }, Qt::BlockingQueuedConnection);
        if (error) *error = message;
        return result;
    }
    QString message;
    const bool result = applyRateParameters(options, &message, caller);
    if (error) *error = message;
    return result;
}

bool Transfer::applyRateParameters(const QVariantMap& options, QString* error, RateCaller caller) {
    if (!m_properties) {
        *error = QStringLiteral("Null properties");
        return false;
    }
    if (isDebugLogging())
        logDebug(QStringLiteral("setRateParameters(): \n") +
                 Tav::Core::Utils::formatVariantMap(options, m_properties->secureKeys(), 0, false));

    TransferProperties& p = *m_properties;
    QString policy = p.ratePolicy();
    bool policyLocked = p.ratePolicyLocked();
    bool targetLocked = p.targetRateLocked();
    bool minimumLocked = p.minimumLocked();
    quint64 minimum = p.minimumRate();
    quint64 cap = p.bandwidthCap();
    quint64 target = p.targetRate();

    if (options.contains(TransferProperties::kRatePolicy)) {
        policy = options.value(TransferProperties::kRatePolicy).toString().toLower().trimmed();
        if (policy.isEmpty()) {
            *error = QStringLiteral("Could not parse rate policy.");
            return false;
        }
    }
    if (options.contains(TransferProperties::kRatePolicyLocked) &&
        !parseLockWord(options.value(TransferProperties::kRatePolicyLocked), &policyLocked)) {
        *error = QStringLiteral("Could no parse lock policy.");
        return false;
    }
    if (options.contains(TransferProperties::kTargetRateLocked) &&
        !parseLockWord(options.value(TransferProperties::kTargetRateLocked), &targetLocked)) {
        *error = QStringLiteral("Could not parse lock target rate.");
        return false;
    }
    if (options.contains(TransferProperties::kMinimumLocked) &&
        !parseLockWord(options.value(TransferProperties::kMinimumLocked), &minimumLocked)) {
        *error = QStringLiteral("Could not parse lock minimum.");
        return false;
    }
    if (options.contains(TransferProperties::kMinimumRate) &&
        !parseRate(options.value(TransferProperties::kMinimumRate), &minimum)) {
        *error = QStringLiteral("Could not parse minimum rate.");
        return false;
    }
    if (options.contains(TransferProperties::kBandwidthCap) &&
        !parseRate(options.value(TransferProperties::kBandwidthCap), &cap)) {
        *error = QStringLiteral("Could not parse bandwidth cap.");
        return false;
    }
    if (options.contains(TransferProperties::kTargetRate) &&
        !parseRate(options.value(TransferProperties::kTargetRate), &target)) {
        *error = QStringLiteral("Could not parse target rate.");
        return false;
    }
    if (policy.toLower().trimmed() == kPolicyFixed) minimum = 0;

    // The lock flags are set when the transfer is made: the local API may
    // not change them, only the program's own windows.
    if (caller == RateCaller::LocalApi &&
        (policyLocked != p.ratePolicyLocked() || targetLocked != p.targetRateLocked() ||
         minimumLocked != p.minimumLocked())) {
        *error = QStringLiteral("Rate locks cannot be changed by this request.");
        return false;
    }
    // A value locked before this request stays as it is, whoever asks; the
    // windows may lift the lock in the same request.
    const bool policyGiven = options.contains(TransferProperties::kRatePolicy);
    if (p.ratePolicyLocked() && policyLocked && policyGiven && policyWouldChange(policy, p)) {
        *error = QStringLiteral("The rate policy is locked.");
        return false;
    }
    if (p.targetRateLocked() && targetLocked && target != p.targetRate()) {
        *error = QStringLiteral("The target rate is locked.");
        return false;
    }
    if (p.minimumLocked() && minimumLocked && minimum != p.minimumRate()) {
        *error = QStringLiteral("The minimum rate is locked.");
        return false;
    }

    if (!validateRates(minimum, cap, target, error)) return false;

    p.setMinimumLocked(minimumLocked);
    p.setTargetRateLocked(targetLocked);
    // Only a given policy is written again: rewriting the stored "fair"
    // would reset a high priority to the normal one.
    if (policyGiven) p.setRatePolicy(policy);
    p.setRatePolicyLocked(policyLocked);
    p.setMinimumRate(minimum);
    p.setBandwidthCap(cap);
    p.setTargetRate(target);
    updateRates();
    return true;
}

quint64 Transfer::userRateLimit() const {
    if (isDownload())
        return Settings::getConnectionLimitDownloadEnable() ? Settings::getConnectionLimitDownloadBps() : 0;
    return Settings::getConnectionLimitUploadEnable() ? Settings::getConnectionLimitUploadBps() : 0;
}

bool Transfer::validateRates(quint64 minimum, quint64 cap, quint64 target, QString* error) {
    QString message;
    if (minimum > target) {
        message = QStringLiteral("Minimum rate %1 > Target Rate %2").arg(minimum).arg(target);
    } else if (cap != 0 && minimum > cap) {
        message = QStringLiteral("Minimum rate %1 > Bandwidth Cap Rate %2").arg(minimum).arg(cap);
    } else if (cap != 0 && cap < target) {
        message = QStringLiteral("Banwidth cap %1 < Target rate %2").arg(cap).arg(target);
    } else {
        const quint64 limit = userRateLimit();
        if (limit != 0 && target > limit)
            message = (isDownload() ? QStringLiteral("Target Rate %1 > User download limit %2")
                                    : QStringLiteral("Target Rate %1 > User upload limit %2"))
                          .arg(target)
                          .arg(limit);
    }
    if (error) *error = message;
    return message.isEmpty();
}

void Transfer::normalizeRates() {
    if (!m_properties) return;
    TransferProperties& p = *m_properties;
    quint64 minimum = p.minimumRate();
    const quint64 cap = p.bandwidthCap();
    quint64 target = p.targetRate();
    if (!p.targetRateIsPercentage()) {
        const quint64 limit = userRateLimit();
        if (limit != 0 && (target == 0 || target > limit)) target = limit;
        if (cap != 0 && target > cap) target = cap;
    }
    if (!p.minimumRateIsPercentage() && minimum > target) minimum = target;
    p.setMinimumRate(minimum);
    p.setBandwidthCap(cap);
    p.setTargetRate(target);
}

quint64 Transfer::rateScaleMaximum(quint64 rate) {
    constexpr quint64 kLargestRounded = 1000000000000ULL;
    constexpr quint64 kSmallestScale = 1000;
    quint64 value = rate;
    if (value < kLargestRounded) value = getUtils()->roundUpOrderOfMagnitude(value);
    const quint64 limit = userRateLimit();
    if (limit != 0 && value > limit) value = limit;
    const quint64 cap = m_properties ? m_properties->bandwidthCap() : 0;
    if (cap != 0 && cap < value) value = cap;
    return value < kSmallestScale ? kSmallestScale : value;
}

}  // namespace Core
