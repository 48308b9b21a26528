/*
 * Builds the General pane in code, fills its controls from the settings and writes them back on
 * save. The Ui half creates the widgets and sets their texts; the Coregui half loads, saves and
 * reports user edits through the changed signal. Refilling the texts also refills the two lists
 * and loses their selections, which is why the constructor and retranslate() both call
 * loadSettings() afterwards. List positions serve directly as the stored remove mode and logging
 * level, so the order of the entries is part of what is saved.
 */
#include "GeneralPrefWidget.h"

#include <QComboBox>
#include <QHBoxLayout>

#include "LocalText.h"
#include "Log.h"
#include "PrefPaneParts.h"
#include "PreferenceTexts.h"
#include "SendToSupport.h"
#include "Settings.h"
#include "model/CoreServices.h"
#include "widgets/TvQWidgets.h"

namespace Ui {

using namespace Coregui;
using namespace Tav::Gui;

// The sections are made with empty titles because retranslateUi sets the texts at the end. That
// call uses the control pointers without a null check, so it has to come after every control
// exists.
void GeneralPrefWidget::setupUi(QWidget* pane) {
    pane->setObjectName(QStringLiteral("GeneralPrefWidget"));
    _mainLayout = named(new QVBoxLayout(pane), "_mainLayout");
    _mainLayout->setSpacing(0);
    _mainLayout->setContentsMargins(0, 0, 0, 0);
    _contentWidget = named(new QWidget(pane), "_contentWidget");
    _contentLayout = named(new QVBoxLayout(_contentWidget), "_contentLayout");
    _mainLayout->addWidget(_contentWidget);

    _launchChk = named(new TvQCheckBox(_contentWidget), "_launchChk");
    _contentLayout->addWidget(_launchChk);

    PaneSection activity = makeSection<TvQLabel>(_contentWidget, _contentLayout, "_activityWindowGroup",
                                                 "_activityWindowTitleGroup", "_activityWindowTitle", QString());
    _activityWindowGroup = activity.group;
    _activityWindowTitleGroup = activity.titleGroup;
    _activityWindowTitle = activity.title;
    _openChk = named(new TvQCheckBox(_activityWindowGroup), "_openChk");
    _closeChk = named(new TvQCheckBox(_activityWindowGroup), "_closeChk");
    activity.content->addWidget(_openChk);
    activity.content->addWidget(_closeChk);
    auto* removeContainer = named(new QWidget(_activityWindowGroup), "removeContainer");
    auto* removeLayout = new QHBoxLayout(removeContainer);
    removeLayout->setContentsMargins(0, 0, 0, 0);
    _removeLbl = named(new TvQLabel(removeContainer), "_removeLbl");
    _removeCmb = named(new TvQComboBox(removeContainer), "_removeCmb");
    // The buddy makes the ampersand in the label's text work: Alt+R moves the focus to the list.
    _removeLbl->setBuddy(_removeCmb);
    removeLayout->addWidget(_removeLbl);
    removeLayout->addWidget(_removeCmb);
    removeLayout->addStretch();
    activity.content->addWidget(removeContainer);

    PaneSection logging = makeSection<TvQLabel>(_contentWidget, _contentLayout, "_loggingGroup", "_loggingTitleGroup",
                                                "_loggingTitle", QString());
    _loggingGroup = logging.group;
    _loggingTitleGroup = logging.titleGroup;
    _loggingTitle = logging.title;
    _logLevelLbl = named(new TvQLabel(_loggingGroup), "_logLevelLbl");
    _logLevelCmb = named(new TvQComboBox(_loggingGroup), "_logLevelCmb");
    _logLevelLbl->setBuddy(_logLevelCmb);
    row(logging.content, {_logLevelLbl, _logLevelCmb});

    PaneSection remote = makeSection<TvQLabel>(_contentWidget, _contentLayout, "_remoteItemsGroup",
                                               "_remoteItemsTitleGroup", "_remoteItemsTitle", QString());
    _remoteItemsGroup = remote.group;
    _remoteItemsTitleGroup = remote.titleGroup;
    _remoteItemsTitle = remote.title;
    _maxRemoteItemsLabel = named(new TvQLabel(_remoteItemsGroup), "_maxRemoteItemsLabel");
    _maxRemoteItemsFld = named(new TvQLineEdit(_remoteItemsGroup), "_maxRemoteItemsFld");
    _maxRemoteItemsFld->setMinimumSize(3, 0);
    _maxRemoteItemsFld->setMaximumWidth(80);
    _maxRemoteItemsFld->setBaseSize(50, 0);
    _maxRemoteRefreshLbl = named(new QLabel(_remoteItemsGroup), "_maxRemoteRefreshLbl");
    row(remote.content, {_maxRemoteItemsLabel, _maxRemoteItemsFld, _maxRemoteRefreshLbl});
    _contentLayout->addStretch();
    retranslateUi(pane);
}

// clear() and addItem() move the current index, but the pane listens to activated, which only a
// user's choice emits, so refilling the lists does not mark the pane as changed.
void GeneralPrefWidget::retranslateUi(QWidget* pane) {
    pane->setWindowTitle(QCoreApplication::translate("GeneralPrefWidget", "Form"));
    _launchChk->setText(QCoreApplication::translate("GeneralPrefWidget", "&Automatically launch when Windows starts"));
    _activityWindowTitle->setText(QCoreApplication::translate("GeneralPrefWidget", "Activity Window"));
    _openChk->setText(
        QCoreApplication::translate("GeneralPrefWidget", "&Open Transfers tab when an Inbox transfer is added"));
    _closeChk->setText(
        QCoreApplication::translate("GeneralPrefWidget", "&Close Activity window when all transfers are complete"));
    _removeLbl->setText(QCoreApplication::translate("GeneralPrefWidget", "&Remove transfer list items:"));
    // save() compares the position with Core::Settings::RemoveManual and RemoveOnComplete and
    // stores it as the mode, so these two entries must stay in the order of those constants.
    _removeCmb->clear();
    _removeCmb->addItem(QCoreApplication::translate("GeneralPrefWidget", "Manually"));
    _removeCmb->addItem(QCoreApplication::translate("GeneralPrefWidget", "Upon Successful Transfer"));
    _loggingTitle->setText(QCoreApplication::translate("GeneralPrefWidget", "Logging"));
    _logLevelLbl->setText(QCoreApplication::translate("GeneralPrefWidget", "Lo&gging Level:"));
    _logLevelCmb->clear();
    _logLevelCmb->addItem(QCoreApplication::translate("GeneralPrefWidget", "Info"));
    _logLevelCmb->addItem(QCoreApplication::translate("GeneralPrefWidget", "Debug"));
    _logLevelCmb->addItem(QCoreApplication::translate("GeneralPrefWidget", "Trace"));
    _remoteItemsTitle->setText(QCoreApplication::translate("GeneralPrefWidget", "Remote View"));
    _maxRemoteItemsLabel->setText(QCoreApplication::translate("GeneralPrefWidget", "Max remote view items:"));
    _maxRemoteItemsFld->setToolTip(QCoreApplication::translate("GeneralPrefWidget", "Maximum remote view items"));
    _maxRemoteItemsFld->setAccessibleName(
        QCoreApplication::translate("GeneralPrefWidget", "Maximum remote view items"));
    _maxRemoteRefreshLbl->setText(QCoreApplication::translate("GeneralPrefWidget", "* Refresh to apply."));
}

}  // namespace Ui

namespace Coregui {

namespace {

// Must equal the number of entries retranslateUi puts into _logLevelCmb, whose positions are the
// levels: 0, 1 and 2 are valid, and 3 stands for "not found" in save().
constexpr int kLevelCount = 3;  // Info, Debug, Trace

}  // namespace

GeneralPrefWidget::GeneralPrefWidget(QWidget* parent) : PreferencesWidget(parent) {
    setupUi(this);
    applyPaneBackground(_activityWindowTitleGroup);
    applyPaneBackground(_loggingTitleGroup);
    applyPaneBackground(_remoteItemsTitleGroup);
    _contentLayout->setContentsMargins(kPaneMarginLeft, kPaneMarginTop, kPaneMarginRight, kPaneMarginBottom);
    loadSettings();
    // Both stay hidden but keep their loaded values: a save before any
    // reload must not turn "transfers.openOnBegin" off.
    _openChk->hide();
    _closeChk->hide();
    // clicked, activated and textEdited come from the user only. The setChecked, setCurrentIndex
    // and setText calls of loadSettings() do not emit them, so a reload never reports an edit.
    connect(_launchChk, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    connect(_removeCmb, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
    connect(_logLevelCmb, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
    connect(_maxRemoteItemsFld, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
    layout()->update();
}

void GeneralPrefWidget::loadSettings() {
    _launchChk->setChecked(Core::Settings::getPlatformLaunchOnStart());
    // Closing depends on opening: with the first setting off, the second box is cleared and
    // disabled whatever is stored for it, and the next save() writes that false back.
    if (Core::Settings::getTransfersOpenOnBegin()) {
        _openChk->setChecked(true);
        _closeChk->setChecked(Core::Settings::getTransfersCloseOnComplete());
        _closeChk->setEnabled(true);
    } else {
        _openChk->setChecked(false);
        _closeChk->setChecked(false);
        _closeChk->setEnabled(false);
    }
    const int mode = Core::Settings::getTransfersRemoveMode();
    // "quit" has no entry: the list keeps what it shows.
    if (mode == Core::Settings::RemoveManual || mode == Core::Settings::RemoveOnComplete)
        _removeCmb->setCurrentIndex(mode);
    const int level = Core::logLevel();
    // A level of 5, for example, fails this test, is logged and shown as Info. A save() after that
    // stores 0, unless 0 is already the stored level.
    if (level >= 0 && level < kLevelCount) {
        _logLevelCmb->setCurrentIndex(level);
    } else {
        Core::logWarning(
            QStringLiteral("GeneralPrefWidget::loadSettings() loglevel %1 not found, using info.").arg(level));
        _logLevelCmb->setCurrentIndex(0);
    }
    _maxRemoteItemsFld->setText(QString::number(Core::Settings::getFsListLimit()));
}

// Reports success in every case; values that cannot be stored are skipped or adjusted one by one
// instead of stopping the save.
bool GeneralPrefWidget::save() {
    Core::Settings::setPlatformLaunchOnStart(_launchChk->isChecked());
    Core::Settings::setTransfersOpenOnBegin(_openChk->isChecked());
    Core::Settings::setTransfersCloseOnComplete(_closeChk->isChecked());
    const int mode = _removeCmb->currentIndex();
    // An index that matches neither mode, such as -1 for no selection, leaves the stored mode as
    // it is.
    if (mode == Core::Settings::RemoveManual || mode == Core::Settings::RemoveOnComplete)
        Core::Settings::setTransfersRemoveMode(mode);
    // Anything past the list is folded into kLevelCount, so one test catches it: 2 stays 2 and is
    // stored if it differs, 7 becomes 3 and is only logged, and -1 is caught by the second half of
    // the test.
    const int level = std::min(_logLevelCmb->currentIndex(), kLevelCount);
    if (level == kLevelCount || level < 0)
        Core::logWarning(QStringLiteral("GeneralPrefWidget::save() - Log level index not found."));
    else if (level != Core::Settings::getLoggingLevel())
        Core::Settings::setLoggingLevel(level);  // stores and tells the extension: only on a change
    // This pane sets no validator on the field, so free text can get here; clampListLimit turns it
    // into the number that is stored.
    Core::Settings::setFsListLimit(clampListLimit(_maxRemoteItemsFld->text()));
    return true;
}

// The order matters twice. loadSettings() restores the selections that retranslateUi has just
// reset, and the two localText() calls come after retranslateUi because it writes the same two
// labels and would overwrite them.
void GeneralPrefWidget::retranslate() {
    retranslateUi(this);
    loadSettings();
    _remoteItemsTitle->setText(localText("Remote View"));
    _maxRemoteItemsLabel->setText(localText("Max remote view items:"));
}

}  // namespace Coregui

#include "moc_GeneralPrefWidget.cpp"
