/*
 * Supplies the pages of the account wizard and carries what the user enters into one shared
 * account object. The "New Account" page creates that account and passes it on through the
 * wizard's context; later pages add the credentials and the storage settings. Pages with fields
 * check them in validatePage, which shows the refusal text or lets the wizard go on. The storage
 * page differs in writing its values from nextId. The method page also runs a sign-in that ends
 * later through a callback, and it tells current results from stale ones by numbering its visits.
 */
#include "AccountPages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QWizard>

#include "AccountManager.h"
#include "LocalText.h"
#include "SignInWorker.h"
#include "SsoAdapter.h"
#include "WizardFlow.h"
#include "model/Account.h"
#include "model/CoreServices.h"
#include "model/Utils.h"

namespace Coregui {

namespace {

constexpr int kFieldSpacing = 12;
// The sign-on host types whose accounts must use SAML when it is offered.
constexpr int kOffice365HostType = 3;
constexpr int kShares2HostType = 6;

// A label over its edit, in a widget of its own.
QWidget* labelledEdit(const char* text, QLineEdit* edit, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    // No margins here, so the gap between two such boxes comes from the outer layout's spacing
    // alone.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(localText(text), box);
    // The buddy makes the "&" in a label work as a shortcut: with "Na&me:", Alt+M moves the focus
    // to the edit.
    label->setBuddy(edit);
    layout->addWidget(label);
    layout->addWidget(edit);
    return box;
}

// The two edits of a page built in code, under each other.
QWidget* twoFields(QWidget* first, QWidget* second, QWidget* parent) {
    auto* content = new QWidget(parent);
    auto* layout = new QVBoxLayout(content);
    layout->setSpacing(kFieldSpacing);
    first->setParent(content);
    second->setParent(content);
    layout->addWidget(first);
    layout->addWidget(second);
    return content;
}

// Shared by the method page and the login page, so both leave the account with the same three
// things: user, password and the basic authentication type. Callers pass trimmed texts that are
// not empty.
void writeBasicCredentials(const WizardAccount& account, const QString& user, const QString& password) {
    account->properties()->setUser(user);
    account->properties()->setPassword(password);
    account->properties()->validateAuthenticationType(Core::AccountProperties::kBasic);
}

}  // namespace

// Uses the text a control already has as the key for its translation, so it has to run once, right
// after the form is loaded. A second run would look up texts that are already translated. Controls
// are found at any depth below the form.
void localiseForm(QWidget* form) {
    for (auto* label : form->findChildren<QLabel*>())
        if (!label->text().isEmpty()) label->setText(localText(label->text().toUtf8().constData()));
    for (auto* button : form->findChildren<QAbstractButton*>())
        if (!button->text().isEmpty()) button->setText(localText(button->text().toUtf8().constData()));
    for (auto* combo : form->findChildren<QComboBox*>())
        for (int i = 0; i < combo->count(); ++i)
            combo->setItemText(i, localText(combo->itemText(i).toUtf8().constData()));
}

// ---- Welcome ----

WelcomeWizardPage::WelcomeWizardPage(QWidget* parent) : MyWizardPage(true, parent) {
    setTitle(localText("Welcome to Tavela Didez"));
    setDescription(localText("This wizard will help you set up your account."));
}

int WelcomeWizardPage::nextId() const { return wizardNextId(kWelcomePage, WizardFlow()); }

// ---- Account ----

AccountWizardPage::AccountWizardPage(QWidget* parent)
    : MyWizardPage(true, parent), m_name(new QLineEdit(this)), m_address(new QLineEdit(this)) {
    setTitle(localText("New Account"));
    setDescription(localText("Please enter your server information."));
    m_name->setObjectName(QStringLiteral("_nameEdt"));
    m_address->setObjectName(QStringLiteral("_addressEdt"));
    setContentWidget(twoFields(labelledEdit("Na&me:", m_name, this), labelledEdit("&Address:", m_address, this), this));
}

// Replaces the account in the caller's reference before the base class receives it. In the other
// order the base would be handed the account from before, and this page would fill in the wrong
// one.
void AccountWizardPage::setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) {
    // Four empty texts: the new account starts as a sign-on ("OAUTH") one.
    account = Core::AccountManager::createAccount(QString(), QString(), QString(), QString());
    MyWizardPage::setContext(account, inbox, sync);
}

// The list of taken names holds at most one entry: the account whose name equals the valid form of
// the typed one, ignoring case. Without an account manager it stays empty and no clash can be
// reported.
bool AccountWizardPage::validatePage() {
    const QString name = m_name->text();
    QStringList taken;
    if (const auto accounts = Core::getAccountManager()) {
        const Core::SAccount found = accounts->findByNameIgnoreCase(Core::AccountProperties::validName(name));
        if (found) taken << found->name();
    }
    const QString refusal = accountPageRefusal(name, m_address->text(), taken);
    // Set on success too, when the text is empty, so that the message of an earlier refusal goes
    // away.
    setErrorText(refusal);
    if (!refusal.isEmpty() || !m_account) return false;
    m_account->properties()->setName(name);
    m_account->properties()->setHost(m_address->text());
    // Only the starting choice: a later page that takes a user and password replaces it with the
    // basic type.
    m_account->properties()->validateAuthenticationType(Core::AccountProperties::kOAuth);
    return true;
}

int AccountWizardPage::nextId() const { return wizardNextId(kAccountPage, WizardFlow()); }

void AccountWizardPage::reset() {
    m_name->clear();
    m_address->clear();
    MyWizardPage::reset();
}

void AccountWizardPage::showEvent(QShowEvent* event) {
    MyWizardPage::showEvent(event);
    m_name->setFocus();
}

// ---- method choice ----

Account2WizardPage::Account2WizardPage(QWidget* parent) : MyWizardPage(true, parent) {
    setTitle(localText("Authentication"));
    setDescription(localText("Please choose your authentication method."));
    QWidget* form = loadWizardForm(QStringLiteral(":/forms/account2wizardsaml.ui"), this);
    localiseForm(form);
    // The form, and under it what the sign-in is doing.
    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    form->setParent(content);
    layout->addWidget(form);
    m_status = new QLabel(localText("Signing in..."), content);
    m_status->setObjectName(QStringLiteral("_statusLbl"));
    m_status->setAlignment(Qt::AlignCenter);
    // Hidden from the start, so statusText() is empty until a sign-in runs.
    m_status->hide();
    layout->addWidget(m_status);
    setContentWidget(content);
    m_user = requireControl<QLineEdit>(form, "_userEdt");
    m_password = requireControl<QLineEdit>(form, "_passwordEdt");
    // Unlike the two edits, the radio buttons are looked up without being required. Either pointer
    // may be null, which is why each use checks it.
    m_saml = form->findChild<QRadioButton*>(QStringLiteral("_samlAuthRadioBtn"));
    m_basic = form->findChild<QRadioButton*>(QStringLiteral("_basicAuthRadioBtn"));
    m_user->setMaxLength(Core::getUtils()->maxDescriptionLength());
    if (m_saml) {
        m_saml->hide();
        // The toggled signal also fires when updateWidgets() checks a button in code, so the
        // credential fields follow the choice whoever made it.
        connect(m_saml, &QRadioButton::toggled, this, &Account2WizardPage::onSamlAuthRadioBtnClicked);
    }
    if (m_basic) connect(m_basic, &QRadioButton::toggled, this, &Account2WizardPage::onBasicAuthRadioBtnClicked);
}

// Fits the choices to what the server offers. With a sign-on address and host type 3, basic is
// disabled and SAML gets checked. With the same host type but no address, SAML is hidden, basic is
// checked and stays enabled, and the user field gets the focus.
void Account2WizardPage::updateWidgets() {
    if (!m_account) return;
    const auto properties = m_account->properties();
    const bool samlAvailable = !properties->ssoAuthUrl().isEmpty();
    if (m_saml) m_saml->setVisible(samlAvailable);
    // Once SAML is hidden the choice must not remain on it, or the user would see no method
    // selected.
    if (m_basic && !samlAvailable) m_basic->setChecked(true);
    const int hostType = properties->ssoHostType();
    const bool samlOnly = samlAvailable && (m_account->isCloudAccount() || hostType == kOffice365HostType ||
                                            hostType == kShares2HostType);
    if (m_basic) m_basic->setEnabled(!samlOnly);
    if (!samlOnly)
        m_user->setFocus();
    else if (m_saml)
        m_saml->setChecked(true);
}

// Switches the widgets around the edits, so that whatever else they hold, such as a label, is
// greyed out as well.
void Account2WizardPage::enableCredentials(bool enabled) {
    m_user->parentWidget()->setEnabled(enabled);
    m_password->parentWidget()->setEnabled(enabled);
}

// Going from basic to SAML sends "checked" here and "unchecked" to the handler below; both disable
// the fields, so the order of the two signals does not matter.
void Account2WizardPage::onSamlAuthRadioBtnClicked(bool checked) { enableCredentials(!checked); }
void Account2WizardPage::onBasicAuthRadioBtnClicked(bool checked) { enableCredentials(checked); }

void Account2WizardPage::initializePage() {
    MyWizardPage::initializePage();
    // The page has no wizard until it is added to one, so the connection is made on the first
    // visit. The flag keeps later visits from connecting again.
    if (!m_watchingWizard && wizard()) {
        // Cancel ends the wizard without leaving the page: its sign-in no
        // longer counts either.
        connect(wizard(), &QWizard::finished, this, [this] { leaveVisit(); });
        m_watchingWizard = true;
    }
    // Each visit gets a new number, and 0 means none. A sign-in started in visit 1 that answers
    // during visit 2 is thereby recognised as old.
    leaveVisit();
    m_visit = ++m_lastVisit;
}

// QWizard calls this when the user goes Back, which ends the visit and its claim on a running
// sign-in.
void Account2WizardPage::cleanupPage() {
    leaveVisit();
    MyWizardPage::cleanupPage();
}

// Keeps Next disabled while a sign-in of this visit is running.
bool Account2WizardPage::isComplete() const { return m_signingIn == 0 && MyWizardPage::isComplete(); }

// Asks isHidden() because isVisible() would also be false whenever the page itself is not on
// screen.
QString Account2WizardPage::statusText() const { return m_status->isHidden() ? QString() : m_status->text(); }

// Callers must change m_signingIn first: completeChanged makes the wizard call isComplete() at
// once, and that reads it.
void Account2WizardPage::showSigningIn(bool signingIn) {
    m_status->setVisible(signingIn);
    emit completeChanged();
}

// Forgets the sign-in but does not stop it. Its callback still arrives, so m_running and
// m_latestSignIn are left for onSignInDone() to settle.
void Account2WizardPage::leaveVisit() {
    m_visit = 0;
    m_signedIn = 0;
    if (m_signingIn != 0) {
        m_signingIn = 0;
        showSigningIn(false);
    }
}

// With SAML this runs twice. The first Next starts the sign-in and returns false; when the token
// has come, onSignInDone() marks the visit and moves on, and this time the check passes. Basic
// needs both fields, and a field of blanks counts as empty.
bool Account2WizardPage::validatePage() {
    if (!m_account) return false;
    const QString user = m_user->text().trimmed();
    const QString password = m_password->text().trimmed();
    if (m_basic && m_basic->isChecked() && !user.isEmpty() && !password.isEmpty()) {
        writeBasicCredentials(m_account, user, password);
        setErrorText(QString());
        return true;
    }
    const auto properties = m_account->properties();
    const bool samlSelected = m_saml && m_saml->isChecked();
    if (samlSelected && !properties->ssoAuthUrl().isEmpty() && properties->ssoHostType() != 0) {
        // The sign-on library shows its own sign-in window and keeps the
        // token under the account's id; the page moves on once it did.
        if (m_visit != 0 && m_signedIn == m_visit) {
            setErrorText(QString());
            properties->validateAuthenticationType(Core::AccountProperties::kOAuth);
            return true;
        }
        // Another call during a running sign-in only refuses and does not start a second one.
        if (m_signingIn == 0) startSignIn();
        return false;
    }
    // Reached when basic lacks a field, no method is chosen, or SAML has no address or host type
    // 0.
    setErrorText(loginPageRefusal(samlSelected, properties->ssoAuthUrl(), properties->ssoHostType(), QString()));
    return false;
}

void Account2WizardPage::startSignIn() {
    // A sign-in must never carry the number 0, since m_signingIn reads 0 as "none running".
    if (m_visit == 0) m_visit = ++m_lastVisit;
    const quint64 visit = m_visit;
    const QString accountId = m_account->id();
    // Address and host type are copied now, so later changes to the account do not affect this
    // sign-in.
    SignInTarget target;
    target.url = m_account->properties()->ssoAuthUrl();
    target.hostType = m_account->properties()->ssoHostType();
    m_signingIn = visit;
    // Remembers the newest sign-in per account, replacing an older one's entry. Tokens are kept by
    // account id, so this tells whose token is stored there.
    m_latestSignIn.insert(accountId, visit);
    ++m_running;
    setErrorText(QString());
    showSigningIn(true);
    // The qualifier is needed: inside this class the plain name means the method itself. The
    // callback takes visit and account id by value, because both may have changed by the time it
    // runs.
    Coregui::startSignIn(
        Core::getSsoAdapter(), accountId, [target] { return target; }, this,
        [this, visit, accountId](const QString& token, const QString& reason) {
            onSignInDone(visit, accountId, token, reason);
        });
}

// Takes the result of any sign-in, current or abandoned. Suppose visit 1 is left and visit 2 signs
// in for the same account: the result of 1 is ignored and its token is not deleted, as the entry
// now says 2. Had there been no second sign-in, the entry would still say 1 and the unwanted token
// would be deleted.
void Account2WizardPage::onSignInDone(quint64 visit, const QString& accountId, const QString& token,
                                      const QString& reason) {
    --m_running;
    const bool latest = m_latestSignIn.value(accountId) == visit;
    if (latest) m_latestSignIn.remove(accountId);
    if (visit != m_signingIn || !m_account || m_account->id() != accountId) {
        // Left by Back or Cancel: no one waits for this token, and no later
        // sign-in of the account will replace it.
        if (!token.isEmpty() && latest) Core::getSsoAdapter()->deleteToken(accountId);
        return;
    }
    m_signingIn = 0;
    showSigningIn(false);
    // An empty token means failure. The reason goes into the message and the page stays, ready for
    // another try.
    if (token.isEmpty()) {
        const auto properties = m_account->properties();
        setErrorText(loginPageRefusal(true, properties->ssoAuthUrl(), properties->ssoHostType(), token, reason));
        return;
    }
    // Must be set before moving on, since validatePage() lets the page go only if this equals the
    // current visit.
    m_signedIn = visit;
    next();
}

int Account2WizardPage::nextId() const { return wizardNextId(kAccount2Page, WizardFlow()); }

void Account2WizardPage::reset() {
    leaveVisit();
    m_user->clear();
    m_password->clear();
    MyWizardPage::reset();
}

// ---- login ----

Account2BasicWizardPage::Account2BasicWizardPage(QWidget* parent)
    : MyWizardPage(true, parent), m_user(new QLineEdit(this)), m_password(new QLineEdit(this)) {
    setTitle(localText("Login"));
    setDescription(localText("Please enter your credentials."));
    m_user->setObjectName(QStringLiteral("_userEdt"));
    m_password->setObjectName(QStringLiteral("_passwordEdt"));
    m_password->setEchoMode(QLineEdit::Password);
    setContentWidget(
        twoFields(labelledEdit("Username:", m_user, this), labelledEdit("Password:", m_password, this), this));
}

// A missing account is refused with the same message as an empty field.
bool Account2BasicWizardPage::validatePage() {
    const QString user = m_user->text().trimmed();
    const QString password = m_password->text().trimmed();
    if (!m_account || user.isEmpty() || password.isEmpty()) {
        setErrorText(localText("Please enter all fields."));
        return false;
    }
    writeBasicCredentials(m_account, user, password);
    setErrorText(QString());
    return true;
}

int Account2BasicWizardPage::nextId() const { return wizardNextId(kAccount2BasicPage, WizardFlow()); }

void Account2BasicWizardPage::reset() {
    m_user->clear();
    m_password->clear();
    MyWizardPage::reset();
}

void Account2BasicWizardPage::showEvent(QShowEvent* event) {
    MyWizardPage::showEvent(event);
    m_user->setFocus();
}

// ---- cloud storage ----

Account3StorageWizardPage::Account3StorageWizardPage(QWidget* parent) : MyWizardPage(true, parent) {
    setTitle(localText("Cloud Storage"));
    setDescription(localText("Please enter your storage information."));
    QWidget* form = loadWizardForm(QStringLiteral(":/forms/account2wizard.ui"), this);
    localiseForm(form);
    setContentWidget(form);
    m_type = requireControl<QComboBox>(form, "_storageTypeCb");
    m_stack = requireControl<QStackedWidget>(form, "_storageStackWidget");
    m_azureHost = requireControl<QLineEdit>(form, "_azureHostEdt");
    m_azureKey = requireControl<QLineEdit>(form, "_azureKeyEdt");
    m_azurePath = requireControl<QLineEdit>(form, "_azurePathEdt");
    m_azurePageBlob = requireControl<QCheckBox>(form, "_azureUsePageBlob");
    m_sasUrl = requireControl<QLineEdit>(form, "_sasUrlEdt");
    m_sasPath = requireControl<QLineEdit>(form, "_sasPathEdt");
    m_sasPageBlob = requireControl<QCheckBox>(form, "_sasUsePageBlob");
    connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &Account3StorageWizardPage::onStorageTypeChanged);
    // Called by hand because the form's items are already in the combo box when the signal is
    // connected, so nothing would announce the first selection.
    onStorageTypeChanged(0);
}

QString Account3StorageWizardPage::azureHost() const { return m_azureHost->text().trimmed(); }
QString Account3StorageWizardPage::azureKey() const { return m_azureKey->text().trimmed(); }
QString Account3StorageWizardPage::azurePath() const { return m_azurePath->text().trimmed(); }
QString Account3StorageWizardPage::sasUrl() const { return m_sasUrl->text().trimmed(); }
QString Account3StorageWizardPage::sasPath() const { return m_sasPath->text().trimmed(); }

// Goes by position, not by the item's text, which localiseForm() has translated. The form must
// keep this order; any other index, including -1 for no selection, counts as the default storage.
QString Account3StorageWizardPage::storageTypeName() const {
    switch (m_type->currentIndex()) {
    case 0: return Core::AccountProperties::kStorageAzure;
    case 1: return Core::AccountProperties::kStorageAzureSas;
    default: return Core::AccountProperties::kStorageDefault;
    }
}

// One index serves both the combo box and the stack, so their entries have to be in the same
// order.
void Account3StorageWizardPage::onStorageTypeChanged(int index) {
    m_stack->setCurrentIndex(index);
    m_stack->setVisible(m_type->itemText(index) != QLatin1String("Default"));
    update();
}

// Brings each type into host, password and path. For SAS the address takes the host's place and
// the password stays empty; the default storage yields three empty texts, which clear earlier
// values once nextId() writes them.
Account3StorageWizardPage::StorageValues Account3StorageWizardPage::storageValues() const {
    const QString type = storageTypeName();
    if (type == Core::AccountProperties::kStorageAzure) return {azureHost(), azureKey(), azurePath()};
    if (type == Core::AccountProperties::kStorageAzureSas) return {sasUrl(), QString(), sasPath()};
    return {};
}

bool Account3StorageWizardPage::validatePage() {
    if (!m_account) return false;
    const auto properties = m_account->properties();
    const StorageValues values = storageValues();
    QString error;
    // The fields alone are checked here; the account's check (on its own
    // thread) refreshes a signed-on account's token and asks for its user.
    const bool valid = Core::getUtils()->validateAccount(
        properties->name(), properties->host(), properties->knownUser(), properties->password(), storageTypeName(),
        values.host, QString(), values.password, values.path, &error, QString(), properties->authenticationType(),
        QString());
    setErrorText(valid ? QString() : error.trimmed());
    return valid;
}

// Writes the page's values to the account although it is const. QWizard may ask for the next page
// many times, also while the user is still typing, so the writes have to be repeatable: each call
// replaces the values with the current ones. The page-blob setting is left alone for the default
// storage.
int Account3StorageWizardPage::nextId() const {
    if (m_account) {
        const auto properties = m_account->properties();
        const QString type = storageTypeName();
        const StorageValues values = storageValues();
        if (type == Core::AccountProperties::kStorageAzure)
            properties->setStoragePageBlobs(m_azurePageBlob->isChecked());
        else if (type == Core::AccountProperties::kStorageAzureSas)
            properties->setStoragePageBlobs(m_sasPageBlob->isChecked());
        properties->setStorageType(type);
        properties->setStorageHost(values.host);
        properties->setStoragePassword(values.password);
        properties->setStoragePath(values.path);
    }
    return wizardNextId(kAccount3StoragePage, WizardFlow());
}

void Account3StorageWizardPage::reset() {
    for (QLineEdit* edit : {m_azureHost, m_azureKey, m_azurePath, m_sasUrl, m_sasPath}) edit->clear();
    // If another type was selected, this also triggers onStorageTypeChanged(), which brings the
    // first type's fields back.
    m_type->setCurrentIndex(0);
    m_azurePageBlob->setChecked(false);
    m_sasPageBlob->setChecked(false);
    MyWizardPage::reset();
}

void Account3StorageWizardPage::showEvent(QShowEvent* event) {
    MyWizardPage::showEvent(event);
    m_azureHost->setFocus();
}

}  // namespace Coregui

#include "moc_AccountPages.cpp"
