// How long the account wizard takes to build with its forms loaded at run
// time (QUiLoader), beside the same eight forms compiled by uic, in one
// run: the wizard whole, the forms through QUiLoader alone, and the forms
// through uic alone. Run with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QWidget>

#include <cstdio>
#include <functional>

#include "AddAccountWizard2.h"
#include "MyWizardPage.h"
#include "SetupResources.h"
#include "model/CoreServices.h"
#include "ui_account2wizard.h"
#include "ui_account2wizardsaml.h"
#include "ui_crateo1wizard.h"
#include "ui_crateo2wizard.h"
#include "ui_crateo3wizard.h"
#include "ui_sync1wizard.h"
#include "ui_sync2wizard.h"
#include "ui_wizarddialog.h"

namespace {

constexpr int kRounds = 30;

const char* const kForms[] = {":/forms/account2wizardsaml.ui", ":/forms/account2wizard.ui", ":/forms/crateo1wizard.ui",
                              ":/forms/crateo2wizard.ui",      ":/forms/crateo3wizard.ui",  ":/forms/sync1wizard.ui",
                              ":/forms/sync2wizard.ui",        ":/forms/wizarddialog.ui"};

template <class Ui>
void compiled(QWidget* parent) {
    auto* form = new QWidget(parent);
    Ui ui;
    ui.setupUi(form);
}

// Milliseconds per round.
double measure(const std::function<void()>& round) {
    round();  // the first round pays for the resources and the styles
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRounds; ++i) round();
    return timer.nsecsElapsed() / 1e6 / kRounds;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir home;
    Core::setPayloadFolder(home.path());
    Coregui::initSetupResources();

    const double wizard = measure([] { Coregui::AddAccountWizard2 w; });
    const double loaded = measure([] {
        QWidget parent;
        for (const char* path : kForms) Coregui::loadWizardForm(QString::fromLatin1(path), &parent);
    });
    const double uic = measure([] {
        QWidget parent;
        compiled<Ui::Account2WizardSaml>(&parent);
        compiled<Ui::Account2Wizard>(&parent);
        compiled<Ui::Crateo1Wizard>(&parent);
        compiled<Ui::Crateo2Wizard>(&parent);
        compiled<Ui::Crateo3Wizard>(&parent);
        compiled<Ui::Sync1Wizard>(&parent);
        compiled<Ui::Sync2Wizard>(&parent);
        compiled<Ui::WizardDialog>(&parent);
    });
    std::printf("wizard construction (forms by QUiLoader): %.2f ms\n", wizard);
    std::printf("the eight forms by QUiLoader:              %.2f ms\n", loaded);
    std::printf("the eight forms compiled by uic:           %.2f ms (reference)\n", uic);
    std::printf("wizard construction with uic forms (est.): %.2f ms; difference %.2f ms\n", wizard - loaded + uic,
                loaded - uic);
    return 0;
}
