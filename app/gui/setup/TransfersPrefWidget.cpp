/*
 * Builds the preferences pane for downloads, the transfer queue, retries, sync interval and
 * uploads, and moves its values between the widgets and the stored settings. setupUi creates the
 * widgets and retranslateUi gives them their texts; the constructor then adds validators, loads
 * the settings and only afterwards connects the change signals. save writes the fields to the
 * settings and the sync module's properties, then hands the resulting limit to the running
 * transfer and sync queues. Time units are stored as combo box indexes, so the order of the unit
 * entries matters to both loading and saving.
 */
#include "TransfersPrefWidget.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QGridLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "FeatureManager.h"
#include "GlobalProperties.h"
#include "PrefPaneParts.h"
#include "PreferenceTexts.h"
#include "Registry.h"
#include "SendToSupport.h"
#include "ServiceContainer.h"
#include "Settings.h"
#include "SyncModule.h"
#include "SyncQueueManager.h"
#include "model/CoreServices.h"
#include "model/Utils.h"
#include "transfers/TransferManager.h"
#include "widgets/TvQWidgets.h"

namespace Ui {

using namespace Coregui;
using namespace Tav::Gui;

// Only creates and arranges widgets; no setting is read here. Sections stack from top to bottom in
// the order they are made, and the members kept from each section are those that the constructor
// and retranslateUi need later.
void TransfersPrefWidget::setupUi(QWidget* pane) {
    pane->setObjectName(QStringLiteral("TransfersPrefWidget"));
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = named(new QWidget(pane), "_contentWidget");
    outer->addWidget(content);
    _contentLayout = named(new QVBoxLayout(content), "_contentLayout");

    PaneSection downloads = makeSection<TvQLabel>(content, _contentLayout, "_downloadsGroup", "_downloadsTitleGroup",
                                                  "_downloadsTitle", QString());
    _downloadsTitleGroup = downloads.titleGroup;
    _downloadsTitle = downloads.title;
    // Both radio buttons have the section's group as their parent. Qt makes sibling radio buttons
    // exclusive, so checking one unchecks the other without a button group.
    _autoSaveBtn = named(new TvQRadioButton(downloads.group), "_autoSaveBtn");
    downloads.content->addWidget(_autoSaveBtn);
    _folderFld = named(new TvQLineEdit(downloads.group), "_folderFld");
    _folderBrowseBtn = named(new TvQPushButton(downloads.group), "_folderBrowseBtn");
    auto* folderRow = new QHBoxLayout();
    folderRow->addWidget(_folderFld);
    folderRow->addWidget(_folderBrowseBtn);
    downloads.content->addLayout(folderRow);
    _promptSaveBtn = named(new TvQRadioButton(downloads.group), "_promptSaveBtn");
    downloads.content->addWidget(_promptSaveBtn);

    PaneSection queue =
        makeSection<TvQLabel>(content, _contentLayout, "_queueGroup", "_queueTitleGroup", "_queueTitle", QString());
    _queueTitleGroup = queue.titleGroup;
    _queueTitle = queue.title;
    _enableQueueChk = named(new TvQCheckBox(queue.group), "_enableQueueChk");
    queue.content->addWidget(_enableQueueChk);
    _concurrentLbl = named(new TvQLabel(queue.group), "_concurrentLbl");
    _maxConcurrentFld = named(new TvQLineEdit(queue.group), "_maxConcurrentFld");
    _maxConcurrentFld->setMinimumSize(3, 0);
    _maxConcurrentFld->setMaximumWidth(80);
    _maxConcurrentFld->setBaseSize(50, 0);
    // The buddy gives the label's "&" shortcut a target: the key moves the focus to the field. The
    // other labels with buddies below work the same way.
    _concurrentLbl->setBuddy(_maxConcurrentFld);
    row(queue.content, {_concurrentLbl, _maxConcurrentFld});

    PaneSection retry =
        makeSection<TvQLabel>(content, _contentLayout, "_retryGroup", "_retryTitleGroup", "_retryTitle", QString());
    _retryTitleGroup = retry.titleGroup;
    _retryTitle = retry.title;
    _retryChk = named(new TvQCheckBox(retry.group), "_retryChk");
    retry.content->addWidget(_retryChk);
    auto* grid = new QGridLayout();
    _attemptsLbl = named(new TvQLabel(retry.group), "_attemptsLbl");
    _attemptsFld = named(new TvQLineEdit(retry.group), "_attemptsFld");
    _attemptsUnitLbl = named(new TvQLabel(retry.group), "_attemptsUnitLbl");
    _intervalLbl = named(new TvQLabel(retry.group), "_intervalLbl");
    _intervalFld = named(new TvQLineEdit(retry.group), "_intervalFld");
    _intervalUnitCmb = named(new TvQComboBox(retry.group), "_intervalUnitCmb");
    _attemptsFld->setMaximumWidth(80);
    _intervalFld->setMaximumWidth(80);
    _attemptsLbl->setBuddy(_attemptsFld);
    _intervalLbl->setBuddy(_intervalFld);
    grid->addWidget(_attemptsLbl, 0, 0);
    grid->addWidget(_attemptsFld, 0, 1);
    grid->addWidget(_attemptsUnitLbl, 0, 2);
    grid->addWidget(_intervalLbl, 1, 0);
    grid->addWidget(_intervalFld, 1, 1);
    grid->addWidget(_intervalUnitCmb, 1, 2);
    // The empty fourth column takes the spare width, so labels, fields and units stay together on
    // the left.
    grid->setColumnStretch(3, 1);
    retry.content->addLayout(grid);
    _intervalDescriptionLbl = named(new TvQLabel(retry.group), "_intervalDescriptionLbl");
    _intervalDescriptionLbl->setWordWrap(true);
    _intervalDescriptionLbl->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    retry.content->addWidget(_intervalDescriptionLbl);
    chainTabOrder({_retryChk, _attemptsFld, _intervalFld, _intervalUnitCmb});

    PaneSection sync =
        makeSection<TvQLabel>(content, _contentLayout, "_syncPanel", "_syncTitleGroup", "_syncTitle", QString());
    // The whole panel is kept, not just its title, because the constructor hides it when the base
    // feature is missing. The uploads panel below is kept for a similar reason.
    _syncPanel = sync.group;
    _syncTitleGroup = sync.titleGroup;
    _syncTitle = sync.title;
    _syncIntervalLbl = named(new QLabel(_syncPanel), "_syncIntervalLbl");
    _syncInterval = named(new QLineEdit(_syncPanel), "_syncInterval");
    _syncInterval->setMaximumWidth(80);
    _syncIntervalUnit = named(new QComboBox(_syncPanel), "_syncIntervalUnit");
    _syncIntervalLbl->setBuddy(_syncInterval);
    row(sync.content, {_syncIntervalLbl, _syncInterval, _syncIntervalUnit});

    PaneSection uploads = makeSection<TvQLabel>(content, _contentLayout, "_uploadsPanel", "_uploadsTitleGroup",
                                                "_uploadsTitle", QString());
    _uploadsPanel = uploads.group;
    _uploadsTitleGroup = uploads.titleGroup;
    _uploadsTitle = uploads.title;
    _removeUploadChk = named(new TvQCheckBox(_uploadsPanel), "_removeUploadChk");
    uploads.content->addWidget(_removeUploadChk);
    // Spare height collects below the last section instead of being spread between them.
    _contentLayout->addStretch();
    // Has to come last: it sets texts on widgets from every section and fills both unit boxes.
    retranslateUi(pane);
}

// Can run again on a live pane, but it empties the unit boxes and so loses their selection. A
// caller must then load the settings again, as retranslate does.
void TransfersPrefWidget::retranslateUi(QWidget* pane) {
    const char* context = "TransfersPrefWidget";
    pane->setWindowTitle(QCoreApplication::translate(context, "Form"));
    _downloadsTitle->setText(QCoreApplication::translate(context, "Downloads"));
    _autoSaveBtn->setText(QCoreApplication::translate(context, "&Save downloaded files to:"));
    _folderBrowseBtn->setText(QCoreApplication::translate(context, "&Browse"));
    _promptSaveBtn->setText(QCoreApplication::translate(context, "&Always ask me where to save downloaded files."));
    _queueTitle->setText(QCoreApplication::translate(context, "Queue"));
    _enableQueueChk->setText(QCoreApplication::translate(context, "&Enable queuing"));
    _concurrentLbl->setText(QCoreApplication::translate(context, "&Maximum concurrent transfers:"));
    _retryTitle->setText(QCoreApplication::translate(context, "Retry"));
    _retryChk->setText(QCoreApplication::translate(context, "Automatically &retry failed transfers"));
    _attemptsLbl->setText(QCoreApplication::translate(context, "A&ttempts:"));
    _attemptsUnitLbl->setText(QCoreApplication::translate(context, "time(s)"));
    _intervalLbl->setText(QCoreApplication::translate(context, "&Interval:"));
    _intervalDescriptionLbl->setText(QCoreApplication::translate(
        context,
        "The interval specifies an amount of time that will elapse between each attempt to retry a failed transfer."));
    _syncTitle->setText(QCoreApplication::translate(context, "Sync"));
    _syncIntervalLbl->setText(QCoreApplication::translate(context, "I&nterval:"));
    _uploadsTitle->setText(QCoreApplication::translate(context, "Uploads"));
    _removeUploadChk->setText(QCoreApplication::translate(context, "Always prompt on delete"));
    // The cast gives both list elements one type, which the loop needs to deduce its list.
    for (QComboBox* units : {static_cast<QComboBox*>(_intervalUnitCmb), _syncIntervalUnit}) {
        units->clear();
        // The index is the stored unit: 0 for seconds, 1 for minutes, 2 for hours. save writes
        // currentIndex and loadSettings selects by it, so another order would turn a saved 5
        // minutes into 5 of something else.
        units->addItem(QCoreApplication::translate(context, "seconds"));
        units->addItem(QCoreApplication::translate(context, "minutes"));
        units->addItem(QCoreApplication::translate(context, "hours"));
    }
}

}  // namespace Ui

namespace Coregui {

namespace {

// Accepts 1 to 99 without a leading zero: 7 and 42 pass, while 0, 07 and 100 cannot be typed. A
// field can still be left empty during editing, so save checks the number again. The sync interval
// uses this pattern too.
const char kRetryPattern[] = "[1-9]\\d{0,1}";
// 0 concurrent transfers would stop the queue for good: refused.
const char kConcurrentPattern[] = "[1-9]\\d{0,3}";

// The parent owns the validator; a line edit given one does not take it over.
QRegularExpressionValidator* validator(const char* pattern, QObject* parent) {
    return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(pattern)), parent);
}

// Checks the registration before resolving, so a program without a feature manager simply counts
// as not having the feature.
bool hasBaseFeature() {
    using Tavela::Foundation::ServiceLocator;
    if (!ServiceLocator::isRegistered<Didez::FeatureManager>()) return false;
    const auto features = ServiceLocator::resolveNamed<Didez::FeatureManager>();
    return features && features->has(Didez::FeatureManager::kBaseFeature);
}

// Null when there is no sync module or it has no properties. loadSettings and save then pass over
// the sync interval and still handle everything else.
tavelamirra::GlobalProperties* syncProperties() {
    if (!Core::hasSyncModule()) return nullptr;
    const auto module = Core::getSyncModule();
    return module ? module->properties() : nullptr;
}

}  // namespace

// The order matters: setupUi must create the fields before they get validators, and loadSettings
// runs before the connections so that filling the pane does not report a change.
TransfersPrefWidget::TransfersPrefWidget(QWidget* parent)
    : PreferencesWidget(parent),
      m_retryValidator(validator(kRetryPattern, this)),
      m_concurrentValidator(validator(kConcurrentPattern, this)),
      m_syncValidator(validator(kRetryPattern, this)) {
    const bool syncInUse = hasBaseFeature();
    setupUi(this);
    _attemptsFld->setValidator(m_retryValidator);
    _intervalFld->setValidator(m_retryValidator);
    _maxConcurrentFld->setValidator(m_concurrentValidator);
    _syncInterval->setValidator(m_syncValidator);
    for (QWidget* group : {_downloadsTitleGroup, _queueTitleGroup, _retryTitleGroup, _syncTitleGroup})
        applyPaneBackground(group);
    // The uploads section depends on its own setting, separate from the base feature that decides
    // about the sync section.
    if (Core::Settings::getTransfersDeleteSourceEnabled())
        applyPaneBackground(_uploadsTitleGroup);
    else
        _uploadsPanel->hide();
    _contentLayout->setContentsMargins(kPaneMarginLeft, kPaneMarginTop, kPaneMarginRight, kPaneMarginBottom);
    loadSettings();
    // Read-only stops typing, not setText, so the browse button and loadSettings can still fill
    // the field.
    _folderFld->setReadOnly(true);

    connect(_folderBrowseBtn, &QPushButton::clicked, this, &TransfersPrefWidget::onFolderBrowseClicked);
    connect(_autoSaveBtn, &QRadioButton::toggled, this, &TransfersPrefWidget::onAutoSaveToggled);
    connect(_promptSaveBtn, &QRadioButton::toggled, this, &TransfersPrefWidget::onPromptSaveToggled);
    connect(_retryChk, &QCheckBox::toggled, this, &TransfersPrefWidget::onRetryCheckToggled);
    connect(_enableQueueChk, &QCheckBox::toggled, this, &TransfersPrefWidget::onQueueCheckToggled);
    // toggled fires for the button switched off as well as the one switched on, so one switch
    // emits changed twice. Listeners must cope with repeats.
    connect(_autoSaveBtn, &QRadioButton::toggled, this, &PreferencesWidget::changed);
    connect(_promptSaveBtn, &QRadioButton::toggled, this, &PreferencesWidget::changed);
    // A folder picked with the browse button counts although the field is
    // read-only.
    connect(_folderFld, &QLineEdit::textChanged, this, &PreferencesWidget::changed);
    // textEdited, like clicked and activated below, fires for user input only. Values set by
    // loadSettings during a later retranslate therefore do not count as changes through these
    // connections.
    for (QLineEdit* field : {_intervalFld, _attemptsFld, _maxConcurrentFld})
        connect(field, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
    connect(_retryChk, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    connect(_enableQueueChk, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    connect(_intervalUnitCmb, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
    // With the base feature the sync interval and its unit report changes; without it their panel
    // is hidden.
    if (syncInUse) {
        connect(_syncInterval, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
        connect(_syncIntervalUnit, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
        connect(_removeUploadChk, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    } else {
        _syncPanel->hide();
    }
}

// Also called by retranslate, when the signals are already connected. It must not rely on the
// toggle slots: in the constructor they are not connected yet, and setChecked emits nothing if the
// state stays the same. Hence the enabled states are set directly here.
void TransfersPrefWidget::loadSettings() {
    const bool prompt = Core::Settings::getDownloadsPromptForDir();
    (prompt ? static_cast<QRadioButton*>(_promptSaveBtn) : _autoSaveBtn)->setChecked(true);
    _folderFld->setEnabled(!prompt);
    _folderBrowseBtn->setEnabled(!prompt);
    _folderFld->setText(QDir::toNativeSeparators(Core::Settings::getDownloadsDefaultDir()));

    _retryChk->setChecked(Core::Settings::getRetryEnable());
    // Called by hand so that the retry fields match the check box even when setChecked changed
    // nothing.
    onRetryCheckToggled(_retryChk->isChecked());
    _attemptsFld->setText(QString::number(Core::Settings::getRetryAttempts()));
    _intervalFld->setText(QString::number(Core::Settings::getRetryInterval()));
    _intervalUnitCmb->setCurrentIndex(Core::Settings::getRetryUnit());

    _enableQueueChk->setChecked(Core::Settings::getTransfersQueue());
    onQueueCheckToggled(_enableQueueChk->isChecked());
    _maxConcurrentFld->setText(QString::number(Core::Settings::getTransfersMaxConcurrent()));

    if (tavelamirra::GlobalProperties* properties = syncProperties()) {
        // The interval is kept in milliseconds, with the unit beside it. The number shown is
        // converted with the same unit that the combo box then selects, so the two must be read
        // together.
        const int unit = static_cast<int>(properties->sessionRestartIntervalUnit());
        _syncInterval->setText(
            QString::number(tavelamirra::msecsToIntervalUnits(properties->sessionRestartIntervalMs(), unit)));
        _syncIntervalUnit->setCurrentIndex(unit);
    }
    _removeUploadChk->setChecked(Core::Settings::getTransfersPromptOnDeleteSource());
}

// The dialog opens at the stored folder, not at one picked a moment ago and not yet saved. An
// empty answer leaves the field alone; a new folder reaches the settings only through save.
void TransfersPrefWidget::onFolderBrowseClicked() {
    const QString folder = Core::getUtils()->chooseFolder(Core::Settings::getDownloadsDefaultDir(), this);
    if (!folder.isEmpty()) _folderFld->setText(QDir::toNativeSeparators(folder));
}

// A switch calls both toggle slots, one with false and one with true. Each ignores false, so only
// the newly chosen button decides whether the folder controls are enabled, whatever the order of
// the signals.
void TransfersPrefWidget::onAutoSaveToggled(bool on) {
    if (!on) return;
    _folderFld->setEnabled(true);
    _folderBrowseBtn->setEnabled(true);
}

void TransfersPrefWidget::onPromptSaveToggled(bool on) {
    if (!on) return;
    _folderFld->setEnabled(false);
    _folderBrowseBtn->setEnabled(false);
}

void TransfersPrefWidget::onQueueCheckToggled(bool on) {
    _concurrentLbl->setEnabled(on);
    _maxConcurrentFld->setEnabled(on);
}

// The list type is spelled out because the widgets have different classes and no common type could
// be deduced.
void TransfersPrefWidget::onRetryCheckToggled(bool on) {
    for (QWidget* w : std::initializer_list<QWidget*>{_attemptsLbl, _attemptsFld, _attemptsUnitLbl, _intervalLbl,
                                                      _intervalDescriptionLbl, _intervalFld, _intervalUnitCmb})
        w->setEnabled(on);
}

// Works in two steps: first the fields go to the settings, then the queues are updated from the
// settings rather than from the fields. A refused entry thus never reaches a queue. The folder is
// converted back from the native separators that loadSettings put in.
bool TransfersPrefWidget::save() {
    Core::Settings::setDownloadsDefaultDir(QDir::fromNativeSeparators(_folderFld->text()));
    Core::Settings::setDownloadsPromptForDir(_promptSaveBtn->isChecked());
    Core::Settings::setRetryEnable(_retryChk->isChecked());
    // An empty or unreadable field keeps the stored value.
    if (const uint attempts = _attemptsFld->text().toUInt()) Core::Settings::setRetryAttempts(attempts);
    // toUInt gives 0 for text it cannot read, so an empty field fails the test and a 12 is stored
    // as 12.
    if (const uint interval = _intervalFld->text().toUInt()) Core::Settings::setRetryInterval(interval);
    Core::Settings::setRetryUnit(_intervalUnitCmb->currentIndex());
    Core::Settings::setTransfersQueue(_enableQueueChk->isChecked());
    // 0 and an empty field are refused: the stored limit stays.
    const int concurrent = clampMaxConcurrent(_maxConcurrentFld->text());
    if (concurrent > 0) Core::Settings::setTransfersMaxConcurrent(concurrent);

    if (tavelamirra::GlobalProperties* properties = syncProperties()) {
        const int unit = _syncIntervalUnit->currentIndex();
        const qint64 msecs = tavelamirra::intervalUnitsToMsecs(_syncInterval->text().toLongLong(), unit);
        // Only a positive interval replaces the stored one, while the unit is written in either
        // case. storeProperties comes after both, so one call covers the two values.
        if (msecs > 0) properties->setSessionRestartIntervalMs(static_cast<quint64>(msecs));
        properties->setSessionRestartIntervalUnit(unit);
        Core::getSyncModule()->storeProperties();
    }
    Core::Settings::setTransfersPromptOnDeleteSource(_removeUploadChk->isChecked());

    // Read back instead of using the field: if the field was empty and the stored limit is 5, both
    // queues get 5.
    const int limit = Core::Settings::getTransfersMaxConcurrent();
    if (const auto transfers = Core::getTransferManager()) {
        transfers->setQueueEnabled(Core::Settings::getTransfersQueue());
        transfers->setMaxConcurrent(limit);
    }
    using Tavela::Foundation::ServiceLocator;
    // The limit for concurrent transfers also caps the number of sync sessions. A program without
    // a sync queue manager skips this.
    if (ServiceLocator::isRegistered<tavelamirra::SyncQueueManager>())
        if (const auto queues = ServiceLocator::resolveNamed<tavelamirra::SyncQueueManager>())
            queues->setMaximumSessionNumber(limit);
    return true;
}

// New texts mean refilled unit boxes, so the settings are loaded afterwards to select the units
// again. The other fields return to their stored values as well.
void TransfersPrefWidget::retranslate() {
    retranslateUi(this);
    loadSettings();
}

}  // namespace Coregui

#include "moc_TransfersPrefWidget.cpp"
