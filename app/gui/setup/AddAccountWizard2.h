// Coregui::AddAccountWizard2: the wizard that sets up an account, also the
// program's first-run set-up. Least form: one page; its run answers what
// the modal run answers.
//
// Thread rule: main thread only.
#pragma once

#include <QWizard>

namespace Coregui {

class AddAccountWizard2 : public QWizard {
    Q_OBJECT
public:
    explicit AddAccountWizard2(QWidget* parent = nullptr);

    // Back to the first page, in the first-run set-up when firstRun is
    // non-zero; run() does this before it runs the wizard.
    void prepare(int firstRun);
    // Runs the wizard modally; firstRun non-zero for the first-run set-up.
    // The dialog's result (1 accepted, 0 cancelled).
    int run(int firstRun);
    bool isFirstRun() const { return m_firstRun; }

private:
    bool m_firstRun = false;
};

}  // namespace Coregui
