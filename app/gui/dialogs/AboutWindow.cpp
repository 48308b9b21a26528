// The about window.
#include "AboutWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include "Application.h"
#include "PromptFrame.h"
#include "qk/Localisation.h"
#include "widgets/GuiResources.h"
#include "widgets/TvQWidgets.h"

namespace Coregui {

using namespace Prompt;

// setupUi() comes first, because the icon and the texts go into labels that it creates. The flags
// are set before the window is shown, as setWindowFlags() hides a visible one.
AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(applicationWindowIcon());
    setWindowModality(Qt::ApplicationModal);
    loadIcon();
    applyTexts();
    // The shortcut works only once the action is added to the window, which is what addAction()
    // below does.
    auto* closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
}

AboutWindow::~AboutWindow() = default;

// A missing image leaves the label as the form made it. The resources are registered before the
// path is looked up.
void AboutWindow::loadIcon() {
    Tav::Gui::initResources();
    const QPixmap icon(QStringLiteral(":/images/window_icon.png"));
    if (icon.isNull()) return;
    // Device pixels, so that a screen of a higher pixel ratio draws it sharp.
    const qreal ratio = devicePixelRatioF();
    // A label 64 wide at a ratio of 1.5 gets 96 pixels; setting the ratio on the pixmap then makes
    // it take up 64 again.
    QPixmap scaled = icon.scaled(qRound(imageLbl->width() * ratio), qRound(imageLbl->height() * ratio),
                                 Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    imageLbl->setPixmap(scaled);
}

// Runs at construction and at each language change. retranslateUi() writes the form's own texts
// back, so it must come before the labels are filled.
void AboutWindow::applyTexts() {
    retranslateUi(this);
    const QString name = applicationName();
    // The form's placeholder gives way to the program's own name.
    appLbl->setText(name);
    setWindowTitle(localised("About - %s", name));
    // Without an application object the versions are shown empty.
    Core::Application* app = Core::Application::instance();
    versionLbl->setText(localised("Internal (%s)", app ? app->version() : QString()));
    releaseVersionLbl->setText(localised("Release (%s)", app ? app->releaseVersion() : QString()));
}

QString AboutWindow::versionText() const { return versionLbl->text(); }

QString AboutWindow::releaseVersionText() const { return releaseVersionLbl->text(); }

// The order matters: the minimum width, twice that of the title, feeds adjustSize(), and the
// resulting size is what gets centred and then fixed.
void AboutWindow::prepareModal() {
    const QString title = localised("About - %s", applicationName());
    setMinimumWidth(2 * QFontMetrics(versionLbl->font()).horizontalAdvance(title));
    // A size fixed by an earlier showing must not hold the window back.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    adjustSize();
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    setFixedSize(width(), height());
}

int AboutWindow::showModal() {
    prepareModal();
    return exec();
}

void AboutWindow::showEvent(QShowEvent* event) {
    Tav::Gui::postFocusNotice(this);
    appLbl->setFocus(Qt::OtherFocusReason);
    QDialog::showEvent(event);
}

// Setting the texts sends no further LanguageChange, so this does not call itself again.
void AboutWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) applyTexts();
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_AboutWindow.cpp"
