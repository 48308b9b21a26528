// The rate parameters of a transfer: option parsing and its refusals (which
// write nothing), the lock flags, the checks against each other and the
// user's limits, the clamping before a start and the display bound.
#include <QSignalSpy>
#include <QThread>

#include "CoreAppFixture.h"
#include "Settings.h"
#include "Transfer.h"

namespace {

using Core::Settings;
using Core::Transfer;
using Core::TransferProperties;

const quint64 kMbps = 1000000;

class TransferRates : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
    }
    std::unique_ptr<Transfer> make(const QString& operation, quint64 minimum, quint64 target, quint64 cap = 0) {
        QVariantMap values{{"id", "rates-1"},
                           {"operation", operation},
                           {"minimum_rate", minimum},
                           {"target_rate", target},
                           {"bandwidth_cap", cap}};
        return std::unique_ptr<Transfer>(new Transfer(values));
    }
    static QVariantMap rateValues(const Transfer& t) {
        QVariantMap out;
        for (const char* key : {"rate_policy", "rate_priority", "rate_policy_locked", "target_rate",
                                "target_rate_locked", "minimum_rate", "minimum_locked", "bandwidth_cap"})
            out.insert(key, t.properties()->value(key));
        return out;
    }
    static void limitUploads(quint64 mbps) {
        Settings::setConnectionLimitUploadEnable(true);
        Settings::setConnectionLimitUpload(double(mbps));
        Settings::setConnectionLimitUploadUnit(Settings::Mbps);
    }
    static void limitDownloads(quint64 kbps) {
        Settings::setConnectionLimitDownloadEnable(true);
        Settings::setConnectionLimitDownload(double(kbps));
        Settings::setConnectionLimitDownloadUnit(Settings::Kbps);
    }
};

TEST_F(TransferRates, RefusedOptionsNameTheirFaultAndWriteNothing) {
    struct Case {
        QVariantMap options;
        const char* error;
    } cases[] = {
        {{{"rate_policy", "  "}}, "Could not parse rate policy."},
        {{{"rate_policy_locked", "Yes"}}, "Could no parse lock policy."},
        {{{"rate_policy_locked", "1"}}, "Could no parse lock policy."},
        {{{"target_rate_locked", "maybe"}}, "Could not parse lock target rate."},
        {{{"minimum_locked", "TRUE"}}, "Could not parse lock minimum."},
        {{{"minimum_rate", "12k"}}, "Could not parse minimum rate."},
        {{{"minimum_rate", "-5"}}, "Could not parse minimum rate."},
        {{{"bandwidth_cap", "1.5"}}, "Could not parse bandwidth cap."},
        {{{"target_rate", ""}}, "Could not parse target rate."},
        // A valid policy with a later bad value: the policy is not kept.
        {{{"rate_policy", "fixed"}, {"target_rate", "x"}}, "Could not parse target rate."},
        {{{"minimum_rate", "9000"}, {"target_rate", "8000"}}, "Minimum rate 9000 > Target Rate 8000"},
    };
    for (const Case& c : cases) {
        auto t = make("push", 1000, 50000);
        const QVariantMap before = rateValues(*t);
        QSignalSpy changed(t.get(), &Transfer::propertyChanged);
        QString error;
        EXPECT_FALSE(t->setRateParameters(c.options, &error)) << c.error;
        EXPECT_EQ(error, QString(c.error));
        EXPECT_EQ(rateValues(*t), before) << c.error;
        EXPECT_EQ(changed.count(), 0) << c.error;
    }
}

TEST_F(TransferRates, AcceptedOptionsAreStoredAndSignalled) {
    auto t = make("push", 5000000, 10000000);
    QSignalSpy rates(t.get(), &Transfer::ratesChanged);
    QString error;
    // "Fixed" with a capital letter still means fixed, and fixed has no minimum.
    ASSERT_TRUE(t->setRateParameters({{"rate_policy", " Fixed "},
                                      {"minimum_rate", "5000000"},
                                      {"target_rate", 20000000},
                                      {"rate_policy_locked", "yes"},
                                      {"minimum_locked", "false"}},
                                     &error))
        << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    const auto p = t->properties();
    EXPECT_EQ(p->ratePolicy(), "fixed");
    EXPECT_EQ(p->minimumRate(), 0u);
    EXPECT_EQ(p->targetRate(), 20000000u);
    EXPECT_TRUE(p->ratePolicyLocked());
    EXPECT_FALSE(p->minimumLocked());
    // policy, minimum and target each changed once.
    EXPECT_EQ(rates.count(), 3);

    // Only a cap: everything else stays, and is checked again together.
    rates.clear();
    ASSERT_TRUE(t->setRateParameters({{"bandwidth_cap", "30000000"}}, &error)) << error.toStdString();
    EXPECT_EQ(p->bandwidthCap(), 30000000u);
    EXPECT_EQ(p->targetRate(), 20000000u);
    EXPECT_EQ(p->ratePolicy(), "fixed");
    EXPECT_EQ(rates.count(), 0);
    EXPECT_FALSE(t->setRateParameters({{"bandwidth_cap", "1000000"}}, &error));
    EXPECT_EQ(error, "Banwidth cap 1000000 < Target rate 20000000");
    EXPECT_EQ(p->bandwidthCap(), 30000000u);
}

TEST_F(TransferRates, OptionsWithoutAPolicyKeepAHighPriority) {
    auto t = make("push", 0, 10000000);
    t->properties()->setRatePolicy("high");
    QString error;
    ASSERT_TRUE(t->setRateParameters({{"target_rate", "20000000"}}, &error)) << error.toStdString();
    EXPECT_EQ(t->properties()->ratePolicy(), "fair");
    EXPECT_EQ(t->properties()->ratePriority(), 1);
}

TEST_F(TransferRates, LockedValuesAndLockFlagsAreGuarded) {
    auto t = make("pull", 1000000, 10000000);
    auto p = t->properties();
    p->setTargetRateLocked(true);
    p->setRatePolicyLocked(true);
    p->setMinimumLocked(true);
    const QVariantMap before = rateValues(*t);
    struct Case {
        QVariantMap options;
        Transfer::RateCaller caller;
        const char* error;  // null: accepted
    } cases[] = {
        {{{"target_rate", "20000000"}}, Transfer::RateCaller::Program, "The target rate is locked."},
        {{{"rate_policy", "trickle"}}, Transfer::RateCaller::Program, "The rate policy is locked."},
        {{{"minimum_rate", "0"}}, Transfer::RateCaller::LocalApi, "The minimum rate is locked."},
        // Fixed would clear the locked minimum.
        {{{"rate_policy", "fixed"}, {"rate_policy_locked", "no"}},
         Transfer::RateCaller::Program,
         "The minimum rate is locked."},
        {{{"target_rate_locked", "no"}, {"target_rate", "20000000"}},
         Transfer::RateCaller::LocalApi,
         "Rate locks cannot be changed by this request."},
        // The same values are no change, whoever asks.
        {{{"target_rate", "10000000"}, {"rate_policy", "FAIR"}, {"target_rate_locked", "yes"}},
         Transfer::RateCaller::LocalApi,
         nullptr},
    };
    for (const Case& c : cases) {
        QString error;
        const bool ok = t->setRateParameters(c.options, &error, c.caller);
        if (c.error) {
            EXPECT_FALSE(ok) << c.error;
            EXPECT_EQ(error, QString(c.error));
        } else {
            EXPECT_TRUE(ok) << error.toStdString();
        }
        EXPECT_EQ(rateValues(*t), before) << (c.error ? c.error : "same values");
    }
    // The program's own windows may lift a lock and change the value at once.
    QString error;
    ASSERT_TRUE(t->setRateParameters({{"target_rate_locked", "no"}, {"target_rate", "20000000"}}, &error))
        << error.toStdString();
    EXPECT_EQ(p->targetRate(), 20000000u);
    EXPECT_FALSE(p->targetRateLocked());
}

TEST_F(TransferRates, RequestThreadsAreServedOnTheTransfersThread) {
    auto t = make("push", 0, 10000000);
    QThread* seen = nullptr;
    QObject::connect(
        t.get(), &Transfer::ratesChanged, t.get(), [&]() { seen = QThread::currentThread(); }, Qt::DirectConnection);
    bool ok = false;
    QString error;
    std::unique_ptr<QThread> request(QThread::create([&]() {
        ok = t->setRateParameters({{"target_rate", "30000000"}}, &error, Transfer::RateCaller::LocalApi);
    }));
    request->start();
    while (!request->wait(10)) QCoreApplication::processEvents();
    EXPECT_TRUE(ok) << error.toStdString();
    EXPECT_EQ(t->properties()->targetRate(), 30000000u);
    EXPECT_EQ(seen, QThread::currentThread());
}

TEST_F(TransferRates, ValidationChecksInOrderAgainstTheBindingLimit) {
    limitUploads(10);     // 10000000 bits per second for uploads
    limitDownloads(500);  // 500000 for downloads
    struct Case {
        const char* operation;
        quint64 minimum, cap, target;
        const char* error;  // empty: valid
    } cases[] = {
        {"push", 9, 0, 8, "Minimum rate 9 > Target Rate 8"},
        // Minimum over both target and cap: the target check comes first.
        {"push", 9, 5, 8, "Minimum rate 9 > Target Rate 8"},
        {"push", 6, 5, 8, "Minimum rate 6 > Bandwidth Cap Rate 5"},
        {"push", 0, 1000000, 2000000, "Banwidth cap 1000000 < Target rate 2000000"},
        {"push", 0, 0, 2000000, ""},
        {"push", 0, 0, 10000001, "Target Rate 10000001 > User upload limit 10000000"},
        {"push", 0, 0, 10000000, ""},
        {"pull", 0, 0, 500001, "Target Rate 500001 > User download limit 500000"},
        {"pull", 0, 0, 2000000, "Target Rate 2000000 > User download limit 500000"},
        {"pull", 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        auto t = make(c.operation, 0, 0);
        QString error = "untouched";
        EXPECT_EQ(t->validateRates(c.minimum, c.cap, c.target, &error), QString(c.error).isEmpty()) << c.error;
        EXPECT_EQ(error, QString(c.error));
    }
    Settings::setConnectionLimitUploadEnable(false);
    auto t = make("push", 0, 0);
    QString error;
    EXPECT_TRUE(t->validateRates(0, 0, 90000000000ull, &error)) << error.toStdString();
}

TEST_F(TransferRates, NormalizeClampsTheStoredRatesBeforeAStart) {
    struct Case {
        const char* operation;
        bool uploadLimit;
        quint64 minimum, cap, target;
        bool targetPercent, minimumPercent;
        quint64 wantMinimum, wantTarget;
    } cases[] = {
        // An upload with no target runs at the upload limit.
        {"push", true, 0, 0, 0, false, false, 0, 10 * kMbps},
        {"push", true, 0, 0, 20 * kMbps, false, false, 0, 10 * kMbps},
        {"push", true, 0, 4 * kMbps, 0, false, false, 0, 4 * kMbps},
        {"push", false, 8 * kMbps, 4 * kMbps, 6 * kMbps, false, false, 4 * kMbps, 4 * kMbps},
        // Downloads are not bound by the upload limit.
        {"pull", true, 0, 0, 0, false, false, 0, 0},
        // Shares are left as they are.
        {"push", true, 0, 0, 80, true, false, 0, 80},
        {"push", false, 90, 0, 50000, false, true, 90, 50000},
        {"push", false, 90000, 0, 50000, false, false, 50000, 50000},
    };
    for (const Case& c : cases) {
        Settings::setConnectionLimitUploadEnable(false);
        if (c.uploadLimit) limitUploads(10);
        auto t = make(c.operation, c.minimum, c.target, c.cap);
        t->properties()->setTargetRateIsPercentage(c.targetPercent);
        t->properties()->setMinimumRateIsPercentage(c.minimumPercent);
        t->normalizeRates();
        EXPECT_EQ(t->properties()->minimumRate(), c.wantMinimum) << c.operation << " " << c.target;
        EXPECT_EQ(t->properties()->targetRate(), c.wantTarget) << c.operation << " " << c.target;
        EXPECT_EQ(t->properties()->bandwidthCap(), c.cap);
    }
}

TEST_F(TransferRates, ScaleMaximumRoundsUpAndRespectsLimitAndCap) {
    struct Case {
        quint64 rate, cap;
        bool uploadLimit;
        quint64 want;
    } cases[] = {
        {0, 0, false, 1000},
        {999, 0, false, 1000},
        {1000, 0, false, 10000},
        {123456, 500000, false, 500000},
        {123456, 0, false, 1000000},
        {123456, 0, true, 1000000},
        {12 * kMbps, 0, true, 10 * kMbps},
        {12 * kMbps, 300, false, 1000},
        {2000000000000ull, 0, false, 2000000000000ull},
    };
    for (const Case& c : cases) {
        Settings::setConnectionLimitUploadEnable(false);
        if (c.uploadLimit) limitUploads(10);
        auto t = make("push", 0, 0, c.cap);
        EXPECT_EQ(t->rateScaleMaximum(c.rate), c.want) << c.rate << " cap " << c.cap;
    }
}

}  // namespace
