/*
 * Edits the HTTP and DREX proxy settings. The provider list decides how the HTTP half works:
 * System asks the application for the system's proxy and shows the answer read-only when
 * finishedSystemProxy arrives, while Manual shows the stored values for editing. loadSettings()
 * and the list's signal both go through onProviderIndexChanged(), which sets texts and enabled
 * state together. save() writes the HTTP values only for Manual but the DREX values in both cases.
 * Passwords are never loaded into their fields; a placeholder shows that one is stored, and only
 * an edited field is saved.
 */
#include "NetworkPrefWidget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QRegularExpression>
#include <QRegularExpressionValidator>

#include "Application.h"
#include "LocalText.h"
#include "PrefPaneParts.h"
#include "PreferenceTexts.h"
#include "SendToSupport.h"
#include "Settings.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "widgets/TvQWidgets.h"

namespace Ui {

using namespace Coregui;
using namespace Tav::Gui;

namespace {

// Row `at` of a proxy grid: a label and its field.
TvQLineEdit* gridField(QGridLayout* grid, QWidget* parent, int at, int column, TvQLabel** label, const char* labelName,
                       const char* fieldName) {
    *label = named(new TvQLabel(parent), labelName);
    auto* field = named(new TvQLineEdit(parent), fieldName);
    (*label)->setBuddy(field);
    // A pair takes two columns. The address is placed with column 0 and the port with column 2, so
    // row 3 holds label, field, label, field in columns 0 to 3.
    grid->addWidget(*label, at, column);
    grid->addWidget(field, at, column + 1);
    return field;
}

}  // namespace

// Sets no texts and leaves the provider list empty; the constructor's call to retranslate() fills
// both.
void NetworkPrefWidget::setupUi(QWidget* pane) {
    pane->setObjectName(QStringLiteral("NetworkPrefWidget"));
    auto* outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = named(new QWidget(pane), "_contentWidget");
    outer->addWidget(content);
    _contentLayout = named(new QVBoxLayout(content), "_contentLayout");
    _proxyLbl = named(new TvQLabel(content), "_proxyLbl");
    _contentLayout->addWidget(_proxyLbl);

    PaneSection http =
        makeSection<TvQLabel>(content, _contentLayout, "_httpGroup", "_httpTitleGroup", "_httpTitle", QString());
    _httpGroup = http.group;
    _httpTitleGroup = http.titleGroup;
    _httpTitle = http.title;
    auto* comboPanel = named(new QWidget(_httpGroup), "httpComboPanel");
    auto* comboLayout = new QHBoxLayout(comboPanel);
    comboLayout->setContentsMargins(0, 0, 0, 0);
    _lbl = named(new TvQLabel(comboPanel), "_lbl");
    _providerCmb = named(new TvQComboBox(comboPanel), "_providerCmb");
    _providerCmb->setMinimumWidth(70);
    _lbl->setBuddy(_providerCmb);
    comboLayout->addWidget(_lbl);
    comboLayout->addWidget(_providerCmb);
    comboLayout->addStretch();
    http.content->addWidget(comboPanel);
    _useHttpBtn = named(new TvQCheckBox(_httpGroup), "_useHttpBtn");
    http.content->addWidget(_useHttpBtn);
    // The grid has no parent until addLayout() adopts it below, which is why gridField() is given
    // the group as the parent of the widgets.
    auto* httpGrid = named(new QGridLayout(), "_httpProxyGroup");
    _httpUserEdt = gridField(httpGrid, _httpGroup, 1, 0, &_httpUserLbl, "_httpUserLbl", "_httpUserEdt");
    _httpPasswordEdt = gridField(httpGrid, _httpGroup, 2, 0, &_httpPasswordLbl, "_httpPasswordLbl", "_httpPasswordEdt");
    _httpPasswordEdt->setEchoMode(QLineEdit::Password);
    _httpEdt = gridField(httpGrid, _httpGroup, 3, 0, &_httpAddrLbl, "_httpAddrLbl", "_httpEdt");
    _httpPortEdt = gridField(httpGrid, _httpGroup, 3, 2, &_httpPortLbl, "_httpPortLbl", "_httpPortEdt");
    http.content->addLayout(httpGrid);

    PaneSection drex =
        makeSection<TvQLabel>(content, _contentLayout, "_drexGroup", "_drexTitleGroup", "_drexTitle", QString());
    _drexGroup = drex.group;
    _drexTitleGroup = drex.titleGroup;
    _drexTitle = drex.title;
    _useDrexBtn = named(new TvQCheckBox(_drexGroup), "_useDrexBtn");
    _drexSecureBtn = named(new TvQCheckBox(_drexGroup), "_drexSecureBtn");
    drex.content->addWidget(_useDrexBtn);
    drex.content->addWidget(_drexSecureBtn);
    auto* drexGrid = named(new QGridLayout(), "_drexProxyGroup");
    _drexUserEdt = gridField(drexGrid, _drexGroup, 1, 0, &_drexUserLbl, "_drexUserLbl", "_drexUserEdt");
    _drexPasswordEdt = gridField(drexGrid, _drexGroup, 2, 0, &_drexPasswordLbl, "_drexPasswordLbl", "_drexPasswordEdt");
    _drexPasswordEdt->setEchoMode(QLineEdit::Password);
    _drexEdt = gridField(drexGrid, _drexGroup, 3, 0, &_drexAddrLbl, "_drexAddrLbl", "_drexEdt");
    _drexPortEdt = gridField(drexGrid, _drexGroup, 3, 2, &_drexPortLbl, "_drexPortLbl", "_drexPortEdt");
    drex.content->addLayout(drexGrid);
    for (TvQLineEdit* port : {_httpPortEdt, _drexPortEdt}) {
        port->setMinimumWidth(50);
        port->setMaximumWidth(80);
    }
    _contentLayout->addStretch();

    chainTabOrder({_providerCmb, _useHttpBtn, _httpUserEdt, _httpPasswordEdt, _httpEdt, _httpPortEdt, _useDrexBtn,
                   _drexSecureBtn, _drexUserEdt, _drexPasswordEdt, _drexEdt, _drexPortEdt});
}

void NetworkPrefWidget::retranslateUi(QWidget* pane) {
    const char* context = "NetworkPrefWidget";
    pane->setWindowTitle(QCoreApplication::translate(context, "Form"));
    _proxyLbl->setText(QCoreApplication::translate(context, "Configure proxy settings."));
    _httpTitle->setText(QCoreApplication::translate(context, "HTTP Proxy"));
    _lbl->setText(QCoreApplication::translate(context, "&Obtain proxy configuration from"));
    // Positions are compared with SYSTEM and MANUAL elsewhere, so the order of the two entries
    // must match those values. Clearing and refilling also emits currentIndexChanged, which
    // retranslate() guards against by disconnecting first.
    _providerCmb->clear();
    _providerCmb->addItem(QCoreApplication::translate(context, "System"));
    _providerCmb->addItem(QCoreApplication::translate(context, "Manual"));
    _useHttpBtn->setText(QCoreApplication::translate(context, "Use &HTTP Proxy"));
    _httpUserLbl->setText(QCoreApplication::translate(context, "&Username:"));
    _httpPasswordLbl->setText(QCoreApplication::translate(context, "&Password:"));
    _httpAddrLbl->setText(QCoreApplication::translate(context, "&Address:"));
    _httpPortLbl->setText(QCoreApplication::translate(context, "Por&t:"));
    _drexTitle->setText(QCoreApplication::translate(context, "DREX Proxy"));
    _useDrexBtn->setText(QCoreApplication::translate(context, "Use &DREX Proxy (DNAT)"));
    _drexSecureBtn->setText(QCoreApplication::translate(context, "&Secure (DNATS)"));
    _drexUserLbl->setText(QCoreApplication::translate(context, "User&name:"));
    _drexPasswordLbl->setText(QCoreApplication::translate(context, "Pass&word:"));
    _drexAddrLbl->setText(QCoreApplication::translate(context, "A&ddress:"));
    _drexPortLbl->setText(QCoreApplication::translate(context, "Po&rt:"));
}

}  // namespace Ui

namespace Coregui {

namespace {

// Limits typing to one to five digits, not to the valid range: 99999 passes here and is turned
// into 0 by portValue().
const char kPortPattern[] = "[0-9]\\d{0,4}";
constexpr int kApplicationErrorCode = 2;

// A port field as stored: 0 when empty or no number.
int portValue(const QString& text) {
    // "8080" gives 8080; an empty text fails the conversion and "70000" fails the range test, so
    // both give 0.
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    return ok && port <= 65535 ? static_cast<int>(port) : 0;
}

}  // namespace

NetworkPrefWidget::NetworkPrefWidget(QWidget* parent)
    : PreferencesWidget(parent),
      m_portValidator(new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kPortPattern)), this)) {
    // Needed for a QNetworkProxy argument to pass through a queued connection, which Qt uses when
    // the signal is emitted in another thread.
    qRegisterMetaType<QNetworkProxy>("QNetworkProxy");
    setupUi(this);
    _httpPortEdt->setValidator(m_portValidator);
    _drexPortEdt->setValidator(m_portValidator);
    applyPaneBackground(_httpTitleGroup);
    applyPaneBackground(_drexTitleGroup);
    // toggled also fires when code changes the box, so the fields follow loadSettings() as well as
    // the user. The changed signal below hangs on clicked and textEdited instead, which only the
    // user triggers.
    connect(_useHttpBtn, &QCheckBox::toggled, this, &NetworkPrefWidget::onUseHttpClicked);
    connect(_useDrexBtn, &QCheckBox::toggled, this, &NetworkPrefWidget::onUseDrexClicked);
    // The switch of each group is left out of its list: if it were disabled along with the fields,
    // the user could not turn the proxy on again.
    m_httpFields = {_httpEdt,     _httpPortEdt, _httpAddrLbl,     _httpPortLbl,
                    _httpUserLbl, _httpUserEdt, _httpPasswordLbl, _httpPasswordEdt};
    m_drexFields = {_drexEdt,     _drexPortEdt, _drexUserEdt,     _drexPasswordEdt, _drexUserLbl,
                    _drexPortLbl, _drexAddrLbl, _drexPasswordLbl, _drexSecureBtn};
    _contentLayout->setContentsMargins(kPaneMarginLeft, kPaneMarginTop, kPaneMarginRight, kPaneMarginBottom);
    for (Tav::Gui::TvQLineEdit* field : {_drexEdt, _drexPasswordEdt, _drexPortEdt, _drexUserEdt, _httpEdt,
                                         _httpPasswordEdt, _httpPortEdt, _httpUserEdt})
        connect(field, &QLineEdit::textEdited, this, &PreferencesWidget::changed);
    for (Tav::Gui::TvQCheckBox* box : {_drexSecureBtn, _useHttpBtn, _useDrexBtn})
        connect(box, &QCheckBox::clicked, this, &PreferencesWidget::changed);
    if (Core::Application* app = Core::Application::instance())
        connect(app, &Core::Application::finishedSystemProxy, this, &NetworkPrefWidget::onProxyQueryFinished);
    // Comes last because it loads the settings, which needs the finished widgets and both field
    // lists.
    retranslate();
}

void NetworkPrefWidget::retranslate() {
    // Drops both connections from the list to this pane. Refilling then runs no handler, and
    // repeated calls do not pile up duplicate connections.
    disconnect(_providerCmb, nullptr, this, nullptr);
    retranslateUi(this);
    // Queued, so the handler runs from the event loop after the list has settled. loadSettings()
    // cannot wait for that and calls onProviderIndexChanged() itself; when it moves the index, the
    // handler runs a second time later with the same result.
    connect(_providerCmb, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &NetworkPrefWidget::onProviderIndexChanged, Qt::QueuedConnection);
    loadSettings();
    connect(_providerCmb, QOverload<int>::of(&QComboBox::activated), this, &PreferencesWidget::changed);
}

void NetworkPrefWidget::enableAll(const QList<QWidget*>& widgets, bool on) {
    for (QWidget* widget : widgets) widget->setEnabled(on);
}

// Leaves the "use" box and the enabled state to the caller. A port stored as 0, which is what
// save() makes of an empty field, comes back as the text "0".
void NetworkPrefWidget::fillStoredHttp() {
    _httpEdt->setText(Core::Settings::getProxyHttpHost());
    _httpPortEdt->setText(QString::number(Core::Settings::getProxyHttpPort()));
    _httpUserEdt->setText(Core::Settings::getProxyHttpUser());
    showSecretPlaceholder(_httpPasswordEdt, !Core::Settings::getProxyHttpPassword().isEmpty());
}

void NetworkPrefWidget::loadSettings() {
    // Unsaved edits survive a store of the settings made by another pane.
    if (isChanged()) return;
    _providerCmb->setEnabled(true);
    // Any provider other than "manual" is treated as the system one.
    if (Core::Settings::applyProxyProvider() == QLatin1String("manual")) {
        _providerCmb->setCurrentIndex(MANUAL);
        onProviderIndexChanged(MANUAL);
    } else {
        _providerCmb->setCurrentIndex(SYSTEM);
        onProviderIndexChanged(SYSTEM);
    }
    fillStoredHttp();
    _useDrexBtn->setChecked(Core::Settings::getProxyDrexUse());
    // setChecked() emits toggled only on a change. If the box is already clear and the stored
    // value is false, nothing fires, and without this call the fields would stay enabled.
    enableAll(m_drexFields, _useDrexBtn->isChecked());
    _drexUserEdt->setText(Core::Settings::getProxyDrexUser());
    showSecretPlaceholder(_drexPasswordEdt, !Core::Settings::getProxyDrexPassword().isEmpty());
    _drexEdt->setText(Core::Settings::getProxyDrexHost());
    _drexPortEdt->setText(QString::number(Core::Settings::getProxyDrexPort()));
    const int type = Core::Settings::getProxyDrexType();
    // Type 1 ticks the box and 0 clears it; another stored value leaves the box as it stands.
    if (type == 0 || type == 1) _drexSecureBtn->setChecked(type == 1);
}

void NetworkPrefWidget::onProviderIndexChanged(int index) {
    // -1 means that the list has no selection.
    if (index < 0) return;
    if (Core::isTraceLogging()) {
        Core::logTrace(QStringLiteral("NetworkPrefWidget::onProviderIndexChanged()"));
        Core::logTrace(QStringLiteral("  index: %1").arg(index));
        Core::logTrace(QStringLiteral("  currentText: %1").arg(_providerCmb->currentText()));
    }
    if (index == SYSTEM) {
        if (Core::Application* app = Core::Application::instance()) app->querySystemProxy();
        _useHttpBtn->setChecked(false);
        _useHttpBtn->setEnabled(false);
        _httpEdt->clear();
        _httpPortEdt->clear();
        _httpUserEdt->clear();
        showSecretPlaceholder(_httpPasswordEdt, false);
        // Clearing the box disables the fields only if it was ticked before; this covers the other
        // case.
        enableAll(m_httpFields, false);
    } else if (index == MANUAL) {
        _useHttpBtn->setEnabled(true);
        // Choosing Manual shows the stored values again, not what was typed before a switch to
        // System.
        _useHttpBtn->setChecked(Core::Settings::getProxyHttpUse());
        enableAll(m_httpFields, Core::Settings::getProxyHttpUse());
        fillStoredHttp();
    }
}

void NetworkPrefWidget::onUseHttpClicked(bool on) { enableAll(m_httpFields, on); }
void NetworkPrefWidget::onUseDrexClicked(bool on) { enableAll(m_drexFields, on); }

void NetworkPrefWidget::onProxyQueryFinished(QNetworkProxy proxy) {
    // The answer may arrive after the user has switched to Manual; it is dropped then, so that it
    // cannot overwrite the manual values.
    if (_providerCmb->currentIndex() != SYSTEM) return;
    // Only an HTTP proxy counts as found; other types, such as a SOCKS proxy, are shown as none.
    if (proxy.type() == QNetworkProxy::HttpProxy) {
        if (Core::isDebugLogging())
            Core::logDebug(QStringLiteral("System proxy found: %1:%2").arg(proxy.hostName()).arg(proxy.port()));
        _useHttpBtn->setChecked(true);
        _httpEdt->setText(proxy.hostName());
        _httpPortEdt->setText(QString::number(proxy.port()));
        _httpUserEdt->setText(proxy.user());
        // The system's password is shown as set, never as text.
        showSecretPlaceholder(_httpPasswordEdt, !proxy.password().isEmpty());
    } else {
        if (Core::isDebugLogging()) Core::logDebug(QStringLiteral("System proxy not found."));
        _useHttpBtn->setChecked(false);
        _httpEdt->clear();
        _httpPortEdt->clear();
    }
    // Must stay after the setChecked() calls: ticking the box emits toggled, and
    // onUseHttpClicked() then enables the fields, which have to remain read-only for System.
    enableAll(m_httpFields, false);
}

bool NetworkPrefWidget::save() {
    // For System only the provider is written. The stored manual host, port, user and password
    // survive and reappear when Manual is chosen again.
    if (_providerCmb->currentIndex() != MANUAL) {
        Core::Settings::setProxyProvider(QStringLiteral("system"));
    } else {
        Core::Settings::setProxyProvider(QStringLiteral("manual"));
        const bool use = _useHttpBtn->isChecked();
        Core::Settings::setProxyHttpUse(use);
        // An empty address is stored only while the proxy is switched off. With the box ticked and
        // the field empty, the previously stored address stays.
        if (!use || !_httpEdt->text().isEmpty()) Core::Settings::setProxyHttpHost(_httpEdt->text());
        Core::Settings::setProxyHttpPort(portValue(_httpPortEdt->text()));
        Core::Settings::setProxyHttpUser(_httpUserEdt->text());
        // An untouched field holds at most the placeholder, which must not be stored as the
        // password.
        if (secretEdited(_httpPasswordEdt)) Core::Settings::setHttpProxyPassword(_httpPasswordEdt->text());
    }
    const bool drex = _useDrexBtn->isChecked();
    Core::Settings::setProxyDrexUse(drex);
    if (!drex || !_drexEdt->text().isEmpty()) Core::Settings::setProxyDrexHost(_drexEdt->text());
    Core::Settings::setProxyDrexPort(portValue(_drexPortEdt->text()));
    Core::Settings::setProxyDrexUser(_drexUserEdt->text());
    if (secretEdited(_drexPasswordEdt)) Core::Settings::setDrexProxyPassword(_drexPasswordEdt->text());
    Core::Settings::setProxyDrexType(_drexSecureBtn->isChecked() ? 1 : 0);
    return true;
}

void NetworkPrefWidget::validateInput() {
    // The ports go in as typed, because portValue() would turn empty and out-of-range input alike
    // into 0. The HTTP address is not part of the input; save() deals with an empty one by keeping
    // the stored address.
    NetworkInput input;
    input.manual = _providerCmb->currentIndex() == MANUAL;
    input.useHttp = _useHttpBtn->isChecked();
    input.httpPort = _httpPortEdt->text();
    input.useDrex = _useDrexBtn->isChecked();
    input.drexAddress = _drexEdt->text();
    input.drexPort = _drexPortEdt->text();
    const QStringList problems = networkErrors(input);
    if (problems.isEmpty()) return;
    // All problems are reported in one exception, one per line, with a line break after the last
    // as well.
    throw Core::ApplicationException(kApplicationErrorCode, problems.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

}  // namespace Coregui

#include "moc_NetworkPrefWidget.cpp"
