// Coregui::UpdatesWindow: the program's view of its updater. It follows a
// check ("Checking for updates..."), offers a newer version (Install
// Update, Skip This Version, Remind Me Later), follows the download of the
// package and hands the verified package to the installer through the
// updater (Core::Updater::install, which checks the package's signature
// again; a refused package shows "Failed to run update. " and the reason
// and nothing runs). A background check's find becomes a tray notice (the
// application's showUpdateNotification slot) unless the user skipped that
// version or asked to be reminded later; the window itself stays as it is.
//
// Display states follow the updater's signals only. A progress above 100
// changes nothing; a failed download (-1) keeps the buttons; progress that
// arrives after the window was closed, from work that was stopped, changes
// nothing until the next check or download.
//
// Closing the window in any way stops the updater's work, waiting at most
// kStopBoundMs for it; a worker that does not end by then is left to end on
// its own and the window closes all the same. Escape does nothing.
//
// Thread rule: GUI thread only; the updater's signals from its worker
// thread arrive queued.
#pragma once

#include <QSharedPointer>
#include "PromptFrame.h"

#include "ui_UpdatesWindow.h"

namespace Core {
class Updater;
}

namespace Coregui {

class UpdatesWindow : public PromptDialog, private Ui::UpdatesWindow {
    Q_OBJECT
public:
    // The longest the window waits for the updater's work when it closes.
    static constexpr int kStopBoundMs = 5000;

    // On the process's updater (Core::getUpdater).
    explicit UpdatesWindow(QWidget* parent = nullptr);
    // On the updater given.
    explicit UpdatesWindow(QSharedPointer<Core::Updater> updater, QWidget* parent = nullptr);
    ~UpdatesWindow() override;

    // Shows the window restored, activated and raised.
    void showAndRaise();
    void showWindow() { showAndRaise(); }

    // How long a close waits for the updater's work (kStopBoundMs unless
    // set).
    int stopBound() const { return m_stopBoundMs; }
    void setStopBound(int msecs) { m_stopBoundMs = msecs; }

    // What the window shows (for the program's other parts and the tests).
    QString messageText() const;
    QSharedPointer<Core::Updater> updater() const { return m_updater; }

public slots:
    void onVersionsChecking();
    void onVersionsReady();
    void onDownloadProgress(int progress);
    void onUpdateProgress(int progress);
    void onFailed(QString msg);

private slots:
    void on__skipBtn_clicked();
    void on__updateBtn_clicked();
    void on__closeBtn_clicked();
    void on__later_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // What a state does with a part of the window.
    enum Show { Hide, Shown, Keep };
    struct State {
        Show progress;
        int value;  // the bar's value; < 0 keeps it
        Show update;
        Show skip;
        Show later;
        Show close;
    };
    void enter(const QString& message, const State& state);
    void stopUpdater();
    void notifyTray(const QString& message);

    QSharedPointer<Core::Updater> m_updater;
    // Set when the window stopped the updater's work: its late progress is
    // not shown.
    bool m_stopped = false;
    int m_stopBoundMs = kStopBoundMs;
};

}  // namespace Coregui
