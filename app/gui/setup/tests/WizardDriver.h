// Drives the real account wizard with mouse clicks as a user would: fills
// each page it reaches from a script of the run and records the ids of the
// pages it passed.
#pragma once

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QWizard>
#include <QtTest/QTest>

#include <memory>
#include <vector>

#include "AccountPages.h"
#include "AddAccountWizard2.h"
#include "CheckboxItemDelegate.h"
#include "SetupFixture.h"
#include "Sync2WizardPage.h"
#include "WizardFlow.h"

// What the user enters on the way.
struct RunScript {
    QString name = QStringLiteral("Office");
    QString host = QStringLiteral("https://files.example");
    bool useSaml = false;  // on the method-choice page
    QStringList ticked = {QStringLiteral("/Documents")};
};

class WizardFixture : public SetupFixture {
protected:
    void SetUp() override {
        SetupFixture::SetUp();
        wizard = std::make_unique<Coregui::AddAccountWizard2>();
        QObject::connect(wizard.get(), &QWizard::currentIdChanged, [this](int id) { path.push_back(id); });
    }
    void TearDown() override {
        wizard.reset();
        SetupFixture::TearDown();
    }

    void start(bool welcome) {
        path.clear();
        wizard->prepare(welcome);
        if (path.empty()) path.push_back(wizard->currentId());
        ASSERT_TRUE(Tavela::Testing::showAndWait(wizard.get()));
    }
    template <class P>
    P* page(int id) const {
        return qobject_cast<P*>(wizard->page(id));
    }
    void click(QWizard::WizardButton which) { QTest::mouseClick(wizard->button(which), Qt::LeftButton); }
    void clickNext() { click(QWizard::NextButton); }
    void clickBack() { click(QWizard::CustomButton1); }
    bool reach(int id) {
        return waitFor([this, id] { return wizard->currentId() == id; });
    }
    void fillAccount(const RunScript& run) {
        auto* account = page<Coregui::AccountWizardPage>(Coregui::kAccountPage);
        type(account->nameEdit(), run.name);
        type(account->addressEdit(), run.host);
    }
    void fillLogin() {
        auto* login = page<Coregui::Account2BasicWizardPage>(Coregui::kAccount2BasicPage);
        type(login->userEdit(), QStringLiteral("alice"));
        type(login->passwordEdit(), QStringLiteral("secret-1"));
    }

    // Acts on the current page as the script says; false when the run ended
    // or the page did not move within its time.
    bool step(const RunScript& run) {
        const int id = wizard->currentId();
        switch (id) {
        case Coregui::kAccountPage: fillAccount(run); break;
        case Coregui::kAccount2Page: {
            QWidget* p = wizard->page(id);
            if (run.useSaml) {
                part<QRadioButton>(p, "_samlAuthRadioBtn")->setChecked(true);
            } else {
                type(part<QLineEdit>(p, "_userEdt"), QStringLiteral("alice"));
                type(part<QLineEdit>(p, "_passwordEdt"), QStringLiteral("secret-1"));
            }
            break;
        }
        case Coregui::kAccount2BasicPage: fillLogin(); break;
        case Coregui::kAccount3StoragePage: {
            QWidget* p = wizard->page(id);
            type(part<QLineEdit>(p, "_azureHostEdt"), QStringLiteral("acmestore"));
            type(part<QLineEdit>(p, "_azureKeyEdt"), QStringLiteral("key-1"));
            type(part<QLineEdit>(p, "_azurePathEdt"), QStringLiteral("/container"));
            break;
        }
        case Coregui::kVerifyingSsoPage:
        case Coregui::kVerifyingServicesPage:
        case Coregui::kVerifyingStoragePage:
            // The page moves on by itself.
            return waitFor([this, id] { return wizard->currentId() != id; });
        case Coregui::kSync2Page:
            page<Coregui::Sync2WizardPage>(id)->checkboxDelegate()->setCheckedPaths(run.ticked);
            break;
        case Coregui::kFinishPage: click(QWizard::FinishButton); return false;
        default: break;
        }
        clickNext();
        return waitFor([this, id] { return wizard->currentId() != id; }, 5000);
    }
    // A run to the method-choice page of a host offering single sign-on of
    // the type; false when the page was not reached.
    bool toMethodChoice(Core::SsoAdapter::HostType type,
                        const QString& host = QStringLiteral("https://files.example")) {
        sso->ssoHost = true;
        sso->hostType = type;
        sso->samlUrl = QStringLiteral("https://login.example/saml");
        start(false);
        RunScript run;
        run.host = host;
        return step(run) && reach(Coregui::kAccount2Page);
    }
    // Runs the script from the current page to the end (or a page that
    // keeps the user).
    void runThrough(const RunScript& run) {
        for (int i = 0; i < 30 && wizard->isVisible(); ++i)
            if (!step(run)) break;
    }

    std::unique_ptr<Coregui::AddAccountWizard2> wizard;
    std::vector<int> path;
};
