// The decisions of the preference panes that need no widget: the Network
// pane's input problems, the window's revert question, the limits of the
// typed numbers, and the placeholder form of a secret field.
//
// Thread rule: the texts and limits are pure and run anywhere; the secret
// field helpers touch widgets and run on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

class QLineEdit;

namespace Coregui {

// What the Network pane's validation looks at.
struct NetworkInput {
    bool manual = false;  // the provider list shows "Manual"
    bool useHttp = false;
    QString httpPort;
    bool useDrex = false;
    QString drexAddress, drexPort;
};

// The "Network: ..." problems of the input, one per entry, in the order the
// pane reports them; empty when the input can be saved.
QStringList networkErrors(const NetworkInput& input);

// The window's whole question for a pane's error message (its lines
// indented by three blanks); empty for a blank message.
QString preferencesQuestion(QString message);

// "fs.list.limit" from the field: a text that is no number counts as 0;
// limited to 1..99999.
int clampListLimit(QString text);
// "transfers.maxConcurrent" from the field: at most 9999; -1 (refused, not
// written) for an empty field, a text that is no number, and 0, which would
// stop every transfer for good.
int clampMaxConcurrent(QString text);
// A rate cap from its field: leading zeros dropped, limited to 1..99999;
// -1 for an empty field or a text that is no number (nothing is written).
int rateFieldValue(QString text);

// The mask a secret shows in lists and placeholders.
QString secretMask();
// Shows a stored secret as a placeholder only: the field stays empty and
// counts as unedited until the user types in it.
void showSecretPlaceholder(QLineEdit* field, bool secretSet);
// Whether the user typed in the field since its placeholder was shown.
bool secretEdited(const QLineEdit* field);
// The field's text when the user edited it, else the stored secret.
QString secretValue(const QLineEdit* field, const QString& stored);

}  // namespace Coregui
