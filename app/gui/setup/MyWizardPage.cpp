/*
 * Supplies the frame the wizard's pages share: it loads their forms, lays out header, description,
 * content and error line, and connects the page to the buttons of its QWizard. A page puts its
 * form in with setContentWidget() and receives the wizard's objects through setContext(). Entering
 * the page installs the key filter, showing it fetches the buttons that filter needs, and
 * cleanupPage() clears the error and drops the objects again.
 */
#include "MyWizardPage.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QStringList>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QWizard>

#include "SetupResources.h"
#include "model/Exceptions.h"

namespace Coregui {

// The extern declarations in the header give these two external linkage; without them a const
// pointer at namespace scope would be private to this file.
const char* const kWizardHeaderStyle = "background-color:#008ABF; color:\"white\"";
const char* const kWizardTitleStyle = "color:\"white\";font: \"Helvetica\"; font-size: 16pt";

namespace {
constexpr int kHeaderMinHeight = 70;
constexpr int kBannerWidth = 150;
constexpr int kBannerHeight = 57;
constexpr int kSideMargin = 12;
}  // namespace

namespace {

// The one form loader of the process, with no plugin path. The forms hold
// only standard widgets, and every designer plugin a loader finds is loaded
// with the libraries it links (web views, Qt Quick, OpenGL) and stays mapped
// for the rest of the process. A loader loads them as it is made, from the
// "designer" folder below each of the application's library paths, before
// clearPluginPaths could stop it; so it is made once while the library
// paths are set aside (their list is put back as it was at once) and kept.
QUiLoader& formLoader() {
    // Never deleted, so no destructor runs at process exit, when the application object may
    // already be gone.
    static QUiLoader* const loader = [] {
        const QStringList libraryPaths = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths(QStringList());
        auto* made = new QUiLoader;
        QCoreApplication::setLibraryPaths(libraryPaths);
        made->clearPluginPaths();
        return made;
    }();
    return *loader;
}

}  // namespace

QWidget* loadWizardForm(const QString& path, QWidget* parent) {
    initSetupResources();
    QFile file(path);
    // A form missing from the resources is a build fault: refuse the page.
    if (!file.open(QFile::ReadOnly))
        throw Core::InternalException(2, QStringLiteral("Cannot open the form %1.").arg(path));
    QUiLoader& loader = formLoader();
    QWidget* form = loader.load(&file, parent);
    if (!form)
        throw Core::InternalException(2, QStringLiteral("Cannot load the form %1: %2").arg(path, loader.errorString()));
    // Replaces the root name given in the form, so that the exception thrown by requireControl()
    // names the file, for example ":/forms/name.ui".
    form->setObjectName(path);
    return form;
}

// The pixmap is made on the first call, which therefore needs a running GUI application. An image
// that cannot be read gives a null pixmap, not an exception.
const QPixmap& wizardBanner() {
    static const QPixmap banner = [] {
        initSetupResources();
        return QPixmap(QStringLiteral(":/images/banner_logo.png"));
    }();
    return banner;
}

// m_contentLayout is built on m_contentArea, so the area must stay declared before the layout in
// the class: members are initialised in declaration order.
MyWizardPage::MyWizardPage(bool withStretch, QWidget* parent)
    : QWizardPage(parent),
      m_logo(new QLabel(this)),
      m_title(new QLabel(this)),
      m_description(new QLabel(this)),
      m_error(new QLabel(this)),
      m_header(new QWidget(this)),
      m_contentArea(new QWidget(this)),
      m_contentLayout(new QVBoxLayout(m_contentArea)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);

    m_header->setMinimumHeight(kHeaderMinHeight);
    m_header->setStyleSheet(QString::fromLatin1(kWizardHeaderStyle));
    auto* headerLayout = new QHBoxLayout(m_header);
    headerLayout->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    m_logo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_logo->setMaximumSize(kBannerWidth, kBannerHeight);
    // A larger banner is scaled down to fit the 150 by 57 limit instead of being cropped.
    m_logo->setScaledContents(true);
    m_logo->setPixmap(wizardBanner());
    m_title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_title->setStyleSheet(QString::fromLatin1(kWizardTitleStyle));
    headerLayout->addWidget(m_logo);
    headerLayout->addWidget(m_title);
    layout->addWidget(m_header);

    auto* descriptionBox = new QWidget(this);
    auto* descriptionLayout = new QVBoxLayout(descriptionBox);
    descriptionLayout->setContentsMargins(kSideMargin, kSideMargin, kSideMargin, 0);
    m_description->setWordWrap(true);
    m_description->hide();
    descriptionLayout->addWidget(m_description);
    layout->addWidget(descriptionBox);

    layout->addWidget(m_contentArea);
    if (withStretch) layout->addStretch();

    auto* errorBox = new QWidget(this);
    auto* errorLayout = new QVBoxLayout(errorBox);
    errorLayout->setContentsMargins(kSideMargin, 0, kSideMargin, 0);
    m_error->setStyleSheet(QStringLiteral("color: red"));
    m_error->setWordWrap(true);
    m_error->hide();
    errorLayout->addWidget(m_error);
    layout->addWidget(errorBox);
}

MyWizardPage::~MyWizardPage() = default;

// These two hide the QWizardPage functions of the same names. The texts stay in this class, so
// QWizard gets no title or subtitle from them to draw in a header of its own.
void MyWizardPage::setSubTitle(const QString& text) { m_subTitle = text; }
void MyWizardPage::setTitle(const QString& text) { m_title->setText(text); }

void MyWizardPage::setDescription(const QString& text) {
    m_description->setText(text);
    m_description->setVisible(!text.isEmpty());
}

void MyWizardPage::setErrorText(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

QString MyWizardPage::subTitle() const { return m_subTitle.trimmed(); }
QString MyWizardPage::title() const { return m_title->text().trimmed(); }
QString MyWizardPage::errorText() const { return m_error->text(); }
QString MyWizardPage::descriptionText() const { return m_description->text(); }

// The layout makes the widget a child of m_contentArea, which then owns it. A second call adds
// below the first widget, and contentWidget() returns the newest.
void MyWizardPage::setContentWidget(QWidget* widget) {
    m_contentLayout->addWidget(widget);
    m_content = widget;
}

void MyWizardPage::setContext(WizardAccount& account, WizardInbox& inbox, WizardSync& sync) {
    m_account = account;
    m_inbox = inbox;
    m_sync = sync;
}

void MyWizardPage::updateWidgets() {}

void MyWizardPage::back() {
    if (wizard()) wizard()->back();
}

void MyWizardPage::next() {
    if (wizard()) wizard()->next();
}

void MyWizardPage::reset() { setErrorText(QString()); }

void MyWizardPage::initializePage() {
    QWizardPage::initializePage();
    // Only direct children get the filter. A key press that a nested control ignores travels up
    // through its parents and so still reaches it. Installing it again on a later visit does not
    // make it run twice.
    for (QObject* child : children())
        if (child->isWidgetType()) child->installEventFilter(this);
    if (QWidget* top = window()) {
        top->activateWindow();
        top->raise();
    }
}

// QWizard calls this when the user goes back from the page. The page holds no account or tasks
// afterwards, until setContext() is called again.
void MyWizardPage::cleanupPage() {
    setErrorText(QString());
    m_account.reset();
    m_inbox.reset();
    m_sync.reset();
    QWizardPage::cleanupPage();
}

bool MyWizardPage::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // m_nextButton is null until the page has first been shown in a wizard; then, or while
        // Next is disabled, Enter goes on to its normal handling. Otherwise the key is consumed
        // here.
        if ((key == Qt::Key_Enter || key == Qt::Key_Return) && m_nextButton && m_nextButton->isEnabled()) {
            next();
            return true;
        }
    }
    return QWizardPage::eventFilter(watched, event);
}

void MyWizardPage::showEvent(QShowEvent* event) {
    if (QWizard* w = wizard()) {
        m_nextButton = w->button(QWizard::NextButton);
        m_backButton = w->button(QWizard::BackButton);
        m_cancelButton = w->button(QWizard::CancelButton);
        m_finishButton = w->button(QWizard::FinishButton);
        m_nextButton->setFocus(Qt::OtherFocusReason);
        // The shortcut covers Return only; Enter on the number pad is a different key code, which
        // eventFilter() handles.
        m_nextButton->setShortcut(QKeySequence(Qt::Key_Return));
    }
    QWizardPage::showEvent(event);
}

}  // namespace Coregui

#include "moc_MyWizardPage.cpp"
