// The account wizard's first five pages: Welcome (0), the account's name and
// server (1), the choice between SAML and Basic sign-on (2), the user name
// and password (3), and the cloud storage of an Azure-hosted cloud account
// (4). Each writes what it collected into the wizard's account on Next.
//
// The method choice's single sign-on runs on a worker (SignInWorker.h): Next
// starts it and shows "Signing in..." with Next disabled, and the page moves
// on by itself once a token came back; a refusal stays on the page with its
// reason. Back and Cancel stay open meanwhile: a sign-in whose visit was left
// is dropped when it ends, and the token it stored for the account the
// wizard no longer holds is deleted.
//
// Thread rule: GUI thread only.
#pragma once

#include <QHash>

#include "MyWizardPage.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QStackedWidget;

namespace Coregui {

class WelcomeWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit WelcomeWizardPage(QWidget* parent = nullptr);
    int nextId() const override;
};

class AccountWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit AccountWizardPage(QWidget* parent = nullptr);
    // A new account on every entry.
    void setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) override;
    bool validatePage() override;
    int nextId() const override;

    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* addressEdit() const { return m_address; }

public slots:
    void reset() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_name;
    QLineEdit* m_address;
};

class Account2WizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit Account2WizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    int nextId() const override;
    void initializePage() override;
    void cleanupPage() override;
    // Not while a sign-in runs.
    bool isComplete() const override;
    // Whether this visit waits for its sign-in.
    bool isSigningIn() const { return m_signingIn != 0; }
    // Whether any sign-in the page started has not come back yet, this
    // visit's or one left behind.
    bool hasSignInRunning() const { return m_running > 0; }
    QString statusText() const;

public slots:
    void updateWidgets() override;
    void reset() override;
    void onSamlAuthRadioBtnClicked(bool checked);
    void onBasicAuthRadioBtnClicked(bool checked);

private:
    void enableCredentials(bool enabled);
    // Starts the sign-in of this visit on its worker.
    void startSignIn();
    // The sign-in started by that visit for that account came back.
    void onSignInDone(quint64 visit, const QString& accountId, const QString& token, const QString& reason);
    // A sign-in under way no longer counts; its end drops its token.
    void leaveVisit();
    void showSigningIn(bool signingIn);

    QLineEdit* m_user;
    QLineEdit* m_password;
    QRadioButton* m_saml;
    QRadioButton* m_basic;
    QLabel* m_status;
    // The visit whose sign-in runs (0: none) and the one that signed in.
    quint64 m_visit = 0;
    quint64 m_lastVisit = 0;
    quint64 m_signingIn = 0;
    quint64 m_signedIn = 0;
    // The last sign-in started for each account id, by visit: a sign-in
    // left behind keeps its token only when a later one for the same
    // account may still need it.
    QHash<QString, quint64> m_latestSignIn;
    int m_running = 0;
    bool m_watchingWizard = false;
};

class Account2BasicWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit Account2BasicWizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    int nextId() const override;

    QLineEdit* userEdit() const { return m_user; }
    QLineEdit* passwordEdit() const { return m_password; }

public slots:
    void reset() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLineEdit* m_user;
    QLineEdit* m_password;
};

class Account3StorageWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit Account3StorageWizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    // Writes the storage properties first, every time it is asked.
    int nextId() const override;

    virtual QString azureHost() const;
    virtual QString azureKey() const;
    virtual QString azurePath() const;
    virtual QString sasUrl() const;
    virtual QString sasPath() const;
    virtual QString storageTypeName() const;

public slots:
    void reset() override;
    virtual void onStorageTypeChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct StorageValues {
        QString host, password, path;
    };
    StorageValues storageValues() const;

    QComboBox* m_type;
    QStackedWidget* m_stack;
    QLineEdit* m_azureHost;
    QLineEdit* m_azureKey;
    QLineEdit* m_azurePath;
    QCheckBox* m_azurePageBlob;
    QLineEdit* m_sasUrl;
    QLineEdit* m_sasPath;
    QCheckBox* m_sasPageBlob;
};

// Localises the texts of a loaded form's labels, buttons and combo items.
void localiseForm(QWidget* form);

}  // namespace Coregui
