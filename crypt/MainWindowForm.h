// The main window's form, written by hand: the actions, the passphrase row,
// the progress row, the view chooser, the task table, the menus, the status
// bar and the tool bar, under the object names the window and its tests use.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QToolBar>

class Ui_MainWindow {
public:
    QAction* actionExit;
    QAction* actionOpenFiles;
    QAction* actionOpenFolder;
    QAction* actionClearAll;
    QAction* actionDeleteEncrypted;
    QAction* actionClearFinished;
    QAction* actionClearFailed;
    QAction* actionClearPending;
    QAction* actionSettings;
    QAction* actionAbout;
    QAction* actionReloadFailed;
    QWidget* centralWidget;
    QWidget* _controlsBox;
    QLabel* _phraseLbl;
    QLineEdit* _phraseTxt;
    QPushButton* _decryptBtn;
    QCheckBox* _showPassCheck;
    QProgressBar* _progressBar;
    QLabel* _progressLbl;
    QLabel* label;
    QComboBox* _viewComboBox;
    QTableWidget* _messagesTbl;
    QMenuBar* menuBar;
    QMenu* menuFile;
    QMenu* menuCommands;
    QMenu* menuAbout;
    QStatusBar* statusBar;
    QToolBar* toolBar;

    void setupUi(QMainWindow* window);
};

namespace Ui {
class MainWindow : public Ui_MainWindow {};
}  // namespace Ui
