// Coregui::AddAccountWizard2: the account wizard, the only way a user
// creates an account, also the program's first-run set-up. Fourteen pages
// under fixed ids (WizardFlow.h) from the Welcome page to Finish; the
// graph between them lives in wizardNextId. The wizard holds the account,
// inbox task and sync task under construction and hands them to every page
// it enters. Its own Back button restarts the wizard (dropping the sign-on
// token) where going back one page would leave a half-made sign-on behind.
//
// Thread rule: GUI thread only; the one instance lives from its first use
// to shutdown (the window registry owns it).
#pragma once

#include <QWizard>

#include "MyWizardPage.h"

namespace Coregui {

class AddAccountWizard2 : public QWizard {
    Q_OBJECT
public:
    explicit AddAccountWizard2(QWidget* parent = nullptr);
    ~AddAccountWizard2() override;

    virtual WizardAccount account() const { return m_account; }
    virtual WizardInbox inboxTask() const { return m_inbox; }
    virtual WizardSync syncTask() const { return m_sync; }
    // Runs the wizard from the Welcome page (or the Account page) in a local
    // event loop until it ends: true when it was finished. A run asked for
    // while the wizard is open brings it forward and answers false.
    virtual bool run(bool showWelcome);
    virtual bool isShown() const;
    // Drops the three members and resets every page.
    virtual void reset();
    // The start of a run without showing the window, for a run through the
    // utilities' modal seam (the first-run set-up).
    void prepare(bool showWelcome);
    bool startedWithWelcome() const { return m_startedWithWelcome; }

protected:
    void initializePage(int id) override;
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onCancelled();
    void onCustomButtonClicked(int which);
    void onCurrentIdChanged(int id);

private:
    void dropToken();

    WizardAccount m_account;
    WizardInbox m_inbox;
    WizardSync m_sync;
    bool m_startedWithWelcome = false;
};

}  // namespace Coregui
