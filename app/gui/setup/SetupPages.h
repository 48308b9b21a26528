// The account wizard's set-up pages after the verification: the inbox's
// download folder (8), where its packages start (9) and how often it checks
// (10), the sync task's local folder (11), and the Finish page (13) that
// hands the account and its tasks to the application. The remote folders
// of the sync task (12) are in Sync2WizardPage.h.
//
// Thread rule: GUI thread only.
#pragma once

#include "MyWizardPage.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace Coregui {

// Whether the folder holds anything a user would miss: files, folders and
// drives that are neither hidden (dot-files) nor system entries (sockets,
// devices, FIFOs). A folder that does not exist holds nothing.
bool folderHasVisibleEntries(const QString& path);

// The two radio buttons of a set-up form, in one button group of the page.
struct RadioPair {
    QRadioButton* first = nullptr;
    QRadioButton* second = nullptr;
};

// Crateo1 and Sync1: a folder, "Change..." to choose another, and "not
// now", which sets the page's skip flag.
class FolderChoicePage : public MyWizardPage {
    Q_OBJECT
public:
    FolderChoicePage(const QString& formPath, QWidget* parent);

    QLineEdit* folderEdit() const { return m_edit; }
    QRadioButton* radio1() const { return m_radios.first; }
    QRadioButton* radio2() const { return m_radios.second; }

public slots:
    virtual void onRadio1Clicked();
    virtual void onRadio2Clicked();
    virtual void onBrowseClicked();
    void reset() override;

protected:
    // Asks about a folder that is not empty; false when the user says No.
    bool folderAccepted(QWidget* questionParent);

    QLineEdit* m_edit;
    QPushButton* m_browse;
    RadioPair m_radios;
};

class Crateo1WizardPage : public FolderChoicePage {
    Q_OBJECT
public:
    explicit Crateo1WizardPage(QWidget* parent = nullptr);
    // A new inbox task on every entry.
    void setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) override;
    void updateWidgets() override;
    bool validatePage() override;
    int nextId() const override;
};

// Crateo2 and Crateo3: a choice in a combo box, or the other radio button.
class ComboChoicePage : public MyWizardPage {
    Q_OBJECT
public:
    ComboChoicePage(const QString& formPath, const char* comboName, int defaultIndex, QWidget* parent);

    QComboBox* combo() const { return m_combo; }
    QRadioButton* radio1() const { return m_radios.first; }
    QRadioButton* radio2() const { return m_radios.second; }
    // Every entry starts from the defaults.
    void updateWidgets() override;

public slots:
    virtual void onRadio1Clicked();
    virtual void onRadio2Clicked();
    void reset() override;

protected:
    QComboBox* m_combo;
    RadioPair m_radios;
    const int m_defaultIndex;
};

class Crateo2WizardPage : public ComboChoicePage {
    Q_OBJECT
public:
    explicit Crateo2WizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    int nextId() const override;
};

class Crateo3WizardPage : public ComboChoicePage {
    Q_OBJECT
public:
    explicit Crateo3WizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    int nextId() const override;
};

class Sync1WizardPage : public FolderChoicePage {
    Q_OBJECT
public:
    explicit Sync1WizardPage(QWidget* parent = nullptr);
    // A new sync task on every entry.
    void setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) override;
    void updateWidgets() override;
    bool validatePage() override;
    int nextId() const override;
};

class FinishWizardPage : public MyWizardPage {
    Q_OBJECT
public:
    explicit FinishWizardPage(QWidget* parent = nullptr);
    bool validatePage() override;
    int nextId() const override;
};

// The two radio buttons of the form, grouped under the page.
RadioPair groupRadios(QWidget* form, QWidget* page);

}  // namespace Coregui
