// The account wizard's first five pages: Welcome (0), the account's name and
// server (1), the choice between SAML and Basic sign-on (2), the user name
// and password (3), and the cloud storage of an Azure-hosted cloud account
// (4). Each writes what it collected into the wizard's account on Next.
//
// Thread rule: GUI thread only.
#pragma once

#include "MyWizardPage.h"

class QAbstractButton;
class QComboBox;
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

public slots:
    void updateWidgets() override;
    void reset() override;
    void onSamlAuthRadioBtnClicked(bool checked);
    void onBasicAuthRadioBtnClicked(bool checked);

private:
    void enableCredentials(bool enabled);

    QLineEdit* m_user;
    QLineEdit* m_password;
    QRadioButton* m_saml;
    QRadioButton* m_basic;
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
