// The decision tables of the transfer views, kept apart from the widgets so
// that each can be checked as a table: the rate graph's mapping between
// rates and pixel rows, what a transfer row shows and offers in each state,
// the hidden-transfers line of the list, the value the deletion question
// leaves in the settings, and the transfer inspector's policy choices and
// the controls it allows.
//
// Thread rule: pure functions; any thread.
#pragma once

#include <QString>
#include <QtGlobal>

namespace Tav {
namespace Gui {

// The pixel row of a rate on a graph of the given height whose plot box
// starts at row `top`; a maximum of 0 counts as 1.
int rateToRow(quint64 rate, quint64 maximum, int height, int top);
// The rate a pointer at row y picks: 0 at and below the plot's foot, the
// maximum above its top, in between proportional (never below 0).
quint64 rowToRate(int y, quint64 maximum, int height, int top);

}  // namespace Gui
}  // namespace Tav

namespace Coregui {

// The list's line about transfers that wait for a row; empty for none.
QString hiddenTransfersText(int hidden);

// The value "transfers.promptOnDeleteSource" takes after the deletion
// question: the user may stop the question only by agreeing to a deletion.
bool nextPromptOnDeleteSource(bool answeredYes, bool promptAgain);

// What a transfer row's status line shows in a state.
enum class RowStatus {
    Empty,
    Connecting,
    Authenticating,
    Measuring,
    Progress,
    Retrying,
    Stopping,
    Stopped,
    Failed,
    Queued,
    Done
};
// What its elapsed-time label shows.
enum class RowElapsed { Empty, Elapsed, Unchanged };
struct StatusRule {
    RowStatus status;
    RowElapsed elapsed;
};
StatusRule statusRule(const QString& state);

// What the row's action button does when clicked (None: disabled).
enum class ActionClick { None, Start, Stop };
// What happens to the row's progress timer.
enum class TimerRule { Leave, Start, Stop };
// A button's enabling by the table: left as is, enabled or disabled.
enum class Enable { Leave, On, Off };
struct ActionRule {
    const char* image;  // null: the image stays
    ActionClick click;
    TimerRule timer;
    Enable inspect;
    Enable find;
    bool encryptionCheck;
};
ActionRule actionRule(const QString& state, bool retryable);

// The rate policy list of the inspector: "Fixed", "High", "Fair", "Low".
struct PolicyChoice {
    QString policy;  // empty: nothing to write
    int priority;    // -1: no priority written
};
constexpr int kPolicyCount = 4;
PolicyChoice policyChoice(int index);
// The entry that shows a stored policy and priority; -1 for none.
int policyIndex(const QString& policy, int priority);

// What the inspector lets the user change.
struct InspectorControls {
    bool showTarget;
    bool showMinimum;
    bool targetAdjustable;
    bool minimumAdjustable;
    bool policyEnabled;
};
InspectorControls inspectorControls(const QString& state, bool targetLocked, bool minimumLocked, bool policyLocked,
                                    const QString& policy, bool httpFallback);

}  // namespace Coregui
