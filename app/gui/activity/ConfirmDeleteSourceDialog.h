// Coregui::ConfirmDeleteSourceDialog: asks whether the source files of an
// upload are to be deleted, and offers to stop asking. Yes accepts; No and
// the close button reject.
//
// Thread rule: GUI thread only.
#pragma once

#include <QDialog>

class QCheckBox;
class QDialogButtonBox;

namespace Coregui {

class ConfirmDeleteSourceDialog : public QDialog {
    Q_OBJECT
public:
    explicit ConfirmDeleteSourceDialog(QWidget* parent = nullptr);

    // False once "Don't ask me again" is ticked.
    bool promptAgain() const;

    QCheckBox* alwaysCheck() const { return _alwaysCheck; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

private:
    QCheckBox* _alwaysCheck;
    QDialogButtonBox* m_buttons;
};

}  // namespace Coregui
