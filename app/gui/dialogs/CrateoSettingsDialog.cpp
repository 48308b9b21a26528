// The inbox settings dialog and its rules.
#include "CrateoSettingsDialog.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "CrateoInboxTask.h"
#include "DialogServices.h"
#include "GuiShow.h"
#include "PromptFrame.h"
#include "Settings.h"
#include "model/CoreServices.h"
#include "model/TaskProperties.h"
#include "qk/Localisation.h"

namespace Coregui {

namespace {

// Seconds between checks, in the order of the combo box entries. The two lists are tied by index
// alone, so an entry added, removed or moved in one needs the same change in the other.
constexpr int kIntervals[] = {60, 300, 900, 1800, 3600};
constexpr int kIntervalCount = int(sizeof(kIntervals) / sizeof(kIntervals[0]));
// Index 2 is 900 seconds, the "Every 15 Minutes" entry.
constexpr int kDefaultIntervalIndex = 2;
constexpr int kMaxPathLength = 520;

QString local(const char* key) { return QString::fromStdString(TVLOCAL::format("%s", key)); }

}  // namespace

// Only an exact match counts: 300 gives index 1, while 120, or the 0 that toInt() returns for a
// missing value, gives the default index 2. Saving the dialog then writes 900 in place of the old
// value.
int inboxIntervalIndex(int seconds) {
    for (int i = 0; i < kIntervalCount; ++i)
        if (kIntervals[i] == seconds) return i;
    return kDefaultIntervalIndex;
}

// The range check also covers the -1 that a combo box reports when nothing is selected; the result
// is then 900.
int inboxIntervalSeconds(int index) {
    return index >= 0 && index < kIntervalCount ? kIntervals[index] : kIntervals[kDefaultIntervalIndex];
}

// An empty result means that the folder is acceptable. A text of blanks alone counts as no folder;
// whether the folder exists is not looked at here.
QString inboxSettingsError(const QString& downloadDir) {
    if (!downloadDir.trimmed().isEmpty()) return QString();
    // The leading line break puts the reason on its own line below the introductory sentence it is
    // inserted into.
    const QString errors = local("\nNo download folder selected.");
    return QString::fromStdString(TVLOCAL::format("Inbox settings could not be saved due to the following errors: %s",
                                                  errors.toUtf8().constData()));
}

CrateoSettingsDialog::CrateoSettingsDialog(QWidget* parent) : QDialog(parent) {
    addCloseKey(this);
    setObjectName(QStringLiteral("CrateoSettingsDialog"));
    resize(493, 353);
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(0);
    outer->setContentsMargins(9, 9, 9, 11);

    m_contentFrame = new QFrame(this);
    m_contentFrame->setObjectName(QStringLiteral("_contentFrame"));
    m_contentFrame->setFrameShape(QFrame::StyledPanel);
    m_contentFrame->setStyleSheet(QStringLiteral("QFrame#_contentFrame{background-color:#FFFFFF}"));
    auto* content = new QVBoxLayout(m_contentFrame);
    content->setSpacing(0);

    auto* destinationLabel = new QLabel(tr("Download received packages to"), m_contentFrame);
    destinationLabel->setObjectName(QStringLiteral("_destinationLbl"));
    content->addWidget(destinationLabel);
    auto* destinationRow = new QHBoxLayout();
    destinationRow->setContentsMargins(0, 0, 0, 0);
    m_destination = new QLineEdit(m_contentFrame);
    m_destination->setObjectName(QStringLiteral("_destinationEdt"));
    // The path cannot be typed. It comes from loadFromTask or from the folder choice behind the
    // Change button.
    m_destination->setReadOnly(true);
    m_destination->setFocusPolicy(Qt::NoFocus);
    m_destination->setMinimumWidth(250);
    m_destination->setMaxLength(kMaxPathLength);
    m_destinationButton = new QPushButton(tr("Change"), m_contentFrame);
    m_destinationButton->setObjectName(QStringLiteral("_destinationBtn"));
    destinationLabel->setBuddy(m_destinationButton);
    destinationRow->addWidget(m_destination);
    destinationRow->addWidget(m_destinationButton);
    content->addLayout(destinationRow);

    // The box means the opposite of the stored setting: ticked stands for separatePackageFolders
    // being false. Both loadFromTask and the save slot negate it, and they must stay in step.
    m_overwrite = new QCheckBox(tr("Overwrite packages that have the same title"), m_contentFrame);
    m_overwrite->setObjectName(QStringLiteral("_separateFoldersChk"));
    m_skipOwner = new QCheckBox(tr("Do not download packages sent by me"), m_contentFrame);
    m_skipOwner->setObjectName(QStringLiteral("_skipOwnerChk"));
    m_skipOwner->setChecked(true);
    content->addWidget(m_overwrite);
    content->addWidget(m_skipOwner);

    // The label and the date share one container so that loadFromTask can hide the whole line with
    // a single call.
    m_startFromContainer = new QWidget(m_contentFrame);
    m_startFromContainer->setObjectName(QStringLiteral("_startFromContainer"));
    auto* startRow = new QHBoxLayout(m_startFromContainer);
    auto* startLabel = new QLabel(tr("Packages are downloaded from:"), m_startFromContainer);
    startLabel->setObjectName(QStringLiteral("_startFromLbl"));
    m_startFromDate = new QLabel(tr("Date"), m_startFromContainer);
    m_startFromDate->setObjectName(QStringLiteral("_startFromDate"));
    startRow->addWidget(startLabel);
    startRow->addWidget(m_startFromDate);
    startRow->addStretch();
    content->addWidget(m_startFromContainer);

    auto* intervalLabel = new QLabel(tr("Check for new packages"), m_contentFrame);
    intervalLabel->setObjectName(QStringLiteral("_checkIntervalLbl"));
    content->addWidget(intervalLabel);
    auto* intervalRow = new QHBoxLayout();
    m_interval = new QComboBox(m_contentFrame);
    m_interval->setObjectName(QStringLiteral("_checkIntervalCb"));
    m_interval->setMinimumWidth(130);
    // The position of each entry is its index in kIntervals: "Every Minute" is 0 and stands for 60
    // seconds, "Every Hour" is 4 and stands for 3600.
    m_interval->addItems(
        {tr("Every Minute"), tr("Every 5 Minutes"), tr("Every 15 Minutes"), tr("Every 30 Minutes"), tr("Every Hour")});
    intervalLabel->setBuddy(m_interval);
    intervalRow->addWidget(m_interval);
    intervalRow->addStretch();
    content->addLayout(intervalRow);
    content->addStretch();
    outer->addWidget(m_contentFrame);

    m_save = new QPushButton(tr("OK"), this);
    m_save->setObjectName(QStringLiteral("_saveBtn"));
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("_cancelBtn"));
    outer->addLayout(okCancelRow(m_save, m_cancel, 6, QMargins(0, 8, 0, 8)));

    setWindowIcon(Prompt::applicationWindowIcon());
    setTitle();
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(m_save, &QPushButton::clicked, this, &CrateoSettingsDialog::onSaveButtonClicked);
    connect(m_cancel, &QPushButton::clicked, this, &CrateoSettingsDialog::onCancelButtonClicked);
    connect(m_destinationButton, &QPushButton::clicked, this, &CrateoSettingsDialog::onFolderBrowseClicked);
    // No task is set yet at this point, so this call just disables the content frame until setTask
    // brings one. OK and Cancel lie outside the frame and stay usable.
    loadFromTask();
}

void CrateoSettingsDialog::setTitle() {
    setWindowTitle(QString::fromStdString(
        TVLOCAL::format("Packages - %s", QCoreApplication::applicationName().toUtf8().constData())));
}

int CrateoSettingsDialog::exec() {
    Core::logInfo(QStringLiteral("CrateoSettingsDialog::exec()"));
    // Without a task there is nothing to edit, so the window is not shown and the caller gets 0,
    // the same value as QDialog::Rejected.
    if (!m_task) {
        Core::logWarning(QStringLiteral("CrateoSettingsDialog - task is NULL."));
        return 0;
    }
    setResult(0);
    showAndRaise(this);
    return QDialog::exec();
}

// The fields are reloaded at once, which discards edits not yet saved. Passing null disables the
// content frame.
void CrateoSettingsDialog::setTask(std::shared_ptr<Core::CrateoInboxTask> task) {
    m_task = std::move(task);
    setTitle();
    loadFromTask();
}

void CrateoSettingsDialog::loadFromTask() {
    const auto props = m_task ? m_task->properties() : nullptr;
    m_contentFrame->setEnabled(props != nullptr);
    // The fields keep what they showed before; the disabled frame prevents changes to them.
    if (!props) return;
    m_destination->setText(QDir::toNativeSeparators(props->downloadDir()));
    m_skipOwner->setChecked(props->skipOwnerPackages());
    m_overwrite->setChecked(!props->separatePackageFolders());
    m_interval->setCurrentIndex(inboxIntervalIndex(props->value(QStringLiteral("check_interval_seconds")).toInt()));
    const qint64 from = props->startFrom();
    // A negative start time means that there is no date to show, and the line is hidden. Zero is a
    // valid time, the start of the epoch in milliseconds, and is shown as a date.
    m_startFromContainer->setVisible(from >= 0);
    if (from >= 0)
        m_startFromDate->setText(QDateTime::fromMSecsSinceEpoch(from).toLocalTime().date().toString(Qt::TextDate));
}

void CrateoSettingsDialog::onFolderBrowseClicked() {
    // Only the line edit is handed over. The task's own folder changes no earlier than
    // onSaveButtonClicked, so Cancel still discards the choice.
    chooseFolderInto(m_destination, local("The download folder is not empty. Do you want to continue?"), this);
}

// The message is shown here, so the caller only has to return, and the dialog stays open for the
// user to pick a folder.
bool CrateoSettingsDialog::validate() {
    const QString error = inboxSettingsError(m_destination->text());
    if (error.isEmpty()) return true;
    dialogServices().showMessage(error, QMessageBox::Warning, this);
    return false;
}

void CrateoSettingsDialog::onSaveButtonClicked() {
    const auto props = m_task ? m_task->properties() : nullptr;
    // With no task or no properties there is nowhere to write, so OK ends the dialog as Cancel
    // does.
    if (!props) {
        reject();
        return;
    }
    if (!validate()) return;
    // Checked on a copy first: a set the task would refuse is not left half
    // written in the task.
    Core::CrateoInboxProperties candidate(props->values());
    // The same function fills the copy and then the task's properties, so the values checked are
    // the values written. The copy starts from all current values, which lets settings that this
    // dialog does not show take part in the check.
    const auto write = [this](Core::CrateoInboxProperties& p) {
        p.setCheckIntervalSeconds(inboxIntervalSeconds(m_interval->currentIndex()));
        p.setDownloadDir(m_destination->text());
        p.setSkipOwnerPackages(m_skipOwner->isChecked());
        p.setSeparatePackageFolders(!m_overwrite->isChecked());
    };
    write(candidate);
    const QString error = candidate.validate();
    if (!error.isEmpty()) {
        Core::logError(error);
        // At this point only the copy has been changed. The task keeps its old settings, and the
        // caller sees a rejected dialog.
        reject();
        return;
    }
    // The checked values now go into the task's own properties, before accept() ends the dialog,
    // so a caller that sees it accepted finds them in place.
    write(*props);
    accept();
}

void CrateoSettingsDialog::onCancelButtonClicked() { reject(); }

void CrateoSettingsDialog::closeEvent(QCloseEvent* event) { hideInsteadOfClosing(this, event); }

}  // namespace Coregui

#include "moc_CrateoSettingsDialog.cpp"
