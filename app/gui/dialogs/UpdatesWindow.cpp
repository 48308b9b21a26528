// The updates window.
#include "UpdatesWindow.h"

#include <QCloseEvent>
#include <QMetaObject>

#include "Application.h"
#include "GuiShow.h"
#include "PromptFrame.h"
#include "Updater.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "qk/Localisation.h"

namespace Coregui {

using namespace Prompt;

namespace {

// The updater's progress runs from 0 to 100; a negative value is a failure.
constexpr int kProgressDone = 100;

}  // namespace

UpdatesWindow::UpdatesWindow(QWidget* parent) : UpdatesWindow(Core::getUpdater(), parent) {}

UpdatesWindow::UpdatesWindow(QSharedPointer<Core::Updater> updater, QWidget* parent)
    : PromptDialog(parent), m_updater(std::move(updater)) {
    setupUi(this);
    addCloseKey(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(applicationWindowIcon());
    showPicture(_image, "tavela-drive-app-logo-48px.png");
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    if (m_updater) {
        Core::Updater* u = m_updater.data();
        connect(u, &Core::Updater::failed, this, &UpdatesWindow::onFailed);
        connect(u, &Core::Updater::downloadProgress, this, &UpdatesWindow::onDownloadProgress);
        connect(u, &Core::Updater::versionsChecking, this, &UpdatesWindow::onVersionsChecking);
        connect(u, &Core::Updater::versionsReady, this, &UpdatesWindow::onVersionsReady);
        connect(u, &Core::Updater::updateProgress, this, &UpdatesWindow::onUpdateProgress);
    }
    onVersionsChecking();
}

UpdatesWindow::~UpdatesWindow() = default;

void UpdatesWindow::showAndRaise() { Coregui::showAndRaise(this); }

QString UpdatesWindow::messageText() const { return _messageLbl->text(); }

void UpdatesWindow::enter(const QString& message, const State& state) {
    _messageLbl->setText(message);
    const auto apply = [](QWidget* widget, Show show) {
        if (show != Keep) widget->setVisible(show == Shown);
    };
    apply(_progress, state.progress);
    if (state.value >= 0) _progress->setValue(state.value);
    apply(_updateBtn, state.update);
    apply(_skipBtn, state.skip);
    apply(_later, state.later);
    apply(_closeBtn, state.close);
}

void UpdatesWindow::onVersionsChecking() {
    m_stopped = false;
    enter(fromTable(TVLOCAL::format("Checking for updates...")), {Shown, 0, Hide, Hide, Hide, Shown});
}

void UpdatesWindow::onVersionsReady() {
    if (!m_updater) return;
    const QString version = m_updater->versionInfo().value(2);
    if (!m_updater->isUpdateAvailable()) {
        enter(fromTable(TVLOCAL::format("No new updates available.")), {Hide, -1, Hide, Hide, Hide, Shown});
        return;
    }
    const QString admin =
        Core::Updater::isMachineInstall() ? fromTable(TVLOCAL::format("(Admin privileges required).")) : QString();
    const QString message = localised("New version available: %s %s", version, admin);
    if (m_updater->isAutomaticCheck()) {
        if (m_updater->isVersionSuppressed(version))
            Core::logInfo(
                QStringLiteral("Update %1 found; no notice: the user skipped it or asked to be reminded later")
                    .arg(version));
        else
            notifyTray(message);
        return;
    }
    enter(message, {Hide, -1, Shown, Shown, Shown, Hide});
    showAndRaise();
}

void UpdatesWindow::onDownloadProgress(int progress) {
    if (m_stopped || progress > kProgressDone) return;
    if (progress < 0) {
        enter(fromTable(TVLOCAL::format("Failed to download the update.")), {Keep, 0, Keep, Keep, Keep, Keep});
    } else if (progress == kProgressDone) {
        enter(fromTable(TVLOCAL::format("Ready to install. All of your running transfers will be stopped.")),
              {Hide, kProgressDone, Shown, Hide, Hide, Shown});
    } else {
        enter(fromTable(TVLOCAL::format("Downloading...")), {Shown, progress, Hide, Hide, Hide, Shown});
    }
}

void UpdatesWindow::onUpdateProgress(int progress) {
    if (m_stopped || progress > kProgressDone) return;
    if (progress < 0) {
        enter(fromTable(TVLOCAL::format("Failed to update.")), {Keep, 0, Keep, Keep, Keep, Keep});
    } else if (progress == kProgressDone) {
        enter(localised("Update complete. %s will restart.", applicationName()),
              {Hide, kProgressDone, Hide, Hide, Hide, Shown});
    } else {
        enter(fromTable(TVLOCAL::format("Updating...")), {Shown, progress, Hide, Hide, Hide, Shown});
    }
}

void UpdatesWindow::onFailed(QString msg) {
    if (m_stopped) return;
    enter(localised("Update failed: %s", msg), {Hide, -1, Hide, Hide, Hide, Shown});
}

void UpdatesWindow::on__updateBtn_clicked() {
    if (!m_updater || !m_updater->isUpdateAvailable()) return;
    try {
        if (m_updater->isDownloaded()) {
            // The updater verifies the package once more and refuses to run
            // anything that fails.
            m_updater->install();
            close();
            if (QObject* app = Core::Application::instance())
                QMetaObject::invokeMethod(app, "quitTriggered", Q_ARG(int, 0));
        } else {
            m_stopped = false;
            m_updater->startDownload();
        }
    } catch (const Core::Exception& e) {
        enter(QStringLiteral("Failed to run update. ") + e.message(), {Hide, -1, Hide, Hide, Hide, Shown});
    }
}

void UpdatesWindow::on__skipBtn_clicked() {
    if (m_updater && m_updater->isUpdateAvailable()) m_updater->skipVersion(m_updater->versionInfo().value(2));
    close();
}

void UpdatesWindow::on__later_clicked() {
    if (m_updater) m_updater->remindLater();
    close();
}

// The updater has no restart of its own to finish: closing stops its work.
void UpdatesWindow::on__closeBtn_clicked() { close(); }

void UpdatesWindow::stopUpdater() {
    if (!m_updater) return;
    m_stopped = true;
    if (!m_updater->stopWithin(m_stopBoundMs))
        Core::logWarning(
            QStringLiteral("Updates window: the updater's work did not end within %1 ms; closing").arg(m_stopBoundMs));
}

void UpdatesWindow::notifyTray(const QString& message) {
    QObject* app = Core::Application::instance();
    if (!app || app->metaObject()->indexOfMethod("showUpdateNotification(QString)") < 0) {
        Core::logInfo(QStringLiteral("Update notice without a tray: %1").arg(message));
        return;
    }
    QMetaObject::invokeMethod(app, "showUpdateNotification", Q_ARG(QString, message));
}

void UpdatesWindow::closeEvent(QCloseEvent* event) {
    // The window is kept for the next opening: closing only hides it.
    stopUpdater();
    hideInsteadOfClosing(this, event);
    emit closed();
}

void UpdatesWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LanguageChange) {
        // The title and the buttons; the message line keeps the state's text.
        const QString message = _messageLbl->text();
        retranslateUi(this);
        _messageLbl->setText(message);
    }
    QWidget::changeEvent(event);
}

}  // namespace Coregui

#include "moc_UpdatesWindow.cpp"
