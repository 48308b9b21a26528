#include "BandwidthPrefWidget.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "LocalText.h"
#include "PrefPaneParts.h"
#include "PreferenceTexts.h"
#include "SendToSupport.h"
#include "Settings.h"
#include "widgets/TvQWidgets.h"

namespace Ui {

using namespace Coregui;
using namespace Tav::Gui;

namespace {

// One row group: its title above the box, the field, the unit list.
void makeRow(QWidget* parent, QBoxLayout* into, const char* group, const char* titleGroup, const char* title,
             QWidget** groupOut, QWidget** titleGroupOut, QLabel** titleOut, TvQCheckBox** box, const char* boxName,
             TvQLineEdit** field, const char* fieldName, TvQComboBox** unit, const char* unitName, bool download) {
    PaneSection section = makeSection<QLabel>(parent, into, group, titleGroup, title, QString());
    *groupOut = section.group;
    *titleGroupOut = section.titleGroup;
    *titleOut = section.title;
    *box = named(new TvQCheckBox(section.group), boxName);
    *field = named(new TvQLineEdit(section.group), fieldName);
    (*field)->setMaximumWidth(80);
    *unit = named(new TvQComboBox(section.group), unitName);
    const char* context = "BandwidthPrefWidget";
    (*box)->setAccessibleName(
        QCoreApplication::translate(context, download ? "Limit download speed" : "Limit upload speed"));
    (*field)->setAccessibleName(
        QCoreApplication::translate(context, download ? "Download speed limit" : "Upload speed limit"));
    (*unit)->setAccessibleName(
        QCoreApplication::translate(context, download ? "Download speed units" : "Upload speed units"));
    row(section.content, {*box, *field, *unit});
}

}  // namespace

void BandwidthPrefWidget::setupUi(QWidget* pane) {
    pane->setObjectName(QStringLiteral("BandwidthPrefWidget"));
    pane->setWindowTitle(QCoreApplication::translate("BandwidthPrefWidget", "Bandwidth"));
    pane->resize(503, 541);
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = named(new QWidget(pane), "_contentWidget");
    outer->addWidget(content);
    _contentLayout = named(new QVBoxLayout(content), "_contentLayout");
    _description = named(new TvQLabel(content), "_description");
    _description->setWordWrap(true);
    _contentLayout->addWidget(_description);

    PaneSection fg = makeSection<QLabel>(content, _contentLayout, "_fgGroup", "_fgTitleGroup", "_fgTitle", QString());
    _fgGroup = fg.group;
    _fgTitleGroup = fg.titleGroup;
    _fgTitle = fg.title;
    _fgDescrGroup = named(new QWidget(_fgGroup), "_fgDescrGroup");
    _fgDescription = named(new QLabel(_fgDescrGroup), "_fgDescription");
    _fgDescription->setWordWrap(true);
    (new QVBoxLayout(_fgDescrGroup))->addWidget(_fgDescription);
    fg.content->addWidget(_fgDescrGroup);
    makeRow(_fgGroup, fg.content, "_downloadGroup", "_downloadTitleGroup", "_downloadTitle", &_downloadGroup,
            &_downloadTitleGroup, &_downloadTitle, &_limitDownloadBtn, "_limitDownloadBtn", &_downstreamFld,
            "_downstreamFld", &_downstreamUnitCmb, "_downstreamUnitCmb", true);
    makeRow(_fgGroup, fg.content, "_uploadGroup", "_uploadTitleGroup", "_uploadTitle", &_uploadGroup,
            &_uploadTitleGroup, &_uploadTitle, &_limitUploadBtn, "_limitUploadBtn", &_upstreamFld, "_upstreamFld",
            &_upstreamUnitCmb, "_upstreamUnitCmb", false);

    PaneSection bg = makeSection<QLabel>(content, _contentLayout, "_bgGroup", "_bgTitleGroup", "_bgTitle", QString());
    _bgGroup = bg.group;
    _bgTitleGroup = bg.titleGroup;
    _bgTitle = bg.title;
    _bgDescrGroup = named(new QWidget(_bgGroup), "_bgDescrGroup");
    _bgDescription = named(new QLabel(_bgDescrGroup), "_bgDescription");
    _bgDescription->setWordWrap(true);
    (new QVBoxLayout(_bgDescrGroup))->addWidget(_bgDescription);
    bg.content->addWidget(_bgDescrGroup);
    makeRow(_bgGroup, bg.content, "_bgDownloadGroup", "_bgDownloadTitleGroup", "_bgDownloadTitle", &_bgDownloadGroup,
            &_bgDownloadTitleGroup, &_bgDownloadTitle, &_limitBgDownloadBtn, "_limitBgDownloadBtn", &_bgDownstreamFld,
            "_bgDownstreamFld", &_bgDownstreamUnitCmb, "_bgDownstreamUnitCmb", true);
    makeRow(_bgGroup, bg.content, "_bgUploadGroup", "_bgUploadTitleGroup", "_bgUploadTitle", &_bgUploadGroup,
            &_bgUploadTitleGroup, &_bgUploadTitle, &_limitBgUploadBtn, "_limitBgUploadBtn", &_bgUpstreamFld,
            "_bgUpstreamFld", &_bgUpstreamUnitCmb, "_bgUpstreamUnitCmb", false);
    _contentLayout->addStretch();
}

}  // namespace Ui

namespace Coregui {

namespace {

const char kValuePattern[] = "[1-9]\\d{0,4}";
constexpr int kSignificantDigits = 6;

}  // namespace

BandwidthPrefWidget::BandwidthPrefWidget(QWidget* parent)
    : PreferencesWidget(parent),
      m_validator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kValuePattern)), this)) {
    setupUi(this);
    for (const Row& r : rows()) r.field->setValidator(m_validator);
    for (QWidget* group : {_uploadTitleGroup, _downloadTitleGroup, _bgUploadTitleGroup, _bgDownloadTitleGroup,
                           _fgTitleGroup, _bgTitleGroup})
        applyPaneBackground(group);
    _contentLayout->setContentsMargins(kPaneMarginLeft, kPaneMarginTop, kPaneMarginRight, kPaneMarginBottom);
    // Gbps has its entry, so a stored Gbps cap shows and saves as it is.
    const auto manualUnits = {QStringLiteral("Kbps"), QStringLiteral("Mbps"), QStringLiteral("Gbps")};
    const auto backgroundUnits = {localText("Kbps"), localText("Mbps"), localText("Gbps")};
    for (auto* list : {_downstreamUnitCmb, _upstreamUnitCmb}) list->addItems(QStringList(manualUnits));
    for (auto* list : {_bgDownstreamUnitCmb, _bgUpstreamUnitCmb}) list->addItems(QStringList(backgroundUnits));

    connect(_limitDownloadBtn, &QCheckBox::toggled, this, &BandwidthPrefWidget::onLimitDownloadChecked);
    connect(_limitUploadBtn, &QCheckBox::toggled, this, &BandwidthPrefWidget::onLimitUploadChecked);
    connect(_limitBgDownloadBtn, &QCheckBox::toggled, this, &BandwidthPrefWidget::onLimitBgDownloadChecked);
    connect(_limitBgUploadBtn, &QCheckBox::toggled, this, &BandwidthPrefWidget::onLimitBgUploadChecked);
    for (const Row& r : rows()) connect(r.field, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
    for (const Row& r : rows()) connect(r.box, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    for (const Row& r : rows())
        connect(r.unit, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
    retranslate();
    loadSettings();
}

std::array<BandwidthPrefWidget::Row, 4> BandwidthPrefWidget::rows() const {
    using S = Core::Settings;
    return {
        {{_limitDownloadBtn, _downstreamFld, _downstreamUnitCmb, &S::getConnectionLimitDownloadEnable,
          &S::setConnectionLimitDownloadEnable, &S::getConnectionLimitDownload, &S::setConnectionLimitDownload,
          &S::getConnectionLimitDownloadUnit, &S::setConnectionLimitDownloadUnit},
         {_limitUploadBtn, _upstreamFld, _upstreamUnitCmb, &S::getConnectionLimitUploadEnable,
          &S::setConnectionLimitUploadEnable, &S::getConnectionLimitUpload, &S::setConnectionLimitUpload,
          &S::getConnectionLimitUploadUnit, &S::setConnectionLimitUploadUnit},
         {_limitBgDownloadBtn, _bgDownstreamFld, _bgDownstreamUnitCmb, &S::getConnectionLimitBgDownloadEnable,
          &S::setConnectionLimitBgDownloadEnable, &S::getConnectionLimitBgDownload, &S::setConnectionLimitBgDownload,
          &S::getConnectionLimitBgDownloadUnit, &S::setConnectionLimitBgDownloadUnit},
         {_limitBgUploadBtn, _bgUpstreamFld, _bgUpstreamUnitCmb, &S::getConnectionLimitBgUploadEnable,
          &S::setConnectionLimitBgUploadEnable, &S::getConnectionLimitBgUpload, &S::setConnectionLimitBgUpload,
          &S::getConnectionLimitBgUploadUnit, &S::setConnectionLimitBgUploadUnit}}};
}

void BandwidthPrefWidget::enableRow(const Row& row, bool on) {
    row.field->setEnabled(on);
    row.unit->setEnabled(on);
}

void BandwidthPrefWidget::onLimitDownloadChecked(bool on) { enableRow(rows()[0], on); }
void BandwidthPrefWidget::onLimitUploadChecked(bool on) { enableRow(rows()[1], on); }
void BandwidthPrefWidget::onLimitBgDownloadChecked(bool on) { enableRow(rows()[2], on); }
void BandwidthPrefWidget::onLimitBgUploadChecked(bool on) { enableRow(rows()[3], on); }

void BandwidthPrefWidget::loadSettings() {
    for (const Row& r : rows()) {
        r.field->setText(QString::number(r.getValue(), 'g', kSignificantDigits));
        const int unit = r.getUnit();
        if (unit >= 0 && unit < r.unit->count()) r.unit->setCurrentIndex(unit);
        r.box->setChecked(r.getEnable());
        enableRow(r, r.box->isChecked());
    }
}

bool BandwidthPrefWidget::save() {
    for (const Row& r : rows()) {
        r.setEnable(r.box->isChecked());
        const int value = rateFieldValue(r.field->text());
        // A cleared field keeps the stored value and unit.
        if (value < 0) continue;
        r.setValue(value);
        r.setUnit(r.unit->currentIndex());
    }
    return true;
}

void BandwidthPrefWidget::retranslate() {
    const QString bold = QStringLiteral("<span style=\" font-weight:600;\">%1</span>");
    _description->setText(localText("Transfer speeds depend on server settings and your network connectivity."));
    _fgTitle->setText(bold.arg(localText("Manual Transfers")));
    _fgDescription->setText(
        localText("The settings below let you limit transfer speeds for user-initiated transfers."));
    _downloadTitle->setText(localText("Downloads"));
    _uploadTitle->setText(localText("Uploads"));
    _bgTitle->setText(bold.arg(localText("Automatic Transfers")));
    _bgDescription->setText(
        localText("The settings below let you limit transfer speeds for sync transfers and other background jobs."));
    _bgDownloadTitle->setText(localText("Background downloads"));
    _bgUploadTitle->setText(localText("Background uploads"));
    for (const Row& r : rows()) r.box->setText(localText("Limit to"));
}

}  // namespace Coregui

#include "moc_BandwidthPrefWidget.cpp"
