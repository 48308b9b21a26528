/*
 * Lets the user tick remote folders in a tree and pick a direction, then writes both into the
 * wizard's sync task. updateWidgets loads the task's stored choice into the tree, the checkbox
 * delegate holds the ticked paths, isComplete reads them to enable Next, and validatePage turns
 * them into the task's remote selection. The direction travels as the combo box index in both
 * ways. With "choose later" the ticks are not read at all.
 */
#include "Sync2WizardPage.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLayout>
#include <QRadioButton>
#include <QTreeView>

#include "AccountPages.h"
#include "CheckboxItemDelegate.h"
#include "LocalText.h"
#include "NodeFileSystemModelDelegateTreeView.h"
#include "Registry.h"
#include "SyncModule.h"
#include "SyncSettingsDialog.h"
#include "SyncTask.h"
#include "WizardFlow.h"
#include "model/Account.h"
#include "model/ConnectionInfo.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/NodeFileSystemModel.h"
#include "model/Serializeable.h"
#include "model/SyncProperties.h"
#include "model/Utils.h"

namespace Coregui {

namespace {
// The warnings' text is elided to this width before it is asked about.
constexpr int kWarningElideWidth = 5000;
constexpr int kFormSpacing = 18;

const char* const kTreeStyle =
    "QTreeView::branch { background: transparent; }"
    "QTreeView::branch:has-children:!has-siblings:closed,QTreeView::branch:closed:has-children:has-siblings {"
    "       border-image: none;       image: url(:/images/stylesheet-branch-closed.png);}"
    "QTreeView::branch:open:has-children:!has-siblings,QTreeView::branch:open:has-children:has-siblings  {"
    "       border-image: none;       image: url(:/images/stylesheet-branch-open.png);}";

struct DirectionItem {
    const char* text;
    const char* data;
};
// The order is part of the stored data: updateWidgets selects an entry by the task's direction
// number, and validatePage stores the index back. Direction 1 shows "Remote to Local" and is saved
// as 1 again, so moving an entry would change what existing tasks mean.
const DirectionItem kDirections[] = {{"Two-Way", "bidi"}, {"Remote to Local", "pull"}, {"Local to Remote", "push"}};
}  // namespace

// The delegate gets no parent because the destructor deletes it by hand, once the tree has let go
// of it.
Sync2WizardPage::Sync2WizardPage(QWidget* parent)
    : MyWizardPage(false, parent), m_checkboxes(new common::CheckboxItemDelegate(nullptr)) {
    setTitle(localText("Sync Setup"));
    QWidget* form = loadWizardForm(QStringLiteral(":/forms/sync2wizard.ui"), this);
    localiseForm(form);
    setContentWidget(form);
    m_radios = groupRadios(form, this);
    m_tree = requireControl<QTreeView>(form, "_treeView");
    m_direction = requireControl<QComboBox>(form, "_directionCombo");
    if (form->layout()) form->layout()->setSpacing(kFormSpacing);
    for (const DirectionItem& item : kDirections)
        m_direction->addItem(localText(item.text), QString::fromLatin1(item.data));
    m_tree->setStyleSheet(QString::fromLatin1(kTreeStyle));
    connect(m_radios.first, &QRadioButton::clicked, this, &Sync2WizardPage::onRadio1Clicked);
    connect(m_radios.second, &QRadioButton::clicked, this, &Sync2WizardPage::onRadio2Clicked);
    // isComplete depends on both radio buttons and on the ticks, so a change to any of them makes
    // the wizard ask again.
    connect(m_radios.first, &QRadioButton::clicked, this, &QWizardPage::completeChanged);
    connect(m_radios.second, &QRadioButton::clicked, this, &QWizardPage::completeChanged);
    connect(m_checkboxes, &common::CheckboxItemDelegate::checkedPathsChanged, this, &QWizardPage::completeChanged);
}

// The tree still exists here, as child widgets are destroyed later by the base class. A view does
// not own its delegate or model, so both are detached first; otherwise the tree would keep a
// pointer to a deleted delegate.
Sync2WizardPage::~Sync2WizardPage() {
    m_tree->setItemDelegateForColumn(0, nullptr);
    m_tree->setModel(nullptr);
    delete m_checkboxes;
}

void Sync2WizardPage::onRadio1Clicked() { m_tree->setEnabled(true); }
void Sync2WizardPage::onRadio2Clicked() { m_tree->setEnabled(false); }

bool Sync2WizardPage::isComplete() const {
    if (m_radios.second->isChecked()) return true;
    return m_radios.first->isChecked() && !m_checkboxes->checkedPaths().isEmpty();
}

void Sync2WizardPage::updateWidgets() {
    // Taken when first needed, so that making the wizard never makes the
    // sync module.
    if (!m_module) m_module = Core::getSyncModule();
    // Without a task, an account or an initialised module, the tree stays as it is.
    if (!m_sync || !m_account || !m_module || !m_module->isInitialized()) return;
    tavelamirra::ConnectionInfo connection;
    try {
        connection = tavelamirra::ConnectionInfo::fromAccountDeferringSignOn(*m_account->properties());
    } catch (const Core::Exception& e) {
        // A node address the server named on another host is refused; the
        // page says so instead of listing folders there.
        Core::logError(QStringLiteral("The remote folders cannot be listed: %1").arg(e.toString()));
        setErrorText(e.message());
        return;
    }
    auto* model = new Core::NodeFileSystemModel(m_account, connection, m_account->name(), this);
    model->connectBusySignals(new Core::NodeFileSystemModelDelegateTreeView(m_tree, model));
    const auto properties = m_sync->properties();
    // The ticks come from the task before the tree gets the model, so the first painting already
    // shows the stored selection.
    m_checkboxes->setCheckedPaths(selectionPaths(properties->remoteSelection()));
    m_direction->setCurrentIndex(properties->direction());
    QAbstractItemModel* previous = m_tree->model();
    m_tree->setModel(model);
    m_tree->setItemDelegateForColumn(0, m_checkboxes);
    // The name takes the room the other column leaves: the view's own
    // stretch of its last section would halve it.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    if (model->columnCount() > 1) m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The old model goes only after the tree has switched to the new one, and from the event loop
    // rather than in the middle of this call.
    if (previous && previous != model) previous->deleteLater();
    m_model = model;
    updateGeometry();
    emit completeChanged();
}

bool Sync2WizardPage::validatePage() {
    if (!m_sync) return true;
    const auto properties = m_sync->properties();
    const auto utils = Core::getUtils();
    if (m_radios.first->isChecked()) {
        const QStringList checked = m_checkboxes->checkedPaths();
        const int direction = m_direction->currentIndex();
        const QStringList warnings = utils->checkFoldersExist(m_model, checked, direction);
        if (!warnings.isEmpty()) {
            QString joined;
            for (const QString& warning : warnings) joined += QStringLiteral("\n* %1").arg(warning);
            joined = QFontMetrics(font()).elidedText(joined, Qt::ElideRight, kWarningElideWidth);
            // Nothing has been written to the task yet, so answering No leaves it unchanged and
            // keeps the wizard on this page.
            if (!utils->confirm(localText("Warning:") + joined + localText("\n\nContinue?"), nullptr)) return false;
        }
        const QList<tavelamirra::RemoteSelection> selections =
            utils->remoteSelectionsFromChecked(m_model, checked, properties->remoteSelection());
        // Ticked paths that yield no selection keep the user here, and the task will not start by
        // itself.
        if (selections.isEmpty()) {
            properties->setAutoStart(false);
            return false;
        }
        properties->setRemoteSelection(selections);
        properties->setAutoStart(true);
        properties->setDirection(direction);
        return true;
    }
    // "Choose later" leaves the stored remote selection alone; only auto start and the direction
    // are written.
    properties->setAutoStart(false);
    properties->setDirection(m_direction->currentIndex());
    return true;
}

int Sync2WizardPage::nextId() const {
    WizardFlow flow;
    if (m_account) flow.packages = m_account->supportsPackages();
    return wizardNextId(kSync2Page, flow);
}

void Sync2WizardPage::reset() {
    // click() emits clicked, which setChecked() would not: that signal enables the tree again
    // through onRadio1Clicked and makes the wizard recheck Next.
    m_radios.first->click();
    MyWizardPage::reset();
}

}  // namespace Coregui

#include "moc_Sync2WizardPage.cpp"
