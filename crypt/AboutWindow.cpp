// The About dialog.
#include "AboutWindow.h"

#include <QAccessible>
#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include "CryptUi.h"
#include "CryptVersion.h"

namespace {

AboutWindow* s_window = nullptr;

// A screen reader reads the name first and the copyright line this much later.
constexpr int kSecondFocusDelayMs = 2000;

}  // namespace

AboutWindow* AboutWindow::instance() {
    if (!s_window) s_window = new AboutWindow();
    return s_window;
}

void AboutWindow::release() {
    delete s_window;
    s_window = nullptr;
}

AboutWindow::AboutWindow(QWidget* parent) : QDialog(parent) {
    initCryptResources();
    setupUi(this);
    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(programIcon());
    setWindowTitle(tr("About - Tavela Crypt"));
    auto* closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence::Close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);
    versionLbl->setText(tr("Internal (%1)").arg(QLatin1String(Crypt::kVersion)));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
    layout()->setSizeConstraint(QLayout::SetFixedSize);
}

void AboutWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    QAccessibleEvent focus(this, QAccessible::Focus);
    QAccessible::updateAccessibility(&focus);
    label->setFocus(Qt::OtherFocusReason);
    // A timer, not a sleep: the window keeps painting and answering meanwhile.
    QPointer<QLabel> copyright = label_3;
    QTimer::singleShot(kSecondFocusDelayMs, this, [copyright] {
        if (copyright) copyright->setFocus(Qt::OtherFocusReason);
    });
}

#include "moc_AboutWindow.cpp"
