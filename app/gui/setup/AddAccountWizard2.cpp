#include "AddAccountWizard2.h"

#include <QWizardPage>

namespace Coregui {

AddAccountWizard2::AddAccountWizard2(QWidget* parent) : QWizard(parent) {
    setObjectName(QStringLiteral("AddAccountWizard2"));
    setWindowTitle(tr("Add Account"));
    addPage(new QWizardPage(this));
}

void AddAccountWizard2::prepare(int firstRun) {
    m_firstRun = firstRun != 0;
    restart();
}

int AddAccountWizard2::run(int firstRun) {
    prepare(firstRun);
    return exec();
}

}  // namespace Coregui
