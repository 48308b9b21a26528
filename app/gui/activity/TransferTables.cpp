// The transfer views' decision tables.
#include "TransferTables.h"

#include <QCoreApplication>

#include <cmath>

#include "model/TaskProperties.h"

namespace Tav {
namespace Gui {

namespace {

// Rows between the plot's foot and the widget's bottom edge.
constexpr int kFootRows = 11;
// The pointer's hot spot sits this far below the line it grabs.
constexpr int kPointerOffset = 5;
// The band in which a pointer maps proportionally ends this far above the
// bottom edge.
constexpr int kBandFoot = 17;
constexpr int kBandLift = 12;

quint64 nonZero(quint64 maximum) { return maximum == 0 ? 1 : maximum; }

}  // namespace

int rateToRow(quint64 rate, quint64 maximum, int height, int top) {
    const double plot = height - top - kFootRows;
    const double y = std::floor(height - kFootRows - plot * double(rate) / double(nonZero(maximum)) - 1);
    if (y <= top) return top + 1;
    return int(y);
}

quint64 rowToRate(int y, quint64 maximum, int height, int top) {
    const qint64 plot = height - top - kFootRows;
    const int shifted = y - kPointerOffset;
    if (shifted >= (height - 1) - kBandFoot || plot <= 0) return 0;
    if (shifted <= top - kPointerOffset) return maximum;
    const qint64 rows = plot - shifted + kBandLift;
    if (rows <= 0) return 0;
    const long double rate = (long double)maximum * rows / plot;
    if (rate >= (long double)maximum) return maximum;
    return quint64(rate);
}

}  // namespace Gui
}  // namespace Tav

namespace Coregui {

QString hiddenTransfersText(int hidden) {
    if (hidden <= 0) return QString();
    const char* context = "Coregui::TransferStatusWidgetContainer";
    if (hidden < 2)
        return QCoreApplication::translate(context, "There is %1 hidden transfer, to see it, please remove another one")
            .arg(hidden);
    return QCoreApplication::translate(context,
                                       "There are %1 hidden transfers, to see more, please remove some from this list")
        .arg(hidden);
}

bool nextPromptOnDeleteSource(bool answeredYes, bool promptAgain) { return answeredYes ? promptAgain : true; }

StatusRule statusRule(const QString& state) {
    using namespace Core::TaskState;
    struct Row {
        const QString* state;
        StatusRule rule;
    };
    static const Row rows[] = {
        {&New, {RowStatus::Empty, RowElapsed::Empty}},
        {&Initializing, {RowStatus::Connecting, RowElapsed::Empty}},
        {&Authenticating, {RowStatus::Authenticating, RowElapsed::Empty}},
        {&Measuring, {RowStatus::Measuring, RowElapsed::Empty}},
        {&Running, {RowStatus::Progress, RowElapsed::Elapsed}},
        {&Retrying, {RowStatus::Retrying, RowElapsed::Unchanged}},
        {&Stopping, {RowStatus::Stopping, RowElapsed::Empty}},
        {&Stopped, {RowStatus::Stopped, RowElapsed::Empty}},
        {&Failed, {RowStatus::Failed, RowElapsed::Empty}},
        {&Queued, {RowStatus::Queued, RowElapsed::Empty}},
        {&Finished, {RowStatus::Done, RowElapsed::Empty}},
    };
    for (const Row& row : rows)
        if (*row.state == state) return row.rule;
    return {RowStatus::Empty, RowElapsed::Empty};
}

ActionRule actionRule(const QString& state, bool retryable) {
    using namespace Core::TaskState;
    const Enable leave = Enable::Leave;
    if (state == New) return {"play", ActionClick::Start, TimerRule::Stop, leave, leave, false};
    if (state == Initializing || state == Authenticating || state == Measuring)
        return {"stop", ActionClick::Stop, TimerRule::Start, leave, Enable::Off, false};
    if (state == Running) return {"stop", ActionClick::Stop, TimerRule::Start, Enable::On, Enable::On, false};
    if (state == Retrying) return {"stop", ActionClick::Stop, TimerRule::Leave, leave, Enable::On, false};
    if (state == Stopping) return {"stop", ActionClick::Stop, TimerRule::Leave, leave, leave, false};
    if (state == Stopped) return {"play", ActionClick::Start, TimerRule::Stop, leave, leave, false};
    if (state == Failed && retryable) return {"play", ActionClick::Start, TimerRule::Stop, leave, Enable::On, false};
    if (state == Failed) return {"stop", ActionClick::None, TimerRule::Stop, leave, Enable::On, false};
    if (state == Queued) return {"play", ActionClick::Start, TimerRule::Stop, Enable::Off, Enable::Off, false};
    if (state == Finished) return {"stop", ActionClick::None, TimerRule::Stop, leave, Enable::On, true};
    return {nullptr, ActionClick::None, TimerRule::Leave, Enable::Off, Enable::Off, false};
}

namespace {

const QString kFixed = QStringLiteral("fixed");
const QString kFair = QStringLiteral("fair");
const QString kTrickle = QStringLiteral("trickle");
constexpr int kHighPriority = 1;
constexpr int kFairPriority = 2;

}  // namespace

PolicyChoice policyChoice(int index) {
    switch (index) {
    case 0: return {kFixed, -1};
    case 1: return {kFair, kHighPriority};
    case 2: return {kFair, kFairPriority};
    case 3: return {kTrickle, -1};
    default: return {QString(), -1};
    }
}

int policyIndex(const QString& policy, int priority) {
    if (policy == kFixed) return 0;
    if (policy == kFair) return priority == kHighPriority ? 1 : 2;
    if (policy == kTrickle) return 3;
    return -1;
}

InspectorControls inspectorControls(const QString& state, bool targetLocked, bool minimumLocked, bool policyLocked,
                                    const QString& policy, bool httpFallback) {
    using namespace Core::TaskState;
    InspectorControls c{false, false, false, false, false};
    if (state == Running) {
        c = {true, true, !targetLocked, !minimumLocked, !policyLocked};
    } else if (state == Initializing || state == Stopped || state == Finished || state == Failed) {
        c = {true, true, false, false, false};
    }
    if (policy == kFixed) {
        c.showMinimum = false;
        c.minimumAdjustable = false;
    }
    if (httpFallback) {
        c.targetAdjustable = false;
        c.minimumAdjustable = false;
        c.policyEnabled = false;
    }
    return c;
}

}  // namespace Coregui
