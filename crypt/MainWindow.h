// The decryption tool's one window: passphrase, the decrypt toggle, progress,
// the task table with its three views, the status line, the menus that ask
// the task manager to load, clear, reload and delete, the command line, and
// the exit with its codes.
//
// Thread rule: GUI thread only. The decryption manager and the task manager
// report through queued connections; the window's calls into them rely on
// their own locking.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QSettings>
#include <QTimer>

#include "CryptTask.h"
#include "MainWindowForm.h"
#include "StatusLine.h"

class QMessageBox;

class MainWindow : public QMainWindow, public Ui::MainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~MainWindow() override;

    // The code the event loop ends with when the window closes now.
    int exitCode() const;
    QMessageBox* messageBox() const { return _msgBox; }
    StatusLine* statusLabel() const { return _statusLbl; }
    // Acts on a command line (args[0] is the program) and sets the title;
    // processCommandline() gives it the process's arguments. An option that
    // ends the program ends the process here.
    void applyCommandLine(const QStringList& args);

signals:
    void setTitle(QString title);

public slots:
    void show();
    void onSetTitle(QString title);
    void onProgressTimer();
    void onOpenFiles();
    void onOpenFolder();
    // What the dialogs hand over; called directly where no dialog is shown.
    void openChosenFiles(const QStringList& files);
    void openChosenFolder(const QString& folder);
    void onShowSettings();
    void onShowAbout();
    void onExitTriggered();
    // The system asked the tool to stop (a signal): the decryption stops, its
    // partial output goes, and the program ends without a question, with
    // the code a close would give once the stopped file is pending again.
    void onStopRequested();
    void onDecryptClicked(bool on);
    void onEnterPressed();
    void onReloadFailed();
    void onClearAll(bool justTable = false);
    void onClearFinished(bool justTable = false);
    void onClearFailed(bool justTable = false);
    void onClearPending(bool justTable = false);
    void onDeleteEncrypted();
    void onViewChanged(int view);
    bool showOkCancelBox(QString question);
    void showPassword(bool on);
    void onDecryptStatus(CryptTaskPtr task);
    void onFilesLoaded(QString msg);
    void updateStatus(QString msg = QString(), bool persist = false);
    void onDecryptManagerStart(int startNum);
    void onDecryptManagerFinished();
    void loadSettings();
    void saveSettings();
    void resetProgressBar();
    QMenu* createPopupMenu() override;
    void onAboutToQuit();
    void processCommandline();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void updateTaskRow(const CryptTask* task);
    void clearRowsByStatus(Task::STATUS status, bool justTable);
    void showTasks(const QList<CryptTaskPtr>& tasks);
    void clearTable();
    void uncheckAndDisableDecrypt();

    QSettings _settings;
    QString _currentDir;
    StatusLine* _statusLbl = nullptr;
    int _maxRows = 1000;
    QMap<QString, qint64> _rowByPath;
    QTimer* _statusTimer = nullptr;
    int _view = 0;
    QMessageBox* _msgBox = nullptr;
    QString _title;
    bool _stopping = false;
};
